// The column profile (FieldProfile) and the data-source profile
// (RecordProfile) that every analysis reads and extends, with the per-cell
// counting of the profile pass. The profile pass is the program's hot path:
// counting a cell trims it, checks for null tokens, bins its length, updates
// min/max and probes the value dictionary, and allocates only for values not
// seen before.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "model/type_record.h"
#include "model/mdm_types.h"
#include "model/entry_list.h"
#include "model/numeric_moments.h"
#include "model/profile_comparison.h"
#include "model/raw_value_sample.h"
#include "model/value_counts.h"
#include "model/relationship_types.h"
#include "util/arena.h"
#include "util/bucket_index.h"
#include "util/error.h"
#include "util/large_pages.h"
#include "util/length_prefixed.h"
#include "util/text_hash.h"
#include "util/json_reader.h"
#include "util/json_writer.h"
#include "model/outlier_types.h"
#include "model/validation_types.h"

namespace quorvel::model {

// A structure mask with its count and share of the populated cells.
struct FieldStructure {
  std::string Structure;
  uint32_t Count = 0;
  double Frequency = 0;
};

// An element of the top-K heap: a value, its count and some of its rows.
struct KV {
  std::string Val;
  uint64_t Cnt = 0;
  std::vector<int32_t> RowSample;
};

struct FieldStats {
  // Length -> number of valid values of that length (filled by validation).
  std::map<uint32_t, uint32_t> LengthArr;
  double AvgFieldLength = 0;
  double StdevFieldLength = 0;
  int MedianLength = 0;
  int MADLength = 0;
  double LengthLowerBound = 0;
  double LengthUpperBound = 0;
  // Not serialised.
  bool LengthWasTrimmed = false;
  uint32_t LengthHistTotal = 0;
  double NumericQ1 = 0;
  double NumericMedian = 0;
  double NumericQ3 = 0;
  double NumericIQR = 0;
  double NumericLowerFence = 0;
  double NumericUpperFence = 0;
  uint32_t NumericCount = 0;
  uint32_t NumericFailedCount = 0;
  // Integer and float columns: the numbers among their values (cells that
  // read as plain decimals), beside the lexical MinimumVal/MaximumVal.
  // Written only when set.
  std::optional<double> NumericMin;
  std::optional<double> NumericMax;
  std::optional<double> NumericMean;
  // Sample standard deviation.
  std::optional<double> NumericStdDev;
};

// Hashing and equality for text keys that accept std::string and
// std::string_view alike, so a lookup by view does not allocate.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return HashText(s); }
};
struct TextEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

// Distinct trimmed non-null values of a column with their counts and first
// rows, iterated in the order the values were first seen. An entry is 24
// bytes in a block list that never moves (EntryList): the value, its count
// and its first row. A value of up to 15 bytes sits in the entry itself;
// a longer one lives in an arena the dictionary owns, behind its length, and
// the entry points at it. The first three rows of a value seen more than
// once are kept in a list beside the entries, in the order such values got
// their second occurrence, and the entry keeps its place there. The hash table
// (util/bucket_index.h) holds only 4-byte entry numbers, each with an 8-bit
// tag of its hash, in buckets of one cache line. On near-unique columns of a
// million rows this takes well under half the memory of a table of whole
// entries; adding a short value costs no allocation of its own, and a lookup
// that finds a short value reads its bucket and its entry, nothing more.
class ValueDictionary {
 public:
  // A value as an entry holds it: up to kInline bytes in place, zero-padded,
  // with the length in the last byte; a longer value as a pointer to its copy
  // behind its length (util/length_prefixed.h), marked in the last byte.
  class StoredValue {
   public:
    static constexpr size_t kInline = 15;
    static bool FitsInline(size_t length) { return length <= kInline; }

