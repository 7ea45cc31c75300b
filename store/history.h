// The change history beside a record file (ASSIGN.LOG beside ASSIGN.REC):
// every store appends, before a record is written, one batch with the time,
// the user, the program, and each record's number and bytes before and after.
// It is also the store's journal: a batch is on disk before the records it
// names are written, so that a store cut short is found at the next opening
// and undone from the bytes it kept (store/record_store.h).
//
// Layout, numbers low byte first. The file begins with the 8 bytes
// "KLASLOG1" and the record length (4 bytes). Then frames, each
//   "KLHF", the payload's length (4 bytes), the payload,
//   the CRC-32 of everything before it in the frame (4 bytes), and the
//   payload's length again (4 bytes),
// so that the newest frame is found from the file's end. A payload's first
// byte says what it is:
//   1, a batch: its first entry's number (8 bytes), the time in seconds since
//      1970 (8), the user's number (4), the login name and the program (each
//      a length of 2 bytes and the text), the record file's length before it
//      (8), the number of records (4), their length when unpacked (4), then
//      the records packed with zlib, each as its number (4), its bytes before
//      and its bytes after, each byte after given as its difference (XOR)
//      from the byte before;
//   2, the batch that began with entry (8 bytes) of (4) entries is stored;
//   3, the batch that began with entry (8) of (4) entries was undone: the
//      records hold their bytes before it again.
// A frame that does not check (cut short by a crash) is only ever the last:
// a store appends only once the history ends whole.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/system.h"
#include "store/record_files.h"

namespace klas {

// One record's change in a batch.
struct HistoryChange {
  std::int32_t number = 0;
  std::vector<std::uint8_t> before;
  std::vector<std::uint8_t> after;
};

// One store, as the history keeps it. Entry `first_id + k` is change k.
struct HistoryBatch {
  enum class End {
    kOpen,    // no end is written: the store is under way, was cut short, or
              // its end was lost; the records tell which (JudgeOpenBatch)
    kStored,  // every record holds its bytes after
    kUndone,  // every record got its bytes before back
  };
  std::uint64_t first_id = 1;
  ChangeStamp stamp;
  std::string program;
  std::uint64_t old_size = 0;  // the record file's length before the store
  std::vector<HistoryChange> changes;
  End end = End::kOpen;
};

// Reads the history's batches from the newest to the oldest.
class HistoryReader {
 public:
  // Reads the history `log` of records of `record_length` bytes. A history
  // made for records of another length, or one that is not a history at all,
  // fails as damaged.
  static Result<HistoryReader> Open(RecordFile& log, int record_length);

  // The batch before the last one read (the newest, the first time), with
  // how it ended; none past the oldest. A frame in the middle that does not
  // check fails as damaged, naming nothing older as readable.
  Result<std::optional<HistoryBatch>> Previous();

  // Whether the history ends in a frame cut short, which is left out.
  bool torn() const { return torn_; }
  // Where the whole frames end: what a store appends at.
  std::uint64_t end() const { return end_; }
  // The number the next batch's first entry takes.
  std::uint64_t next_id() const { return next_id_; }
  // Whether the newest whole frame is a batch without its end.
  bool ends_open() const { return ends_open_; }

  // Takes note that `frame` was appended, the history now ending at `end`.
  void Appended(std::uint64_t end, std::span<const std::uint8_t> frame);

 private:
  HistoryReader(RecordFile& log, int record_length) : log_(&log), length_(record_length) {}
  Status FindEnd();

  RecordFile* log_;
  int length_;
  std::uint64_t size_ = 0;
  std::uint64_t end_ = 0;  // the end of the whole frames
  std::uint64_t at_ = 0;   // the end of the frames not yet read
  std::uint64_t next_id_ = 1;
  bool torn_ = false;
  bool ends_open_ = false;
  // The first entry of the oldest batch read so far.
  std::optional<std::uint64_t> read_down_to_;
  // The end of the batch Previous reads next, read from a frame after it.
  struct Ending {
    std::uint64_t first_id;
    HistoryBatch::End end;
  };
  std::vector<Ending> endings_;
};

// A record's change as a store is about to make it: views of the bytes the
// store holds anyway, so that a batch of thousands is packed without a copy.
struct ChangeView {
  std::int32_t number = 0;
  std::span<const std::uint8_t> before;
  std::span<const std::uint8_t> after;
};

// What a batch says of its store besides its changes.
struct BatchHeading {
  std::uint64_t first_id = 1;
  ChangeStamp stamp;
  std::string program;
  std::uint64_t old_size = 0;
};

// The bytes of the file header and of each kind of frame, as a store writes
// them. A batch's records are packed as they are added, a few at a time.
std::vector<std::uint8_t> HistoryHeader(int record_length);
Result<std::vector<std::uint8_t>> BatchFrame(const BatchHeading& heading,
                                             std::span<const ChangeView> changes);
std::vector<std::uint8_t> EndFrame(std::uint64_t first_id, std::size_t count,
                                   HistoryBatch::End end);

// The length of the history's header.
inline constexpr std::size_t kHistoryHeaderLength = 12;

// The history is read and written in blocks of this many bytes (its "record
// length" as a RecordFile).
inline constexpr int kHistoryBlock = 4096;

// What became of a batch whose end was never written, from the records as
// they read now.
struct OpenBatchVerdict {
  // Whether every record holds its bytes after: the store ended and only
  // its end was lost.
  bool stored = false;
  // The records that hold their bytes after, or a mixture of before and
  // after a torn write left: what undoing writes back.
  std::vector<std::size_t> to_undo;
  // The records that hold neither: changed since by a program that keeps no
  // history, and left as they are.
  std::vector<std::int32_t> changed_since;
};
Result<OpenBatchVerdict> JudgeOpenBatch(RecordFile& file, const HistoryBatch& batch);

// A time of the history in the teacher's time zone, as "2027-01-04 14:03".
std::string StampInWords(std::int64_t seconds);

// A record file's history opened to be read, as every store opens it.
struct HistoryOnDisk {
  std::unique_ptr<RecordFile> log;
  HistoryReader reader;  // reads `log`
};

// Opens the history of the record file `names` with the files' careful
// opening, making it empty where it is missing. A history that is not one
// fails as damaged; every failure names the history.
Result<HistoryOnDisk> OpenHistory(Files& files, const RecordFiles& names);

// The same, never making one: none where the folder holds no history yet.
Result<std::optional<HistoryOnDisk>> OpenExistingHistory(Files& files, const RecordFiles& names);

}  // namespace klas
