/*
 * Turns stores into the bytes of history frames and reads them back from the newest to the oldest.
 * BatchFrame packs the changes with Pack, ParseBatch and Unpack undo that step for step, and so
 * the field order and the rule for bytes left out must change on both sides together.
 * HistoryReader::Open checks the header and lets FindEnd settle where the whole frames end;
 * Previous then walks down from there, and Appended brings the reader's state up to date after a
 * frame is added. A batch found without its end goes to JudgeOpenBatch, which compares it with the
 * records as they read now.
 */
#include "store/history.h"

#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <ctime>
#include <limits>
#include <system_error>
#include <thread>

#include "store/record_files.h"

namespace klas {

namespace {

// Both magics are used by explicit lengths, 8 and 4 bytes, since sizeof would count the closing
// zero too.
constexpr char kFileMagic[] = "KLASLOG1";
constexpr char kFrameMagic[] = "KLHF";
constexpr std::size_t kFrameHead = 8;  // the magic and the payload's length
constexpr std::size_t kFrameTail = 8;  // the CRC-32 and the payload's length

// These values stand on disk as a payload's first byte, so an existing one must keep its number.
enum PayloadKind : std::uint8_t { kBatch = 1, kStoredEnd = 2, kUndoneEnd = 3 };

// A batch of many records is packed in pieces of at least this many records
// each, and in no more pieces than this.
constexpr std::size_t kPieceRecords = 512;
constexpr std::size_t kMostPieces = 8;

// The most a frame's payload can be: a batch of every record, packed no
// better than zlib's bound.
std::uint64_t MostPayload(int record_length) {
  // A record unpacks to at most its 4-byte number and its bytes before and after: 4 + 2 * 100 =
  // 204 for records of 100 bytes.
  const std::uint64_t unpacked = static_cast<std::uint64_t>(kLastRecordNumber) *
                                 (4 + 2 * static_cast<std::uint64_t>(record_length));
  // Each piece is granted the bound of the whole batch, so the limit is generous. It serves to
  // refuse an absurd length read from a torn frame before memory is taken for it.
  return 256 + 4 * kMostPieces + kMostPieces * compressBound(static_cast<uLong>(unpacked));
}

// Low byte first: the value 0x0102 in 4 bytes becomes 02 01 00 00. Bits above `bytes` bytes are
// dropped.
void Put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
  }
}

// Overwrites bytes that are already there and does not grow `out`: the caller has made room up to
// `at + bytes`.
void PutAt(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) {
    out[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value >> (8 * k));
  }
}

// A text longer than 65535 bytes is cut, so that the 2-byte length always agrees with the bytes
// that follow it.
void PutText(std::vector<std::uint8_t>& out, const std::string& text) {
  const std::size_t length = std::min<std::size_t>(text.size(), 0xffff);
  Put(out, length, 2);
  out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
}

// Starts at the highest byte and shifts down to the lowest, the reverse of Put. There is no bounds
// check here: the caller makes sure that `count` bytes follow `at`, and `count` is at most 8.
std::uint64_t Get(std::span<const std::uint8_t> bytes, std::size_t at, int count) {
  std::uint64_t value = 0;
  for (int k = count - 1; k >= 0; --k) {
    value = value << 8 | bytes[at + static_cast<std::size_t>(k)];
  }
  return value;
}

// The cause tells a history whose bytes are wrong from other failures, such as zlib failing to
// start, which carry a plain error.
Status Damaged(const std::string& why) {
  return Status::Error(why, Cause::kDamaged);
}

// Reads a payload's fields in order, failing once it runs short.
class PayloadReader {
 public:
  // Keeps a view only: the payload must outlive the reader and whatever Rest returns.
  explicit PayloadReader(std::span<const std::uint8_t> payload) : payload_(payload) {}

