// "klasdata restore": an earlier version of a record stored again through
// the store, as of a time or as an entry left it; a dry run; the refusal of a
// restore that would undo more than one change, or one the history never saw.
#include <gtest/gtest.h>

#include "store/history.h"
#include "tests/klasdata/history_rig.h"
#include "tests/support/case_name.h"

namespace klas::testing {
namespace {

// Runs the restore command on fake files and compares its messages, its exit status and the bytes
// left in ASSIGN.REC. A test first builds a history with Store, which takes the user, the minutes
// after 14:00 on Monday 2027-01-04, the record number and the sheet; the entries number from #1 in
// the order stored. Output stays in io_.out and io_.err until cleared, so a test clears them
// between runs whose messages it compares. The sheets of Anna differ in a grade (5 or 6) and a
// class (4B or 5B), which the expected difference lines show.
const Sheet kAnna{"ANNA SMITH", "4B", {{"SUMS", "5"}}};
const Sheet kAnnaSix{"ANNA SMITH", "4B", {{"SUMS", "6"}}};
const Sheet kAnnaMoved{"ANNA SMITH", "5B", {{"SUMS", "6"}}};
const Sheet kBert{"BERT", "4B", {}};

class Restore : public HistoryRun {
 protected:
  // Records are numbered from 1 and 1037 bytes long, so record 2 starts at byte 1037. A start
  // beyond the end of the file makes substr throw.
  std::string Record(std::int32_t number) {
    return Bytes("ASSIGN.REC").substr(static_cast<std::size_t>(number - 1) * 1037, 1037);
  }
  // The history lists its newest entry first, so the first line is enough. The output of the
  // command before is lost here: compare io_.out before calling this.
  std::string Newest() {
    io_.out.clear();
    EXPECT_EQ(Run({"history", "ASSIGN.REC"}), kExitDone);
    return io_.out.substr(0, io_.out.find('\n'));
  }
};

// Anna added on Monday, her grade changed by mistake an hour later: either
// way of naming the version brings the 5 back, and the restore is itself a
// change in the history.
TEST_F(Restore, BringsBackTheVersionAsOfATimeOrAsAnEntryLeftIt) {
  // The first two versions go by time: 14:03 is the very minute of entry #1 and still counts it
  // in, and 14:59 lies before the change at 15:03. The last two name the entry, with or without
  // the # and the record.
  for (const std::vector<std::string>& version :
       {std::vector<std::string>{"--record", "1", "--as-of", "2027-01-04 14:03"},
        {"--as-of=2027-01-04 14:59", "--record=1"},
        {"--entry", "1"},
        {"--entry", "#1", "--record", "1"}}) {
    SCOPED_TRACE(version[0] + " " + version[1]);
    // The log is emptied along with the records, so that the entries of each pass start again at
    // #1 and the texts below fit all four.
    rig_.files["ASSIGN.REC"].clear();
    rig_.files["ASSIGN.LOG"].clear();
    Store("ann", 3, 1, kAnna);
    Store("bob", 63, 1, kAnnaSix);
    io_.out.clear();
    io_.err.clear();
    std::vector<std::string> args{"restore", "ASSIGN.REC"};
    args.insert(args.end(), version.begin(), version.end());
    // 60 * 120 seconds after 14:00 is 16:00, the time the restore's own entry #3 must show below.
    rig_.files.SetStamp({kMonday + 60 * 120, 1000, "teacher"});
    EXPECT_EQ(Run(args), kExitDone) << io_.err;
    EXPECT_EQ(io_.out,
              "Record 1 of ASSIGN.REC, ANNA SMITH, restored as entry #1 left it (2027-01-04 "
              "14:03):\n"
              "  Grade of lesson 1: 6 -> 5\n");
    EXPECT_EQ(io_.err, "");
    EXPECT_EQ(Record(1), kAnna.Bytes());
    EXPECT_EQ(Newest(),
              "#3 2027-01-04 16:00 teacher klasdata restore  ANNA SMITH (record 1): Grade of "
              "lesson 1: 6 -> 5");
    // The restore must let go of its locks when it is done.
    EXPECT_EQ(rig_.files.locks_held(), 0);
  }
}

TEST_F(Restore, AsOfATimeBeforeTheFirstChangeIsAsThatChangeFoundIt) {
  // The sheets are put in the file without a history, so entry #1 is Ann's change from 5 to 6, not
  // the adding of Anna.
  PutSheets(rig_.files, {kAnna, kBert});
  Store("ann", 3, 1, kAnnaSix);
  // The day before entry #1 has no version of its own. The values that entry replaced serve
  // instead, which is how the 5 comes back.
  EXPECT_EQ(Run({"restore", "ASSIGN.REC", "--record", "1", "--as-of", "2027-01-03"}), kExitDone)
      << io_.err;
  EXPECT_EQ(io_.out,
            "Record 1 of ASSIGN.REC, ANNA SMITH, restored as it was before entry #1 (2027-01-04 "
            "14:03), its first change kept:\n"
            "  Grade of lesson 1: 6 -> 5\n");
  EXPECT_EQ(Record(1), kAnna.Bytes());
}

TEST_F(Restore, ADryRunShowsEachFieldAndWritesNothing) {
  Store("ann", 3, 1, kAnna);
  Store("ann", 5, 1, kAnnaMoved);
  const auto before = rig_.files.contents();
  // Entry #2 changed the class and the grade in one store. It counts as one change to undo, so no
  // --force is needed although two fields are listed.
  EXPECT_EQ(Run({"restore", "ASSIGN.REC", "--entry", "1", "--dry-run"}), kExitDone) << io_.err;
  EXPECT_EQ(io_.out,
            "Record 1 of ASSIGN.REC, ANNA SMITH, would be restored as entry #1 left it "
            "(2027-01-04 14:03):\n"
            "  Class: 5B -> 4B\n"
            "  Grade of lesson 1: 6 -> 5\n"
            "Nothing was written (a dry run).\n");
  EXPECT_EQ(rig_.files.contents(), before);
}

TEST_F(Restore, OfTheVersionHeldAlreadyStoresNothing) {
  Store("ann", 3, 1, kAnna);
  Store("ann", 5, 1, kAnnaSix);
  const auto before = rig_.files.contents();
  // The latest entry up to that day is #2, and the record still holds what it left. The comparison
  // of the files below also shows that no empty change enters the history.
  EXPECT_EQ(Run({"restore", "ASSIGN.REC", "--record", "1", "--as-of", "2027-01-05"}), kExitDone);
  EXPECT_EQ(io_.out,
            "Record 1 of ASSIGN.REC is already as entry #2 left it (2027-01-04 14:05): nothing is "
            "stored.\n");
  EXPECT_EQ(rig_.files.contents(), before);
}

// Undoing more than the one change after the version, or a change the
// history never saw, needs --force; the refusal names each change.
TEST_F(Restore, OverMoreThanOneChangeSinceIsRefusedUnlessForced) {
  Store("ann", 3, 1, kAnna);
  Store("ann", 5, 1, kAnnaSix);
  Store("bob", 9, 1, kAnnaMoved);
  const auto before = rig_.files.contents();
  const std::vector<std::string> args{"restore", "ASSIGN.REC", "--entry", "1"};
  // Going back to #1 would undo both #2 and #3, one more than is allowed without --force. A
  // refusal exits with kExitFound, not with the status for trouble.
  EXPECT_EQ(Run(args), kExitFound);
  EXPECT_EQ(io_.err,
            "klasdata: the restore of record 1 of ASSIGN.REC as entry #1 left it (2027-01-04 "
            "14:03) is refused: it would undo these changes made since:\n"
            "  #2 2027-01-04 14:05 ann KLASWORK: Grade of lesson 1: 5 -> 6\n"
            "  #3 2027-01-04 14:09 bob KLASWORK: Class: 4B -> 5B\n"
            "Give --force to restore it all the same.\n");
  EXPECT_EQ(io_.out, "");
  EXPECT_EQ(rig_.files.contents(), before);

  // Bob's change undone alone goes ahead.
  io_.err.clear();
  // As entry #2 left it, only #3 is undone. The dry run leaves the file alone, so the forced
  // restore below still starts from all three changes.
  EXPECT_EQ(Run({"restore", "ASSIGN.REC", "--entry", "2", "--dry-run"}), kExitDone) << io_.err;

  std::vector<std::string> forced = args;
  forced.push_back("--force");
  EXPECT_EQ(Run(forced), kExitDone) << io_.err;
  EXPECT_EQ(Record(1), kAnna.Bytes());
}

TEST_F(Restore, OverAChangeTheHistoryNeverSawIsRefusedUnlessForced) {
  Store("ann", 3, 1, kAnna);
  Store("ann", 5, 1, kAnnaSix);
  // A program that keeps no history writes the class over.
  const std::string older = Sheet{"ANNA SMITH", "9Z", {{"SUMS", "6"}}}.Bytes();
  // Both sheets are 1037 bytes, so the copy fits exactly over record 1. ASSIGN.LOG is not touched,
  // which leaves the history believing the class is still 4B.
  std::copy(older.begin(), older.end(), rig_.files["ASSIGN.REC"].begin());
  // 14:04 falls between the entries at 14:03 and 14:05, so the version chosen is the one of #1.
  EXPECT_EQ(Run({"restore", "ASSIGN.REC", "--record", "1", "--as-of", "2027-01-04 14:04"}),
            kExitFound);
  EXPECT_EQ(io_.err,
            "klasdata: the restore of record 1 of ASSIGN.REC as entry #1 left it (2027-01-04 "
            "14:03) is refused: it would undo these changes made since:\n"
            "  #2 2027-01-04 14:05 ann KLASWORK: Grade of lesson 1: 5 -> 6\n"
            "  since then, by a program that keeps no history: Class: 4B -> 9Z\n"
            "Give --force to restore it all the same.\n");
  EXPECT_EQ(Record(1), older);
}

// A record emptied in front of an occupied one would hide it from every
// lookup; the last one may be emptied.
TEST_F(Restore, EmptiesARecordOnlyWhereNoneAfterItIsOccupied) {
  Store("ann", 3, 1, kAnna);
  Store("ann", 4, 2, kBert);
  const auto before = rig_.files.contents();
  // Record 1 was empty before entry #1, so this version would empty it while Bert still stands in
  // record 2.
  EXPECT_EQ(Run({"restore", "ASSIGN.REC", "--record", "1", "--as-of", "2027-01-01"}), kExitFound);
  EXPECT_EQ(io_.err,
            "klasdata: restoring record 1 of ASSIGN.REC as it was before entry #1 (2027-01-04 "
            "14:03), its first change kept would empty it, and a lookup stops at the first empty "
            "record: it would never find the records after it. Restore those first.\n");
  EXPECT_EQ(rig_.files.contents(), before);
  // The clock goes back to 14:00, before both stores, yet the restore must still be listed first,
  // as #3: the order follows the entry numbers, not the times.
  rig_.files.SetStamp({kMonday, 1000, "teacher"});
  EXPECT_EQ(Run({"restore", "ASSIGN.REC", "--record", "2", "--as-of", "2027-01-01"}), kExitDone)
      << io_.err;
  // An emptied record keeps its place as 1037 zero bytes; the file does not get shorter.
  EXPECT_EQ(Record(2), std::string(1037, '\0'));
  EXPECT_EQ(Newest(), "#3 2027-01-04 14:00 teacher klasdata restore  BERT (record 2): emptied");
}

// The options follow "restore ASSIGN.REC" on the command line. In the table, kExitFound goes with
// a request the history cannot meet and kExitTrouble with options that are wrong in themselves.
struct RefusalCase {
  std::string what;
  std::vector<std::string> options;
  int status;
  std::string told;
};

// googletest finds this through the namespace of its argument, so it must stay beside RefusalCase;
// without it a failure would print the case as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << c.what;
}

// Restore is a googletest fixture already, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class Refusals : public Restore, public ::testing::WithParamInterface<RefusalCase> {};

// The table relies on these two stores: entry #1 is a change of record 1, entry #2 one of record
// 2, and record 3 has none.
TEST_P(Refusals, ChangeNothing) {
  Store("ann", 3, 1, kAnna);
  Store("ann", 5, 2, kBert);
  const auto before = rig_.files.contents();
  std::vector<std::string> args{"restore", "ASSIGN.REC"};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  EXPECT_EQ(Run(args), GetParam().status);
  EXPECT_EQ(io_.err.substr(0, io_.err.find('\n')), GetParam().told);
  EXPECT_EQ(io_.out, "");
  EXPECT_EQ(rig_.files.contents(), before);
}

// The values lie just outside what is accepted: entry 7 where two exist, 30 February, and 10000
// where record numbers end at 9999.
INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(
        RefusalCase{"an entry the history does not keep",
                    {"--entry", "7"},
                    kExitFound,
                    "klasdata: the history of ASSIGN.REC keeps no change #7 (an undone store is "
                    "none, and a pruned one is no longer kept)"},
        RefusalCase{"an entry of another record",
                    {"--entry", "2", "--record", "1"},
                    kExitFound,
                    "klasdata: entry #2 is a change of record 2, not of record 1"},
        RefusalCase{"a record without changes",
                    {"--record", "3", "--as-of", "2027-01-05"},
                    kExitFound,
                    "klasdata: the history keeps no change of record 3 of ASSIGN.REC"},
        RefusalCase{"as of without a record",
                    {"--as-of", "2027-01-05"},
                    kExitTrouble,
                    "klasdata: --as-of needs --record N: the record to restore"},
        RefusalCase{
            "no version",
            {"--record", "1"},
            kExitTrouble,
            "klasdata: give the version to restore: --record N --as-of TIME, or --entry ID"},
        RefusalCase{"both versions",
                    {"--record", "1", "--as-of", "2027-01-05", "--entry", "1"},
                    kExitTrouble,
                    "klasdata: --as-of and --entry exclude each other: give one"},
        RefusalCase{"a time that is none",
                    {"--record", "1", "--as-of", "2027-02-30"},
                    kExitTrouble,
                    "klasdata: --as-of takes a day (2027-01-04) or a day and a time "
                    "(\"2027-01-04 14:03\"), not '2027-02-30'"},
        RefusalCase{"a record number past the last",
                    {"--record", "10000", "--as-of", "2027-01-05"},
                    kExitTrouble,
                    "klasdata: --record takes a record number from 1 to 9999, not '10000'"}),
    CaseName<RefusalCase>);

