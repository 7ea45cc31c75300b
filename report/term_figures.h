// Term figures: a student's scores in a subject made into one figure by the
// teacher's own rules (a weight for each kind of test, the lowest scores
// dropped) and that figure mapped to a grade on the teacher's scale.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/folder_settings.h"
#include "platform/status.h"

namespace klas {

// The four kinds of test a record marks, in the record's order.
inline constexpr std::size_t kTestKinds = 4;
inline constexpr std::array<const char*, kTestKinds> kTestKindNames = {"written", "verbal",
                                                                       "worksheet", "hands-on"};

struct TermRules {
  // The weight of each kind of test, in the order of kTestKindNames: 0
  // leaves tests of the kind out.
  std::array<double, kTestKinds> weights{1, 1, 1, 1};
  // How many of each student's lowest scores are dropped; never every one.
  int drop_lowest = 0;
  // The grade of a figure: that of the highest step the figure reaches,
  // the steps from the highest down; none below the lowest. Empty: no
  // grades.
  std::vector<std::pair<double, std::string>> scale;
};

// The rules the folder's settings set ("weight written = 2", "drop lowest
// = 1", "grade scale = 90: A, 80: B, 0: C"); none when they set none. A
// value that is not what its setting takes fails, naming the setting.
Result<std::optional<TermRules>> TermRulesOf(const FolderSettings& settings);

// One test as a term figure counts it: its score as stored (in the code
// page, blanks at its ends aside) and the kinds it marks.
struct TermMark {
  std::string score;
  std::array<bool, kTestKinds> kinds{};
};

struct TermFigure {
  std::optional<double> figure;  // none: no score counted
  std::optional<std::string> grade;
  std::size_t counted = 0;      // the scores the figure is made of
  std::size_t dropped = 0;      // the lowest scores dropped
  std::size_t not_numbers = 0;  // scores that are not numbers ("ABS", "EX"), left out
  std::size_t blank = 0;        // scores left blank, left out
  std::size_t weightless = 0;   // scores of tests whose kind weighs 0, left out
};

// The term figure of `marks` by `rules`: the mean of the scores that are
// numbers, each weighted by its kind of test (a test of several kinds by the
// largest of their weights, of none by 1), after the lowest are dropped.
TermFigure TermFigureOf(const std::vector<TermMark>& marks, const TermRules& rules);

// The rules in words, as a report prints them under its figures.
std::vector<std::string> RuleLines(const TermRules& rules, std::string_view point = ".");

// What a figure's marks left out and dropped, in words: "4 scores, the
// lowest 1 dropped, 1 not a number left out"; for a line of a card.
std::string TermCountsText(const TermFigure& figure);

}  // namespace klas
