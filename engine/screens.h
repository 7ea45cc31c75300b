// The screens of a record program that are not the form or the lookup: the
// main menu and its instructions, the save menu and the shown record.
#pragma once

#include <string>

#include "session/session.h"

namespace klas {

Screen MainMenu(Session& session);
Screen Instructions(Session& session);
// A record stored from the save menu leaves in `note` what the screen that
// follows tells of it (engine/store.h).
Screen SaveMenu(Session& session, std::string& note);
// Draws the found record over the display image and copies its values into
// the form, then goes on to its key loop.
Screen Show(Session& session);
// The keys of the shown record. A `note` that is not empty stays on row 25
// until the first key, which then does what it always does.
Screen KeyLoop(Session& session, const std::string& note);

}  // namespace klas
