/*
 * Decides which code page the records are read in. A choice for this run comes first, then the
 * folder's setting, then code page 437 when neither is given. A value that is given but not known
 * is an error and never falls back to the default, since a wrong code page would show wrong
 * letters.
 */
#include "platform/code_page_setting.h"

#include <charconv>
#include <string>
#include <utility>

#include "text/escape.h"

namespace klas {

namespace {

// "437, 860, 861, 863 or 865".
std::string KnownCodePages() {
  std::string known;
  for (std::size_t k = 0; k < CodePage::kNumbers.size(); ++k) {
    known += (k == 0                               ? ""
              : k + 1 == CodePage::kNumbers.size() ? " or "
                                                   : ", ") +
             std::to_string(CodePage::kNumbers[k]);
  }
  return known;
}

// The whole text has to be a number: "437x", " 437" and an empty text give null, as does a number
// too large for an int.
const CodePage* Named(std::string_view text) {
  int number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) {
    return nullptr;
  }
  return CodePage::Find(number);
}

Status Unknown(const std::string& where, std::string_view value) {
  return Status::Error(where + " names the code page \"" + Escaped(value) +
                           "\", which KLAS does not know: the records' code page is " +
                           KnownCodePages() + ".",
                       Cause::kDamaged);
}

}  // namespace

Result<const CodePage*> ChosenCodePage(const FolderSettings& settings,
                                       std::optional<std::string_view> for_this_run) {
  // An empty value counts as not given.
  if (for_this_run && !for_this_run->empty()) {
    const CodePage* chosen = Named(*for_this_run);
    if (chosen == nullptr) {
      return Unknown(kCodePageVariable, *for_this_run);
    }
    return chosen;
  }
  const std::optional<std::string> set = settings.Get(kCodePageSetting);
  if (!set) {
    return &CodePage::Pc437();
  }
  const CodePage* chosen = Named(*set);
  if (chosen == nullptr) {
    // Unlike the error above, this one is marked as the settings file's.
    return Unknown(std::string(kSettingsFileName) + "'s \"" + kCodePageSetting + "\"", *set)
        .Of(kSettingsFileName);
  }
  return chosen;
}

Result<const CodePage*> FolderCodePage(Files& files, std::optional<std::string_view> for_this_run) {
  // The settings file is not read at all here, so a damaged one cannot stop a run that names its
  // code page.
  if (for_this_run && !for_this_run->empty()) {
    return ChosenCodePage(FolderSettings(), for_this_run);
  }
  Result<FolderSettings> settings = ReadFolderSettings(files);
  if (!settings.ok() && settings.status().cause() == Cause::kDamaged) {
    // What is wrong inside the file is told without its name; the files
    // layer's own failures name it already.
    const Status damaged = settings.status();
    return Status::Error(std::string("Cannot read the folder's settings in ") + kSettingsFileName +
                             ": " + damaged.message(),
                         damaged.cause())
        .Of(kSettingsFileName);
  }
  // Failures with another cause pass on unchanged.
  return ChosenCodePage(TRY(std::move(settings)), std::nullopt);
}

}  // namespace klas
