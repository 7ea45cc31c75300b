// What the durability runs share: the two record programs as the tests see
// them, the typing of a whole record, a change and a lookup on a real
// terminal, the record file read back, programs run side by side in threads,
// and a mount that is let go on every path.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "assign/program.h"
#include "exam/program.h"
#include "platform/status.h"
#include "store/record.h"
#include "tests/assign/sheet.h"
#include "tests/e2e/package_folder.h"
#include "tests/e2e/pty_session.h"
#include "tests/exam/test_record.h"
#include "text/cp437.h"

namespace klas::e2e {

// A field of the form: where it is typed, which is also where the shown
// record has it, and how wide it is there.
struct FieldSpot {
  int row;
  int column;
  std::size_t width;
};

// A record program as the durability runs drive it.
struct RecordKind {
  std::string label;  // for test names
  std::string program;
  std::string record_file;
  std::string scratch_file;
  std::string undo_file;     // the old bytes of a change, as earlier versions kept them
  std::string history_file;  // every store, and the journal of one under way
  std::size_t length;        // of a record
  std::size_t name_width;
  std::string menu_image;
  std::string instructions_image;
  std::string form_image;
  std::string save_menu_image;
  std::string prompt_image;
  std::string display_image;
  // The form's first fields in entry order; the tests type these and leave
  // the rest empty.
  std::vector<FieldSpot> fields;
  // The record's bytes when the form's first fields hold `values`.
  std::string (*bytes)(const std::vector<std::string>& values);
  const RecordProgram& (*description)();

