/*
 * Reads the first sheet of an .xlsx archive held in memory and hands its rows to a callback one at
 * a time. ReadWorkbook goes from the workbook part through its relationships to the sheet, and
 * loads shared strings and styles first, because cells refer to both by index. Archive::Parse
 * inflates each part in pieces into expat, whose callbacks pass elements and text to a PartReader.
 * A reader records a failure in `stopped`, which Parse checks after each piece, so readers that
 * can fail must ignore the events still coming until then.
 */
#include "exchange/workbook.h"

#include <expat.h>
#include <zip.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace klas {
namespace {

constexpr std::string_view kZipStart = "PK\x03\x04";

// The most rows a sheet may number, as spreadsheets do.
constexpr long kMostSheetRows = 1048576;

// The reason is joined on after a colon, so `why` reads as a clause: "it lacks its part ...".
Status Damaged(const std::string& why) {
  return Status::Error("the workbook cannot be read: " + why, Cause::kDamaged);
}

// Discarding closes the archive without writing anything back, which suits one opened read-only.
struct CloseArchive {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct CloseEntry {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
struct FreeParser {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

// An element's name without its namespace: expat joins the two with '|'.
std::string_view Local(const XML_Char* name) {
  // The namespace may itself hold other marks, so the last bar is the one that counts. The view
  // points into expat's own string and must be copied to outlast the callback.
  const std::string_view full(name);
  const std::size_t bar = full.rfind('|');
  return bar == std::string_view::npos ? full : full.substr(bar + 1);
}

// The value of the attribute `wanted` (by its local name), or none.
const XML_Char* Attribute(const XML_Char** attributes, std::string_view wanted) {
  // Expat lists names and values in turn, ended by a null, hence the step of two. Matching local
  // names lets "id" find the relationship id whatever prefix the workbook gives it.
  for (std::size_t k = 0; attributes[k] != nullptr; k += 2) {
    if (Local(attributes[k]) == wanted) {
      return attributes[k + 1];
    }
  }
  return nullptr;
}

// What reads one part's XML: its elements as they start and end, its text.
class PartReader {
 public:
  virtual ~PartReader() = default;
  virtual void Start(std::string_view name, const XML_Char** attributes) = 0;
  virtual void End(std::string_view name) = 0;
  virtual void Text(std::string_view) {}
  // A failure that stops the parse, kept until it returns.
  Status stopped = Status::Ok();
  XML_Parser parser = nullptr;  // the one parsing, while it does
};

// The user data must be a pointer to PartReader itself, as Parse sets it, not to a derived reader,
// for this cast from void* to be valid.
void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  static_cast<PartReader*>(data)->Start(Local(name), attributes);
}
void XMLCALL OnEnd(void* data, const XML_Char* name) {
  static_cast<PartReader*>(data)->End(Local(name));
}
// Expat gives text without a closing null and may split one run over several calls, so readers
// append rather than assign.
void XMLCALL OnText(void* data, const XML_Char* text, int length) {
  static_cast<PartReader*>(data)->Text(std::string_view(text, static_cast<std::size_t>(length)));
}

// A workbook holds no entity of its own: one declared is refused, so that
// nothing expands.
void XMLCALL OnEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                      const XML_Char*, const XML_Char*, const XML_Char*) {
  auto& reader = *static_cast<PartReader*>(data);
  reader.stopped = Damaged("it declares an XML entity, which no workbook does");
  // Stopping makes XML_Parse return an error; Parse then reports the reason kept in `stopped`
  // instead of expat's own.
  XML_StopParser(reader.parser, XML_FALSE);
}

class Archive {
 public:
  static Result<Archive> Open(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It reads the caller's bytes in place, so they
    // must outlive the Archive.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
      zip_error_fini(&error);
      return Damaged("out of memory");
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
      // A failed open leaves the source with the caller, while a successful one hands it to the
      // archive. The message is copied before zip_error_fini, which may release it.
      zip_source_free(source);
      const std::string why = zip_error_strerror(&error);
      zip_error_fini(&error);
      return Damaged("it is no zip archive as a workbook is (" + why + ")");
    }
    zip_error_fini(&error);
    return Archive(archive);
  }

  bool Has(const std::string& name) const {
    return zip_name_locate(archive_.get(), name.c_str(), 0) >= 0;
  }

