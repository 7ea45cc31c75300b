// The state of a running record program: its console, its working state and
// its open record file, and the screens it moves between.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/system.h"
#include "screens/image.h"
#include "session/program.h"
#include "store/record.h"
#include "store/record_store.h"

namespace klas {

// The screens of a record program. Each screen runs its loop and names the
// next screen; a dispatcher moves between them, so nothing recurses however
// long the teacher works.
enum class Screen {
  kMainMenu,
  kInstructions,
  kForm,         // the entry form from its first field, its image loaded first
  kFormInPlace,  // the entry form over the shown record (change mode)
  kSaveMenu,
  kNamePrompt,
  kScan,  // the scan step at the current record number
  kShow,  // draws the found record, then its key loop
  kKeyLoop,
  kExit,
};

// Every value the program keeps between screens: texts and 16-bit numbers.
// The working-state reset puts all of it back to these start values.
struct WorkingState {
  explicit WorkingState(int form_fields)
      : entry(static_cast<std::size_t>(form_fields)),
        saved(static_cast<std::size_t>(form_fields)) {}

  std::vector<std::string> entry;  // per form field: the value the save menu stores
  std::vector<std::string> saved;  // per form field: the last value accepted
  std::string menu_key;
  std::string instructions_key;
  std::string save_key;
  std::string change_mode;  // "1" from the moment a record is shown
  std::string typed_name;
  std::string lookup_name;  // the typed name at exactly the name width
  std::string last_key;     // the key last read on a shown record
  std::int16_t current_record = 0;
  std::int16_t last_shown = 0;  // 0: no record shown since the last reset
};

// The store's highest record number, as the working state's 16-bit numbers
// hold it.
static_assert(kLastRecordNumber <= std::numeric_limits<std::int16_t>::max(),
              "the working state's record numbers are 16 bits");
inline constexpr std::int16_t kLastRecord = static_cast<std::int16_t>(kLastRecordNumber);

// The change-mode marker's value while a shown record may be changed.
inline const std::string kChangeModeOn = "1";

struct Session {
  Session(System& system, const RecordProgram& description)
      : os(system),
        console(system.terminal, system.clock, *system.code_page),
        program(description),
        state(FormFields()),
        record(description.layout),
        scratch_layout({description.name_width()}) {}

  // The working-state reset.
  void Reset() { state = WorkingState(FormFields()); }
  // Closes the record file (the program has at most one file open).
  void CloseAll() { file.reset(); }
  void Load(const std::string& image) { LoadImage(os.files, image, console.buffer()); }
  int FormFields() const { return static_cast<int>(program.form.fields.size()); }

  System& os;
  Console console;
  const RecordProgram& program;
  WorkingState state;
  std::unique_ptr<RecordFile> file;  // open from a lookup until the next close
  RecordBuffer record;               // the record read or about to be written
  // The shown record's bytes as they were read for the screen: a change is
  // stored only over the record as it was shown.
  std::vector<std::uint8_t> shown;
  // The records the disk failed to read that the teacher has been told of.
  std::set<std::int32_t> told_unreadable;
  RecordLayout scratch_layout;  // the one field of the scratch file
};

}  // namespace klas
