/*
 * Holds the screen wording of each cause in one table, which CauseInWords searches from the top.
 */
#include "platform/status.h"

#include <algorithm>
#include <utility>

namespace klas {

namespace {

// kOther has to stay first, since CauseInWords falls back on the first row. A cause added to the
// enum without a row here still compiles, and is told as "an unexpected error".
constexpr std::pair<Cause, std::string_view> kCauseWords[] = {
    {Cause::kOther, "an unexpected error"},
    {Cause::kMissing, "the file is missing"},
    {Cause::kNoSpace, "no space left on the disk"},
    {Cause::kFileReadOnly, "the file may not be changed"},
    {Cause::kFileUnreadable, "the file may not be read"},
    {Cause::kFolderReadOnly, "the folder may not be changed"},
    {Cause::kReadOnlyDisk, "the disk is read-only"},
    {Cause::kFolder, "it is a folder, not a file"},
    {Cause::kNotRegular, "not a regular file"},
    {Cause::kTooLarge, "the file is too large"},
    {Cause::kDiskError, "a disk read or write error"},
    {Cause::kDamaged, "the file is damaged"},
    {Cause::kSymbolicLink, "it is a link to another file"},
    {Cause::kHardLink, "it is linked to another name"},
    {Cause::kOtherOwner, "it belongs to another user"},
    {Cause::kLocked, "another program holds it"},
};

// Every cause's words fit the room that the messages leave them.
static_assert(std::ranges::all_of(kCauseWords, [](const auto& cause_words) {
  // Longer words stop the build; "the folder may not be changed" fills all 29 characters.
  return cause_words.second.size() <= kLongestCauseWords;
}));

}  // namespace

std::string_view CauseInWords(Cause cause) {
  for (const auto& [known, words] : kCauseWords) {
    if (known == cause) {
      return words;
    }
  }
  return kCauseWords[0].second;
}

}  // namespace klas
