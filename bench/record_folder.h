// Working folders of record files made for a benchmark: every record built
// through the program's own record layout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "session/program.h"

namespace klas::bench {

// A new folder under `parent` (the temporary folder unless given), removed
// with everything in it when this ends.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix, const std::filesystem::path& parent = {});
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The bytes of one record of `program`: `name` and `klass` in its first two
// fields, "ITEM k" (cut at the width) in every other field k, as a record
// with every value typed. An empty `name` gives a record never written: zero
// bytes.
std::string RecordBytes(const RecordProgram& program, const std::string& name,
                        const std::string& klass);

// Writes records 1 to `count` of `program`'s record file into `folder`,
// record n named `name_of(n)` (an empty name: an empty record) with the class
// "RECORD n". Each record is written on its own, as the programs store
// them, so that the file lies in the page cache as a teacher's does: the
// same bytes written at once lie in larger pieces, which read about three
// times as fast.
void WriteRecordFile(const std::filesystem::path& folder, const RecordProgram& program,
                     std::int32_t count, const std::function<std::string(std::int32_t)>& name_of);

// A name that differs from every name the benchmarks look up.
std::string OtherName(std::int32_t number);

}  // namespace klas::bench
