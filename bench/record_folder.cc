/*
 * Builds the record files that benchmarks run on. WriteRecordFile asks its callback for a name by
 * record number, has RecordBytes lay out the record, and appends the bytes, so records lie end to
 * end in number order. The folder must already exist, for instance as a TempFolder.
 */
#include "bench/record_folder.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include "store/record.h"

namespace klas::bench {

namespace fs = std::filesystem;

TempFolder::TempFolder(const std::string& prefix, const fs::path& parent) {
  std::string name =
      ((parent.empty() ? fs::temp_directory_path() : parent) / (prefix + "-XXXXXX")).string();
  // mkdtemp overwrites the six X's in place, so they must end the name. A throw here skips the
  // destructor, which leaves nothing to remove.
  if (mkdtemp(name.data()) == nullptr) {
    throw std::runtime_error("cannot make a folder " + name);
  }
  path_ = name;
}

TempFolder::~TempFolder() {
  // With an error code, remove_all reports failure without throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string RecordBytes(const RecordProgram& program, const std::string& name,
                        const std::string& klass) {
  RecordBuffer record(program.layout);
  if (!name.empty()) {
    for (int field = 3; field <= program.layout.field_count(); ++field) {
      record.SetField(field, "ITEM " + std::to_string(field));
    }
    record.SetField(1, name);
    record.SetField(2, klass);
  }
  return std::string(record.bytes().begin(), record.bytes().end());
}

void WriteRecordFile(const fs::path& folder, const RecordProgram& program, std::int32_t count,
                     const std::function<std::string(std::int32_t)>& name_of) {
  const fs::path file = folder / program.files.record_file;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  // A failed open or write ends the loop early, and the check below reports either. A count of 0
  // leaves an empty file.
  for (std::int32_t number = 1; number <= count && out; ++number) {
    const std::string bytes =
        RecordBytes(program, name_of(number), "RECORD " + std::to_string(number));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();  // one write for each record
  }
  if (!out) {
    throw std::runtime_error("cannot write " + file.string());
  }
  // The teacher's own, as the programs make it: a program would otherwise
  // take the others' access away first and say so.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
}

std::string OtherName(std::int32_t number) {
  return "OTHER STUDENT " + std::to_string(number);
}

}  // namespace klas::bench
