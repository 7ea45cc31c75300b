/*
 * Turns the stored records of assignment sheets or tests into a report of sections, tables, notes
 * and charts, or into a message saying why there is none. Both entry points get a list of records,
 * from bytes or from the files, and hand it to one shared step that picks the sheet or test path.
 * That path groups pointers to the records by class, student or subject, narrows them to the
 * request, and builds a section per group. Names are grouped and ordered as stored, in the code
 * page, and become UTF-8 when they are put in cells, headings and messages. The two number helpers
 * near the end serve all the figures.
 */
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
#include "report/stored_records.h"
#include "store/record.h"
#include "store/record_store.h"
#include "store/record_walk.h"
#include "store/undo_file.h"
#include "text/code_page.h"

namespace klas {
namespace {

// How grades go in the counts: numbers by their value, first; then other
// grades by their letters, "A+" before "A" before "A-".
bool GradeBefore(const std::string& a, const std::string& b) {
  // The outcome has to be the same on each run, because the grades come out of an unordered map
  // and are sorted without stability. So each tie ends in a comparison of the texts themselves.
  const auto number_a = NumberOf(a), number_b = NumberOf(b);
  if (number_a && number_b) {
    // Equal values written differently, such as "7" and "7.0", are still two grades here, and
    // their text puts them in order.
    return *number_a != *number_b ? *number_a < *number_b : a < b;
  }
  // Just one of the two is a number: it goes first, so the answer is whether that one is a.
  if (number_a || number_b) {
    return number_a.has_value();
  }
  // Takes a closing sign off and ranks it: "A+" gives the stem A with 0, "A" gives 1, "A-" gives
  // 2. The stem is compared before the rank, so "A-" still comes before "B+".
  const auto split = [](const std::string& grade) {
    int rank = 1;
    std::string stem = grade;
    if (!stem.empty() && (stem.back() == '+' || stem.back() == '-')) {
      rank = stem.back() == '+' ? 0 : 2;
      stem.pop_back();
    }
    return std::pair(OrderKey(stem), rank);
  };
  // Grades that differ only in case share a key and fall through to the plain text comparison.
  const auto key_a = split(a), key_b = split(b);
  return key_a != key_b ? key_a < key_b : a < b;
}

// The statistics of a run of numbers (not empty).
struct Figures {
  double mean, median, lowest, highest;
};

// Takes the values by copy, since it sorts them: AddScores goes on to draw the same numbers in the
// order of the tests. An empty list is not allowed, as the median and both ends read elements that
// would not be there.
Figures FiguresOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double sum = std::accumulate(values.begin(), values.end(), 0.0);
  // An odd count has a middle value; an even one takes the mean of the middle two. For 4, 7, 8, 9
  // that is (7 + 8) / 2 = 7.5.
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {sum / static_cast<double>(n), median, values.front(), values.back()};
}

// The names as a message lists them: "CLASS 5", "CLASS 5 and CLASS 6", ...
std::string Listed(const std::vector<std::string>& names) {
  // Keeps a message readable for a file with many classes: 14 names give twelve quoted ones and
  // then " and 2 more".
  constexpr std::size_t kMostListed = 12;
  std::string listed;
  for (std::size_t k = 0; k < names.size() && k < kMostListed; ++k) {
    // True only at the very end of the whole list, so a list that is cut short gets commas
    // throughout and its one "and" from the line after the loop.
    const bool last = k + 1 == names.size();
    listed += (k == 0 ? "" : last ? " and " : ", ") + ("\"" + names[k] + "\"");
  }
  if (names.size() > kMostListed) {
    listed += " and " + std::to_string(names.size() - kMostListed) + " more";
  }
  return listed;
}

// Gives the placeholder only for an empty text, so callers trim the field first; a field of blanks
// would otherwise show as blanks.
std::string ShownName(const std::string& stored, const char* none, const CodePage& cp) {
  return stored.empty() ? none : cp.ToUtf8(stored);
}

// The cells that count the grades of one column (UTF-8, as the table holds
// them), the rows of its bar chart, in the order of the grades.
std::vector<ReportCell> CountCells(const std::unordered_map<std::string, int>& counts,
                                   const CodePage& cp) {
  // `shown` points at the key inside the caller's map, which must stay unchanged until the cells
  // are made. Sorting moves these entries but not the keys they point to.
  struct Counted {
    std::string grade;  // in the code page, for the order
    const std::string* shown;
    int count;
  };
  std::vector<Counted> ordered;
  int most = 0;
  for (const auto& [grade, count] : counts) {
    // The table holds UTF-8 but the order works on code page texts, so the grade is converted
    // back. One that can't be converted is ordered by its UTF-8 bytes.
    ordered.push_back({cp.FromUtf8(grade).value_or(grade), &grade, count});
    most = std::max(most, count);
  }
  std::sort(ordered.begin(), ordered.end(),
            [](const Counted& a, const Counted& b) { return GradeBefore(a.grade, b.grade); });
  std::vector<ReportCell> cells;
  for (const Counted& counted : ordered) {
    // The bar is a share of the column's most frequent value: counts of 4, 2 and 1 give 1, 0.5 and
    // 0.25. An entry exists only with a count of at least 1, so `most` is not zero here.
    cells.push_back({*counted.shown, static_cast<float>(counted.count) / static_cast<float>(most),
                     counted.count});
  }
  return cells;
}

// What is under one column: the count of each value with its bar, the
// figures of the values that are numbers, and how many are not.
struct ColumnSummary {
  std::vector<ReportCell> counted;
  // Empty when no value of the column is a number; the mean and median cells then stay blank.
  std::optional<Figures> figures;
  // Values with some text that NumberOf doesn't take. Blank cells are in neither this nor the
  // counts.
  int not_numbers = 0;
};

// Reads only the rows before `summary_from`, so that must be set first, and figures already added
// below it are not counted as grades.
ColumnSummary SummaryOf(const ReportTable& table, std::size_t column, const CodePage& cp) {
  std::unordered_map<std::string, int> counts;
  std::vector<double> numbers;
  int not_numbers = 0;
  for (std::size_t r = 0; r < table.summary_from; ++r) {
    assert(column < table.rows[r].size());
    const std::string& value = table.rows[r][column].text;
    // A blank cell means the student has no grade in this column, or no such lesson at all. It
    // must not show up as a value of its own.
    if (value.find_first_not_of(' ') == std::string::npos) {
      continue;
    }
    // Counted by the text as shown, so "7" and "7.0" get a row each, while both add the value 7 to
    // the mean.
    ++counts[value];
    const auto number = NumberOf(value);
    not_numbers += !number.has_value();
    if (number) {
      numbers.push_back(*number);
    }
  }
  ColumnSummary summary{CountCells(counts, cp), std::nullopt, not_numbers};
  if (!numbers.empty()) {
    summary.figures = FiguresOf(numbers);
  }
  return summary;
}

// Adds the figures under the columns from `first` on: the counts of each
// column's values with their bars, then the mean and median of the values
// that are numbers, and how many of the column's values are not. True when
// a column with figures has values that are not numbers.
bool AddSummary(ReportTable& table, std::size_t first, std::string_view point, const CodePage& cp) {
  // Marks where the student rows end and the figures begin. It has to be taken before the first
  // row is pushed below, because SummaryOf stops at it.
  table.summary_from = table.rows.size();
  const std::size_t columns = table.header.size();
  // One entry for each column, so that the same index serves the header, the rows and the
  // summaries; those before `first` stay empty and are not read.
  std::vector<ColumnSummary> summaries(columns);
  std::size_t count_rows = 0;
  bool any_figures = false, any_left_out = false;
  for (std::size_t c = first; c < columns; ++c) {
    summaries[c] = SummaryOf(table, c, cp);
    count_rows = std::max(count_rows, summaries[c].counted.size());
    any_figures = any_figures || summaries[c].figures.has_value();
    // A column with letters alone has no mean that anything could be left out of, so it doesn't
    // call for the "Not numbers" row.
    any_left_out = any_left_out || (summaries[c].figures && summaries[c].not_numbers > 0);
  }
  // There are as many rows as the column with the most different values needs. With 5 values in
  // one column and 2 in another, the second has blank cells in the last three rows.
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
        mean[c].text = NumberText(figures->mean, point);
        median[c].text = NumberText(figures->median, point);
      }
    }
    table.rows.push_back(std::move(mean));
    table.rows.push_back(std::move(median));
  }
  if (any_left_out) {
    std::vector<ReportCell> left_out(columns);
    left_out[0].text = "Not numbers";
    for (std::size_t c = first; c < columns; ++c) {
      // A zero is shown here too, for a column whose values are all numbers, while a column
      // without figures stays blank.
      if (summaries[c].figures) {
        left_out[c].text = std::to_string(summaries[c].not_numbers);
      }
    }
    table.rows.push_back(std::move(left_out));
  }
  return any_left_out;
}

