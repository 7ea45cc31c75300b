// The record stores that the tests of "klasdata history" and "klasdata
// restore" read back: sheets stored through the store itself, as a teacher
// in a program would, each by a user at a time of their own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "assign/program.h"
#include "store/record_store.h"
#include "tests/assign/sheet.h"
#include "tests/klasdata/klasdata_run.h"
#include "tests/support/faulty_files.h"

namespace klas::testing {

// 2027-01-04 14:00 UTC.
inline constexpr std::int64_t kMonday = 1799071200;

class HistoryRun : public KlasdataRun {
 protected:
  // The times of the history are told in the teacher's time zone: here UTC.
  void SetUp() override {
    if (const char* zone = std::getenv("TZ")) {
      zone_ = zone;
    }
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    if (zone_) {
      ::setenv("TZ", zone_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  // Stores `bytes` as record `number` of ASSIGN.REC, as `login` does in
  // `program` at `minute` minutes past kMonday.
  void StoreBytes(const std::string& login, int minute, std::int32_t number,
                  const std::string& bytes, const std::string& program = "KLASWORK") {
    rig_.files.SetStamp({kMonday + 60 * minute, UidOf(login), login});
    RecordFiles names = AssignmentProgram().record_files();
    names.program = program;
    auto opened = OpenForStoring(rig_.files, names);
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    const std::vector<std::uint8_t> record(bytes.begin(), bytes.end());
    const Status stored = ReplaceRecord(rig_.files, *opened.value().file, names, number, record);
    ASSERT_TRUE(stored.ok()) << stored.message();
  }
  void Store(const std::string& login, int minute, std::int32_t number, const Sheet& sheet,
             const std::string& program = "KLASWORK") {
    StoreBytes(login, minute, number, sheet.Bytes(), program);
  }
  // Empties record `number`, as a store of zero bytes does.
  void Empty(const std::string& login, int minute, std::int32_t number) {
    StoreBytes(login, minute, number, std::string(1037, '\0'));
  }

  // Stores `sheet` as record `number` as Ann does at `minute`, but the
  // program is killed at the first write after its `syncs`th sync: after 1,
  // the history's batch is on disk and no record written; after 2, the
  // records are on disk and the batch's end is not.
  void StoreKilled(int minute, std::int32_t number, const Sheet& sheet, int syncs) {
    FaultyFiles faulty(rig_.files);
    int synced = 0;
    faulty.before = [&](FileOp op) {
      synced += op == FileOp::kSync ? 1 : 0;
      if (op == FileOp::kWrite && synced == syncs) {
        throw Crash{};
      }
    };
    rig_.files.SetStamp({kMonday + 60 * minute, UidOf("ann"), "ann"});
    const RecordFiles names = AssignmentProgram().record_files();
    const std::string bytes = sheet.Bytes();
    const std::vector<std::uint8_t> record(bytes.begin(), bytes.end());
    bool killed = false;
    try {
      auto opened = OpenForStoring(faulty, names);
      ASSERT_TRUE(opened.ok()) << opened.status().message();
      (void)ReplaceRecord(faulty, *opened.value().file, names, number, record);
    } catch (const Crash&) {
      killed = true;
    }
    ASSERT_TRUE(killed);
  }

  static std::uint32_t UidOf(const std::string& login) {
    return login == "ann" ? 1001 : login == "bob" ? 1002 : 1000;
  }

  std::string Bytes(const std::string& name) {
    const auto& bytes = rig_.files[name];
    return std::string(bytes.begin(), bytes.end());
  }

  // Each line of `text` on its own.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }

 private:
  std::optional<std::string> zone_;
};

}  // namespace klas::testing
