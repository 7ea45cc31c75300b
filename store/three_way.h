// Two changes to one record, put together field by field: the record as the
// teacher was shown it (the base), the teacher's version of it, and the one
// on disk now, changed elsewhere since. A field the teacher left as shown
// keeps what is on disk now; a field the teacher changed takes the
// teacher's value. Only a field changed both ways, to different values,
// needs the teacher's word; and a record renamed or emptied elsewhere is
// another student's record now, or none, so nothing of it is merged.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "store/record.h"

namespace klas {

struct ThreeWay {
  // Renamed (its first field changed) or emptied elsewhere: not merged, and
  // the lists below are empty.
  bool not_mergeable = false;
  // The teacher's fields over the record on disk now; a field changed both
  // ways holds the teacher's value.
  std::vector<std::uint8_t> merged;
  // The fields, in record order and numbered from 1, that kept the other
  // change: changed elsewhere only.
  std::vector<int> kept_theirs;
  // The fields changed both ways to different values.
  std::vector<int> both;
};

// Compares the three versions of one record of `layout`, each of its length.
ThreeWay MergeRecords(const RecordLayout& layout, std::span<const std::uint8_t> base,
                      std::span<const std::uint8_t> mine, std::span<const std::uint8_t> now);

// Copies each of `fields` of `from` into `into`, both records of `layout`.
void CopyFields(const RecordLayout& layout, std::span<const int> fields,
                std::span<const std::uint8_t> from, std::span<std::uint8_t> into);

// The text of `field` in `record` (trailing blanks included).
std::string FieldText(const RecordLayout& layout, int field, std::span<const std::uint8_t> record);

}  // namespace klas
