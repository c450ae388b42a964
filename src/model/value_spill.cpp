// Writing a value dictionary out and merging it back (ValueDictionary::Spill
// and Settle).
//
// Spill appends every entry as a record (its value, its count and its first
// rows, packed) to one of kParts parts of a scratch file, chosen by the
// value's hash, through a small buffer per part; the parts' buffers go to
// the file as chunks of whole records when full, and each part remembers
// its chunks in order. So each part reads as its records in the order they
// were written: spill by spill, and within a spill in the order the values
// were first seen. A value's records all land in one part, earliest first.
//
// WriteThrough has Add append each occurrence to its part as it comes, as a
// record of a value seen once.
//
// Settle, part by part, folds each value's records into one (counts added,
// the first three of their rows kept) and marks every value's first row in
// a bitmap of rows, so that a value's place in the end is the number of
// first rows before its own; of the fold it keeps only the counts and rows
// of the values that had more than one record. Then it fills the final
// order a stretch of places at a time, reading each part again from the
// start (its records come in the order of their first rows, so a value's
// first record is the one whose first row is marked, and it gives the
// values of the stretch in order), and writes the final files: the entries
// as the dictionary keeps them, the long values behind their lengths
// (pointed at by the entries, at an address reserved before they are
// written) and the row lists, each then mapped read-only. Memory: one part
// and its table, or one stretch, at a time, a small buffer per part, and
// the folded counts and rows (20 bytes for each value that had more than
// one record).
#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "model/field_profile.h"
#include "util/bucket_index.h"
#include "util/spill_file.h"

namespace quorvel::model {

namespace {

constexpr int kPartBits = 6;
constexpr size_t kParts = size_t{1} << kPartBits;
constexpr size_t kChunkBytes = 16 * 1024;
// The parts' chunks go to the scratch file gathered 512 KiB at a time: the
// file system's work for each write and each page-cache page it brings in
// is then spread over 32 chunks (at 5 million rows, 0.68 s of system time
// instead of 1.08, and 0.93 of the run's time). 256 KiB and 1 MiB measured
// the same.
constexpr size_t kRunWrites = size_t{512} << 10;

// A value with its count and first rows (unused places hold -1), as a
// scratch file keeps it: a head byte, the value's length, the count, the
// rows and the bytes. The head byte holds the number of rows (its low two
// bits), whether the count equals that number and is left out (bit 2, the
// common case of a value seen once) and whether the length takes four bytes
// rather than one (bit 3). Numbers are four bytes, little-endian as this
// machine keeps them: fixed widths read without a loop or a branch a byte.
struct Record {
  std::array<int32_t, ValueReferences::kMaxRows> rows;
  uint32_t count;
  std::string_view value;

