// Class reports on paper: the PDF read back with poppler's pdftotext and
// pdfinfo, as a teacher's PDF reader would show it.
#include "report/report_pdf.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "tests/assign/sheet.h"
#include "tests/exam/test_record.h"

namespace klas::testing {
namespace {

namespace fs = std::filesystem;

// The standard output of a command.
std::string Output(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return output;
  }
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    output.append(chunk, got);
  }
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return output;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) {
    words.push_back(word);
  }
  return words;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  // The end of the page, a form feed, and the blank lines before it.
  while (!lines.empty() && Words(lines.back()).empty()) {
    lines.pop_back();
  }
  return lines;
}

struct PlacedWord {
  std::string text;
  double top = 0, bottom = 0;
};

// A report made of `bytes` and drawn as a PDF in a file of its own.
class ReportPdfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) / ("klas-report-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    pdf_ = folder_ / "report.pdf";
  }
  void TearDown() override { fs::remove_all(folder_); }

  void Draw(const std::vector<std::uint8_t>& bytes, RecordKind kind, const ReportRequest& request,
            Paper paper = *PaperNamed("a4")) {
    const MadeReport made = ReportOfBytes(bytes, kind, request, "ASSIGN.REC", "1 March 2027");
    ASSERT_TRUE(made.report.has_value()) << made.refusal;
    Report report = *made.report;
    report.title = title_;
    report.byline = byline_;
    auto pdf = ReportPdf(report, paper);
    ASSERT_TRUE(pdf.ok()) << pdf.status().message();
    std::ofstream(pdf_, std::ios::binary) << pdf.value();
  }

  // The text of page `page` (0: every page), laid out as on paper.
  std::string Text(int page = 0) {
    const std::string pages =
        page == 0 ? "" : " -f " + std::to_string(page) + " -l " + std::to_string(page);
    return Output("pdftotext -layout" + pages + " '" + pdf_.string() + "' -");
  }
  int Pages() {
    std::smatch match;
    const std::string info = Output("pdfinfo '" + pdf_.string() + "'");
    EXPECT_TRUE(std::regex_search(info, match, std::regex("Pages: +([0-9]+)"))) << info;
    return match.empty() ? 0 : std::stoi(match[1]);
  }
  // Each page's size in whole points, width first.
  std::vector<std::pair<int, int>> Sizes() {
    const std::string info =
        Output("pdfinfo -f 1 -l " + std::to_string(Pages()) + " '" + pdf_.string() + "'");
    std::vector<std::pair<int, int>> sizes;
    const std::regex size("size: +([0-9.]+) x ([0-9.]+) pts");
    for (auto it = std::sregex_iterator(info.begin(), info.end(), size);
         it != std::sregex_iterator(); ++it) {
      sizes.emplace_back(std::lround(std::stod((*it)[1])), std::lround(std::stod((*it)[2])));
    }
    return sizes;
  }

  // Each page's words where pdftotext -bbox finds them, in points from the
  // page's top.
  std::vector<std::vector<PlacedWord>> PlacedWords() {
    const std::string xhtml = Output("pdftotext -bbox '" + pdf_.string() + "' -");
    std::vector<std::vector<PlacedWord>> pages;
    const std::regex item(
        "<page |<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" "
        "yMax=\"([0-9.]+)\">([^<]*)</word>");
    for (auto it = std::sregex_iterator(xhtml.begin(), xhtml.end(), item);
         it != std::sregex_iterator(); ++it) {
      const std::smatch& m = *it;
      if (!m[1].matched) {
        pages.emplace_back();
      } else if (!pages.empty()) {
        pages.back().push_back({m[5], std::stod(m[2]), std::stod(m[4])});
      }
    }
    return pages;
  }

  fs::path folder_;
  fs::path pdf_;
  // What heads the pages drawn: the teacher's title and the line under it.
  std::string title_;
  std::string byline_;
};

