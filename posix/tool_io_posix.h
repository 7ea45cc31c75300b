// Files by path and the standard streams, through the POSIX file calls.
#pragma once

#include <fcntl.h>

#include "platform/tool_io.h"

namespace klas {

// Relative paths count from the folder the object was made in: it keeps that
// folder open, so entering another one changes where the record files are
// and nothing else.
class PosixToolIo final : public ToolIo {
 public:
  PosixToolIo();
  ~PosixToolIo() override;
  PosixToolIo(const PosixToolIo&) = delete;
  PosixToolIo& operator=(const PosixToolIo&) = delete;

  Result<std::unique_ptr<Output>> Create(const std::string& path) override;
  Status ReadPieces(const std::string& path, std::size_t limit,
                    const std::function<Status(std::string_view)>& piece) override;
  Status Print(std::string_view text) override;
  void Complain(std::string_view text) override;
  Status EnterFolder(const std::string& folder) override;

 private:
  int StartFolder() const { return start_folder_ >= 0 ? start_folder_ : AT_FDCWD; }
  int start_folder_;  // -1 when it could not be opened: paths then count from the current folder
};

}  // namespace klas
