#include "store/check.h"

#include <algorithm>
#include <array>
#include <climits>
#include <optional>

#include "platform/fresh_name.h"
#include "store/history.h"
#include "store/record_walk.h"
#include "store/undo_file.h"
#include "text/escape.h"
#include "text/numbers.h"

namespace klas {
namespace {

// More records than this with a finding of one kind are counted rather than
// named one by one.
constexpr std::size_t kMostNamesTold = 10;

// More records than this with a finding told by number are counted rather
// than listed, so that a file of millions of records is checked in little
// memory.
constexpr std::size_t kMostNumbersKept = 10000;

// The records of one finding: the first ones kept, the rest counted.
struct Listed {
  std::vector<std::int32_t> numbers;
  std::size_t more = 0;

  void Add(std::int32_t number) {
    if (numbers.size() < kMostNumbersKept) {
      numbers.push_back(number);
    } else {
      ++more;
    }
  }
  bool empty() const { return numbers.empty(); }
  std::size_t size() const { return numbers.size() + more; }
  // "4 and 7", "10000 to 19999 and 5 more".
  std::string Text() const {
    return NumberList(numbers) + (more > 0 ? " and " + std::to_string(more) + " more" : "");
  }
};

// Texts of one finding: the first kMostNamesTold kept, the rest counted.
struct Named {
  std::vector<std::string> texts;
  std::size_t count = 0;

  void Add(std::string text) {
    if (++count <= kMostNamesTold) {
      texts.push_back(std::move(text));
    }
  }
  bool empty() const { return count == 0; }
  // "record 2 (\"BERT\"), record 3 (...) and 4 more".
  std::string Text() const {
    std::string named;
    for (std::size_t k = 0; k < texts.size(); ++k) {
      named += (k == 0 ? "" : ", ") + texts[k];
    }
    if (count > texts.size()) {
      named += " and " + std::to_string(count - texts.size()) + " more";
    }
    return named;
  }
};

// Names that hold signs of the code page they are read in where another code
// page has letters: records a PC of another country stored, read in the wrong
// code page ("S¥REN" for the Nordic "SØREN" read as 437).
class OtherCodePageNames {
 public:
  explicit OtherCodePageNames(const CodePage& code_page) : code_page_(code_page) {}

  void Look(std::int32_t number, const std::string& name) {
    std::uint32_t letters_in = 0;  // bit k: every sign is a letter in kNumbers[k]
    bool signs = false;
    for (std::size_t k = 0; k < CodePage::kNumbers.size(); ++k) {
      const CodePage& other = *CodePage::Find(CodePage::kNumbers[k]);
      if (&other == &code_page_) {
        continue;
      }
      bool all = true;
      for (const char c : name) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte >= 0x80 && !code_page_.IsLetter(byte)) {
          signs = true;
          all = all && other.IsLetter(byte);
        }
      }
      if (all) {
        letters_in |= 1u << k;
      }
    }
    if (!signs || letters_in == 0) {
      return;
    }
    for (std::size_t k = 0; k < CodePage::kNumbers.size(); ++k) {
      explained_[k] += (letters_in >> k) & 1u;
    }
    if (first_.size() < kMostNamesTold) {
      first_.push_back({number, name, letters_in});
    }
  }

  // The note that names the code pages which read the most of these names
  // as letters, with the first of them as each reads it; none when no name
  // is such.
  std::optional<std::string> Note(const RecordFiles& names) const {
    const auto most = std::max_element(explained_.begin(), explained_.end());
    if (*most == 0) {
      return std::nullopt;
    }
    std::uint32_t best = 0;  // the code pages that read as many
    for (std::size_t k = 0; k < CodePage::kNumbers.size(); ++k) {
      best |= explained_[k] == *most ? 1u << k : 0u;
    }
    std::string shown, readings;
    std::size_t told = 0;
    for (const Name& odd : first_) {
      if ((odd.letters_in & best) != best) {
        continue;
      }
      const std::string name = odd.name.substr(0, odd.name.find_last_not_of(' ') + 1);
      shown += (told == 0 ? "" : ", ") + std::string("record ") + std::to_string(odd.number) +
               " (\"" + code_page_.ToUtf8(name) + "\")";
      if (told++ > 0) {
        continue;
      }
      for (std::size_t k = 0; k < CodePage::kNumbers.size(); ++k) {
        if ((best >> k) & 1u) {
          const CodePage& other = *CodePage::Find(CodePage::kNumbers[k]);
          readings += (readings.empty() ? "" : ", ") + std::to_string(other.number()) + " \"" +
                      other.ToUtf8(name) + "\"";
        }
      }
    }
    if (*most > told) {
      shown += " and " + std::to_string(*most - told) + " more";
    }
    return "Names hold signs where names have letters, as names a PC of another country stored "
           "do when read in code page " +
           std::to_string(code_page_.number()) + ": " + shown +
           ". Read in another code page, the first is " + readings +
           ". Put the line \"code page = N\" into KLAS.CFG beside " + Escaped(names.records) +
           ", N the code page that reads the names as they are written (no byte of a record "
           "changes).";
  }