TEST_F(ReportPdfTest, HoldsEveryStudentLessonAndGradeOfAClassInOrder) {
  const std::vector<std::string> lessons = {"READING", "SPELLING", "SUMS", "DRAWING", "MUSIC"};
  const std::vector<std::pair<std::string, std::vector<std::string>>> students = {
      {"CARLA", {"A", "B+", "7", "C", "8"}},
      {"ANNA SMITH", {"B", "A-", "9", "A", "6"}},
      {"BERT", {"C", "B", "6", "B", "7"}},
      {"DAN", {"A", "C", "8", "A", "9"}},
  };
  std::vector<Sheet> sheets;
  for (const auto& [name, grades] : students) {
    Sheet sheet{name, "CLASS 5", {}};
    for (std::size_t k = 0; k < lessons.size(); ++k) {
      sheet.lessons.push_back({lessons[k], grades[k]});
    }
    sheets.push_back(sheet);
  }
  sheets.push_back({"ZED", "CLASS 6", {{"SUMS", "5"}}});
  Draw(SheetBytes(sheets), RecordKind::kSheets, {"CLASS 5", std::nullopt});
  EXPECT_EQ(Pages(), 1);
  const std::vector<std::string> lines = Lines(Text());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(Words(lines[0]), (std::vector<std::string>{"CLASS", "5", "·", "Assignment", "sheets",
                                                       "ASSIGN.REC", "·", "1", "March", "2027"}));
  // The header, then the students in name order, each row its grades in
  // the lessons' order, then the counts and the figures.
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : lines) {
    if (!Words(line).empty() && line != lines[0]) {
      rows.push_back(Words(line));
    }
  }
  ASSERT_GE(rows.size(), 8u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Student", "READING", "SPELLING", "SUMS", "DRAWING",
                                               "MUSIC"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"ANNA", "SMITH", "B", "A-", "9", "A", "6"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"BERT", "C", "B", "6", "B", "7"}));
  EXPECT_EQ(rows[3], (std::vector<std::string>{"CARLA", "A", "B+", "7", "C", "8"}));
  EXPECT_EQ(rows[4], (std::vector<std::string>{"DAN", "A", "C", "8", "A", "9"}));
  // READING: A twice, B, C; SUMS and MUSIC are numbers.
  EXPECT_EQ(rows[5], (std::vector<std::string>{"How", "many", "A", "2", "A-", "1", "6", "1", "A",
                                               "2", "6", "1"}));
  EXPECT_EQ(rows[6], (std::vector<std::string>{"B", "1", "B+", "1", "7", "1", "B", "1", "7", "1"}));
  const auto mean =
      std::find_if(rows.begin(), rows.end(), [](const auto& row) { return row[0] == "Mean"; });
  ASSERT_NE(mean, rows.end());
  EXPECT_EQ(*mean, (std::vector<std::string>{"Mean", "7.5", "7.5"}));
  EXPECT_EQ(*std::next(mean), (std::vector<std::string>{"Median", "7.5", "7.5"}));
  EXPECT_EQ(rows.back(), (std::vector<std::string>{"Page", "1", "of", "1"}));
  EXPECT_EQ(Text().find("ZED"), std::string::npos);
}

