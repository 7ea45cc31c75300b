// The files by path and the standard streams of klasdata, kept in memory.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/tool_io.h"

namespace klas::testing {

class FakeToolIo : public ToolIo {
 public:
  Result<std::string> ReadAll(const std::string& path, std::size_t limit) override {
    const auto it = path == "-" ? std::optional<std::string>(input) : Find(path);
    if (!it) {
      return Status::Error("Cannot read " + path + ": No such file or directory");
    }
    if (it->size() > limit) {
      return Status::Error("Cannot read " + path + ": too large");
    }
    return *it;
  }
  Status WriteAll(const std::string& path, std::string_view text) override {
    if (path == "-") {
      return Print(text);
    }
    if (path.find('/') != std::string::npos && !files.count(path.substr(0, path.rfind('/')))) {
      return Status::Error("Cannot write " + path + ": No such file or directory");
    }
    files[path] = std::string(text);
    return Status::Ok();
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
  std::optional<std::string> Find(const std::string& path) const {
    const auto it = files.find(path);
    return it == files.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

}  // namespace klas::testing