  // Parses the part `name` through `reader`, a piece at a time, stopping at
  // `most` inflated bytes.
  Status Parse(const std::string& name, std::uint64_t most, PartReader& reader) const {
    const zip_int64_t index = zip_name_locate(archive_.get(), name.c_str(), 0);
    if (index < 0) {
      return Damaged("it lacks its part " + name);
    }
    zip_stat_t stat;
    // The size the archive states allows an early refusal, before anything is inflated. It may be
    // absent or untrue, so the loop below counts the real bytes as well.
    if (zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(index), 0, &stat) == 0 &&
        (stat.valid & ZIP_STAT_SIZE) != 0 && stat.size > most) {
      return TooLarge(name, most);
    }
    const std::unique_ptr<zip_file_t, CloseEntry> entry(
        zip_fopen_index(archive_.get(), static_cast<zip_uint64_t>(index), 0));
    if (entry == nullptr) {
      return Damaged("its part " + name + " cannot be opened (" + zip_strerror(archive_.get()) +
                     ")");
    }
    const std::unique_ptr<XML_ParserStruct, FreeParser> parser(XML_ParserCreateNS(nullptr, '|'));
    if (parser == nullptr) {
      return Damaged("out of memory");
    }
    XML_SetUserData(parser.get(), &reader);
    XML_SetElementHandler(parser.get(), OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser.get(), OnText);
    XML_SetEntityDeclHandler(parser.get(), OnEntity);
    // Lent to the reader so that OnEntity can stop the parse; the unique_ptr above owns it, so the
    // pointer is of no use after this call.
    reader.parser = parser.get();
    std::uint64_t inflated = 0;
    char buffer[64 * 1024];
    for (;;) {
      const zip_int64_t got = zip_fread(entry.get(), buffer, sizeof buffer);
      if (got < 0) {
        return Damaged("its part " + name + " cannot be inflated (" +
                       zip_file_strerror(entry.get()) + ")");
      }
      inflated += static_cast<std::uint64_t>(got);
      if (inflated > most) {
        return TooLarge(name, most);
      }
      // An empty read marks the end. Expat still needs that last call, with no bytes and the final
      // flag, to report elements left open.
      const bool last = got == 0;
      if (XML_Parse(parser.get(), buffer, static_cast<int>(got), last ? 1 : 0) != XML_STATUS_OK) {
        // Before the general message, so that a reader's own reason is not hidden behind expat's
        // "aborted" error.
        TRY(reader.stopped);
        return Damaged("its part " + name + " is not well-formed XML (line " +
                       std::to_string(XML_GetCurrentLineNumber(parser.get())) + ": " +
                       XML_ErrorString(XML_GetErrorCode(parser.get())) + ")");
      }
      // A reader that fails without stopping expat is noticed here, once the current piece of up
      // to 64 KiB has been parsed.
      TRY(reader.stopped);
      if (last) {
        return Status::Ok();
      }
    }
  }

 private:
  explicit Archive(zip_t* archive) : archive_(archive) {}
  static Status TooLarge(const std::string& name, std::uint64_t most) {
    return Damaged("its part " + name + " inflates past " + std::to_string(most >> 20) +
                   " MiB, far more than any sheet of records needs (a zip bomb?)");
  }

  std::unique_ptr<zip_t, CloseArchive> archive_;
};

// The first sheet's relationship id, and whether dates count from 1904.
struct SheetList final : PartReader {
  void Start(std::string_view name, const XML_Char** attributes) override {
    // The first sheet element in document order wins; once an id is held, later sheets are passed
    // over.
    if (name == "sheet" && first_id.empty()) {
      const XML_Char* id = Attribute(attributes, "id");
      first_id = id != nullptr ? id : "";
      found = true;
    }
    if (name == "workbookPr") {
      const XML_Char* date1904 = Attribute(attributes, "date1904");
      from_1904 = date1904 != nullptr &&
                  (std::string_view(date1904) == "1" || std::string_view(date1904) == "true");
    }
  }
  void End(std::string_view) override {}

  bool found = false;
  std::string first_id;
  bool from_1904 = false;
};

