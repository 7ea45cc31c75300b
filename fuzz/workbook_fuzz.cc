// Arbitrary bytes as a workbook read as the rows of its first sheet.
//
// The reading never fails but with a message, hands on rows in rising
// order with at most CsvReader::kMostCells cells each, none longer than
// CsvReader::kLongestCell, and names as date cells only cells the row has.
//
// Input: a byte of choices, then the bytes: with the first bit, an archive
// as it is; without it, the XML of the sheet, put into a workbook whose
// other parts are sound, so that the fuzzer works on the sheet itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "exchange/workbook.h"
#include "tests/support/zip_parts.h"

namespace klas {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "workbook: %s\n", what.c_str());
  std::abort();
}

constexpr char kMain[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// A workbook of the sheet `sheet`, with a shared string and a date style.
std::string WorkbookOf(std::string_view sheet) {
  const std::string parts[][2] = {
      {"xl/workbook.xml",
       std::string("<workbook xmlns=\"") + kMain +
           "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
           "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
       "</Relationships>"},
      {"xl/sharedStrings.xml", std::string("<sst xmlns=\"") + kMain +
                                   "\"><si><t>Student name</t></si><si><r><t>A</t></r></si></sst>"},
      {"xl/styles.xml", std::string("<styleSheet xmlns=\"") + kMain +
                            "\"><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/>"
                            "<xf numFmtId=\"10\"/></cellXfs></styleSheet>"},
      {"xl/worksheets/sheet1.xml", std::string(sheet)},
  };
  return testing::ZipOf(parts, testing::Packing::kStored).value_or("");
}

}  // namespace
}  // namespace klas

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace klas;
  if (size < 1) {
    return 0;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string archive = (data[0] & 1) != 0 ? std::string(bytes) : WorkbookOf(bytes);
  int last = 0;
  const Status read = ReadWorkbook(
      archive,
      [&](CsvRow& row) {
        if (row.number <= last) {
          Fail("rows out of order");
        }
        last = row.number;
        if (row.cells.size() > CsvReader::kMostCells) {
          Fail("too many cells");
        }
        for (const std::string& cell : row.cells) {
          if (cell.size() > CsvReader::kLongestCell) {
            Fail("a cell too long");
          }
        }
        for (const std::size_t date : row.date_cells) {
          if (date >= row.cells.size()) {
            Fail("a date cell the row lacks");
          }
        }
        return Status::Ok();
      },
      1 << 20);
  if (!read.ok() && read.message().empty()) {
    Fail("a failure without a message");
  }
  return 0;
}