    // `v` must fit inline. The sixteen bytes are put together as two words
    // from loads inside the value (overlapping where it is short) rather
    // than copied byte by byte: a copy of a varying length leaves stores the
    // word loads of a comparison cannot be served from, and every lookup
    // compares right after making its key.
    static StoredValue Inline(std::string_view v) {
      const char* p = v.data();
      const size_t n = v.size();
      uint64_t lo = 0;
      uint64_t hi = 0;
      if (n >= 8) {
        lo = Load<uint64_t>(p);
        // Bytes n - 8 to n - 1, moved down so that byte 8 comes first.
        if (n > 8) hi = Load<uint64_t>(p + n - 8) >> (8 * (16 - n));
      } else if (n >= 4) {
        lo = Load<uint32_t>(p) | (static_cast<uint64_t>(Load<uint32_t>(p + n - 4)) << (8 * (n - 4)));
      } else if (n > 0) {
        lo = static_cast<uint64_t>(static_cast<unsigned char>(p[0])) |
             static_cast<uint64_t>(static_cast<unsigned char>(p[n / 2])) << (8 * (n / 2)) |
             static_cast<uint64_t>(static_cast<unsigned char>(p[n - 1])) << (8 * (n - 1));
      }
      hi |= static_cast<uint64_t>(n) << 56;
      StoredValue s;
      std::memcpy(s.bytes_, &lo, sizeof lo);
      std::memcpy(s.bytes_ + 8, &hi, sizeof hi);
      return s;
    }
    static StoredValue External(const char* lengthPrefixed) {
      StoredValue s;
      std::memcpy(s.bytes_, &lengthPrefixed, sizeof lengthPrefixed);
      s.bytes_[kInline] = kExternal;
      return s;
    }

