// The check of a record file's history: one that is not one, or is another
// record length's, an entry in the middle damaged, a last entry torn (a
// note), a store cut short that the next program undoes or finishes.
#include <gtest/gtest.h>

#include <functional>

#include "store/check.h"
#include "store/history.h"
#include "tests/klasdata/history_rig.h"
#include "tests/support/case_name.h"

namespace klas::testing {
namespace {

// kAnna and kAnnaSix differ in one grade only, 5 against 6. Storing the second over record 1 is
// therefore a real change of the same student, which a store cut short leaves undone or done.
const Sheet kAnna{"ANNA SMITH", "4B", {{"SUMS", "5"}}};
const Sheet kAnnaSix{"ANNA SMITH", "4B", {{"SUMS", "6"}}};
const Sheet kBert{"BERT", "4B", {}};

struct HistoryCheckCase {
  std::string what;
  // Makes the history after Ann's two stores (entries 1 and 2).
  std::function<void(HistoryRun& run)> make;
  // Findings and notes are compared whole, in order. They are kept apart because only findings
  // change the exit status; a case without notes can leave the last member out.
  std::vector<std::string> findings;
  std::vector<std::string> notes = {};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failure would print the bytes of the struct.
void PrintTo(const HistoryCheckCase& c, std::ostream* out) {
  *out << c.what;
}

// The table's functions are no members of the fixture, so what they use of HistoryRun is made
// public here. They are handed a HistoryRun& and cast it down, which holds because TestBody passes
// *this, a HistoryChecks.
class HistoryChecks : public HistoryRun, public ::testing::WithParamInterface<HistoryCheckCase> {
 public:
  using HistoryRun::Bytes;
  using HistoryRun::StoreKilled;
  FakeFiles& files() { return rig_.files; }
};

TEST_P(HistoryChecks, AreFoundAndChangeNothing) {
  Store("ann", 3, 1, kAnna);
  Store("ann", 4, 2, kBert);
  GetParam().make(*this);
  const std::vector<std::string>& findings = GetParam().findings;
  // Taken after the damage is done and before the check, so that the comparison below shows what
  // the check itself did. The tool runs last for the same reason.
  const auto before = rig_.files.contents();
  auto checked = CheckRecords(rig_.files, AssignmentProgram().record_files(),
                              AssignmentProgram().layout, CodePage::Pc437());
  ASSERT_TRUE(checked.ok()) << checked.status().message();
  EXPECT_EQ(checked.value().findings, findings);
  EXPECT_EQ(checked.value().notes, GetParam().notes);
  EXPECT_EQ(rig_.files.contents(), before) << "the check changed a file";
  EXPECT_EQ(rig_.files.locks_held(), 0);

  // The tool's exit status follows the findings.
  EXPECT_EQ(Run({"check", "ASSIGN.REC"}), GetParam().findings.empty() ? kExitDone : kExitFound)
      << io_.out << io_.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HistoryChecks,
    ::testing::Values(
        HistoryCheckCase{"sound history", [](HistoryRun&) {}, {}},
        HistoryCheckCase{"not a history",
                         [](HistoryRun& run) {
                           // Overwrites the first 8 bytes, by which the check knows a history; the
                           // entries after them stay whole.
                           auto& log = static_cast<HistoryChecks&>(run).files()["ASSIGN.LOG"];
                           std::fill_n(log.begin(), 8, 'x');
                         },
                         {"ASSIGN.LOG is damaged (it is not a history of changes): every store "
                          "into ASSIGN.REC fails until it is moved aside, and a new history "
                          "begins."}},
        HistoryCheckCase{
            "the history of another record length",
            [](HistoryRun& run) { static_cast<HistoryChecks&>(run).files()["ASSIGN.LOG"][8] = 19; },
            {"ASSIGN.LOG is damaged (it is the history of records of 1043 bytes, "
             "not 1037): every store into ASSIGN.REC fails until it is moved aside, "
             "and a new history begins."}},
        HistoryCheckCase{"an entry in the middle that does not check",
                         [](HistoryRun& run) {
                           // Flipping all bits of a byte is sure to change it, whatever it held.
                           // Byte 40 lies in entry #1, so entry #2 can still be read and the
                           // finding names it as the oldest one left.
                           static_cast<HistoryChecks&>(run).files()["ASSIGN.LOG"][40] ^= 0xff;
                         },
                         {"ASSIGN.LOG is damaged (an entry of the history older than #2 "
                          "cannot be read): the changes older than that cannot be listed; "
                          "stores go on."}},
        HistoryCheckCase{"a torn last entry",
                         [](HistoryRun& run) {
                           auto& log = static_cast<HistoryChecks&>(run).files()["ASSIGN.LOG"];
                           const std::string cut = "KLHF\x40";
                           // Five bytes are too few for an entry, and they stand at the very end,
                           // where a cut-off write leaves them. That makes this a note, while the
                           // same damage further up would be a finding.
                           log.insert(log.end(), cut.begin(), cut.end());
                         },
                         {},
                         {"The last entry of ASSIGN.LOG was cut short before its store began: "
                          "it changed no record, and the next store cuts it away."}},
        HistoryCheckCase{"a store cut short before its record",
                         [](HistoryRun& run) {
                           // The last argument sets how far the store gets: with 1 it ends before
                           // the record is written, with 2, in the next case, after it. The first,
                           // 20, shows up as the minute in 14:20, and the entry is #3 because two
                           // stores came before.
                           static_cast<HistoryChecks&>(run).StoreKilled(20, 1, kAnnaSix, 1);
                         },
                         {"The store into ASSIGN.REC by KLASWORK at 2027-01-04 14:20 (entry #3 "
                          "of ASSIGN.LOG) was cut short: the next program to open ASSIGN.REC "
                          "undoes it, and its record holds what it held before."}},
        HistoryCheckCase{"a store cut short after its record",
                         [](HistoryRun& run) {
                           static_cast<HistoryChecks&>(run).StoreKilled(20, 1, kAnnaSix, 2);
                         },
                         {"The store into ASSIGN.REC by KLASWORK at 2027-01-04 14:20 (entry #3 "
                          "of ASSIGN.LOG) was cut short once its records were written: the next "
                          "program to open ASSIGN.REC writes down that it ended."}}),
    CaseName<HistoryCheckCase>);

}  // namespace
}  // namespace klas::testing
