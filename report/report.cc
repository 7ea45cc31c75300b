#include "report/report.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <map>
#include <numeric>
#include <span>
#include <unordered_map>

#include "assign/program.h"
#include "exam/program.h"
#include "store/record.h"
#include "store/record_store.h"
#include "store/record_walk.h"
#include "store/undo_file.h"
#include "text/code_page.h"

namespace klas {
namespace {

// A field's text without its trailing blanks; a zero byte shows as a blank
// on the screen and counts as one.
std::string Trimmed(const std::string& field) {
  const std::size_t last = field.find_last_not_of(std::string_view(" \0", 2));
  return field.substr(0, last == std::string::npos ? 0 : last + 1);
}

// The base letter of each code-page letter from 80h to A5h, for putting
// names in order: "Émile" goes with the E's.
constexpr std::string_view kBaseLetters =
    "CUEAAAACEEEIIIAAEAAOOOUUYOU\x9B\x9C\x9D\x9E\x9F"
    "AIOUNN";

// The key by which names go in order: capitals and small letters alike,
// accented letters with their base letter.
std::string OrderKey(std::string_view text) {
  std::string key;
  key.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 'a' && byte <= 'z') {
      key += static_cast<char>(byte - 'a' + 'A');
    } else if (byte >= 0x80 && byte < 0x80 + kBaseLetters.size()) {
      key += kBaseLetters[byte - 0x80];
    } else if (byte == 0xE1) {  // sharp s
      key += "SS";
    } else {
      key += c;
    }
  }
  return key;
}

// True when `a` goes before `b` in name order; the same names by their bytes.
bool NameBefore(const std::string& a, const std::string& b) {
  const std::string key_a = OrderKey(a), key_b = OrderKey(b);
  return key_a != key_b ? key_a < key_b : a < b;
}

// How grades go in the counts: numbers by their value, first; then other
// grades by their letters, "A+" before "A" before "A-".
bool GradeBefore(const std::string& a, const std::string& b) {
  const auto number_a = NumberOf(a), number_b = NumberOf(b);
  if (number_a && number_b) {
    return *number_a != *number_b ? *number_a < *number_b : a < b;
  }
  if (number_a || number_b) {
    return number_a.has_value();
  }
  const auto split = [](const std::string& grade) {
    int rank = 1;
    std::string stem = grade;
    if (!stem.empty() && (stem.back() == '+' || stem.back() == '-')) {
      rank = stem.back() == '+' ? 0 : 2;
      stem.pop_back();
    }
    return std::pair(OrderKey(stem), rank);
  };
  const auto key_a = split(a), key_b = split(b);
  return key_a != key_b ? key_a < key_b : a < b;
}

// The statistics of a run of numbers (not empty).
struct Figures {
  double mean, median, lowest, highest;
};

Figures FiguresOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double sum = std::accumulate(values.begin(), values.end(), 0.0);
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {sum / static_cast<double>(n), median, values.front(), values.back()};
}

// The occupied records of a record file's bytes, each with its number.
struct StoredRecord {
  std::int32_t number;
  RecordBuffer buffer;
};

std::vector<StoredRecord> Occupied(const std::vector<std::uint8_t>& bytes,
                                   const RecordLayout& layout) {
  std::vector<StoredRecord> records;
  const std::size_t length = static_cast<std::size_t>(layout.length());
  for (std::size_t start = 0, number = 1; start < bytes.size(); start += length, ++number) {
    RecordBuffer record(layout);
    const std::size_t got = std::min(length, bytes.size() - start);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(start), got, record.bytes().begin());
    if (!record.IsEmpty()) {
      records.push_back({static_cast<std::int32_t>(number), std::move(record)});
    }
  }
  return records;
}

// The names as a message lists them: "CLASS 5", "CLASS 5 and CLASS 6", ...
std::string Listed(const std::vector<std::string>& names) {
  constexpr std::size_t kMostListed = 12;
  std::string listed;
  for (std::size_t k = 0; k < names.size() && k < kMostListed; ++k) {
    const bool last = k + 1 == names.size();
    listed += (k == 0 ? "" : last ? " and " : ", ") + ("\"" + names[k] + "\"");
  }
  if (names.size() > kMostListed) {
    listed += " and " + std::to_string(names.size() - kMostListed) + " more";
  }
  return listed;
}

std::string ShownName(const std::string& stored, const char* none, const CodePage& cp) {
  return stored.empty() ? none : cp.ToUtf8(stored);
}

