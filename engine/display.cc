// A found record on the screen, and the keys the teacher can press on it.
#include "engine/screens.h"

#include <cassert>

#include "lookup/lookup.h"
#include "messages/cut_note.h"
#include "messages/recovery.h"
#include "platform/commands.h"

namespace klas {

Screen Show(Session& s) {
  assert(s.state.current_record >= 1 && s.state.current_record <= kLastRecord);
  s.state.last_shown = s.state.current_record;
  s.shown.assign(s.record.bytes().begin(), s.record.bytes().end());
  s.Load(s.program.files.display_image);
  s.console.SetColour(15, 1);
  const auto& items = s.program.display;
  assert(items.size() == s.state.entry.size() && items.size() == s.state.saved.size());
  for (std::size_t n = 0; n < items.size(); ++n) {
    // Each value is shown whole on its row.
    assert(items[n].record_field >= 1 && items[n].record_field <= s.record.layout().field_count());
    assert(items[n].row >= 1 && items[n].row <= kRows && items[n].column >= 1 &&
           items[n].column - 1 + s.record.layout().width(items[n].record_field) <= kColumns);
    const std::string value = s.record.Field(items[n].record_field);
    s.console.Locate(items[n].row, items[n].column);
    s.console.Print(value, LineEnd::kYes);
    s.state.entry[n] = value;
    s.state.saved[n] = value;
  }
  return Screen::kKeyLoop;
}

Screen KeyLoop(Session& s, const std::string& note) {
  LastRowNote shown_note(s.console, note);
  for (;;) {
    s.state.change_mode = kChangeModeOn;
    s.state.last_key = s.console.WaitKey();
    shown_note.PutBack();
    const std::string& key = s.state.last_key;
    // The whole key is compared, except for the browse moves, which look at
    // its last character only: Right arrow ends in "M", Left arrow in "K".
    if (IsCommand(key, "Q")) {
      return Screen::kExit;
    }
    if (IsCommand(key, "M")) {
      return Screen::kMainMenu;
    }
    if (EndsIn(key, 'M')) {
      return Next(s);
    }
    if (EndsIn(key, 'K')) {
      return Previous(s);
    }
    if (IsCommand(key, "P")) {
      // Printed or stopped with Esc, the shown record is on the screen as it
      // was and its keys go on. The job is named by the student's name.
      (void)PrintWithRecovery(s.console, s.os.printer, s.program.page(s.record), s.record.Field(1));
      continue;
    }
    if (IsCommand(key, "N")) {
      s.Reset();
      return Screen::kNamePrompt;
    }
    if (IsCommand(key, "C")) {
      return Screen::kFormInPlace;
    }
    s.console.Beep();
    s.console.Beep();
  }
}

}  // namespace klas
