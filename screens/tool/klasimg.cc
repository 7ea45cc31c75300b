// klasimg: turns the text sources of the screen images into image files and
// back.
//
//   klasimg build SOURCE IMAGE           the image file of a source
//   klasimg source IMAGE SOURCE [LIKE]   a source for an image file; with
//                                        LIKE, an earlier source whose header
//                                        and legend letters are kept
//   klasimg bin IMAGE OUT.bin            the image's 4,000 screen bytes alone,
//                                        as picture viewers of text screens read
//   klasimg png IMAGE OUT.png            a picture of the screen as a PC shows
//                                        it: 720 x 400, the VGA's font and colours
#include <ansilove.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "screens/image.h"
#include "screens/image_source.h"
#include "text/escape.h"

namespace {

using klas::Result;
using klas::Status;

// The most a file klasimg reads may hold: an image's 7-byte header and the
// 65,535 bytes it can cover, as the programs read them; a screen's text
// source is smaller still.
constexpr std::size_t kLongestInput = 7 + 65535;

// Reads the whole of `path`, which must be a regular file of at most
// kLongestInput bytes: a device, a FIFO or a huge file is refused at once,
// before anything is read.
Result<std::string> ReadAll(const std::string& path) {
  const std::string shown = klas::Escaped(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return Status::Error(shown + ": cannot be read: " + std::strerror(errno));
  }
  struct Closed {
    int fd;
    ~Closed() { ::close(fd); }
  } closed{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return Status::Error(shown + ": cannot be read: " + std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) {
    return Status::Error(shown + ": not a regular file");
  }
  if (static_cast<std::uintmax_t>(info.st_size) > kLongestInput) {
    return Status::Error(shown + ": " + std::to_string(info.st_size) +
                         " bytes, more than any screen holds (" + std::to_string(kLongestInput) +
                         ")");
  }
  // One byte more than allowed shows a file that grew meanwhile.
  std::string bytes(kLongestInput + 1, '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return Status::Error(shown + ": cannot be read: " + std::strerror(errno));
    }
    if (got == 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  if (done > kLongestInput) {
    return Status::Error(shown + ": more than any screen holds (" + std::to_string(kLongestInput) +
                         " bytes)");
  }
  bytes.resize(done);
  return bytes;
}

// A fresh file beside `path` to write into, made here and never found: no
// link or planted file is written through. Its name is in `temporary`.
Result<int> MakeTemporary(const std::string& path, std::string& temporary) {
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%06x.part", random() & 0xFFFFFF);
    temporary = path + suffix;
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      return fd;
    }
    if (errno != EEXIST || attempt == 100) {
      return Status::Error(klas::Escaped(path) + ": cannot be written: " + std::strerror(errno));
    }
  }
}

// Writes `bytes` to `path` through a temporary file, so that a failed run
// never leaves half a file for the build to take as done, and renames it
// into place, so that a link at `path` is replaced, not written through.
Status WriteAll(const std::string& path, const void* bytes, std::size_t size) {
  std::string temporary;
  const int fd = TRY(MakeTemporary(path, temporary));
  const auto* data = static_cast<const char*>(bytes);
  std::size_t done = 0;
  int error = 0;
  while (done < size && error == 0) {
    const ssize_t put = ::write(fd, data + done, size - done);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      error = put < 0 ? errno : EIO;
    } else {
      done += static_cast<std::size_t>(put);
    }
  }
  if (::close(fd) != 0 && error == 0) {
    error = errno;
  }
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlink(temporary.c_str());
    return Status::Error(klas::Escaped(path) + ": cannot be written: " + std::strerror(error));
  }
  return Status::Ok();
}

Result<klas::ImageSource> ReadSource(const std::string& path) {
  const std::string text = TRY(ReadAll(path));
  return klas::ParseImageSource(text, path);
}

Result<klas::TextBuffer> ReadImage(const std::string& path) {
  const std::string bytes = TRY(ReadAll(path));
  klas::TextBuffer screen;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (Status status = klas::DecodeImage({data, bytes.size()}, screen); !status.ok()) {
    return Status::Error(klas::Escaped(path) + ": " + status.message());
  }
  return screen;
}

Status Build(const std::string& source_path, const std::string& image_path) {
  const klas::ImageSource source = TRY(ReadSource(source_path));
  const std::vector<std::uint8_t> image = klas::EncodeImage(source.screen);
  return WriteAll(image_path, image.data(), image.size());
}