// The cells that count the grades of one column (UTF-8, as the table holds
// them), the rows of its bar chart, in the order of the grades.
std::vector<ReportCell> CountCells(const std::unordered_map<std::string, int>& counts,
                                   const CodePage& cp) {
  struct Counted {
    std::string grade;  // in the code page, for the order
    const std::string* shown;
    int count;
  };
  std::vector<Counted> ordered;
  int most = 0;
  for (const auto& [grade, count] : counts) {
    ordered.push_back({cp.FromUtf8(grade).value_or(grade), &grade, count});
    most = std::max(most, count);
  }
  std::sort(ordered.begin(), ordered.end(),
            [](const Counted& a, const Counted& b) { return GradeBefore(a.grade, b.grade); });
  std::vector<ReportCell> cells;
  for (const Counted& counted : ordered) {
    cells.push_back({*counted.shown, static_cast<float>(counted.count) / static_cast<float>(most),
                     counted.count});
  }
  return cells;
}

// What is under one column: the count of each value with its bar, and
// the figures when every value is a number.
struct ColumnSummary {
  std::vector<ReportCell> counted;
  std::optional<Figures> figures;
};

ColumnSummary SummaryOf(const ReportTable& table, std::size_t column, const CodePage& cp) {
  std::unordered_map<std::string, int> counts;
  std::vector<double> numbers;
  bool all_numbers = true;
  for (std::size_t r = 0; r < table.summary_from; ++r) {
    assert(column < table.rows[r].size());
    const std::string& value = table.rows[r][column].text;
    if (value.find_first_not_of(' ') == std::string::npos) {
      continue;
    }
    ++counts[value];
    const auto number = NumberOf(value);
    all_numbers = all_numbers && number.has_value();
    if (number) {
      numbers.push_back(*number);
    }
  }
  ColumnSummary summary{CountCells(counts, cp), std::nullopt};
  if (all_numbers && !numbers.empty()) {
    summary.figures = FiguresOf(numbers);
  }
  return summary;
}

// Adds the figures under the columns from `first` on: the counts of each
// column's values with their bars, then the mean and median of the columns
// whose values are all numbers.
void AddSummary(ReportTable& table, std::size_t first, const CodePage& cp) {
  table.summary_from = table.rows.size();
  const std::size_t columns = table.header.size();
  std::vector<ColumnSummary> summaries(columns);
  std::size_t count_rows = 0;
  bool any_figures = false;
  for (std::size_t c = first; c < columns; ++c) {
    summaries[c] = SummaryOf(table, c, cp);
    count_rows = std::max(count_rows, summaries[c].counted.size());
    any_figures = any_figures || summaries[c].figures.has_value();
  }
  for (std::size_t k = 0; k < count_rows; ++k) {
    std::vector<ReportCell> row(columns);
    if (k == 0) {
      row[0].text = "How many";
    }
    for (std::size_t c = first; c < columns; ++c) {
      if (k < summaries[c].counted.size()) {
        row[c] = summaries[c].counted[k];
      }
    }
    table.rows.push_back(std::move(row));
  }
  if (any_figures) {
    std::vector<ReportCell> mean(columns), median(columns);
    mean[0].text = "Mean";
    median[0].text = "Median";
    for (std::size_t c = first; c < columns; ++c) {
      if (const std::optional<Figures>& figures = summaries[c].figures) {
        mean[c].text = NumberText(figures->mean);
        median[c].text = NumberText(figures->median);
      }
    }
    table.rows.push_back(std::move(mean));
    table.rows.push_back(std::move(median));
  }
}

// A lesson as the columns tell lessons apart: its name, and which of the
// sheet's lessons of that name it is (a name may come twice on a sheet).
using LessonKey = std::pair<std::string, int>;