// The workbook's relationships: the parts by id, and the shared strings'.
struct Relations final : PartReader {
  void Start(std::string_view name, const XML_Char** attributes) override {
    if (name != "Relationship") {
      return;
    }
    const XML_Char* id = Attribute(attributes, "Id");
    const XML_Char* target = Attribute(attributes, "Target");
    const XML_Char* type = Attribute(attributes, "Type");
    if (id == nullptr || target == nullptr) {
      return;
    }
    targets[id] = Path(target);
    // Compares just the end of the type, as the address before it differs between the strict and
    // transitional forms of the format.
    if (type != nullptr && std::string_view(type).ends_with("/sharedStrings")) {
      shared_strings = Path(target);
    }
    if (type != nullptr && std::string_view(type).ends_with("/styles")) {
      styles = Path(target);
    }
  }
  void End(std::string_view) override {}

  // A target as a name in the archive: counted from xl/ unless it starts
  // with a slash.
  static std::string Path(std::string_view target) {
    // "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml", and "/xl/styles.xml" becomes
    // "xl/styles.xml", since names in the archive have no leading slash.
    return target.starts_with('/') ? std::string(target.substr(1)) : "xl/" + std::string(target);
  }

  std::map<std::string, std::string> targets;
  // The usual names, which stand when no relationship gives another; ReadWorkbook checks that the
  // parts exist before reading them.
  std::string shared_strings = "xl/sharedStrings.xml";
  std::string styles = "xl/styles.xml";
};

// The text of each shared string, its phonetic runs left out.
struct SharedStrings final : PartReader {
  void Start(std::string_view name, const XML_Char**) override {
    if (name == "si") {
      // Each item gets an entry even if it holds no text, so that positions here stay equal to the
      // indexes cells use. Rich text has several "t" elements in one item, and all go to this
      // entry.
      strings.emplace_back();
    } else if (name == "rPh") {
      ++phonetic;
    } else if (name == "t") {
      in_text = phonetic == 0 && !strings.empty();
    }
  }
  void End(std::string_view name) override {
    if (name == "rPh") {
      --phonetic;
    } else if (name == "t") {
      in_text = false;
    }
  }
  void Text(std::string_view text) override {
    if (!in_text || !stopped.ok()) {
      return;
    }
    // Tested before appending, so a string never grows past the limit however many pieces it
    // arrives in.
    if (strings.back().size() + text.size() > CsvReader::kLongestCell) {
      stopped = Damaged("a shared string is longer than 64 KiB, far more than any field holds");
      return;
    }
    strings.back() += text;
  }

  std::vector<std::string> strings;
  int phonetic = 0;
  bool in_text = false;
};

// How a style writes a number.
struct NumberStyle {
  bool date = false;
  bool percent = false;
  int decimals = -1;  // none fixed: as many as the number has
};