  int RowCount() const {
    int n = 0;
    while (n < ValueReferences::kMaxRows && rows[n] >= 0) ++n;
    return n;
  }
};

static_assert(ValueReferences::kMaxRows <= 3, "a head byte holds up to three rows");
constexpr unsigned kCountIsRows = 4;
constexpr unsigned kLongLength = 8;
constexpr size_t kMaxRecordHead = 1 + 4 + 4 + 4 * ValueReferences::kMaxRows;

// Bytes gathered for a write: appending grows the buffer when needed but
// never clears what it is about to overwrite.
class RecordBuffer {
 public:
  // Appends `r`.
  void Append(const Record& r) {
    const size_t need = kMaxRecordHead + r.value.size();
    if (bytes_.size() - used_ < need) bytes_.resize(std::max(bytes_.size() * 2, used_ + need));
    char* const start = bytes_.data() + used_;
    char* p = start + 1;
    const int rows = r.RowCount();
    unsigned head = static_cast<unsigned>(rows);
    if (r.value.size() < 256) {
      *p++ = static_cast<char>(r.value.size());
    } else {
      head |= kLongLength;
      const auto n = static_cast<uint32_t>(r.value.size());
      std::memcpy(p, &n, 4);
      p += 4;
    }
    if (r.count == static_cast<uint32_t>(rows)) {
      head |= kCountIsRows;
    } else {
      std::memcpy(p, &r.count, 4);
      p += 4;
    }
    std::memcpy(p, r.rows.data(), 4 * static_cast<size_t>(rows));
    p += 4 * rows;
    *start = static_cast<char>(head);
    if (!r.value.empty()) std::memcpy(p, r.value.data(), r.value.size());
    used_ = static_cast<size_t>(p - bytes_.data()) + r.value.size();
  }
  // Appends the record of `value` seen once, at `row`.
  void AppendSeenOnce(std::string_view value, int32_t row) {
    if (value.size() >= 256) {
      Append(Record{{row, -1, -1}, 1, value});
      return;
    }
    const size_t need = 2 + 4 + value.size();
    if (bytes_.size() - used_ < need) bytes_.resize(std::max(bytes_.size() * 2, used_ + need));
    char* const p = bytes_.data() + used_;
    p[0] = static_cast<char>(1 | kCountIsRows);
    p[1] = static_cast<char>(value.size());
    std::memcpy(p + 2, &row, 4);
    if (!value.empty()) std::memcpy(p + 6, value.data(), value.size());
    used_ += need;
  }
  const char* data() const { return bytes_.data(); }
  size_t size() const { return used_; }
  bool empty() const { return used_ == 0; }
  void Clear() { used_ = 0; }
  void Release() {
    std::vector<char>().swap(bytes_);
    used_ = 0;
  }

 private:
  std::vector<char> bytes_;
  size_t used_ = 0;
};

// The record at `p` into `r` (its value views the bytes), and `p` moved past
// it; false when the bytes up to `end` do not hold a whole record.
bool Read(const char*& p, const char* end, Record& r) {
  if (end - p < 2) return false;
  const auto head = static_cast<unsigned char>(*p++);
  const int rows = head & 3;
  if (rows > ValueReferences::kMaxRows || head > 15) return false;
  uint32_t length;
  if (head & kLongLength) {
    if (end - p < 4) return false;
    std::memcpy(&length, p, 4);
    p += 4;
  } else {
    length = static_cast<unsigned char>(*p++);
  }
  if (head & kCountIsRows) {
    r.count = static_cast<uint32_t>(rows);
  } else {
    if (end - p < 4) return false;
    std::memcpy(&r.count, p, 4);
    p += 4;
  }
  r.rows = {-1, -1, -1};
  if (end - p < 4 * rows) return false;
  std::memcpy(r.rows.data(), p, 4 * static_cast<size_t>(rows));
  p += 4 * rows;
  for (int i = 0; i < rows; ++i) {
    if (r.rows[i] < 0) return false;
  }
  if (static_cast<size_t>(end - p) < length) return false;
  r.value = std::string_view(p, length);
  p += length;
  return true;
}

using Chunks = std::vector<std::pair<uint64_t, uint32_t>>;

// Gathers one part's records into chunks of whole records of about
// kChunkBytes, appended to `file`.
class PartWriter {
 public:
  Status Add(SpillFile& file, const Record& r) {
    pending_.Append(r);
    return pending_.size() >= kChunkBytes ? Flush(file) : Status::Ok();
  }
  Status AddSeenOnce(SpillFile& file, std::string_view value, int32_t row) {
    pending_.AppendSeenOnce(value, row);
    return pending_.size() >= kChunkBytes ? Flush(file) : Status::Ok();
  }
  Status Flush(SpillFile& file) {
    if (pending_.empty()) return Status::Ok();
    chunks_.emplace_back(file.size(), static_cast<uint32_t>(pending_.size()));
    Status s = file.Append(pending_.data(), pending_.size());
    pending_.Clear();
    return s;
  }
  // The chunks written; the writer is empty after.
  Chunks TakeChunks() {
    pending_.Release();
    return std::move(chunks_);
  }

