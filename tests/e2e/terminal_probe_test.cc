// The real terminal end to end: the probe program on a pseudo-terminal, read
// back through a terminal emulator.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "tests/e2e/probe_screen.h"
#include "tests/e2e/pty_session.h"

namespace klas::e2e {
namespace {

// The probe program runs on a pseudo-terminal, and what the emulator behind it received is
// compared with what the probe should have drawn. These options start every session here, with
// extra environment variables where a colour mode or locale is under test. A test first waits for
// the grid, since that shows the probe is drawing and reading keys, and then types, waiting for
// each key's text before it looks at bells, cursor or pen. Typing q ends the probe with status 0.
// Only the last test does without a session and uses a shell pipe.
SessionOptions ProbeOptions(std::vector<std::pair<std::string, std::string>> environment = {}) {
  SessionOptions options;
  options.program = KLAS_PROBE;
  options.folder = std::filesystem::temp_directory_path();
  options.environment = std::move(environment);
  return options;
}

// The cells of the probe's grid that differ from what it drew.
std::string GridMismatches(const PtySession& session) {
  // An empty string means a full match, so the same function serves as the condition and as the
  // failure text. Each byte is both character and attribute of its cell: the cell for 0x41 must
  // show character 0x41 in attribute 0x41.
  std::string mismatches;
  for (int byte = 0; byte < 256; ++byte) {
    const int row = ProbeRow(byte);
    const int column = ProbeColumn(byte);
    if (!session.LooksLike(row, column, static_cast<std::uint8_t>(byte),
                           static_cast<std::uint8_t>(byte))) {
      char line[96];
      std::snprintf(line, sizeof line, "cell %02X shows char %02X attr %02X\n", byte,
                    session.CellChar(row, column), session.CellAttr(row, column));
      mismatches += line;
    }
  }
  return mismatches;
}

// Made to be polled by WaitUntil: it goes through all 256 cells again on each call and keeps
// nothing between calls.
bool GridShown(const PtySession& session) {
  return GridMismatches(session).empty();
}

TEST(TerminalProbe, EveryCharacterInEveryColourInEachColourMode) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> environment;
  };
  const Case cases[] = {
      {"xterm, 16 colours", {}},
      {"Linux console, 8 colours and bold", {{"TERM", "linux"}}},
      {"tmux", {{"TERM", "tmux-256color"}}},
      {"true colour", {{"COLORTERM", "truecolor"}}},
      {"no UTF-8 locale", {{"LANG", "C"}, {"LC_ALL", "C"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The environment is handed over when the program starts, so each mode needs a session of its
    // own.
    PtySession session(ProbeOptions(c.environment));
    ASSERT_TRUE(session.started());
    // An EXPECT, so that a mode that fails still gets its q and the modes after it still run. The
    // mismatches are collected afresh for the message, after the wait has given up.
    EXPECT_TRUE(session.WaitUntil([&] { return GridShown(session); })) << GridMismatches(session);
    session.SendKeys("q");
    EXPECT_EQ(session.WaitForExit(), 0);
  }
}

TEST(TerminalProbe, KeysArriveAsPcKeyTexts) {
  struct Case {
    std::string typed;
    std::string shown;
  };
  const Case cases[] = {
      {"\x1b[A", "KEY 00 48"},    {"\x1bOD", "KEY 00 4B"},    {"\x1bOP", "KEY 00 3B"},
      {"\x1b[1;3S", "KEY 00 6B"}, {"\x1b[1;5C", "KEY 00 74"}, {"\x1b[3~", "KEY 00 53"},
      {"\x1b", "KEY 1B"},         {"\x1bx", "KEY 00 2D"},     {"\r", "KEY 0D"},
      {"\x7f", "KEY 08"},         {"\x03", "KEY 03"},         {"\x1a", "KEY 1A"},
      {"\xc3\xa9", "KEY 82"},     {"\x1b[200~", "KEY 1B"},  // swallowed whole: no change
      {"\xe2\x95\x90", "KEY CD"},
  };
  PtySession session(ProbeOptions());
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.WaitUntil([&] { return GridShown(session); }));
  for (const Case& c : cases) {
    session.SendKeys(c.typed);
    // The swallowed sequence draws nothing, and the row still shows KEY 23 from the case before.
    // The Escape after it gives the wait something to see.
    if (c.typed == "\x1b[200~") {
      session.SendKeys("\x1b");  // the next key after the swallowed sequence
    }
    // The wait must come before the # below: a lone Escape with # close behind could be read as
    // one key, as Escape and x are in this table.
    EXPECT_TRUE(session.WaitForText(kProbeKeyRow, c.shown + " "))
        << ::testing::PrintToString(c.typed) << " shows " << session.RowText(kProbeKeyRow);
    session.SendKeys("#");  // so that the same key text twice is seen twice
    // Later cases rely on this reset, because a row still showing the old key would satisfy a wait
    // for the same text at once. Hence the ASSERT.
    ASSERT_TRUE(session.WaitForText(kProbeKeyRow, "KEY 23 "));
  }
  session.SendKeys("q");
  EXPECT_EQ(session.WaitForExit(), 0) << "Ctrl+C and Ctrl+Z are keys, not signals";
}

TEST(TerminalProbe, BellAndRefusedCharacters) {
  PtySession session(ProbeOptions());
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.WaitUntil([&] { return GridShown(session); }));
  session.SendKeys("b");
  EXPECT_TRUE(session.WaitForText(kProbeKeyRow, "KEY 62 "));
  session.SendKeys("\xe2\x82\xac");  // the euro sign: not in the code page
  session.SendKeys("z");
  // Keys are handled in the order typed, so once z is shown the refused character has been dealt
  // with too, and its bell can be counted after the exit.
  EXPECT_TRUE(session.WaitForText(kProbeKeyRow, "KEY 7A "));
  session.SendKeys("q");
  EXPECT_EQ(session.WaitForExit(), 0);
  EXPECT_EQ(session.Bells(), 2) << "one for b, one for the refused character";
}

TEST(TerminalProbe, CursorShownOnlyDuringLineEntry) {
  PtySession session(ProbeOptions());
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.WaitUntil([&] { return GridShown(session); }));
  EXPECT_FALSE(session.CursorPos().visible);
  session.SendKeys("l");
  // The literal is split because a hex escape takes every hex digit that follows: \x7fc would be
  // read as one character.
  session.SendKeys(
      "ab\x7f"
      "c\xc3\xa9");
  EXPECT_TRUE(session.WaitUntil([&] {
    // The backspace removes b, which leaves a, c and é. Three cells from column 1 put the cursor
    // in column 4.
    return session.CursorPos() == Cursor{22, 4, true};
  })) << "cursor at "
      << session.CursorPos().row << "," << session.CursorPos().column;
  // The two UTF-8 bytes of é become the single byte 82 on the screen.
  EXPECT_EQ(session.RowText(kProbeEntryRow).substr(0, 4), "ac\x82 ");
  session.SendKeys("\r");
  EXPECT_TRUE(session.WaitForText(kProbeLineRow, "LINE ac\x82"));
  EXPECT_TRUE(session.WaitUntil([&] { return session.CursorPos() == Cursor{20, 5, false}; }));
}

