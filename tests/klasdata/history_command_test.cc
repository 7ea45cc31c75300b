// "klasdata history": the changes the store kept, newest first, in the
// form's words, with the filters, the stores cut short, and a history that is
// missing, torn or damaged.
#include <gtest/gtest.h>

#include "exam/program.h"
#include "store/check.h"
#include "store/history.h"
#include "tests/exam/test_record.h"
#include "tests/klasdata/history_rig.h"
#include "tests/support/case_name.h"
#include "tests/support/faulty_files.h"
#include "tests/support/power_cut.h"

namespace klas::testing {
namespace {

// Anna's two sheets differ in class and in one grade, so a change from one to the other has two
// parts to tell. Bert has no lessons.
const Sheet kAnna{"ANNA SMITH", "4B", {{"SUMS", "5"}}};
const Sheet kAnnaLater{"ANNA SMITH", "5B", {{"SUMS", "6"}}};
const Sheet kBert{"BERT", "4B", {}};

class History : public HistoryRun {
 protected:
  // Ann adds Anna, Bob adds Bert, Ann changes Anna's class and grade, Bob
  // empties Bert: entries 1 to 4.
  void FourChanges() {
    // The arguments are the login, the minutes after 2027-01-04 14:00, the record number and the
    // sheet. So 3 is 14:03 on that day, and 60 * 24 + 5 below is 14:05 on the next.
    Store("ann", 3, 1, kAnna);
    Store("bob", 10, 2, kBert);
    Store("ann", 60 * 24 + 5, 1, kAnnaLater);
    Empty("bob", 60 * 24 + 30, 2);
  }
};

// An emptied record no longer holds a name, so #4 takes BERT from what the record held before. A
// change names just the fields that differ, each with its old and new value.
TEST_F(History, ListsEachChangeNewestFirstInTheFormsWords) {
  FourChanges();
  const auto before = rig_.files.contents();
  EXPECT_EQ(Run({"history", "ASSIGN.REC"}), kExitDone) << io_.err;
  EXPECT_EQ(io_.out,
            "#4 2027-01-05 14:30 bob KLASWORK  BERT (record 2): emptied\n"
            "#3 2027-01-05 14:05 ann KLASWORK  ANNA SMITH (record 1): Class: 4B -> 5B; Grade of "
            "lesson 1: 5 -> 6\n"
            "#2 2027-01-04 14:10 bob KLASWORK  BERT (record 2): added\n"
            "#1 2027-01-04 14:03 ann KLASWORK  ANNA SMITH (record 1): added\n");
  EXPECT_EQ(io_.err, "");
  EXPECT_EQ(rig_.files.contents(), before) << "the history changed a file";
  EXPECT_EQ(rig_.files.locks_held(), 0);
}

// An empty list of entries also settles the rest of the outcome: the test then expects the other
// exit status and a message in place of silence.
struct FilterCase {
  std::string what;
  std::vector<std::string> options;
  std::vector<std::string> entries;  // the numbers listed, in order
};

void PrintTo(const FilterCase& c, std::ostream* out) {
  *out << c.what;
}

class Filters : public History, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(Filters, ListOnlyTheChangesAskedFor) {
  FourChanges();
  std::vector<std::string> args{"history", "ASSIGN.REC"};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  const int status = Run(args);
  std::vector<std::string> listed;
  for (const std::string& line : Lines(io_.out)) {
    // The entry's number is the first word of its line, so cutting at the first blank leaves "#4"
    // and the like. The order is compared too, which keeps the filters newest first.
    listed.push_back(line.substr(0, line.find(' ')));
  }
  EXPECT_EQ(listed, GetParam().entries) << io_.out;
  if (GetParam().entries.empty()) {
    // This status goes with an empty listing, whether the filters left nothing over or there was
    // nothing to list.
    EXPECT_EQ(status, kExitFound);
    EXPECT_EQ(io_.err,
              "klasdata: no change of ASSIGN.REC that the history keeps is one of those asked "
              "for\n");
  } else {
    EXPECT_EQ(status, kExitDone) << io_.err;
    EXPECT_EQ(io_.err, "");
  }
}

// A student is matched by the whole name without regard to case: "anna smith" finds Anna, "ANNA"
// finds nobody. BERT is still found after his record was emptied, by the name it held before. A
// user may be given by login or by number, and ann answers to 1001. Filters given together must
// all hold: since the 5th leaves #4 and #3, ann has #3 and #1, so #3 remains.
INSTANTIATE_TEST_SUITE_P(
    Table, Filters,
    ::testing::Values(
        FilterCase{"one record", {"--record", "2"}, {"#4", "#2"}},
        FilterCase{"a student in small letters", {"--student", "anna smith"}, {"#3", "#1"}},
        FilterCase{"a student emptied since", {"--student=BERT"}, {"#4", "#2"}},
        FilterCase{"a student no record had", {"--student", "ANNA"}, {}},
        FilterCase{"a user", {"--user", "bob"}, {"#4", "#2"}},
        FilterCase{"a user by number", {"--user", "1001"}, {"#3", "#1"}},
        FilterCase{"since a day, local time", {"--since", "2027-01-05"}, {"#4", "#3"}},
        FilterCase{
            "all together", {"--since", "2027-01-05", "--user", "ann", "--record", "1"}, {"#3"}},
        FilterCase{"none matches", {"--user", "carl"}, {}}),
    CaseName<FilterCase>);

TEST_F(History, WithoutAHistorySaysSoAndMakesNone) {
  // PutSheets lays the record file down directly, without a store, so no log comes with it. Asking
  // for the history must not create one either.
  PutSheets(rig_.files, {kAnna});
  EXPECT_EQ(Run({"history", "ASSIGN.REC"}), kExitFound);
  EXPECT_EQ(io_.err, "klasdata: no history is kept for ASSIGN.REC yet\n");
  EXPECT_EQ(io_.out, "");
  EXPECT_FALSE(rig_.files.exists("ASSIGN.LOG"));
}

TEST_F(History, TellsTheRecordsAsTheScreenShowsThemAndTheLoginWithItsControlsWrittenOut) {
  // The login holds ESC and BEL, which a terminal would obey as a command to set its title. The
  // listing must therefore write them out as \x1B and \x07.
  const std::string login = "ev\x1b]0;il\x07";
  // A name in the code page (\x8E is a capital A with diaeresis), a class
  // that begins with a blank, a grade that holds the byte of ESC, which the
  // screen shows as an arrow.
  Store(login, 0, 1, Sheet{"\x8ESA", " 4B", {{"SUMS", "1"}}});
  // The second store covers the values that are hard to see in a line: a class with a leading
  // blank and an empty one are put in quotes, while plain values such as the grade 1 stand bare.
  Store(login, 1, 1, Sheet{"\x8ESA", "", {{"SUMS", "\x1b[2J"}}});
  // The name is given in UTF-8 and small letters, while the record holds it in the code page and
  // in capitals; the two must still meet.
  EXPECT_EQ(Run({"history", "--student", "äsa", "ASSIGN.REC"}), kExitDone) << io_.err;
  EXPECT_EQ(io_.out,
            "#2 2027-01-04 14:01 ev\\x1B]0;il\\x07 KLASWORK  ÄSA (record 1): Class: \" 4B\" -> "
            "\"\"; Grade of lesson 1: 1 -> ←[2J\n"
            "#1 2027-01-04 14:00 ev\\x1B]0;il\\x07 KLASWORK  ÄSA (record 1): added\n");
}

struct OpenCase {
  std::string what;
  int syncs;                  // the kill comes at the first write after this many
  std::string listed;         // the killed store's line
  std::string after_opening;  // its line once a program opened the file, or none
};

void PrintTo(const OpenCase& c, std::ostream* out) {
  *out << c.what;
}

class OpenStores : public History, public ::testing::WithParamInterface<OpenCase> {};

// A store that failed and was undone is no change; one without its end is
// told as the next opening will judge it, and is so once a program opened
// the file.
TEST_P(OpenStores, AreToldAsTheNextOpeningJudgesThem) {
  Store("ann", 3, 1, kAnna);
  // Makes the store of Bert below fail at its write to the record file. It uses up number 2 all
  // the same, which is why the killed store after it is told as #3 and no #2 is listed.
  rig_.files.FailWrites("ASSIGN.REC", 1);
  {
    // The block ends the life of the opened file before StoreKilled begins a store of its own on
    // the same files.
    const RecordFiles names = AssignmentProgram().record_files();
    auto opened = OpenForStoring(rig_.files, names);
    ASSERT_TRUE(opened.ok());
    const std::string bytes = kBert.Bytes();
    EXPECT_FALSE(WriteNewRecord(rig_.files, *opened.value().file, names, 2,
                                std::vector<std::uint8_t>(bytes.begin(), bytes.end()))
                     .ok());
  }
  StoreKilled(20, 1, kAnnaLater, GetParam().syncs);
  // Taken after the kill, so the comparison below shows that the listing judges the unfinished
  // store without settling it; that is left to a program that opens the file for storing.
  const auto before = rig_.files.contents();
  const std::string first = "#1 2027-01-04 14:03 ann KLASWORK  ANNA SMITH (record 1): added\n";
  EXPECT_EQ(Run({"history", "ASSIGN.REC"}), kExitDone) << io_.err;
  EXPECT_EQ(io_.out, GetParam().listed + "\n" + first);
  EXPECT_EQ(rig_.files.contents(), before) << "the history changed a file";

  {
    // Opened just for what the opening does: it undoes the store cut short, or accepts the one
    // whose record was already written.
    auto opened = OpenForStoring(rig_.files, AssignmentProgram().record_files());
    ASSERT_TRUE(opened.ok());
  }
  io_.out.clear();
  EXPECT_EQ(Run({"history", "ASSIGN.REC"}), kExitDone) << io_.err;
  // The listed line gets its line end above, whereas after_opening brings its own. An undone store
  // can so be an empty text, leaving the first entry alone in the listing.
  EXPECT_EQ(io_.out, GetParam().after_opening + first);
}

// Both lines of the store whose end was lost begin with this; before the next opening a remark
// follows it, afterwards nothing does.
const std::string kChanged =
    "#3 2027-01-04 14:20 ann KLASWORK  ANNA SMITH (record 1): Class: 4B -> 5B; Grade of lesson "
    "1: 5 -> 6";

// After one sync the kill comes before the record is written, so the change is not stored and
// vanishes at the next opening. After two the record already holds the new sheet and just the mark
// of the end is lacking, so the change stays and merely loses its remark.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenStores,
    ::testing::Values(
        OpenCase{"cut short before its record", 1,
                 "#3 2027-01-04 14:20 ann KLASWORK  ANNA SMITH (record 1): cut short, so not "
                 "stored: the next program to open ASSIGN.REC undoes it (it was to be Class: 4B "
                 "-> 5B; Grade of lesson 1: 5 -> 6)",
                 ""},
        OpenCase{"its end lost", 2,
                 kChanged + " (its store's end was not written down, but the record holds it)",
                 kChanged + "\n"}),
    CaseName<OpenCase>);

TEST_F(History, ATornLastEntryIsLeftOutAndToldOnce) {
  FourChanges();
  // A reference into the files kept in memory, so the insert below lengthens the log itself.
  std::vector<std::uint8_t>& log = rig_.files["ASSIGN.LOG"];
  const std::string cut = "KLHF\x40\x00";
  log.insert(log.end(), cut.begin(), cut.end());
  // A torn tail is no damage: the run still ends with kExitDone, unlike the cases of
  // DamagedHistory. It is told even though a filter is in force, and the comparison of the whole
  // error text shows that it is told once.
  EXPECT_EQ(Run({"history", "ASSIGN.REC", "--user", "ann"}), kExitDone);
  EXPECT_EQ(Lines(io_.out).size(), 2u) << io_.out;
  EXPECT_EQ(io_.err,
            "klasdata: The last entry of ASSIGN.LOG was cut short before its store began, and "
            "is left out.\n");
}

struct DamageCase {
  std::string what;
  // Changes the log's bytes in place, after two sound stores were written to it.
  std::function<void(std::vector<std::uint8_t>&)> damage;
  std::string listed;
  std::string told;  // how the message goes on after the history's name
};

void PrintTo(const DamageCase& c, std::ostream* out) {
  *out << c.what;
}

class DamagedHistory : public History, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedHistory, ListsWhatItCanReadAndFails) {
  Store("ann", 3, 1, kAnna);
  Store("bob", 10, 2, kBert);
  GetParam().damage(rig_.files["ASSIGN.LOG"]);
  EXPECT_EQ(Run({"history", "ASSIGN.REC"}), kExitTrouble);
  EXPECT_EQ(io_.out, GetParam().listed);
  // Only the beginning is compared, since told may stop before the message does, as it does for
  // the entry in the middle. The check after it still wants the message to end as a sentence.
  EXPECT_TRUE(io_.err.starts_with("klasdata: ASSIGN.LOG is damaged: " + GetParam().told))
      << io_.err;
  EXPECT_TRUE(io_.err.ends_with(".\n")) << io_.err;
}

