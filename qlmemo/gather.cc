#include "qlmemo/gather.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "common/dos_error.h"
#include "common/le.h"
#include "common/short_string.h"
#include "qlmemo/descriptions.h"
#include "qlmemo/records.h"

namespace ql::memo {
namespace {

// A pair: the old record's number, then the new number, each 32 bits.
constexpr size_t kPairPointer = 0;
constexpr size_t kPairNumber = 4;
constexpr size_t kPairBytes = 8;
// A record on its way to its group: its place in the group, then what the
// new record keeps of the old one, each of the four lines as its length
// (cut to 50) and that many characters. At most kItemBytes.
constexpr size_t kItemSlot = 0;
constexpr size_t kItemRecord = 4;
constexpr size_t kItemBytes = kItemRecord + old_extended::kSize;
// Where the records sent on to the groups begin, in bytes a new record: the
// last kItemBytes of each new record's room.
constexpr uint64_t kRegionStart = extended::kSize - kItemBytes;

// Caps that keep the buffers to about 17 MiB at 10,000,000 entries.
constexpr uint64_t kMaxChunkBytes = 8 << 20;
constexpr size_t kMaxPairsPerBlock = 1024;
constexpr size_t kMaxRecordsPerHandoff = 128;
// Scratch is read back in pieces of this size.
constexpr size_t kReadBackBytes = 256 * 1024;

uint64_t Clamp(uint64_t value, uint64_t cap) {
  return std::max<uint64_t>(1, std::min(value, cap));
}

// The scratch data is this run's own, but it lies in a file that something
// else could write to: what comes back is checked before it is used.
Status Damaged(const std::string& what, uint64_t offset) {
  return Status::Error(dos::kDiskReadError,
                       std::string(kNewExtendedName) + ": the " + what + " written at " +
                           std::to_string(offset) + " did not read back as written");
}

// Packs the lines of `old_record` at `to`; returns the bytes taken.
size_t PackLines(const uint8_t* old_record, uint8_t* to) {
  size_t at = 0;
  for (size_t line = 0; line < old_extended::kLines; ++line) {
    std::string_view text =
        ShortStringText(old_record + line * desc_line::kSize, desc_line::kCapacity);
    to[at] = static_cast<uint8_t>(text.size());
    std::memcpy(to + at + 1, text.data(), text.size());
    at += 1 + text.size();
  }
  return at;
}

// The bytes of the packed lines at `from`, of which `n` are at hand: 0 when
// they go on past those, or when a length is one that PackLines never writes.
size_t PackedLength(const uint8_t* from, size_t n, bool* damaged) {
  size_t at = 0;
  for (size_t line = 0; line < old_extended::kLines; ++line) {
    if (at >= n) return 0;
    if (from[at] > desc_line::kCapacity) {
      *damaged = true;
      return 0;
    }
    at += 1 + from[at];
  }
  return at <= n ? at : 0;
}

// Makes an old record of packed lines: the bytes past each line's length,
// which the new record does not keep, zero.
void UnpackLines(const uint8_t* from, uint8_t* old_record) {
  std::memset(old_record, 0, old_extended::kSize);
  for (size_t line = 0; line < old_extended::kLines; ++line) {
    size_t length = from[0];
    std::memcpy(old_record + line * desc_line::kSize, from, 1 + length);
    from += 1 + length;
  }
}

}  // namespace

GatherSizes GatherSizesFor(uint64_t memory) {
  GatherSizes sizes;
  sizes.chunk_records = Clamp(memory / 16, kMaxChunkBytes) / old_extended::kSize;
  sizes.chunk_records = std::max<uint64_t>(1, sizes.chunk_records);
  sizes.pairs_per_block =
      static_cast<size_t>(Clamp(sizes.chunk_records / 4, kMaxPairsPerBlock));
  sizes.records_per_handoff =
      static_cast<size_t>(Clamp(sizes.chunk_records / 8, kMaxRecordsPerHandoff));
  return sizes;
}

GatheredCopy::GatheredCopy(RecordFile& old_file, uint64_t old_records, File& scratch,
                           RecordFile& out, const GatherSizes& sizes, OnRead on_read)
    : old_file_(old_file),
      old_records_(old_records),
      scratch_(scratch),
      out_(out),
      sizes_(sizes),
      on_read_(std::move(on_read)),
      chunks_(static_cast<size_t>((old_records + sizes.chunk_records - 1) /
                                  sizes.chunk_records)) {}

Status GatheredCopy::Add(uint32_t pointer) {
  Chunk& chunk = chunks_[static_cast<size_t>(pointer / sizes_.chunk_records)];
  size_t block_bytes = sizes_.pairs_per_block * kPairBytes;
  if (chunk.pairs.empty()) chunk.pairs.reserve(block_bytes);
  size_t at = chunk.pairs.size();
  chunk.pairs.resize(at + kPairBytes);
  PutU32(chunk.pairs.data() + at, kPairPointer, pointer);
  PutU32(chunk.pairs.data() + at, kPairNumber, static_cast<uint32_t>(added_++));
  if (chunk.pairs.size() < block_bytes) return Status();
  // Only full blocks go out: they take at most 8 bytes a new record, well
  // below where the groups' records begin.
  QL_TRY(scratch_.Write(next_block_, chunk.pairs.data(), block_bytes));
  chunk.blocks.push_back(next_block_);
  next_block_ += block_bytes;
  chunk.pairs.clear();
  return Status();
}

Status GatheredCopy::Finish(bool* old_file_failed) {
  *old_file_failed = false;
  uint64_t total = added_;
  if (total == 0) return Status();
  uint64_t region = total * kRegionStart;
  groups_.resize(
      static_cast<size_t>((total + sizes_.chunk_records - 1) / sizes_.chunk_records));
  std::vector<uint8_t> records(
      static_cast<size_t>(sizes_.chunk_records * old_extended::kSize));
  std::vector<uint8_t> block(sizes_.pairs_per_block * kPairBytes);
  for (size_t chunk_no = 0; chunk_no < chunks_.size(); ++chunk_no) {
    Chunk& chunk = chunks_[chunk_no];
    if (chunk.blocks.empty() && chunk.pairs.empty()) continue;
    if (Status read = ReadChunk(chunk_no, &records); !read.ok()) {
      *old_file_failed = true;
      return read;
    }
    for (uint64_t offset : chunk.blocks) {
      size_t got = 0;
      QL_TRY(scratch_.Read(offset, block.data(), block.size(), &got));
      if (got != block.size()) return Damaged("pairs", offset);
      QL_TRY(Distribute(chunk_no, block.data(), sizes_.pairs_per_block, records.data(),
                        region, offset));
    }
    QL_TRY(Distribute(chunk_no, chunk.pairs.data(), chunk.pairs.size() / kPairBytes,
                      records.data(), region, next_block_));
    chunk = Chunk();
  }
  for (size_t group_no = 0; group_no < groups_.size(); ++group_no) {
    QL_TRY(SendOn(groups_[group_no], group_no, region));
  }
  for (size_t group_no = 0; group_no < groups_.size(); ++group_no) {
    QL_TRY(WriteGroup(group_no, region, &records));
  }
  return Status();
}

Status GatheredCopy::ReadChunk(uint64_t chunk_no, std::vector<uint8_t>* records) {
  uint64_t first = chunk_no * sizes_.chunk_records;
  uint64_t count = std::min(sizes_.chunk_records, old_records_ - first);
  QL_TRY(old_file_.Seek(first));
  for (uint64_t i = 0; i < count; ++i) {
    QL_TRY(old_file_.Read(records->data() + i * old_extended::kSize));
  }
  return Status();
}

Status GatheredCopy::Distribute(uint64_t chunk_no, const uint8_t* pairs, size_t count,
                                const uint8_t* records, uint64_t region,
                                uint64_t offset) {
  uint64_t first = chunk_no * sizes_.chunk_records;
  uint64_t in_chunk = std::min(sizes_.chunk_records, old_records_ - first);
  size_t handoff_bytes = sizes_.records_per_handoff * kItemBytes;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* pair = pairs + i * kPairBytes;
    uint64_t pointer = GetU32(pair, kPairPointer);
    uint64_t number = GetU32(pair, kPairNumber);
    if (pointer < first || pointer - first >= in_chunk || number >= added_) {
      return Damaged("pairs", offset);
    }
    uint64_t group_no = number / sizes_.chunk_records;
    Group& group = groups_[static_cast<size_t>(group_no)];
    if (group.pending.empty()) group.pending.reserve(handoff_bytes);
    size_t at = group.pending.size();
    group.pending.resize(at + kItemBytes);
    uint8_t* item = group.pending.data() + at;
    PutU32(item, kItemSlot, static_cast<uint32_t>(number % sizes_.chunk_records));
    const uint8_t* old_record = records + (pointer - first) * old_extended::kSize;
    if (on_read_) on_read_(static_cast<uint32_t>(pointer), old_record);
    size_t packed = PackLines(old_record, item + kItemRecord);
    group.pending.resize(at + kItemRecord + packed);
    ++group.pending_records;
    if (group.pending.size() + kItemBytes > handoff_bytes) {
      QL_TRY(SendOn(group, group_no, region));
    }
  }
  return Status();
}

