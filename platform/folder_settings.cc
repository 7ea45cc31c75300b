/*
 * Turns the text of KLAS.CFG into name and value pairs and looks settings up among them.
 * ReadFolderSettings finds the file, reads it up to a size limit and hands its text to Parse,
 * which gives up at the first bad line. Parse and Get bring names to the same trimmed,
 * small-letter form, so Get can compare them exactly.
 */
#include "platform/folder_settings.h"

#include <algorithm>
#include <cctype>

namespace klas {

namespace {

std::string_view Trimmed(std::string_view text) {
  // The '\r' lets a file with CR LF line ends read the same as one with LF alone.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && blank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

std::string InSmallLetters(std::string_view text) {
  std::string small(text);
  std::transform(small.begin(), small.end(), small.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return small;
}

}  // namespace

Result<FolderSettings> FolderSettings::Parse(std::string_view text) {
  FolderSettings settings;
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = Trimmed(text.substr(0, end));
    // A last line without '\n' takes all the rest: npos + 1 would wrap to 0, remove nothing and
    // keep the loop going for ever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (line.empty() || line.front() == '#') {
      continue;
    }
    // Only the first '=' divides: "a = b = c" sets "a" to "b = c".
    const std::size_t equals = line.find('=');
    const std::string_view name =
        equals == std::string_view::npos ? std::string_view() : Trimmed(line.substr(0, equals));
    if (name.empty()) {
      return Status::Error("line " + std::to_string(number) + " is not \"name = value\"",
                           Cause::kDamaged);
    }
    settings.entries_.emplace_back(InSmallLetters(name),
                                   std::string(Trimmed(line.substr(equals + 1))));
  }
  return settings;
}

std::optional<std::string> FolderSettings::Get(std::string_view name) const {
  const std::string wanted = InSmallLetters(Trimmed(name));
  for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
    if (entry->first == wanted) {
      return entry->second;
    }
  }
  return std::nullopt;
}

Result<FolderSettings> ReadFolderSettings(Files& files) {
  auto present = files.Exists(kSettingsFileName);
  if (!present.ok()) {
    return present.status().Of(kSettingsFileName);
  }
  if (!present.value()) {
    return FolderSettings();
  }
  // One byte past the limit is asked for, so that a file of exactly 65536 bytes passes and a
  // longer one shows itself.
  auto bytes = files.ReadOwnFile(kSettingsFileName, kSettingsFileLimit + 1);
  if (!bytes.ok()) {
    return bytes.status().Of(kSettingsFileName);
  }
  if (bytes.value().size() > kSettingsFileLimit) {
    return Status::Error("it is longer than a settings file can be", Cause::kDamaged)
        .Of(kSettingsFileName);
  }
  const std::string text(bytes.value().begin(), bytes.value().end());
  auto settings = FolderSettings::Parse(text);
  if (!settings.ok()) {
    return settings.status().Of(kSettingsFileName);
  }
  return settings;
}

}  // namespace klas
