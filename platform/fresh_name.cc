/*
 * Builds the temporary names files are written under, and gets the final name back out of one.
 * Both forms are recognised by counting back from the end, so dots inside the name itself do no
 * harm.
 */
#include "platform/fresh_name.h"

#include <algorithm>
#include <cstdio>

namespace klas {
namespace {

constexpr std::string_view kSuffix = ".part";
constexpr std::size_t kTagDigits = 8;
constexpr std::size_t kOlderTagDigits = 6;

bool AllHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string FreshName(std::string_view name, std::uint32_t tag) {
  char digits[kTagDigits + 1];
  // Padded with zeros to the fixed width that FreshNameTarget counts on, in the small letters
  // AllHex accepts: 0x1f gives "0000001f".
  std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(tag));
  std::string fresh = ".";
  fresh += name;
  fresh += '.';
  fresh += digits;
  fresh += kSuffix;
  return fresh;
}

std::optional<std::string> FreshNameTarget(std::string_view candidate) {
  // ".NAME.xxxxxxxx.part"
  constexpr std::size_t kAround = 1 + 1 + kTagDigits + kSuffix.size();
  // kAround is 15, so at least one character is left for the name: ".A.0000001f.part" has 16, its
  // stem 11, and the name is the 11 - 8 - 2 = 1 character after the first dot.
  if (candidate.size() > kAround && candidate.front() == '.' && candidate.ends_with(kSuffix)) {
    const std::string_view stem = candidate.substr(0, candidate.size() - kSuffix.size());
    const std::string_view tag = stem.substr(stem.size() - kTagDigits);
    if (stem[stem.size() - kTagDigits - 1] == '.' && AllHex(tag)) {
      return std::string(stem.substr(1, stem.size() - kTagDigits - 2));
    }
  }
  // "NAME.UND.xxxxxx", an undo file's fresh name in older versions.
  constexpr std::string_view kOlderUndo = ".UND.";
  if (candidate.size() > kOlderUndo.size() + kOlderTagDigits) {
    const std::string_view tag = candidate.substr(candidate.size() - kOlderTagDigits);
    const std::string_view name = candidate.substr(0, candidate.size() - kOlderTagDigits - 1);
    if (name.ends_with(".UND") && candidate[name.size()] == '.' && AllHex(tag) && name.size() > 4) {
      return std::string(name);
    }
  }
  return std::nullopt;
}

}  // namespace klas