    bool IsExternal() const { return bytes_[kInline] == kExternal; }
    // The copy behind its length; only for an external value.
    const char* External() const {
      const char* p;
      std::memcpy(&p, bytes_, sizeof p);
      return p;
    }
    std::string_view View() const {
      if (IsExternal()) return ReadLengthPrefixed(External());
      return std::string_view(bytes_, static_cast<unsigned char>(bytes_[kInline]));
    }
    // Whether two inline values are the same: both padded, so the sixteen
    // bytes decide.
    bool SameBytes(const StoredValue& o) const {
      uint64_t a[2], b[2];
      std::memcpy(a, bytes_, sizeof a);
      std::memcpy(b, o.bytes_, sizeof b);
      return ((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0;
    }

   private:
    template <class Word>
    static Word Load(const char* p) {
      Word w;
      std::memcpy(&w, p, sizeof w);
      return w;
    }
    static_assert(std::endian::native == std::endian::little, "inline values are put together little-endian");
    static constexpr char kExternal = static_cast<char>(0xFF);
    alignas(8) char bytes_[16] = {};
  };

  struct Entry {
    StoredValue key;
    ValueTally second;

    // The value; for a short one, a view into the entry, which stays where
    // it is for the dictionary's life.
    std::string_view first() const { return key.View(); }
    // Structured bindings: `for (const auto& [value, tally] : dictionary)`.
    template <size_t I>
    decltype(auto) get() & {
      if constexpr (I == 0) return first();
      else return (second);
    }
    template <size_t I>
    decltype(auto) get() const& {
      if constexpr (I == 0) return first();
      else return (second);
    }
    template <size_t I>
    decltype(auto) get() && {
      if constexpr (I == 0) return first();
      else return std::move(second);
    }
  };
  using Entries = EntryList<Entry>;
  using iterator = Entries::iterator;
  using const_iterator = Entries::const_iterator;

  ValueDictionary();
  ValueDictionary(const ValueDictionary& other);
  ValueDictionary& operator=(const ValueDictionary& other);
  // A moved-from dictionary is empty and usable.
  ValueDictionary(ValueDictionary&& other) noexcept;
  ValueDictionary& operator=(ValueDictionary&& other) noexcept;

  size_t size() const { return entries_->size(); }
  bool empty() const { return entries_->empty(); }
  iterator begin() { return entries_->begin(); }
  iterator end() { return entries_->end(); }
  const_iterator begin() const { return entries_->cbegin(); }
  const_iterator end() const { return entries_->cend(); }
  iterator find(std::string_view v);
  const_iterator find(std::string_view v) const;
  bool contains(std::string_view v) const { return Lookup(v, Hash(v)) != BucketIndex::kNone; }
  // The count of `v`, added with no occurrences when absent. Setting counts
  // this way keeps no rows; Add counts an occurrence with its row.
  ValueTally& operator[](std::string_view v);

  // The count of `v` and its first (at most three) rows: `v` must be here
  // (std::out_of_range otherwise). The second form takes an entry of this
  // dictionary.
  ValueReferences References(std::string_view v) const;
  ValueReferences References(const Entry& e) const;

  // A value with its hash, computed once for a prefetch and the lookup that
  // follows it. `hash` must be Hash(text).
  struct HashedValue {
    std::string_view text;
    size_t hash;
  };
  static size_t Hash(std::string_view v) { return TextHash{}(v); }
  // Counts one occurrence of `v` at `row` (from 0), adding `v` when absent.
  // A value's rows are those of its first three occurrences. True unless
  // `v` was here and counted already (written through, it is not looked
  // up: true).
  bool Add(std::string_view v, int32_t row) { return Add(HashedValue{v, Hash(v)}, row); }
  inline bool Add(const HashedValue& v, int32_t row);

  // Starts loading the part of the table where `v` would be, so that a
  // lookup a few values later finds it in cache.
  void Prefetch(const HashedValue& v) const { index_.Prefetch(v.hash); }
  // The later stages of a lookup's prefetch, once the stage before has had
  // time to land: the entries the value's candidate slots name, then the
  // values those entries point at (only long values live outside their
  // entry). Each reads only what the stage before loaded, so the lookup
  // itself finds what it compares in cache.
  void PrefetchEntries(size_t hash) const {
    index_.ForEachCandidate(hash, [&](uint32_t e) { __builtin_prefetch(&(*entries_)[e]); });
  }
  void PrefetchValues(size_t hash) const {
    index_.ForEachCandidate(hash, [&](uint32_t e) {
      const StoredValue& key = (*entries_)[e].key;
      if (key.IsExternal()) __builtin_prefetch(key.External());
    });
  }
  void clear();
  // Drops every entry's row numbers, keeping the counts; from then on the
  // dictionary keeps counts only (Add counts without a row). Takes no time:
  // the entries are not walked.
  void ForgetRows();
  // The values read as numbers (ParseFloat64: finite numbers only), by
  // entry, NaN where a value is not one. The walks after the profile pass
  // that need a numeric column's numbers (its figures, its range, its
  // outliers) read them here instead of each parsing every value again.
  // ReadNumbers reads them, and with `counted` adds each number whose entry
  // was counted at least once to it, with its count, in entry order.
  // Numbers() is empty until then, and again once an entry was added or
  // the entries were dropped (Spill, Settle, clear); the values of the
  // entries it covers never change. 8 bytes an entry, until the dictionary
  // is cleared or destroyed, or until the last walk takes them
  // (TakeNumbers: the dictionary keeps none then, and the list is empty when
  // Numbers() was).
  using NumberList = std::vector<double, LargePageAllocator<double, false>>;
  void ReadNumbers(NumericMoments* counted = nullptr);
  std::span<const double> Numbers() const {
    if (numbers_.size() != entries_->size()) return {};
    return std::span<const double>(numbers_.data(), numbers_.size());
  }
  NumberList TakeNumbers() {
    // A moved-from vector is empty.
    NumberList taken = std::move(numbers_);
    if (taken.size() != entries_->size()) taken = {};
    return taken;
  }
  // Makes the table big enough for `n` values at once; the entries and
  // their order do not change.
  void reserve(size_t n);
  // The caller's projection of how many values the dictionary will hold in
  // the end. The table is sized at once for a sixteenth more, and the
  // entries are backed by huge pages up to a thirty-second less (EntryList::
  // ExpectSize), so that when the projection is close neither the table nor
  // the entries' last huge page ends up largely empty; a projection that
  // falls short costs a doubling of the table. Nothing counted changes.
  void ExpectSize(size_t n);
  // Gives back the hash table's memory once the lookups are done (after the
  // profile pass, readers only iterate). Iteration and the entries are
  // unchanged. The next lookup that may add a value (operator[], Add,
  // reserve) builds the table again; until then find, contains and
  // References(value) compare the entries one by one.
  void ReleaseIndex() { index_.Clear(); }

  // Writing a dictionary out, for columns whose values do not fit the memory
  // the profile pass may use. Spill writes the values counted so far to a
  // scratch file (util/spill_file.h), in parts by hash, with their counts and
  // rows, and empties the dictionary but keeps its memory for the values to
  // come; until Settle it holds only what was counted since. Settle merges
  // every part written with what is left in memory: the dictionary then
  // holds each value once with its count and first three rows, in the order
  // the values were first seen, exactly as if it had never been written out.
  // Its entries, long values and row lists are then a read-only mapping of
  // files (the page cache holds them, not the process), walks over it let
  // go of what they have read as they go, and views into it stay valid
  // until the dictionary is cleared or destroyed. Adding to a settled
  // dictionary first copies it back into memory.
  // Spill needs every entry counted with its row (Add, while rows are kept);
  // the order of first sight comes from the rows. Failures are returned. A
  // first Spill that fails loses nothing: the values stay in memory and the
  // dictionary is as before. A later one that fails leaves the dictionary
  // incomplete, and Settle then fails too, so the loss is reported. Copying
  // a dictionary with parts not yet settled copies only what is in memory.
  Status Spill();
  Status Settle();
  // From now until Settle, Add writes each occurrence out as it comes, as a
  // value seen once at its row, without looking it up. For a column of
  // nearly unique values, all of which would be written out anyway, a table
  // in memory saves few writes and costs a cache miss a cell. Settle folds
  // these records as it folds spilled entries, so the settled dictionary is
  // the same. What is in memory is spilled first and the memory given back.
  // Until Settle only Add may be used; a write that fails is reported by
  // Settle (the occurrences after it are not written). Returns Spill's
  // failure, which leaves the dictionary as Spill leaves it.
  Status WriteThrough();
  bool WritesThrough() const { return writeThrough_; }
  // Whether parts were written out and not yet settled, and how many bytes
  // were (0 when none are unsettled).
  bool Unsettled() const;
  uint64_t SpilledBytes() const;
  // The memory the values in memory take: their entries, long values, row
  // lists and their share of the table (roughly six bytes an entry). What a
  // spilled dictionary keeps for the values to come is not counted.
  size_t MemoryBytes() const {
    return entries_->adopted() ? 0
                               : entries_->size() * (sizeof(Entry) + 6) +
                                     rows_->size() * sizeof(std::array<int32_t, ValueReferences::kMaxRows>) +
                                     longBytes_;
  }

 private:
  // A value about to be looked up, ready for comparing with entries.
  class Probe {
   public:
    explicit Probe(std::string_view v) : text_(v), inline_(StoredValue::FitsInline(v.size())) {
      if (inline_) stored_ = StoredValue::Inline(v);
    }
    bool Matches(const Entry& e) const {
      if (inline_) return e.key.SameBytes(stored_);
      return e.key.IsExternal() && ReadLengthPrefixed(e.key.External()) == text_;
    }

   private:
    std::string_view text_;
    bool inline_;
    StoredValue stored_;
  };

  // The entry number of `v`, whose hash is `hash`; BucketIndex::kNone when
  // absent.
  uint32_t Lookup(std::string_view v, size_t hash) const {
    const Probe probe(v);
    if (Unindexed()) return Scan(probe);
    return index_.Find(hash, [&](uint32_t e) { return probe.Matches((*entries_)[e]); });
  }
  // Whether the table was released with entries left (ReleaseIndex).
  bool Unindexed() const { return index_.size() != entries_->size(); }
  uint32_t Scan(const Probe& probe) const;
  // Builds the table again after ReleaseIndex.
  void Reindex();
  // The entry of `v`, added with no occurrences when absent.
  // Inline, like Add: they run for nearly every cell of a profile, and
  // the calls cost more than a lookup in a small table.
  inline Entry& FindOrAdd(const HashedValue& v);
  // The entry of a value not found, appended.
  [[gnu::noinline]] uint32_t Append(std::string_view v);
  // The hash of an entry's value, for growing the index.
  struct EntryHash {
    const Entries* entries;
    size_t operator()(uint32_t e) const { return Hash((*entries)[e].first()); }
  };
  EntryHash Rehash() const { return EntryHash{entries_.get()}; }

  void Reset();
  // How an entry keeps `v`: in place, or as a copy behind its length in
  // keys_.
  StoredValue Store(std::string_view v);

  ByteArena keys_{64 * 1024, 4 << 20};
  std::unique_ptr<Entries> entries_;
  BucketIndex index_;
  // The first three rows of the values counted more than once (-1 where
  // there is none yet); ValueTally::Rows says where a value's are.
  using RowList = EntryList<std::array<int32_t, ValueReferences::kMaxRows>>;
  std::unique_ptr<RowList> rows_;
  // False once ForgetRows has run: the entries' row fields are stale.
  bool keepsRows_ = true;
  // Bytes of long values stored in keys_ since it was last emptied.
  size_t longBytes_ = 0;
  // Set by WriteThrough until Settle.
  bool writeThrough_ = false;
  // Add once WriteThrough is set.
  void WriteOut(const HashedValue& v, int32_t row);
  // What was written out (Spill) and, once settled, the mappings the
  // entries and rows are read from; null while nothing was.
  struct SpillState;
  struct SpillStateDeleter {
    void operator()(SpillState* s) const;
  };
  std::unique_ptr<SpillState, SpillStateDeleter> spill_;
  // ReadNumbers' numbers. On small pages of their own: written once in
  // order and read in order.
  NumberList numbers_;
};

[[gnu::always_inline]] inline ValueDictionary::Entry& ValueDictionary::FindOrAdd(const HashedValue& v) {
  if (Unindexed()) Reindex();
  // One probe: a long value is copied into the arena only when new.
  const Probe probe(v.text);
  const uint32_t e = index_.FindOrAdd(
      v.hash, [&](uint32_t i) { return probe.Matches((*entries_)[i]); }, [&] { return Append(v.text); }, Rehash());
  return (*entries_)[e];
}

[[gnu::always_inline]] inline bool ValueDictionary::Add(const HashedValue& v, int32_t row) {
  if (writeThrough_) {
    WriteOut(v, row);
    return true;
  }
  Entry& e = FindOrAdd(v);
  ValueTally& tally = e.second;
  const bool fresh = tally.Count == 0;
  // Past its third occurrence a value only counts; most cells of a column
  // with few values end here. Up to then, the row takes the first free
  // place: the entry's field, then the value's places in the row list.
  if (tally.Count++ >= static_cast<uint32_t>(ValueReferences::kMaxRows) || !keepsRows_) return fresh;
  if (tally.Rows == -1) {
    tally.Rows = row;
  } else if (tally.Rows >= 0) {
    // A second row: the value's rows move to the list.
    rows_->push_back({tally.Rows, row, -1});
    tally.Rows = -2 - static_cast<int32_t>(rows_->size() - 1);
  } else {
    std::array<int32_t, ValueReferences::kMaxRows>& rows = (*rows_)[static_cast<size_t>(-2 - tally.Rows)];
    (rows[1] < 0 ? rows[1] : rows[2]) = row;
  }
  return fresh;
}

// True for the cells the profile counts as null: empty after trimming, or
// "null", "n/a", "na" in any letter case.
bool IsNullToken(std::string_view trimmed);

// What counting a cell learns of it, for row-level figures taken from it
// afterwards instead of from the text again: the trimmed text's hash
// (ValueDictionary::Hash) and length, and whether it is null.
struct CellDigest {
  size_t Hash = 0;
  uint32_t Length = 0;
  bool Null = false;

