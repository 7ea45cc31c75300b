// The undo file beside a record file: the old bytes of the one record that a
// change is writing over, kept until the change is on disk, so that a change
// cut short by a crash or a kill can be put back.
//
// Layout, numbers low byte first: the 8 bytes "KLASUNDO", the record number
// (4 bytes), the record length (4 bytes), the old record, and a 64-bit FNV-1a
// checksum of everything before it (8 bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/system.h"
#include "store/record_files.h"

namespace klas {

struct UndoEntry {
  std::int32_t number = 0;
  std::vector<std::uint8_t> record;
};

// The length of the undo file for records of `record_length` bytes.
std::size_t UndoFileLength(int record_length);

// The undo file that keeps `record` as record `number`.
std::vector<std::uint8_t> EncodeUndo(std::int32_t number, std::span<const std::uint8_t> record);

// What `file` keeps for records of `record_length` bytes: none when it is
// torn (its writing was cut short), damaged, or made for other records.
std::optional<UndoEntry> DecodeUndo(std::span<const std::uint8_t> file, int record_length);

// What becomes of the undo file beside a record file: the one answer for the
// programs as they open the file and for every command of klasdata.
struct UndoVerdict {
  enum class Kind {
    kNone,       // there is no undo file
    kTorn,       // cut short while it was written: its change never began, and
                 // it is thrown away
    kPutBack,    // a change cut short: `entry` goes back into the record file
    kLeftAlone,  // none that a change of this file could have left: it stays
                 // where it is and is never put back; `why` says why
  };
  Kind kind = Kind::kNone;
  UndoEntry entry;
  std::string why;  // "it is a link to another file", "it names record 5000"
};

// Judges the undo file of `names`, beside the record file `file`. Only
// an undo file that someone who may change the records made (Files::
// ReadOwnFile), and that names a record the change could have been writing
// (one inside the file or the one after its end, and none past
// kLastRecordNumber), is put back; any other is left alone. Fails, told as
// the undo file's, only where the undo file cannot be read at all: the
// teacher may not read it, or the disk fails.
Result<UndoVerdict> JudgeUndo(Files& files, const RecordFiles& names, RecordFile& file);

// What the teacher is told of an undo file left alone.
std::string LeftAloneNotice(const RecordFiles& names, const UndoVerdict& verdict);

// Takes away the fresh files (platform/fresh_name.h) that a store of `names`
// left behind when it was cut short before renaming one onto the undo file.
// Only a store makes them, under the record file's lock: with the lock held,
// any that is there is stale. One that cannot be taken away (another user's,
// in a folder that keeps it) is left, and the notices say so.
Status SweepFreshFiles(Files& files, const RecordFiles& names);

// The fresh files of the undo file of `names` that the folder holds, as
// SweepFreshFiles would take them away.
Result<std::vector<std::string>> FreshFilesLeft(Files& files, const RecordFiles& names);

}  // namespace klas