  Result<std::uint64_t> Number(int bytes) {
    // `at_` never passes the payload's size, so the subtraction cannot wrap; adding `bytes` to
    // `at_` first would not be needed to stay in range.
    if (payload_.size() - at_ < static_cast<std::size_t>(bytes)) {
      return Damaged("an entry of the history is cut short");
    }
    const std::uint64_t value = Get(payload_, at_, bytes);
    at_ += static_cast<std::size_t>(bytes);
    return value;
  }
  Result<std::string> Text() {
    const std::size_t length = static_cast<std::size_t>(TRY(Number(2)));
    if (payload_.size() - at_ < length) {
      return Damaged("an entry of the history is cut short");
    }
    std::string text(payload_.begin() + static_cast<std::ptrdiff_t>(at_),
                     payload_.begin() + static_cast<std::ptrdiff_t>(at_ + length));
    at_ += length;
    return text;
  }
  std::span<const std::uint8_t> Rest() const { return payload_.subspan(at_); }

 private:
  std::span<const std::uint8_t> payload_;
  std::size_t at_ = 0;
};

// Calling crc32 with Z_NULL gives zlib's starting value, to which the bytes are then added.
std::uint32_t Crc(std::span<const std::uint8_t> bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes lengths that fit an unsigned int: a payload is far shorter.
  assert(bytes.size() <= std::numeric_limits<uInt>::max());
  crc = crc32(crc, bytes.data(), static_cast<uInt>(bytes.size()));
  return static_cast<std::uint32_t>(crc);
}

// Wraps `payload`, which starts at byte kFrameHead of `frame`, into a whole
// frame.
void CloseFrame(std::vector<std::uint8_t>& frame) {
  // Measured before the tail is added. The length must be in the head before the CRC is taken,
  // because the CRC covers the head as well; the second copy of the length lets a reader come from
  // the file's end.
  const std::size_t payload = frame.size() - kFrameHead;
  PutAt(frame, 4, payload, 4);
  Put(frame, Crc(frame), 4);
  Put(frame, payload, 4);
}

std::vector<std::uint8_t> OpenFrame() {
  std::vector<std::uint8_t> frame(kFrameMagic, kFrameMagic + 4);
  Put(frame, 0, 4);  // the payload's length, once it is known
  return frame;
}

// Whether record `number` of `record_length` bytes lies past a file of
// `size` bytes: its bytes before are zero, and a batch leaves them out.
bool PastTheEnd(std::int32_t number, std::size_t record_length, std::uint64_t size) {
  // With records of 100 bytes and a file of 1000, record 10 starts at 900 and is inside, while
  // record 11 starts at 1000 and is past the end. A record that the file holds only in part counts
  // as inside. `number` must be at least 1.
  return static_cast<std::uint64_t>(number - 1) * record_length >= size;
}

// A batch's fields before its packed records.
struct ParsedBatch {
  // `pieces` are views into the payload given to ParseBatch, so that payload must stay alive until
  // Unpack is done.
  BatchHeading heading;
  std::uint32_t count = 0;
  std::uint32_t unpacked = 0;
  std::vector<std::span<const std::uint8_t>> pieces;  // packed each on its own
};

// Reads the fields in the order BatchFrame writes them and leaves the records packed, so that a
// caller needing only the heading does not pay for inflating them.
Result<ParsedBatch> ParseBatch(std::span<const std::uint8_t> payload, int record_length) {
  PayloadReader reader(payload);
  if (TRY(reader.Number(1)) != kBatch) {
    return Damaged("an entry of the history is not a change");
  }
  ParsedBatch batch;
  batch.heading.first_id = TRY(reader.Number(8));
  batch.heading.stamp.seconds = static_cast<std::int64_t>(TRY(reader.Number(8)));
  batch.heading.stamp.uid = static_cast<std::uint32_t>(TRY(reader.Number(4)));
  batch.heading.stamp.login = TRY(reader.Text());
  batch.heading.program = TRY(reader.Text());
  batch.heading.old_size = TRY(reader.Number(8));
  batch.count = static_cast<std::uint32_t>(TRY(reader.Number(4)));
  batch.unpacked = static_cast<std::uint32_t>(TRY(reader.Number(4)));
  const std::uint64_t pieces = TRY(reader.Number(4));
  if (pieces == 0 || pieces > kMostPieces) {
    return Damaged("an entry of the history is packed in " + std::to_string(pieces) + " pieces");
  }
  // The lengths of all pieces stand together before the first piece, so they are read before the
  // rest is divided.
  std::vector<std::uint64_t> lengths;
  for (std::uint64_t k = 0; k < pieces; ++k) {
    lengths.push_back(TRY(reader.Number(4)));
  }
  std::span<const std::uint8_t> rest = reader.Rest();
  for (const std::uint64_t length : lengths) {
    if (length > rest.size()) {
      return Damaged("an entry of the history is cut short");
    }
    batch.pieces.push_back(rest.first(static_cast<std::size_t>(length)));
    rest = rest.subspan(static_cast<std::size_t>(length));
  }
  // The pieces must use up the payload exactly; bytes left over mean that the lengths and the data
  // do not belong together.
  if (!rest.empty()) {
    return Damaged("an entry of the history holds more than its pieces");
  }
  // Bounds what Unpack will allocate. For 3 records of 100 bytes, `unpacked` may be at most 3 *
  // 204 = 612.
  const std::uint64_t most = 4 + 2 * static_cast<std::uint64_t>(record_length);
  if (batch.count > static_cast<std::uint32_t>(kLastRecordNumber) ||
      batch.unpacked > batch.count * most) {
    return Damaged("an entry of the history names more records than a file holds");
  }
  return batch;
}