// A lesson as the columns tell lessons apart: its name, and which of the
// sheet's lessons of that name it is (a name may come twice on a sheet).
using LessonKey = std::pair<std::string, int>;

// Works in two passes because the header must be complete before a row can be sized. The first
// goes through the sheets as given, finds the columns and notes each grade with its column; the
// second writes the rows in name order.
ReportSection SheetSection(const std::string& klass, std::vector<const StoredRecord*> sheets,
                           std::string_view point, const CodePage& cp) {
  namespace f = sheet_fields;
  // Lessons in the order they first appear, the sheets in record order.
  std::map<LessonKey, std::size_t> column_of;
  // The keys in column order: the lesson at index k has column k + 1, since column 0 is the
  // student.
  std::vector<LessonKey> lessons;
  // For each sheet, at the same index as in `sheets`, its grades with the column each belongs to.
  std::vector<std::vector<std::pair<std::size_t, std::string>>> grades_of(sheets.size());
  for (std::size_t s = 0; s < sheets.size(); ++s) {
    std::map<std::string, int> seen;
    for (int lesson = 1; lesson <= f::kLessons; ++lesson) {
      const std::string name = Trimmed(sheets[s]->buffer.Field(f::Lesson(lesson)));
      const std::string grade = Trimmed(sheets[s]->buffer.Field(f::Grade(lesson)));
      // Skips an unused line of the sheet. A grade without a lesson name is kept, under a "(no
      // name)" column.
      if (name.empty() && grade.empty()) {
        continue;
      }
      // The count starts anew on each sheet. A sheet with MATH twice gives (MATH, 1) and (MATH,
      // 2), so neither grade overwrites the other, and the second column is headed "MATH (2)".
      const LessonKey key{name, ++seen[name]};
      // A key already known keeps its column, as emplace changes nothing then. A new one gets the
      // next free column and must be pushed to `lessons` at once to keep the two in step.
      auto [it, added] = column_of.emplace(key, lessons.size() + 1);
      if (added) {
        lessons.push_back(key);
      }
      grades_of[s].emplace_back(it->second, grade);
    }
  }
  // Sorts indices and not the sheets, because `grades_of` is matched to `sheets` by position. The
  // sort is stable, so several sheets of one student keep their order, each with its own row.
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
    // Starts with a blank cell under each header; lessons that this sheet doesn't have stay blank
    // and are passed over by the summary.
    std::vector<ReportCell> row(table.header.size());
    row[0].text = ShownName(Trimmed(sheets[s]->buffer.Field(f::kName)), "(no name)", cp);
    for (const auto& [column, grade] : grades_of[s]) {
      row[column].text = cp.ToUtf8(grade);
    }
    table.rows.push_back(std::move(row));
  }
  const bool left_out = AddSummary(table, 1, point, cp);
  const std::size_t n = sheets.size();
  section.notes.push_back(std::to_string(n) + (n == 1 ? " sheet, " : " sheets, ") +
                          std::to_string(lessons.size()) +
                          (lessons.size() == 1 ? " lesson." : " lessons."));
  if (left_out) {
    section.notes.push_back(
        "Mean and median: of the grades that are numbers. Grades that are not numbers (ABS, EX) "
        "are left out of them and counted under \"Not numbers\".");
  }
  return section;
}