TEST_F(ReportPdfTest, GoesOnOverPagesWithTheHeaderAndTheStudentsRepeated) {
  std::vector<Sheet> sheets;
  for (int s = 1; s <= 40; ++s) {
    Sheet sheet{"STUDENT " + std::to_string(100 + s), "CLASS 5", {}};
    for (int l = 1; l <= 34; ++l) {
      sheet.lessons.push_back({"LESSON" + std::to_string(l), std::to_string((s + l) % 10 + 1)});
    }
    sheets.push_back(sheet);
  }
  Draw(SheetBytes(sheets), RecordKind::kSheets, {});
  const int pages = Pages();
  ASSERT_GE(pages, 4);  // too wide and too long for one
  std::map<std::string, int> seen_on_pages;
  std::vector<std::string> order;  // the students down the pages of the first lessons
  for (int page = 1; page <= pages; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const std::vector<std::string> lines = Lines(Text(page));
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ(Words(lines[0]).front(), "CLASS");
    EXPECT_NE(lines[0].find("ASSIGN.REC · 1 March 2027"), std::string::npos);
    EXPECT_EQ(Words(lines.back()), (std::vector<std::string>{"Page", std::to_string(page), "of",
                                                             std::to_string(pages)}));
    const auto header = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("Student") != std::string::npos;
    });
    if (header == lines.end()) {
      continue;  // a page of figures under the table
    }
    const std::vector<std::string> names = Words(*header);
    EXPECT_EQ(names[0], "Student");
    ASSERT_GT(names.size(), 1u);
    for (auto it = std::next(header); it != lines.end(); ++it) {
      const std::vector<std::string> row = Words(*it);
      if (row.size() > 2 && row[0] == "STUDENT") {
        EXPECT_EQ(row.size(), names.size() + 1) << *it;
        ++seen_on_pages[row[1]];
        if (names[1] == "LESSON1") {
          order.push_back(row[1]);
        }
      }
    }
    for (const std::string& name : names) {
      seen_on_pages[name]++;
    }
  }
  // Every student in name order on the first lessons' pages, and on the
  // pages of every other part of the lessons.
  std::vector<std::string> expected;
  for (int s = 101; s <= 140; ++s) {
    expected.push_back(std::to_string(s));
  }
  EXPECT_EQ(order, expected);
  const int parts = seen_on_pages["101"];
  EXPECT_GE(parts, 2);
  for (const std::string& name : expected) {
    EXPECT_EQ(seen_on_pages[name], parts) << name;
  }
  for (int l = 1; l <= 34; ++l) {
    EXPECT_GE(seen_on_pages["LESSON" + std::to_string(l)], 1) << l;
  }
  EXPECT_GT(seen_on_pages["Student"], parts);  // the header on every page of rows
}

// However full a page, its last row stays clear of the page number under
// it. Headers of one line and of two leave different room for rows, on
// paper upright and on its side.
TEST_F(ReportPdfTest, KeepsTheRowsOfAFullPageClearOfThePageNumber) {
  struct Case {
    const char* paper;
    int lessons;          // many lie the page on its side
    std::string lesson;   // the lessons' name: one line of header, or two
    bool byline = false;  // a line under the title takes room from the rows
  };
  const Case cases[] = {
      {"a4", 1, "SUMS"},           {"a4", 1, "SUMS AND FRACTIONS OF THE TERM"},
      {"a4", 20, "SUMS"},          {"a4", 20, "SUMS AND FRACTIONS OF THE TERM"},
      {"letter", 1, "SUMS"},       {"letter", 1, "SUMS AND FRACTIONS OF THE TERM"},
      {"a4", 1, "SUMS", true},     {"a4", 20, "SUMS AND FRACTIONS OF THE TERM", true},
      {"letter", 1, "SUMS", true},
  };
  // The room between the bottom of the last row's letters and the top of
  // the page number's. A row's letters end a point and a half over its
  // bottom, and the page number's start more than 11 points under the room
  // for rows; a row more than fits comes within a few points of it.
  constexpr double kClearance = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.paper) + ", " + std::to_string(c.lessons) + " lessons named " +
                 c.lesson + (c.byline ? ", with a byline" : ""));
    byline_ = c.byline ? "Hillside Primary  ·  Term: Spring 2027" : "";
    std::vector<Sheet> sheets;
    for (int s = 1; s <= 90; ++s) {
      Sheet sheet{"STUDENT " + std::to_string(100 + s), "CLASS 5", {}};
      for (int l = 1; l <= c.lessons; ++l) {
        sheet.lessons.push_back({c.lesson + " " + std::to_string(l), std::to_string(s % 10)});
      }
      sheets.push_back(sheet);
    }
    Draw(SheetBytes(sheets), RecordKind::kSheets, {}, *PaperNamed(c.paper));
    const auto pages = PlacedWords();
    ASSERT_GE(pages.size(), 2u);
    for (std::size_t p = 0; p < pages.size(); ++p) {
      const std::vector<PlacedWord>& words = pages[p];
      // The page number: the lowest "Page" on the page.
      const PlacedWord* foot = nullptr;
      for (const PlacedWord& word : words) {
        if (word.text == "Page" && (foot == nullptr || word.top > foot->top)) {
          foot = &word;
        }
      }
      ASSERT_NE(foot, nullptr) << "page " << p + 1;
      const PlacedWord* lowest = nullptr;
      for (const PlacedWord& word : words) {
        if (word.top < foot->top - 1 && (lowest == nullptr || word.bottom > lowest->bottom)) {
          lowest = &word;
        }
      }
      ASSERT_NE(lowest, nullptr) << "page " << p + 1;
      EXPECT_GE(foot->top - lowest->bottom, kClearance)
          << "page " << p + 1 << ": \"" << lowest->text << "\" ends at " << lowest->bottom
          << " pt, the page number starts at " << foot->top << " pt";
    }
  }
}

