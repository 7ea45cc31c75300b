// The folder's settings file, KLAS.CFG: what a school sets once for a folder
// of records (its code page, the names a report is headed with, the rules of
// term figures). Each line is "name = value"; a line starting with '#' and a
// blank line say nothing. Names are read without regard to case or to the
// spaces around them; a value is taken as written, spaces at its ends left
// out. The file is read as a file that someone who may change the records
// made (Files::ReadOwnFile): a colleague outside the folder's group cannot
// plant one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/status.h"
#include "platform/system.h"

namespace klas {

inline constexpr char kSettingsFileName[] = "KLAS.CFG";

// A settings file longer than this is refused as damaged.
inline constexpr std::size_t kSettingsFileLimit = 64 * 1024;

class FolderSettings {
 public:
  // Reads `text` as a settings file; a line that is neither a setting, a
  // comment nor blank fails, naming its number.
  static Result<FolderSettings> Parse(std::string_view text);

  // The value of the setting `name` (any case), the last one where the file
  // sets it twice; none where it is not set.
  std::optional<std::string> Get(std::string_view name) const;

  // Every setting in the order of the file, names in small letters.
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// Reads the folder's KLAS.CFG; a folder without one has no settings. A file
// that cannot be read, is not one of the folder's own or does not parse
// fails, the failure named as KLAS.CFG's.
Result<FolderSettings> ReadFolderSettings(Files& files);

}  // namespace klas
