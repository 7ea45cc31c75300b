// The first sheet of an Office Open XML workbook (.xlsx) read as rows, as
// the spreadsheet shows them: through libzip for the archive and expat for
// its XML, the sheet streamed, every part bounded.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "exchange/csv.h"
#include "platform/status.h"

namespace klas {

// The most a part of the archive may inflate to: the sheet, and each other
// part read (the shared strings, the styles, the list of sheets). A sheet of
// 9999 rows of the widest records needs a small part of it; more is a
// bomb.
inline constexpr std::uint64_t kMostSheetBytes = 256ull * 1024 * 1024;
inline constexpr std::uint64_t kMostPartBytes = 64ull * 1024 * 1024;

// Hands each row of the first sheet of the workbook `archive` to `row`, in
// order, numbered as the sheet numbers it; rows the sheet leaves out are
// empty and not handed on. A cell's text is what the spreadsheet shows: a
// text cell's text (shared or inline), a boolean as TRUE or FALSE, a number
// as its style writes it (an integer without ".0", a percentage with its %,
// a fixed number of decimals), a number with a date style as the date in ISO
// form ("2026-03-12", a time after it when it has one), named among the
// row's date cells. A failure of `row` stops the reading; a damaged or
// oversized workbook is refused with Cause::kDamaged, saying why; so is a
// sheet that inflates past `most_sheet_bytes`.
Status ReadWorkbook(std::string_view archive, const std::function<Status(CsvRow&)>& row,
                    std::uint64_t most_sheet_bytes = kMostSheetBytes);

// Whether `start` begins a zip archive, as a workbook is one.
bool LooksLikeZip(std::string_view start);

}  // namespace klas