// The first entry and the count that a frame's payload speaks of, and of
// which kind it is.
struct FrameSummary {
  std::uint8_t kind = 0;
  std::uint64_t first_id = 0;
  std::uint64_t count = 0;
};

// Both kinds of end repeat the first entry and count of their batch, so the next free number
// follows from whichever frame is newest.
Result<FrameSummary> Summarise(std::span<const std::uint8_t> payload, int record_length) {
  if (payload.empty()) {
    return Damaged("an entry of the history is empty");
  }
  if (payload[0] == kBatch) {
    const ParsedBatch batch = TRY(ParseBatch(payload, record_length));
    return FrameSummary{kBatch, batch.heading.first_id, batch.count};
  }
  if (payload[0] != kStoredEnd && payload[0] != kUndoneEnd) {
    return Damaged("an entry of the history is of no known kind");
  }
  PayloadReader reader(payload.subspan(1));
  FrameSummary summary{payload[0], 0, 0};
  summary.first_id = TRY(reader.Number(8));
  summary.count = TRY(reader.Number(4));
  return summary;
}

Result<std::vector<HistoryChange>> Unpack(const ParsedBatch& batch, int record_length) {
  // The pieces are inflated one after another into a single buffer, `filled` marking where the
  // next begins. A record's bytes can then be read without regard to the piece they came from.
  std::vector<std::uint8_t> unpacked(batch.unpacked);
  std::size_t filled = 0;
  for (const std::span<const std::uint8_t> piece : batch.pieces) {
    z_stream stream{};
    // Negative window bits mean raw deflate, without zlib's header and checksum; Pack must use the
    // same.
    if (inflateInit2(&stream, -15) != Z_OK) {
      return Status::Error("Cannot unpack the history's entry: zlib fails to start");
    }
    // zlib declares its input pointer without const but does not write through it.
    stream.next_in = const_cast<Bytef*>(piece.data());
    stream.avail_in = static_cast<uInt>(piece.size());
    stream.next_out = unpacked.data() + filled;
    stream.avail_out = static_cast<uInt>(unpacked.size() - filled);
    // One call is enough, because the output has room for all that the batch may still unpack to.
    // Stopping early, or leaving input unread, means that the piece and the stated length
    // disagree.
    const int result = inflate(&stream, Z_FINISH);
    const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
    filled = unpacked.size() - stream.avail_out;
    inflateEnd(&stream);
    if (!whole) {
      return Damaged("the records of an entry of the history cannot be unpacked");
    }
  }
  // A shorter result would leave zeros at the buffer's end that the loop below would take for
  // records.
  if (filled != unpacked.size()) {
    return Damaged("the records of an entry of the history cannot be unpacked");
  }
  const auto record = static_cast<std::size_t>(record_length);
  std::vector<HistoryChange> changes(batch.count);
  std::size_t at = 0;
  for (HistoryChange& change : changes) {
    if (unpacked.size() - at < 4 + record) {
      return Damaged("the records of an entry of the history are cut short");
    }
    // The number is checked before PastTheEnd uses it, since that counts from `number - 1` and 0
    // would give a huge offset.
    change.number = static_cast<std::int32_t>(Get(unpacked, at, 4));
    if (change.number < 1 || change.number > kLastRecordNumber) {
      return Damaged("an entry of the history names record " + std::to_string(change.number));
    }
    at += 4;
    // For a record past the old end only the bytes after were kept, and its bytes before stay
    // zero. The XOR below then changes nothing, so one loop serves both cases.
    change.before.assign(record, 0);
    if (!PastTheEnd(change.number, record, batch.heading.old_size)) {
      if (unpacked.size() - at < 2 * record) {
        return Damaged("the records of an entry of the history are cut short");
      }
      std::copy_n(unpacked.begin() + static_cast<std::ptrdiff_t>(at), record,
                  change.before.begin());
      at += record;
    }
    change.after.assign(unpacked.begin() + static_cast<std::ptrdiff_t>(at),
                        unpacked.begin() + static_cast<std::ptrdiff_t>(at + record));
    for (std::size_t k = 0; k < record; ++k) {
      // Undoes the difference: a byte that went from 0x41 to 0x43 is kept as 0x02, and 0x02 ^ 0x41
      // gives 0x43 again.
      change.after[k] ^= change.before[k];
    }
    at += record;
  }
  if (at != unpacked.size()) {
    return Damaged("the records of an entry of the history do not fill it");
  }
  return changes;
}

