// The files by path and the standard streams of klasdata, kept in memory.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/tool_io.h"

namespace klas::testing {

class FakeToolIo : public ToolIo {
 public:
  Status ReadPieces(const std::string& path, std::size_t limit,
                    const std::function<Status(std::string_view)>& piece) override {
    const auto it = path == "-" ? std::optional<std::string>(input) : Find(path);
    if (!it) {
      return Status::Error("Cannot read " + path + ": No such file or directory");
    }
    if (it->size() > limit) {
      return Status::Error("Cannot read " + path + ": too large");
    }
    // In small pieces, as a pipe may hand them over.
    for (std::size_t at = 0; at < it->size(); at += kPiece) {
      if (Status taken = piece(std::string_view(*it).substr(at, kPiece)); !taken.ok()) {
        return taken;
      }
    }
    return Status::Ok();
  }
  Result<std::unique_ptr<Output>> Create(const std::string& path) override {
    if (path != "-" && path.find('/') != std::string::npos &&
        !files.count(path.substr(0, path.rfind('/')))) {
      return Status::Error("Cannot write " + path + ": No such file or directory");
    }
    return std::unique_ptr<Output>(std::make_unique<MemoryOutput>(*this, path));
  }
  Status Print(std::string_view text) override {
    out += text;
    return Status::Ok();
  }
  void Complain(std::string_view text) override { err += text; }
  Status EnterFolder(const std::string& folder) override {
    if (!files.count(folder)) {
      return Status::Error("Cannot enter the folder " + folder + ": No such file or directory");
    }
    entered = folder;
    return Status::Ok();
  }

  std::map<std::string, std::string> files;  // by path; a folder is a file too
  std::string input;                         // standard input
  std::string out, err;                      // standard output and error
  std::string entered;                       // the folder entered last

 private:
  static constexpr std::size_t kPiece = 7;

  // Kept aside until Commit, then the file's whole text.
  class MemoryOutput final : public Output {
   public:
    MemoryOutput(FakeToolIo& io, std::string path) : io_(io), path_(std::move(path)) {}
    Status Write(std::string_view text) override {
      if (path_ == "-") {
        return io_.Print(text);
      }
      text_ += text;
      return Status::Ok();
    }
    Status Commit() override {
      if (path_ != "-") {
        io_.files[path_] = text_;
      }
      return Status::Ok();
    }

   private:
    FakeToolIo& io_;
    std::string path_;
    std::string text_;
  };

  std::optional<std::string> Find(const std::string& path) const {
    const auto it = files.find(path);
    return it == files.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

}  // namespace klas::testing