// The test as a term figure counts it: its score and the kinds it marks,
// each by a single X.
TermMark MarkOf(const RecordBuffer& r) {
  namespace f = test_fields;
  // KindsOf uses the same index for kTestKindNames, so the two lists must stay in the same order.
  constexpr int kKinds[kTestKinds] = {f::kWritten, f::kVerbal, f::kWorksheet, f::kHandsOn};
  TermMark mark{Trimmed(r.Field(f::kScore)), {}};
  for (std::size_t k = 0; k < kTestKinds; ++k) {
    const std::string field = r.Field(kKinds[k]);
    // Compared untrimmed, over the full four places: an X in the first place and blanks after it.
    // "XX" or an X further right doesn't mark the kind.
    mark.kinds[k] = field == "X   " || field == "x   ";
  }
  return mark;
}

// The kinds of test a record marks, in words.
std::string KindsOf(const RecordBuffer& r) {
  const TermMark mark = MarkOf(r);
  std::string marked;
  for (std::size_t k = 0; k < kTestKinds; ++k) {
    if (mark.kinds[k]) {
      marked += (marked.empty() ? "" : ", ") + std::string(kTestKindNames[k]);
    }
  }
  return marked;
}

// The figure and the grade as a table or a line shows them.
std::pair<std::string, std::string> FigureCells(const TermFigure& figure, const TermRules& rules,
                                                std::string_view point) {
  // Without a figure there is no grade either. With a figure but no grade, the second text says so
  // only when the rules have a scale; with an empty scale it is blank, as no grade was asked for.
  if (!figure.figure) {
    return {"none", ""};
  }
  return {NumberText(*figure.figure, point), figure.grade          ? *figure.grade
                                             : rules.scale.empty() ? ""
                                                                   : "(below the scale)"};
}

// The term figures of a class's tests of one subject: a row for each
// student, in name order, and the rules under the table.
ReportSection TermSection(const std::string& heading, const std::vector<const StoredRecord*>& tests,
                          const TermRules& rules, std::string_view point, const CodePage& cp) {
  // The comparison function is given to the constructor because the map's type holds only a
  // function pointer, which would be null by default. The same goes for the other maps ordered
  // this way.
  std::map<std::string, std::vector<TermMark>, decltype(&NameBefore)> students(&NameBefore);
  for (const StoredRecord* r : tests) {
    students[Trimmed(r->buffer.Field(test_fields::kName))].push_back(MarkOf(r->buffer));
  }
  ReportSection section;
  section.heading = heading + " · term figures";
  section.table.header = {"Student", "Scores counted", "Dropped", "Left out", "Term figure"};
  // The grade column is there only with a scale. The rows below test the same condition, so that
  // each has as many cells as the header.
  if (!rules.scale.empty()) {
    section.table.header.push_back("Grade");
  }
  for (const auto& [name, marks] : students) {
    const TermFigure figure = TermFigureOf(marks, rules);
    const auto [shown, grade] = FigureCells(figure, rules, point);
    std::vector<ReportCell> row = {
        {ShownName(name, "(no name)", cp)},
        {std::to_string(figure.counted)},
        {std::to_string(figure.dropped)},
        {std::to_string(figure.not_numbers + figure.blank + figure.weightless)},
        {shown}};
    if (!rules.scale.empty()) {
      row.push_back({grade});
    }
    assert(row.size() == section.table.header.size());
    section.table.rows.push_back(std::move(row));
  }
  // All rows are students' rows; nothing of this table is set apart as a summary.
  section.table.summary_from = section.table.rows.size();
  section.notes = RuleLines(rules, point);
  return section;
}

