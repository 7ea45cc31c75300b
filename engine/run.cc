/*
 * Drives a record program as a loop over screens: each screen's function does its work and returns
 * the screen to go to next. One session lives through the whole loop and carries the typed values,
 * the open file and the last keys from screen to screen.
 */
#include "engine/run.h"

#include "engine/screens.h"
#include "forms/editor.h"
#include "lookup/lookup.h"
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

// Runs one screen and names the next.
Screen Step(Session& s, Screen screen) {
  switch (screen) {
    case Screen::kMainMenu:
      return MainMenu(s);
    case Screen::kInstructions:
      return Instructions(s);
    case Screen::kForm:
      return RunForm(s, FormImage::kLoad);
    case Screen::kFormInPlace:
      // Reached from the key loop, where the shown record is already drawn, so the form works over
      // that screen.
      return RunForm(s, FormImage::kOverScreen);
    case Screen::kSaveMenu:
      return SaveMenu(s);
    case Screen::kNamePrompt:
      return NamePrompt(s);
    case Screen::kScan:
      return ScanStep(s);
    case Screen::kShow:
      return Show(s);
    case Screen::kKeyLoop:
      return KeyLoop(s);
    case Screen::kExit:
      break;
  }
  return Screen::kExit;
}

}  // namespace

void RunRecordProgram(System& system, const RecordProgram& program) {
  Session s(system, program);
  s.console.ClearScreen();
  s.console.SetKeyboardFlags(kCapsLock);  // Caps Lock on, every other flag off
  // kExit ends the loop before it is passed to Step.
  for (Screen screen = Screen::kMainMenu; screen != Screen::kExit;) {
    screen = Step(s, screen);
  }
  // The exit routine: a cleared screen in bright white on black.
  s.CloseAll();
  s.console.SetColour(15, 0);
  s.console.ClearScreen();
  s.console.Present();
}

}  // namespace klas
