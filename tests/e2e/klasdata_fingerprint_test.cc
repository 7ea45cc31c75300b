// The real klasdata and a real record program on one record: an export, a
// change of a record in the program, then the older CSV, edited, imported
// with --replace. The change made in the program is never undone unseen: an
// edit of another field goes in beside it, one of the same field is refused.
#include <gtest/gtest.h>

#include "tests/e2e/durability.h"
#include "tests/e2e/package_folder.h"
#include "tests/e2e/tool_run.h"
#include "tests/exchange/csv_cells.h"

namespace klas::e2e {
namespace {

using ::klas::testing::Cells;
using ::klas::testing::CellsOf;
using ::klas::testing::CsvOf;

class StaleCsv : public PackageFolder, public ::testing::WithParamInterface<const RecordKind*> {
 protected:
  void SetUp() override {
    PackageFolder::SetUp();
    scratch_ = folder_ / "scratch";
    fs::create_directory(scratch_);
  }
  ToolRun Klasdata(const std::vector<std::string>& args) {
    ToolOptions options;
    options.folder = folder_;
    options.scratch = scratch_;
    options.limit = kWaitLimit;
    return RunTool((kPackage / "klasdata").string(), args, options);
  }
  // The CSV exported now, as cells.
  Cells Exported() {
    const ToolRun run = Klasdata({"export", GetParam()->record_file, "-o", "scratch/out.csv"});
    EXPECT_EQ(run.status, 0) << run.err;
    return CellsOf(ReadBytes(scratch_ / "out.csv"));
  }
  // Writes `cells` as the CSV `name` of the scratch folder; its path from
  // the working folder.
  std::string Saved(const Cells& cells, const std::string& name) {
    std::ofstream(scratch_ / name, std::ios::binary) << CsvOf(cells);
    return "scratch/" + name;
  }

  fs::path scratch_;
};

// Each record's values in the form's first fields.
std::vector<std::string> Values(const RecordKind& kind, const std::string& name,
                                const std::string& which) {
  std::vector<std::string> values{name};
  for (std::size_t i = 1; i < kind.fields.size(); ++i) {
    std::string value = std::to_string(i) + which;
    value.resize(std::min(value.size(), kind.fields[i].width));
    values.push_back(value);
  }
  return values;
}

TEST_P(StaleCsv, IsMergedOrRefusedAndLosesNothing) {
  const RecordKind& kind = *GetParam();
  const std::vector<std::string> anna = Values(kind, "ANNA", "OLD");
  const std::vector<std::string> bert = Values(kind, "BERT", "OLD");
  std::ofstream(folder_ / kind.record_file, std::ios::binary)
      << kind.bytes(anna) + kind.bytes(bert);
  const Cells old_export = Exported();
  ASSERT_EQ(old_export.size(), 3u);
  ASSERT_EQ(old_export[0].back(), "Fingerprint");

  // A teacher changes Bert's second field in the program.
  std::vector<std::string> changed = bert;
  changed[1] = "PROG";
  {
    PtySession session(OptionsFor(kind, folder_));
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(ChangeToSaveMenu(session, kind, bert, changed));
    session.SendKeys("s");
    ASSERT_TRUE(session.WaitUntil([&] { return ShowsValues(session, kind, changed); }))
        << ScreenText(session);
    session.SendKeys("q");
    EXPECT_EQ(session.WaitForExit(), 0);
  }
  const std::string after_program = kind.bytes(anna) + kind.bytes(changed);
  ASSERT_EQ(Difference(ReadBytes(folder_ / kind.record_file), after_program, kind), "");

  // Another teacher changes Bert's second field too in the older CSV (row 3;
  // the columns follow the form, after the record's number): refused, with
  // the three values, on a dry run as on an import.
  const std::string second = old_export[0][2];
  const std::string third = old_export[0][3];
  Cells same_field = old_export;
  same_field[2][2] = "ROW";
  const std::string stale = Saved(same_field, "stale.csv");
  const std::string refusal = "klasdata: Nothing was stored in " + kind.record_file +
                              "; the CSV has 1 problem:\n  row 3, " + second +
                              " (C) was changed both ways since the export: \"" + bert[1] +
                              "\" as exported, \"PROG\" now, \"ROW\" in this row; give --force "
                              "to store the row's value\n";
  for (const bool dry_run : {true, false}) {
    SCOPED_TRACE(dry_run ? "a dry run" : "an import");
    std::vector<std::string> args{"import", "--replace"};
    if (dry_run) {
      args.push_back("--dry-run");
    }
    args.insert(args.end(), {stale, kind.record_file});
    const ToolRun run = Klasdata(args);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.err, refusal);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Difference(ReadBytes(folder_ / kind.record_file), after_program, kind), "");
    EXPECT_FALSE(fs::exists(folder_ / kind.undo_file));
  }

