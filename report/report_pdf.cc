/*
 * Lays a report out on paper and gives it back as the bytes of a PDF, drawn with Cairo and Pango.
 * The work goes in two passes: planning measures the columns of each section and splits its table
 * into page plans, then drawing goes through those plans. Planning must end before the first page
 * is drawn, as each page's foot gives the number of pages. Both passes count heights from the same
 * constants, which must change together. One Pango layout serves measuring and, when the kept
 * layouts are full, drawing, so its users set the properties they depend on each time.
 */
#include "report/report_pdf.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <vector>

namespace klas {
namespace {

// Measures in points.
constexpr double kMargin = 28;
constexpr double kPad = 3;
constexpr double kRow = 10;        // the height of a table row
constexpr double kHeaderLine = 9;  // a line of a column's header
constexpr int kHeaderLines = 3;    // the most a header takes
// Without a byline the rule under the title stands 15 points into this height, at 28 + 15 = 43
// from the page's top, and the table begins at 52.
constexpr double kTitle = 24;      // the title line and the space under it
constexpr double kFoot = 18;       // the page number and the space over it
constexpr double kNoteLine = 11;
// The title line, the plot, the labels and the space between them together. The plot itself gets
// 150 - 11 - 30 = 109 points.
constexpr double kChartHeight = 150;
constexpr double kChartWidth = 460;
// The bounds that Measure holds a column's width to, padding included: 30 to 130 points for a key
// column, 30 to 110 for the others. Cells that are wider are cut when drawn.
constexpr double kKeyWidest = 130;
constexpr double kColumnWidest = 110;
constexpr double kColumnNarrowest = 30;
// A longer word in a header does not widen its column past this; it is broken inside the word
// instead, as headers wrap by word and then by character.
constexpr double kHeaderWordWidest = 90;
// Texts up to this many bytes have their widths kept: they recur.
constexpr std::size_t kShortText = 8;
// The most layouts kept for drawing again.
constexpr std::size_t kMostKeptLayouts = 4096;

constexpr char kBodyFont[] = "DejaVu Sans 7.5";
constexpr char kBoldFont[] = "DejaVu Sans Bold 7.5";
constexpr char kTitleFont[] = "DejaVu Sans Bold 12";
constexpr char kSmallFont[] = "DejaVu Sans 6.5";

struct Rgb {
  double r, g, b;
};
constexpr Rgb kInk{0, 0, 0};
constexpr Rgb kHeaderShade{0.86, 0.88, 0.91};
constexpr Rgb kStripe{0.95, 0.96, 0.97};
constexpr Rgb kBar{0.62, 0.74, 0.90};
constexpr Rgb kRule{0.55, 0.58, 0.62};
constexpr Rgb kLine{0.16, 0.35, 0.65};

// The freeing function is part of the type, so the deleter holds no state and needs no argument
// when a pointer is made.
template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
void FreeFont(PangoFontDescription* f) {
  pango_font_description_free(f);
}
// g_object_unref takes an untyped pointer, so it needs this typed wrapper to serve as Freer's
// argument. It drops one reference, the one the pointer owns.
void FreeLayout(PangoLayout* l) {
  g_object_unref(l);
}
void FreeFontObject(PangoFont* f) {
  g_object_unref(f);
}
using Surface = std::unique_ptr<cairo_surface_t, Freer<cairo_surface_t, cairo_surface_destroy>>;
using Context = std::unique_ptr<cairo_t, Freer<cairo_t, cairo_destroy>>;
using Font = std::unique_ptr<PangoFontDescription, Freer<PangoFontDescription, FreeFont>>;
using Layout = std::unique_ptr<PangoLayout, Freer<PangoLayout, FreeLayout>>;

// Cairo calls this for each piece of the document as it is written, in order. `closure` is the
// string given when the surface was made, which must outlive the surface: pieces may still come
// while the surface is being closed.
cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Glyphs of short texts in one font, gathered into one run and shown at
// once. A PDF reader finds the text of each glyph through the font's own map
// of characters to glyphs, which the document carries.
class GlyphRun {
 public:
  void SetFont(cairo_scaled_font_t* font) { font_ = font; }
  cairo_scaled_font_t* font() const { return font_; }

  void Clear() { glyphs_.clear(); }

  // Adds `text` (UTF-8) with its baseline's left end at (x, y).
  void Add(const std::string& text, double x, double y) {
    if (text.empty()) {
      return;
    }
    cairo_glyph_t* glyphs = nullptr;
    int count = 0;
    // Given a null array, Cairo allocates the glyphs itself, so they are freed here after copying.
    // Their positions are absolute on the page, which lets cells of different columns share one
    // run. A text that cannot be turned into glyphs is left out of the run.
    if (cairo_scaled_font_text_to_glyphs(font_, x, y, text.data(), static_cast<int>(text.size()),
                                         &glyphs, &count, nullptr, nullptr,
                                         nullptr) != CAIRO_STATUS_SUCCESS) {
      return;
    }
    glyphs_.insert(glyphs_.end(), glyphs, glyphs + count);
    cairo_glyph_free(glyphs);
  }

