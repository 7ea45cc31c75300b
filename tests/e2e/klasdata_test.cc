// The real klasdata on real files: a teacher's round trip through a
// spreadsheet, and imports while KLASWORK stores sheets in the same folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <thread>

#include "tests/assign/sheet.h"
#include "tests/e2e/package_folder.h"
#include "tests/e2e/tool_run.h"
#include "tests/support/file_mode.h"
#include "tests/support/same.h"
#include "text/cp437.h"

namespace klas::e2e {
namespace {

using testing::Pad;
using testing::Sheet;

// Both tests run klasdata on an ASSIGN.REC in a temporary folder and compare the file with records
// built by Sheet, 1037 bytes each. The first takes two sheets out to CSV, edits the text and
// imports it again, then tries the check command on a whole and a damaged file. In the second, a
// thread imports generated rows while the main thread works KLASWORK's save menu; the record file
// is where the two meet. What the thread collects is read only after it has been joined.
class KlasdataOnDisk : public PackageFolder {
 protected:
  // The base class comes first because it makes folder_, which scratch_ lies in and is removed
  // with.
  void SetUp() override {
    PackageFolder::SetUp();
    scratch_ = folder_ / "scratch";
    fs::create_directory(scratch_);
  }
  // Replaces the whole file. Records stand end to end with nothing between them, so record 2
  // starts at byte 1037.
  void Store(const std::vector<Sheet>& sheets) {
    std::string bytes;
    for (const Sheet& sheet : sheets) {
      bytes += sheet.Bytes();
    }
    std::ofstream(folder_ / "ASSIGN.REC", std::ios::binary) << bytes;
  }
  fs::path scratch_;
};

TEST_F(KlasdataOnDisk, ExportedEditedInASpreadsheetAndImportedBackWithReplace) {
  const Sheet anna{"ANNA SMITH", "4B", {{"FRACTIONS", "A+"}, {"READING", "B"}}};
  // The record holds the name in code page 437 and the CSV holds it in UTF-8, so the Ö tests the
  // conversion both ways.
  const Sheet bert{*FromUtf8("BJÖRN"), "4B", {{"FRACTIONS", "C"}}};
  Store({anna, bert});
  // The teacher works from the folder above the package folder.
  const fs::path above = folder_.parent_path();
  const std::string file = (folder_.filename() / "ASSIGN.REC").string();
  // The unique folder name in the file name keeps test runs that share the temporary directory
  // apart.
  const std::string csv_name = folder_.filename().string() + "-sheets.csv";
  const fs::path csv_path = above / csv_name;

  ToolRun run = RunKlasdata(above, scratch_, {"export", file, "-o", csv_name});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "2 records of " + file + " written to " + csv_name + ".\n");
  EXPECT_EQ(testing::Mode(fs::status(csv_path).permissions() & fs::perms::all),
            testing::Mode(0600));
  std::string csv = Slurp(csv_path);
  // This file lies outside folder_, where TearDown does not reach, so it goes before the next
  // assertion can end the test.
  fs::remove(csv_path);
  // The first three bytes are the UTF-8 byte order mark, by which a spreadsheet knows the
  // encoding.
  EXPECT_TRUE(csv.starts_with("\xEF\xBB\xBFRecord,Student name,Class,Name of lesson 1,"));
  ASSERT_NE(csv.find("\r\n2,BJÖRN,4B,FRACTIONS,C,"), std::string::npos) << csv;

  // Björn's grade corrected, a sheet added; saved as a spreadsheet saves.
  const std::size_t grade = csv.find(",C,", csv.find("\r\n2,"));
  ASSERT_NE(grade, std::string::npos);
  csv.replace(grade, 3, ",B-,");
  // The empty first field gives no record number, so the row becomes a new record, 3. The quotes
  // keep the comma inside the name, and the 68 commas leave the remaining columns empty.
  csv += ",\"CARL, JR\",5C" + std::string(68, ',') + "\r\n";
  std::ofstream(scratch_ / "edited.csv", std::ios::binary) << csv;