ReportSection SheetSection(const std::string& klass, std::vector<const StoredRecord*> sheets,
                           const CodePage& cp) {
  namespace f = sheet_fields;
  // Lessons in the order they first appear, the sheets in record order.
  std::map<LessonKey, std::size_t> column_of;
  std::vector<LessonKey> lessons;
  std::vector<std::vector<std::pair<std::size_t, std::string>>> grades_of(sheets.size());
  for (std::size_t s = 0; s < sheets.size(); ++s) {
    std::map<std::string, int> seen;
    for (int lesson = 1; lesson <= f::kLessons; ++lesson) {
      const std::string name = Trimmed(sheets[s]->buffer.Field(f::Lesson(lesson)));
      const std::string grade = Trimmed(sheets[s]->buffer.Field(f::Grade(lesson)));
      if (name.empty() && grade.empty()) {
        continue;
      }
      const LessonKey key{name, ++seen[name]};
      auto [it, added] = column_of.emplace(key, lessons.size() + 1);
      if (added) {
        lessons.push_back(key);
      }
      grades_of[s].emplace_back(it->second, grade);
    }
  }
  std::vector<std::size_t> order(sheets.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return NameBefore(Trimmed(sheets[a]->buffer.Field(f::kName)),
                      Trimmed(sheets[b]->buffer.Field(f::kName)));
  });

  ReportSection section;
  section.heading = ShownName(klass, "(no class)", cp);
  ReportTable& table = section.table;
  table.header.push_back("Student");
  for (const auto& [name, occurrence] : lessons) {
    std::string shown = ShownName(name, "(no name)", cp);
    if (occurrence > 1) {
      shown += " (" + std::to_string(occurrence) + ")";
    }
    table.header.push_back(shown);
  }
  for (const std::size_t s : order) {
    std::vector<ReportCell> row(table.header.size());
    row[0].text = ShownName(Trimmed(sheets[s]->buffer.Field(f::kName)), "(no name)", cp);
    for (const auto& [column, grade] : grades_of[s]) {
      row[column].text = cp.ToUtf8(grade);
    }
    table.rows.push_back(std::move(row));
  }
  AddSummary(table, 1, cp);
  const std::size_t n = sheets.size();
  section.notes.push_back(std::to_string(n) + (n == 1 ? " sheet, " : " sheets, ") +
                          std::to_string(lessons.size()) +
                          (lessons.size() == 1 ? " lesson." : " lessons."));
  return section;
}

// The kinds of test a record marks, in words.
std::string KindsOf(const RecordBuffer& r) {
  namespace f = test_fields;
  const std::pair<int, const char*> kinds[] = {
      {f::kWritten, "written"},
      {f::kVerbal, "verbal"},
      {f::kWorksheet, "worksheet"},
      {f::kHandsOn, "hands-on"},
  };
  std::string marked;
  for (const auto& [field, word] : kinds) {
    const std::string mark = r.Field(field);
    if (mark == "X   " || mark == "x   ") {
      marked += (marked.empty() ? "" : ", ") + std::string(word);
    }
  }
  return marked;
}

constexpr int kBehaviour[] = {
    test_fields::kAttentiveness, test_fields::kManners, test_fields::kPreparedness,
    test_fields::kImprovement,   test_fields::kPartake, test_fields::kNeatness,
    test_fields::kAttitude,
};

// "Scores: mean 7, median 7.5, lowest 4, highest 9 (12 scores; 1 left
// blank).": the figures of `counted` scores, and those left out.
std::string ScoresNote(const Figures& figures, std::size_t counted, std::size_t others,
                       std::size_t blank) {
  std::string note = "Scores: mean " + NumberText(figures.mean) + ", median " +
                     NumberText(figures.median) + ", lowest " + NumberText(figures.lowest) +
                     ", highest " + NumberText(figures.highest) + " (" + std::to_string(counted) +
                     (counted == 1 ? " score" : " scores");
  if (others > 0) {
    note += "; " + std::to_string(others) + (others == 1 ? " is" : " are") +
            " not a number and left out";
  }
  if (blank > 0) {
    note += "; " + std::to_string(blank) + " left blank";
  }
  return note + ").";
}

// The histogram of the scores `numbers`: bins of a round width, at most
// about ten of them, each named by its lowest and highest score.
ReportChart Histogram(const std::vector<double>& numbers, const Figures& figures) {
  ReportChart chart;
  chart.kind = ReportChart::Kind::kBars;
  const double span = figures.highest - figures.lowest;
  double width = 1;
  for (const double step : {1.0, 2.0, 5.0, 10.0, 20.0, 25.0, 50.0, 100.0, 200.0, 500.0, 1000.0}) {
    width = step;
    if (span / step < 10) {
      break;
    }
  }
  while (span / width >= 10) {
    width *= 10;
  }
  const double start = std::floor(figures.lowest / width) * width;
  const auto bins = static_cast<std::size_t>(std::floor((figures.highest - start) / width)) + 1;
  chart.values.assign(bins, 0);
  for (const double number : numbers) {
    const auto bin = std::min(bins - 1, static_cast<std::size_t>((number - start) / width));
    ++chart.values[bin];
  }
  const bool whole =
      std::all_of(numbers.begin(), numbers.end(), [](double n) { return n == std::floor(n); });
  for (std::size_t bin = 0; bin < bins; ++bin) {
    const double low = start + width * static_cast<double>(bin);
    chart.labels.push_back(whole && width == 1 ? NumberText(low)
                           : whole ? NumberText(low) + "–" + NumberText(low + width - 1)
                                   : NumberText(low) + "–" + NumberText(low + width));
  }
  return chart;
}