 private:
  RecordBuffer pending_;
  Chunks chunks_;
};

// The part of a value whose dictionary hash is `hash`: bits of it that pick
// neither a table's bucket (its high bits) nor its tag (its low byte), since
// the values of a part are folded in such a table.
size_t PartOf(size_t hash) { return static_cast<size_t>(hash >> 8) & (kParts - 1); }

// Reads one part's records, chunk by chunk, from a flushed file.
class PartReader {
 public:
  PartReader(const SpillFile& file, Chunks chunks) : file_(&file), chunks_(std::move(chunks)) {}

  // The next record into `r`, its value viewing the reader's buffer until
  // the next call; false at the part's end.
  Result<bool> Next(Record& r) {
    while (at_ == buffer_.size()) {
      if (next_ == chunks_.size()) return false;
      buffer_.resize(chunks_[next_].second);
      if (Status s = file_->ReadAt(chunks_[next_].first, buffer_.data(), buffer_.size()); !s.ok()) return s.error();
      ++next_;
      at_ = 0;
    }
    const char* p = buffer_.data() + at_;
    if (!Read(p, buffer_.data() + buffer_.size(), r)) return Error("a scratch file's record is cut short");
    at_ = static_cast<size_t>(p - buffer_.data());
    return true;
  }

 private:
  const SpillFile* file_;
  Chunks chunks_;
  std::vector<char> buffer_;
  size_t at_ = 0;
  size_t next_ = 0;
};

// The bits set in `x`. Without the popcnt instruction in the target,
// std::popcount calls a library routine; a rank is taken for every value.
int Ones(uint64_t x) {
#if defined(__POPCNT__)
  return std::popcount(x);
#else
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((x * 0x0101010101010101ull) >> 56);
#endif
}

// Ranks of row numbers: rows are marked (each at most once), then counted,
// and then a marked row's rank is the number of marked rows below it.
class RowRanks {
 public:
  void Mark(int32_t row) {
    const auto r = static_cast<size_t>(row);
    if (r / 64 >= words_.size()) words_.resize(std::max(r / 64 + 1, words_.size() * 2), 0);
    words_[r / 64] |= uint64_t{1} << (r % 64);
  }
  void Count() {
    before_.assign(words_.size() + 1, 0);
    for (size_t w = 0; w < words_.size(); ++w) before_[w + 1] = before_[w] + Ones(words_[w]);
  }
  size_t Total() const { return before_.empty() ? 0 : before_.back(); }
  bool Marked(int32_t row) const {
    const auto r = static_cast<size_t>(row);
    return r / 64 < words_.size() && (words_[r / 64] >> (r % 64) & 1) != 0;
  }
  size_t Rank(int32_t row) const {
    const auto r = static_cast<size_t>(row);
    return before_[r / 64] + Ones(words_[r / 64] & ((uint64_t{1} << (r % 64)) - 1));
  }
  // The marked row of rank `rank` (< Total()).
  int32_t RowAt(size_t rank) const {
    // The last word with fewer marked rows before it than `rank` + 1.
    const size_t w = static_cast<size_t>(std::upper_bound(before_.begin(), before_.end(), rank) - before_.begin()) - 1;
    uint64_t bits = words_[w];
    for (size_t skip = rank - before_[w]; skip > 0; --skip) bits &= bits - 1;
    return static_cast<int32_t>(w * 64 + static_cast<size_t>(std::countr_zero(bits)));
  }

 private:
  std::vector<uint64_t> words_;
  std::vector<size_t> before_;
};

}  // namespace

struct ValueDictionary::SpillState {
  SpillFile runs;
  // By part: the chunks written and what is not yet.
  std::array<PartWriter, kParts> parts;
  // The first write of a written-through occurrence that failed.
  Status writeFailure;
  bool settled = false;
  // Once settled: the final files and their mappings.
  SpillFile entriesFile, valuesFile, rowsFile;
  FileMapping entries, values, rows;