// Packs `changes` as one raw deflate stream: the frame's CRC-32 checks the
// packed bytes already.
Result<std::vector<std::uint8_t>> Pack(std::span<const ChangeView> changes, std::size_t record,
                                       std::uint64_t old_size) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Status::Error("Cannot pack the history's entry: zlib fails to start");
  }
  std::vector<std::uint8_t> packed;
  std::vector<std::uint8_t> chunk;
  std::vector<std::uint8_t> out(64 * 1024);
  int result = Z_OK;
  // Calls deflate again as long as it fills the whole output buffer, since more may be waiting. On
  // return with Z_OK all input has been taken, which is why `chunk` can be refilled for the next
  // change.
  const auto pump = [&](int flush) {
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      result = deflate(&stream, flush);
      packed.insert(packed.end(), out.begin(), out.end() - stream.avail_out);
    } while (stream.avail_out == 0 && result == Z_OK);
  };
  for (const ChangeView& change : changes) {
    assert(change.before.size() == record && change.after.size() == record);
    if (PastTheEnd(change.number, record, old_size)) {
      // Its bytes before are zero: only those after are kept.
      assert(std::all_of(change.before.begin(), change.before.end(),
                         [](std::uint8_t b) { return b == 0; }));
      chunk.resize(4 + record);
      PutAt(chunk, 0, static_cast<std::uint32_t>(change.number), 4);
      std::copy(change.after.begin(), change.after.end(), chunk.begin() + 4);
    } else {
      chunk.resize(4 + 2 * record);
      PutAt(chunk, 0, static_cast<std::uint32_t>(change.number), 4);
      std::copy(change.before.begin(), change.before.end(), chunk.begin() + 4);
      // Bytes that did not change become zeros, and long runs of zeros pack to very little.
      std::transform(
          change.after.begin(), change.after.end(), change.before.begin(),
          chunk.begin() + 4 + static_cast<std::ptrdiff_t>(record),
          [](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(a ^ b); });
    }
    stream.next_in = chunk.data();
    stream.avail_in = static_cast<uInt>(chunk.size());
    pump(Z_NO_FLUSH);
    // Leaves the loop rather than the function, so that deflateEnd below still frees the stream.
    if (result != Z_OK) {
      break;
    }
  }
  if (result == Z_OK) {
    stream.next_in = nullptr;
    stream.avail_in = 0;
    pump(Z_FINISH);
  }
  deflateEnd(&stream);
  // Only a finished stream counts: Z_OK here would mean that the end of the data was not written.
  if (result != Z_STREAM_END) {
    return Status::Error("Cannot pack the history's entry: zlib fails");
  }
  return packed;
}

}  // namespace

