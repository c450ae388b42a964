/*
 * Collects the values of one field cell by cell and turns them into the field's statistics, top
 * values and JSON. AddCell and AddCells both end in CountTrimmed, which sorts a cell into null or
 * value and feeds either the ValueDictionary (while Exact) or the streamed numbers. Once the cells
 * are in, FinishNumericStats, SingleFieldStats and CalculateSummaries derive figures from those
 * counts, the last copying what the second computed. TopKFromValuesDict picks the most frequent
 * values through a bounded heap. For JSON, one member list per record type serves both its writer
 * and its reader.
 */
#include "model/field_profile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "util/json_members.h"
#include "util/numbers.h"
#include "util/text.h"

namespace quorvel::model {

// The find methods answer with begin() plus an entry number, which takes constant time only with
// random-access iterators.
static_assert(std::random_access_iterator<ValueDictionary::iterator>);
static_assert(std::random_access_iterator<ValueDictionary::const_iterator>);
static_assert(sizeof(ValueDictionary::Entry) == 24, "a dictionary entry is a value (or where it is) and its tally");

// entries_ and rows_ are dereferenced without a null check throughout, so even an empty dictionary
// needs the lists that Reset creates.
ValueDictionary::ValueDictionary() { Reset(); }

ValueDictionary::ValueDictionary(const ValueDictionary& other) {
  Reset();
  *this = other;
}

// The members start out default-initialised and the assignment takes over everything; the source
// is left as a usable empty dictionary.
ValueDictionary::ValueDictionary(ValueDictionary&& other) noexcept { *this = std::move(other); }

// keys_ has to move together with entries_, since the entry of a long value only points at bytes
// in keys_. Moving leaves the source's list pointers null, so the closing Reset gives it new ones.
// Without the self-check that same Reset would empty the dictionary being assigned to itself.
ValueDictionary& ValueDictionary::operator=(ValueDictionary&& other) noexcept {
  if (this == &other) return *this;
  keys_ = std::move(other.keys_);
  entries_ = std::move(other.entries_);
  index_ = std::move(other.index_);
  rows_ = std::move(other.rows_);
  keepsRows_ = other.keepsRows_;
  longBytes_ = other.longBytes_;
  writeThrough_ = other.writeThrough_;
  spill_ = std::move(other.spill_);
  numbers_ = std::move(other.numbers_);
  other.Reset();
  return *this;
}

// Returns every member to the state of a new dictionary, which includes keeping rows again after
// ForgetRows. Values, entries, index and row lists refer to one another by pointer or number, so
// they are dropped together.
void ValueDictionary::Reset() {
  keys_.Clear();
  entries_ = std::make_unique<Entries>();
  index_.Clear();
  rows_ = std::make_unique<RowList>();
  keepsRows_ = true;
  longBytes_ = 0;
  writeThrough_ = false;
  spill_.reset();
  numbers_ = {};
}

// Short values live inside the entry itself. A longer one goes into keys_ as its length prefix
// followed directly by its bytes, in one allocation, because the entry keeps just the address and
// the length must be readable from there. longBytes_ counts the prefix as well as the value.
ValueDictionary::StoredValue ValueDictionary::Store(std::string_view v) {
  if (StoredValue::FitsInline(v.size())) return StoredValue::Inline(v);
  char prefix[kMaxLengthPrefix];
  const size_t n = WriteLengthPrefix(v.size(), prefix);
  char* at = keys_.Allocate(n + v.size());
  longBytes_ += n + v.size();
  std::memcpy(at, prefix, n);
  std::memcpy(at + n, v.data(), v.size());
  return StoredValue::External(at);
}

ValueDictionary::iterator ValueDictionary::find(std::string_view v) {
  const uint32_t e = Lookup(v, Hash(v));
  return e == BucketIndex::kNone ? entries_->end() : entries_->begin() + e;
}

ValueDictionary::const_iterator ValueDictionary::find(std::string_view v) const {
  const uint32_t e = Lookup(v, Hash(v));
  return e == BucketIndex::kNone ? entries_->cend() : entries_->cbegin() + e;
}

// Unlike find, this treats a missing value as an error and throws, so callers must know that the
// value is present.
ValueReferences ValueDictionary::References(std::string_view v) const {
  const uint32_t e = Lookup(v, Hash(v));
  if (e == BucketIndex::kNone) throw std::out_of_range("no such value in the dictionary");
  return References((*entries_)[e]);
}

// Decodes the Rows number of a tally. Zero or more is the single row itself, -1 means no row, and
// anything lower names a list in rows_ at position -2 - Rows: -2 is list 0 and -5 is list 3. When
// rows are not kept only the count is filled in, and Rows must not be decoded because the lists it
// names may be gone.
ValueReferences ValueDictionary::References(const Entry& e) const {
  ValueReferences refs;
  refs.Count = e.second.Count;
  if (!keepsRows_) return refs;
  const int32_t rows = e.second.Rows;
  if (rows >= 0) {
    refs.Rows[0] = rows;
  } else if (rows < -1) {
    refs.Rows = (*rows_)[static_cast<size_t>(-2 - rows)];
  }
  return refs;
}

// Linear search that works without the index: it compares the probe with each entry in order and
// returns the same kind of entry number, or kNone. Its cost grows with the number of entries.
uint32_t ValueDictionary::Scan(const Probe& probe) const {
  for (size_t e = 0; e < entries_->size(); ++e) {
    if (probe.Matches((*entries_)[e])) return static_cast<uint32_t>(e);
  }
  return BucketIndex::kNone;
}

// Builds the index again from the entries alone by hashing each stored value. Entry numbers do not
// change, so whatever refers to an entry by number still fits.
void ValueDictionary::Reindex() {
  // A settled dictionary's entries are read-only: a change needs them (and
  // their row lists) in memory. Long values stay where they are.
  entries_->Own();
  rows_->Own();
  index_.Reserve(entries_->size(), Rehash());
  for (size_t e = 0; e < entries_->size(); ++e) {
    index_.Add(Hash((*entries_)[e].first()), static_cast<uint32_t>(e), Rehash());
  }
}

// Stores the value with an empty tally and returns its entry number. The index is not touched
// here, so an entry appended to an indexed dictionary must also be added there before a lookup
// through the index can find it.
uint32_t ValueDictionary::Append(std::string_view v) {
  entries_->push_back(Entry{Store(v), ValueTally{}});
  return static_cast<uint32_t>(entries_->size() - 1);
}

ValueTally& ValueDictionary::operator[](std::string_view v) { return FindOrAdd(HashedValue{v, Hash(v)}).second; }

// Long values are stored anew in this dictionary's own keys_, so the copy does not depend on the
// lifetime of the other. Entries are appended in the same order and keep their numbers.
// Write-through mode, spill and parsed numbers are not copied; clear() has set them back to their
// initial state.
ValueDictionary& ValueDictionary::operator=(const ValueDictionary& other) {
  if (this == &other) return *this;
  clear();
  index_.Reserve(other.size(), Rehash());
  for (const Entry& entry : *other.entries_) {
    entries_->push_back(Entry{Store(entry.first()), entry.second});
    index_.Add(Hash(entry.first()), static_cast<uint32_t>(entries_->size() - 1), Rehash());
  }
  // The entries keep their places in the row list.
  for (const auto& rows : *other.rows_) rows_->push_back(rows);
  keepsRows_ = other.keepsRows_;
  return *this;
}

void ValueDictionary::clear() { Reset(); }

// An unindexed dictionary is indexed first, so that the enlarged index covers the entries already
// held.
void ValueDictionary::reserve(size_t n) {
  if (Unindexed()) Reindex();
  index_.Reserve(n, Rehash());
}

// The index gets some slack above the estimate and the entries an expectation slightly below it.
// For n = 3200 the index is reserved for 3400 values and the entries expect 3100. Entries past the
// expectation are still accepted.
void ValueDictionary::ExpectSize(size_t n) {
  reserve(n + n / 16);
  entries_->ExpectSize(n - n / 32);
}

// Fills numbers_ in step with the entries: numbers_[e] belongs to entry e, with NaN holding the
// place of a value that is not a number. Each number enters `counted` with its number of
// occurrences, so "5" seen three times weighs three; `counted` may be null. Entries added later
// have no number until this runs again.
void ValueDictionary::ReadNumbers(NumericMoments* counted) {
  numbers_.clear();
  numbers_.reserve(entries_->size());
  for (const Entry& e : *entries_) {
    const std::optional<double> n = ParseFloat64(e.first());
    numbers_.push_back(n ? *n : std::numeric_limits<double>::quiet_NaN());
    if (n && counted && e.second.Count > 0) counted->Add(*n, e.second.Count);
  }
}

// Counts stay intact. The tallies still carry their old row numbers, but clearing keepsRows_ stops
// References from following them into the new, empty list.
void ValueDictionary::ForgetRows() {
  rows_ = std::make_unique<RowList>();
  keepsRows_ = false;
}

// Accepts empty text, "na", "n/a" and "null" in any ASCII letter case. The length decides which
// spelling is tried, so the text must be trimmed first: " na" has three characters and fails the
// slash test. "nan" and "none" are ordinary values.
bool IsNullToken(std::string_view v) {
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  switch (v.size()) {
    case 0: return true;
    case 2: return lower(v[0]) == 'n' && lower(v[1]) == 'a';
    case 3: return lower(v[0]) == 'n' && v[1] == '/' && lower(v[2]) == 'a';
    case 4: return lower(v[0]) == 'n' && lower(v[1]) == 'u' && lower(v[2]) == 'l' && lower(v[3]) == 'l';
    default: return false;
  }
}

void FieldProfile::AddToProfile(std::string_view value, int32_t rowNum, int& currentFailed, int& currentEmpty) {
  AddCell(value, rowNum, currentEmpty);
}

namespace {

// A dictionary of fewer values than this stays in cache while a batch is
// counted: its lookups are not prefetched, which would cost more than the
// misses it saves.
constexpr size_t kCachedDictionary = 8192;

}  // namespace

// Counts one column of a batch: cell i is cells[i * stride] and belongs to row firstRow + i.
// `digests`, when given, must have room for `count` elements and receives each cell's hash,
// trimmed length and null flag, so that the caller need not work them out again.
void FieldProfile::AddCells(const std::string_view* cells, size_t stride, size_t count, int32_t firstRow,
                            CellDigest* digests) {
  int empty = 0;
  // The size is tested once per call, so a dictionary that outgrows the limit during a batch is
  // handled by the staged loop from the next batch on.
  if (!Exact || ValuesDict.WritesThrough() || ValuesDict.size() < kCachedDictionary) {
    // Nothing is looked up (the values are not kept, or each is written out
    // as it comes), or the table is small.
    // The cells' bytes come from the read task, often on the other core:
    // they are loaded a few cells ahead.
    constexpr size_t kAhead = 8;
    for (size_t i = 0; i < count && i < kAhead; ++i) __builtin_prefetch(cells[i * stride].data());
    for (size_t i = 0; i < count; ++i) {
      if (i + kAhead < count) __builtin_prefetch(cells[(i + kAhead) * stride].data());
      const std::string_view raw = cells[i * stride];
      const std::string_view v = TrimSpace(raw);
      const bool null = IsNullToken(v);
      const size_t hash = ValueDictionary::Hash(v);
      // Null cells get a digest too, which is why the hash is computed before the cell is known to
      // need a lookup.
      if (digests) digests[i] = {hash, static_cast<uint32_t>(v.size()), null};
      CountTrimmed(raw, v, null, firstRow + static_cast<int32_t>(i), empty, &hash);
    }
    return;
  }
  // Large dictionaries miss the cache on nearly every lookup, and a lookup
  // that finds its value reads up to three places one after the other: the
  // slot, the entry it names and, for a long value, the value's bytes. The
  // cells ahead are warmed in three stages, each reading only what the one
  // before loaded: hashed with their slots prefetched kSlots cells ahead,
  // their candidate entries kEntries ahead, and, for long values, those
  // entries' values kValues ahead (a short value compares with the entry's
  // own bytes).
  constexpr size_t kSlots = 12;
  constexpr size_t kEntries = 6;
  constexpr size_t kValues = 3;
  // The ring holds the trimmed text and hash of the cells between hashing and counting. At cell i
  // it must keep cells i to i + 12, 13 in all, so 16 places suffice: cell 16 takes the place of
  // cell 0 while cell 4 is being counted, long after cell 0 is done.
  constexpr size_t kRing = 16;
  // Each stage reads what the earlier one loaded, so the distances have to shrink from slots to
  // entries to values.
  static_assert(kSlots < kRing && kEntries < kSlots && kValues < kEntries);
  size_t hashes[kRing] = {};
  std::string_view trimmed[kRing];
  // False for null cells, which are not looked up.
  bool looked[kRing] = {};
  bool longValue[kRing] = {};
  // Runs exactly once per cell, either in the warm-up or from the main loop, so each digest is
  // written once.
  auto hashAhead = [&](size_t i) {
    const std::string_view v = TrimSpace(cells[i * stride]);
    const size_t k = i % kRing;
    trimmed[k] = v;
    looked[k] = !IsNullToken(v);
    longValue[k] = !ValueDictionary::StoredValue::FitsInline(v.size());
    hashes[k] = ValueDictionary::Hash(v);
    if (looked[k]) ValuesDict.Prefetch({v, hashes[k]});
    if (digests) digests[i] = {hashes[k], static_cast<uint32_t>(v.size()), !looked[k]};
  };
  // The main loop only starts work kSlots and kEntries cells ahead, so the first cells need their
  // earlier stages done here. At i = 0 it goes on with hashing cell 12 and loading the entries of
  // cell 6.
  for (size_t i = 0; i < count && i < kSlots; ++i) hashAhead(i);
  for (size_t i = 0; i < count && i < kEntries; ++i) {
    if (looked[i % kRing]) ValuesDict.PrefetchEntries(hashes[i % kRing]);
  }
  for (size_t i = 0; i < count; ++i) {
    // Cell i is read out of the ring before hashAhead writes a later cell into it.
    const size_t k = i % kRing;
    const size_t hash = hashes[k];
    const std::string_view v = trimmed[k];
    const bool null = !looked[k];
    if (i + kSlots < count) hashAhead(i + kSlots);
    if (i + kEntries < count && looked[(i + kEntries) % kRing]) {
      ValuesDict.PrefetchEntries(hashes[(i + kEntries) % kRing]);
    }
    // The candidate entries are read to find the values' addresses, which is cheap only because
    // the previous stage requested them three cells earlier.
    if (i + kValues < count && looked[(i + kValues) % kRing] && longValue[(i + kValues) % kRing]) {
      ValuesDict.PrefetchValues(hashes[(i + kValues) % kRing]);
    }
    CountTrimmed(cells[i * stride], v, null, firstRow + static_cast<int32_t>(i), empty, &hash);
  }
}

// The single-cell path passes no hash; the dictionary then works it out itself, and only when the
// cell is really added to it.
void FieldProfile::AddCell(std::string_view value, int32_t rowNum, int& currentEmpty) {
  const std::string_view v = TrimSpace(value);
  CountTrimmed(value, v, IsNullToken(v), rowNum, currentEmpty, nullptr);
}

// The common end of both counting paths. `value` is the raw cell, `v` its trimmed text, `null` the
// result of IsNullToken(v), and `hash`, when given, must be ValueDictionary::Hash(v). A null cell
// counts towards the total and the nulls only, so " NA " is not also counted as trimmed. Past that
// branch v is never empty, which CountExtremes relies on when it reads the first byte.
[[gnu::always_inline]] inline void FieldProfile::CountTrimmed(std::string_view value, std::string_view v, bool null, int32_t rowNum,
                                       int& currentEmpty, const size_t* hash) {
  ++TotalCount;
  if (null) {
    ++NullCount;
    ++currentEmpty;
    NullValues.Add(value, rowNum);
    return;
  }
  if (v.size() != value.size()) {
    ++TrimmedCount;
    TrimmedValues.Add(value, rowNum);
  }
  // Lengths are counted in bytes, so a two-byte UTF-8 letter counts as two.
  const int length = static_cast<int>(v.size());
  if (LengthBins.empty()) LengthBins.assign(kLengthBins, 0);
  // The last bin gathers every length that has no bin of its own.
  ++LengthBins[static_cast<size_t>(std::min(length, kLengthBins - 1))];
  // A value the dictionary counted already was measured against the
  // extremes when it came first: only the others are (in a column of a few
  // values, nearly every cell is one seen before).
  if (Exact) {
    const bool fresh = hash ? ValuesDict.Add(ValueDictionary::HashedValue{v, *hash}, rowNum) : ValuesDict.Add(v, rowNum);
    if (fresh) CountExtremes(v);
    return;
  }
  CountExtremes(v);
  // The dictionary no longer sees these cells; keep their numbers.
  if (auto n = ParseFloat64(v)) StreamedNumbers.Add(*n);
}

// Needs a non-empty v. That is also why a MinCharCount of 0 and an empty MinimumVal or MaximumVal
// can stand for "nothing seen yet". Values compare as text, not as numbers: after "9", the value
// "10" becomes the minimum because '1' sorts before '9'.
[[gnu::always_inline]] inline void FieldProfile::CountExtremes(std::string_view v) {
  const int length = static_cast<int>(v.size());
  if (MinCharCount == 0 || length < MinCharCount) MinCharCount = length;
  if (length > MaxCharCount) MaxCharCount = length;
  // Most values differ from the extremes in their first byte; decide those
  // without a full comparison.
  const auto first = static_cast<unsigned char>(v[0]);
  if (MinimumVal.empty() ||
      (first <= static_cast<unsigned char>(MinimumVal[0]) && v < std::string_view(MinimumVal))) {
    MinimumVal.assign(v);
  }
  if (MaximumVal.empty() ||
      (first >= static_cast<unsigned char>(MaximumVal[0]) && v > std::string_view(MaximumVal))) {
    MaximumVal.assign(v);
  }
}

// Combines the dictionary's numbers, weighted by their counts, with those of cells that came while
// Exact was off. CountTrimmed sends a cell to one of the two, never both, so none is counted
// twice. Numbers is replaced rather than added to, so calling this again does not double it. The
// data type must have been inferred before.
void FieldProfile::FinishNumericStats() {
  if (InferredDataType != "integer" && InferredDataType != "float") return;
  // The numbers are kept for the range and the outlier scoring that follow.
  NumericMoments fromDictionary;
  ValuesDict.ReadNumbers(&fromDictionary);
  fromDictionary.Merge(StreamedNumbers);
  Numbers = fromDictionary;
  PublishNumericStats();
}

// Works from Numbers alone and needs no dictionary. Without numbers the four figures are left as
// they are, rather than set to a misleading 0.
void FieldProfile::PublishNumericStats() {
  if ((InferredDataType != "integer" && InferredDataType != "float") || Numbers.Count() == 0) return;
  Stats.NumericMin = Numbers.Min();
  Stats.NumericMax = Numbers.Max();
  Stats.NumericMean = Numbers.Mean();
  Stats.NumericStdDev = Numbers.StdDev();
}

// Takes mean and population deviation from the counts in Stats.LengthArr, which must be filled
// first. Three cells of length 2 and one of length 4 give a total of 10 over 4 cells, a mean of
// 2.5, squares of 3 * 0.25 + 2.25 = 3 and a deviation of sqrt(0.75), about 0.87.
void FieldProfile::SingleFieldStats() {
  // Widened before subtracting, so the difference is taken in 64 bits.
  const int64_t valid = static_cast<int64_t>(TotalCount) - NullCount - FailedCount;
  double totalLength = 0;
  for (const auto& [length, count] : Stats.LengthArr) totalLength += static_cast<double>(length) * count;
  // More failures than non-null cells would make the divisor negative and
  // the deviation the root of a negative number; such counts give no lengths.
  if (valid <= 0 || totalLength <= 0) return;
  Stats.AvgFieldLength = totalLength / static_cast<double>(valid);
  double squares = 0;
  for (const auto& [length, count] : Stats.LengthArr) {
    double d = static_cast<double>(length) - Stats.AvgFieldLength;
    squares += count * d * d;
  }
  Stats.StdevFieldLength = std::sqrt(std::max(0.0, squares / static_cast<double>(valid)));
}

void FieldProfile::CalculateSummaries() {
  if (TotalCount > 0) {
    CompletedCount = TotalCount - NullCount;
    CompletedRatio = static_cast<double>(CompletedCount) / TotalCount;
    FailedRatio = static_cast<double>(FailedCount) / TotalCount;
    EmptyRatio = static_cast<double>(NullCount) / TotalCount;
  } else {
    CompletedRatio = FailedRatio = EmptyRatio = 0;
  }
  AverageLength = Stats.AvgFieldLength;
  StdevLength = Stats.StdevFieldLength;
}

namespace {

// True when a is weaker than b: fewer occurrences, or as many with the
// byte-wise greater value.
bool Weaker(const KV& a, const KV& b) {
  if (a.Cnt != b.Cnt) return a.Cnt < b.Cnt;
  return a.Val > b.Val;
}

// std heap functions build a max-heap under the comparator; ordering by
// "stronger" puts the weakest element at the root.
bool Stronger(const KV& a, const KV& b) { return Weaker(b, a); }

}  // namespace

// Keeps the k strongest items seen so far with the weakest at the root, so one comparison decides
// whether a newcomer gets in. With k = 2 and y:3, x:5 held, z:4 replaces y, while z:3 would be
// dropped because it ties on count and has the greater value. Use the same k for all calls on one
// heap, and change the heap only in ways that keep the Stronger order.
void KeepTopK(MinHeap& heap, int k, KV item) {
  if (k <= 0) return;
  if (static_cast<int>(heap.size()) < k) {
    heap.push_back(std::move(item));
    std::push_heap(heap.begin(), heap.end(), Stronger);
    return;
  }
  if (!Weaker(heap.front(), item)) return;
  // pop_heap moves the weakest item to the back, where the new one overwrites it before being
  // sifted into place.
  std::pop_heap(heap.begin(), heap.end(), Stronger);
  heap.back() = std::move(item);
  std::push_heap(heap.begin(), heap.end(), Stronger);
}

// Returns at most k values, strongest first; ties go to the byte-wise smaller value, so the result
// does not depend on the order of the entries. A negative samplePerValue keeps all recorded rows
// and 0 keeps none.
std::vector<KV> FieldProfile::TopKFromValuesDict(int k, int samplePerValue) const {
  if (k <= 0 || ValuesDict.empty()) return {};
  MinHeap heap;
  // k may be far larger than the dictionary, so the reservation is capped at the number of values.
  heap.reserve(static_cast<size_t>(std::min<size_t>(static_cast<size_t>(k), ValuesDict.size())));
  for (const ValueDictionary::Entry& entry : ValuesDict) {
    const auto& [value, tally] = entry;
    if (tally.Count == 0) continue;
    // Cheap rejection before copying the value and its rows.
    if (static_cast<int>(heap.size()) == k) {
      const KV& root = heap.front();
      // This is the test of KeepTopK written out for an item not yet built; it must stay in
      // agreement with Weaker, or values that belong in the result would be skipped.
      if (tally.Count < root.Cnt || (tally.Count == root.Cnt && value >= root.Val)) continue;
    }
    const ValueReferences refs = ValuesDict.References(entry);
    KV item;
    item.Val = value;
    item.Cnt = refs.Count;
    int rows = refs.RowCount();
    if (samplePerValue >= 0) rows = std::min(rows, samplePerValue);
    item.RowSample.assign(refs.Rows.begin(), refs.Rows.begin() + rows);
    KeepTopK(heap, k, std::move(item));
  }
  // A heap only guarantees which element is at the root, so the final order needs a full sort.
  std::sort(heap.begin(), heap.end(), Stronger);
  return heap;
}

// The share of filled cells among all cells: 30 filled cells in 10 rows of 4 fields give 0.75. The
// product is formed in double, so many rows times many fields cannot overflow an integer.
void RecordProfile::CalcAvgCompletion() {
  AvgCompletion = TotalCount > 0 && NumberOfFields > 0
                      ? static_cast<double>(FieldCompleteCount) / (static_cast<double>(TotalCount) * NumberOfFields)
                      : 0;
}
void RecordProfile::CalcCompletedRatio() {
  CompletedRatio = TotalCount > 0 ? static_cast<double>(CompleteCount) / TotalCount : 0;
}
void RecordProfile::CalcFailedRatio() {
  FailedRatio = TotalCount > 0 ? static_cast<double>(FieldFailedCount) / TotalCount : 0;
}
// The three ratios are independent of each other and come out as 0 when there are no rows, so this
// can run at any time and again after the counts change.
void RecordProfile::CalcStats() {
  CalcAvgCompletion();
  CalcCompletedRatio();
  CalcFailedRatio();
}

// ---- JSON -----------------------------------------------------------------

namespace {

// Record is deduced as const for writing and as mutable for reading, so one list fits both. The
// strings are the keys in the document: changing one changes what is written and also what is
// looked up on reading.
template <class Record, class Fn>
void ForEachStructureMember(Record& v, Fn&& fn) {
  fn("Structure", v.Structure);
  fn("Count", v.Count);
  fn("Frequency", v.Frequency);
}

// The length and numeric statistics beyond the first three are only
// computed for some fields; unset ones are left out.
template <class Record, class Fn>
void ForEachStatsMember(Record& v, Fn&& fn) {
  fn("LengthArr", v.LengthArr);
  fn("AvgFieldLength", v.AvgFieldLength);
  fn("StdevFieldLength", v.StdevFieldLength);
  fn("MedianLength", v.MedianLength, OmitZero{});
  fn("MADLength", v.MADLength, OmitZero{});
  fn("LengthLowerBound", v.LengthLowerBound, OmitZero{});
  fn("LengthUpperBound", v.LengthUpperBound, OmitZero{});
  fn("NumericQ1", v.NumericQ1, OmitZero{});
  fn("NumericMedian", v.NumericMedian, OmitZero{});
  fn("NumericQ3", v.NumericQ3, OmitZero{});
  fn("NumericIQR", v.NumericIQR, OmitZero{});
  fn("NumericLowerFence", v.NumericLowerFence, OmitZero{});
  fn("NumericUpperFence", v.NumericUpperFence, OmitZero{});
  fn("NumericCount", v.NumericCount, OmitZero{});
  fn("NumericFailedCount", v.NumericFailedCount, OmitZero{});
  // A minimum or mean of 0 is a real result, so these four are left out only when they were never
  // set, not when they are zero.
  fn("NumericMin", v.NumericMin, OmitAbsent{});
  fn("NumericMax", v.NumericMax, OmitAbsent{});
  fn("NumericMean", v.NumericMean, OmitAbsent{});
  fn("NumericStdDev", v.NumericStdDev, OmitAbsent{});
}

// The serialised members of a FieldProfile, in declaration order; one list
// drives both reading and writing.
template <class Profile, class Fn>
void ForEachProfileMember(Profile& v, Fn&& fn) {
  fn("FieldName", v.FieldName);
  fn("TopNValues", v.TopNValues);
  fn("TopNStructures", v.TopNStructures);
  fn("AltStructures", v.AltStructures);
  fn("Relationships", v.Relationships);
  fn("StructureCount", v.StructureCount);
  fn("TotalCount", v.TotalCount);
  fn("NullCount", v.NullCount);
  // Left out when no cell had surrounding white space.
  fn("TrimmedCount", v.TrimmedCount, OmitZero{});
  fn("DistinctCount", v.DistinctCount);
  fn("UniqueCount", v.UniqueCount);
  fn("MinimumVal", v.MinimumVal);
  fn("MaximumVal", v.MaximumVal);
  fn("FailedCount", v.FailedCount);
  fn("MinCharCount", v.MinCharCount);
  fn("MaxCharCount", v.MaxCharCount);
  fn("FieldTypeProps", v.FieldTypeProps);
  fn("InferredDataType", v.InferredDataType);
  fn("InferredStructure", v.InferredStructure);
  fn("InferredStructure2", v.InferredStructure2);
  fn("DataSource", v.DataSource);
  fn("SourceOrder", v.SourceOrder);
  fn("ContainsLetters", v.ContainsLetters);
  fn("ContainsNumbers", v.ContainsNumbers);
  fn("ContainsSpecial", v.ContainsSpecial);
  fn("ContainsCurrency", v.ContainsCurrency);
  fn("InferredMDMType", v.InferredMDMType);
  fn("InferredMDMField", v.InferredMDMField);
  fn("InferredMDMFieldFriendly", v.InferredMDMFieldFriendly);
  fn("InferenceWhy", v.InferenceWhy);
  fn("InferredScore", v.InferredScore);
  fn("InferredConfidence", v.InferredConfidence);
  fn("InferenceVersion", v.InferenceVersion);
  fn("FallbackUsed", v.FallbackUsed);
  fn("FallbackNote", v.FallbackNote);
  fn("IsMDMMatchCandidate", v.IsMDMMatchCandidate);
  fn("Stats", v.Stats);
  fn("RunID", v.RunID);
  fn("RunTS", v.RunTS);
  fn("Outliers", v.Outliers, OmitAbsent{});
  fn("Validation", v.Validation);
  fn("CompletedCount", v.CompletedCount);
  fn("CompletedRatio", v.CompletedRatio);
  fn("EmptyRatio", v.EmptyRatio);
  fn("FailedRatio", v.FailedRatio);
  fn("AverageLength", v.AverageLength);
  fn("StdevLength", v.StdevLength);
  fn("IsPII", v.IsPII);
  fn("RuntimeValidators", v.RuntimeValidators);
  fn("Exact", v.Exact);
}

template <class Record, class Fn>
void ForEachRecordMember(Record& v, Fn&& fn) {
  fn("DataSource", v.DataSource);
  fn("NumberOfFields", v.NumberOfFields);
  fn("TotalCount", v.TotalCount);
  fn("MalformedRows", v.MalformedRows, OmitZero{});
  fn("CompleteCount", v.CompleteCount);
  fn("FieldCompleteCount", v.FieldCompleteCount);
  fn("FieldFailedCount", v.FieldFailedCount);
  fn("CompletedRatio", v.CompletedRatio);
  fn("AdjustedCompletionRatio", v.AdjustedCompletionRatio);
  fn("FailedRatio", v.FailedRatio);
  fn("AdjustedFailedRatio", v.AdjustedFailedRatio);
  fn("AvgCompletion", v.AvgCompletion);
  fn("StdDevCompletion", v.StdDevCompletion);
  fn("SparseColumnsCount", v.SparseColumnsCount);
  fn("DuplicateRows", v.DuplicateRows);
  fn("PopulationDist", v.PopulationDist);
  fn("Delimiter", v.Delimiter);
  fn("RunTS", v.RunTS);
  fn("RunID", v.RunID);
  fn("PrevProfileComparison", v.PrevProfileComparison, OmitAbsent{});
}

}  // namespace

void WriteJson(JsonWriter& w, const FieldStructure& v) {
  w.BeginObject();
  ForEachStructureMember(v, MemberWriter(w));
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, FieldStructure& v) { ForEachStructureMember(v, MemberReader(r, j)); }

void ReadJson(JsonReader& r, const Json& j, KeyValuePair& v) {
  r.Field(j, "Key", v.Key);
  r.Field(j, "Value", v.Value);
}

void WriteJson(JsonWriter& w, const KV& v) {
  w.BeginObject();
  WriteMember(w, "Val", v.Val);
  WriteMember(w, "Cnt", v.Cnt);
  WriteMember(w, "RowSample", v.RowSample);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const FieldStats& v) {
  w.BeginObject();
  ForEachStatsMember(v, MemberWriter(w));
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, FieldStats& v) { ForEachStatsMember(v, MemberReader(r, j)); }

void WriteJson(JsonWriter& w, const FieldProfile& v) {
  w.BeginObject();
  ForEachProfileMember(v, MemberWriter(w));
  w.EndObject();
}

// The member list has no ValuesDict, Numbers or LengthBins. A profile read here therefore carries
// the published results, but not the data from which TopKFromValuesDict and FinishNumericStats
// could compute them again.
void ReadJson(JsonReader& r, const Json& j, FieldProfile& v) { ForEachProfileMember(v, MemberReader(r, j)); }

void WriteJson(JsonWriter& w, const RecordProfile& v) {
  w.BeginObject();
  ForEachRecordMember(v, MemberWriter(w));
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, RecordProfile& v) { ForEachRecordMember(v, MemberReader(r, j)); }

}  // namespace quorvel::model