// The scores' figures under the section, and their chart: a histogram, or
// with `line` each score in turn joined by a line.
void AddScores(ReportSection& section, const std::vector<std::string>& scores,
               const std::string& chart_title, bool line) {
  std::vector<double> numbers;
  std::vector<std::string> labels;
  std::size_t others = 0, blank = 0;
  for (std::size_t k = 0; k < scores.size(); ++k) {
    if (scores[k].empty()) {
      ++blank;
    } else if (const auto number = NumberOf(scores[k])) {
      numbers.push_back(*number);
      labels.push_back(std::to_string(k + 1));
    } else {
      ++others;
    }
  }
  if (numbers.empty()) {
    section.notes.push_back("Scores: none is a number.");
    return;
  }
  const Figures figures = FiguresOf(numbers);
  section.notes.push_back(ScoresNote(figures, numbers.size(), others, blank));
  ReportChart chart;
  if (line) {
    chart.kind = ReportChart::Kind::kLine;
    chart.labels = labels;
    chart.values = numbers;
  } else {
    chart = Histogram(numbers, figures);
  }
  chart.title = chart_title;
  assert(chart.labels.size() == chart.values.size());
  section.chart = chart;
}

std::vector<std::string> TestHeader(bool card) {
  std::vector<std::string> header;
  if (!card) {
    header = {"Student", "Date", "Grade", "Score", "Kinds of test"};
  } else {
    header = {"Date", "Class", "Subject", "Grade", "Score", "Kinds of test"};
  }
  for (const char* name : {"Attentiveness", "Manners", "Preparedness", "Improvement", "Partake",
                           "Neatness", "Attitude"}) {
    header.push_back(name);
  }
  return header;
}

std::vector<ReportCell> TestRow(const RecordBuffer& r, bool card, const CodePage& cp) {
  namespace f = test_fields;
  std::vector<ReportCell> row;
  const auto add = [&](int field, const char* none = "") {
    row.push_back({ShownName(Trimmed(r.Field(field)), none, cp)});
  };
  if (!card) {
    add(f::kName, "(no name)");
    add(f::kDate);
  } else {
    add(f::kDate);
    add(f::kClass, "(no class)");
    add(f::kSubject);
  }
  add(f::kGrade);
  add(f::kScore);
  row.push_back({KindsOf(r)});
  for (const int field : kBehaviour) {
    add(field);
  }
  return row;
}

MadeReport Refused(std::string message) {
  return {std::nullopt, std::move(message), {}};
}

MadeReport SheetsReport(const std::vector<StoredRecord>& records, const ReportRequest& request,
                        Report report) {
  namespace f = sheet_fields;
  const CodePage& cp = *request.code_page;
  std::map<std::string, std::vector<const StoredRecord*>, decltype(&NameBefore)> classes(
      &NameBefore);
  for (const StoredRecord& record : records) {
    classes[Trimmed(record.buffer.Field(f::kClass))].push_back(&record);
  }
  if (request.klass) {
    const auto it = classes.find(*request.klass);
    if (it == classes.end()) {
      std::vector<std::string> names;
      for (const auto& entry : classes) {
        names.push_back(ShownName(entry.first, "(no class)", cp));
      }
      return Refused("No sheet of " + report.file + " is of the class \"" +
                     cp.ToUtf8(*request.klass) + "\". Its classes: " + Listed(names) + ".");
    }
    auto chosen = std::move(it->second);
    classes.clear();
    classes.emplace(*request.klass, std::move(chosen));
  }
  if (request.student) {
    for (auto it = classes.begin(); it != classes.end();) {
      std::erase_if(it->second, [&](const StoredRecord* sheet) {
        return Trimmed(sheet->buffer.Field(f::kName)) != *request.student;
      });
      it = it->second.empty() ? classes.erase(it) : std::next(it);
    }
    if (classes.empty()) {
      return Refused("No sheet of " + report.file +
                     (request.klass ? " in the class \"" + cp.ToUtf8(*request.klass) + "\"" : "") +
                     " is of the student \"" + cp.ToUtf8(*request.student) + "\".");
    }
  }
  for (const auto& [klass, sheets] : classes) {
    report.sections.push_back(SheetSection(klass, sheets, cp));
  }
  return {std::move(report), {}, {}};
}