  Cursor FormStart() const { return {fields[0].row, fields[0].column, true}; }
  // Every image the program shows on its way through menu, form, save menu,
  // lookup and shown record.
  std::vector<std::string> Images() const {
    return {menu_image,      instructions_image, form_image,
            save_menu_image, prompt_image,       display_image};
  }
};

inline std::string SheetBytes(const std::vector<std::string>& values) {
  testing::Sheet sheet{values.at(0), values.size() > 1 ? values[1] : "", {}};
  for (std::size_t i = 2; i < values.size(); i += 2) {
    sheet.lessons.push_back({values[i], i + 1 < values.size() ? values[i + 1] : ""});
  }
  return sheet.Bytes();
}

inline std::string TestRecordBytes(const std::vector<std::string>& values) {
  testing::TestRecord record;
  std::copy_n(values.begin(), std::min(values.size(), record.values.size()), record.values.begin());
  return record.Bytes();
}

// KLASWORK: the name and class, then lessons 1 to 3 with their grades.
inline const RecordKind& SheetKind() {
  static const RecordKind kind{
      .label = "Sheets",
      .program = "KLASWORK",
      .record_file = "ASSIGN.REC",
      .scratch_file = "TEMP1",
      .undo_file = "ASSIGN.UND",
      .history_file = "ASSIGN.LOG",
      .length = 1037,
      .name_width = 20,
      .menu_image = "SCHOOL.MEN",
      .instructions_image = "ASSMODIF.INS",
      .form_image = "ASSIGN.ENT",
      .save_menu_image = "OVERASS.ENT",
      .prompt_image = "ASSIGN.PIC",
      .display_image = "ASSIGN.ALT",
      .fields = {{2, 17, 20},
                 {2, 46, 31},
                 {7, 3, 24},
                 {7, 31, 5},
                 {8, 3, 24},
                 {8, 31, 5},
                 {9, 3, 24},
                 {9, 31, 5}},
      .bytes = SheetBytes,
      .description = AssignmentProgram,
  };
  return kind;
}

// KLASEXAM: name, date, grade, class, subject matter and its detail.
inline const RecordKind& TestKind() {
  static const RecordKind kind{
      .label = "TestRecords",
      .program = "KLASEXAM",
      .record_file = "TESTS.REC",
      .scratch_file = "TEMP2",
      .undo_file = "TESTS.UND",
      .history_file = "TESTS.LOG",
      .length = 275,
      .name_width = 23,
      .menu_image = "TESTS.MEN",
      .instructions_image = "ASSMODIF.INS",
      .form_image = "SCHOOL.ENT",
      .save_menu_image = "OVERTOP.ENT",
      .prompt_image = "TESTS.PIC",
      .display_image = "TESTS.ALT",
      .fields = {{7, 18, 23}, {7, 51, 10}, {7, 72, 7}, {9, 12, 18}, {9, 50, 29}, {10, 3, 76}},
      .bytes = TestRecordBytes,
      .description = TestProgram,
  };
  return kind;
}

// Names a kind in a test's parameters.
inline void PrintTo(const RecordKind* kind, std::ostream* out) {
  *out << kind->program;
}

inline SessionOptions OptionsFor(const RecordKind& kind, const std::filesystem::path& folder,
                                 bool short_pauses = true) {
  SessionOptions options;
  options.program = kPackage / kind.program;
  options.folder = folder;
  if (short_pauses) {
    options.environment.push_back(kShortPauses);
  }
  return options;
}

// Copies the package's screen images (all, or the ones named) into `folder`.
inline void PutImages(const std::filesystem::path& folder,
                      const std::vector<std::string>& names = {}) {
  std::filesystem::create_directories(folder);
  for (const auto& entry : std::filesystem::directory_iterator(kPackage)) {
    const std::string name = entry.path().filename().string();
    const bool wanted = names.empty() ? name.find('.') != std::string::npos
                                      : std::ranges::find(names, name) != names.end();
    if (wanted) {
      std::filesystem::copy_file(entry.path(), folder / name);
    }
  }
}

// What to type for the program to receive `value`: Caps Lock is on, so the
// case of every letter is turned round.
inline std::string Keys(std::string_view value) {
  std::string keys(value);
  for (char& c : keys) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return keys;
}

// The whole screen as text, for a failure message.
inline std::string ScreenText(const PtySession& session) {
  std::string text;
  for (int row = 1; row <= kRows; ++row) {
    std::string line = session.RowText(row);
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  return text;
}

// `cursor` as a failure names it.
inline std::string CursorText(const Cursor& cursor) {
  return "row " + std::to_string(cursor.row) + ", column " + std::to_string(cursor.column) +
         (cursor.visible ? "" : " (hidden)");
}

// Waits until the cursor stands at `where`; where it does not by then, where
// it is and what the screen shows.
inline ::testing::AssertionResult CursorComesTo(PtySession& session, const Cursor& where,
                                                const std::string& what) {
  if (session.WaitUntil([&] { return session.CursorPos() == where; })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "the cursor is at " << CursorText(session.CursorPos()) << ", not at " << what << " ("
         << CursorText(where) << "), after the wait; the screen:\n"
         << ScreenText(session);
}

inline ::testing::AssertionResult AtFormStart(PtySession& session, const RecordKind& kind) {
  return CursorComesTo(session, kind.FormStart(), "the form's first field");
}

inline ::testing::AssertionResult AtPrompt(PtySession& session) {
  return CursorComesTo(session, Cursor{12, 29, true}, "the name prompt");
}

// The empty form that follows a stored new record.
inline ::testing::AssertionResult AtEmptyForm(PtySession& session, const RecordKind& kind) {
  if (auto shown = PackageFolder::ShowsImage(session, kind.form_image); !shown) {
    return shown;
  }
  return AtFormStart(session, kind);
}

// From the main menu to the empty form.
inline ::testing::AssertionResult OpenNewForm(PtySession& session, const RecordKind& kind) {
  if (auto shown = PackageFolder::ShowsImage(session, kind.menu_image); !shown) {
    return shown;
  }
  session.SendKeys("1");
  return AtFormStart(session, kind);
}

// From the main menu through the instructions to the name prompt.
inline ::testing::AssertionResult OpenPrompt(PtySession& session, const RecordKind& kind) {
  if (auto shown = PackageFolder::ShowsImage(session, kind.menu_image); !shown) {
    return shown;
  }
  session.SendKeys("2");
  if (auto shown = PackageFolder::ShowsImage(session, kind.instructions_image); !shown) {
    return shown;
  }
  session.SendKeys(" ");
  return AtPrompt(session);
}

// Types `values` into the form from its first field, then "S" for the save
// menu. A change keeps the shown name by typing an empty line over it.
inline void TypeForm(PtySession& session, const std::vector<std::string>& values, bool keep_name) {
  std::string keys;
  for (std::size_t i = 0; i < values.size(); ++i) {
    keys += (i == 0 && keep_name ? "" : Keys(values[i])) + "\r";
  }
  session.SendKeys(keys + "s\r");
}

// What the screen shows at the first `count` fields.
inline std::vector<std::string> ShownValues(const PtySession& session, const RecordKind& kind,
                                            std::size_t count) {
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < count && i < kind.fields.size(); ++i) {
    const FieldSpot& spot = kind.fields[i];
    shown.push_back(session.RowText(spot.row).substr(spot.column - 1, spot.width));
  }
  return shown;
}

// True when the screen shows `values` in the form's first fields, each
// blank-filled to its width.
inline bool ShowsValues(const PtySession& session, const RecordKind& kind,
                        const std::vector<std::string>& values) {
  const std::vector<std::string> shown = ShownValues(session, kind, values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (shown[i] != testing::Pad(values[i], kind.fields[i].width)) {
      return false;
    }
  }
  return true;
}

// The row-1 failure message about `file`: it names the file first and ends
// with what the keys do. With no file given, about any file.
inline bool ShowsFileFailureNow(const PtySession& session, const std::string& file = "") {
  std::string row = session.RowText(1);
  row.erase(row.find_last_not_of(' ') + 1);
  const std::size_t colon = row.find(':');
  return row.starts_with(" ") && colon != std::string::npos &&
         (file.empty() || row.substr(0, colon) == " " + file) &&
         row.ends_with("Any key: try again. Esc: give up.");
}

inline bool ShowsFileFailure(PtySession& session, const std::string& file,
                             std::chrono::milliseconds limit = kWaitLimit) {
  return session.WaitUntil([&] { return ShowsFileFailureNow(session, file); }, limit);
}

// How a lookup answered: a whole record of the ones expected on the screen
// (which one), the no-such-name message, a file's failure message, or none of
// these within the time limit.
struct Answer {
  enum Outcome { kShown, kNoSuchName, kFileFailure, kNoAnswer } outcome = kNoAnswer;
  std::size_t which = 0;  // into the candidates, when shown
  std::string screen;     // when no record was shown
};

// Waits for the answer to a name typed at the prompt. `candidates` are the
// records (their form values) that the lookup may show.
inline Answer AwaitAnswer(PtySession& session, const RecordKind& kind,
                          const std::vector<std::vector<std::string>>& candidates) {
  Answer answer;
  session.WaitUntil([&] {
    if (session.RowText(12).find("NO SUCH NAME!") != std::string::npos) {
      answer.outcome = Answer::kNoSuchName;
      return true;
    }
    if (ShowsFileFailureNow(session)) {
      answer.outcome = Answer::kFileFailure;
      return true;
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (ShowsValues(session, kind, candidates[i])) {
        answer.outcome = Answer::kShown;
        answer.which = i;
        return true;
      }
    }
    return false;
  });
  if (answer.outcome != Answer::kShown) {
    answer.screen = ScreenText(session);
  }
  return answer;
}

// At the name prompt: types `name` and Enter and waits for the answer.
inline Answer LookUp(PtySession& session, const RecordKind& kind, const std::string& name,
                     const std::vector<std::vector<std::string>>& candidates) {
  session.SendKeys(Keys(name) + "\r");
  return AwaitAnswer(session, kind, candidates);
}

// A record of `kind` named `name` whose every other typed field holds `mark`
// and the field's number, cut to the field's width.
inline std::vector<std::string> FilledValues(const RecordKind& kind, const std::string& name,
                                             const std::string& mark) {
  std::vector<std::string> values{name};
  for (std::size_t i = 1; i < kind.fields.size(); ++i) {
    std::string value = mark + std::to_string(i);
    value.resize(std::min(value.size(), kind.fields[i].width));
    values.push_back(value);
  }
  return values;
}

// From the main menu to the save menu of a change: looks `shown` up by its
// name, presses C and types `changed` over it, keeping the name.
inline ::testing::AssertionResult ChangeToSaveMenu(PtySession& session, const RecordKind& kind,
                                                   const std::vector<std::string>& shown,
                                                   const std::vector<std::string>& changed) {
  if (!OpenPrompt(session, kind)) {
    return ::testing::AssertionFailure() << "no name prompt:\n" << ScreenText(session);
  }
  const Answer answer = LookUp(session, kind, shown[0], {shown});
  if (answer.outcome != Answer::kShown) {
    return ::testing::AssertionFailure() << "the record is not shown:\n" << answer.screen;
  }
  session.SendKeys("c");
  if (!AtFormStart(session, kind)) {
    return ::testing::AssertionFailure() << "no form after C:\n" << ScreenText(session);
  }
  TypeForm(session, changed, true);
  if (!PackageFolder::ShowsImage(session, kind.save_menu_image)) {
    return ::testing::AssertionFailure() << "no save menu:\n" << ScreenText(session);
  }
  return ::testing::AssertionSuccess();
}

// Blinking bright white on red, as the message row has it.
inline constexpr std::uint8_t kFailureAttribute = 0xCF;

// Whether row 1 is in the message's colours from its first letter to its
// last column.
inline bool MessageRowColoured(const PtySession& session) {
  return session.CellAttr(1, 2) == kFailureAttribute &&
         session.LooksLike(1, 80, ' ', kFailureAttribute);
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The records of a record file's bytes; the last one is short when the file
// is not a whole number of records.
inline std::vector<std::string> SplitRecords(const std::string& bytes, std::size_t length) {
  std::vector<std::string> records;
  for (std::size_t at = 0; at < bytes.size(); at += length) {
    records.push_back(bytes.substr(at, length));
  }
  return records;
}

// A record never written: its first four bytes, read as a little-endian
// single, are zero (either sign).
inline bool IsEmptyRecord(std::string_view record) {
  if (record.size() < 4) {
    return record.find_first_not_of('\0') == std::string_view::npos;
  }
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(record[i]); };
  const std::uint32_t bits =
      byte(0) | (byte(1) << 8) | (byte(2) << 16) | (static_cast<std::uint32_t>(byte(3)) << 24);
  return (bits & 0x7FFFFFFFu) == 0;
}

// The name field of a record without its trailing blanks.
inline std::string NameOf(const std::string& record, const RecordKind& kind) {
  std::string name = record.substr(0, kind.name_width);
  name.erase(name.find_last_not_of(' ') + 1);
  return name;
}

// Record by record, how `actual` differs from `expected` (the bytes of a
// record file); empty when they are the same.
inline std::string Difference(const std::string& actual, const std::string& expected,
                              const RecordKind& kind) {
  if (actual == expected) {
    return "";
  }
  const auto describe = [&](const std::vector<std::string>& records, std::size_t n) {
    if (n >= records.size()) {
      return std::string("nothing");
    }
    const std::string& record = records[n];
    std::string text = record.size() < kind.length
                           ? std::to_string(record.size()) + " bytes of a record"
                           : (IsEmptyRecord(record) ? "an empty record" : "a record");
    return text + " named \"" + NameOf(record, kind) + "\"";
  };
  std::string text = kind.record_file + " is " + std::to_string(actual.size()) + " bytes, not " +
                     std::to_string(expected.size());
  const std::vector<std::string> got = SplitRecords(actual, kind.length);
  const std::vector<std::string> wanted = SplitRecords(expected, kind.length);
  for (std::size_t n = 0; n < std::max(got.size(), wanted.size()); ++n) {
    if (n >= got.size() || n >= wanted.size() || got[n] != wanted[n]) {
      text += "; record " + std::to_string(n + 1) + " is " + describe(got, n) + " instead of " +
              describe(wanted, n);
      if (n < got.size() && n < wanted.size() && got[n].size() == wanted[n].size()) {
        text += " (other bytes)";
      }
    }
  }
  return text;
}

// The page the program prints for a record, as lp receives it.
inline std::string PrintedPage(const RecordKind& kind, const std::string& bytes) {
  RecordBuffer record(kind.description().layout);
  std::copy(bytes.begin(), bytes.end(), record.bytes().begin());
  std::string page;
  for (const std::string& line : kind.description().page(record)) {
    page += ToUtf8(line) + "\n";
  }
  return page;
}

// Every file of a folder with its bytes (a file that is no regular file
// shows as its kind).
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename().string()] =
        entry.is_regular_file() ? ReadBytes(entry.path()) : "(not a regular file)";
  }
  return files;
}