  static CellDigest Of(std::string_view trimmed) {
    return {ValueDictionary::Hash(trimmed), static_cast<uint32_t>(trimmed.size()), IsNullToken(trimmed)};
  }
};

inline constexpr int kLengthBins = 65;
// Distinct raw texts kept per column for cells that needed trimming, and for
// null cells (null spellings are few: blanks, "null", "n/a", "na" in their
// letter cases).
inline constexpr size_t kTrimmedValuesKept = 1000;
inline constexpr size_t kNullSpellingsKept = 64;

struct FieldProfile {
  std::string FieldName;
  // Not serialised; filled while Exact is true.
  ValueDictionary ValuesDict;
  std::vector<KeyValuePair> TopNValues;
  std::vector<FieldStructure> TopNStructures;
  std::vector<FieldStructure> AltStructures;
  model::PerFieldRelationships Relationships;
  uint32_t StructureCount = 0;
  uint32_t TotalCount = 0;
  uint32_t NullCount = 0;
  // Non-null cells written with leading or trailing blanks; written to JSON
  // only when non-zero.
  uint32_t TrimmedCount = 0;
  // Not serialised: the raw texts behind TrimmedCount and NullCount, with
  // counts and first rows, for validation to report as written.
  RawValueSample TrimmedValues{kTrimmedValuesKept};
  RawValueSample NullValues{kNullSpellingsKept};
  uint32_t DistinctCount = 0;
  uint32_t UniqueCount = 0;
  std::string MinimumVal;
  std::string MaximumVal;
  uint32_t FailedCount = 0;
  int MinCharCount = 0;
  int MaxCharCount = 0;
  model::FieldTypeProp FieldTypeProps;
  std::string InferredDataType = "string";
  std::string InferredStructure;
  std::string InferredStructure2;
  std::string DataSource;
  int SourceOrder = 0;
  bool ContainsLetters = false;
  bool ContainsNumbers = false;
  bool ContainsSpecial = false;
  bool ContainsCurrency = false;
  std::string InferredMDMType;
  std::string InferredMDMField;
  std::string InferredMDMFieldFriendly;
  std::vector<model::WhyTrail> InferenceWhy;
  double InferredScore = 0;
  std::string InferredConfidence;
  std::string InferenceVersion;
  bool FallbackUsed = false;
  std::string FallbackNote;
  bool IsMDMMatchCandidate = false;
  FieldStats Stats;
  int RunID = 0;
  int64_t RunTS = 0;
  // Serialised only when present.
  std::optional<model::OutlierSummary> Outliers;
  model::ValidationSummary Validation;
  uint32_t CompletedCount = 0;
  double CompletedRatio = 0;
  double EmptyRatio = 0;
  double FailedRatio = 0;
  double AverageLength = 0;
  double StdevLength = 0;
  // Not serialised. Per-file profiles: 65 slots, index = min(length, 64),
  // created with the first non-null value; empty until then.
  std::vector<uint32_t> LengthBins;
  bool IsPII = false;
  model::ResolvedValidators RuntimeValidators;
  // Not serialised: set by rerun overrides.
  bool LockedType = false;
  bool LockedStructure = false;
  bool LockedMDM = false;
  std::string OverrideSource;
  // The value dictionary is complete (see the uniqueness switch).
  bool Exact = true;

