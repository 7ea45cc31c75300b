/*
 * Builds the texts and the full-screen question for a record that was changed elsewhere between
 * its showing and its store, and reads the teacher's answer. AskWhichChange has Draw fill the
 * screen once, then reads keys until one of the two choices comes. Within Draw the frame goes down
 * before the heading, the fields and the choices, because it fills the rows they are written on.
 * The three versions of the record are only read here: the choice goes back to the caller, which
 * has the storing to do. KeptNote stands apart from the question and works on names alone.
 */
#include "messages/changed_elsewhere.h"

#include <algorithm>
#include <cassert>

#include "platform/commands.h"

namespace klas {

namespace {

// The save menu's colours.
constexpr std::uint8_t kText = Attribute(15, 1);
constexpr std::uint8_t kPlain = Attribute(7, 1);
constexpr std::uint8_t kTitle = Attribute(14, 1);
constexpr std::uint8_t kFrame = Attribute(11, 1);
constexpr std::uint8_t kBackground = Attribute(9, 1);
constexpr std::uint8_t kKeyCap = Attribute(0, 3);
constexpr std::uint8_t kHelp = Attribute(0, 7);
constexpr std::uint8_t kHelpKey = Attribute(4, 7);
constexpr std::uint8_t kShadow = Attribute(8, 0);
constexpr std::uint8_t kMessage = Attribute(31, 4);

// The frame's rows and columns, and where its lines of fields go.
constexpr int kTop = 3;
constexpr int kBottom = 22;
constexpr int kLeft = 2;
constexpr int kRight = 78;
constexpr int kFirstFieldRow = 7;
constexpr int kFieldRows = 4;      // the field's name and its three values
constexpr int kLastFieldRow = 18;  // the fields' lines end here
constexpr int kValueColumn = 14;

// KeptNote starts with at most this many names and goes down from there while the note is too long
// for the row.
constexpr std::size_t kMostNamed = 3;

// Drops what would pass the screen's right edge; the frame's own edge is not looked at. Bytes
// below 0x20 become blanks, so each byte still takes one column.
void Text(TextBuffer& screen, int row, int column, std::string_view text, std::uint8_t attribute) {
  for (const char c : text) {
    if (column > kColumns) {
      break;
    }
    // A plain char may be signed: without the cast, characters from 0x80 up would compare as
    // negative and turn into blanks.
    const auto byte = static_cast<std::uint8_t>(c);
    screen.Put(row, column++, byte < 0x20 ? ' ' : byte, attribute);
  }
}

// Fills rows 2 to 24 and so wipes whatever was drawn there; row 1 belongs to Draw and row 25 to
// Choices.
void Frame(TextBuffer& screen) {
  for (int row = 2; row < kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      screen.Put(row, column, 0xB0, kBackground);  // light shade
    }
  }
  for (int row = kTop; row <= kBottom; ++row) {
    for (int column = kLeft; column <= kRight; ++column) {
      const bool edge_row = row == kTop || row == kBottom;
      const bool edge_column = column == kLeft || column == kRight;
      std::uint8_t c = ' ';
      if (edge_row && edge_column) {
        c = row == kTop ? (column == kLeft ? 0xC9 : 0xBB) : (column == kLeft ? 0xC8 : 0xBC);
      } else if (edge_row) {
        c = 0xCD;
      } else if (edge_column) {
        c = 0xBA;
      }
      screen.Put(row, column, c, edge_row || edge_column ? kFrame : kText);
    }
    // The shadow takes columns 79 and 80, from one row below the top edge; a larger kRight would
    // leave it no room.
    if (row > kTop) {
      screen.Put(row, kRight + 1, ' ', kShadow);
      screen.Put(row, kRight + 2, ' ', kShadow);
    }
  }
  const std::string title = " CHANGED ELSEWHERE TOO ";
  // Centred on the edge: 23 characters give (2 + 78 + 1 - 23) / 2 = 29, so the title covers
  // columns 29 to 51.
  Text(screen, kTop, (kLeft + kRight + 1 - static_cast<int>(title.size())) / 2, title, kTitle);
}

// For text of blanks alone the search gives npos, and npos + 1 wraps to 0, so everything is
// erased.
std::string Trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// A field of blanks is spelled out, so that a cleared value still shows beside its label.
std::string ValueOf(const ChangeQuestion& q, int field, std::span<const std::uint8_t> record) {
  const auto at = record.begin() + q.layout.offset(field);
  const std::string value = Trimmed(std::string(at, at + q.layout.width(field)));
  return value.empty() ? "(blank)" : value;
}

// One field changed both ways, from `row`: its name and its three values.
void FieldLines(TextBuffer& screen, const ChangeQuestion& q, int field, int row) {
  Text(screen, row, kLeft + 2, q.layout.name(field), kTitle);
  const std::pair<const char*, std::span<const std::uint8_t>> values[] = {
      {"Shown:", q.shown}, {"Theirs:", q.other}, {"Yours:", q.mine}};
  for (const auto& [label, record] : values) {
    ++row;
    Text(screen, row, kLeft + 4, label, kPlain);
    Text(screen, row, kValueColumn, ValueOf(q, field, record), kText);
  }
}

// The lines of the fields changed both ways, as many as fit, then a count.
void FieldsChanged(TextBuffer& screen, const ChangeQuestion& q) {
  // Rows 7 to 18 are 12 rows, which hold 12 / 4 = 3 fields.
  const int room = (kLastFieldRow - kFirstFieldRow + 1) / kFieldRows;
  const std::size_t all = q.both.size();
  // When not all fit, the last place goes to the count: three fields are all shown, but of five
  // only two, with "... and 3 more fields" below them on row 15.
  const std::size_t shown =
      all <= static_cast<std::size_t>(room) ? all : static_cast<std::size_t>(room - 1);
  int row = kFirstFieldRow;
  for (std::size_t k = 0; k < shown; ++k, row += kFieldRows) {
    FieldLines(screen, q, q.both[k], row);
  }
  if (shown < all) {
    Text(screen, row, kLeft + 2,
         "... and " + std::to_string(all - shown) + " more field" + (all - shown > 1 ? "s" : "") +
             " changed both ways, answered alike.",
         kPlain);
  }
}

// For a renamed record the name comes from `other`, while row 1 keeps the name that was shown, so
// the teacher sees both.
std::string Heading(const ChangeQuestion& q) {
  switch (q.change) {
    case OtherChange::kSameFields:
      return q.both.size() == 1 ? "This field was changed elsewhere too, to another value:"
                                : "These fields were changed elsewhere too, to other values:";
    case OtherChange::kRenamed:
      return "It holds another student now: " + StudentOf(q.layout, q.other) + ".";
    case OtherChange::kEmptied:
      return "It is an empty record now.";
  }
  return {};
}

// The same two keys serve each kind of change, but with kSameFields the answer settles just the
// fields in `both`, otherwise the whole record.
void Choices(TextBuffer& screen, const ChangeQuestion& q) {
  const bool fields = q.change == OtherChange::kSameFields;
  if (fields) {
    Text(screen, 19, kLeft + 4, "Your other changes are stored either way.", kPlain);
  }
  Text(screen, 20, kLeft + 4, " M ", kKeyCap);
  Text(screen, 20, kLeft + 9,
       fields ? "Store mine for these fields" : "Store mine over it, as you typed it", kText);
  Text(screen, 21, kLeft + 4, " T ", kKeyCap);
  Text(screen, 21, kLeft + 9, fields ? "Keep theirs for these fields" : "Keep theirs, and see it",
       kText);
  for (int column = 1; column <= kColumns; ++column) {
    screen.Put(kRows, column, ' ', kHelp);
  }
  Text(screen, kRows, 2, "M", kHelpKey);
  Text(screen, kRows, 4, "store mine", kHelp);
  Text(screen, kRows, 16, "T", kHelpKey);
  Text(screen, kRows, 18, "keep theirs", kHelp);
}

// The first `named` of `fields`, and how many more there are.
std::string Listed(const std::vector<std::string>& fields, std::size_t named) {
  assert(named >= 1 && named <= fields.size());
  std::string text;
  const std::size_t rest = fields.size() - named;
  for (std::size_t k = 0; k < named; ++k) {
    if (k > 0) {
      // With no field left over the last name is joined by "and", as in "A, B and C"; two named of
      // five give "A, B and 3 more".
      text += k + 1 == named && rest == 0 ? " and " : ", ";
    }
    text += fields[k];
  }
  if (rest > 0) {
    text += " and " + std::to_string(rest) + " more";
  }
  return text;
}

void Draw(TextBuffer& screen, const ChangeQuestion& q) {
  const std::string student = StudentOf(q.layout, q.shown);
  const std::string message = ChangedElsewhereMessage(student, q.number);
  // The whole row is coloured first, since Text colours only the cells it writes.
  for (int column = 1; column <= kColumns; ++column) {
    screen.Put(1, column, ' ', kMessage);
  }
  Text(screen, 1, 1, message, kMessage);
  Frame(screen);
  Text(screen, 5, kLeft + 2, Heading(q), kText);
  if (q.change == OtherChange::kSameFields) {
    FieldsChanged(screen, q);
  }
  Choices(screen, q);
}

}  // namespace