// Every page of a report is headed by the teacher's title on its title line
// and the school, teacher and term on the line under it.
TEST_F(ReportPdfTest, HeadsEveryPageWithTheTitleAndTheByline) {
  std::vector<Sheet> sheets;
  for (int s = 1; s <= 80; ++s) {
    sheets.push_back({"STUDENT " + std::to_string(100 + s),
                      s <= 70 ? "CLASS 5" : "CLASS 6",
                      {{"SUMS", std::to_string(s % 10)}}});
  }
  title_ = "End of term";
  byline_ = "Hillside Primary  ·  Teacher: Ms Grün  ·  Term: Spring 2027";
  Draw(SheetBytes(sheets), RecordKind::kSheets, {});
  const int pages = Pages();
  ASSERT_GE(pages, 3);
  for (int page = 1; page <= pages; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    std::vector<std::string> lines = Lines(Text(page));
    std::erase_if(lines, [](const std::string& line) { return Words(line).empty(); });
    ASSERT_GT(lines.size(), 2u);
    const std::string klass = page < pages ? "CLASS 5" : "CLASS 6";
    EXPECT_NE(lines[0].find(klass + " · End of term"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("ASSIGN.REC · 1 March 2027"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("Assignment sheets"), std::string::npos) << lines[0];
    EXPECT_EQ(Words(lines[1]), Words(byline_));
    EXPECT_EQ(Words(lines[2])[0], "Student");
  }
}

TEST_F(ReportPdfTest, ShowsTheCodePageAsTheScreenDoes) {
  // 8Fh Å, 82h é, 94h ö, C9h ╔, CDh ═, BBh ╗, ABh ½, 01h ☺.
  Draw(SheetBytes({{"\x8FSA N\x94RD", "\xC9\xCD\xBB 5", {{"CR\x82PES \xAB", "\x01"}}}}),
       RecordKind::kSheets, {});
  const std::string text = Text();
  for (const char* glyphs : {"ÅSA NöRD ☺", "╔═╗ 5 · Assignment sheets", "CRéPES", "½"}) {
    EXPECT_NE(text.find(glyphs), std::string::npos) << glyphs << " in\n" << text;
  }
}

TEST_F(ReportPdfTest, LiesOnItsSideOnlyForAWideTableOnTheSystemsPaper) {
  struct Case {
    int lessons;
    const char* paper;
    std::pair<int, int> size;
  };
  const Case cases[] = {
      {3, "a4", {595, 842}},
      {20, "a4", {842, 595}},
      {3, "letter", {612, 792}},
      {20, "letter", {792, 612}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lessons) + " lessons on " + c.paper);
    Sheet sheet{"ANNA", "5", {}};
    for (int l = 1; l <= c.lessons; ++l) {
      sheet.lessons.push_back({"LESSON " + std::to_string(l), "A"});
    }
    Draw(SheetBytes({sheet}), RecordKind::kSheets, {}, *PaperNamed(c.paper));
    for (const auto& size : Sizes()) {
      EXPECT_EQ(size, c.size);
    }
  }
}

TEST_F(ReportPdfTest, GivesTestRecordsTheirScoresAndAStudentsCard) {
  std::vector<std::uint8_t> bytes;
  const std::pair<const char*, const char*> tests[] = {
      {"ANNA", "62"}, {"BERT", "95"}, {"ANNA", "78"}, {"CARL", "71"}};
  for (const auto& [name, score] : tests) {
    TestRecord record = Sample(name);
    record.values[10] = score;
    const std::string text = record.Bytes();
    bytes.insert(bytes.end(), text.begin(), text.end());
  }
  Draw(bytes, RecordKind::kTests, {});
  std::string text = Text();
  EXPECT_NE(text.find("SCIENCE 7B · PLANTS AND LIGHT · Test records"), std::string::npos) << text;
  EXPECT_NE(text.find("Scores: mean 76.5, median 74.5, lowest 62, highest 95 (4 scores)."),
            std::string::npos)
      << text;
  for (const char* label : {"60–64", "65–69", "95–99"}) {
    EXPECT_NE(text.find(label), std::string::npos) << label;
  }
  Draw(bytes, RecordKind::kTests, {std::nullopt, "ANNA"});
  text = Text();
  EXPECT_NE(text.find("ANNA · Record card"), std::string::npos) << text;
  EXPECT_NE(text.find("Scores, test by test"), std::string::npos) << text;
  EXPECT_EQ(text.find("BERT"), std::string::npos);
}

// Cards for a class: each student's on a page of its own, with the tests'
// dates along the chart's axis, the behavioural grades and the comments.
TEST_F(ReportPdfTest, GivesEachStudentsCardAPageOfItsOwn) {
  struct Taken {
    const char* name;
    const char* date;
    const char* score;
    const char* comment;
  };
  const Taken tests[] = {
      {"ZOE", "01/02/2027", "62", "TRIED HARD"}, {"ANNA", "02/02/2027", "78", "NEAT WORK"},
      {"ZOE", "09/02/2027", "70", ""},           {"ANNA", "16/02/2027", "88", "BEST YET"},
      {"MIKE", "03/02/2027", "55", "SPOKE UP"},  {"ZOE", "23/02/2027", "81", "MUCH BETTER"},
  };
  std::vector<std::uint8_t> bytes;
  for (const Taken& test : tests) {
    TestRecord record = Sample(test.name);
    record.values[1] = test.date;
    record.values[10] = test.score;
    record.values[18] = test.comment;
    const std::string text = record.Bytes();
    bytes.insert(bytes.end(), text.begin(), text.end());
  }
  ReportRequest request;
  request.cards = true;
  Draw(bytes, RecordKind::kTests, request);
  ASSERT_EQ(Pages(), 3);
  const std::vector<std::vector<std::string>> on_page = {
      {"ANNA · SCIENCE 7B", "02/02/2027", "16/02/2027", "NEAT WORK", "BEST YET"},
      {"MIKE · SCIENCE 7B", "03/02/2027", "SPOKE UP"},
      {"ZOE · SCIENCE 7B", "01/02/2027", "09/02/2027", "23/02/2027", "TRIED HARD", "MUCH BETTER"},
  };
  for (int page = 1; page <= 3; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const std::string text = Text(page);
    const std::vector<std::string> lines = Lines(text);
    ASSERT_FALSE(lines.empty());
    const std::vector<std::string>& expected = on_page[static_cast<std::size_t>(page - 1)];
    EXPECT_NE(lines[0].find(expected[0] + " · Record card"), std::string::npos) << lines[0];
    for (const std::string& word : expected) {
      EXPECT_NE(text.find(word), std::string::npos) << word << " in\n" << text;
    }
    // The seven behavioural grades of the sample under their headers.
    EXPECT_NE(text.find("Attentiveness"), std::string::npos) << text;
    EXPECT_NE(text.find("Attitude"), std::string::npos) << text;
    for (const char* other : {"ANNA ·", "MIKE ·", "ZOE ·"}) {
      if (!lines[0].starts_with(other)) {
        EXPECT_EQ(text.find(other), std::string::npos) << other << " on the page of " << lines[0];
      }
    }
  }
  // The dates stand along the axis under the chart, in the order stored:
  // below the title "Scores, test by test", on one line.
  const std::vector<std::string> zoe = Lines(Text(3));
  const auto chart = std::find_if(zoe.begin(), zoe.end(), [](const std::string& line) {
    return line.find("Scores, test by test") != std::string::npos;
  });
  ASSERT_NE(chart, zoe.end());
  const auto axis = std::find_if(chart, zoe.end(), [](const std::string& line) {
    return line.find("01/02/2027") != std::string::npos;
  });
  ASSERT_NE(axis, zoe.end());
  EXPECT_EQ(Words(*axis), (std::vector<std::string>{"01/02/2027", "09/02/2027", "23/02/2027"}));
}

// Term figures read back from the paper: each student's weighted figure
// with the lowest score dropped and its grade, worked out by hand, and the
// rules under the table; on the cards, each subject's figure.
TEST_F(ReportPdfTest, GivesTheTermFiguresAndTheirRules) {
  struct Taken {
    const char* name;
    const char* score;
    std::size_t kind;  // 6 written, 7 verbal
  };
  const Taken tests[] = {
      {"CARL", "50", 6}, {"ANNA", "72", 6}, {"CARL", "80", 7}, {"ANNA", "EX", 7},
      {"CARL", "95", 6}, {"ANNA", "84", 7}, {"BEA", "61", 6},
  };
  std::vector<std::uint8_t> bytes;
  for (const Taken& test : tests) {
    TestRecord record = Sample(test.name);
    for (std::size_t k = 6; k <= 9; ++k) {
      record.values[k] = k == test.kind ? "X" : "";
    }
    record.values[10] = test.score;
    const std::string text = record.Bytes();
    bytes.insert(bytes.end(), text.begin(), text.end());
  }
  ReportRequest request;
  TermRules rules;
  rules.weights = {3, 1, 1, 1};
  rules.drop_lowest = 1;
  rules.scale = {{85, "1"}, {70, "2"}, {55, "3"}, {0, "4"}};
  request.term = rules;
  Draw(bytes, RecordKind::kTests, request);
  ASSERT_EQ(Pages(), 2);
  const std::vector<std::string> lines = Lines(Text(2));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("SCIENCE 7B · PLANTS AND LIGHT · term figures"), std::string::npos)
      << lines[0];
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : lines) {
    const std::vector<std::string> words = Words(line);
    if (!words.empty() && (words[0] == "ANNA" || words[0] == "BEA" || words[0] == "CARL")) {
      rows.push_back(words);
    }
  }
  // ANNA: EX left out, 72 dropped, 84 alone. BEA: 61, nothing to drop it
  // for. CARL: 50 dropped, (80 + 3 * 95) / 4 = 91.25.
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"ANNA", "1", "1", "1", "84", "2"},
                                                         {"BEA", "1", "0", "0", "61", "3"},
                                                         {"CARL", "2", "1", "0", "91.25", "1"}}));
  const std::string text = Text(2);
  for (const char* rule :
       {"weighted by kind of test: written 3, verbal 1, worksheet 1, hands-on 1.",
        "The student's lowest score is dropped first; one score always stays.",
        "Grade: 1 from 85, 2 from 70, 3 from 55, 4 from 0.",
        "Scores that are not numbers (ABS, EX) and blank ones are left out of the figures and "
        "counted."}) {
    EXPECT_NE(text.find(rule), std::string::npos) << rule << " in\n" << text;
  }

  request.cards = true;
  Draw(bytes, RecordKind::kTests, request);
  ASSERT_EQ(Pages(), 3);
  const std::string carl = Text(3);
  EXPECT_NE(carl.find("CARL · SCIENCE 7B"), std::string::npos) << carl;
  EXPECT_NE(carl.find("PLANTS AND LIGHT: 91.25, grade 1 (2 scores, the lowest 1 dropped)"),
            std::string::npos)
      << carl;
}

}  // namespace
}  // namespace klas::testing
