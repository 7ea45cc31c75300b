/*
 * Matches a record file's name to one of two programs, and pairs the file with a ".UND" name and
 * that program's record length.
 */
#include "klasdata/record_kind.h"

#include <algorithm>
#include <cctype>

#include "assign/program.h"
#include "exam/program.h"

namespace klas {
namespace {

std::string InCapitals(std::string text) {
  // Taken as unsigned char because toupper is undefined for negative values.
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
    // Only the given name is capitalised, so the program's own must be in capitals to match.
    if (InCapitals(file_name) == ProgramOf(kind).files.record_file) {
      return kind;
    }
  }
  return std::nullopt;
}

RecordFiles RecordFilesOf(RecordKind kind, const std::string& file_name) {
  const RecordProgram& program = ProgramOf(kind);
  // Case counts here: "assign.rec" goes on below and yields "assign.UND".
  if (file_name == program.files.record_file) {
    return program.record_files();
  }
  // Only the last extension is dropped; a name whose only dot leads is kept whole, so ".REC" gives
  // ".REC.UND".
  const std::size_t dot = file_name.rfind('.');
  const std::string stem =
      dot == std::string::npos || dot == 0 ? file_name : file_name.substr(0, dot);
  return {file_name, stem + ".UND", program.layout.length()};
}

}  // namespace klas