// The names of the files that `after` added, took away or holds other
// bytes in, against `before` (both snapshots of one folder); empty when none.
inline std::string ChangedFiles(const std::map<std::string, std::string>& before,
                                const std::map<std::string, std::string>& after) {
  std::string changes;
  const auto note = [&](const std::string& what, const std::string& name) {
    changes += (changes.empty() ? "" : ", ") + what + " " + name;
  };
  for (const auto& [name, bytes] : after) {
    const auto old = before.find(name);
    if (old == before.end()) {
      note("added", name);
    } else if (old->second != bytes) {
      note("changed", name);
    }
  }
  for (const auto& [name, bytes] : before) {
    if (!after.contains(name)) {
      note("took away", name);
    }
  }
  return changes;
}

// Runs `work(0)` ... `work(count - 1)` each in a thread of its own and
// returns when all have ended.
inline void InParallel(int count, const std::function<void(int)>& work) {
  std::vector<std::jthread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back(work, i);
  }
}

// Mounts made for a test, let go (newest first) when it ends, on every path;
// a program still running inside one does not keep it.
class Mounts {
 public:
  Mounts() = default;
  Mounts(const Mounts&) = delete;
  Mounts& operator=(const Mounts&) = delete;
  ~Mounts() {
    for (auto target = targets_.rbegin(); target != targets_.rend(); ++target) {
      (void)::umount2(target->c_str(), MNT_DETACH);
    }
  }

