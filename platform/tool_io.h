// What a command-line tool needs of the operating system beside the record
// files: files named by a path, the standard streams, and the folder whose
// record files it works on. The real implementation lives in posix/;
// the tests use one kept in memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace klas {

class ToolIo {
 public:
  virtual ~ToolIo() = default;

  // The whole of the file at `path`, or of standard input for "-"; refused
  // when it holds more than `limit` bytes. A relative path counts from the
  // folder the tool was started in, also after EnterFolder.
  [[nodiscard]] virtual Result<std::string> ReadAll(const std::string& path, std::size_t limit) = 0;

  // Makes `text` the whole of the file at `path` (counted as for ReadAll), or
  // writes it to standard output for "-". A new file is made readable and
  // writable by its owner only, since what the tool writes holds students'
  // personal data. On failure the file may hold part of `text`.
  [[nodiscard]] virtual Status WriteAll(const std::string& path, std::string_view text) = 0;

  // Writes `text` to standard output.
  [[nodiscard]] virtual Status Print(std::string_view text) = 0;

  // Writes `text` to standard error, the last place a failure could be told,
  // so a failure to write it goes untold.
  virtual void Complain(std::string_view text) = 0;

  // Makes `folder` the current folder, where Files finds the record files.
  [[nodiscard]] virtual Status EnterFolder(const std::string& folder) = 0;
};

}  // namespace klas