TEST(TerminalProbe, LeavingKeepsTheLastScreenAndGivesTheTerminalBack) {
  PtySession session(ProbeOptions());
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.WaitUntil([&] { return GridShown(session); }));
  session.SendKeys("x");
  ASSERT_TRUE(session.WaitForText(kProbeKeyRow, "KEY 78 "));
  // The pen must be in a colour of the probe's here, or finding it at its default after the exit
  // would prove nothing.
  EXPECT_FALSE(session.PenIsDefault());
  session.SendKeys("q");
  EXPECT_EQ(session.WaitForExit(), 0);
  EXPECT_EQ(GridMismatches(session), "") << "nothing cleared";
  // The parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(session.CursorPos(), (Cursor{20, 5, true})) << "cursor shown where it was left";
  EXPECT_TRUE(session.PenIsDefault());
}

TEST(TerminalProbe, SignalsGiveTheTerminalBack) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    PtySession session(ProbeOptions());
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(session.WaitUntil([&] { return GridShown(session); }));
    session.Signal(signal);
    // As a shell reports a signal: SIGTERM is 15, so the status is 143.
    EXPECT_EQ(session.WaitForExit(), 128 + signal);
    EXPECT_EQ(GridMismatches(session), "");
    EXPECT_TRUE(session.CursorPos().visible);
    EXPECT_TRUE(session.PenIsDefault());
  }
}