// A card's term figure in each subject, in the order the subjects first
// come, and the rules they follow.
void AddCardTermFigures(ReportSection& section, const std::vector<const StoredRecord*>& tests,
                        const TermRules& rules, std::string_view point, const CodePage& cp) {
  // A vector searched from the start, and not a map, as a map would lose the order in which the
  // subjects first come.
  std::vector<std::pair<std::string, std::vector<TermMark>>> subjects;
  for (const StoredRecord* r : tests) {
    const std::string subject = Trimmed(r->buffer.Field(test_fields::kSubject));
    auto it = std::find_if(subjects.begin(), subjects.end(),
                           [&](const auto& entry) { return entry.first == subject; });
    if (it == subjects.end()) {
      // The insert may move the whole vector, so the iterator it returns replaces the old one
      // before it is used.
      it = subjects.insert(subjects.end(), {subject, {}});
    }
    it->second.push_back(MarkOf(r->buffer));
  }
  section.notes.push_back("Term figures:");
  for (const auto& [subject, marks] : subjects) {
    const TermFigure figure = TermFigureOf(marks, rules);
    const auto [shown, grade] = FigureCells(figure, rules, point);
    section.notes.push_back("  " + ShownName(subject, "(no subject)", cp) + ": " + shown +
                            (grade.empty() ? "" : ", grade " + grade) + " (" +
                            TermCountsText(figure) + ")");
  }
  for (const std::string& line : RuleLines(rules, point)) {
    section.notes.push_back(line);
  }
}

// TestRow adds the cells in this order and TestHeader names the columns in the same one; a change
// to either list needs the same change in the other.
constexpr int kBehaviour[] = {
    test_fields::kAttentiveness, test_fields::kManners, test_fields::kPreparedness,
    test_fields::kImprovement,   test_fields::kPartake, test_fields::kNeatness,
    test_fields::kAttitude,
};