// Field 1 is read from the record's first byte, so the name has to stay the first field of the
// layout.
std::string StudentOf(const RecordLayout& layout, std::span<const std::uint8_t> record) {
  assert(record.size() == static_cast<std::size_t>(layout.length()));
  return Trimmed(std::string(record.begin(), record.begin() + layout.width(1)));
}

std::string ChangedElsewhereMessage(const std::string& student, std::int32_t number) {
  return " " + student + " (record " + std::to_string(number) +
         ") was changed elsewhere since it was shown.";
}

std::string KeptNote(const std::string& student, const std::vector<std::string>& fields) {
  if (fields.empty()) {
    return {};
  }
  // The student's name is left out only where not even one field fits with it.
  for (const std::string& start : {" Kept the other change to " + student + "'s ",
                                   std::string(" Kept the other change to: ")}) {
    // `fields` is not empty here, so the first round names at least one; the unsigned count stops
    // at 0, before it could wrap.
    for (std::size_t named = std::min(fields.size(), kMostNamed); named >= 1; --named) {
      const std::string text = start + Listed(fields, named) + ".";
      if (text.size() <= static_cast<std::size_t>(kColumns)) {
        return text;
      }
    }
  }
  return std::string(" Kept the other change to ") + std::to_string(fields.size()) + " fields.";
}

Choice AskWhichChange(Console& console, const ChangeQuestion& question) {
  // A kSameFields question with no fields would be a heading with nothing under it.
  assert(question.change != OtherChange::kSameFields || !question.both.empty());
  console.Beep();
  console.Beep();
  Draw(console.buffer(), question);
  // There is no key to cancel with: the caller gets one of the two choices.
  for (;;) {
    const std::string key = console.WaitKey();
    if (IsCommand(key, "M")) {
      return Choice::kMine;
    }
    if (IsCommand(key, "T")) {
      return Choice::kTheirs;
    }
    console.Beep();
  }
}

}  // namespace klas