  void DropResident() const {
    entries.DropResident();
    values.DropResident();
    rows.DropResident();
  }
};

void ValueDictionary::SpillStateDeleter::operator()(SpillState* s) const { delete s; }

bool ValueDictionary::Unsettled() const { return spill_ != nullptr && !spill_->settled; }

uint64_t ValueDictionary::SpilledBytes() const { return Unsettled() ? spill_->runs.size() : 0; }

Status ValueDictionary::Spill() {
  if (!keepsRows_) return Error("a dictionary that keeps counts only cannot be written out");
  if (spill_ != nullptr && spill_->settled) return Error("a settled dictionary cannot be written out again");
  if (entries_->empty()) return Status::Ok();
  const bool first = spill_ == nullptr;
  if (first) {
    Result<SpillFile> runs = SpillFile::Create(kRunWrites);
    if (!runs.ok()) return runs.error();
    spill_.reset(new SpillState);
    spill_->runs = std::move(*runs);
  }
  for (const Entry& e : *entries_) {
    const ValueReferences refs = References(e);
    Status s = refs.Rows[0] < 0 ? Status(Error("a dictionary value without a row cannot be written out"))
                                : spill_->parts[PartOf(Hash(e.first()))].Add(spill_->runs, Record{refs.Rows, refs.Count, e.first()});
    if (!s.ok()) {
      // Nothing was written out before: the dictionary is whole in memory.
      // Otherwise the parts written before are needed, and the file cannot
      // be trusted any more: Settle fails.
      if (first) spill_.reset();
      return s;
    }
  }
  // The memory stays for the values to come.
  entries_->Truncate();
  rows_->Truncate();
  numbers_ = {};
  index_.Empty();
  keys_.Reset();
  longBytes_ = 0;
  return Status::Ok();
}

Status ValueDictionary::WriteThrough() {
  if (writeThrough_) return Status::Ok();
  if (!keepsRows_) return Error("a dictionary that keeps counts only cannot be written out");
  if (spill_ != nullptr && spill_->settled) return Error("a settled dictionary cannot be written out again");
  if (Status s = Spill(); !s.ok()) return s;
  if (spill_ == nullptr) {
    // Nothing was in memory to spill, so no file was made.
    Result<SpillFile> runs = SpillFile::Create(kRunWrites);
    if (!runs.ok()) return runs.error();
    spill_.reset(new SpillState);
    spill_->runs = std::move(*runs);
  }
  // The memory kept for the values to come is not needed.
  std::unique_ptr<SpillState, SpillStateDeleter> kept = std::move(spill_);
  Reset();
  spill_ = std::move(kept);
  writeThrough_ = true;
  return Status::Ok();
}

void ValueDictionary::WriteOut(const HashedValue& v, int32_t row) {
  SpillState& st = *spill_;
  if (!st.writeFailure.ok()) return;
  if (Status s = st.parts[PartOf(v.hash)].AddSeenOnce(st.runs, v.text, row); !s.ok()) {
    st.writeFailure = std::move(s);
  }
}

Status ValueDictionary::Settle() {
  if (!Unsettled()) return Status::Ok();
  writeThrough_ = false;
  if (!spill_->writeFailure.ok()) return spill_->writeFailure;
  if (Status s = Spill(); !s.ok()) return s;
  SpillState& st = *spill_;
  std::array<Chunks, kParts> runChunks;
  for (size_t p = 0; p < kParts; ++p) {
    if (Status s = st.parts[p].Flush(st.runs); !s.ok()) return s;
    runChunks[p] = st.parts[p].TakeChunks();
  }
  if (Status s = st.runs.Flush(); !s.ok()) return s;
  // This dictionary's memory is not needed any more; what was written out
  // is.
  std::unique_ptr<SpillState, SpillStateDeleter> kept = std::move(spill_);
  Reset();
  spill_ = std::move(kept);

  // Pass one: each part's values folded (counts added, the first three
  // rows kept) and every value's first row marked in `firsts`, so that a
  // value's place in the end is the number of first rows before its own.
  // A part's records come in the order of their first rows (spill by spill,
  // each in the order its values were first seen; written-through
  // occurrences in row order), so a value's first record is the one whose
  // first row is marked, and pass two reads the parts again as they are.
  // Only what folding added is kept: for each value with more than one
  // record, its count and rows, in the order of its first row.
  struct Folded {
    int32_t firstRow;
    uint32_t count;
    std::array<int32_t, ValueReferences::kMaxRows> rows;
  };
  std::array<std::vector<Folded>, kParts> foldedExtras;
  RowRanks firsts;
  size_t longBytes = 0, rowLists = 0;
  {
    // A value of the part as folded so far: its bytes (in `part`), count and
    // first rows. Half a cache line, so that the list of a part's values,
    // written once for every value, costs as little memory as it can.
    struct Value {
      const char* bytes;
      uint32_t length;
      uint32_t count;
      std::array<int32_t, ValueReferences::kMaxRows> rows;
      bool folded;

      std::string_view value() const { return std::string_view(bytes, length); }
    };
    static_assert(sizeof(Value) == 32);
    std::vector<char> part;
    std::vector<Value> values;
    // One table for every part, emptied in between: a table of each part's
    // own would be fresh memory each time. Parts are cut by hash, so each
    // holds about as many values for its bytes as the one before: the table
    // is sized from that (the first for records of a dozen bytes), and a
    // column of few values, seen many times each, folds them in a table that
    // stays in cache (balances at 5 million rows: 4,300 values a part, from
    // 78,000 records).
    BucketIndex seen;
    double valuesPerByte = 1.0 / 12;
    auto rehash = [&](uint32_t i) { return Hash(values[i].value()); };
    for (size_t p = 0; p < kParts; ++p) {
      // The whole part is read at once; the folded records view its bytes.
      size_t bytes = 0;
      for (const auto& [at, n] : runChunks[p]) bytes += n;
      part.resize(bytes);
      size_t filled = 0;
      for (const auto& [at, n] : runChunks[p]) {
        if (Status s = st.runs.ReadAt(at, part.data() + filled, n); !s.ok()) return s;
        filled += n;
      }
      values.clear();
      // A sixteenth more than expected, and it grows when that falls short.
      const auto expected = static_cast<size_t>(static_cast<double>(bytes) * valuesPerByte);
      seen.EmptyFor(expected + expected / 16 + 64);
      values.reserve(expected + expected / 16 + 64);
      Record r;
      for (const char* at = part.data(); at < part.data() + bytes;) {
        if (!Read(at, part.data() + bytes, r)) return Error("a scratch file's record is cut short");
        bool added = false;
        const uint32_t i = seen.FindOrAdd(
            Hash(r.value), [&](uint32_t e) { return values[e].value() == r.value; },
            [&] {
              added = true;
              values.push_back({r.value.data(), static_cast<uint32_t>(r.value.size()), r.count, r.rows, false});
              return static_cast<uint32_t>(values.size() - 1);
            },
            rehash);
        if (added) continue;
        // A later record of the value: its count adds up, its rows follow.
        Value& into = values[i];
        into.folded = true;
        into.count += r.count;
        int n = 0;
        while (n < ValueReferences::kMaxRows && into.rows[n] >= 0) ++n;
        for (int k = 0; n < ValueReferences::kMaxRows && k < ValueReferences::kMaxRows && r.rows[k] >= 0; ++n, ++k) {
          into.rows[n] = r.rows[k];
        }
      }
      for (const Value& v : values) {
        if (v.folded) foldedExtras[p].push_back({v.rows[0], v.count, v.rows});
        if (!StoredValue::FitsInline(v.length)) {
          char prefix[kMaxLengthPrefix];
          longBytes += WriteLengthPrefix(v.length, prefix) + v.length;
        }
        firsts.Mark(v.rows[0]);
        if (v.count > 1) ++rowLists;
      }
      foldedExtras[p].shrink_to_fit();
      if (bytes > 0) valuesPerByte = static_cast<double>(values.size()) / static_cast<double>(bytes);
    }
  }
  firsts.Count();
  const size_t entryCount = firsts.Total();

  // Pass two: the values put in order, a stretch of first rows at a time.
  // Each part gives the values of the stretch (it is in order of first
  // rows), each value goes to its place among them, and the stretch is
  // written out in order: entries, long values behind their lengths (at an
  // address reserved now, where they will be mapped), row lists.
  // Written 512 KiB at a time. The page cache keeps a file in pages as
  // large as its writes, and a fresh 2 MiB page is dear where the
  // hypervisor takes back free memory in large blocks: 2 MiB writes put
  // 1.2 s of system time into a 5-million-row profile (a 400 MB file took
  // 0.9 s written 2 MiB at a time, 0.07 s 512 KiB at a time). Walks over
  // the mapping then fault a 64 KiB stretch at a time instead of mapping
  // 2 MiB at once; on a machine with cheap large pages they may come out
  // slower, so readers still copy what they keep.
  constexpr size_t kMappedWrites = size_t{512} << 10;
  Result<SpillFile> entriesFile = SpillFile::Create(kMappedWrites);
  Result<SpillFile> valuesFile = SpillFile::Create(kMappedWrites);
  Result<SpillFile> rowsFile = SpillFile::Create(kMappedWrites);
  if (!entriesFile.ok()) return entriesFile.error();
  if (!valuesFile.ok()) return valuesFile.error();
  if (!rowsFile.ok()) return rowsFile.error();
  Result<AddressReservation> place = AddressReservation::Reserve(longBytes);
  if (!place.ok()) return place.error();
  {
    struct Cursor {
      PartReader reader;
      Record record;
      bool more;
      // The next of the part's folded values.
      size_t folded;
    };
    std::vector<Cursor> cursors;
    cursors.reserve(kParts);
    for (size_t p = 0; p < kParts; ++p) {
      cursors.push_back({PartReader(st.runs, std::move(runChunks[p])), {}, false, 0});
      Result<bool> more = cursors[p].reader.Next(cursors[p].record);
      if (!more.ok()) return more.error();
      cursors[p].more = *more;
    }
    // A place of the stretch: its entry is made as the value arrives (a
    // short value's in full); its rows, when the value has a row list, and a
    // long value's bytes wait beside it, to be written in the order of the
    // places.
    struct Placed {
      std::array<int32_t, ValueReferences::kMaxRows> rows;
      uint32_t valueAt;  // in `bytes`
      uint32_t length;
    };
    constexpr size_t kStretch = 16 * 1024;
    std::vector<Placed> placed;
    std::string bytes;
    std::string orderedValues;
    std::vector<std::array<int32_t, ValueReferences::kMaxRows>> orderedRows;
    std::vector<Entry> entries;
    size_t valueAt = 0;
    int32_t rowList = 0;
    for (size_t from = 0; from < entryCount;) {
      const size_t to = std::min(entryCount, from + kStretch);
      // The first rows of the stretch are those below the first row of the
      // value at place `to`.
      const int64_t endRow = to == entryCount ? INT64_MAX : firsts.RowAt(to);
      placed.resize(to - from);
      entries.resize(to - from);
      bytes.clear();
      for (size_t p = 0; p < kParts; ++p) {
        Cursor& c = cursors[p];
        const std::vector<Folded>& extras = foldedExtras[p];
        while (c.more && c.record.rows[0] < endRow) {
          Record& r = c.record;
          if (!firsts.Marked(r.rows[0])) {
            // A later record of a value placed already.
            Result<bool> more = c.reader.Next(c.record);
            if (!more.ok()) return more.error();
            c.more = *more;
            continue;
          }
          if (c.folded < extras.size() && extras[c.folded].firstRow == r.rows[0]) {
            r.count = extras[c.folded].count;
            r.rows = extras[c.folded].rows;
            ++c.folded;
          }
          const size_t k = firsts.Rank(r.rows[0]) - from;
          Entry& entry = entries[k];
          entry.second.Count = r.count;
          entry.second.Rows = r.rows[0];
          if (StoredValue::FitsInline(r.value.size())) {
            entry.key = StoredValue::Inline(r.value);
          } else {
            // Pointed at its bytes below.
            entry.key = StoredValue::External(nullptr);
            placed[k].valueAt = static_cast<uint32_t>(bytes.size());
            placed[k].length = static_cast<uint32_t>(r.value.size());
            bytes.append(r.value);
          }
          if (r.count > 1) placed[k].rows = r.rows;
          Result<bool> more = c.reader.Next(c.record);
          if (!more.ok()) return more.error();
          c.more = *more;
        }
      }
      // The stretch's long values and row lists in the order of its places,
      // each written with one call.
      orderedValues.clear();
      orderedRows.clear();
      for (size_t k = 0; k < entries.size(); ++k) {
        Entry& entry = entries[k];
        const Placed& p = placed[k];
        if (entry.key.IsExternal()) {
          char prefix[kMaxLengthPrefix];
          const size_t n = WriteLengthPrefix(p.length, prefix);
          entry.key = StoredValue::External(place->data() + valueAt + orderedValues.size());
          orderedValues.append(prefix, n);
          orderedValues.append(bytes, p.valueAt, p.length);
        }
        if (entry.second.Count > 1) {
          orderedRows.push_back(p.rows);
          entry.second.Rows = -2 - rowList++;
        }
      }
      valueAt += orderedValues.size();
      if (Status s = valuesFile->Append(orderedValues.data(), orderedValues.size()); !s.ok()) return s;
      if (Status s = rowsFile->Append(orderedRows.data(), orderedRows.size() * sizeof orderedRows[0]); !s.ok()) {
        return s;
      }
      if (Status s = entriesFile->Append(entries.data(), entries.size() * sizeof(Entry)); !s.ok()) return s;
      from = to;
    }
  }
  st.runs = SpillFile();
  for (SpillFile* f : {&*entriesFile, &*valuesFile, &*rowsFile}) {
    if (Status s = f->Flush(); !s.ok()) return s;
  }
  Result<FileMapping> values = FileMapping::MapAt(*valuesFile, longBytes, std::move(*place));
  if (!values.ok()) return values.error();
  Result<FileMapping> entries = FileMapping::Map(*entriesFile, entryCount * sizeof(Entry));
  if (!entries.ok()) return entries.error();
  Result<FileMapping> rows = FileMapping::Map(*rowsFile, rowLists * sizeof(std::array<int32_t, ValueReferences::kMaxRows>));
  if (!rows.ok()) return rows.error();
  st.entriesFile = std::move(*entriesFile);
  st.valuesFile = std::move(*valuesFile);
  st.rowsFile = std::move(*rowsFile);
  st.entries = std::move(*entries);
  st.values = std::move(*values);
  st.rows = std::move(*rows);
  st.settled = true;
  const SpillState* state = &st;
  auto drop = [state] { state->DropResident(); };
  entries_->Adopt(reinterpret_cast<Entry*>(const_cast<char*>(st.entries.data())), entryCount, drop);
  rows_->Adopt(reinterpret_cast<std::array<int32_t, ValueReferences::kMaxRows>*>(const_cast<char*>(st.rows.data())), rowLists, drop);
  return Status::Ok();
}

}  // namespace quorvel::model
