// The names a record file goes by: the file itself, the undo file beside it,
// and the limits every program and tool keeps to.
#pragma once

#include <cstdint>
#include <string>

namespace klas {

// The highest record number the programs use: a search looks at records 1 to
// this one.
inline constexpr std::int32_t kLastRecordNumber = 9999;

// A record file, the undo file and the change history beside it, the length
// of its records, and the program that stores into it, as its history names
// it.
struct RecordFiles {
  std::string records;
  std::string undo;
  int record_length;
  std::string history;
  std::string program;
};

// The names of both programs' own files that hold records or what belongs
// with them: the record files, their undo files and the change history
// kept beside each. No output of a tool ever takes one of these names.
inline constexpr const char* kRecordFileNames[] = {
    "ASSIGN.REC", "ASSIGN.UND", "ASSIGN.LOG", "TESTS.REC", "TESTS.UND", "TESTS.LOG",
};

// How a failure of the folder itself (its list of names) is named to the
// teacher.
inline constexpr char kTheFolder[] = "The folder";

}  // namespace klas
