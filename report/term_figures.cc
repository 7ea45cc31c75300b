/*
 * Turns a folder's settings into term rules, applies such rules to one student's marks, and puts
 * both into words. TermRulesOf checks the settings once, so the rules it returns have weights of 0
 * or more and a scale sorted from the highest step down with no number twice; TermFigureOf and
 * RuleLines depend on that order. TermFigureOf sets aside the marks it cannot count, drops the
 * lowest of the rest and averages what stays, and TermCountsText words the counts it kept on the
 * way. Nothing is held between calls.
 */
#include "report/term_figures.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numeric>

#include "report/report.h"

namespace klas {
namespace {

Status Refused(const std::string& setting, const std::string& value, const std::string& wanted) {
  return Status::Error("the setting \"" + setting + "\" is \"" + value + "\": it takes " + wanted,
                       Cause::kDamaged);
}

// Takes blanks from both ends, but not tabs or zero bytes. A text of blanks alone comes back
// empty, which is how ScaleOf finds a missing grade and TermFigureOf a blank score.
std::string Trimmed(std::string text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    return "";
  }
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// "90: A, 80: B, 0: C": steps from the highest down.
Result<std::vector<std::pair<double, std::string>>> ScaleOf(const std::string& value) {
  constexpr char kName[] = "grade scale";
  constexpr char kWanted[] = "steps such as \"90: A, 80: B, 0: C\", a number and a grade each";
  std::vector<std::pair<double, std::string>> scale;
  // Runs once more when `start` equals the size, so an empty value or a comma at the end gives an
  // empty step, which is refused for want of a colon.
  for (std::size_t start = 0; start <= value.size();) {
    const std::size_t end = std::min(value.find(',', start), value.size());
    const std::string step = value.substr(start, end - start);
    start = end + 1;
    // The first colon parts number from grade, so a grade may hold further colons but no comma.
    const std::size_t colon = step.find(':');
    if (colon == std::string::npos) {
      return Refused(kName, value, kWanted);
    }
    const std::optional<double> from = NumberOf(step.substr(0, colon));
    const std::string grade = Trimmed(step.substr(colon + 1));
    if (!from || grade.empty()) {
      return Refused(kName, value, kWanted);
    }
    scale.emplace_back(*from, grade);
  }
  std::stable_sort(scale.begin(), scale.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  // After the sort equal numbers are neighbours, so one pass finds them. The second of two equal
  // steps could never give its grade.
  for (std::size_t k = 1; k < scale.size(); ++k) {
    if (scale[k].first == scale[k - 1].first) {
      return Refused(kName, value, "each step's number once");
    }
  }
  return scale;
}

// The weight of a test marking `kinds`: the largest of their weights, 1 for
// a test of no kind marked.
double WeightOf(const std::array<bool, kTestKinds>& kinds, const TermRules& rules) {
  // Stays empty until a marked kind is found, which keeps a test of no kind (1) apart from one
  // whose kinds all weigh 0 (0, left out). With written at 2 and verbal at 0.5, a test marked as
  // both weighs 2.
  std::optional<double> weight;
  for (std::size_t k = 0; k < kTestKinds; ++k) {
    if (kinds[k]) {
      weight = std::max(weight.value_or(0), rules.weights[k]);
    }
  }
  return weight.value_or(1);
}

}  // namespace

Result<std::optional<TermRules>> TermRulesOf(const FolderSettings& settings) {
  TermRules rules;
  // Tells settings that repeat the defaults from no settings at all: "weight written = 1" alone
  // still gives rules.
  bool any = false;
  for (std::size_t k = 0; k < kTestKinds; ++k) {
    const std::string name = std::string("weight ") + kTestKindNames[k];
    if (const std::optional<std::string> value = settings.Get(name)) {
      const std::optional<double> weight = NumberOf(*value);
      if (!weight || *weight < 0) {
        return Refused(name, *value, "a number of 0 or more, such as 2 or 0.5");
      }
      rules.weights[k] = *weight;
      any = true;
    }
  }
  if (const std::optional<std::string> value = settings.Get("drop lowest")) {
    const std::optional<double> count = NumberOf(*value);
    // The range is checked before the cast, so the number fits an int; the comparison with its
    // floor refuses 1.5.
    if (!count || *count < 0 || *count != std::floor(*count) || *count > 1000) {
      return Refused("drop lowest", *value, "a whole number, such as 1");
    }
    rules.drop_lowest = static_cast<int>(*count);
    any = true;
  }
  if (const std::optional<std::string> value = settings.Get("grade scale")) {
    rules.scale = TRY(ScaleOf(*value));
    any = true;
  }
  return any ? std::optional<TermRules>(rules) : std::nullopt;
}

TermFigure TermFigureOf(const std::vector<TermMark>& marks, const TermRules& rules) {
  TermFigure result;
  struct Counted {
    double score, weight;
    std::size_t order;
  };
  std::vector<Counted> counted;
  for (const TermMark& mark : marks) {
    const std::string score = Trimmed(mark.score);
    const std::optional<double> number = NumberOf(score);
    const double weight = WeightOf(mark.kinds, rules);
    // The order of these tests decides where a mark is counted: a blank score of a kind that
    // weighs 0 is blank, not weightless.
    if (score.empty()) {
      ++result.blank;
    } else if (!number) {
      ++result.not_numbers;
    } else if (weight <= 0) {
      ++result.weightless;
    } else {
      counted.push_back({*number, weight, counted.size()});
    }
  }
  // The lowest go first, of equal scores the one stored first; one stays.
  std::stable_sort(counted.begin(), counted.end(),
                   [](const Counted& a, const Counted& b) { return a.score < b.score; });
  const std::size_t wanted = static_cast<std::size_t>(std::max(rules.drop_lowest, 0));
  // With 3 scores and 5 to drop, min(5, 2) drops 2. The empty case comes first because the size is
  // unsigned and 0 - 1 would wrap around.
  result.dropped = counted.empty() ? 0 : std::min(wanted, counted.size() - 1);
  counted.erase(counted.begin(), counted.begin() + static_cast<std::ptrdiff_t>(result.dropped));
  result.counted = counted.size();
  // No figure and no grade then, but the counts of marks left out are still returned.
  if (counted.empty()) {
    return result;
  }
  // Scores of 80 at weight 2 and 65 at weight 1 give 225 over 3, a figure of 75.
  double sum = 0, weights = 0;
  for (const Counted& c : counted) {
    sum += c.score * c.weight;
    weights += c.weight;
  }
  assert(weights > 0);
  // The grade is that of the figure as printed, so that the two agree.
  const double figure = std::round(sum / weights * 100) / 100;
  result.figure = figure;
  // The first step reached is the highest one. A mean of 89.996 has become 90 by now and takes the
  // grade from 90; a figure below the last step leaves the grade unset.
  for (const auto& [from, grade] : rules.scale) {
    if (figure >= from) {
      result.grade = grade;
      break;
    }
  }
  return result;
}

std::vector<std::string> RuleLines(const TermRules& rules, std::string_view point) {
  std::string weights;
  for (std::size_t k = 0; k < kTestKinds; ++k) {
    weights += (k == 0 ? "" : ", ") + std::string(kTestKindNames[k]) + " " +
               NumberText(rules.weights[k], point);
  }
  std::vector<std::string> lines = {
      "Term figure: the mean of the student's scores in the subject, weighted by kind of test: " +
          weights + ".",
      "A test of several kinds counts at the largest of their weights, a test of no kind at 1."};
  if (rules.drop_lowest > 0) {
    lines.push_back("The student's lowest " +
                    (rules.drop_lowest == 1 ? std::string("score is")
                                            : std::to_string(rules.drop_lowest) + " scores are") +
                    " dropped first; one score always stays.");
  }
  if (!rules.scale.empty()) {
    std::string scale = "Grade: ";
    for (std::size_t k = 0; k < rules.scale.size(); ++k) {
      scale += (k == 0 ? "" : ", ") + rules.scale[k].second + " from " +
               NumberText(rules.scale[k].first, point);
    }
    // The last step is the lowest, as the scale is sorted. The remark about figures without a
    // grade is added only when that step lies above 0.
    const double lowest = rules.scale.back().first;
    lines.push_back(scale + (lowest > 0 ? "; none below " + NumberText(lowest, point) + "." : "."));
  }
  lines.push_back(
      "Scores that are not numbers (ABS, EX) and blank ones are left out of the figures and "
      "counted.");
  return lines;
}

std::string TermCountsText(const TermFigure& figure) {
  const auto counted = [](std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  // The counted scores are named even at 0, the other groups only when they occur: "0 scores, 2
  // blank left out".
  std::string text = counted(figure.counted, "score", "scores");
  if (figure.dropped > 0) {
    text += ", the lowest " + std::to_string(figure.dropped) + " dropped";
  }
  if (figure.not_numbers > 0) {
    text += ", " + counted(figure.not_numbers, "not a number", "not numbers") + " left out";
  }
  if (figure.blank > 0) {
    text += ", " + std::to_string(figure.blank) + " blank left out";
  }
  if (figure.weightless > 0) {
    text += ", " + std::to_string(figure.weightless) + " of a kind that weighs 0 left out";
  }
  return text;
}

}  // namespace klas