// A flipped byte in the older entry costs that entry alone, and #2 is still listed. Damage to the
// head of the log leaves nothing to list. Byte 8 is the low byte of the record length: 1037 is 4 *
// 256 + 13, so putting 19 there makes it 4 * 256 + 19 = 1043, which does not fit the record file.
INSTANTIATE_TEST_SUITE_P(
    Table, DamagedHistory,
    ::testing::Values(
        DamageCase{"an entry in the middle",
                   [](std::vector<std::uint8_t>& log) { log[40] ^= 0xff; },
                   "#2 2027-01-04 14:10 bob KLASWORK  BERT (record 2): added\n",
                   "an entry of the history older than #2 cannot be read"},
        DamageCase{"not a history",
                   [](std::vector<std::uint8_t>& log) { std::fill_n(log.begin(), 8, 'x'); }, "",
                   "it is not a history of changes."},
        DamageCase{"another length of record", [](std::vector<std::uint8_t>& log) { log[8] = 19; },
                   "", "it is the history of records of 1043 bytes, not 1037."}),
    CaseName<DamageCase>);

// Test records are told in their own form's words.
TEST_F(History, TellsTestRecordsInTheirFormsWords) {
  // By the words in the listing, value 0 is the student, 7 the verbal-test mark and 10 the score.
  // The listing follows the order of the fields, so the mark comes before the score although it is
  // set after it here.
  TestRecord record;
  record.values[0] = "ANNA SMITH";
  record.values[10] = "7";
  TestRecord marked = record;
  marked.values[10] = "9";
  marked.values[7] = "X";
  const RecordFiles names = TestProgram().record_files();
  // Both go to record 1: the first is told as added because there was nothing before it, the
  // second as a change. The file is opened anew for each, and the earlier opening ends with its
  // turn of the loop.
  for (const TestRecord* stored : {&record, &marked}) {
    auto opened = OpenForStoring(rig_.files, names);
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    const std::string bytes = stored->Bytes();
    ASSERT_TRUE(ReplaceRecord(rig_.files, *opened.value().file, names, 1,
                              std::vector<std::uint8_t>(bytes.begin(), bytes.end()))
                    .ok());
  }
  EXPECT_EQ(Run({"history", "TESTS.REC", "--record", "1"}), kExitDone) << io_.err;
  EXPECT_EQ(io_.out,
            "#2 2027-01-04 14:04 teacher KLASEXAM  ANNA SMITH (record 1): Verbal-test mark: \"\" "
            "-> X; Test score: 7 -> 9\n"
            "#1 2027-01-04 14:03 teacher KLASEXAM  ANNA SMITH (record 1): added\n");
}

