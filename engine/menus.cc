// The main menu, its instructions screen and the save menu.
#include "engine/screens.h"
#include "engine/store.h"
#include "platform/commands.h"

namespace klas {

Screen MainMenu(Session& s) {
  for (;;) {
    s.Reset();
    s.Load(s.program.files.menu_image);
    // The menu is loaded again whenever a wait ends, so that it shows what
    // its file holds; between keys there is nothing to do.
    s.state.menu_key = s.console.WaitKey();
    const std::string& key = s.state.menu_key;
    if (key == "1") {
      return Screen::kForm;
    }
    if (key == "2") {
      return Screen::kInstructions;
    }
    if (key == "3") {
      return Screen::kExit;
    }
    s.console.Beep();
    s.console.Beep();
  }
}

Screen Instructions(Session& s) {
  s.Load(s.program.files.instructions_image);
  s.state.instructions_key = s.console.WaitKey();  // any key goes on
  return Screen::kNamePrompt;
}

Screen SaveMenu(Session& s, std::string& note) {
  for (;;) {
    s.Load(s.program.files.save_menu_image);
    s.state.save_key = s.console.WaitKey();
    const std::string& key = s.state.save_key;
    s.console.Pause(1);
    if (IsCommand(key, "M")) {
      return Screen::kMainMenu;  // the main menu's reset drops the values
    }
    if (IsCommand(key, "Q")) {
      return Screen::kExit;
    }
    if (IsCommand(key, "S") || IsCommand(key, "K")) {
      return Store(s, note);
    }
    if (IsCommand(key, "R")) {
      return Screen::kForm;
    }
    s.console.Beep();
  }
}

}  // namespace klas