  // Showing leaves the glyphs in place: the caller must clear the run before the next row, or the
  // earlier row would be drawn again.
  void Show(cairo_t* cr) {
    if (glyphs_.empty()) {
      return;
    }
    cairo_set_scaled_font(cr, font_);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_show_glyphs(cr, glyphs_.data(), static_cast<int>(glyphs_.size()));
  }

 private:
  // Not owned: the scaled font belongs to the Pango font it came from, which must live as long as
  // this run is used.
  cairo_scaled_font_t* font_ = nullptr;
  std::vector<cairo_glyph_t> glyphs_;
};

// Where a section's table goes on a page: which columns, which rows.
struct PagePlan {
  std::size_t section;
  bool landscape;
  // Indexes into the table's header, the key columns first. Empty on a page that holds only notes
  // and a chart, which is how DrawPage knows to draw no table.
  std::vector<std::size_t> columns;
  // The rows from `first_row` up to, not including, `end_row`. Both are 0 for a table without
  // rows, which still gets a page with its header.
  std::size_t first_row = 0, end_row = 0;
  double header_height = 0;
  bool notes = false;  // the notes and the chart, under the rows
};

// A section's measures: its columns' widths and where it lies.
struct SectionLayout {
  std::vector<double> widths;
  // Lets DrawCells skip measuring each cell again in the columns where nothing needs cutting.
  std::vector<bool> fits;  // per column: every cell fits its width
  bool landscape = false;
};

// Where a table is drawn on its page: the rows and columns the page takes,
// the top of its header and of its rows, and its width.
struct TablePlace {
  // References, not copies: a place is made for one call of DrawTable and must not outlive the
  // page plan, the report or the layouts.
  const PagePlan& page;
  const ReportTable& table;
  const SectionLayout& layout;
  double top = 0;
  double rows_top = 0;
  double width = 0;

  // The top of row `r` of the table.
  double RowTop(std::size_t r) const {
    // `r` must not be below `first_row`, as the unsigned difference would wrap. On a page that
    // starts at row 72, row 74 lies 2 * 10 = 20 points under `rows_top`.
    return rows_top + static_cast<double>(r - page.first_row) * kRow;
  }
};

// Where a chart's plot lies, and the values at its bottom and top.
struct Plot {
  double left = 0, top = 0, width = 0, height = 0;
  double lowest = 0, highest = 0;

  double bottom() const { return top + height; }
  double YOf(double value) const {
    // Needs `highest` above `lowest`, which DrawChart sees to before drawing. Y grows downwards,
    // so a higher value gives a smaller y: with 0 to 10 over 109 points, the value 5 lies 54.5
    // points above the bottom.
    return bottom() - (value - lowest) / (highest - lowest) * height;
  }
};

class Drawer {
 public:
  // The surface writes into `pdf` from here until it is finished or destroyed. A font that cannot
  // be loaded does not stop the constructor; `body_font_` stays null and Draw refuses.
  Drawer(const Report& report, Paper paper, std::string& pdf)
      : report_(report),
        paper_(paper),
        surface_(cairo_pdf_surface_create_for_stream(&Append, &pdf, paper.width, paper.height)),
        cr_(cairo_create(surface_.get())),
        layout_(pango_cairo_create_layout(cr_.get())),
        body_(pango_font_description_from_string(kBodyFont)),
        bold_(pango_font_description_from_string(kBoldFont)),
        title_(pango_font_description_from_string(kTitleFont)),
        small_(pango_font_description_from_string(kSmallFont)) {
    // Sizes in points, as the page measures them.
    pango_cairo_context_set_resolution(pango_layout_get_context(layout_.get()), 72);
    // A layout keeps what it worked out from its context, so it has to be told that the resolution
    // changed. The layouts kept by Text are made from this same context and so measure in points
    // too.
    pango_layout_context_changed(layout_.get());
    // The body font as Pango chooses it, for the table's glyph runs.
    PangoContext* context = pango_layout_get_context(layout_.get());
    // Cells are drawn by Cairo from this font, not by Pango, so widths and the baseline must come
    // from the font itself. Pango places a text by its top, Cairo by its baseline; the ascent
    // turns one into the other.
    body_font_.reset(
        pango_font_map_load_font(pango_context_get_font_map(context), context, body_.get()));
    if (body_font_ != nullptr) {
      cairo_scaled_font_t* scaled =
          pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(body_font_.get()));
      row_.SetFont(scaled);
      cairo_font_extents_t extents;
      cairo_scaled_font_extents(scaled, &extents);
      body_ascent_ = extents.ascent;
    }
  }

  Status Draw();

 private:
  // The paper is given upright, and landscape swaps its two sides: A4 is about 595 by 842 points
  // upright and 842 by 595 in landscape.
  double PageWidth(bool landscape) const { return landscape ? paper_.height : paper_.width; }
  double PageHeight(bool landscape) const { return landscape ? paper_.width : paper_.height; }
  // The title line, the byline under it where there is one, and the space
  // under them.
  double TitleHeight() const { return report_.byline.empty() ? kTitle : kTitle + kNoteLine; }

