// What a command-line tool needs of the operating system beside the record
// files: files named by a path, the standard streams, and the folder whose
// record files it works on. The real implementation lives in posix/;
// the tests use one kept in memory.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace klas {

class ToolIo {
 public:
  virtual ~ToolIo() = default;

  // A file to write, made whole only by Commit.
  class Output {
   public:
    // Without Commit, nothing of what was written is left anywhere.
    virtual ~Output() = default;
    [[nodiscard]] virtual Status Write(std::string_view text) = 0;
    // Everything written is on disk under the file's name.
    [[nodiscard]] virtual Status Commit() = 0;
  };

  // Starts writing the file at `path`, or standard
  // output for "-". What is written goes into a fresh file beside it, made
  // without following a link, which Commit puts in its place: a link or a
  // file found under the name is replaced, never written through. The file
  // is readable and writable by its owner only, since what the tool writes
  // holds students' personal data; in a shared folder (one with the
  // set-group-ID bit and a group of the user's) by the folder's group too.
  [[nodiscard]] virtual Result<std::unique_ptr<Output>> Create(const std::string& path) = 0;

  // Standard input for "-", or the regular file at `path`, read piece by
  // piece; refused when it holds more than `limit` bytes. A relative path
  // counts from the folder the tool was started in, also after EnterFolder. `piece` gets each piece
  // in turn and may stop the reading with a failure of its own.
  [[nodiscard]] virtual Status ReadPieces(const std::string& path, std::size_t limit,
                                          const std::function<Status(std::string_view)>& piece) = 0;

  // The whole of what ReadPieces reads.
  [[nodiscard]] Result<std::string> ReadAll(const std::string& path, std::size_t limit) {
    std::string text;
    TRY(ReadPieces(path, limit, [&text](std::string_view piece) {
      text += piece;
      return Status::Ok();
    }));
    return text;
  }

  // Makes `text` the whole of the file at `path`, as Create and Commit do.
  [[nodiscard]] Status WriteAll(const std::string& path, std::string_view text) {
    const auto output = TRY(Create(path));
    TRY(output->Write(text));
    return output->Commit();
  }

  // Writes `text` to standard output.
  [[nodiscard]] virtual Status Print(std::string_view text) = 0;

  // Writes `text` to standard error, the last place a failure could be told,
  // so a failure to write it goes untold.
  virtual void Complain(std::string_view text) = 0;

  // Makes `folder` the current folder, where Files finds the record files.
  [[nodiscard]] virtual Status EnterFolder(const std::string& folder) = 0;

  // Names of the current folder's own files that Create refuses to replace:
  // an output of one of these names, in any folder and in capitals or small
  // letters, and an output that is, by whatever path, the same file as one
  // of them in the current folder.
  void KeepFromOutputs(std::vector<std::string> names) { kept_ = std::move(names); }

 protected:
  const std::vector<std::string>& kept() const { return kept_; }

 private:
  std::vector<std::string> kept_;
};

}  // namespace klas
