// The two kinds of record file the tool works on, and which one a file is.
#pragma once

#include <optional>
#include <string>

#include "session/program.h"
#include "store/record_store.h"

namespace klas {

enum class RecordKind { kSheets, kTests };

// The program whose records a file of `kind` holds: its record layout with
// the fields' names, its record file and its undo file.
const RecordProgram& ProgramOf(RecordKind kind);

// The kind a file's name tells ("ASSIGN.REC", "TESTS.REC", in capitals or
// small letters); none for any other name.
std::optional<RecordKind> KindByName(const std::string& file_name);

// The record file `file_name` of the current folder, the undo file that
// keeps its changes and its record length. A file under a program's own name
// has that program's undo file, so that the tool and the program store
// through the same one; any other takes its name with the ending ".UND".
RecordFiles RecordFilesOf(RecordKind kind, const std::string& file_name);

// The record file a FILE operand names: its folder, its name there, its
// kind and its undo file.
struct RecordTarget {
  std::string folder;  // empty: the current folder
  RecordKind kind;
  RecordFiles names;
};

// Fills `target` for the operand `path`, its kind as `given` (--sheets,
// --tests) or its name tells; what is wrong with it, or none.
std::optional<std::string> TargetOf(const std::string& path, std::optional<RecordKind> given,
                                    RecordTarget& target);

}  // namespace klas
