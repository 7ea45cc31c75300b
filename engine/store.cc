#include "engine/store.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <vector>

#include "lookup/lookup.h"
#include "messages/cut_note.h"
#include "messages/recovery.h"
#include "platform/commands.h"
#include "store/record_store.h"

namespace klas {

namespace {

constexpr char kFileFull[] =
    " Every record is taken: nothing was stored. Press a key for the save menu. ";
constexpr char kChangedKeys[] =
    " S: store your change over it.   Any other key: keep the other and see it.";

// The row-1 text for a shown record that another program or teacher stored
// over meanwhile.
std::string ChangedElsewhere(std::int16_t number) {
  return " Record " + std::to_string(number) + " was changed elsewhere since it was shown to you.";
}

// Copies every form value into its record field, blank-filled or cut.
void FillRecord(Session& s) {
  const auto& fields = s.program.form.fields;
  assert(s.state.entry.size() == fields.size());
  for (std::size_t k = 0; k < fields.size(); ++k) {
    s.record.SetField(fields[k].record_field, s.state.entry[k]);
  }
  s.state.lookup_name = s.record.Field(1);
}

// The form's values that their record fields were too narrow for, in the
// form's order, with what each field kept of them. Blanks past a field's
// width are no loss: the field is filled with blanks anyway.
std::vector<CutValue> CutValues(const Session& s) {
  const auto& fields = s.program.form.fields;
  const RecordLayout& layout = s.record.layout();
  assert(s.state.entry.size() == fields.size());
  std::vector<CutValue> cut;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const int field = fields[k].record_field;
    const auto width = static_cast<std::size_t>(layout.width(field));
    if (s.state.entry[k].find_first_not_of(' ', width) != std::string::npos) {
      cut.push_back({layout.name(field), s.record.Field(field)});
      assert(cut.back().kept.size() == width);
    }
  }
  return cut;
}

// How an attempt to store ended, when no file failed.
enum class Stored { kYes, kNoFreeRecord, kChangedElsewhere };

// Stores a new record in the first empty record. The file's lock is held
// from the search until the record is on disk, so two programs storing at
// the same moment never choose the same record.
Result<Stored> StoreNew(Session& s, std::vector<std::int32_t>& unreadable) {
  s.CloseAll();
  const RecordFiles names = s.program.record_files();
  const StoringFile opened = TRY(OpenForStoring(s.os.files, names));
  RecordFile& file = *opened.file;
  const std::optional<std::int32_t> free =
      TRY(FindEmptyRecord(file, s.record.bytes(), kLastRecord, &unreadable));
  if (!free) {
    return Stored::kNoFreeRecord;
  }
  assert(*free >= 1 && *free <= kLastRecord);
  s.state.current_record = static_cast<std::int16_t>(*free);
  FillRecord(s);
  TRY(WriteNewRecord(s.os.files, file, names, s.state.current_record, s.record.bytes()));
  return Stored::kYes;
}

// Writes the changed record over the shown one in `file`, whose lock is
// held, if that is on disk as it was shown; else leaves what is there now in
// `found`.
Result<Stored> ReplaceShown(Session& s, RecordFile& file, const RecordFiles& names,
                            std::vector<std::uint8_t>& found) {
  assert(s.state.current_record >= 1 && s.state.current_record <= kLastRecord);
  std::vector<std::uint8_t> now(s.record.bytes().size());
  TRY(file.Read(s.state.current_record, now));
  if (now != s.shown) {
    found = std::move(now);
    return Stored::kChangedElsewhere;
  }
  FillRecord(s);
  TRY(ReplaceRecord(s.os.files, file, names, s.state.current_record, s.record.bytes()));
  return Stored::kYes;
}

// Writes the changed record back over the shown one, if that is on disk as
// it was shown; else leaves what is there now in `found`. The file is opened
// again by its name under the lock, so that a file renamed over the one the
// lookup opened gets the change, and stays open for the display.
Result<Stored> StoreChange(Session& s, std::vector<std::uint8_t>& found) {
  const RecordFiles names = s.program.record_files();
  s.CloseAll();
  StoringFile opened = TRY(OpenForStoring(s.os.files, names));
  Result<Stored> stored = ReplaceShown(s, *opened.file, names, found);
  // The lock is let go when `opened` ends; the file it is on lives on here.
  s.file = std::move(opened.file);
  return stored;
}

}  // namespace

Screen Store(Session& s, std::string& note) {
  const bool change = s.state.change_mode == kChangeModeOn;
  std::vector<std::int32_t> unreadable;
  for (;;) {
    std::vector<std::uint8_t> found;
    unreadable.clear();
    const Result<Stored> result = change ? StoreChange(s, found) : StoreNew(s, unreadable);
    TellUnreadable(s, unreadable);
    TellFileNotices(s.console, s.os.files);
    if (result.ok() && result.value() == Stored::kYes) {
      break;
    }
    if (!change) {
      s.CloseAll();
    }
    if (!result.ok()) {
      if (ReportFileFailure(s.console, s.program.files.record_file, result.status()) ==
          Retry::kGiveUp) {
        return Screen::kSaveMenu;
      }
      continue;
    }
    const Stored stored = result.value();
    if (stored == Stored::kChangedElsewhere) {
      // Nothing is stored over a record the teacher has not seen: they choose
      // between their change and the other, which is then what they saw.
      const std::string key =
          AskOnRowOne(s.console, ChangedElsewhere(s.state.current_record), kChangedKeys);
      if (IsCommand(key, "S")) {
        s.shown = std::move(found);
        continue;
      }
      assert(found.size() == s.record.bytes().size());
      std::copy(found.begin(), found.end(), s.record.bytes().begin());
      s.state.lookup_name = s.record.Field(1);
      s.state.current_record = s.state.last_shown;
      return Screen::kShow;
    }
    assert(stored == Stored::kNoFreeRecord);
    (void)ShowRowOneMessage(s.console, kFileFull);
    return Screen::kSaveMenu;
  }
  note = CutNote(CutValues(s));
  if (change) {
    s.state.current_record = s.state.last_shown;
    return Screen::kScan;
  }
  s.CloseAll();
  if (IsCommand(s.state.save_key, "S")) {
    s.Reset();
  }
  return Screen::kForm;
}

}  // namespace klas