// A section of tests, in the order stored, with their scores' figures and
// chart: a student's record card, or a class's tests of one subject.
ReportSection TestSection(std::string heading, const std::vector<const StoredRecord*>& tests,
                          bool card, const CodePage& cp) {
  ReportSection section;
  section.heading = std::move(heading);
  section.table.header = TestHeader(card);
  std::vector<std::string> scores;
  for (const StoredRecord* r : tests) {
    section.table.rows.push_back(TestRow(r->buffer, card, cp));
    scores.push_back(Trimmed(r->buffer.Field(test_fields::kScore)));
  }
  section.table.summary_from = section.table.rows.size();
  const std::string n = std::to_string(tests.size());
  const bool one = tests.size() == 1;
  if (card) {
    section.notes.push_back(n + (one ? " test." : " tests, in the order stored."));
    AddScores(section, scores, "Scores, test by test", true);
  } else {
    section.notes.push_back(n + (one ? " test record." : " test records."));
    AddScores(section, scores, "Scores", false);
  }
  return section;
}

// Sections by class, then subject; each section's records in the order
// stored.
void AddSubjectSections(const std::vector<const StoredRecord*>& tests, Report& report,
                        const CodePage& cp) {
  namespace f = test_fields;
  const auto before = [](const std::pair<std::string, std::string>& a,
                         const std::pair<std::string, std::string>& b) {
    if (a.first != b.first) {
      return NameBefore(a.first, b.first);
    }
    return NameBefore(a.second, b.second);
  };
  std::map<std::pair<std::string, std::string>, std::vector<const StoredRecord*>, decltype(before)>
      sections(before);
  for (const StoredRecord* r : tests) {
    sections[{Trimmed(r->buffer.Field(f::kClass)), Trimmed(r->buffer.Field(f::kSubject))}]
        .push_back(r);
  }
  for (const auto& [key, in_section] : sections) {
    report.sections.push_back(TestSection(
        ShownName(key.first, "(no class)", cp) + " · " + ShownName(key.second, "(no subject)", cp),
        in_section, false, cp));
  }
}

MadeReport TestsReport(const std::vector<StoredRecord>& records, const ReportRequest& request,
                       Report report) {
  namespace f = test_fields;
  const CodePage& cp = *request.code_page;
  std::vector<const StoredRecord*> chosen;
  std::vector<std::string> classes;
  for (const StoredRecord& record : records) {
    const std::string klass = Trimmed(record.buffer.Field(f::kClass));
    if (std::find(classes.begin(), classes.end(), klass) == classes.end()) {
      classes.push_back(klass);
    }
    if (!request.klass || klass == *request.klass) {
      chosen.push_back(&record);
    }
  }
  if (chosen.empty()) {
    std::sort(classes.begin(), classes.end(), &NameBefore);
    for (std::string& klass : classes) {
      klass = ShownName(klass, "(no class)", cp);
    }
    return Refused("No test record of " + report.file + " is of the class \"" +
                   cp.ToUtf8(*request.klass) + "\". Its classes: " + Listed(classes) + ".");
  }
  if (!request.student) {
    AddSubjectSections(chosen, report, cp);
    return {std::move(report), {}, {}};
  }
  std::erase_if(chosen, [&](const StoredRecord* r) {
    return Trimmed(r->buffer.Field(f::kName)) != *request.student;
  });
  if (chosen.empty()) {
    return Refused("No test record of " + report.file +
                   (request.klass ? " in the class \"" + cp.ToUtf8(*request.klass) + "\"" : "") +
                   " is of the student \"" + cp.ToUtf8(*request.student) + "\".");
  }
  report.what = "Record card";
  report.sections.push_back(
      TestSection(ShownName(*request.student, "(no name)", cp), chosen, true, cp));
  return {std::move(report), {}, {}};
}

}  // namespace