// The stores before a day are dropped through a fresh file renamed into
// place under the record file's lock; the rest keep their numbers, and the
// next store's go on from them.
TEST_F(History, PruneBeforeADayDropsTheOlderStoresAndKeepsTheNumbersOfTheRest) {
  FourChanges();
  EXPECT_EQ(Run({"history", "ASSIGN.REC", "--prune-before", "2027-01-05"}), kExitDone) << io_.err;
  // The day itself is not "before": #1 and #2 of the 4th go, #3 and #4 of the 5th stay.
  EXPECT_EQ(io_.out, "ASSIGN.LOG: 2 entries made before 2027-01-05 dropped, 2 kept.\n");
  bool renamed_under_lock = false;
  for (const FakeFiles::Change& change : rig_.files.changes()) {
    if (change.kind == FakeFiles::Change::Kind::kRename && change.file == "ASSIGN.LOG") {
      // The change carries the locks held at the moment it was made, so this tells a rename under
      // the lock from one made before or after it. Without the lock another program could add an
      // entry to the old log and lose it to the rename.
      renamed_under_lock = change.locked.count("ASSIGN.REC") == 1;
    }
  }
  EXPECT_TRUE(renamed_under_lock);
  // Two days after the start, so 2027-01-06 14:00. It must become #5, following the highest number
  // kept and not the count of entries left.
  Store("ann", 60 * 48, 3, kBert);
  io_.out.clear();
  EXPECT_EQ(Run({"history", "ASSIGN.REC"}), kExitDone) << io_.err;
  EXPECT_EQ(io_.out,
            "#5 2027-01-06 14:00 ann KLASWORK  BERT (record 3): added\n"
            "#4 2027-01-05 14:30 bob KLASWORK  BERT (record 2): emptied\n"
            "#3 2027-01-05 14:05 ann KLASWORK  ANNA SMITH (record 1): Class: 4B -> 5B; Grade of "
            "lesson 1: 5 -> 6\n");
}