Status Source(const std::string& image_path, const std::string& source_path,
              const std::string& like_path) {
  const klas::TextBuffer screen = TRY(ReadImage(image_path));
  klas::SourceStyle style;
  if (like_path.empty()) {
    std::string comment = " ";
    comment += std::filesystem::path(image_path).filename().string();
    style.comments.push_back(comment);
  } else {
    style = TRY(ReadSource(like_path)).style;
  }
  const std::string text = klas::WriteImageSource(screen, style);
  return WriteAll(source_path, text.data(), text.size());
}

Status Bin(const std::string& image_path, const std::string& out_path) {
  const klas::TextBuffer screen = TRY(ReadImage(image_path));
  const auto bytes = screen.bytes();
  return WriteAll(out_path, bytes.data(), bytes.size());
}

// Draws `screen` as a PNG picture at `png_path`, through the ANSi-art
// library's renderer of character and attribute pairs: its code-page-437 font
// of 9 x 16 dots and the VGA palette. Blinking cells are drawn as they look
// while shown.
Status DrawPng(const klas::TextBuffer& screen, const std::string& png_path) {
  std::vector<std::uint8_t> cells(screen.bytes().begin(), screen.bytes().end());
  for (std::size_t attribute = 1; attribute < cells.size(); attribute += 2) {
    cells[attribute] &= 0x7F;
  }
  // The library reads its input from a file and writes the picture to one it
  // is given by name: both live in a private folder nobody else may put
  // anything into, and the picture is then written to `png_path` the careful
  // way.
  std::string private_folder =
      (std::filesystem::temp_directory_path() / "klasimg-png-XXXXXX").string();
  if (::mkdtemp(private_folder.data()) == nullptr) {
    return Status::Error(klas::Escaped(png_path) + ": cannot be written: " + std::strerror(errno));
  }
  struct RemovedFolder {
    const std::string& path;
    ~RemovedFolder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } removed_folder{private_folder};
  std::string cells_path = private_folder + "/cells.bin";
  TRY(WriteAll(cells_path, cells.data(), cells.size()));

  ansilove_ctx context{};
  ansilove_options options{};
  if (ansilove_init(&context, &options) != 0) {
    return Status::Error("the picture library does not start");
  }
  struct Cleaned {
    ansilove_ctx& context;
    ~Cleaned() { ansilove_clean(&context); }
  } cleaned{context};
  options.columns = klas::kColumns;
  options.font = ANSILOVE_FONT_CP437;
  options.bits = 9;
  options.icecolors = false;
  if (ansilove_loadfile(&context, cells_path.data()) != 0 ||
      ansilove_binary(&context, &options) != 0) {
    return Status::Error(klas::Escaped(png_path) + ": " + ansilove_error(&context));
  }
  std::string drawn_path = private_folder + "/picture.png";
  if (ansilove_savefile(&context, drawn_path.data()) != 0) {
    return Status::Error(klas::Escaped(png_path) + ": " + ansilove_error(&context));
  }
  std::ifstream drawn(drawn_path, std::ios::binary);
  const std::string picture((std::istreambuf_iterator<char>(drawn)),
                            std::istreambuf_iterator<char>());
  if (!drawn) {
    return Status::Error(klas::Escaped(png_path) + ": the picture could not be read back");
  }
  return WriteAll(png_path, picture.data(), picture.size());
}

Status Png(const std::string& image_path, const std::string& png_path) {
  return DrawPng(TRY(ReadImage(image_path)), png_path);
}

int Usage() {
  std::cerr << "usage: klasimg build SOURCE IMAGE\n"
               "       klasimg source IMAGE SOURCE [LIKE]\n"
               "       klasimg bin IMAGE OUT.bin\n"
               "       klasimg png IMAGE OUT.png\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    return Usage();
  }
  const std::string& command = args[0];
  Status status = Status::Ok();
  if (command == "build" && args.size() == 3) {
    status = Build(args[1], args[2]);
  } else if (command == "source" && (args.size() == 3 || args.size() == 4)) {
    status = Source(args[1], args[2], args.size() == 4 ? args[3] : std::string());
  } else if (command == "bin" && args.size() == 3) {
    status = Bin(args[1], args[2]);
  } else if (command == "png" && args.size() == 3) {
    status = Png(args[1], args[2]);
  } else {
    return Usage();
  }
  if (!status.ok()) {
    std::cerr << "klasimg: " << status.message() << "\n";
    return 1;
  }
  return 0;
}