std::vector<std::uint8_t> HistoryHeader(int record_length) {
  std::vector<std::uint8_t> header(kFileMagic, kFileMagic + 8);
  Put(header, static_cast<std::uint64_t>(record_length), 4);
  assert(header.size() == kHistoryHeaderLength);
  return header;
}

// Builds the frame in place: head, heading, table of piece lengths, pieces, tail. All changes must
// have the length of the first one's bytes, from which the record length is taken.
Result<std::vector<std::uint8_t>> BatchFrame(const BatchHeading& heading,
                                             std::span<const ChangeView> changes) {
  assert(changes.size() <= static_cast<std::size_t>(kLastRecordNumber));
  const std::size_t record = changes.empty() ? 0 : changes.front().before.size();
  std::vector<std::uint8_t> frame = OpenFrame();
  Put(frame, kBatch, 1);
  Put(frame, heading.first_id, 8);
  Put(frame, static_cast<std::uint64_t>(heading.stamp.seconds), 8);
  Put(frame, heading.stamp.uid, 4);
  PutText(frame, heading.stamp.login);
  PutText(frame, heading.program);
  Put(frame, heading.old_size, 8);
  Put(frame, changes.size(), 4);
  // Must come to exactly what Pack produces, or Unpack refuses the batch. With records of 100
  // bytes and an old size of 1000, records 10 and 11 take 204 + 104 = 308.
  std::size_t unpacked = 0;
  for (const ChangeView& change : changes) {
    unpacked += 4 + (PastTheEnd(change.number, record, heading.old_size) ? 1 : 2) * record;
  }
  Put(frame, unpacked, 4);

  // Many records are packed in pieces side by side, one a processor.
  const std::size_t most =
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMostPieces);
  // Fewer than 1024 records stay in one piece. 1700 records on four processors give 1700 / 512 = 3
  // pieces.
  const std::size_t pieces = std::clamp<std::size_t>(changes.size() / kPieceRecords, 1, most);
  std::vector<Result<std::vector<std::uint8_t>>> packed(pieces, std::vector<std::uint8_t>());
  const auto piece = [&](std::size_t k) {
    // Taking both borders from the same formula leaves no gap or overlap: 1700 changes in 3 pieces
    // are cut at 566 and 1133.
    return changes.subspan(changes.size() * k / pieces,
                           changes.size() * (k + 1) / pieces - changes.size() * k / pieces);
  };
  std::vector<std::thread> packers;
  for (std::size_t k = 1; k < pieces; ++k) {
    try {
      // Each thread writes only its own element and the vector does not grow, so no lock is
      // needed. `k` is captured by value because the loop goes on changing it; the rest is by
      // reference and must live until the joins.
      packers.emplace_back([&, k] { packed[k] = Pack(piece(k), record, heading.old_size); });
    } catch (const std::system_error&) {
      packed[k] = Pack(piece(k), record, heading.old_size);  // no thread to be had
    }
  }
  // The calling thread packs the first piece itself, so a small batch starts no thread at all.
  packed[0] = Pack(piece(0), record, heading.old_size);
  for (std::thread& packer : packers) {
    packer.join();
  }
  // The results are read only after the joins. They go in by piece number, not by which thread
  // ended first, which keeps the changes in order.
  Put(frame, pieces, 4);
  for (const auto& one : packed) {
    if (!one.ok()) {
      return one.status();
    }
    Put(frame, one.value().size(), 4);
  }
  for (const auto& one : packed) {
    frame.insert(frame.end(), one.value().begin(), one.value().end());
  }
  CloseFrame(frame);
  return frame;
}

// kOpen has no frame of its own and must not be passed: whatever is not kStored is written as
// undone.
std::vector<std::uint8_t> EndFrame(std::uint64_t first_id, std::size_t count,
                                   HistoryBatch::End end) {
  assert(end != HistoryBatch::End::kOpen);
  std::vector<std::uint8_t> frame = OpenFrame();
  Put(frame, end == HistoryBatch::End::kStored ? kStoredEnd : kUndoneEnd, 1);
  Put(frame, first_id, 8);
  Put(frame, count, 4);
  CloseFrame(frame);
  return frame;
}