  // A tmpfs on `target` with mount options `options` ("size=64k").
  Status Tmpfs(const std::filesystem::path& target, const std::string& options) {
    if (::mount("tmpfs", target.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return Failure("mount a tmpfs on", target);
    }
    targets_.push_back(target);
    return Status::Ok();
  }

  // `source` (a file or a folder) seen again at `target`, read-only.
  Status BindReadOnly(const std::filesystem::path& source, const std::filesystem::path& target) {
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return Failure("bind-mount", target);
    }
    targets_.push_back(target);
    if (::mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return Failure("make read-only", target);
    }
    return Status::Ok();
  }

  // The mount on `target`, made before, read-only from now on.
  Status RemountReadOnly(const std::filesystem::path& target) {
    if (::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return Failure("remount read-only", target);
    }
    return Status::Ok();
  }

  // The mount on `target` (a tmpfs, or with `bind` one seen again) may be
  // written from now on.
  Status RemountWritable(const std::filesystem::path& target, bool bind) {
    if (::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | (bind ? MS_BIND : 0), nullptr) !=
        0) {
      return Failure("remount writable", target);
    }
    return Status::Ok();
  }

 private:
  static Status Failure(const std::string& action, const std::filesystem::path& target) {
    return Status::Error("cannot " + action + " " + target.string() + ": " +
                         std::generic_category().message(errno));
  }
  std::vector<std::filesystem::path> targets_;
};

}  // namespace klas::e2e