  // The width of `text` on one line in the body font.
  double Width(const std::string& text);
  double WidthIn(const std::string& text, const PangoFontDescription* font);
  SectionLayout Measure(const ReportTable& table);
  double HeaderHeight(const ReportTable& table, const SectionLayout& layout,
                      const std::vector<std::size_t>& columns);
  double NotesHeight(const ReportSection& section) const;
  void Plan();

  // Draws `text` from (x, y), cut with an ellipsis at `width` (none: never
  // cut); `lines` > 1 lets it wrap.
  void Text(const std::string& text, const PangoFontDescription* font, double x, double y,
            double width = -1, int lines = 1, PangoAlignment align = PANGO_ALIGN_LEFT);
  void Arrange(PangoLayout* layout, const std::string& text, const PangoFontDescription* font,
               double width, int lines, PangoAlignment align);
  void Fill(double x, double y, double w, double h, Rgb colour);
  void DrawPage(const PagePlan& page, int number);
  void DrawTable(const PagePlan& page, double top);
  void DrawHeader(const TablePlace& place);
  void DrawShades(const TablePlace& place);
  void DrawCells(const TablePlace& place);
  void DrawRules(const TablePlace& place);
  double DrawNotes(const ReportSection& section, double top, double left, double width);
  void DrawChart(const ReportChart& chart, double top, double left, double width);
  void DrawBars(const ReportChart& chart, const Plot& plot);
  void DrawLine(const ReportChart& chart, const Plot& plot);

