// Finding a stored record by the student's name, and stepping among the same
// student's records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session/session.h"

namespace klas {

// The name prompt: reads a name, makes the lookup name through the scratch
// file and opens the record file for the search from record 1.
Screen NamePrompt(Session& session);

// Reads the record at the current record number and decides: show it, walk
// on, refuse a browse move, or tell that no such name is stored.
Screen ScanStep(Session& session);

// The browse moves of a shown record; the last key decides the direction of
// the walk that follows.
Screen Next(Session& session);
Screen Previous(Session& session);

// Tells the teacher on row 25, once for each, of the records among
// `unreadable` that the disk failed to read and a walk passed over.
void TellUnreadable(Session& session, const std::vector<std::int32_t>& unreadable);

// The row-25 text that names the records `numbers` (in rising order) that
// could not be read; it fits in 80 columns.
std::string UnreadableMessage(const std::vector<std::int32_t>& numbers);

}  // namespace klas
