/*
 * Packs one record's old bytes into a checksummed undo file, unpacks it again, and decides whether
 * those bytes belong back in the record file. JudgeUndo reads the file, lets DecodeUndo check it,
 * and then holds its record number against the record file's size; it gives a verdict and leaves
 * acting on it to the caller. EncodeUndo and DecodeUndo must agree byte for byte, so a change of
 * layout has to be made in both. Leftover fresh files are found by their names alone.
 */
#include "store/undo_file.h"

#include <algorithm>
#include <string_view>

#include "platform/fresh_name.h"

namespace klas {

namespace {

constexpr std::string_view kMagic = "KLASUNDO";
// The magic fills bytes 0 to 7, the number 8 to 11 and the length 12 to 15; DecodeUndo reads at
// these offsets.
constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kChecksumBytes = 8;

std::uint64_t Checksum(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (std::uint8_t byte : bytes) {
    hash = (hash ^ byte) * 0x100000001b3u;
  }
  return hash;
}

// Shifting makes the order of bytes independent of the machine: 258 in 4 bytes is written as 2, 1,
// 0, 0.
void Put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

std::uint64_t Get(std::span<const std::uint8_t> in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    // Widened before the shift, because the eighth byte moves up by 56 bits, more than an int
    // holds.
    value |= static_cast<std::uint64_t>(in[at + static_cast<std::size_t>(i)]) << (8 * i);
  }
  return value;
}

}  // namespace

std::size_t UndoFileLength(int record_length) {
  return kHeaderBytes + static_cast<std::size_t>(record_length) + kChecksumBytes;
}

std::vector<std::uint8_t> EncodeUndo(std::int32_t number, std::span<const std::uint8_t> record) {
  std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
  Put(out, static_cast<std::uint32_t>(number), 4);
  Put(out, record.size(), 4);
  out.insert(out.end(), record.begin(), record.end());
  // The checksum is worked out before Put appends to `out`, so it covers the magic, header and
  // record but not itself.
  Put(out, Checksum(out), 8);
  return out;
}

std::optional<UndoEntry> DecodeUndo(std::span<const std::uint8_t> file, int record_length) {
  // The length is tested first, so that the reads at fixed offsets below stay inside `file`. A
  // `record_length` below 1 is refused before it can wrap round in the cast to an unsigned size.
  if (record_length < 1 || file.size() != UndoFileLength(record_length) ||
      !std::equal(kMagic.begin(), kMagic.end(), file.begin())) {
    return std::nullopt;
  }
  const std::size_t body = file.size() - kChecksumBytes;
  if (Get(file, body, 8) != Checksum(file.first(body)) ||
      Get(file, 12, 4) != static_cast<std::uint64_t>(record_length)) {
    return std::nullopt;
  }
  const auto number = static_cast<std::int32_t>(Get(file, 8, 4));
  // The number was stored as unsigned, so one with its top bit set comes back negative and is
  // refused along with 0.
  if (number < 1) {
    return std::nullopt;
  }
  const auto record = file.subspan(kHeaderBytes, static_cast<std::size_t>(record_length));
  return UndoEntry{number, std::vector<std::uint8_t>(record.begin(), record.end())};
}

namespace {

// The causes for which an undo file is none of ours: it is left where it is,
// never put back.
bool NotOurs(Cause cause) {
  return cause == Cause::kSymbolicLink || cause == Cause::kHardLink ||
         cause == Cause::kOtherOwner || cause == Cause::kNotRegular || cause == Cause::kFolder;
}

UndoVerdict LeftAlone(std::string why) {
  UndoVerdict verdict;
  verdict.kind = UndoVerdict::Kind::kLeftAlone;
  verdict.why = std::move(why);
  return verdict;
}

}  // namespace

Result<UndoVerdict> JudgeUndo(Files& files, const RecordFiles& names, RecordFile& file) {
  auto present = files.Exists(names.undo);
  if (!present.ok()) {
    return present.status().Of(names.undo);
  }
  if (!present.value()) {
    return UndoVerdict{};
  }
  const std::size_t undo_length = UndoFileLength(names.record_length);
  // The limit is one byte above the right length, so that a longer file cannot pass for one that
  // fits.
  auto bytes = files.ReadOwnFile(names.undo, undo_length + 1);
  if (!bytes.ok()) {
    // These causes give a verdict rather than a failure, so the caller can carry on with the
    // record file.
    if (NotOurs(bytes.status().cause())) {
      return LeftAlone(std::string(CauseInWords(bytes.status().cause())));
    }
    return bytes.status().Of(names.undo);
  }
  // An undo file of another length, or one that does not check, was cut
  // short while it was written: the record was not touched yet.
  auto entry = DecodeUndo(bytes.value(), names.record_length);
  if (!entry) {
    UndoVerdict torn;
    torn.kind = UndoVerdict::Kind::kTorn;
    return torn;
  }
  const std::uint64_t size = TRY(file.Size());
  const auto length = static_cast<std::uint64_t>(names.record_length);
  const std::uint64_t records = (size + length - 1) / length;
  // One past the end is allowed because the change may have been adding a record: 250 bytes at
  // length 100 make 3 records, so number 4 is put back and 5 is left alone. For an empty file just
  // number 1 passes.
  if (entry->number > kLastRecordNumber ||
      static_cast<std::uint64_t>(entry->number) > records + 1) {
    return LeftAlone("it names record " + std::to_string(entry->number));
  }
  UndoVerdict put_back;
  put_back.kind = UndoVerdict::Kind::kPutBack;
  put_back.entry = std::move(*entry);
  return put_back;
}

std::string LeftAloneNotice(const RecordFiles& names, const UndoVerdict& verdict) {
  return " " + names.undo + " left alone, not put back: " + verdict.why + ".";
}

Result<std::vector<std::string>> FreshFilesLeft(Files& files, const RecordFiles& names) {
  auto held = files.Names();
  if (!held.ok()) {
    return held.status().Of(kTheFolder);
  }
  std::vector<std::string> left;
  for (std::string& name : held.value()) {
    if (FreshNameTarget(name) == names.undo) {
      left.push_back(std::move(name));
    }
  }
  return left;
}

Status SweepFreshFiles(Files& files, const RecordFiles& names) {
  for (const std::string& name : TRY(FreshFilesLeft(files, names))) {
    // A file that cannot be removed is told of and the loop goes on to the next; the sweep itself
    // fails only when the folder cannot be listed.
    if (Status removed = files.Remove(name); !removed.ok()) {
      files.notices().Tell(
          " " + name + " left in the folder: " + std::string(CauseInWords(removed.cause())) + ".");
    }
  }
  return Status::Ok();
}

}  // namespace klas