// With no entry left to count on from, the log itself must still know the last number, or the next
// store would begin again at #1.
TEST_F(History, PruneOfEveryStoreLeavesTheNumbersGoingOn) {
  FourChanges();
  EXPECT_EQ(Run({"history", "ASSIGN.REC", "--prune-before=2027-02-01"}), kExitDone) << io_.err;
  EXPECT_EQ(io_.out, "ASSIGN.LOG: 4 entries made before 2027-02-01 dropped, 0 kept.\n");
  io_.out.clear();
  EXPECT_EQ(Run({"history", "ASSIGN.REC"}), kExitFound);
  // A history pruned to nothing is told in other words than one that was never kept, though both
  // end with the same status.
  EXPECT_EQ(io_.err, "klasdata: the history of ASSIGN.REC keeps no change yet\n");
  // The check of the record file must accept the empty history too, with neither a finding nor a
  // note.
  auto checked = CheckRecords(rig_.files, AssignmentProgram().record_files(),
                              AssignmentProgram().layout, CodePage::Pc437());
  ASSERT_TRUE(checked.ok());
  EXPECT_EQ(checked.value().findings, std::vector<std::string>{});
  EXPECT_EQ(checked.value().notes, std::vector<std::string>{});
  // Thirty days after the start, so 2027-02-03. The listing tells a change from 5B to 4B and not
  // an addition, because the prune dropped entries of the history and left Anna's record as it
  // was.
  Store("ann", 60 * 24 * 30, 1, kAnna);
  io_.out.clear();
  EXPECT_EQ(Run({"history", "ASSIGN.REC"}), kExitDone) << io_.err;
  EXPECT_EQ(io_.out,
            "#5 2027-02-03 14:00 ann KLASWORK  ANNA SMITH (record 1): Class: 5B -> 4B; Grade of "
            "lesson 1: 6 -> 5\n");
}

