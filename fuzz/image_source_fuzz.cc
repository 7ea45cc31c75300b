// Image sources from arbitrary text: a source that parses, written back and
// parsed again, gives the same screen, header and legend, and a source so
// written is written the same way again. A source that does not parse says
// where.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "screens/image_source.h"

namespace {

void Check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "image source fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace klas;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Result<ImageSource> parsed = ParseImageSource(text, "FUZZ.txt");
  if (!parsed.ok()) {
    Check(parsed.status().message().starts_with("FUZZ.txt:"),
          "an error that does not name the file");
    return 0;
  }
  const ImageSource& source = parsed.value();

  const std::string written = WriteImageSource(source.screen, source.style);
  const Result<ImageSource> again = ParseImageSource(written, "FUZZ.txt");
  if (!again.ok()) {
    std::fprintf(stderr, "%s\n", again.status().message().c_str());
  }
  Check(again.ok(), "a written source does not parse");
  Check(again.value().screen == source.screen, "the screen changed on its way through a source");
  Check(again.value().style.comments == source.style.comments, "the header comments changed");
  // The legend is kept in its order; letters for colours it lacked follow.
  const auto& legend = again.value().style.legend;
  Check(legend.size() >= source.style.legend.size(), "legend entries were lost");
  for (std::size_t i = 0; i < source.style.legend.size(); ++i) {
    Check(legend[i] == source.style.legend[i], "a legend entry changed");
  }

  const std::string rewritten = WriteImageSource(again.value().screen, again.value().style);
  Check(rewritten == written, "a written source is not written the same way again");
  return 0;
}
