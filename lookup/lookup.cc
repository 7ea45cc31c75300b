#include "lookup/lookup.h"

#include "services/commands.h"
#include "services/recovery.h"

namespace klas {

namespace {

constexpr int kClickHertz = 500;
constexpr double kClickTicks = 2.0;

// The blinking message over the typed name, for 2 seconds.
void NoSuchName(Session& s) {
  s.console.Locate(kPromptRow, kPromptColumn);
  s.console.SetColour(31, 4);
  s.console.Print(kNoSuchName, LineEnd::kYes);
  s.console.Pause(2);
}

// Writes the typed name as record 1 of the scratch file and reads it back as
// the lookup name: the typed name blank-filled or cut at the name width.
Status MakeLookupName(Session& s) {
  const std::string& scratch = s.program.files.scratch_file;
  RecordBuffer name(s.scratch_layout);
  name.SetField(1, s.state.typed_name);
  s.CloseAll();
  {
    auto file = s.os.files.Open(scratch, s.scratch_layout.length());
    if (!file.ok()) {
      return file.status();
    }
    if (Status written = file.value()->Write(1, name.bytes()); !written.ok()) {
      return written;
    }
  }
  auto file = s.os.files.Open(scratch, s.scratch_layout.length());
  if (!file.ok()) {
    return file.status();
  }
  RecordBuffer read(s.scratch_layout);
  if (Status status = file.value()->Read(1, read.bytes()); !status.ok()) {
    return status;
  }
  s.state.lookup_name = read.Field(1);
  return Status::Ok();
}

// Opens the record file for the search; it stays open through the display.
Status OpenRecordFile(Session& s) {
  s.CloseAll();
  auto file = s.os.files.Open(s.program.files.record_file, s.program.layout.length());
  if (!file.ok()) {
    return file.status();
  }
  s.file = std::move(file.value());
  return Status::Ok();
}

// Reads record `number` into the record buffer, telling the teacher of a
// failure until it succeeds or the teacher gives up.
bool ReadRecord(Session& s, std::int16_t number) {
  for (;;) {
    Status status = s.file ? Status::Ok() : OpenRecordFile(s);
    if (status.ok()) {
      status = s.file->Read(number, s.record.bytes());
    }
    if (status.ok()) {
      return true;
    }
    if (ReportFileFailure(s.console, s.program.files.record_file, status) == Retry::kGiveUp) {
      return false;
    }
  }
}

// A browse move that finds nothing: two beeps, and the shown record is in the
// record buffer again.
Screen Refuse(Session& s) {
  s.console.Beep();
  s.console.Beep();
  s.state.current_record = s.state.last_shown;
  return ReadRecord(s, s.state.current_record) ? Screen::kKeyLoop : Screen::kMainMenu;
}

}  // namespace

Screen NamePrompt(Session& s) {
  s.Reset();
  s.Load(s.program.files.prompt_image);
  s.console.Locate(kPromptRow, kPromptColumn);
  s.console.SetColour(0, 3);
  s.state.typed_name = s.console.LineEntry();
  s.console.Tone(kClickHertz, kClickTicks);
  const std::string& name = s.state.typed_name;
  if (name.empty()) {
    s.console.Beep();
    return Screen::kNamePrompt;
  }
  if (IsCommand(name, "Q")) {
    return Screen::kExit;
  }
  if (IsCommand(name, "M")) {
    return Screen::kMainMenu;
  }
  for (Status status = MakeLookupName(s); !status.ok(); status = MakeLookupName(s)) {
    if (ReportFileFailure(s.console, s.program.files.scratch_file, status) == Retry::kGiveUp) {
      return Screen::kNamePrompt;
    }
  }
  for (Status status = OpenRecordFile(s); !status.ok(); status = OpenRecordFile(s)) {
    if (ReportFileFailure(s.console, s.program.files.record_file, status) == Retry::kGiveUp) {
      return Screen::kNamePrompt;
    }
  }
  s.state.current_record = 1;
  return Screen::kScan;
}

Screen ScanStep(Session& s) {
  WorkingState& st = s.state;
  for (;;) {
    if (!ReadRecord(s, st.current_record)) {
      return Screen::kMainMenu;
    }
    if (s.record.Field(1) == st.lookup_name) {
      return Screen::kShow;
    }
    if (s.record.IsEmpty()) {
      if (st.last_shown == 0) {
        s.console.Beep();
        s.console.Beep();
        NoSuchName(s);
        return Screen::kNamePrompt;
      }
      return Refuse(s);
    }
    if (EndsIn(st.last_key, 'K')) {
      if (st.current_record == 1) {
        return Refuse(s);
      }
      --st.current_record;
    } else if (EndsIn(st.last_key, 'M')) {
      // A forward walk ends at the first empty record; past the last record
      // number it ends as if it had met one.
      if (st.current_record >= kLastRecord) {
        return Refuse(s);
      }
      ++st.current_record;
    } else {
      ++st.current_record;
      if (st.current_record > kLastRecord) {
        NoSuchName(s);
        return Screen::kNamePrompt;
      }
    }
  }
}

Screen Next(Session& s) {
  if (s.state.current_record >= kLastRecord) {
    return Refuse(s);
  }
  ++s.state.current_record;
  return Screen::kScan;
}

Screen Previous(Session& s) {
  if (s.state.current_record == 1) {
    s.console.Beep();
    s.console.Beep();
    return Screen::kKeyLoop;
  }
  --s.state.current_record;
  return Screen::kScan;
}

}  // namespace klas