NumberStyle StyleOfFormat(int id, std::string_view code) {
  NumberStyle style;
  // The built-in formats are known by id alone and usually come without a code. These are the
  // dates and times, settled before any code is looked at.
  if ((id >= 14 && id <= 22) || (id >= 45 && id <= 47)) {
    style.date = true;
    return style;
  }
  if (id == 1 || id == 3) {
    style.decimals = 0;
  } else if (id == 2 || id == 4) {
    style.decimals = 2;
  } else if (id == 9 || id == 10) {
    style.percent = true;
    style.decimals = id == 9 ? 0 : 2;
  }
  if (code.empty()) {
    return style;
  }
  // A format of its own: what lies outside quotes and brackets tells.
  bool quoted = false;
  // Letters in brackets or quotes would mislead the search below: the "d" of "[Red]" would make a
  // number a date. Of "[h]:mm" there remains ":mm", still a date by its "m".
  int bracket = 0;
  std::string plain;
  for (std::size_t k = 0; k < code.size(); ++k) {
    const char c = code[k];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '[') {
      ++bracket;
    } else if (!quoted && c == ']') {
      --bracket;
    } else if (!quoted && bracket == 0 && c == '\\') {
      ++k;
    } else if (!quoted && bracket == 0) {
      plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  // A code may have sections for positive, negative and zero values; the first one decides for all
  // numbers.
  plain = plain.substr(0, plain.find(';'));
  // "y", "d" or "h" is enough for a date. An "m" counts only where no digit placeholder stands
  // beside it.
  if (plain.find_first_of("ydh") != std::string::npos ||
      (plain.find('m') != std::string::npos && plain.find_first_of("0#") == std::string::npos)) {
    style.date = true;
    return style;
  }
  style.percent = plain.find('%') != std::string::npos;
  const std::size_t point = plain.find('.');
  // Counts the placeholders right after the point: in "0.00%" the point is at 1 and the first
  // other character at 4, so 4 - 1 - 1 = 2 decimals. Without a point there are none.
  style.decimals =
      point == std::string::npos
          ? 0
          : static_cast<int>(plain.find_first_not_of("0#?", point + 1) == std::string::npos
                                 ? plain.size() - point - 1
                                 : plain.find_first_not_of("0#?", point + 1) - point - 1);
  if (plain.find_first_of("0#?") == std::string::npos) {
    style.decimals = -1;  // General, or text
  }
  return style;
}

// The number styles of the cell formats, by their index.
struct Styles final : PartReader {
  void Start(std::string_view name, const XML_Char** attributes) override {
    if (name == "numFmt") {
      const XML_Char* id = Attribute(attributes, "numFmtId");
      const XML_Char* code = Attribute(attributes, "formatCode");
      if (id != nullptr && code != nullptr) {
        // Copied into the map, as expat's strings last only for the callback. Of looks codes up
        // later, so they may come before or after the formats that use them.
        codes[std::atoi(id)] = code;
      }
    } else if (name == "cellXfs") {
      // "xf" elements also occur in the list of named styles; a cell's style number counts only
      // those inside "cellXfs", so the others must not shift the indexes.
      in_cell_formats = true;
    } else if (name == "xf" && in_cell_formats) {
      const XML_Char* id = Attribute(attributes, "numFmtId");
      // A format without an id still takes its place, as 0, to keep the later indexes right.
      format_ids.push_back(id != nullptr ? std::atoi(id) : 0);
    }
  }
  void End(std::string_view name) override {
    if (name == "cellXfs") {
      in_cell_formats = false;
    }
  }

  NumberStyle Of(std::size_t index) const {
    // An index past the list gives the plain style: no date, no percentage, as many decimals as
    // the number has.
    if (index >= format_ids.size()) {
      return {};
    }
    const int id = format_ids[index];
    const auto code = codes.find(id);
    return StyleOfFormat(id, code == codes.end() ? std::string_view() : code->second);
  }

  std::map<int, std::string> codes;
  std::vector<int> format_ids;
  bool in_cell_formats = false;
};

// "2026-03-12" for the day `serial` counts from 1899-12-30 (or from
// 1904-01-01), with " 08:30" when it has a time.
std::string IsoDate(double serial, bool from_1904) {
  // The 1904 count starts 1462 days after 1899-12-30; adding them lets one calculation serve both.
  const auto days = static_cast<long>(std::floor(serial)) + (from_1904 ? 1462 : 0);
  // Days since 1970-01-01, then the civil date.
  long z = days - 25569 + 719468;
  // Years are taken to start in March, so that a leap day comes last, and are grouped in eras of
  // 400 years, or 146097 days. Serial 46093 gives z = 739992, era 5 and day 9507 of it, then year
  // 26 of the era and day 11 of that year: 2026-03-12.
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const long day = doy - (153 * mp + 2) / 5 + 1;
  const long month = mp < 10 ? mp + 3 : mp - 9;
  const long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[80];
  std::snprintf(text, sizeof text, "%04ld-%02ld-%02ld", year, month, day);
  // Rounded to whole minutes: a fraction of 0.354167 gives 510, shown as 08:30. Midnight shows no
  // time, and neither does a value that rounds up to 1440, which would print as 24:00.
  const long minutes = std::lround((serial - std::floor(serial)) * 24 * 60);
  if (minutes > 0 && minutes < 24 * 60) {
    char time[32];
    std::snprintf(time, sizeof time, " %02ld:%02ld", minutes / 60, minutes % 60);
    return text + std::string(time);
  }
  return text;
}

// A number cell's text as its style shows it.
std::string Shown(std::string_view value, const NumberStyle& style, bool from_1904, bool& date) {
  char* end = nullptr;
  const std::string text(value);
  double number = std::strtod(text.c_str(), &end);
  // The number must use up the whole text; empty, partly numeric, infinite or NaN values are
  // returned untouched.
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(number)) {
    return text;  // not a number after all: as it stands
  }
  // Dates run from 1900 to 9999.
  if (style.date && number >= 1 && number < 2958466) {
    date = true;
    return IsoDate(number, from_1904);
  }
  if (style.percent) {
    // The file stores the fraction: 0.1 with no decimals becomes 10 and is shown as "10%".
    number *= 100;
  }
  char shown[64];
  if (style.decimals >= 0) {
    std::snprintf(shown, sizeof shown, "%.*f", std::min(style.decimals, 15), number);
  } else if (number == std::floor(number) && std::fabs(number) < 1e15) {
    std::snprintf(shown, sizeof shown, "%.0f", number);
  } else {
    // Fifteen significant digits hide binary rounding: a stored 0.30000000000000004 is shown as
    // 0.3.
    std::snprintf(shown, sizeof shown, "%.15g", number);
  }
  return std::string(shown) + (style.percent ? "%" : "");
}

