#include "messages/cut_note.h"

#include <algorithm>
#include <cassert>
#include <string_view>

#include "store/record.h"

namespace klas {

namespace {

constexpr char kStoredWith[] = " Stored with ";
constexpr char kLeftOut[] = "...";
constexpr std::size_t kMostNamed = 3;
// A value's end is shown in place of the whole value only when at least
// this many of its characters fit.
constexpr std::size_t kShortestEnd = 8;

// How much the note tells of each field it names.
enum class Told { kValue, kWidth };

// One cut field in words. The first says what happened ("cut to"), the
// others only to what.
std::string Item(const CutValue& cut, bool first, Told told, std::string_view kept) {
  const std::string places = std::to_string(cut.kept.size());
  std::string item = cut.field + (first ? " cut to " : " to ");
  if (told == Told::kValue) {
    return item + "\"" + std::string(kept) + "\" (" + places + " places)";
  }
  return item + places + (first ? " places" : "");
}

// The note that names `items` and counts `rest` fields more.
std::string Sentence(const std::vector<std::string>& items, std::size_t rest) {
  std::string text = kStoredWith;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k > 0) {
      text += k + 1 == items.size() && rest == 0 ? " and " : ", ";
    }
    text += items[k];
  }
  if (rest > 0) {
    text += " and " + std::to_string(rest) + " more";
  }
  return text + ".";
}

// The note that names the first `named` fields of `cut`, each as `told`.
std::string Naming(const std::vector<CutValue>& cut, std::size_t named, Told told) {
  assert(named >= 1 && named <= cut.size());
  std::vector<std::string> items;
  for (std::size_t k = 0; k < named; ++k) {
    items.push_back(Item(cut[k], k == 0, told, cut[k].kept));
  }
  return Sentence(items, cut.size() - named);
}

// The note that names the first field alone with the end of what it kept,
// when the whole value makes the note `too_long` characters long: the end
// shows where the value was cut.
std::optional<std::string> NamingTheEnd(const std::vector<CutValue>& cut, std::size_t too_long) {
  const std::string& kept = cut.front().kept;
  const auto columns = static_cast<std::size_t>(kColumns);
  if (too_long <= columns) {
    return std::nullopt;
  }
  // The characters left out at the value's start, for the dots too.
  const std::size_t over = too_long - columns + (sizeof kLeftOut - 1);
  if (kept.size() < over + kShortestEnd) {
    return std::nullopt;
  }
  const std::string end = kLeftOut + kept.substr(over);
  return Sentence({Item(cut.front(), true, Told::kValue, end)}, cut.size() - 1);
}

bool Fits(const std::string& note) {
  return note.size() <= static_cast<std::size_t>(kColumns);
}

}  // namespace

std::string CutNote(const std::vector<CutValue>& cut) {
  if (cut.empty()) {
    return {};
  }
  // As many fields named as fit, up to three; each with what it kept where
  // that fits, else with its width.
  for (std::size_t named = std::min(cut.size(), kMostNamed); named > 0; --named) {
    std::string note = Naming(cut, named, Told::kValue);
    if (Fits(note)) {
      return note;
    }
    if (named == 1) {
      if (std::optional<std::string> end = NamingTheEnd(cut, note.size())) {
        assert(Fits(*end));
        return *end;
      }
    }
    note = Naming(cut, named, Told::kWidth);
    if (Fits(note)) {
      return note;
    }
  }
  // The programs' longest field name leaves room for this.
  const std::string note = Naming(cut, 1, Told::kWidth);
  assert(Fits(note));
  return note;
}

LastRowNote::LastRowNote(Console& console, const std::string& text) : console_(console) {
  if (text.empty()) {
    return;
  }
  assert(Fits(text));
  row_.emplace(console.buffer(), kRows);
  const int row = console.row(), column = console.column();
  const std::uint8_t colour = console.colour();
  console.Locate(kRows, 1);
  console.SetColour(31, 4);
  console.Print(Padded(text, kColumns), LineEnd::kNo);
  console.Locate(row, column);
  SetAttribute(console, colour);
}

void LastRowNote::PutBack() {
  if (row_) {
    row_->Restore(console_.buffer());
    row_.reset();
  }
}

}  // namespace klas
