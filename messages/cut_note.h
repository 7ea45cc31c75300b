// What the teacher is told when a store cut values to their fields' widths:
// a note on row 25 that asks for no key and goes at the next one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "messages/saved_row.h"
#include "platform/console.h"

namespace klas {

// A value longer than its field: the field's name (as the record layout
// names it) and what the field keeps of the value, its first characters up
// to the field's width.
struct CutValue {
  std::string field;
  std::string kept;
};

// The row-25 text that tells which fields a store cut and to what, `cut` in
// the form's order: up to three of them by name (with what each kept, where
// that fits) and the rest counted, in 80 columns at most; empty when nothing
// was cut.
std::string CutNote(const std::vector<CutValue>& cut);

// A note on row 25 that asks for nothing: shown without a beep over what the
// row holds, it stays until the teacher's next key, when PutBack is called.
class LastRowNote {
 public:
  // Shows `text` on row 25 in the messages' colours, unless it is empty; the
  // cursor and the colour stay as they were.
  LastRowNote(Console& console, const std::string& text);

  // Row 25 as it was before the note. Only the first call puts it back, and
  // only when a note was shown.
  void PutBack();

 private:
  Console& console_;
  std::optional<SavedRow> row_;
};

}  // namespace klas
