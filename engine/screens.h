// The screens of a record program that are not the form or the lookup: the
// main menu and its instructions, the save menu and the shown record.
#pragma once

#include "session/session.h"

namespace klas {

Screen MainMenu(Session& session);
Screen Instructions(Session& session);
Screen SaveMenu(Session& session);
// Draws the found record over the display image and copies its values into
// the form, then goes on to its key loop.
Screen Show(Session& session);
Screen KeyLoop(Session& session);

}  // namespace klas