// "Scores: mean 7, median 7.5, lowest 4, highest 9 (12 scores; 1 left
// blank).": the figures of `counted` scores, and those left out.
std::string ScoresNote(const Figures& figures, std::size_t counted, std::size_t others,
                       std::size_t blank, std::string_view point,
                       const std::string& noun = "score") {
  // Makes the noun a capitalised plural by letter arithmetic: "score" becomes "Scores". This needs
  // a noun that is not empty and begins with a small letter from a to z.
  std::string note = std::string(1, static_cast<char>(noun[0] - 'a' + 'A')) + noun.substr(1) +
                     "s: mean " + NumberText(figures.mean, point) + ", median " +
                     NumberText(figures.median, point) + ", lowest " +
                     NumberText(figures.lowest, point) + ", highest " +
                     NumberText(figures.highest, point) + " (" + std::to_string(counted) + " " +
                     noun + (counted == 1 ? "" : "s");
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
ReportChart Histogram(const std::vector<double>& numbers, const Figures& figures,
                      std::string_view point) {
  ReportChart chart;
  chart.kind = ReportChart::Kind::kBars;
  // The width is the first step that puts the span below ten widths. Scores from 35 to 92 span 57:
  // steps 1, 2 and 5 give 57, 28.5 and 11.4, and step 10 gives 5.7, so the bins are 10 wide.
  const double span = figures.highest - figures.lowest;
  double width = 1;
  for (const double step : {1.0, 2.0, 5.0, 10.0, 20.0, 25.0, 50.0, 100.0, 200.0, 500.0, 1000.0}) {
    width = step;
    if (span / step < 10) {
      break;
    }
  }
  // For spans of 10000 and more, where even the last step is too narrow: the width grows tenfold
  // until fewer than ten fit.
  while (span / width >= 10) {
    width *= 10;
  }
  // Rounds down to a multiple of the width, for negative scores too, so no score lies before the
  // first bin. For 35 to 92 the start is 30.
  const double start = std::floor(figures.lowest / width) * width;
  // floor((92 - 30) / 10) + 1 = 7 bins, from 30 to 99. Because the start is rounded down, there
  // can be eleven: 9 to 108 gives bins from 0 to 109.
  const auto bins = static_cast<std::size_t>(std::floor((figures.highest - start) / width)) + 1;
  chart.values.assign(bins, 0);
  for (const double number : numbers) {
    // The highest score belongs in the last bin; the limit keeps a division that rounds up from
    // reaching past the end of the values.
    const auto bin = std::min(bins - 1, static_cast<std::size_t>((number - start) / width));
    ++chart.values[bin];
  }
  // Whole scores let a bin be named by the scores it can hold, "30–39", or just "4" at width 1.
  // With fractions the label gives both edges, "30–40", and a score of exactly 40 goes into the
  // next bin.
  const bool whole =
      std::all_of(numbers.begin(), numbers.end(), [](double n) { return n == std::floor(n); });
  for (std::size_t bin = 0; bin < bins; ++bin) {
    const double low = start + width * static_cast<double>(bin);
    chart.labels.push_back(whole && width == 1 ? NumberText(low, point)
                           : whole
                               ? NumberText(low, point) + "–" + NumberText(low + width - 1, point)
                               : NumberText(low, point) + "–" + NumberText(low + width, point));
  }
  return chart;
}

// The scores' figures under the section, and their chart: a histogram, or
// with `line` each score in turn joined by a line, at the date of its test
// (`dates`, one for each score).
void AddScores(ReportSection& section, const std::vector<std::string>& scores,
               const std::vector<std::string>& dates, const std::string& chart_title, bool line,
               std::string_view point) {
  // `dates` is read at the index of the score, so a line needs one date for each score, blank ones
  // included.
  assert(!line || dates.size() == scores.size());
  std::vector<double> numbers;
  std::vector<std::string> labels;
  std::size_t others = 0, blank = 0;
  for (std::size_t k = 0; k < scores.size(); ++k) {
    // Each score goes into exactly one of three groups: blank, a number, or other text. The test
    // for blank relies on scores that are already trimmed.
    if (scores[k].empty()) {
      ++blank;
    } else if (const auto number = NumberOf(scores[k])) {
      numbers.push_back(*number);
      // A label is added only together with its number, so a test without a usable score leaves no
      // gap and the labels still match the values.
      if (line) {
        labels.push_back(dates[k]);
      }
    } else {
      ++others;
    }
  }
  // Stops before FiguresOf, which can't take an empty list; the section gets this note and no
  // chart.
  if (numbers.empty()) {
    section.notes.push_back("Scores: none is a number.");
    return;
  }
  const Figures figures = FiguresOf(numbers);
  section.notes.push_back(ScoresNote(figures, numbers.size(), others, blank, point));
  ReportChart chart;
  // The line keeps the scores in the order of the tests; the histogram has no use for the order or
  // the dates.
  if (line) {
    chart.kind = ReportChart::Kind::kLine;
    chart.labels = labels;
    chart.values = numbers;
  } else {
    chart = Histogram(numbers, figures, point);
  }
  chart.title = chart_title;
  chart.decimal_point = point;
  assert(chart.labels.size() == chart.values.size());
  section.chart = chart;
}

// The columns of TestRow, which must add its cells in this order for the same `card`. A table for
// one class and subject names the student; a card names the class and subject instead.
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

// Follows the columns of TestHeader one by one. The kinds of test are the one cell that is put
// together from several fields.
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

// The form each refusal takes: no report, and the message in its place. The list of unreadable
// records is left empty here and filled by MakeReport.
MadeReport Refused(std::string message) {
  return {std::nullopt, std::move(message), {}};
}

// A student's card of sheets: each lesson of each sheet with its grade, in
// the order stored, and the figures of the grades that are numbers.
ReportSection SheetCard(const std::string& heading, const std::vector<const StoredRecord*>& sheets,
                        std::string_view point, const CodePage& cp) {
  namespace f = sheet_fields;
  ReportSection section;
  section.heading = heading;
  section.table.header = {"Lesson", "Grade"};
  std::vector<double> numbers;
  std::size_t others = 0, blank = 0;
  for (const StoredRecord* sheet : sheets) {
    for (int lesson = 1; lesson <= f::kLessons; ++lesson) {
      const std::string name = Trimmed(sheet->buffer.Field(f::Lesson(lesson)));
      const std::string grade = Trimmed(sheet->buffer.Field(f::Grade(lesson)));
      if (name.empty() && grade.empty()) {
        continue;
      }
      section.table.rows.push_back({{ShownName(name, "(no name)", cp)}, {cp.ToUtf8(grade)}});
      const auto number = NumberOf(grade);
      // Each row counts as a number, a blank or other text, so the three numbers in the note add
      // up to the rows of the table.
      blank += grade.find_first_not_of(' ') == std::string::npos;
      others += !number && grade.find_first_not_of(' ') != std::string::npos;
      if (number) {
        numbers.push_back(*number);
      }
    }
  }
  section.table.summary_from = section.table.rows.size();
  const std::size_t n = section.table.rows.size();
  section.notes.push_back(std::to_string(n) + (n == 1 ? " lesson" : " lessons") + " on " +
                          std::to_string(sheets.size()) +
                          (sheets.size() == 1 ? " sheet." : " sheets, in the order stored."));
  // FiguresOf needs at least one number. A card with none gets no note on its grades, unlike a
  // card of tests, which says that none is a number.
  if (!numbers.empty()) {
    section.notes.push_back(
        ScoresNote(FiguresOf(numbers), numbers.size(), others, blank, point, "grade"));
  }
  return section;
}

// A card for each student of each class, in name order.
void AddSheetCards(
    const std::map<std::string, std::vector<const StoredRecord*>, decltype(&NameBefore)>& classes,
    Report& report, std::string_view point, const CodePage& cp) {
  namespace f = sheet_fields;
  report.what = "Record card";
  for (const auto& [klass, sheets] : classes) {
    // Students are grouped within their class, so the same name in two classes gives two cards.
    std::map<std::string, std::vector<const StoredRecord*>, decltype(&NameBefore)> students(
        &NameBefore);
    for (const StoredRecord* sheet : sheets) {
      students[Trimmed(sheet->buffer.Field(f::kName))].push_back(sheet);
    }
    for (const auto& [name, of_student] : students) {
      report.sections.push_back(
          SheetCard(ShownName(name, "(no name)", cp) + " · " + ShownName(klass, "(no class)", cp),
                    of_student, point, cp));
    }
  }
}

// Narrows in steps: first to the class, then to the student, and only then chooses between cards
// and class tables. The groups hold pointers into `records`, which must stay as it is until the
// sections are made; the finished report holds only its own texts.
MadeReport SheetsReport(const std::vector<StoredRecord>& records, const ReportRequest& request,
                        Report report) {
  namespace f = sheet_fields;
  // The request must have a code page, as it is followed without a test.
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
    // Takes the sheets out before the map is cleared, since clearing destroys the entry that `it`
    // stands on.
    auto chosen = std::move(it->second);
    classes.clear();
    classes.emplace(*request.klass, std::move(chosen));
  }
  if (request.student) {
    for (auto it = classes.begin(); it != classes.end();) {
      std::erase_if(it->second, [&](const StoredRecord* sheet) {
        return Trimmed(sheet->buffer.Field(f::kName)) != *request.student;
      });
      // Drops a class left without sheets of this student. Erasing makes the iterator useless, so
      // the loop goes on from the one that erase returns.
      it = it->second.empty() ? classes.erase(it) : std::next(it);
    }
    if (classes.empty()) {
      return Refused("No sheet of " + report.file +
                     (request.klass ? " in the class \"" + cp.ToUtf8(*request.klass) + "\"" : "") +
                     " is of the student \"" + cp.ToUtf8(*request.student) + "\".");
    }
  }
  // Comes after both filters, so cards for a class or a student alone hold just those sheets.
  if (request.cards) {
    AddSheetCards(classes, report, request.decimal_point, cp);
    return {std::move(report), {}, {}};
  }
  for (const auto& [klass, sheets] : classes) {
    report.sections.push_back(SheetSection(klass, sheets, request.decimal_point, cp));
    if (request.student) {
      // A class table that was narrowed to one student says so in its heading, with the student's
      // name before the class.
      report.sections.back().heading.insert(0,
                                            ShownName(*request.student, "(no name)", cp) + " · ");
    }
  }
  return {std::move(report), {}, {}};
}

