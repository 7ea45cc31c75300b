/*
 * Turns a path from the command line into the record file to work on: its folder, its kind and the
 * names of the files kept beside it. TargetOf splits the path, takes the kind from the file's name
 * or from the caller, and has RecordFilesOf derive the other names.
 */
#include "exchange/record_kind.h"

#include <algorithm>
#include <cctype>

#include "assign/program.h"
#include "exam/program.h"
#include "text/escape.h"

namespace klas {
namespace {

// Taken as unsigned char because std::toupper is undefined for negative values, which bytes above
// 127 can be.
std::string InCapitals(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

const RecordProgram& ProgramOf(RecordKind kind) {
  return kind == RecordKind::kSheets ? AssignmentProgram() : TestProgram();
}

std::optional<RecordKind> KindByName(const std::string& file_name) {
  for (RecordKind kind : {RecordKind::kSheets, RecordKind::kTests}) {
    if (InCapitals(file_name) == ProgramOf(kind).files.record_file) {
      return kind;
    }
  }
  return std::nullopt;
}

// A program's own file, spelled exactly so, keeps that program's names; others get theirs from the
// stem: MARKS.DAT gives MARKS.UND and MARKS.LOG.
RecordFiles RecordFilesOf(RecordKind kind, const std::string& file_name) {
  const RecordProgram& program = ProgramOf(kind);
  if (file_name == program.files.record_file) {
    RecordFiles names = program.record_files();
    names.program = "klasdata";
    return names;
  }
  const std::size_t dot = file_name.rfind('.');
  // A leading dot starts no extension: .DAT gives .DAT.UND, not a bare .UND.
  const std::string stem =
      dot == std::string::npos || dot == 0 ? file_name : file_name.substr(0, dot);
  return {file_name, stem + ".UND", program.layout.length(), stem + ".LOG", "klasdata"};
}

std::optional<std::string> TargetOf(const std::string& path, std::optional<RecordKind> given,
                                    RecordTarget& target) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (slash != std::string::npos) {
    target.folder = slash == 0 ? "/" : path.substr(0, slash);
  }
  if (name.empty() || name == "." || name == "..") {
    return "'" + Escaped(path) + "' names no file";
  }
  const std::optional<RecordKind> named = KindByName(name);
  if (given && named && given != named) {
    return "'" + Escaped(path) + "' is named as a file of " +
           (named == RecordKind::kSheets ? "assignment sheets" : "test records") +
           ", not of what " + (given == RecordKind::kSheets ? "--sheets" : "--tests") + " says";
  }
  if (!given && !named) {
    return "cannot tell what '" + Escaped(path) +
           "' holds: give --sheets for assignment sheets or "
           "--tests for test records";
  }
  target.kind = given ? *given : *named;
  target.names = RecordFilesOf(target.kind, name);
  // X.UND would be its own undo file, so storing would mix records with undo data.
  if (target.names.undo == target.names.records) {
    return "'" + Escaped(path) + "' has the name its undo file would have; give it another";
  }
  if (target.names.history == target.names.records) {
    return "'" + Escaped(path) + "' has the name its history would have; give it another";
  }
  return std::nullopt;
}

}  // namespace klas
