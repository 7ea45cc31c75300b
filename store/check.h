// What is wrong with a record file that a teacher cannot see from the
// programs.
#pragma once

#include <string>
#include <vector>

#include "platform/system.h"
#include "store/record.h"
#include "store/record_store.h"
#include "text/code_page.h"

namespace klas {

struct Checked {
  std::string summary;                // what the file holds
  std::vector<std::string> findings;  // one sentence each; none for a sound file
  std::vector<std::string> notes;     // told, but harmless: the file is sound with them
};

// Reads every record of the existing record file `names` under its lock (a
// store in progress is waited for) and changes nothing. It finds: a length
// that is not a whole number of records; records after an empty record,
// where the lookup's scan never comes; torn records, empty by their first
// four bytes while the rest holds data; names that begin with a blank;
// records past the last one a search reaches; a change cut short, whose
// undo file is still there; records the disk fails to read. A new record
// whose store was cut short before its first four bytes (zero, the rest
// written whole) is a note: it reads as empty and the next new record takes
// its place. The history beside the file is checked too: one that is not a
// history, or is the history of records of another length, or has an entry
// that does not check before its last; a store cut short, which the next
// program undoes or finishes. A last entry cut short before its store began
// is a note. Names are shown read in `code_page`.
Result<Checked> CheckRecords(Files& files, const RecordFiles& names, const RecordLayout& layout,
                             const CodePage& code_page);

}  // namespace klas