// The comments of a card's tests under its table, each after its test's
// date and subject: "Comments: 03/02/2027, PLANTS: WORKED WELL".
void AddComments(ReportSection& section, const std::vector<const StoredRecord*>& tests,
                 const CodePage& cp) {
  namespace f = test_fields;
  // The "Comments:" line waits for the first comment that is not empty, so a card without any has
  // no bare heading.
  bool first = true;
  for (const StoredRecord* r : tests) {
    assert(r->number >= 1);
    const std::string comment = Trimmed(r->buffer.Field(f::kComments));
    if (comment.empty()) {
      continue;
    }
    std::string about = ShownName(Trimmed(r->buffer.Field(f::kDate)), "(no date)", cp);
    if (const std::string subject = Trimmed(r->buffer.Field(f::kSubject)); !subject.empty()) {
      about += ", " + cp.ToUtf8(subject);
    }
    if (first) {
      section.notes.push_back("Comments:");
      first = false;
    }
    section.notes.push_back("  " + about + ": " + cp.ToUtf8(comment));
  }
}

// A section of tests, in the order stored, with their scores' figures and
// chart: a student's record card, or a class's tests of one subject.
ReportSection TestSection(std::string heading, const std::vector<const StoredRecord*>& tests,
                          bool card, std::string_view point, const CodePage& cp,
                          const std::optional<TermRules>& term = std::nullopt) {
  ReportSection section;
  section.heading = std::move(heading);
  section.table.header = TestHeader(card);
  std::vector<std::string> scores, dates;
  for (const StoredRecord* r : tests) {
    section.table.rows.push_back(TestRow(r->buffer, card, cp));
    scores.push_back(Trimmed(r->buffer.Field(test_fields::kScore)));
    dates.push_back(ShownName(Trimmed(r->buffer.Field(test_fields::kDate)), "(no date)", cp));
  }
  section.table.summary_from = section.table.rows.size();
  // The notes are pushed in the order they are read: how many tests, the scores, then on a card
  // the term figures and the comments.
  const std::string n = std::to_string(tests.size());
  const bool one = tests.size() == 1;
  if (card) {
    section.notes.push_back(n + (one ? " test." : " tests, in the order stored."));
    AddScores(section, scores, dates, "Scores, test by test", true, point);
    // Term rules have an effect only on a card. For a class's tests of a subject,
    // AddSubjectSections adds the term figures as a section of their own.
    if (term) {
      AddCardTermFigures(section, tests, *term, point, cp);
    }
    AddComments(section, tests, cp);
  } else {
    section.notes.push_back(n + (one ? " test record." : " test records."));
    AddScores(section, scores, dates, "Scores", false, point);
  }
  return section;
}