Status GatheredCopy::SendOn(Group& group, uint64_t group_no, uint64_t region) {
  if (group.pending.empty()) return Status();
  // Room for kItemBytes a record, of which packed records take less.
  uint64_t offset =
      region + group_no * sizes_.chunk_records * kItemBytes + group.sent_bytes;
  QL_TRY(scratch_.Write(offset, group.pending.data(), group.pending.size()));
  group.sent += group.pending_records;
  group.sent_bytes += group.pending.size();
  group.pending_records = 0;
  group.pending.clear();
  return Status();
}

Status GatheredCopy::WriteGroup(uint64_t group_no, uint64_t region,
                                std::vector<uint8_t>* records) {
  const Group& group = groups_[static_cast<size_t>(group_no)];
  uint64_t first = group_no * sizes_.chunk_records;
  uint64_t count = std::min(sizes_.chunk_records, added_ - first);
  uint64_t offset = region + first * kItemBytes;
  if (group.sent != count) return Damaged("records", offset);
  // Read in pieces; a record cut by the end of a piece waits for the next.
  std::vector<uint8_t> items(
      static_cast<size_t>(std::min<uint64_t>(group.sent_bytes, kReadBackBytes)));
  std::vector<bool> filled(static_cast<size_t>(count));
  uint64_t unpacked = 0;
  size_t held = 0;
  for (uint64_t left = group.sent_bytes; left > 0;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, items.size() - held));
    size_t got = 0;
    QL_TRY(scratch_.Read(offset, items.data() + held, want, &got));
    if (got != want || want == 0) return Damaged("records", offset);
    offset += want;
    left -= want;
    held += want;
    size_t at = 0;
    bool damaged = false;
    while (held - at > kItemRecord) {
      size_t packed = PackedLength(items.data() + at + kItemRecord,
                                   held - at - kItemRecord, &damaged);
      if (packed == 0) break;
      uint64_t slot = GetU32(items.data() + at, kItemSlot);
      if (slot >= count || filled[static_cast<size_t>(slot)])
        return Damaged("records", offset);
      filled[static_cast<size_t>(slot)] = true;
      UnpackLines(items.data() + at + kItemRecord,
                  records->data() + slot * old_extended::kSize);
      ++unpacked;
      at += kItemRecord + packed;
    }
    if (damaged) return Damaged("records", offset);
    std::memmove(items.data(), items.data() + at, held - at);
    held -= at;
  }
  if (held != 0 || unpacked != count) return Damaged("records", offset);
  uint8_t record[extended::kSize];
  for (uint64_t slot = 0; slot < count; ++slot) {
    BuildExtendedRecord(records->data() + slot * old_extended::kSize, record);
    QL_TRY(out_.Write(record));
  }
  return Status();
}

}  // namespace ql::memo