  const Report& report_;
  Paper paper_;
  // The order of these members matters: each of surface, context and layout is made from the one
  // before, and destruction goes the other way round. In the same way `body_font_` stands before
  // `row_`, which uses its scaled font without owning it.
  Surface surface_;
  Context cr_;
  Layout layout_;
  std::unique_ptr<PangoFont, Freer<PangoFont, FreeFontObject>> body_font_;
  double body_ascent_ = 0;
  GlyphRun row_;
  Font body_, bold_, title_, small_;
  // Widths of cells in the body font, as Cairo measures them. Bounded by the length of the texts
  // rather than by their number.
  std::unordered_map<std::string, double> widths_;
  // The keys hold the address of a font description, which stays valid because the fonts live as
  // long as the Drawer and are never replaced.
  std::unordered_map<std::string, Layout> kept_layouts_;
  std::unordered_map<std::string, double> widths_in_;  // by text and font
  std::unordered_map<std::string, int> header_lines_;  // by header and width
  // One for each section in the report's order, so a page's `section` indexes both this and the
  // report's sections.
  std::vector<SectionLayout> layouts_;
  std::vector<PagePlan> pages_;
};

// The width in points of `text` on one line, as Pango lays it out. It must be used for what Text
// draws, while Width serves the glyph runs.
double Drawer::WidthIn(const std::string& text, const PangoFontDescription* font) {
  std::string key = text;
  // The letter at the end keeps one text's widths in different fonts apart. Bold and small have
  // their own and any other font counts as body, so a call with the title font would need a letter
  // of its own.
  key += font == bold_.get() ? 'B' : font == small_.get() ? 's' : 'b';
  if (const auto it = widths_in_.find(key); it != widths_in_.end()) {
    return it->second;
  }
  // The shared layout may still have the width, line limit or ellipsis of its last use, so all of
  // these are reset before measuring. Otherwise a text could come out wrapped or cut and its width
  // too small.
  pango_layout_set_font_description(layout_.get(), font);
  pango_layout_set_width(layout_.get(), -1);
  pango_layout_set_height(layout_.get(), -1);
  pango_layout_set_ellipsize(layout_.get(), PANGO_ELLIPSIZE_NONE);
  pango_layout_set_text(layout_.get(), text.data(), static_cast<int>(text.size()));
  int width = 0, height = 0;
  pango_layout_get_size(layout_.get(), &width, &height);
  const double points = static_cast<double>(width) / PANGO_SCALE;
  if (widths_in_.size() < kMostKeptLayouts) {
    widths_in_.emplace(std::move(key), points);
  }
  return points;
}

// Needs the run's font to be set, so it may be called only after Draw has found that the body font
// was loaded.
double Drawer::Width(const std::string& text) {
  if (text.empty()) {
    return 0;
  }
  const auto it = widths_.find(text);
  if (it != widths_.end()) {
    return it->second;
  }
  // As a row's glyph run draws it.
  cairo_text_extents_t extents;
  cairo_scaled_font_text_extents(row_.font(), text.c_str(), &extents);
  const double width = extents.x_advance;
  // Names come once each; only what recurs (grades, counts) is worth keeping.
  if (text.size() <= kShortText) {
    widths_.emplace(text, width);
  }
  return width;
}

// Finds each column's width from its widest cell and its header, then chooses the page's
// direction. Each row must have at least as many cells as the header. A column whose widest cell
// is 5 points and whose header is as short wants about 5 + 6 = 11 and gets the least width, 30.
SectionLayout Drawer::Measure(const ReportTable& table) {
  SectionLayout layout;
  const std::size_t columns = table.header.size();
  for (std::size_t c = 0; c < columns; ++c) {
    const bool key = c < table.key_columns;
    double widest = 0;
    for (const auto& row : table.rows) {
      // A count stands apart from its grade, at the right edge.
      widest = std::max(
          widest, Width(row[c].text) +
                      (row[c].has_count() ? 2 * kPad + Width(std::to_string(row[c].count)) : 0));
    }
    // The header wraps at its blanks: its longest word sets the least width.
    double longest_word = 0;
    const std::string& header = table.header[c];
    // `start` may equal the header's size, which gives one last empty word of no width; an empty
    // header goes through once. When no blank is left, find returns a value past the end and the
    // minimum turns it into the size.
    for (std::size_t start = 0; start <= header.size();) {
      std::size_t end = std::min(header.find(' ', start), header.size());
      longest_word =
          std::max(longest_word, WidthIn(header.substr(start, end - start), bold_.get()));
      start = end + 1;
    }
    // A key column asks for its whole header on one line, the others only for the longest word.
    // The clamp below may still give less than is wanted.
    const double wanted = std::max({widest, std::min(longest_word + 1, kHeaderWordWidest),
                                    key ? WidthIn(header, bold_.get()) : 0.0}) +
                          2 * kPad;
    layout.widths.push_back(std::clamp(wanted, kColumnNarrowest, key ? kKeyWidest : kColumnWidest));
    layout.fits.push_back(widest + 2 * kPad <= layout.widths.back());
  }
  double total = 0;
  for (const double width : layout.widths) {
    total += width;
  }
  // Upright A4 leaves 595.28 - 56 = 539.28 points between the margins; a wider table turns all the
  // pages of its section. What is too wide for landscape as well is split by columns in Plan.
  layout.landscape = total > paper_.width - 2 * kMargin;
  return layout;
}

// The height of the header on one page, set by the column that wraps to the most lines. Two lines
// give 2 * 9 + 6 = 24 points. It is worked out for the columns of that page alone, so pages of one
// table can differ.
double Drawer::HeaderHeight(const ReportTable& table, const SectionLayout& layout,
                            const std::vector<std::size_t>& columns) {
  int lines = 1;
  // Set once for the whole loop, which changes only the width and the text. These must match how
  // DrawHeader has the text arranged, or the shade would not fit the lines drawn on it. A negative
  // height is Pango's way of limiting lines instead of size.
  pango_layout_set_font_description(layout_.get(), bold_.get());
  pango_layout_set_ellipsize(layout_.get(), PANGO_ELLIPSIZE_END);
  pango_layout_set_height(layout_.get(), -kHeaderLines);
  pango_layout_set_wrap(layout_.get(), PANGO_WRAP_WORD_CHAR);
  for (const std::size_t c : columns) {
    const std::string& header = table.header[c];
    // The zero byte keeps the header apart from the width, so that a header ending in digits
    // cannot be mistaken for another one. Widths are told apart to a hundredth of a point.
    std::string key = header + '\0' + std::to_string(std::lround(layout.widths[c] * 100));
    if (const auto it = header_lines_.find(key); it != header_lines_.end()) {
      lines = std::max(lines, it->second);
      continue;
    }
    pango_layout_set_width(layout_.get(),
                           static_cast<int>((layout.widths[c] - 2 * kPad) * PANGO_SCALE));
    pango_layout_set_text(layout_.get(), header.data(), static_cast<int>(header.size()));
    const int count = pango_layout_get_line_count(layout_.get());
    if (header_lines_.size() < kMostKeptLayouts) {
      header_lines_.emplace(std::move(key), count);
    }
    lines = std::max(lines, count);
  }
  return std::min(lines, kHeaderLines) * kHeaderLine + 2 * kPad;
}

// Must agree with DrawNotes and DrawPage: 6 points over the notes, 11 for each, and for a chart
// another 11 over its 150. Two notes and a chart take 6 + 22 + 161 = 189.
double Drawer::NotesHeight(const ReportSection& section) const {
  return kPad * 2 + static_cast<double>(section.notes.size()) * kNoteLine +
         (section.chart ? kChartHeight + kNoteLine : 0);
}

// Splits each table first by columns, then by rows: all the rows for one group of columns come
// before the next group. On landscape A4 with a key of 130 points, 50 columns of 30 and 60 rows
// under a one-line header, 785.89 points hold the key and 21 columns and a page holds 48 rows.
// That makes groups of 21, 21 and 8 columns on two pages each, six in all. The table must have at
// least `key_columns` columns.
void Drawer::Plan() {
  for (std::size_t s = 0; s < report_.sections.size(); ++s) {
    const ReportSection& section = report_.sections[s];
    const ReportTable& table = section.table;
    layouts_.push_back(Measure(table));
    const SectionLayout& layout = layouts_.back();
    const double width = PageWidth(layout.landscape) - 2 * kMargin;
    const double height = PageHeight(layout.landscape) - 2 * kMargin - TitleHeight() - kFoot;
    double key_width = 0;
    for (std::size_t c = 0; c < table.key_columns; ++c) {
      key_width += layout.widths[c];
    }
    std::size_t next = table.key_columns;
    // Runs at least once, so a table with nothing but key columns still gets its pages.
    do {
      PagePlan page{s, layout.landscape, {}, 0, 0, 0, false};
      double used = key_width;
      for (std::size_t c = 0; c < table.key_columns; ++c) {
        page.columns.push_back(c);
      }
      // The first column after the key is taken even when it is too wide for the page. Otherwise
      // `next` would stay where it is and the loop would not end.
      while (next < table.header.size() &&
             (page.columns.size() == table.key_columns || used + layout.widths[next] <= width)) {
        used += layout.widths[next];
        page.columns.push_back(next++);
      }
      page.header_height = HeaderHeight(table, layout, page.columns);
      const double room = height - page.header_height;
      // At least one row a page: with room for less than one row the division gives 0, and the
      // loop below would never get past its first row.
      const auto per_page = std::max<std::size_t>(1, static_cast<std::size_t>(room / kRow));
      std::size_t row = 0;
      do {
        page.first_row = row;
        page.end_row = std::min(table.rows.size(), row + per_page);
        row = page.end_row;
        pages_.push_back(page);
      } while (row < table.rows.size());
    } while (next < table.header.size());
    // The notes and the chart under the last rows, or on a page of their own.
    PagePlan& last = pages_.back();
    const double rows_height =
        last.header_height + static_cast<double>(last.end_row - last.first_row) * kRow;
    // Neither side counts the title or the foot, which `height` has already left out.
    if (rows_height + NotesHeight(section) <= height) {
      last.notes = true;
    } else {
      PagePlan notes{s, layout.landscape, {}, 0, 0, 0, true};
      pages_.push_back(notes);
    }
  }
}

// Draws with the top left corner of the text at (x, y), not its baseline. Every argument that
// changes the layout is part of the key; the position is not, so one kept layout serves the same
// text in many places.
void Drawer::Text(const std::string& text, const PangoFontDescription* font, double x, double y,
                  double width, int lines, PangoAlignment align) {
  if (text.empty()) {
    return;
  }
  PangoLayout* layout = layout_.get();
  // What recurs (headers, titles, figures) is laid out once and kept, up to
  // a bound: a report of many classes has many different headers.
  std::string key = text;
  key += '\0';
  key += std::to_string(reinterpret_cast<std::uintptr_t>(font)) + ' ' +
         std::to_string(std::lround(width * 100)) + ' ' + std::to_string(lines) + ' ' +
         std::to_string(static_cast<int>(align));
  auto it = kept_layouts_.find(key);
  if (it == kept_layouts_.end() && kept_layouts_.size() < kMostKeptLayouts) {
    Layout made(pango_layout_new(pango_layout_get_context(layout)));
    Arrange(made.get(), text, font, width, lines, align);
    it = kept_layouts_.emplace(std::move(key), std::move(made)).first;
  }
  if (it != kept_layouts_.end()) {
    layout = it->second.get();
  } else {
    // Once the store is full, new texts are laid out in the shared layout each time, while those
    // already kept go on being reused. Nothing is thrown out, so pointers to kept layouts stay
    // good.
    Arrange(layout, text, font, width, lines, align);
  }
  cairo_set_source_rgb(cr_.get(), kInk.r, kInk.g, kInk.b);
  cairo_move_to(cr_.get(), x, y);
  pango_cairo_show_layout(cr_.get(), layout);
}

void Drawer::Arrange(PangoLayout* layout, const std::string& text, const PangoFontDescription* font,
                     double width, int lines, PangoAlignment align) {
  pango_layout_set_font_description(layout, font);
  // Pango counts in units of 1/PANGO_SCALE of a point and takes -1 for no width. Without a width
  // there is nothing to align in or cut at, so the ellipsis is turned off too.
  pango_layout_set_width(layout, width < 0 ? -1 : static_cast<int>(width * PANGO_SCALE));
  pango_layout_set_height(layout, lines > 1 ? -lines : -1);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_ellipsize(layout, width < 0 ? PANGO_ELLIPSIZE_NONE : PANGO_ELLIPSIZE_END);
  pango_layout_set_alignment(layout, align);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
}

void Drawer::Fill(double x, double y, double w, double h, Rgb colour) {
  cairo_set_source_rgb(cr_.get(), colour.r, colour.g, colour.b);
  cairo_rectangle(cr_.get(), x, y, w, h);
  cairo_fill(cr_.get());
}

void Drawer::DrawTable(const PagePlan& page, double top) {
  const ReportSection& section = report_.sections[page.section];
  TablePlace place{page, section.table, layouts_[page.section], top, top + page.header_height};
  assert(place.layout.widths.size() == place.table.header.size());
  for (const std::size_t c : page.columns) {
    place.width += place.layout.widths[c];
  }
  // The order is that of the paint: the shades go under the texts, and the rules go over the edges
  // of the shades.
  DrawHeader(place);
  DrawShades(place);
  DrawCells(place);
  DrawRules(place);
}

void Drawer::DrawHeader(const TablePlace& place) {
  Fill(kMargin, place.top, place.width, place.page.header_height, kHeaderShade);
  double x = kMargin;
  for (const std::size_t c : place.page.columns) {
    Text(place.table.header[c], bold_.get(), x + kPad, place.top + kPad,
         place.layout.widths[c] - 2 * kPad, kHeaderLines);
    x += place.layout.widths[c];
  }
}

// The shades of every other row and the bars of the figures, each colour
// filled at once.
void Drawer::DrawShades(const TablePlace& place) {
  cairo_t* cr = cr_.get();
  const PagePlan& page = place.page;
  const ReportTable& table = place.table;
  for (std::size_t r = page.first_row; r < page.end_row; ++r) {
    // Counted from the table's first row, not the page's, so the stripes run on over a page break.
    // With `summary_from` at 0 all rows are figures and none is striped.
    if (r < table.summary_from && (r % 2) == 1) {
      cairo_rectangle(cr, kMargin, place.RowTop(r), place.width, kRow);
    }
  }
  cairo_set_source_rgb(cr, kStripe.r, kStripe.g, kStripe.b);
  // Filling also empties the path. Without that, the stripes would be filled again in the colour
  // of the bars.
  cairo_fill(cr);
  // Bars are drawn only in the rows of figures; a bar set on a cell above `summary_from` does not
  // show. The bar is a point inside the cell on each side, and a length over 1 is held to the full
  // width.
  for (std::size_t r = std::max(page.first_row, table.summary_from); r < page.end_row; ++r) {
    const double y = place.RowTop(r);
    double x = kMargin;
    for (const std::size_t c : page.columns) {
      const ReportCell& cell = table.rows[r][c];
      const double width = place.layout.widths[c];
      if (cell.has_bar()) {
        cairo_rectangle(cr, x + 1, y + 1, (width - 2) * std::clamp<double>(cell.bar, 0, 1),
                        kRow - 2);
      }
      x += width;
    }
  }
  cairo_set_source_rgb(cr, kBar.r, kBar.g, kBar.b);
  cairo_fill(cr);
}

// A row's cells go out as one run of glyphs, each cell's from its column's
// left edge: the cells are short texts of the code page, which need no
// shaping, and one run a row keeps the document small and quick to make.
// A cell too wide for its column is laid out on its own and cut with an
// ellipsis; so is the key of a row of figures, in bold.
void Drawer::DrawCells(const TablePlace& place) {
  const ReportTable& table = place.table;
  const SectionLayout& layout = place.layout;
  for (std::size_t r = place.page.first_row; r < place.page.end_row; ++r) {
    const double y = place.RowTop(r);
    const bool summary = r >= table.summary_from;
    row_.Clear();
    double x = kMargin;
    for (const std::size_t c : place.page.columns) {
      const ReportCell& cell = table.rows[r][c];
      const double width = layout.widths[c];
      const bool key = c < table.key_columns;
      if (summary && key) {
        Text(cell.text, bold_.get(), x + kPad, y + 0.8, width - 2 * kPad);
      } else if (!layout.fits[c] && Width(cell.text) + 2 * kPad > width) {
        Text(cell.text, body_.get(), x + kPad, y + 0.8, width - 2 * kPad);
      } else {
        // The run wants the baseline and Text the top, so the ascent is added here to put both
        // kinds of cell on one line.
        row_.Add(cell.text, x + kPad, y + 0.8 + body_ascent_);
      }
      if (cell.has_count()) {
        const std::string count = std::to_string(cell.count);
        // Set from the right by its own width, so counts of one and of two digits end at the same
        // edge.
        row_.Add(count, x + width - kPad - Width(count), y + 0.8 + body_ascent_);
      }
      x += width;
    }
    row_.Show(cr_.get());
  }
}

// The rules: under the header, over the figures, between the columns.
void Drawer::DrawRules(const TablePlace& place) {
  cairo_t* cr = cr_.get();
  const PagePlan& page = place.page;
  const double top = place.top;
  const double bottom = place.RowTop(page.end_row);
  cairo_set_source_rgb(cr, kRule.r, kRule.g, kRule.b);
  cairo_set_line_width(cr, 0.4);
  double x = kMargin;
  for (const std::size_t c : page.columns) {
    cairo_move_to(cr, x, top);
    cairo_line_to(cr, x, bottom);
    x += place.layout.widths[c];
  }
  // `x` is now the table's right edge; the loop has drawn only the left side of each column.
  cairo_move_to(cr, x, top);
  cairo_line_to(cr, x, bottom);
  cairo_rectangle(cr, kMargin, top, place.width, bottom - top);
  cairo_stroke(cr);
  const std::size_t summary_from = place.table.summary_from;
  // Drawn only where the figures begin inside the page. If they begin with its first row the
  // header is already above them, and if they begin at `end_row` they are on a later page or there
  // are none.
  if (summary_from > page.first_row && summary_from < page.end_row) {
    const double y = place.RowTop(summary_from);
    cairo_set_line_width(cr, 1.2);
    cairo_move_to(cr, kMargin, y);
    cairo_line_to(cr, kMargin + place.width, y);
    cairo_stroke(cr);
  }
}

// Each note takes one line and is cut at `width`. Returns the y under the last note, from which
// the chart is placed.
double Drawer::DrawNotes(const ReportSection& section, double top, double left, double width) {
  double y = top + kPad * 2;
  for (const std::string& note : section.notes) {
    Text(note, body_.get(), left, y, width);
    y += kNoteLine;
  }
  return y;
}

void Drawer::DrawChart(const ReportChart& chart, double top, double left, double width) {
  assert(chart.labels.size() == chart.values.size());
  cairo_t* cr = cr_.get();
  Text(chart.title, bold_.get(), left, top);
  // The 28 points at the left hold the values of the axis, 24 wide and set to the right, which
  // leaves 4 before the line. The 10 points over the plot give room to the value above the highest
  // bar or point.
  Plot plot{left + 28, top + kNoteLine + 10, std::min(width, kChartWidth) - 28,
            kChartHeight - kNoteLine - 30};
  // Both ends start at 0, so 0 is always within the axis: values of 6 to 9 are drawn on an axis
  // from 0 to 9.
  for (const double value : chart.values) {
    plot.highest = std::max(plot.highest, value);
    plot.lowest = std::min(plot.lowest, value);
  }
  // Happens when there are no values or all are 0. The axis then goes from 0 to 1, which keeps YOf
  // from dividing by zero.
  if (plot.highest <= plot.lowest) {
    plot.highest = plot.lowest + 1;
  }
  cairo_set_source_rgb(cr, kRule.r, kRule.g, kRule.b);
  cairo_set_line_width(cr, 0.6);
  cairo_move_to(cr, plot.left, plot.top);
  cairo_line_to(cr, plot.left, plot.bottom());
  cairo_line_to(cr, plot.left + plot.width, plot.bottom());
  cairo_stroke(cr);
  Text(NumberText(plot.highest, chart.decimal_point), small_.get(), left,
       plot.YOf(plot.highest) - 4, 24, 1, PANGO_ALIGN_RIGHT);
  Text(NumberText(plot.lowest, chart.decimal_point), small_.get(), left, plot.YOf(plot.lowest) - 4,
       24, 1, PANGO_ALIGN_RIGHT);
  if (chart.kind == ReportChart::Kind::kBars) {
    DrawBars(chart, plot);
  } else {
    DrawLine(chart, plot);
  }
}

void Drawer::DrawBars(const ReportChart& chart, const Plot& plot) {
  const std::size_t n = chart.values.size();
  // Ten values over the full 432 points get 43.2 each, of which the bar takes the middle 70
  // percent, 30.24. The maximum keeps the division defined when there are no values.
  const double step = plot.width / static_cast<double>(std::max<std::size_t>(n, 1));
  for (std::size_t k = 0; k < n; ++k) {
    const double x = plot.left + step * static_cast<double>(k);
    const double y = plot.YOf(chart.values[k]);
    Fill(x + step * 0.15, y, step * 0.7, plot.bottom() - y, kBar);
    Text(NumberText(chart.values[k], chart.decimal_point), small_.get(), x, y - 8, step, 1,
         PANGO_ALIGN_CENTER);
    Text(chart.labels[k], small_.get(), x, plot.bottom() + 2, step, 1, PANGO_ALIGN_CENTER);
  }
}

void Drawer::DrawLine(const ReportChart& chart, const Plot& plot) {
  cairo_t* cr = cr_.get();
  const std::size_t n = chart.values.size();
  const double step = plot.width / static_cast<double>(std::max<std::size_t>(n, 1));
  cairo_set_source_rgb(cr, kLine.r, kLine.g, kLine.b);
  cairo_set_line_width(cr, 1.2);
  for (std::size_t k = 0; k < n; ++k) {
    // Half a step in, so each point stands over the middle of its share of the axis, where its
    // label is centred.
    const double x = plot.left + step * (static_cast<double>(k) + 0.5);
    const double y = plot.YOf(chart.values[k]);
    if (k == 0) {
      cairo_move_to(cr, x, y);
    } else {
      cairo_line_to(cr, x, y);
    }
  }
  // The line is stroked whole before the dots and texts, which would otherwise end up in its path.
  cairo_stroke(cr);
  // The labels (the tests' dates) stand whole, every `stride`th where the
  // points are closer than a label is wide.
  double widest = 0;
  for (const std::string& label : chart.labels) {
    widest = std::max(widest, WidthIn(label, small_.get()));
  }
  // With 27 points the step is 16; labels 36 points wide need (36 + 4) / 16 = 2.5, rounded up to
  // 3. Labels 0, 3, 6 and so on are drawn, each in a width of 48.
  const auto stride =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil((widest + 4) / step)));
  const double label_width = step * static_cast<double>(stride);
  for (std::size_t k = 0; k < n; ++k) {
    const double x = plot.left + step * (static_cast<double>(k) + 0.5);
    const double y = plot.YOf(chart.values[k]);
    // Text leaves its own colour and a current point behind. The colour is therefore set again for
    // each dot, and the path is begun anew, as the arc would otherwise be joined to that point by
    // a line.
    cairo_set_source_rgb(cr, kLine.r, kLine.g, kLine.b);
    cairo_new_path(cr);
    cairo_arc(cr, x, y, 2, 0, 2 * M_PI);
    cairo_fill(cr);
    Text(NumberText(chart.values[k], chart.decimal_point), small_.get(), x - step / 2, y - 10, step,
         1, PANGO_ALIGN_CENTER);
    if (k % stride == 0) {
      Text(chart.labels[k], small_.get(), x - label_width / 2, plot.bottom() + 2, label_width, 1,
           PANGO_ALIGN_CENTER);
    }
  }
}