// The column a cell reference ("AB12") names, counted from 0; none when it
// names none.
std::optional<std::size_t> ColumnOf(std::string_view reference) {
  std::size_t column = 0;
  std::size_t letters = 0;
  while (letters < reference.size() && letters < 3 && reference[letters] >= 'A' &&
         reference[letters] <= 'Z') {
    // Base 26 with A as 1: "AB12" gives 1, then 1 * 26 + 2 = 28, and so column 27 counted from 0.
    // Stopping at three letters keeps the number small.
    column = column * 26 + static_cast<std::size_t>(reference[letters] - 'A' + 1);
    ++letters;
  }
  if (letters == 0) {
    return std::nullopt;
  }
  return column - 1;
}

// The sheet's rows, each handed on as it ends.
class SheetRows final : public PartReader {
 public:
  // Keeps references to the strings, the styles and the handler, not copies, so they must live
  // until the parse is over.
  SheetRows(const std::vector<std::string>& strings, const Styles& styles, bool from_1904,
            const std::function<Status(CsvRow&)>& handler)
      : strings_(strings), styles_(styles), from_1904_(from_1904), handler_(handler) {}

  void Start(std::string_view name, const XML_Char** attributes) override {
    if (!stopped.ok()) {
      return;
    }
    if (name == "row") {
      StartRow(Attribute(attributes, "r"));
    } else if (name == "c" && in_row_) {
      StartCell(attributes);
    } else if (in_cell_ && (name == "v" || (name == "t" && in_inline_))) {
      // Text is collected only inside a value or an inline string's "t"; a formula's own text, in
      // another element, is therefore passed over.
      in_value_ = true;
    } else if (in_cell_ && name == "is") {
      in_inline_ = true;
    }
  }

  void End(std::string_view name) override {
    if (!stopped.ok()) {
      return;
    }
    if (name == "v" || name == "t") {
      in_value_ = false;
    } else if (name == "is") {
      in_inline_ = false;
    } else if (name == "c" && in_cell_) {
      EndCell();
    } else if (name == "row" && in_row_) {
      in_row_ = false;
      // The handler may change the row, as the next "row" element starts a fresh one. If it fails,
      // its status ends the parse and no further row is handed on.
      stopped = handler_(row_);
    }
  }

  void Text(std::string_view text) override {
    if (!in_value_ || !stopped.ok()) {
      return;
    }
    if (value_.size() + text.size() > CsvReader::kLongestCell) {
      stopped = Damaged("row " + std::to_string(row_.number) +
                        ": a cell longer than 64 KiB, far more than any field holds");
      return;
    }
    value_ += text;
  }

 private:
  void StartRow(const XML_Char* number) {
    // A row without a number follows the one before. An unreadable number becomes 0 and is refused
    // below, since `last_row_` starts at 0 and rows must strictly rise; gaps are allowed.
    const long r = number != nullptr ? std::atol(number) : last_row_ + 1;
    if (r <= last_row_ || r > kMostSheetRows) {
      stopped = Damaged("its rows are out of order or past row " + std::to_string(kMostSheetRows));
      return;
    }
    last_row_ = r;
    row_ = CsvRow{};
    row_.number = static_cast<int>(r);
    in_row_ = true;
    next_column_ = 0;
  }

  void StartCell(const XML_Char** attributes) {
    const XML_Char* reference = Attribute(attributes, "r");
    const XML_Char* type = Attribute(attributes, "t");
    const XML_Char* style = Attribute(attributes, "s");
    // A cell whose reference is missing or unreadable takes the column after the previous cell:
    // after "C5" that is column 3.
    const std::optional<std::size_t> column =
        reference != nullptr ? ColumnOf(reference) : std::optional<std::size_t>(next_column_);
    column_ = column.value_or(next_column_);
    next_column_ = column_ + 1;
    type_ = type != nullptr ? type : "n";
    // A negative style number turns into a huge index, which Styles::Of answers with the plain
    // style.
    style_ = style != nullptr ? static_cast<std::size_t>(std::atol(style)) : 0;
    value_.clear();
    in_cell_ = true;
  }