 private:
  // AddToProfile's body.
  void AddCell(std::string_view value, int32_t rowNum, int& currentEmpty);
  // AddCell once the cell is trimmed: `raw` as read, `v` trimmed, `null`
  // whether `v` is a null token and `hash`, when given, v's dictionary hash.
  void CountTrimmed(std::string_view raw, std::string_view v, bool null, int32_t rowNum, int& currentEmpty,
                    const size_t* hash);
  // The lengths and the byte-wise least and greatest values, with `v`.
  void CountExtremes(std::string_view v);

 public:
  // Not serialised: numbers of the cells counted after the dictionary
  // stopped growing (the dictionary's own are read at the end), and then the
  // column's figures as FinishNumericStats left them.
  NumericMoments StreamedNumbers;
  NumericMoments Numbers;

  // Counts one cell of data row `rowNum`; `currentEmpty` counts the row's
  // null cells (`currentFailed` its failed ones, which nothing sets).
  void AddToProfile(std::string_view value, int32_t rowNum, int& currentFailed, int& currentEmpty);
  // AddToProfile for `count` cells of consecutive rows from `firstRow`, the
  // cells `stride` views apart, with each lookup into a dictionary too large
  // to stay in cache prefetched a few cells ahead. The profile ends as if
  // AddToProfile had seen them in order.
  // When `digests` is given, digests[i] is set to cell i's digest (see
  // CellDigest): the digests of one column lie together, so that the tasks
  // of different columns of a batch never write into one cache line.
  void AddCells(const std::string_view* cells, size_t stride, size_t count, int32_t firstRow,
                CellDigest* digests = nullptr);
  uint32_t CalcNonNullCount() const { return TotalCount - NullCount; }
  // Mean and population standard deviation of the lengths in Stats.LengthArr.
  void SingleFieldStats();
  // Completion ratios and copies of the length statistics.
  void CalculateSummaries();
  // For integer and float columns, the numbers of the dictionary and the
  // streamed cells into Numbers and the Stats' NumericMin/Max/Mean/StdDev.
  void FinishNumericStats();
  // Sets the Stats' numeric figures from Numbers when the column's type is
  // numeric and it holds numbers.
  void PublishNumericStats();
  // The k most frequent dictionary values with at most samplePerValue row
  // numbers each (all stored ones when negative); count descending, ties by
  // value ascending.
  std::vector<KV> TopKFromValuesDict(int k, int samplePerValue) const;
};

// A bounded min-heap of KV; the root is the weakest element (smaller count,
// or equal count with the byte-wise greater value).
using MinHeap = std::vector<KV>;
void KeepTopK(MinHeap& heap, int k, KV item);

struct RecordProfile {
  std::string DataSource;
  int64_t NumberOfFields = 0;
  int64_t TotalCount = 0;
  // Rows the reader rejected as malformed and skipped; not in TotalCount.
  // Written to JSON only when non-zero.
  int64_t MalformedRows = 0;
  // Rows equal, cell by trimmed cell, to an earlier row of the source (the
  // first of each set of equal rows is not counted).
  int64_t DuplicateRows = 0;
  int64_t CompleteCount = 0;
  int64_t FieldCompleteCount = 0;
  int64_t FieldFailedCount = 0;
  double CompletedRatio = 0;
  double AdjustedCompletionRatio = 0;
  double FailedRatio = 0;
  double AdjustedFailedRatio = 0;
  double AvgCompletion = 0;
  double StdDevCompletion = 0;
  double SparseColumnsCount = 0;
  // Non-null cells in a row -> rows with that many.
  std::map<int64_t, int64_t> PopulationDist;
  std::string Delimiter;
  int64_t RunTS = 0;
  int RunID = 0;
  std::optional<ProfileComparison> PrevProfileComparison;

  void CalcStats();
  void CalcAvgCompletion();
  void CalcCompletedRatio();
  void CalcFailedRatio();
};

void WriteJson(JsonWriter& w, const FieldStructure& v);
void ReadJson(JsonReader& r, const Json& j, FieldStructure& v);
void WriteJson(JsonWriter& w, const KV& v);
void WriteJson(JsonWriter& w, const FieldStats& v);
void ReadJson(JsonReader& r, const Json& j, FieldStats& v);
void WriteJson(JsonWriter& w, const FieldProfile& v);
void ReadJson(JsonReader& r, const Json& j, FieldProfile& v);
void WriteJson(JsonWriter& w, const RecordProfile& v);
void ReadJson(JsonReader& r, const Json& j, RecordProfile& v);
void ReadJson(JsonReader& r, const Json& j, KeyValuePair& v);

}  // namespace quorvel::model

template <>
struct std::tuple_size<quorvel::model::ValueDictionary::Entry> : std::integral_constant<size_t, 2> {};
template <>
struct std::tuple_element<0, quorvel::model::ValueDictionary::Entry> {
  using type = std::string_view;
};
template <>
struct std::tuple_element<1, quorvel::model::ValueDictionary::Entry> {
  using type = quorvel::model::ValueTally;
};
