#include "engine/run.h"

#include <string>
#include <utility>

#include "engine/screens.h"
#include "forms/editor.h"
#include "lookup/lookup.h"
#include "messages/cut_note.h"
#include "messages/lock_wait.h"
#include "session/session.h"

namespace klas {

namespace {

Screen AfterForm(FormExit exit) {
  switch (exit) {
    case FormExit::kSaveMenu:
      return Screen::kSaveMenu;
    case FormExit::kMainMenu:
      return Screen::kMainMenu;
    case FormExit::kExit:
      break;
  }
  return Screen::kExit;
}

// The form edits the session's entry values in place, so the save menu finds them there
// afterwards.
Screen RunForm(Session& s, FormImage image) {
  return AfterForm(
      EditForm(s.console, s.os.files, s.program.form, s.state.entry, s.state.saved, image));
}

// The form from the start with `note` on row 25 until its first line is
// typed.
Screen RunFormUnderNote(Session& s, const std::string& note) {
  s.Load(s.program.form.image);
  LastRowNote shown(s.console, note);
  return AfterForm(EditForm(s.console, s.os.files, s.program.form, s.state.entry, s.state.saved,
                            FormImage::kOverScreen, [&shown] { shown.PutBack(); }));
}

// A store's note is for the screen that follows the store: the form, or the
// record shown again once the scan has read it back. The scan and the
// drawing of the record pass it on; every other screen takes it.
bool PassesNoteOn(Screen screen) {
  return screen == Screen::kScan || screen == Screen::kShow;
}

// Runs one screen and names the next.
Screen Step(Session& s, Screen screen, std::string& note) {
  const std::string taken = PassesNoteOn(screen) ? std::string() : std::exchange(note, {});
  switch (screen) {
    case Screen::kMainMenu:
      return MainMenu(s);
    case Screen::kInstructions:
      return Instructions(s);
    case Screen::kForm:
      return taken.empty() ? RunForm(s, FormImage::kLoad) : RunFormUnderNote(s, taken);
    case Screen::kFormInPlace:
      return RunForm(s, FormImage::kOverScreen);
    case Screen::kSaveMenu:
      return SaveMenu(s, note);
    case Screen::kNamePrompt:
      return NamePrompt(s);
    case Screen::kScan:
      return ScanStep(s);
    case Screen::kShow:
      return Show(s);
    case Screen::kKeyLoop:
      return KeyLoop(s, taken);
    case Screen::kExit:
      break;
  }
  return Screen::kExit;
}

}  // namespace

void RunRecordProgram(System& system, const RecordProgram& program) {
  Session s(system, program);
  // A store or lookup that waits for another program's lock says so on row
  // 25 after about a second, and Esc gives up, as a failed store does.
  RowLockWaiter waiter(s.console, system.terminal, system.clock);
  const LockWaiterFor waiting(system.files, waiter);
  s.console.ClearScreen();
  s.console.SetKeyboardFlags(kCapsLock);  // Caps Lock on, every other flag off
  std::string note;                       // what a store left for the screen after it
  for (Screen screen = Screen::kMainMenu; screen != Screen::kExit;) {
    screen = Step(s, screen, note);
  }
  // The exit routine: a cleared screen in bright white on black.
  s.CloseAll();
  s.console.SetColour(15, 0);
  s.console.ClearScreen();
  s.console.Present();
}

}  // namespace klas