 private:
  struct Name {
    std::int32_t number;
    std::string name;
    std::uint32_t letters_in;
  };
  const CodePage& code_page_;
  std::array<std::uint64_t, CodePage::kNumbers.size()> explained_{};
  std::vector<Name> first_;
};

// "Record 4 is" or "Records 4 and 7 are".
std::string RecordsAre(const Listed& listed) {
  return listed.size() == 1 ? "Record " + listed.Text() + " is"
                            : "Records " + listed.Text() + " are";
}

std::string RecordsLie(const Listed& listed) {
  return listed.size() == 1 ? "Record " + listed.Text() + " lies"
                            : "Records " + listed.Text() + " lie";
}

// What the undo file beside the record file comes to, as the programs judge
// it; none when there is none.
Result<std::optional<std::string>> CutShortChange(Files& files, const RecordFiles& names,
                                                  RecordFile& file) {
  const UndoVerdict verdict = TRY(JudgeUndo(files, names, file));
  const std::string undo = Escaped(names.undo);
  const std::string records = Escaped(names.records);
  switch (verdict.kind) {
    case UndoVerdict::Kind::kNone:
      return std::optional<std::string>();
    case UndoVerdict::Kind::kTorn:
      return std::optional<std::string>(
          undo +
          " is there, cut short while it was written: the change it was made for "
          "never began. The next program to open " +
          records + " throws it away.");
    case UndoVerdict::Kind::kPutBack:
      return std::optional<std::string>(
          "A change of record " + std::to_string(verdict.entry.number) + " was cut short: " + undo +
          " keeps its old bytes, and the next program to open " + records + " puts them back.");
    case UndoVerdict::Kind::kLeftAlone:
      return std::optional<std::string>(
          undo + " is there, but no change of " + records + " could have left it (" +
          Escaped(verdict.why) +
          "): the programs leave it alone and never put it back. Take it away once you know "
          "where it came from.");
  }
  return std::optional<std::string>();
}

// What the files left under a fresh name in the folder were for: told, but
// harmless to the records.
Result<std::vector<std::string>> FreshFilesTold(Files& files, const RecordFiles& names) {
  std::vector<std::string> told;
  std::vector<std::string> held = TRY(files.Names());
  std::sort(held.begin(), held.end());
  for (const std::string& name : held) {
    const std::optional<std::string> target = FreshNameTarget(name);
    if (!target) {
      continue;
    }
    if (*target == names.undo) {
      told.push_back(Escaped(name) + " is an undo file that a change cut short left under a " +
                     "fresh name: the change never began, and the next program to open " +
                     Escaped(names.records) + " takes it away.");
    } else {
      told.push_back(Escaped(name) + " is what a program cut short left while it wrote " +
                     Escaped(*target) + " under a fresh name; it holds no records. Take it away.");
    }
  }
  return told;
}

// What the walk over the records finds, record by record.
class Findings final : public RecordVisitor {
 public:
  Findings(const RecordLayout& layout, const CodePage& code_page)
      : other_code_page(code_page), record_(layout), code_page_(code_page) {}

  Status Record(std::int32_t number, std::span<const std::uint8_t> bytes) override {
    std::copy(bytes.begin(), bytes.end(), record_.bytes().begin());
    if (record_.IsEmpty()) {
      Empty(number, bytes);
    } else {
      Occupied(number, bytes);
    }
    return Status::Ok();
  }
  // A hole in the file holds only records of zero bytes, empty and sound.
  Status Hole(std::int32_t first, std::int32_t) override {
    first_empty = first_empty.value_or(first);
    return Status::Ok();
  }
  Status Unreadable(std::int32_t number) override {
    unreadable.Add(number);
    return Status::Ok();
  }

  std::uint64_t occupied = 0;
  Listed torn, unfinished, after_gap, out_of_reach, unreadable;
  Named blank_names, small_names;
  Named zeros;  // "record 4 from byte 517"
  OtherCodePageNames other_code_page;
  std::optional<std::int32_t> first_empty;