namespace {

// The payload of the frame that ends at byte `end` of `log`, read from its
// tail; none where no whole frame ends there.
Result<std::optional<std::vector<std::uint8_t>>> FrameEndingAt(RecordFile& log, std::uint64_t end,
                                                               int record_length,
                                                               std::uint64_t* start) {
  using None = std::optional<std::vector<std::uint8_t>>;
  // The shortest conceivable frame, one with an empty payload, must fit between the header and
  // `end`.
  if (end < kHistoryHeaderLength + kFrameHead + kFrameTail) {
    return None();
  }
  std::uint8_t tail[kFrameTail];
  TRY(log.ReadBytes(end - kFrameTail, tail));
  const std::uint64_t payload = Get(tail, 4, 4);
  // The length may be any bytes at all if the frame was torn, so it is held to what a batch can
  // need and to what the file has room for before it is used.
  if (payload > MostPayload(record_length) ||
      payload + kFrameHead + kFrameTail > end - kHistoryHeaderLength) {
    return None();
  }
  // With a payload of 100 bytes ending at 1000, the frame begins at 1000 - 8 - 100 - 8 = 884.
  const std::uint64_t begin = end - kFrameTail - payload - kFrameHead;
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(payload + kFrameHead));
  TRY(log.ReadBytes(begin, frame));
  // The magic, the head's copy of the length and the CRC must all agree with the tail. A mismatch
  // is an ordinary answer and not an error, because FindEnd asks about places where a frame may be
  // torn; `*start` is then left as it was.
  if (std::memcmp(frame.data(), kFrameMagic, 4) != 0 || Get(frame, 4, 4) != payload ||
      Crc(frame) != Get(tail, 0, 4)) {
    return None();
  }
  *start = begin;
  frame.erase(frame.begin(), frame.begin() + kFrameHead);
  return None(std::move(frame));
}

}  // namespace

Result<HistoryReader> HistoryReader::Open(RecordFile& log, int record_length) {
  assert(record_length > 0);
  HistoryReader reader(log, record_length);
  // An empty file is a valid history without entries: `end_` stays 0, before even the header, and
  // the next entry is number 1.
  reader.size_ = TRY(log.Size());
  if (reader.size_ == 0) {
    return reader;
  }
  std::uint8_t header[kHistoryHeaderLength];
  TRY(log.ReadBytes(0, header));
  if (std::all_of(std::begin(header), std::end(header), [](std::uint8_t b) { return b == 0; }) ||
      (reader.size_ < kHistoryHeaderLength &&
       std::memcmp(header, kFileMagic, static_cast<std::size_t>(reader.size_)) == 0)) {
    // The first store's writing was cut short before any of it was on disk
    // where it belongs: the history holds nothing yet.
    reader.torn_ = true;
    return reader;
  }
  if (reader.size_ < kHistoryHeaderLength || std::memcmp(header, kFileMagic, 8) != 0) {
    return Damaged("it is not a history of changes");
  }
  // Checked before any frame is read, because the record length decides how long a payload may be
  // and how Unpack divides it.
  if (Get(header, 8, 4) != static_cast<std::uint64_t>(record_length)) {
    return Damaged("it is the history of records of " + std::to_string(Get(header, 8, 4)) +
                   " bytes, not " + std::to_string(record_length));
  }
  TRY(reader.FindEnd());
  // Reading starts at the end of the whole frames rather than of the file, so Previous does not
  // meet the torn one.
  reader.at_ = reader.end_;
  return reader;
}

