/*
 * Merges by starting from a copy of the teacher's record and laying over it just the fields that
 * changed on disk alone. MergeRecords sorts the fields by comparing the three versions, and
 * CopyFields then moves the chosen ones. Fields are compared as raw bytes at the layout's offsets,
 * so even a difference in trailing blanks counts as a change.
 */
#include "store/three_way.h"

#include <algorithm>
#include <cassert>
#include <string>

namespace klas {

namespace {

std::span<const std::uint8_t> FieldOf(const RecordLayout& layout, int field,
                                      std::span<const std::uint8_t> record) {
  assert(record.size() == static_cast<std::size_t>(layout.length()));
  return record.subspan(static_cast<std::size_t>(layout.offset(field)),
                        static_cast<std::size_t>(layout.width(field)));
}

bool SameField(const RecordLayout& layout, int field, std::span<const std::uint8_t> a,
               std::span<const std::uint8_t> b) {
  return std::ranges::equal(FieldOf(layout, field, a), FieldOf(layout, field, b));
}

}  // namespace

ThreeWay MergeRecords(const RecordLayout& layout, std::span<const std::uint8_t> base,
                      std::span<const std::uint8_t> mine, std::span<const std::uint8_t> now) {
  [[maybe_unused]] const auto length = static_cast<std::size_t>(layout.length());
  assert(base.size() == length && mine.size() == length && now.size() == length);
  ThreeWay result;
  result.merged.assign(mine.begin(), mine.end());
  const bool emptied = RealFromText(now) == 0.0F;
  // Field 1 is settled here, which is why the loop below starts at 2. On this return `merged` is
  // still the teacher's whole record, so a caller must look at `not_mergeable` before using it.
  if (emptied || !SameField(layout, 1, base, now)) {
    result.not_mergeable = true;
    return result;
  }
  for (int field = 2; field <= layout.field_count(); ++field) {
    if (SameField(layout, field, base, now)) {
      continue;  // not changed elsewhere: the teacher's value stands
    }
    // Take a field that was A in the base and is B on disk: if the teacher has A it goes to
    // `kept_theirs`, if C to `both`, and if B to neither list, since `merged` already holds B.
    if (SameField(layout, field, base, mine)) {
      result.kept_theirs.push_back(field);
    } else if (!SameField(layout, field, mine, now)) {
      result.both.push_back(field);
    }
  }
  CopyFields(layout, result.kept_theirs, now, result.merged);
  return result;
}

void CopyFields(const RecordLayout& layout, std::span<const int> fields,
                std::span<const std::uint8_t> from, std::span<std::uint8_t> into) {
  assert(into.size() == static_cast<std::size_t>(layout.length()));
  for (const int field : fields) {
    assert(field >= 1 && field <= layout.field_count());
    const std::span<const std::uint8_t> value = FieldOf(layout, field, from);
    std::ranges::copy(value, into.begin() + layout.offset(field));
  }
}

// The bytes are copied unconverted into a string of its own, which may outlive `record`.
std::string FieldText(const RecordLayout& layout, int field, std::span<const std::uint8_t> record) {
  const std::span<const std::uint8_t> value = FieldOf(layout, field, record);
  return {value.begin(), value.end()};
}

}  // namespace klas