  // The older CSV with Bert's third field corrected instead: the dry run
  // shows the merge cell by cell, and the import stores the correction
  // beside the program's change.
  Cells other_field = old_export;
  other_field[2][3] = "EDITED";
  const std::string merging = Saved(other_field, "other.csv");
  ToolRun run = Klasdata({"import", "--replace", "--dry-run", merging, kind.record_file});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kind.record_file +
                         ": 1 record would be changed in place (2); nothing was written (a dry "
                         "run).\n"
                         "  row 3, " +
                         second + " (C): \"PROG\" kept (changed since the export)\n  row 3, " +
                         third + " (D): \"" + bert[2] +
                         "\" → \"EDITED\"\n"
                         "1 record left as it was (1): its row holds nothing new.\n"
                         "1 record changed since the export (2): its row's changes go beside "
                         "the newer ones, which it keeps.\n");
  EXPECT_EQ(Difference(ReadBytes(folder_ / kind.record_file), after_program, kind), "");
  run = Klasdata({"import", "--replace", merging, kind.record_file});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
            kind.record_file + ": 1 record changed in place (2).");
  std::vector<std::string> both = changed;
  both[2] = "EDITED";
  EXPECT_EQ(
      Difference(ReadBytes(folder_ / kind.record_file), kind.bytes(anna) + kind.bytes(both), kind),
      "");

  // The older CSV with a correction of Anna instead: Bert's row, still as
  // exported, is passed over, and his record keeps both changes.
  Cells anna_only = old_export;
  anna_only[1][2] = "ANNA NEW";
  run = Klasdata({"import", "--replace", Saved(anna_only, "anna.csv"), kind.record_file});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kind.record_file +
                         ": 1 record changed in place (1).\n"
                         "1 record changed since the export kept as it is now (2): its row is "
                         "as exported, so it holds nothing new.\n");
  std::vector<std::string> anna_new = anna;
  anna_new[1] = "ANNA NEW";
  EXPECT_EQ(Difference(ReadBytes(folder_ / kind.record_file),
                       kind.bytes(anna_new) + kind.bytes(both), kind),
            "");

  // With --force, the row changed both ways goes over it all the same, its
  // every value, and its dry run shows first what would be undone.
  const std::string before_force = ReadBytes(folder_ / kind.record_file);
  run = Klasdata({"import", "--replace", "--force", "--dry-run", stale, kind.record_file});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("  row 3, " + second + " (C): \"PROG\" → \"ROW\"\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  row 3, " + third + " (D): \"EDITED\" → \"" + bert[2] + "\"\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(ReadBytes(folder_ / kind.record_file), before_force);
  run = Klasdata({"import", "--replace", "--force", stale, kind.record_file});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
            kind.record_file + ": 2 records changed in place (1 and 2).");
  std::vector<std::string> forced = bert;
  forced[1] = "ROW";
  EXPECT_EQ(Difference(ReadBytes(folder_ / kind.record_file), kind.bytes(anna) + kind.bytes(forced),
                       kind),
            "");

  // Without the history, nothing tells what the row was exported from: a
  // stale row is refused as it always was.
  fs::remove(folder_ / kind.history_file);
  const std::string before_refusal = ReadBytes(folder_ / kind.record_file);
  run = Klasdata({"import", "--replace", merging, kind.record_file});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.err.find("record 2 was changed since this row was exported"), std::string::npos)
      << run.err;
  EXPECT_EQ(ReadBytes(folder_ / kind.record_file), before_refusal);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, StaleCsv, ::testing::Values(&SheetKind(), &TestKind()),
                         [](const auto& param_info) { return param_info.param->label; });

}  // namespace
}  // namespace klas::e2e