Status HistoryReader::FindEnd() {
  if (size_ == kHistoryHeaderLength) {
    end_ = size_;  // a history begun, or pruned of every entry
    return Status::Ok();
  }
  std::uint64_t start = 0;
  // When the last frame is whole, this one look at the file's end settles it; older frames are
  // left for Previous to check.
  auto newest = TRY(FrameEndingAt(*log_, size_, length_, &start));
  if (newest) {
    end_ = size_;
  } else {
    // The last frame was cut short: the whole ones before it are found from
    // the start, each by the length in its head.
    torn_ = true;
    end_ = kHistoryHeaderLength;
    std::uint8_t head[kFrameHead];
    // For example, a file of 300 bytes has a whole frame from 12 to 112 and then a head whose
    // payload would run to 412. The scan stops there and `end_` is 112.
    while (end_ + kFrameHead + kFrameTail <= size_) {
      TRY(log_->ReadBytes(end_, head));
      const std::uint64_t payload = Get(head, 4, 4);
      if (std::memcmp(head, kFrameMagic, 4) != 0 || payload > MostPayload(length_) ||
          end_ + kFrameHead + payload + kFrameTail > size_) {
        break;
      }
      const std::uint64_t frame_end = end_ + kFrameHead + payload + kFrameTail;
      auto whole = TRY(FrameEndingAt(*log_, frame_end, length_, &start));
      // The length in the tail must lead back to the head the scan came from, or the two do not
      // belong to one frame.
      if (!whole || start != end_) {
        break;
      }
      newest = std::move(whole);
      end_ = frame_end;
    }
  }
  // Where no whole frame was found, the next entry keeps number 1 and no batch is open.
  if (newest) {
    const FrameSummary summary = TRY(Summarise(*newest, length_));
    // A batch of 3 entries from 41, or the end of that batch, gives 44.
    next_id_ = summary.first_id + summary.count;
    ends_open_ = summary.kind == kBatch;
  }
  return Status::Ok();
}

// Expects exactly one whole frame, head and tail included, with `end` the file's length after it.
void HistoryReader::Appended(std::uint64_t end, std::span<const std::uint8_t> frame) {
  assert(frame.size() >= kFrameHead + kFrameTail);
  const auto payload = frame.subspan(kFrameHead, frame.size() - kFrameHead - kFrameTail);
  auto summary = Summarise(payload, length_);
  assert(summary.ok());
  if (summary.ok()) {
    next_id_ = summary.value().first_id + summary.value().count;
    ends_open_ = summary.value().kind == kBatch;
  }
  // Previous starts over from the new end. The endings gathered so far are dropped with it, as
  // their frames will be read again.
  size_ = end_ = at_ = end;
  torn_ = false;
  endings_.clear();
}

