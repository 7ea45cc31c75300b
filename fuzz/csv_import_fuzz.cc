// Arbitrary bytes as a CSV imported into a record file of a few records,
// on files kept in memory.
//
// The import: a CSV refused, and a dry run, leave the file as it was; one
// stored leaves every record that was there either as it was or, with
// --replace, written over by a row, and adds only records after them or in
// their empty places; run again, the same import stores nothing more (each
// row is already stored). Every line it tells is free of control
// characters. What is stored, exported and imported into an empty file gives
// the same records back, in order (a record equal to an earlier one once).
//
// Input: a byte of choices (sheets or test records, --replace, --cut,
// --dry-run, --force, the separator the export writes with, --encoding
// windows-1252), then the CSV.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "assign/program.h"
#include "exam/program.h"
#include "exchange/export.h"
#include "exchange/import.h"
#include "tests/support/fake_system.h"

namespace klas {
namespace {

using testing::Rig;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "csv_import fuzz: %s\n", what.c_str());
  std::abort();
}

std::string Text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A record of `program` with `name` and every other field filled.
std::string Record(const RecordProgram& program, const std::string& name) {
  RecordBuffer record(program.layout);
  for (int field = 1; field <= program.layout.field_count(); ++field) {
    record.SetField(field, field == 1 ? name : "V" + std::to_string(field));
  }
  return Text({record.bytes().begin(), record.bytes().end()});
}

class TextOutput final : public ToolIo::Output {
 public:
  Status Write(std::string_view text) override {
    text_ += text;
    return Status::Ok();
  }
  Status Commit() override { return Status::Ok(); }
  std::string text_;
};

void CheckLines(const Imported& imported) {
  for (const std::string& line : imported.lines) {
    for (const char c : line) {
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) {
        Fail("a control character in the line \"" + line + "\"");
      }
    }
  }
}

}  // namespace
}  // namespace klas

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace klas;
  if (size < 1) {
    return 0;
  }
  const std::uint8_t choices = data[0];
  const std::string_view csv(reinterpret_cast<const char*>(data + 1), size - 1);
  const RecordProgram& program = (choices & 1) != 0 ? TestProgram() : AssignmentProgram();
  const RecordFiles names = program.record_files();
  ImportOptions options;
  options.numbers = (choices & 2) != 0 ? RecordNumbers::kReplace : RecordNumbers::kKeep;
  options.long_values = (choices & 4) != 0 ? LongValues::kCut : LongValues::kRefuse;
  options.writing = (choices & 8) != 0 ? Writing::kDryRun : Writing::kStore;
  options.fingerprints = (choices & 16) != 0 ? Fingerprints::kIgnore : Fingerprints::kCheck;
  if ((choices & 128) != 0) {
    options.encoding = "WINDOWS-1252";
  }
  // The separator the export below writes with.
  const char separator = (choices & 32) != 0 ? ';' : (choices & 64) != 0 ? '\t' : ',';

  // Three records, the second of them empty.
  Rig rig;
  const std::string before = Record(program, "ANNA") +
                             std::string(static_cast<std::size_t>(program.layout.length()), '\0') +
                             Record(program, "CARL");
  rig.files[names.records].assign(before.begin(), before.end());
  rig.files.SyncAll();

  const Imported first = ImportRecords(rig.files, names, program.layout, csv, options);
  CheckLines(first);
  const std::string after = Text(rig.files[names.records]);
  if (first.outcome != Imported::Outcome::kStored || options.writing == Writing::kDryRun) {
    if (after != before) {
      Fail("a refused import or a dry run changed the file");
    }
    return 0;
  }
  const std::size_t length = static_cast<std::size_t>(program.layout.length());
  if (after.size() < before.size() || after.size() % length != 0) {
    Fail("the file shrank or holds a part of a record");
  }
  if (options.numbers == RecordNumbers::kKeep &&
      (after.compare(0, length, before, 0, length) != 0 ||
       after.compare(2 * length, length, before, 2 * length, length) != 0)) {
    Fail("a plain import changed a stored record");
  }
  if (rig.files.exists(names.undo) || rig.files.locks_held() != 0) {
    Fail("an undo file or a lock was left");
  }

  // The same import again stores nothing.
  const Imported again = ImportRecords(rig.files, names, program.layout, csv, options);
  CheckLines(again);
  if (again.outcome != Imported::Outcome::kStored ||
      again.lines.front() != names.records + ": nothing to store; it is as it was.") {
    Fail("the same import again did not pass over every row: " + again.lines.front());
  }
  if (Text(rig.files[names.records]) != after) {
    Fail("the same import again changed the file");
  }

  // What is stored now goes out and comes back into an empty file whole.
  TextOutput output;
  auto table = CsvTable(output, true, separator);
  if (!ExportRecordFile(rig.files, names, program, *table, CodePage::Pc437()).ok()) {
    Fail("the export failed");
  }
  Rig other;
  const Imported copied = ImportRecords(other.files, names, program.layout, output.text_, {});
  if (copied.outcome != Imported::Outcome::kStored) {
    Fail("an export did not import: " + copied.lines.front() +
         (copied.lines.size() > 1 ? copied.lines[1] : ""));
  }
  // Each occupied record in order; one equal to an earlier one is already
  // stored when its row comes.
  std::string occupied;
  std::set<std::string> seen;
  for (std::size_t at = 0; at < after.size(); at += length) {
    const std::string record = after.substr(at, length);
    const bool empty = record.compare(0, 4, std::string(4, '\0')) == 0 ||
                       record.compare(0, 4, std::string("\0\0\0\x80", 4)) == 0;
    if (!empty && seen.insert(record).second) {
      occupied += record;
    }
  }
  if (Text(other.files[names.records]) != occupied) {
    Fail("an export imported into an empty file gave other records");
  }
  return 0;
}