 private:
  void Empty(std::int32_t number, std::span<const std::uint8_t> bytes) {
    const auto zero = [](std::uint8_t b) { return b == 0; };
    // A new record is written all but its first four bytes, which stay zero
    // until the rest is on disk: every byte of the rest is written, and none
    // of a record the programs store is zero.
    if (std::all_of(bytes.begin(), bytes.begin() + 4, zero) &&
        std::none_of(bytes.begin() + 4, bytes.end(), zero)) {
      unfinished.Add(number);
    } else if (!std::all_of(bytes.begin() + 4, bytes.end(), zero)) {
      torn.Add(number);
    }
    first_empty = first_empty.value_or(number);
  }

  void Occupied(std::int32_t number, std::span<const std::uint8_t> bytes) {
    ++occupied;
    // The code page the programs write has no character at byte 00h: a zero
    // byte in an occupied record is where a store stopped writing it.
    if (const auto zero = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
        zero != bytes.end()) {
      zeros.Add("record " + std::to_string(number) + " from byte " +
                std::to_string(zero - bytes.begin()));
    }
    if (number > kLastRecordNumber) {
      out_of_reach.Add(number);
    } else if (first_empty) {
      after_gap.Add(number);
    }
    const std::string name = record_.Field(1);
    other_code_page.Look(number, name);
    const std::string shown = code_page_.ToUtf8(name.substr(0, name.find_last_not_of(' ') + 1));
    if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
      small_names.Add("record " + std::to_string(number) + " (\"" + shown + "\")");
    }
    if (name.front() == ' ') {
      const bool blank = name.find_first_not_of(' ') == std::string::npos;
      blank_names.Add("record " + std::to_string(number) +
                      (blank ? " (no name at all)" : " (\"" + shown + "\")"));
    }
  }

  RecordBuffer record_;
  const CodePage& code_page_;
};

// What the names of the occupied records show: names found only when typed
// in a way the name prompt does not suggest.
void NameFindings(const Findings& found, std::vector<std::string>& findings) {
  if (!found.blank_names.empty()) {
    findings.push_back("Names stored with leading blanks, found only when typed with them: " +
                       found.blank_names.Text() + ".");
  }
  if (!found.small_names.empty()) {
    findings.push_back(
        "Names with small letters, found only when those letters are typed with Shift (Caps "
        "Lock is on at the name prompt): " +
        found.small_names.Text() + ".");
  }
}

// What the walk and the undo file found, told in sentences.
Checked Told(const RecordFiles& names, const RecordLayout& layout, const WalkedFile& walked,
             const Findings& found, const std::optional<std::string>& undo) {
  const std::uint64_t length = static_cast<std::uint64_t>(layout.length());
  Checked checked;
  checked.summary =
      Escaped(names.records) + ": " + std::to_string(walked.size) + " bytes, " +
      std::to_string(walked.records) + (walked.records == 1 ? " record" : " records") + " of " +
      std::to_string(length) + " bytes, " + std::to_string(found.occupied) + " occupied.";
  auto& findings = checked.findings;
  if (const std::uint64_t rest = walked.size % length; rest != 0) {
    findings.push_back("The file's length is not a whole number of records: the last " +
                       std::to_string(rest) + (rest == 1 ? " byte is" : " bytes are") +
                       " the start of record " + std::to_string(walked.records) +
                       ", whose missing end reads as zero bytes.");
  }
  if (!found.unreadable.empty()) {
    findings.push_back(RecordsAre(found.unreadable) + " not readable: the disk failed to read " +
                       (found.unreadable.size() == 1 ? "it" : "them") +
                       ". A lookup passes over such a record and an export leaves it out; copy "
                       "the file elsewhere while the disk still reads the rest.");
  }
  if (!found.after_gap.empty()) {
    findings.push_back(RecordsLie(found.after_gap) + " after the empty record " +
                       std::to_string(*found.first_empty) +
                       ": a lookup stops at the first empty record, so it never finds " +
                       (found.after_gap.size() == 1 ? "it." : "them."));
  }
  if (!found.torn.empty()) {
    findings.push_back(RecordsAre(found.torn) +
                       " torn: the first four bytes are those of an empty record while the rest "
                       "holds data, as a store cut short could leave in older versions. The "
                       "programs take such a record for empty and store the next new record "
                       "over it.");
  }
  if (!found.unfinished.empty()) {
    checked.notes.push_back(
        RecordsAre(found.unfinished) +
        " an unfinished new record: its store was cut short before " +
        (found.unfinished.size() == 1 ? "its" : "their") +
        " first four bytes, so it was never reported as stored and reads as empty. This is "
        "harmless: the next new record takes its place.");
  }
  if (!found.zeros.empty()) {
    findings.push_back(std::string(found.zeros.count == 1 ? "A record is" : "Records are") +
                       " torn: zero bytes where the programs always write a character, as a "
                       "store cut short could leave in older versions (bytes counted from 0): " +
                       found.zeros.Text() + ".");
  }
  if (!found.out_of_reach.empty()) {
    findings.push_back(RecordsLie(found.out_of_reach) + " past record " +
                       std::to_string(kLastRecordNumber) +
                       ", the last one a search looks at: no lookup finds " +
                       (found.out_of_reach.size() == 1 ? "it." : "them."));
  }
  NameFindings(found, findings);
  if (std::optional<std::string> hint = found.other_code_page.Note(names)) {
    checked.notes.push_back(std::move(*hint));
  }
  if (undo) {
    findings.push_back(*undo);
  }
  return checked;
}

