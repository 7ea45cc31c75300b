// Storing the form's values: a new record into the first empty record of the
// record file, a changed one back over the record it came from.
#pragma once

#include <string>

#include "session/session.h"

namespace klas {

// Stores the form's values after "S" or "K" on the save menu and names the
// screen that follows: the record shown again after a change, a fresh form
// after a new record, or the save menu again when nothing could be stored.
// A record stored leaves in `note` the row-25 text that tells which values
// it cut to their fields' widths, for the screen that follows (empty when it
// cut none).
Screen Store(Session& session, std::string& note);

}  // namespace klas
