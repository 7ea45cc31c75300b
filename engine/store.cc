#include "engine/store.h"

#include <optional>

#include "platform/commands.h"
#include "store/record_store.h"
#include "store/recovery.h"

namespace klas {

namespace {

constexpr char kFileFull[] =
    " Every record is taken: nothing was stored. Press a key for the save menu. ";

// Copies every form value into its record field, blank-filled or cut.
void FillRecord(Session& s) {
  const auto& fields = s.program.form.fields;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    s.record.SetField(fields[k].record_field, s.state.entry[k]);
  }
  s.state.lookup_name = s.record.Field(1);
}

// How an attempt to store ended.
enum class Stored { kYes, kFailed, kNoFreeRecord };

// Stores a new record in the first empty record. The file's lock is held
// from the search until the record is on disk, so two programs storing at
// the same moment never choose the same record.
Stored StoreNew(Session& s, Status& failure) {
  s.CloseAll();
  const RecordFiles names = s.program.record_files();
  auto opened = s.os.files.Open(names.records, names.record_length);
  if (!opened.ok()) {
    failure = opened.status();
    return Stored::kFailed;
  }
  RecordFile& file = *opened.value();
  auto lock = LockForStoring(s.os.files, file, names);
  if (!lock.ok()) {
    failure = lock.status();
    return Stored::kFailed;
  }
  auto free = FindEmptyRecord(file, s.record.bytes(), kLastRecord);
  if (!free.ok()) {
    failure = free.status();
    return Stored::kFailed;
  }
  if (!free.value()) {
    return Stored::kNoFreeRecord;
  }
  s.state.current_record = static_cast<std::int16_t>(*free.value());
  FillRecord(s);
  failure = WriteNewRecord(s.os.files, file, names, s.state.current_record, s.record.bytes());
  return failure.ok() ? Stored::kYes : Stored::kFailed;
}

// Writes the changed record back over the shown one; the file is still open
// from the lookup.
Stored StoreChange(Session& s, Status& failure) {
  const RecordFiles names = s.program.record_files();
  // A file the lookup could only read is opened again: the teacher may have
  // made it writable while the failure message was up.
  if (!s.file || !s.file->writable()) {
    s.CloseAll();
    auto opened = OpenRecordFile(s.os.files, names);
    if (!opened.ok()) {
      failure = opened.status();
      return Stored::kFailed;
    }
    s.file = std::move(opened.value());
  }
  auto lock = LockForStoring(s.os.files, *s.file, names);
  if (!lock.ok()) {
    failure = lock.status();
    return Stored::kFailed;
  }
  FillRecord(s);
  failure = ReplaceRecord(s.os.files, *s.file, names, s.state.current_record, s.record.bytes());
  return failure.ok() ? Stored::kYes : Stored::kFailed;
}

}  // namespace

Screen Store(Session& s) {
  const bool change = s.state.change_mode == kChangeModeOn;
  for (;;) {
    Status failure = Status::Ok();
    const Stored stored = change ? StoreChange(s, failure) : StoreNew(s, failure);
    TellFileNotices(s.console, s.os.files);
    if (stored == Stored::kYes) {
      break;
    }
    if (!change) {
      s.CloseAll();
    }
    if (stored == Stored::kNoFreeRecord) {
      (void)ShowRowOneMessage(s.console, kFileFull);
      return Screen::kSaveMenu;
    }
    if (ReportFileFailure(s.console, s.program.files.record_file, failure) == Retry::kGiveUp) {
      return Screen::kSaveMenu;
    }
  }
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
