// Files by path and the standard streams, through the POSIX file calls.
#pragma once

#include <fcntl.h>

#include "platform/tool_io.h"
#include "posix/descriptor.h"

namespace klas {

// Relative paths count from the folder the object was made in: it keeps that
// folder open, so entering another one changes where the record files are
// and nothing else.
class PosixToolIo final : public ToolIo {
 public:
  PosixToolIo();

  Result<std::unique_ptr<Output>> Create(const std::string& path) override;
  Status ReadPieces(const std::string& path, std::size_t limit,
                    const std::function<Status(std::string_view)>& piece) override;
  Status Print(std::string_view text) override;
  void Complain(std::string_view text) override;
  Status EnterFolder(const std::string& folder) override;

  // Why the output `name` of the open folder `folder` (`path` as given) may
  // not be written: it has the name of a kept file or is one.
  Status CheckKept(int folder, const std::string& name, const std::string& path) const;

 private:
  int StartFolder() const { return start_folder_.open() ? start_folder_.get() : AT_FDCWD; }
  // Not open when it could not be opened: paths then count from the current
  // folder.
  Descriptor start_folder_;
};

}  // namespace klas