TEST(TerminalProbe, SmallTerminalAsksToBeMadeLarger) {
  SessionOptions options = ProbeOptions();
  options.columns = 70;
  options.rows = 20;
  PtySession session(options);
  ASSERT_TRUE(session.started());
  // Broken between words, not where the window ends.
  EXPECT_TRUE(session.WaitUntil([&] {
    // This part is exactly 70 characters long and fills the row, so the space after it is dropped
    // at the break and the next row starts with the number.
    return session.RowText(1).starts_with(
               "KLAS needs a terminal of at least 80 columns and 25 rows; this one has") &&
           session.RowText(2).starts_with("70 x 20. Please make it larger.");
  })) << session.RowText(1)
      << "|" << session.RowText(2);
  session.SendKeys("b");  // typed at the hidden screen: dropped, so no bell
  // A dropped key shows nothing to wait for; give the program time to read it
  // before the window grows.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  session.Resize(80, 25);
  EXPECT_TRUE(session.WaitUntil([&] { return GridShown(session); })) << GridMismatches(session);
  session.SendKeys("z");
  EXPECT_TRUE(session.WaitUntil([&] {
    return session.RowText(kProbeKeyRow).starts_with("KEY 7A ");
  })) << session.RowText(kProbeKeyRow);
  EXPECT_EQ(session.Bells(), 0) << "a key acted while the screen was hidden";

  session.Resize(100, 30);  // larger: the screen at the top-left, the rest blank
  // The grid looks the same before and after this resize, so a key's text is what the test can
  // wait for.
  session.SendKeys("w");
  EXPECT_TRUE(session.WaitForText(kProbeKeyRow, "KEY 77 "));
  EXPECT_EQ(GridMismatches(session), "");
  for (int row = 1; row <= 30; ++row) {
    // Rows 1 to 25 are checked from column 81, the rows below from column 1: 500 cells beside the
    // screen and 500 under it.
    for (int column = row > 25 ? 1 : 81; column <= 100; ++column) {
      ASSERT_EQ(session.CellChar(row, column), ' ') << row << "," << column;
    }
  }
  session.SendKeys("q");
  EXPECT_EQ(session.WaitForExit(), 0);
}

TEST(TerminalProbe, RefusesToRunWithoutATerminal) {
  // The quotes keep a path with spaces in one piece for the shell. The errors are joined to the
  // output because popen reads only the output.
  const std::string command = std::string("'") + KLAS_PROBE + "' </dev/null 2>&1";
  FILE* run = popen(command.c_str(), "r");
  ASSERT_NE(run, nullptr);
  std::string output;
  char bytes[256];
  // A line longer than 255 bytes arrives in pieces, which appending joins again.
  while (std::fgets(bytes, sizeof bytes, run) != nullptr) {
    output += bytes;
  }
  const int status = pclose(run);
  // pclose gives a wait status, not an exit code, so it is taken apart first. Status 1 also tells
  // a refusal from the shell's 127 for a program it cannot find.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(output, "KLAS must be started on a terminal, and its input is not one.\n");
}

}  // namespace
}  // namespace klas::e2e