// A store that fails leaves the record and tells why; the history keeps no
// change of it.
TEST_F(Restore, ThatFailsLeavesTheRecordAsItWas) {
  Store("ann", 3, 1, kAnna);
  Store("ann", 5, 1, kAnnaSix);
  rig_.files.FailWrites("ASSIGN.REC", 1);
  EXPECT_EQ(Run({"restore", "ASSIGN.REC", "--entry", "1"}), kExitTrouble);
  EXPECT_TRUE(io_.err.starts_with("klasdata: ")) << io_.err;
  EXPECT_EQ(io_.out, "");
  EXPECT_EQ(Record(1), kAnnaSix.Bytes());
  // The newest entry is still #2: the failed restore has left no #3 behind.
  EXPECT_EQ(Newest(),
            "#2 2027-01-04 14:05 ann KLASWORK  ANNA SMITH (record 1): Grade of lesson 1: "
            "5 -> 6");
}

TEST_F(Restore, WithoutAHistorySaysSoAndMakesNone) {
  PutSheets(rig_.files, {kAnna});
  EXPECT_EQ(Run({"restore", "ASSIGN.REC", "--entry", "1"}), kExitFound);
  EXPECT_EQ(io_.err, "klasdata: no history is kept for ASSIGN.REC yet\n");
  // Asking for a restore must not start a history as a side effect.
  EXPECT_FALSE(rig_.files.exists("ASSIGN.LOG"));
}

}  // namespace
}  // namespace klas::testing