void Drawer::DrawPage(const PagePlan& page, int number) {
  const ReportSection& section = report_.sections[page.section];
  const double width = PageWidth(page.landscape);
  const double height = PageHeight(page.landscape);
  // Cairo wants the size before anything is drawn on the page. It is set for each page, as upright
  // and landscape sections can follow one another.
  cairo_pdf_surface_set_size(surface_.get(), width, height);
  const std::string right = report_.file + " · " + report_.date;
  const double right_width = WidthIn(right, body_.get());
  // The file and the date on the right are measured first and stay whole; the title gives way and
  // is cut 12 points before them.
  Text(section.heading + "  ·  " + report_.Called(), title_.get(), kMargin, kMargin,
       width - 2 * kMargin - right_width - 12);
  Text(right, body_.get(), width - kMargin - right_width, kMargin + 2);
  // Always 9 points above the table's top: at 43 without a byline, and at 54 with one, which
  // itself starts at 45.
  const double rule = kMargin + TitleHeight() - (kTitle - 15);
  if (!report_.byline.empty()) {
    Text(report_.byline, body_.get(), kMargin, kMargin + 17, width - 2 * kMargin);
  }
  cairo_set_source_rgb(cr_.get(), kRule.r, kRule.g, kRule.b);
  cairo_set_line_width(cr_.get(), 0.8);
  cairo_move_to(cr_.get(), kMargin, rule);
  cairo_line_to(cr_.get(), width - kMargin, rule);
  cairo_stroke(cr_.get());
  double top = kMargin + TitleHeight();
  if (!page.columns.empty()) {
    DrawTable(page, top);
    top += page.header_height + static_cast<double>(page.end_row - page.first_row) * kRow;
  }
  if (page.notes) {
    top = DrawNotes(section, top, kMargin, width - 2 * kMargin);
    if (section.chart) {
      DrawChart(*section.chart, top + kNoteLine, kMargin, width - 2 * kMargin);
    }
  }
  Text("Page " + std::to_string(number) + " of " + std::to_string(pages_.size()), body_.get(),
       kMargin, height - kMargin - 8, width - 2 * kMargin, 1, PANGO_ALIGN_CENTER);
  // Ends the page; what is drawn after this goes onto the next one.
  cairo_show_page(cr_.get());
}

