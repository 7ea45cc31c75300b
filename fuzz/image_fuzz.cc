// Screen image files from arbitrary bytes: DecodeImage copies exactly the
// bytes its header's length covers (at most a screen) or refuses the file and
// changes nothing; LoadImage shows what it decoded or a blank screen with the
// one-line message; an encoded screen decodes to itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "screens/image.h"

namespace klas {
namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "image fuzz: %s\n", what);
  std::abort();
}

void Check(bool holds, const char* what) {
  if (!holds) {
    Fail(what);
  }
}

// A screen of bytes that no image is likely to repeat by chance, so that a
// byte written where it should not be shows.
TextBuffer Patterned() {
  TextBuffer screen;
  auto bytes = screen.bytes();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * 151 + 7) ^ (i >> 8));
  }
  return screen;
}

// One named file, read as the real files are: at most `limit` bytes.
class OneFile : public Files {
 public:
  OneFile(std::string name, std::vector<std::uint8_t> data)
      : name_(std::move(name)), data_(std::move(data)) {}
  Result<std::unique_ptr<RecordFile>> Open(const std::string&, int) override {
    return Status::Error("no record files here");
  }
  Result<std::vector<std::uint8_t>> ReadFile(const std::string& name, std::size_t limit) override {
    if (name != name_) {
      return Status::Error("No such file or directory");
    }
    const std::size_t size = std::min(limit, data_.size());
    return std::vector<std::uint8_t>(data_.begin(), data_.begin() + static_cast<long>(size));
  }
  Result<std::vector<std::uint8_t>> ReadOwnFile(const std::string& name,
                                                std::size_t limit) override {
    return ReadFile(name, limit);
  }
  Status Replace(const std::string&, std::span<const std::uint8_t>) override {
    return Status::Error("nothing is written here");
  }
  Result<bool> Exists(const std::string& name) override { return name == name_; }
  Result<std::vector<std::string>> Names() override { return std::vector<std::string>{name_}; }
  Status Remove(const std::string&) override { return Status::Error("nothing is removed here"); }
  Status SyncFolder() override { return Status::Ok(); }
  ChangeStamp StampNow() override { return {}; }

 private:
  std::string name_;
  std::vector<std::uint8_t> data_;
};

}  // namespace
}  // namespace klas

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace klas;
  // An exact copy on the heap: a read past its end is reported.
  const std::vector<std::uint8_t> file(data, data + size);
  const std::span<const std::uint8_t> bytes(file);

  // What the header says, worked out here from the format.
  const bool has_header = size >= static_cast<std::size_t>(kImageHeaderBytes);
  const std::size_t length = has_header ? (file[5] | (file[6] << 8)) : 0;
  const bool acceptable = has_header && file[0] == kImageMagic &&
                          length <= size - static_cast<std::size_t>(kImageHeaderBytes);

  const TextBuffer before = Patterned();
  TextBuffer screen = before;
  const Status status = DecodeImage(bytes, screen);
  Check(status.ok() == acceptable, "accepted a damaged file or refused a sound one");
  if (!status.ok()) {
    Check(screen == before, "a refused file changed the screen");
    Check(!status.message().empty(), "a refusal without a message");
  } else {
    const std::size_t copied = std::min<std::size_t>(length, kBufferBytes);
    for (std::size_t i = 0; i < static_cast<std::size_t>(kBufferBytes); ++i) {
      const std::uint8_t expected =
          i < copied ? file[static_cast<std::size_t>(kImageHeaderBytes) + i] : before.bytes()[i];
      Check(screen.bytes()[i] == expected, i < copied
                                               ? "a byte the header covers was not copied"
                                               : "a byte beyond the header's length changed");
    }
  }

  // Loading from a file: the decoded screen, or the blank screen that names
  // the file on its last row.
  OneFile files("FUZZ.IMG", file);
  TextBuffer loaded = before;
  LoadImage(files, "FUZZ.IMG", loaded);
  if (status.ok()) {
    Check(loaded == screen, "LoadImage showed other than what DecodeImage decoded");
  } else {
    for (int row = 1; row < kRows; ++row) {
      for (int column = 1; column <= kColumns; ++column) {
        Check(loaded.Char(row, column) == kBlank && loaded.Attr(row, column) == Attribute(7, 0),
              "a refused image left more than a blank screen above its message");
      }
    }
    const std::string start = "The screen image FUZZ.IMG";
    for (std::size_t i = 0; i < start.size(); ++i) {
      Check(loaded.Char(kRows, static_cast<int>(i) + 1) == static_cast<std::uint8_t>(start[i]),
            "the last row does not name the image that failed");
    }
  }

  // Any 4,000 bytes as a screen come back from their image file unchanged.
  if (size >= static_cast<std::size_t>(kBufferBytes)) {
    TextBuffer original;
    std::copy_n(file.begin(), kBufferBytes, original.bytes().begin());
    TextBuffer decoded = before;
    const std::vector<std::uint8_t> image = EncodeImage(original);
    Check(image.size() == static_cast<std::size_t>(kImageHeaderBytes + kBufferBytes),
          "an encoded screen is not header and buffer");
    Check(DecodeImage(image, decoded).ok() && decoded == original,
          "an encoded screen did not decode to itself");
  }
  return 0;
}