std::string StampInWords(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  // A time whose year does not fit a tm gives null; the bare number of seconds is shown instead.
  if (localtime_r(&time, &local) == nullptr) {
    return std::to_string(seconds);
  }
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

Result<std::optional<HistoryBatch>> HistoryReader::Previous() {
  while (at_ > kHistoryHeaderLength) {
    std::uint64_t start = 0;
    auto payload = TRY(FrameEndingAt(*log_, at_, length_, &start));
    if (!payload) {
      return Damaged(read_down_to_ ? "an entry of the history older than #" +
                                         std::to_string(*read_down_to_) + " cannot be read"
                                   : std::string("the newest entry of the history cannot be read"));
    }
    // Moved before the payload is interpreted, so after a failure below the next call goes on with
    // the older frame. A frame that does not check leaves `at_` in place, and the next call fails
    // on it again.
    at_ = start;
    const FrameSummary summary = TRY(Summarise(*payload, length_));
    if (summary.kind != kBatch) {
      // Going backwards, an end is met before the batch it belongs to, so it is kept until that
      // batch's first entry turns up.
      endings_.push_back({summary.first_id, summary.kind == kStoredEnd
                                                ? HistoryBatch::End::kStored
                                                : HistoryBatch::End::kUndone});
      continue;
    }
    const ParsedBatch parsed = TRY(ParseBatch(*payload, length_));
    read_down_to_ = parsed.heading.first_id;
    HistoryBatch batch;
    batch.first_id = parsed.heading.first_id;
    batch.stamp = parsed.heading.stamp;
    batch.program = parsed.heading.program;
    batch.old_size = parsed.heading.old_size;
    batch.changes = TRY(Unpack(parsed, length_));
    // The first match is the newest end written for the batch, and it decides. Without a match the
    // batch keeps kOpen.
    const auto ending = std::find_if(endings_.begin(), endings_.end(),
                                     [&](const Ending& e) { return e.first_id == batch.first_id; });
    if (ending != endings_.end()) {
      batch.end = ending->end;
      endings_.erase(ending);
    }
    return std::optional<HistoryBatch>(std::move(batch));
  }
  return std::optional<HistoryBatch>();
}

// `to_undo` gets positions in `batch.changes`, while `changed_since` gets record numbers. Nothing
// is written here.
Result<OpenBatchVerdict> JudgeOpenBatch(RecordFile& file, const HistoryBatch& batch) {
  OpenBatchVerdict verdict;
  verdict.stored = true;
  // A disk writes whole sectors: a write torn by a power cut leaves each
  // sector of a record as it was or as it was to be.
  constexpr std::uint64_t kSector = 512;
  std::vector<std::uint8_t> now;
  for (std::size_t k = 0; k < batch.changes.size(); ++k) {
    const HistoryChange& change = batch.changes[k];
    const std::size_t length = change.before.size();
    now.resize(length);
    TRY(file.Read(change.number, now));
    // A record whose bytes before and after are the same ends up here too, and so does not speak
    // against the store having ended.
    if (now == change.after) {
      verdict.to_undo.push_back(k);
      continue;
    }
    verdict.stored = false;
    // A record that was empty is written first with the mark of an empty
    // record, the bytes its empty test reads, and then whole.
    std::vector<std::uint8_t> marked_empty = change.after;
    std::copy_n(change.before.begin(), std::min<std::size_t>(4, length), marked_empty.begin());
    const std::uint64_t start = static_cast<std::uint64_t>(change.number - 1) * length;
    bool mixture = true;
    for (std::size_t at = 0; at < length && mixture;) {
      // Sectors are counted from the file's start, not the record's. Record 6 of 100 bytes starts
      // at 500, so its first part is 512 - 500 = 12 bytes and its second the other 88.
      const std::size_t end = std::min<std::size_t>(
          length, static_cast<std::size_t>((start + at) / kSector * kSector + kSector - start));
      const auto same = [&](const std::vector<std::uint8_t>& as) {
        return std::equal(now.begin() + static_cast<std::ptrdiff_t>(at),
                          now.begin() + static_cast<std::ptrdiff_t>(end),
                          as.begin() + static_cast<std::ptrdiff_t>(at));
      };
      // Each part is judged on its own, so one sector may hold the old bytes and the next the new
      // ones.
      mixture = same(change.before) || same(change.after) || same(marked_empty);
      at = end;
    }
    if (!mixture) {
      // A record that still holds all its bytes before goes on neither list, as there is nothing
      // to write back.
      verdict.changed_since.push_back(change.number);
    } else if (now != change.before) {
      verdict.to_undo.push_back(k);
    }
  }
  // If every record holds its bytes after, the list names them all, yet the store is complete and
  // nothing is to be undone.
  if (verdict.stored) {
    verdict.to_undo.clear();
  }
  return verdict;
}

Result<std::optional<HistoryOnDisk>> OpenExistingHistory(Files& files, const RecordFiles& names) {
  using None = std::optional<HistoryOnDisk>;
  // Asked first because OpenHistory would create the missing file.
  auto present = files.Exists(names.history);
  if (!present.ok()) {
    return present.status().Of(names.history);
  }
  if (!present.value()) {
    return None();
  }
  return None(TRY(OpenHistory(files, names)));
}

Result<HistoryOnDisk> OpenHistory(Files& files, const RecordFiles& names) {
  assert(!names.history.empty());
  // The log is opened in its own block size; the length of the records it describes goes to the
  // reader below.
  auto log = files.Open(names.history, kHistoryBlock);
  if (!log.ok()) {
    return log.status().Of(names.history);
  }
  auto reader = HistoryReader::Open(*log.value(), names.record_length);
  if (!reader.ok()) {
    return reader.status().Of(names.history);
  }
  // The reader points at the RecordFile itself, not at the unique_ptr, so moving the pointer
  // leaves it valid. The two must stay together, since the reader is of no use once `log` is gone.
  return HistoryOnDisk{std::move(log.value()), std::move(reader.value())};
}

}  // namespace klas