Status Drawer::Draw() {
  // Cairo gives back an object in an error state rather than null when it cannot make a surface,
  // so the status has to be asked.
  if (cairo_surface_status(surface_.get()) != CAIRO_STATUS_SUCCESS) {
    return Status::Error(std::string("Cannot make the PDF: ") +
                         cairo_status_to_string(cairo_surface_status(surface_.get())));
  }
  if (body_font_ == nullptr) {
    return Status::Error("Cannot make the PDF: the font " + std::string(kBodyFont) +
                         " is not installed (Debian's fonts-dejavu-core)");
  }
  // The report's date, not the moment it is drawn: the same records give
  // the same document.
  cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_TITLE,
                                 (report_.Called() + " · " + report_.file).c_str());
  cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_CREATOR, "klasdata");
  // Must come after the check of the font, since measuring uses it. A report without sections gets
  // no pages here.
  Plan();
  for (std::size_t k = 0; k < pages_.size(); ++k) {
    DrawPage(pages_[k], static_cast<int>(k + 1));
  }
  // Finishing writes the rest of the document through Append, so `pdf` is complete only after
  // this, and the status is read afterwards to catch what fails while writing.
  cairo_surface_finish(surface_.get());
  if (cairo_status_t status = cairo_surface_status(surface_.get());
      status != CAIRO_STATUS_SUCCESS) {
    return Status::Error(std::string("Cannot make the PDF: ") + cairo_status_to_string(status));
  }
  return Status::Ok();
}

}  // namespace

// The names must match exactly, in small letters; any other gives nothing. The sizes are upright
// and in points, of which 72 make an inch of 25.4 mm: A4's 210 mm become about 595.28.
std::optional<Paper> PaperNamed(const std::string& name) {
  constexpr double kPointsPerMm = 72 / 25.4;
  if (name == "a4") {
    return Paper{210 * kPointsPerMm, 297 * kPointsPerMm};
  }
  if (name == "a3") {
    return Paper{297 * kPointsPerMm, 420 * kPointsPerMm};
  }
  if (name == "a5") {
    return Paper{148 * kPointsPerMm, 210 * kPointsPerMm};
  }
  if (name == "letter") {
    return Paper{612, 792};
  }
  if (name == "legal") {
    return Paper{612, 1008};
  }
  return std::nullopt;
}

Result<std::string> ReportPdf(const Report& report, Paper paper) {
  std::string pdf;
  {
    // In a scope of its own and declared after `pdf`, so that the surface is gone before the
    // string is returned. This holds on the failing path too, where closing the surface may still
    // write to the string.
    Drawer drawer(report, paper, pdf);
    if (Status drawn = drawer.Draw(); !drawn.ok()) {
      return drawn;
    }
  }
  return pdf;
}

}  // namespace klas
