#include "engine/store.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <vector>

#include "lookup/lookup.h"
#include "messages/changed_elsewhere.h"
#include "messages/cut_note.h"
#include "messages/recovery.h"
#include "platform/commands.h"
#include "store/record_store.h"
#include "store/three_way.h"

namespace klas {

namespace {

constexpr char kFileFull[] =
    " Every record is taken: nothing was stored. Press a key for the save menu. ";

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
// width are no loss: the field is filled with blanks anyway. A field that
// took another change's value in place of the teacher's cut nothing.
std::vector<CutValue> CutValues(const Session& s) {
  const auto& fields = s.program.form.fields;
  const RecordLayout& layout = s.record.layout();
  assert(s.state.entry.size() == fields.size());
  std::vector<CutValue> cut;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const int field = fields[k].record_field;
    const auto width = static_cast<std::size_t>(layout.width(field));
    if (s.state.entry[k].find_first_not_of(' ', width) != std::string::npos &&
        s.record.Field(field) == Padded(s.state.entry[k], static_cast<int>(width))) {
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

// A change as the store holds it: the teacher's record, the record it is
// stored over (as shown, at first), and what the store found on disk now.
struct Change {
  std::vector<std::uint8_t> mine;
  std::vector<std::uint8_t> found;
  ThreeWay merge;
  // The fields that kept another change, for the note; in record order.
  std::vector<int> kept;
};

// Writes the teacher's record over the shown one in `file`, whose lock is
// held, if that is on disk as it was shown. Where it was changed elsewhere
// since, the fields each side changed are put together; where a field was
// changed both ways, or the record renamed or emptied, nothing is written
// and the merge is left in `change` for the teacher's word.
Result<Stored> ReplaceShown(Session& s, RecordFile& file, const RecordFiles& names,
                            Change& change) {
  assert(s.state.current_record >= 1 && s.state.current_record <= kLastRecord);
  std::vector<std::uint8_t> now(s.record.bytes().size());
  TRY(file.Read(s.state.current_record, now));
  if (now == s.shown) {
    TRY(ReplaceRecord(s.os.files, file, names, s.state.current_record, change.mine));
    std::ranges::copy(change.mine, s.record.bytes().begin());  // as an answer made it
    return Stored::kYes;
  }
  change.merge = MergeRecords(s.record.layout(), s.shown, change.mine, now);
  change.found = std::move(now);
  if (change.merge.not_mergeable || !change.merge.both.empty()) {
    return Stored::kChangedElsewhere;
  }
  const RecordToStore merged{s.state.current_record, change.merge.merged, change.found};
  TRY(StoreRecords(s.os.files, file, names, std::span(&merged, 1)));
  std::ranges::copy(change.merge.merged, s.record.bytes().begin());
  change.kept.insert(change.kept.end(), change.merge.kept_theirs.begin(),
                     change.merge.kept_theirs.end());
  return Stored::kYes;
}

// Writes the changed record back over the shown one, as ReplaceShown says.
// The file is opened again by its name under the lock, so that a file
// renamed over the one the lookup opened gets the change, and stays open for
// the display.
Result<Stored> StoreChange(Session& s, Change& change) {
  const RecordFiles names = s.program.record_files();
  s.CloseAll();
  StoringFile opened = TRY(OpenForStoring(s.os.files, names));
  Result<Stored> stored = ReplaceShown(s, *opened.file, names, change);
  // The lock is let go when `opened` ends; the file it is on lives on here.
  s.file = std::move(opened.file);
  return stored;
}

// Asks the teacher, the lock let go, of a record changed elsewhere that
// could not be merged, and makes the answer the change to store over the
// record as found: the next store asks again if it changed meanwhile. True
// when there is still a change to store; false when the teacher kept the
// other record whole, which is then the one shown.
bool Answer(Session& s, Change& change) {
  const ThreeWay& merge = change.merge;
  OtherChange other = OtherChange::kSameFields;
  if (merge.not_mergeable) {
    other = RealFromText(change.found) == 0.0F ? OtherChange::kEmptied : OtherChange::kRenamed;
  }
  const ChangeQuestion question{
      s.record.layout(), s.state.current_record, s.shown, change.found, change.mine, other,
      merge.both};
  const Choice choice = AskWhichChange(s.console, question);
  if (merge.not_mergeable && choice == Choice::kTheirs) {
    assert(change.found.size() == s.record.bytes().size());
    std::ranges::copy(change.found, s.record.bytes().begin());
    s.state.lookup_name = s.record.Field(1);
    return false;
  }
  if (!merge.not_mergeable) {
    change.mine = merge.merged;
    if (choice == Choice::kTheirs) {
      CopyFields(s.record.layout(), merge.both, change.found, change.mine);
    }
    change.kept.insert(change.kept.end(), merge.kept_theirs.begin(), merge.kept_theirs.end());
  }
  s.shown = std::move(change.found);
  return true;
}

// The note after a change: the fields that kept the other change, and those
// the store cut, as far as both fit on row 25.
std::string ChangeNote(const Session& s, std::vector<int> kept, const std::string& cut) {
  std::ranges::sort(kept);
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  std::vector<std::string> names;
  for (const int field : kept) {
    names.push_back(s.record.layout().name(field));
  }
  const std::string note = KeptNote(StudentOf(s.record.layout(), s.record.bytes()), names);
  if (note.empty() || cut.empty()) {
    return note.empty() ? cut : note;
  }
  return note.size() + cut.size() <= static_cast<std::size_t>(kColumns) ? note + cut : note;
}

}  // namespace

Screen Store(Session& s, std::string& note) {
  const bool change = s.state.change_mode == kChangeModeOn;
  Change changed;
  if (change) {
    FillRecord(s);
    changed.mine.assign(s.record.bytes().begin(), s.record.bytes().end());
  }
  std::vector<std::int32_t> unreadable;
  for (;;) {
    unreadable.clear();
    const Result<Stored> result = change ? StoreChange(s, changed) : StoreNew(s, unreadable);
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
      // Nothing is stored over a change the teacher has not seen: they choose,
      // and the answer is stored over the record as it is then.
      if (Answer(s, changed)) {
        continue;
      }
      s.state.current_record = s.state.last_shown;
      return Screen::kShow;
    }
    assert(stored == Stored::kNoFreeRecord);
    (void)ShowRowOneMessage(s.console, kFileFull);
    return Screen::kSaveMenu;
  }
  const std::string cut = CutNote(CutValues(s));
  if (change) {
    note = ChangeNote(s, std::move(changed.kept), cut);
    s.state.current_record = s.state.last_shown;
    return Screen::kScan;
  }
  note = cut;
  s.CloseAll();
  if (IsCommand(s.state.save_key, "S")) {
    s.Reset();
  }
  return Screen::kForm;
}

}  // namespace klas
