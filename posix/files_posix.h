// The files of the current folder.
#pragma once

#include <string>
#include <utility>

#include "platform/system.h"

namespace klas {

// Record files and screen images in the current folder, under the rules
// that platform/system.h gives for Files.
class PosixFiles final : public Files {
 public:
  // The installed package's screen images, in the folder `screens` (a whole
  // path). In a folder others may write into (a shared one, one of another
  // group's, one open to the group or to everyone, or another user's), a
  // screen is read from there, whatever the folder holds under its name, so
  // that nobody can put a screen of their own before the teacher; when the
  // folder's copy differs from it, the notices say so once. In a folder of
  // the teacher's alone, the folder's own screens are read, as without it.
  void UsePackageScreens(std::string screens) { package_screens_ = std::move(screens); }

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

 private:
  std::string package_screens_;  // none: empty
};

}  // namespace klas
