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
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "screens/image.h"
#include "screens/image_source.h"

namespace {

using klas::Result;
using klas::Status;

Result<std::string> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return Status::Error(path + ": cannot be read");
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `bytes` to `path` through a temporary file, so that a failed run
// never leaves half a file for the build to take as done.
Status WriteAll(const std::string& path, const void* bytes, std::size_t size) {
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    out.close();
    if (!out) {
      std::filesystem::remove(temporary);
      return Status::Error(path + ": cannot be written");
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::filesystem::remove(temporary);
    return Status::Error(path + ": " + error.message());
  }
  return Status::Ok();
}

Result<klas::ImageSource> ReadSource(const std::string& path) {
  auto text = ReadAll(path);
  if (!text.ok()) {
    return text.status();
  }
  return klas::ParseImageSource(text.value(), path);
}

Result<klas::TextBuffer> ReadImage(const std::string& path) {
  auto file = ReadAll(path);
  if (!file.ok()) {
    return file.status();
  }
  const std::string& bytes = file.value();
  klas::TextBuffer screen;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (Status status = klas::DecodeImage({data, bytes.size()}, screen); !status.ok()) {
    return Status::Error(path + ": " + status.message());
  }
  return screen;
}

Status Build(const std::string& source_path, const std::string& image_path) {
  auto source = ReadSource(source_path);
  if (!source.ok()) {
    return source.status();
  }
  const std::vector<std::uint8_t> image = klas::EncodeImage(source.value().screen);
  return WriteAll(image_path, image.data(), image.size());
}

Status Source(const std::string& image_path, const std::string& source_path,
              const std::string& like_path) {
  auto screen = ReadImage(image_path);
  if (!screen.ok()) {
    return screen.status();
  }
  klas::SourceStyle style;
  if (like_path.empty()) {
    std::string comment = " ";
    comment += std::filesystem::path(image_path).filename().string();
    style.comments.push_back(comment);
  } else {
    auto like = ReadSource(like_path);
    if (!like.ok()) {
      return like.status();
    }
    style = like.value().style;
  }
  const std::string text = klas::WriteImageSource(screen.value(), style);
  return WriteAll(source_path, text.data(), text.size());
}

Status Bin(const std::string& image_path, const std::string& out_path) {
  auto screen = ReadImage(image_path);
  if (!screen.ok()) {
    return screen.status();
  }
  const auto bytes = screen.value().bytes();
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
  // The library reads its input from a file.
  std::string cells_path = (std::filesystem::temp_directory_path() / "klasimg-XXXXXX").string();
  const int fd = mkstemp(cells_path.data());
  if (fd < 0) {
    return Status::Error(cells_path + ": cannot be made");
  }
  close(fd);
  struct Removed {
    const std::string& path;
    ~Removed() { std::remove(path.c_str()); }
  } removed{cells_path};
  if (Status status = WriteAll(cells_path, cells.data(), cells.size()); !status.ok()) {
    return status;
  }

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
  const std::string part_path = png_path + ".part";
  if (ansilove_loadfile(&context, cells_path.data()) != 0 ||
      ansilove_binary(&context, &options) != 0 ||
      ansilove_savefile(&context, const_cast<char*>(part_path.c_str())) != 0) {
    std::remove(part_path.c_str());
    return Status::Error(png_path + ": " + ansilove_error(&context));
  }
  std::error_code error;
  std::filesystem::rename(part_path, png_path, error);
  if (error) {
    std::filesystem::remove(part_path);
    return Status::Error(png_path + ": " + error.message());
  }
  return Status::Ok();
}

Status Png(const std::string& image_path, const std::string& png_path) {
  auto screen = ReadImage(image_path);
  if (!screen.ok()) {
    return screen.status();
  }
  return DrawPng(screen.value(), png_path);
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
