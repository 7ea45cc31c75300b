// What the teacher is told when a record they changed was changed elsewhere
// too since it was shown: the note of the fields kept from the other change,
// and the question, on a screen of its own, of the fields changed both ways.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/console.h"
#include "store/record.h"

namespace klas {

// The student a record is of, as its name field holds it, without the
// blanks after it.
std::string StudentOf(const RecordLayout& layout, std::span<const std::uint8_t> record);

// The row-1 text for a record changed elsewhere since it was shown:
// " ANNA SMITH (record 4) was changed elsewhere since it was shown."
std::string ChangedElsewhereMessage(const std::string& student, std::int32_t number);

// The row-25 note of a change stored over a record changed elsewhere, naming
// the fields (their names, in record order) that kept the other change: up to
// three by name and the rest counted, in 80 columns at most; empty for none.
std::string KeptNote(const std::string& student, const std::vector<std::string>& fields);

// What the record on disk became elsewhere, and so what the question is of.
enum class OtherChange {
  kSameFields,  // the fields in `both` were changed both ways
  kRenamed,     // the record holds another name now: nothing was merged
  kEmptied,     // the record is empty now: nothing was merged
};

// The question put to the teacher: the three versions of the record, each
// of `layout`'s length, and the fields changed both ways.
struct ChangeQuestion {
  const RecordLayout& layout;
  std::int32_t number;
  std::span<const std::uint8_t> shown;
  std::span<const std::uint8_t> other;
  std::span<const std::uint8_t> mine;
  OtherChange change;
  std::vector<int> both;
};

enum class Choice { kMine, kTheirs };

// Draws the question in place of the save menu: row 1 names the student, a
// frame shows each field changed both ways with the value shown, the other
// value and the teacher's (as many as fit, then a count), and row 25 the two
// keys, M (store mine) and T (keep theirs). Any other key beeps and changes
// nothing. The screen is left as drawn, for the screen that follows to
// replace.
Choice AskWhichChange(Console& console, const ChangeQuestion& question);

}  // namespace klas