// A class and a name in it (a subject, a student), as stored.
using ClassAndName = std::pair<std::string, std::string>;

// Classes in name order, and the names in each.
bool ClassThenName(const ClassAndName& a, const ClassAndName& b) {
  // The second name decides only when the class texts are identical.
  return a.first != b.first ? NameBefore(a.first, b.first) : NameBefore(a.second, b.second);
}

// Sections by class, then subject; each section's records in the order
// stored, followed by the students' term figures where there are rules.
void AddSubjectSections(const std::vector<const StoredRecord*>& tests,
                        const std::optional<TermRules>& term, Report& report,
                        std::string_view point, const CodePage& cp) {
  namespace f = test_fields;
  std::map<ClassAndName, std::vector<const StoredRecord*>, decltype(&ClassThenName)> sections(
      &ClassThenName);
  for (const StoredRecord* r : tests) {
    sections[{Trimmed(r->buffer.Field(f::kClass)), Trimmed(r->buffer.Field(f::kSubject))}]
        .push_back(r);
  }
  for (const auto& [key, in_section] : sections) {
    const std::string heading =
        ShownName(key.first, "(no class)", cp) + " · " + ShownName(key.second, "(no subject)", cp);
    report.sections.push_back(TestSection(heading, in_section, false, point, cp));
    if (term) {
      // Follows its table of tests directly, with the same heading, so the two stay together in
      // the report.
      report.sections.push_back(TermSection(heading, in_section, *term, point, cp));
    }
  }
}

// A card for each student, by class and then name, each with the student's
// tests in the order stored.
void AddTestCards(const std::vector<const StoredRecord*>& tests,
                  const std::optional<TermRules>& term, Report& report, std::string_view point,
                  const CodePage& cp) {
  namespace f = test_fields;
  std::map<ClassAndName, std::vector<const StoredRecord*>, decltype(&ClassThenName)> cards(
      &ClassThenName);
  for (const StoredRecord* r : tests) {
    cards[{Trimmed(r->buffer.Field(f::kClass)), Trimmed(r->buffer.Field(f::kName))}].push_back(r);
  }
  report.what = "Record card";
  for (const auto& [key, of_student] : cards) {
    report.sections.push_back(TestSection(
        ShownName(key.second, "(no name)", cp) + " · " + ShownName(key.first, "(no class)", cp),
        of_student, true, point, cp, term));
  }
}

// Collects the tests of the class asked for, then makes one of three things: a card for each
// student, a section for each class and subject, or a single card when a student is named.
MadeReport TestsReport(const std::vector<StoredRecord>& records, const ReportRequest& request,
                       Report report) {
  namespace f = test_fields;
  const CodePage& cp = *request.code_page;
  std::vector<const StoredRecord*> chosen;
  std::vector<std::string> classes;
  for (const StoredRecord& record : records) {
    const std::string klass = Trimmed(record.buffer.Field(f::kClass));
    // Each class is kept once, also those not chosen, for the message that lists what could have
    // been asked for.
    if (std::find(classes.begin(), classes.end(), klass) == classes.end()) {
      classes.push_back(klass);
    }
    if (!request.klass || klass == *request.klass) {
      chosen.push_back(&record);
    }
  }
  // Can only happen when a class was asked for: without one each record is chosen, and
  // ReportOfRecords has already refused an empty list. That is why request.klass can be read below
  // without a test.
  if (chosen.empty()) {
    std::sort(classes.begin(), classes.end(), &NameBefore);
    for (std::string& klass : classes) {
      klass = ShownName(klass, "(no class)", cp);
    }
    return Refused("No test record of " + report.file + " is of the class \"" +
                   cp.ToUtf8(*request.klass) + "\". Its classes: " + Listed(classes) + ".");
  }
  if (!request.student) {
    if (request.cards) {
      AddTestCards(chosen, request.term, report, request.decimal_point, cp);
    } else {
      AddSubjectSections(chosen, request.term, report, request.decimal_point, cp);
    }
    return {std::move(report), {}, {}};
  }
  // The name must be equal to the trimmed field, letter for letter; case and accents count here.
  std::erase_if(chosen, [&](const StoredRecord* r) {
    return Trimmed(r->buffer.Field(f::kName)) != *request.student;
  });
  if (chosen.empty()) {
    return Refused("No test record of " + report.file +
                   (request.klass ? " in the class \"" + cp.ToUtf8(*request.klass) + "\"" : "") +
                   " is of the student \"" + cp.ToUtf8(*request.student) + "\".");
  }
  report.what = "Record card";
  // One card even when the student's tests are from several classes, which is why the heading
  // names no class and the table has a column for it. AddTestCards would make one for each class.
  report.sections.push_back(TestSection(ShownName(*request.student, "(no name)", cp), chosen, true,
                                        request.decimal_point, cp, request.term));
  return {std::move(report), {}, {}};
}

}  // namespace