  void EndCell() {
    in_cell_ = false;
    bool date = false;
    std::string text;
    if (type_ == "s") {
      const std::size_t index = static_cast<std::size_t>(std::atol(value_.c_str()));
      // An empty value must be refused by itself, because atol would make it 0 and the cell would
      // silently take the first string.
      if (value_.empty() || index >= strings_.size()) {
        stopped = Damaged("row " + std::to_string(row_.number) +
                          ": a cell names a shared string the workbook lacks");
        return;
      }
      text = strings_[index];
    } else if (type_ == "b") {
      text = value_ == "1" ? "TRUE" : value_ == "0" ? "FALSE" : value_;
    } else if (type_ == "n") {
      text = Shown(value_, styles_.Of(style_), from_1904_, date);
    } else {
      text = value_;  // inline strings, a formula's text, an error such as #N/A
    }
    Place(std::move(text), date);
  }

  void Place(std::string text, bool date) {
    // Cells past the limit are counted but not stored, which bounds a row's memory. The first one
    // with text is remembered; SIZE_MAX means none so far.
    if (column_ >= CsvReader::kMostCells) {
      ++row_.cells_beyond;
      if (!text.empty() && row_.first_filled_beyond == SIZE_MAX) {
        row_.first_filled_beyond = column_;
      }
      return;
    }
    // Columns the sheet skips become empty cells: A followed by D leaves cells 1 and 2 empty.
    if (row_.cells.size() <= column_) {
      row_.cells.resize(column_ + 1);
    }
    row_.cells[column_] = std::move(text);
    if (date) {
      row_.date_cells.push_back(column_);
    }
  }

  const std::vector<std::string>& strings_;
  const Styles& styles_;
  bool from_1904_;
  const std::function<Status(CsvRow&)>& handler_;
  CsvRow row_;
  long last_row_ = 0;
  bool in_row_ = false;
  bool in_cell_ = false;
  bool in_inline_ = false;
  bool in_value_ = false;
  std::size_t column_ = 0;
  std::size_t next_column_ = 0;
  std::string type_;
  std::size_t style_ = 0;
  std::string value_;
};

}  // namespace

// Looks at the first four bytes alone and is false for anything shorter; whether the archive is
// whole is found out when it is opened.
bool LooksLikeZip(std::string_view start) {
  return start.starts_with(kZipStart);
}

Status ReadWorkbook(std::string_view bytes, const std::function<Status(CsvRow&)>& row,
                    std::uint64_t most_sheet_bytes) {
  const Archive archive = TRY(Archive::Open(bytes));
  if (!archive.Has("xl/workbook.xml")) {
    return Damaged(
        archive.Has("content.xml")
            ? "it is an OpenDocument spreadsheet (.ods): save it as .xlsx or as CSV UTF-8"
            : "it is a zip archive without the parts of a workbook");
  }
  SheetList sheets;
  TRY(archive.Parse("xl/workbook.xml", kMostPartBytes, sheets));
  Relations relations;
  TRY(archive.Parse("xl/_rels/workbook.xml.rels", kMostPartBytes, relations));
  const auto sheet = relations.targets.find(sheets.first_id);
  if (!sheets.found || sheet == relations.targets.end()) {
    return Damaged("it names no sheet");
  }
  SharedStrings strings;
  // Both this part and the styles may be absent, as in a workbook of plain numbers. The lists then
  // stay empty, and a cell that names a shared string is refused.
  if (archive.Has(relations.shared_strings)) {
    TRY(archive.Parse(relations.shared_strings, kMostPartBytes, strings));
  }
  Styles styles;
  if (archive.Has(relations.styles)) {
    TRY(archive.Parse(relations.styles, kMostPartBytes, styles));
  }
  SheetRows rows(strings.strings, styles, sheets.from_1904, row);
  // Rows reach `row` while the sheet is still being read, so damage found late is reported after
  // earlier rows were handed on; a caller must not treat them as final before this returns without
  // error.
  return archive.Parse(sheet->second, most_sheet_bytes, rows);
}

}  // namespace klas
