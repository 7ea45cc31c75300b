// The files of the current folder.
#pragma once

#include "platform/system.h"

namespace klas {

// Record files and screen images in the current folder, under the rules
// that platform/system.h gives for Files.
class PosixFiles final : public Files {
 public:
  Result<std::unique_ptr<RecordFile>> Open(const std::string& name, int record_length) override;
  Result<std::vector<std::uint8_t>> ReadFile(const std::string& name, std::size_t limit) override;
  Result<std::vector<std::uint8_t>> ReadOwnFile(const std::string& name,
                                                std::size_t limit) override;
  Status Replace(const std::string& name, std::span<const std::uint8_t> bytes) override;
  Result<bool> Exists(const std::string& name) override;
  Result<std::vector<std::string>> Names() override;
  Status Remove(const std::string& name) override;
  Status SyncFolder() override;
  ChangeStamp StampNow() override;
};

}  // namespace klas