std::optional<double> NumberOf(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    return std::nullopt;
  }
  std::string number = text.substr(first, text.find_last_not_of(' ') - first + 1);
  if (number.front() == '+') {
    number.erase(0, 1);
  }
  int digits = 0, points = 0;
  for (std::size_t k = number.starts_with('-') ? 1 : 0; k < number.size(); ++k) {
    char& c = number[k];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' || c == ',') {
      ++points;
      c = '.';
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || points > 1) {
    return std::nullopt;
  }
  double value = 0;
  const char* end = number.data() + number.size();
  const auto [stop, error] = std::from_chars(number.data(), end, value, std::chars_format::fixed);
  if (error != std::errc() || stop != end || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::string NumberText(double value) {
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, std::round(value * 100) / 100,
                                          std::chars_format::fixed, 2);
  if (error != std::errc()) {
    return "?";
  }
  std::string shown(text, end);
  shown.erase(shown.find_last_not_of('0') + 1);
  if (shown.back() == '.') {
    shown.pop_back();
  }
  return shown == "-0" ? "0" : shown;
}

namespace {

MadeReport ReportOfRecords(const std::vector<StoredRecord>& records, RecordKind kind,
                           const ReportRequest& request, const std::string& file,
                           const std::string& date) {
  if (records.empty()) {
    return Refused(file + " holds no records: there is nothing to report.");
  }
  Report report;
  report.what = kind == RecordKind::kSheets ? "Assignment sheets" : "Test records";
  report.file = file;
  report.date = date;
  return kind == RecordKind::kSheets ? SheetsReport(records, request, std::move(report))
                                     : TestsReport(records, request, std::move(report));
}

}  // namespace

MadeReport ReportOfBytes(const std::vector<std::uint8_t>& bytes, RecordKind kind,
                         const ReportRequest& request, const std::string& file,
                         const std::string& date) {
  return ReportOfRecords(Occupied(bytes, ProgramOf(kind).layout), kind, request, file, date);
}

namespace {

// The occupied records of a walk over the record file, and those the disk
// failed to read.
class Collected final : public RecordVisitor {
 public:
  explicit Collected(const RecordLayout& layout) : layout_(layout) {}

  Status Record(std::int32_t number, std::span<const std::uint8_t> bytes) override {
    RecordBuffer record(layout_);
    std::copy(bytes.begin(), bytes.end(), record.bytes().begin());
    if (!record.IsEmpty()) {
      records.push_back({number, std::move(record)});
    }
    return Status::Ok();
  }
  Status Hole(std::int32_t, std::int32_t) override { return Status::Ok(); }
  Status Unreadable(std::int32_t number) override {
    unreadable.push_back(number);
    return Status::Ok();
  }

  // A change cut short counts with the record as it is put back.
  void PutBack(const UndoEntry& entry) {
    const auto at = std::lower_bound(
        records.begin(), records.end(), entry.number,
        [](const StoredRecord& stored, std::int32_t number) { return stored.number < number; });
    const bool held = at != records.end() && at->number == entry.number;
    RecordBuffer record(layout_);
    std::copy(entry.record.begin(), entry.record.end(), record.bytes().begin());
    if (record.IsEmpty()) {
      if (held) {
        records.erase(at);
      }
    } else if (held) {
      at->buffer = std::move(record);
    } else {
      records.insert(at, {entry.number, std::move(record)});
    }
    std::erase(unreadable, entry.number);
  }

  std::vector<StoredRecord> records;
  std::vector<std::int32_t> unreadable;

 private:
  const RecordLayout& layout_;
};

}  // namespace

Result<MadeReport> MakeReport(Files& files, const RecordFiles& names, RecordKind kind,
                              const ReportRequest& request, const std::string& file,
                              const std::string& date) {
  // A report writes nothing, not even the undo of a change cut short, which
  // it reads instead; a store under way is waited for, so each record is
  // read whole.
  const ReadingFile reading = TRY(OpenForReading(files, names));
  Collected collected(ProgramOf(kind).layout);
  TRY(WalkRecords(*reading.file, names, collected));
  const UndoVerdict undo = TRY(JudgeUndo(files, names, *reading.file));
  if (undo.kind == UndoVerdict::Kind::kPutBack) {
    collected.PutBack(undo.entry);
  } else if (undo.kind == UndoVerdict::Kind::kLeftAlone) {
    files.notices().Tell(LeftAloneNotice(names, undo));
  }
  MadeReport made = ReportOfRecords(collected.records, kind, request, file, date);
  made.unreadable = std::move(collected.unreadable);
  return made;
}

}  // namespace klas