  run = RunKlasdata(folder_, scratch_, {"import", "--replace", "scratch/edited.csv", "ASSIGN.REC"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "ASSIGN.REC: 1 record added (3), 1 changed in place (2).\n"
            "1 record left as it was (1): its row holds nothing new.\n");
  Sheet corrected = bert;
  corrected.lessons[0].second = "B-";
  EXPECT_TRUE(testing::SameRecords(
      Contents("ASSIGN.REC"),
      anna.Bytes() + corrected.Bytes() + Sheet{"CARL, JR", "5C", {}}.Bytes(), 1037));
  EXPECT_FALSE(fs::exists(folder_ / "ASSIGN.UND"));

  run = RunKlasdata(folder_, scratch_, {"check", "ASSIGN.REC"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // One byte more makes 3 * 1037 + 1 = 3112 bytes, which 1037 does not divide.
  std::ofstream(folder_ / "ASSIGN.REC", std::ios::binary | std::ios::app) << "X";
  run = RunKlasdata(folder_, scratch_, {"check", "ASSIGN.REC"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("not a whole number of records"), std::string::npos) << run.out;
  run = RunKlasdata(folder_, scratch_, {"check", "--tests", "ASSIGN.REC"});
  // Status 2 with an empty standard output sets a refused run apart from status 1, which reports
  // what a check found.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("klasdata: "), std::string::npos);
}

// Imports run one after another while KLASWORK stores three sheets with
// "K": each program waits for the other's lock, and every record of both
// ends up in a place of its own.
TEST_F(KlasdataOnDisk, ImportsBesideKlasworkStoringLoseAndOverwriteNothing) {
  constexpr int kRowsPerImport = 20;
  std::atomic<bool> stop = false;
  std::vector<int> statuses;
  std::string errors;
  std::thread importer([&] {
    // The flag is read between imports, so an import once begun is finished and its status kept.
    // Batch and row make each name unique, such as "IMPORT 7-3", so that a record can be looked
    // for by itself later.
    for (int batch = 0; !stop && batch < 300; ++batch) {
      std::string csv = "Student name,Class\r\n";
      for (int row = 0; row < kRowsPerImport; ++row) {
        csv += "IMPORT " + std::to_string(batch) + "-" + std::to_string(row) + ",9Z\r\n";
      }
      const fs::path batch_csv = scratch_ / ("batch" + std::to_string(batch) + ".csv");
      std::ofstream(batch_csv, std::ios::binary) << csv;
      const ToolRun run =
          RunKlasdata(folder_, scratch_, {"import", batch_csv.string(), "ASSIGN.REC"});
      statuses.push_back(run.status);
      errors += run.err;
    }
  });

  const std::string work = Sheet{"WORK SHEET", "", {}}.Bytes();
  const auto work_sheets = [&] {
    const std::string file = Contents("ASSIGN.REC");
    int count = 0;
    // The file may be growing while it is read, so an unfinished record at the end is passed over:
    // of 3000 bytes, the records at 0 and 1037 are compared.
    for (std::size_t start = 0; start + 1037 <= file.size(); start += 1037) {
      count += file.compare(start, 1037, work) == 0 ? 1 : 0;
    }
    return count;
  };
  {
    PtySession session(Options("KLASWORK"));
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(ShowsImage(session, "SCHOOL.MEN"));
    session.SendKeys("1");
    ASSERT_TRUE(session.WaitUntil([&] { return session.CursorPos() == Cursor{2, 17, true}; }));
    // Caps Lock is on: the name arrives in capitals. "S" on the class goes
    // to the save menu.
    session.SendKeys("work sheet\rs\r");
    // Each pass starts at the save menu and stores the same sheet once more, so the count of equal
    // records goes 1, 2, 3.
    for (int stored = 1; stored <= 3; ++stored) {
      ASSERT_TRUE(ShowsImage(session, "OVERASS.ENT"));
      session.SendKeys("k");
      // The file is watched because the store may first have to wait for an import to release its
      // lock.
      EXPECT_TRUE(session.WaitUntil([&] { return work_sheets() == stored; }))
          << "sheet " << stored << " was not stored";
      ASSERT_TRUE(session.WaitUntil([&] { return session.CursorPos() == Cursor{2, 17, true}; }));
      session.SendKeys("s\r");
    }
    ASSERT_TRUE(ShowsImage(session, "OVERASS.ENT"));
    session.SendKeys("q");
    EXPECT_EQ(session.WaitForExit(), 0);
  }
  stop = true;
  // After the join the thread no longer writes statuses and errors, so they can be read without a
  // lock.
  importer.join();

  // Without a single import the checks below would prove nothing about the two programs together.
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0), std::ssize(statuses)) << errors;
  const std::string file = Contents("ASSIGN.REC");
  const std::size_t imported = statuses.size() * kRowsPerImport;
  // Ten imports would give (200 + 3) * 1037 = 210511 bytes; a record lost or overwritten makes the
  // file shorter.
  ASSERT_EQ(file.size(), (imported + 3) * 1037);
  std::map<std::string, int> seen;
  std::vector<std::size_t> work_places;
  for (std::size_t start = 0; start < file.size(); start += 1037) {
    const std::string record = file.substr(start, 1037);
    if (record == work) {
      // Places count from 1, as record numbers do: start 2074 is record 3.
      work_places.push_back(start / 1037 + 1);
    }
    ++seen[record];
  }
  EXPECT_EQ(work_places.size(), 3u);
  for (std::size_t batch = 0; batch < statuses.size(); ++batch) {
    for (int row = 0; row < kRowsPerImport; ++row) {
      const std::string name = "IMPORT " + std::to_string(batch) + "-" + std::to_string(row);
      const Sheet sheet{name, "9Z", {}};
      // A missing record counts as 0 and a doubled one as 2. With the size and the three work
      // sheets already checked, one of each leaves no room for anything else in the file.
      EXPECT_EQ(seen[sheet.Bytes()], 1) << name;
    }
  }
  // Printed for the reader, not checked: the places show how far the stores fell among the
  // imports.
  std::cout << statuses.size() << " imports of " << kRowsPerImport
            << " rows beside KLASWORK, whose sheets went to records";
  for (std::size_t place : work_places) {
    std::cout << " " << place;
  }
  std::cout << " of " << file.size() / 1037 << "\n";
}

}  // namespace
}  // namespace klas::e2e