// Strict about the whole text, so that a grade such as "7B" is not taken for 7. Blanks around the
// number are allowed, and either a comma or a point as the decimal sign: " 7,5 " gives 7.5.
std::optional<double> NumberOf(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    return std::nullopt;
  }
  std::string number = text.substr(first, text.find_last_not_of(' ') - first + 1);
  // std::from_chars doesn't accept a leading plus sign, so it is taken off first.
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
      // std::from_chars knows only the point, whatever the locale, so a comma is replaced in this
      // copy of the text.
      c = '.';
    } else {
      return std::nullopt;
    }
  }
  // Needs at least one digit, which rules out "-" and ".", and at most one decimal sign, so
  // "1.234,5" is not a number.
  if (digits == 0 || points > 1) {
    return std::nullopt;
  }
  double value = 0;
  const char* end = number.data() + number.size();
  const auto [stop, error] = std::from_chars(number.data(), end, value, std::chars_format::fixed);
  // The parse must have used the whole text and given a finite value; a number too large for a
  // double ends here as well.
  if (error != std::errc() || stop != end || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Shows at most two decimals and no useless zeros: 7.25 stays "7.25", 7.5 gives "7.5" and 7 gives
// "7".
std::string NumberText(double value, std::string_view decimal_point) {
  char text[64];
  // Rounded to hundredths beforehand, with halves away from zero: 0.125 becomes 12.5, then 13,
  // then 0.13.
  const auto [end, error] = std::to_chars(text, text + sizeof text, std::round(value * 100) / 100,
                                          std::chars_format::fixed, 2);
  // A value with too many digits for the buffer is shown as a question mark instead of a cut-off
  // number.
  if (error != std::errc()) {
    return "?";
  }
  std::string shown(text, end);
  // There are always two decimals at this point, so the zeros end at the decimal point at the
  // latest: "100.00" becomes "100." and then "100".
  shown.erase(shown.find_last_not_of('0') + 1);
  if (shown.back() == '.') {
    shown.pop_back();
  }
  // A small negative value such as -0.001 rounds to minus zero, which would otherwise be shown
  // with its sign.
  if (shown == "-0") {
    return "0";
  }
  // Put in last, because the steps above look for a plain point; the sign to show may be longer
  // than one character.
  if (const std::size_t point = shown.find('.'); point != std::string::npos) {
    shown.replace(point, 1, decimal_point);
  }
  return shown;
}

namespace {

MadeReport ReportOfRecords(const std::vector<StoredRecord>& records, RecordKind kind,
                           const ReportRequest& request, const std::string& file,
                           const std::string& date) {
  // The functions behind this count on at least one record, so an empty list must be refused here.
  if (records.empty()) {
    return Refused(file + " holds no records: there is nothing to report.");
  }
  Report report;
  // Stands for the tables by class or subject; the paths that make cards replace it with "Record
  // card".
  report.what = kind == RecordKind::kSheets ? "Assignment sheets" : "Test records";
  report.file = file;
  report.date = date;
  return kind == RecordKind::kSheets ? SheetsReport(records, request, std::move(report))
                                     : TestsReport(records, request, std::move(report));
}

}  // namespace

// For bytes already in memory: nothing is read from a disk, so the list of unreadable records
// stays empty.
MadeReport ReportOfBytes(const std::vector<std::uint8_t>& bytes, RecordKind kind,
                         const ReportRequest& request, const std::string& file,
                         const std::string& date) {
  return ReportOfRecords(Occupied(bytes, ProgramOf(kind).layout), kind, request, file, date);
}

Result<MadeReport> MakeReport(Files& files, const RecordFiles& names, RecordKind kind,
                              const ReportRequest& request, const std::string& file,
                              const std::string& date) {
  ReadRecords read = TRY(ReadStoredRecords(files, names, ProgramOf(kind).layout));
  MadeReport made = ReportOfRecords(read.records, kind, request, file, date);
  // Set on a refusal too, so the caller can tell that records were left out even when there is no
  // report.
  made.unreadable = std::move(read.unreadable);
  return made;
}

}  // namespace klas