TEST_F(History, PruneWithNothingOlderWritesNothing) {
  FourChanges();
  const auto before = rig_.files.contents();
  // The first store was made on this very day, so none is older. The contents must then stay the
  // same to the byte, and success is still reported.
  EXPECT_EQ(Run({"history", "ASSIGN.REC", "--prune-before", "2027-01-04"}), kExitDone) << io_.err;
  EXPECT_EQ(io_.out,
            "ASSIGN.LOG: no entry was made before 2027-01-04; nothing dropped, 4 entries kept.\n");
  EXPECT_EQ(rig_.files.contents(), before);
}

TEST_F(History, PruneGoesWithNoFilter) {
  FourChanges();
  const auto before = rig_.files.contents();
  // Refused as a whole: neither the prune nor the listing is done, and the unchanged contents show
  // that the filter was not simply ignored.
  EXPECT_EQ(Run({"history", "ASSIGN.REC", "--prune-before", "2027-01-05", "--user", "ann"}),
            kExitTrouble);
  EXPECT_EQ(io_.err,
            "klasdata: --prune-before drops whole stores: it cannot go with --record, --student, "
            "--since or --user\nTry 'klasdata history --help'.\n");
  EXPECT_EQ(rig_.files.contents(), before);
}

// A prune failing, killed or cut by a power cut at each of its steps in
// turn leaves the history whole: as it was, or pruned; the records as they
// were.
TEST_F(History, PruneStruckAtAnyStepLeavesTheHistoryOldOrPruned) {
  FourChanges();
  // Makes the four changes lasting, so that a power cut in a trial can take away only what the
  // prune itself wrote.
  rig_.files.SyncAll();
  const auto prepared = rig_.files.contents();
  EXPECT_EQ(Run({"history", "ASSIGN.REC"}), kExitDone);
  const std::string all = io_.out;
  // The listing is newest first, so the text before #2 is #4 and #3, just what a prune before the
  // 5th keeps.
  const std::string pruned = all.substr(0, all.find("#2 "));
  // Has output of its own, so the runs of the trials do not pile up in io_. It also expects
  // success, so a history left damaged fails here even before its text is compared.
  const auto listing = [&](Files& files) {
    FakeToolIo io;
    EXPECT_EQ(Run({"history", "ASSIGN.REC"}, io, files), kExitDone) << io.err;
    return io.out;
  };
  // The prune struck with `kind` at operation `at`; a power cut then keeps
  // what `survives` chooses. How many choices the power cut had; none when
  // `at` is past the prune's last operation.
  const auto trial = [&](Fault::Kind kind, int at,
                         const std::vector<bool>& survives) -> std::optional<int> {
    // Each trial starts from the same prepared files on a rig of its own, so no trial sees what an
    // earlier one left behind.
    Rig rig;
    for (const auto& [name, bytes] : prepared) {
      rig.files[name] = bytes;
    }
    rig.files.SyncAll();
    FaultyFiles faulty(rig.files, Fault{kind, at, ENOSPC, 0});
    FakeToolIo io;
    int choices = 0;
    // A power cut leaves the prune as a Crash, while a failure lets it return. Its exit status is
    // not looked at, because what counts is the state of the files afterwards.
    try {
      (void)Run({"history", "ASSIGN.REC", "--prune-before", "2027-01-05"}, io, faulty);
    } catch (const Crash&) {
      choices = rig.files.PowerCutChoices();
      rig.files.PowerCut(survives);
    }
    // The fault never came, so the prune ran to its end in fewer than `at` operations. The empty
    // result is what ends the loop below.
    if (!faulty.struck()) {
      return std::nullopt;
    }
    // Read through the rig's own files and not through the faulty ones, so that the fault cannot
    // strike the listing.
    const std::string now = listing(rig.files);
    EXPECT_TRUE(now == all || now == pruned) << now;
    EXPECT_EQ(rig.files["ASSIGN.REC"], prepared.at("ASSIGN.REC"));
    return choices;
  };
  int struck = 0;
  for (const Fault::Kind kind : {Fault::Kind::kFail, Fault::Kind::kPowerCut}) {
    // Has no upper bound of its own: it ends once a trial goes unstruck, or at the first failed
    // check.
    for (int at = 1; !::testing::Test::HasFailure(); ++at) {
      SCOPED_TRACE(std::string(kind == Fault::Kind::kFail ? "failure" : "power cut") + " at " +
                   std::to_string(at));
      // The first trial lets no choice survive by name and learns how many there are; the trials
      // below then repeat the same step with other selections.
      const std::optional<int> choices = trial(kind, at, {});
      if (!choices) {
        break;
      }
      ++struck;
      ForEachPowerCut(*choices, PowerCutSeed(),
                      [&](const std::vector<bool>& survives, const std::string& what) {
                        SCOPED_TRACE(what);
                        (void)trial(kind, at, survives);
                        return !::testing::Test::HasFailure();
                      });
    }
  }
  // Keeps the test from passing idly: if no fault ever struck, both loops would end at once
  // without having tried anything.
  EXPECT_GT(struck, 4);
}

}  // namespace
}  // namespace klas::testing