// What became of the store the history's newest batch, left without its
// end, was for.
Result<std::string> OpenStoreTold(RecordFile& file, const RecordFiles& names,
                                  const HistoryBatch& batch) {
  const OpenBatchVerdict verdict = TRY(JudgeOpenBatch(file, batch));
  const std::size_t count = batch.changes.size();
  const std::string records = Escaped(names.records);
  std::string told = "The store into " + records + " by " + Escaped(batch.program) + " at " +
                     StampInWords(batch.stamp.seconds) + " (" +
                     (count == 1 ? "entry #" + std::to_string(batch.first_id)
                                 : "entries #" + std::to_string(batch.first_id) + " to #" +
                                       std::to_string(batch.first_id + count - 1)) +
                     " of " + Escaped(names.history) + ") was cut short";
  if (verdict.stored) {
    return told + " once its records were written: the next program to open " + records +
           " writes down that it ended.";
  }
  told += ": the next program to open " + records + " undoes it, and " +
          (count == 1 ? "its record holds what it held" : "its records hold what they held") +
          " before.";
  if (!verdict.changed_since.empty()) {
    const bool one = verdict.changed_since.size() == 1;
    told += std::string(one ? " Record " : " Records ") + NumberList(verdict.changed_since) +
            (one ? " was" : " were") +
            " changed since by a program that keeps no history, and is left as it is now.";
  }
  return told;
}

// What the history beside the record file comes to: a damaged one, a last
// entry cut short (harmless), a store cut short.
Status CheckHistory(Files& files, const RecordFiles& names, RecordFile& file, Checked& checked) {
  if (names.history.empty()) {
    return Status::Ok();
  }
  const std::string history_name = Escaped(names.history);
  auto opened = OpenExistingHistory(files, names);
  if (!opened.ok() && opened.status().cause() == Cause::kDamaged) {
    checked.findings.push_back(history_name + " is damaged (" + opened.status().message() +
                               "): every store into " + Escaped(names.records) +
                               " fails until it is moved aside, and a new history begins.");
    return Status::Ok();
  }
  std::optional<HistoryOnDisk> history = TRY(std::move(opened));
  if (!history) {
    return Status::Ok();
  }
  if (history->reader.torn()) {
    checked.notes.push_back("The last entry of " + history_name +
                            " was cut short before its store began: it changed no record, and "
                            "the next store cuts it away.");
  }
  const bool ends_open = history->reader.ends_open();
  for (bool newest = true;; newest = false) {
    auto batch = history->reader.Previous();
    if (!batch.ok()) {
      if (batch.status().cause() != Cause::kDamaged) {
        return batch.status().Of(names.history);
      }
      checked.findings.push_back(history_name + " is damaged (" + batch.status().message() +
                                 "): the changes older than that cannot be listed; stores go "
                                 "on.");
      return Status::Ok();
    }
    if (!batch.value()) {
      return Status::Ok();
    }
    if (newest && ends_open) {
      checked.findings.push_back(TRY(OpenStoreTold(file, names, *batch.value())));
    }
  }
}

}  // namespace

Result<Checked> CheckRecords(Files& files, const RecordFiles& names, const RecordLayout& layout,
                             const CodePage& code_page) {
  // A store holds the lock until its record is on disk: waiting for it keeps
  // a record that is being written from looking torn.
  const ReadingFile reading = TRY(OpenForReading(files, names));
  RecordFile& file = *reading.file;
  Findings found(layout, code_page);
  const WalkedFile walked = TRY(WalkRecords(file, names, found));
  const std::optional<std::string> undo = TRY(CutShortChange(files, names, file));
  Checked checked = Told(names, layout, walked, found, undo);
  TRY(CheckHistory(files, names, file, checked));
  for (std::string& fresh : TRY(FreshFilesTold(files, names))) {
    checked.notes.push_back(std::move(fresh));
  }
  return checked;
}

}  // namespace klas
