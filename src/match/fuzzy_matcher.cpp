/*
 * Stores records as normalised values, proposes candidate pairs by blocking, learns what agreement
 * on a field is worth, and keeps the pairs whose odds reach a threshold. A FuzzyTable is filled
 * with Add before MatchTable reads it. MatchTable plans the passes, turns each into a PassIndex,
 * samples their pairs to estimate the model, then walks the same pairs again to score them. The
 * order of the passes is shared state: a pair that several passes find belongs to the earliest, so
 * it is scored once. ClusterLabels then joins kept pairs into sets, while ExplainPair and
 * Summarise put the evidence for one pair into words.
 */
#include "match/fuzzy_matcher.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <numeric>
#include <thread>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/hash/hash.h>

#include "match/double_metaphone.h"
#include "util/cpu_limit.h"

namespace quorvel::match::fuzzy {
static_assert(kMaxComparisonFields <= kMaxFields, "a pattern holds every comparison field");
namespace {

// Marks a record without a block or rank. Two records that both hold it have nothing in common, so
// TakenEarlier tests for it before comparing.
constexpr uint32_t kNone = UINT32_MAX;
// A pass needs this many sampled pairs for its own estimate of m.
constexpr uint64_t kLeastPairsForEstimate = 50;
// Limits the oversized blocks listed by key for a pass; SkippedBlocks still counts them all.
constexpr size_t kSkippedNamedPerPass = 20;

// FNV-1a: stable from run to run, unlike the hash tables' seeded hashes, so
// block order (and with it the estimation sample) never changes.
uint64_t StableHash(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (char c : s) {
    // Without the cast, a byte of 0x80 or above would be sign-extended where char is signed, and
    // the hash would depend on the platform.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

// Zero asks for as many workers as there are usable cores. The result also sizes the per-worker
// vectors, which are indexed by the worker number that ParallelChunks passes.
unsigned WorkerCount(unsigned wanted) {
  if (wanted > 0) return wanted;
  return static_cast<unsigned>(UsableCores());
}

// Runs fn(worker, begin, end) over [0, n) in chunks handed out in turn.
void ParallelChunks(size_t n, size_t chunk, unsigned workers,
                    const std::function<void(unsigned worker, size_t begin, size_t end)>& fn) {
  // Chunks start at multiples of `chunk`, also when one thread does all the work; BuildSortedPass
  // relies on this to find a chunk's buffer. No two calls share a worker number at the same time,
  // so fn may write to a slot of its own without a lock, but which worker gets which chunk varies
  // from run to run.
  if (n == 0) return;
  std::atomic<size_t> next{0};
  auto run = [&](unsigned w) {
    while (true) {
      const size_t begin = next.fetch_add(chunk);
      if (begin >= n) return;
      fn(w, begin, std::min(n, begin + chunk));
    }
  };
  if (workers <= 1 || n <= chunk) {
    run(0);
    return;
  }
  // The calling thread is worker 0, so one thread fewer is started. The jthreads join when this
  // vector is destroyed, which happens before `run` and `next` go away, so all chunks are done on
  // return.
  std::vector<std::jthread> threads;
  for (unsigned w = 1; w < workers; ++w) threads.emplace_back(run, w);
  run(0);
}

std::string Phonetic(std::string_view word, size_t length) {
  if (word.empty()) return {};
  std::string code = DoubleMetaphone(word).Primary;
  // A word without a code (digits only) blocks on itself.
  if (code.empty()) code = std::string(word);
  // A shorter code makes larger, more forgiving blocks: names that differ only in later sounds
  // still meet.
  if (code.size() > length) code.resize(length);
  return code;
}

// Without a space, find gives npos and substr returns the whole string, so a single word is both
// its first and its last token.
std::string_view FirstToken(std::string_view s) { return s.substr(0, s.find(' ')); }
std::string_view LastToken(std::string_view s) {
  const size_t space = s.rfind(' ');
  return space == std::string_view::npos ? s : s.substr(space + 1);
}

// The first field of each kind that blocking keys are made of.
struct NameFields {
  // Indexes into the field list, with -1 for a kind that no field has. Later fields of the same
  // kind are ignored here, though PlanPasses still gives each postcode, date, e-mail, phone and
  // identifier field a pass of its own.
  int first = -1, last = -1, full = -1, org = -1;
  int date = -1, address = -1, postcode = -1;
};

NameFields FindNames(const std::vector<ComparisonField>& fields) {
  NameFields n;
  for (size_t i = 0; i < fields.size(); ++i) {
    const int f = static_cast<int>(i);
    switch (fields[i].Kind) {
      case FieldKind::kFirstName:
        if (n.first < 0) n.first = f;
        break;
      case FieldKind::kLastName:
        if (n.last < 0) n.last = f;
        break;
      case FieldKind::kFullName:
        if (n.full < 0) n.full = f;
        break;
      case FieldKind::kOrgName:
        if (n.org < 0) n.org = f;
        break;
      case FieldKind::kDate:
        if (n.date < 0) n.date = f;
        break;
      case FieldKind::kAddress:
        if (n.address < 0) n.address = f;
        break;
      case FieldKind::kPostcode:
        if (n.postcode < 0) n.postcode = f;
        break;
      default:
        break;
    }
  }
  return n;
}

// What one pass's blocking made of the records.
struct PassIndex {
  // Key passes: members of block b are order[starts[b] .. starts[b+1]).
  std::vector<uint32_t> order;
  // Has one entry more than there are blocks, so that the last block also finds its end at
  // starts[b + 1].
  std::vector<uint32_t> starts;
  // Per record, its block (kNone: no key, or its block was too large).
  std::vector<uint32_t> blockOf;
  // Sorted-neighbourhood passes: records in key order, and each record's
  // place in it (kNone: no key).
  std::vector<uint32_t> rank;
  // Pairs this pass yields on its own, including those other passes find too. MatchTable derives
  // its sampling stride from it.
  uint64_t pairs = 0;

  // The number of units ForEachPair accepts. A unit is a block in a key pass, and in a sorted pass
  // one record together with the neighbours that follow it. An empty `rank` is what tells a key
  // pass from a sorted one.
  size_t Units() const { return rank.empty() ? (starts.empty() ? 0 : starts.size() - 1) : order.size(); }
};

// Zero for n = 0 as well: n - 1 wraps round, but the product is still 0.
uint64_t PairsOf(uint64_t n) { return n * (n - 1) / 2; }

}  // namespace

// ---- table ------------------------------------------------------------------

struct FuzzyTable::ColumnIndex {
  // The hasher and comparer read a value's text through its column, whose
  // bytes move as it grows.
  struct Hash {
    using is_transparent = void;
    // Points at an element of columns_, so that vector must not reallocate while the index lives.
    const Column* column;
    size_t operator()(uint32_t offset) const { return absl::Hash<std::string_view>{}(column->Text(offset)); }
    // Must hash a text exactly as the overload above hashes the offset of that text, or a lookup
    // by string would miss values already stored.
    size_t operator()(std::string_view s) const { return absl::Hash<std::string_view>{}(s); }
  };
  struct Eq {
    using is_transparent = void;
    const Column* column;
    // Comparing offsets is enough, because a text enters the set only after a lookup by string has
    // failed to find it.
    bool operator()(uint32_t a, uint32_t b) const { return a == b; }
    bool operator()(uint32_t a, std::string_view b) const { return column->Text(a) == b; }
    bool operator()(std::string_view a, uint32_t b) const { return a == column->Text(b); }
  };
  explicit ColumnIndex(const Column* column) : offsets(0, Hash{column}, Eq{column}) {}

  absl::flat_hash_set<uint32_t, Hash, Eq> offsets;
};

// columns_ is sized from fields_, since the parameter has been moved from by then; fields_
// therefore has to be declared before columns_.
FuzzyTable::FuzzyTable(std::vector<ComparisonField> fields)
    : fields_(std::move(fields)), columns_(fields_.size()) {
  for (const Column& c : columns_) indexes_.push_back(std::make_unique<ColumnIndex>(&c));
}

// Defined here because ColumnIndex is a complete type only in this file, and destroying the
// unique_ptrs to it needs that.
FuzzyTable::~FuzzyTable() = default;

// Appends one record. Each distinct value is stored once per column and records hold its offset,
// so repeated cities or names cost four bytes each. Exactly one offset is pushed per field, which
// keeps record r's field f at r * fields + f. Fields beyond the end of `raw` count as missing, and
// surplus values are ignored.
void FuzzyTable::Add(std::span<const std::string_view> raw) {
  for (size_t f = 0; f < fields_.size(); ++f) {
    scratch_ = f < raw.size() ? NormalizeValue(fields_[f].Kind, raw[f]) : std::string();
    uint32_t offset = 0;
    if (!scratch_.empty()) {
      Column& c = columns_[f];
      ColumnIndex* index = indexes_.empty() ? nullptr : indexes_[f].get();
      // After Seal there is no index; the default iterator just fills the place and is not read,
      // because the next test checks `index` first.
      auto it = index ? index->offsets.find(std::string_view(scratch_)) : decltype(index->offsets)::iterator();
      if (index && it != index->offsets.end()) {
        offset = *it;
      } else if (c.bytes.size() + scratch_.size() + kMaxLengthPrefix > UINT32_MAX) {
        // Offsets have 32 bits, so a column that would outgrow them takes no further new values.
        // The field keeps offset 0, as for a missing value, and the loss is counted; values
        // already stored can still be shared.
        ++dropped_;
      } else {
        offset = static_cast<uint32_t>(c.bytes.size());
        char prefix[kMaxLengthPrefix];
        c.bytes.insert(c.bytes.end(), prefix, prefix + WriteLengthPrefix(scratch_.size(), prefix));
        c.bytes.insert(c.bytes.end(), scratch_.begin(), scratch_.end());
        // Only after the bytes are in place: inserting hashes the offset by reading its text back
        // from the column.
        if (index) index->offsets.insert(offset);
      }
    }
    offsets_.push_back(offset);
  }
  ++rows_;
}

// Frees the lookup indexes and spare capacity once loading is over. Later calls to Add would still
// work, but would store repeated values again.
void FuzzyTable::Seal() {
  indexes_.clear();
  for (Column& c : columns_) c.bytes.shrink_to_fit();
  offsets_.shrink_to_fit();
}

// ---- blocking ---------------------------------------------------------------

std::vector<BlockingPass> PlanPasses(const std::vector<ComparisonField>& fields) {
  std::vector<BlockingPass> passes;
  const NameFields n = FindNames(fields);
  std::vector<size_t> nameFields;
  // The surname or other name fields lead the list, and all of them are held out together, even
  // one that the key does not use.
  for (int f : {n.last, n.first, n.full, n.org}) {
    if (f >= 0) nameFields.push_back(static_cast<size_t>(f));
  }
  // A pass holds out of its estimate every field its key is made of.
  auto with = [](std::vector<size_t> held, int extra) {
    // A negative `extra` means that there is no such field. Otherwise it goes to the end, so the
    // field a pass is named for stays in front, where BlockingKey reads it.
    if (extra >= 0 && std::find(held.begin(), held.end(), static_cast<size_t>(extra)) == held.end()) {
      held.push_back(static_cast<size_t>(extra));
    }
    return held;
  };
  const bool person = n.last >= 0 || n.full >= 0;
  // The name of this pass and of "sorted name" below are matched as text in BlockingKey, so they
  // must be changed in both places. An organisation's key has no date in it, hence the -1.
  if (!nameFields.empty()) passes.push_back({"phonetic name", with(nameFields, person ? n.date : -1), false});
  std::vector<size_t> cities;
  for (size_t f = 0; f < fields.size(); ++f) {
    if (fields[f].Kind == FieldKind::kCity) cities.push_back(f);
  }
  const int surname = n.last >= 0 ? n.last : n.full;
  for (size_t f = 0; f < fields.size(); ++f) {
    const FieldKind kind = fields[f].Kind;
    if (kind == FieldKind::kPostcode) {
      // Cities are held out although they are not in the key: records that share a postcode nearly
      // always share the city, so their agreement here says little about matching.
      std::vector<size_t> held = {f};
      held.insert(held.end(), cities.begin(), cities.end());
      passes.push_back({"postcode " + fields[f].Name, with(held, n.address), false});
    } else if (kind == FieldKind::kDate) {
      passes.push_back({"date " + fields[f].Name, with({f}, surname), false});
    } else if (kind == FieldKind::kEmail || kind == FieldKind::kPhone || kind == FieldKind::kIdentifier) {
      passes.push_back({std::string(KindName(kind)) + " " + fields[f].Name, {f}, false});
    }
  }
  if (!nameFields.empty()) passes.push_back({"sorted name", with(nameFields, person ? n.date : -1), true});
  if (n.address >= 0) {
    passes.push_back({"sorted address " + fields[static_cast<size_t>(n.address)].Name,
                      with({static_cast<size_t>(n.address)}, n.postcode), true});
  }
  return passes;
}

namespace {

// The year of a normalised date, or nothing.
std::string_view YearOf(std::string_view date) {
  // Eight characters and no leading "~": "19900304" gives "1990", anything else gives an empty
  // year.
  return date.size() == 8 && date[0] != '~' ? date.substr(0, 4) : std::string_view();
}

// The leading house number of a normalised address.
std::string_view NumberOf(std::string_view address) {
  // "12a high st" gives "12"; an address that starts with a word gives an empty number.
  size_t n = 0;
  while (n < address.size() && address[n] >= '0' && address[n] <= '9') ++n;
  return address.substr(0, n);
}

std::string_view ValueOr(const FuzzyTable& table, size_t row, int field) {
  return field < 0 ? std::string_view() : table.Value(row, static_cast<size_t>(field));
}

}  // namespace

// An empty result means that the record takes no part in this pass, so missing values do not pull
// records together. Keys are rebuilt on demand rather than stored, and must depend on nothing but
// the record and the pass.
std::string BlockingKey(const BlockingPass& pass, const FuzzyTable& table, size_t row) {
  const std::vector<ComparisonField>& fields = table.Fields();
  const NameFields n = FindNames(fields);
  if (pass.Name == "phonetic name" || pass.Name == "sorted name") {
    const bool phonetic = !pass.SortedNeighbourhood;
    // People: surname, given name and birth year. Common names are shared
    // by thousands, so the year keeps their blocks small; a record whose
    // year is wrong is found by the other passes.
    const std::string_view date = ValueOr(table, row, n.date);
    std::string_view last, first;
    if (n.last >= 0) {
      last = table.Value(row, static_cast<size_t>(n.last));
      first = ValueOr(table, row, n.first);
    } else if (n.full >= 0) {
      const std::string_view name = table.Value(row, static_cast<size_t>(n.full));
      // "mary ann smith" gives "smith" and "mary". A one-word name is taken as the surname alone,
      // with an empty given name.
      last = LastToken(name);
      first = name.size() > last.size() ? FirstToken(name) : std::string_view();
    }
    if (!last.empty()) {
      // The surname comes first in the sort key, so that "smith john 19900304" and "smith jon
      // 19900304" land close together even though no block would need them to be equal.
      if (!phonetic) return std::string(last) + " " + std::string(first) + " " + std::string(date);
      // The nickname is resolved before coding, so "bill" and "william" fall into one block. A
      // record without a birth year gets an empty last part and meets only others without one in
      // this pass.
      return Phonetic(last, 4) + "|" + Phonetic(FormalFirstName(FirstToken(first)), 4) + "|" +
             std::string(YearOf(date));
    }
    // A file of people does not fall back on an organisation or given name when the surname is
    // blank; such a record is left to the other passes.
    if (n.last >= 0 || n.full >= 0) return {};
    if (n.org >= 0) {
      const std::string_view name = table.Value(row, static_cast<size_t>(n.org));
      if (name.empty()) return {};
      if (!phonetic) return std::string(name);
      const std::string_view head = FirstToken(name);
      // The sound of the second word splits up organisations that begin alike; a one-word name
      // leaves that part empty.
      const std::string_view rest = name.size() > head.size() ? name.substr(head.size() + 1) : "";
      return Phonetic(head, 4) + "|" + Phonetic(FirstToken(rest), 4);
    }
    if (n.first >= 0) {
      const std::string_view first = table.Value(row, static_cast<size_t>(n.first));
      return phonetic ? Phonetic(FormalFirstName(first), 4) : std::string(first);
    }
    return {};
  }
  if (pass.SortedNeighbourhood) {
    // Address, then postcode.
    const std::string_view address = ValueOr(table, row, n.address);
    if (address.empty()) return {};
    return std::string(address) + " " + std::string(ValueOr(table, row, n.postcode));
  }
  // The front field is the one the pass was planned for, an order PlanPasses has to keep.
  const size_t f = pass.Fields.front();
  const std::string_view v = table.Value(row, f);
  if (v.empty()) return {};
  switch (fields[f].Kind) {
    case FieldKind::kDate: {
      if (v.starts_with("~")) return {};
      // With the surname's first sound: a birth date alone is shared by
      // dozens of people in a large file.
      const int surname = n.last >= 0 ? n.last : n.full;
      // The last word of the surname is used, so "de la cruz" and "cruz" agree. With no surname
      // the part after the bar is empty and the date blocks alone.
      const std::string_view last = surname < 0 ? std::string_view() : LastToken(ValueOr(table, row, surname));
      return std::string(v) + "|" + Phonetic(last, 1);
    }
    case FieldKind::kPostcode:
      // With the house number: a postcode alone may cover thousands.
      return std::string(v) + "|" + std::string(NumberOf(ValueOr(table, row, n.address)));
    case FieldKind::kPhone:
      // Shorter numbers are too likely to be shared by unrelated records, so they give no key.
      return v.size() >= 7 ? std::string(v) : std::string();
    case FieldKind::kEmail:
      return v.find('@') != std::string_view::npos ? std::string(v) : std::string();
    default:
      return std::string(v);
  }
}

namespace {

PassIndex BuildKeyPass(const BlockingPass& pass, const FuzzyTable& table, const FuzzyOptions& options,
                       unsigned workers, FuzzyResult* result) {
  const size_t n = table.size();
  std::vector<std::pair<uint64_t, uint32_t>> keyed(n);
  ParallelChunks(n, 4096, workers, [&](unsigned, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const std::string key = BlockingKey(pass, table, i);
      // Setting the lowest bit keeps real hashes away from 0, which marks a record without a key.
      keyed[i] = {key.empty() ? 0 : StableHash(key) | 1, static_cast<uint32_t>(i)};
    }
  });
  keyed.erase(std::remove_if(keyed.begin(), keyed.end(), [](const auto& k) { return k.first == 0; }), keyed.end());
  // Sorting on hash and then record number brings each block together with its members in
  // ascending order, whatever the number of threads.
  std::sort(keyed.begin(), keyed.end());

  PassIndex index;
  index.blockOf.assign(n, kNone);
  // Room for exactly the blocks that are kept.
  size_t members = 0, blocks = 0;
  for (size_t start = 0; start < keyed.size();) {
    size_t end = start + 1;
    while (end < keyed.size() && keyed[end].first == keyed[start].first) ++end;
    // A block of one has no pairs, and a block of exactly MaxBlockSize is kept. The loop below
    // must draw the same lines, or the reserved sizes would be off.
    if (end - start >= 2 && end - start <= options.MaxBlockSize) {
      members += end - start;
      ++blocks;
    }
    start = end;
  }
  index.order.reserve(members);
  index.starts.reserve(blocks + 1);
  std::vector<SkippedBlock> skipped;
  size_t skippedCount = 0;
  for (size_t start = 0; start < keyed.size();) {
    size_t end = start + 1;
    while (end < keyed.size() && keyed[end].first == keyed[start].first) ++end;
    const size_t size = end - start;
    if (size > options.MaxBlockSize) {
      ++skippedCount;
      // Only hashes were kept, so the readable key is rebuilt from the block's first record.
      skipped.push_back({pass.Name, BlockingKey(pass, table, keyed[start].second), size});
    } else if (size >= 2) {
      const auto block = static_cast<uint32_t>(index.starts.size());
      index.starts.push_back(static_cast<uint32_t>(index.order.size()));
      for (size_t k = start; k < end; ++k) {
        index.order.push_back(keyed[k].second);
        index.blockOf[keyed[k].second] = block;
      }
      index.pairs += PairsOf(size);
    }
    start = end;
  }
  index.starts.push_back(static_cast<uint32_t>(index.order.size()));
  // Largest first, before the cut below, so that the blocks named are those that cost the most
  // pairs. Equal sizes go by key to keep the report the same each run.
  std::sort(skipped.begin(), skipped.end(), [](const SkippedBlock& a, const SkippedBlock& b) {
    return a.Size != b.Size ? a.Size > b.Size : a.Key < b.Key;
  });
  if (skipped.size() > kSkippedNamedPerPass) skipped.resize(kSkippedNamedPerPass);
  result->Skipped.insert(result->Skipped.end(), skipped.begin(), skipped.end());
  result->SkippedBlocks += skippedCount;
  return index;
}

PassIndex BuildSortedPass(const BlockingPass& pass, const FuzzyTable& table, const FuzzyOptions& options,
                          unsigned workers) {
  const size_t n = table.size();
  // Keys sit side by side, a chunk of records at a time in a buffer of its
  // own made to fit: record i's key ends at ends[i] in its chunk's buffer
  // and starts where the record before it in the chunk ended.
  constexpr size_t kChunk = 4096;
  std::vector<std::unique_ptr<char[]>> buffers((n + kChunk - 1) / kChunk);
  std::vector<uint32_t> ends(n);
  std::vector<std::string> scratch(workers);
  ParallelChunks(n, kChunk, workers, [&](unsigned w, size_t begin, size_t end) {
    std::string& keys = scratch[w];
    keys.clear();
    for (size_t i = begin; i < end; ++i) {
      keys += BlockingKey(pass, table, i);
      ends[i] = static_cast<uint32_t>(keys.size());
    }
    auto buffer = std::make_unique_for_overwrite<char[]>(keys.size());
    std::copy(keys.begin(), keys.end(), buffer.get());
    // Each chunk writes its own slot and its own stretch of `ends`, so the workers need no lock.
    buffers[begin / kChunk] = std::move(buffer);
  });
  scratch.clear();
  auto keyOf = [&](uint32_t i) {
    // The first record of a chunk starts at 0, because the entry before it belongs to another
    // buffer. Record 4096 starts at 0 in buffer 1, and record 4097 starts at ends[4096].
    const uint32_t start = i % kChunk == 0 ? 0 : ends[i - 1];
    return std::string_view(buffers[i / kChunk].get() + start, ends[i] - start);
  };
  PassIndex index;
  size_t keyed = 0;
  for (uint32_t i = 0; i < n; ++i) keyed += keyOf(i).empty() ? 0 : 1;
  index.order.reserve(keyed);
  for (uint32_t i = 0; i < n; ++i) {
    if (!keyOf(i).empty()) index.order.push_back(i);
  }
  // Equal keys are ordered by record number. Without that, their ranks, and so the pairs within
  // the window, would be left to the sort.
  std::sort(index.order.begin(), index.order.end(), [&](uint32_t a, uint32_t b) {
    const std::string_view ka = keyOf(a), kb = keyOf(b);
    return ka != kb ? ka < kb : a < b;
  });
  // The key texts are needed for sorting alone; they are released before `rank` is allocated to
  // hold down the peak memory.
  buffers.clear();
  ends.clear();
  ends.shrink_to_fit();
  index.rank.assign(n, kNone);
  for (size_t r = 0; r < index.order.size(); ++r) index.rank[index.order[r]] = static_cast<uint32_t>(r);
  const uint64_t m = index.order.size();
  const uint64_t w = std::max<size_t>(options.Window, 2) - 1;
  // Each record pairs with the w records after it, except the last w, which have fewer. Five
  // records and a window of 3 give w = 2 and (5 - 2) * 2 + 1 = 7 pairs.
  index.pairs = m <= w ? PairsOf(m) : (m - w) * w + PairsOf(w);
  return index;
}

class PassRunner {
 public:
  // Keeps references, so the table and the pass indexes must outlive it. The window has the same
  // lower bound of 2 as in BuildSortedPass, which keeps that pass's pair count true.
  PassRunner(const FuzzyTable& table, const std::vector<PassIndex>& passes, const FuzzyOptions& options)
      : table_(table), passes_(passes), window_(std::max<size_t>(options.Window, 2)) {}

  // Whether a pass before `pass` finds the pair.
  bool TakenEarlier(size_t pass, uint32_t a, uint32_t b) const {
    for (size_t q = 0; q < pass; ++q) {
      const PassIndex& p = passes_[q];
      if (p.rank.empty()) {
        if (p.blockOf[a] != kNone && p.blockOf[a] == p.blockOf[b]) return true;
      } else if (p.rank[a] != kNone && p.rank[b] != kNone) {
        const uint32_t ra = p.rank[a], rb = p.rank[b];
        // Must accept exactly the pairs ForEachPair visits in a sorted pass, ranks up to window_ -
        // 1 apart. If the two differed, pairs would be scored twice or lost.
        if ((ra > rb ? ra - rb : rb - ra) < window_) return true;
      }
    }
    return false;
  }

  // Calls visit(a, b) for every pair of unit `u` of pass `p`.
  template <class Visit>
  void ForEachPair(size_t p, size_t u, Visit&& visit) const {
    const PassIndex& index = passes_[p];
    if (index.rank.empty()) {
      const uint32_t begin = index.starts[u], end = index.starts[u + 1];
      for (uint32_t i = begin; i < end; ++i) {
        for (uint32_t j = i + 1; j < end; ++j) visit(index.order[i], index.order[j]);
      }
    } else {
      const size_t end = std::min(index.order.size(), u + window_);
      for (size_t j = u + 1; j < end; ++j) visit(index.order[u], index.order[j]);
    }
  }

 private:
  const FuzzyTable& table_;
  const std::vector<PassIndex>& passes_;
  const size_t window_;
};

// Count tables of one worker.
struct Counts {
  std::vector<absl::flat_hash_map<Pattern, uint64_t>> byPass;
  absl::flat_hash_map<Pattern, uint64_t> all;
};

// Patterns of random record pairs (all pairs when there are few).
std::vector<PatternCount> RandomPatterns(const FuzzyTable& table, size_t wanted, unsigned workers) {
  const uint64_t n = table.size();
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  if (n < 2) return {};
  // With 1000 wanted, 45 records have 990 pairs and are compared in full, while 46 have 1035 and
  // are sampled. A sampled pair may be drawn more than once.
  if (PairsOf(n) <= wanted) {
    for (uint32_t a = 0; a < n; ++a) {
      for (uint32_t b = a + 1; b < n; ++b) pairs.emplace_back(a, b);
    }
  } else {
    // splitmix64 with a fixed seed: the same sample every run.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state]() {
      uint64_t z = (state += 0x9E3779B97F4A7C15ull);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      return z ^ (z >> 31);
    };
    while (pairs.size() < wanted) {
      const auto a = static_cast<uint32_t>(next() % n), b = static_cast<uint32_t>(next() % n);
      if (a != b) pairs.emplace_back(a, b);
    }
  }
  std::vector<absl::flat_hash_map<Pattern, uint64_t>> counts(workers);
  ParallelChunks(pairs.size(), 8192, workers, [&](unsigned w, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) ++counts[w][ComparePair(table, pairs[i].first, pairs[i].second)];
  });
  std::vector<PatternCount> out;
  for (const auto& map : counts) {
    // A pattern can occur here once for each worker that saw it.
    for (const auto& [p, c] : map) out.push_back({p, c});
  }
  return SortedCounts(std::move(out));
}

// Fields in the order a pair is scored: cheap, decisive comparisons first,
// so that a pair that cannot reach the threshold is dropped early.
std::vector<size_t> ScoringOrder(const std::vector<ComparisonField>& fields) {
  auto cost = [](FieldKind k) {
    switch (k) {
      case FieldKind::kEmail:
      case FieldKind::kPhone:
      case FieldKind::kPostcode:
      case FieldKind::kDate:
      case FieldKind::kIdentifier:
        return 0;
      case FieldKind::kFirstName:
      case FieldKind::kLastName:
      case FieldKind::kCity:
      case FieldKind::kCategory:
        return 1;
      case FieldKind::kFullName:
      case FieldKind::kOrgName:
      case FieldKind::kText:
        return 2;
      case FieldKind::kAddress:
        return 3;
    }
    // A kind the switch does not list counts as the dearest.
    return 3;
  };
  std::vector<size_t> order(fields.size());
  std::iota(order.begin(), order.end(), 0);
  // Stable, so fields of equal cost keep the order they were chosen in.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return cost(fields[a].Kind) < cost(fields[b].Kind); });
  return order;
}

}  // namespace

// Packs the agreement level of each field into one value, at the field's own position. Pairs that
// agree in the same way get the same pattern, so the estimation can work on counts of patterns
// instead of single pairs.
Pattern ComparePair(const FuzzyTable& table, size_t a, size_t b) {
  Pattern p = 0;
  const auto& fields = table.Fields();
  for (size_t f = 0; f < fields.size(); ++f) {
    p = WithLevel(p, f, CompareValues(fields[f].Kind, table.Value(a, f), table.Value(b, f)).level);
  }
  return p;
}

FuzzyResult MatchTable(const FuzzyTable& table, const FuzzyOptions& options) {
  FuzzyResult result;
  const size_t fieldCount = table.Fields().size();
  // Starting values, so that the early return below still hands back a model with an entry for
  // every field.
  result.Model.M = InitialM(fieldCount);
  result.Model.U = LevelProbabilities(fieldCount, {1.0 / 3, 1.0 / 3, 1.0 / 3});
  if (table.size() < 2 || fieldCount == 0 || fieldCount > kMaxFields) return result;
  const unsigned workers = WorkerCount(options.Threads);

  result.Passes = PlanPasses(table.Fields());
  // Sorted-neighbourhood passes first: their keys take the most room while
  // they are made, and this way that room is not needed on top of the key
  // passes' indexes. The passes keep their places.
  std::vector<PassIndex> passes(result.Passes.size());
  for (size_t p = 0; p < passes.size(); ++p) {
    if (result.Passes[p].SortedNeighbourhood) passes[p] = BuildSortedPass(result.Passes[p], table, options, workers);
  }
  for (size_t p = 0; p < passes.size(); ++p) {
    if (!result.Passes[p].SortedNeighbourhood) {
      passes[p] = BuildKeyPass(result.Passes[p], table, options, workers, &result);
    }
  }
  PassRunner runner(table, passes, options);

  // Estimation sample: every stride-th unit of each pass.
  std::vector<Counts> counts(workers);
  for (Counts& c : counts) c.byPass.resize(passes.size());
  for (size_t p = 0; p < passes.size(); ++p) {
    // The pair count divided by the wanted sample, rounded up: 2500 pairs with 1000 wanted give a
    // stride of 3. Whole units are taken, so with blocks of uneven size the sample only comes near
    // the wanted number.
    const uint64_t stride = std::max<uint64_t>(1, (passes[p].pairs + options.EmSamplePairs - 1) /
                                                      std::max<size_t>(options.EmSamplePairs, 1));
    const size_t units = passes[p].Units();
    ParallelChunks(units, 256, workers, [&](unsigned w, size_t begin, size_t end) {
      for (size_t u = begin; u < end; ++u) {
        if (u % stride != 0) continue;
        runner.ForEachPair(p, u, [&](uint32_t a, uint32_t b) {
          const Pattern pattern = ComparePair(table, a, b);
          // The pass's own table counts every sampled pair, while `all` leaves out pairs an
          // earlier pass also finds, so overlapping passes do not count a pair twice when lambda
          // is estimated.
          ++counts[w].byPass[p][pattern];
          if (!runner.TakenEarlier(p, a, b)) ++counts[w].all[pattern];
        });
      }
    });
  }
  auto merged = [&](auto select) {
    std::vector<PatternCount> out;
    for (Counts& c : counts) {
      for (const auto& [pattern, n] : select(c)) out.push_back({pattern, n});
    }
    return SortedCounts(std::move(out));
  };

  // u from random pairs; m per pass with the pass's own fields held out.
  FsModel& model = result.Model;
  model.Identity.assign(fieldCount, false);
  for (size_t f = 0; f < fieldCount; ++f) model.Identity[f] = IsIdentityKind(table.Fields()[f].Kind);
  // Two records drawn at random are hardly ever a match, so their levels show how often a field
  // agrees by chance.
  model.U = EstimateU(RandomPatterns(table, options.RandomPairs, workers), fieldCount);
  LevelProbabilities sum(fieldCount, {0, 0, 0});
  std::vector<int> estimates(fieldCount, 0);
  for (size_t p = 0; p < passes.size(); ++p) {
    std::vector<PatternCount> sample = merged([p](Counts& c) -> auto& { return c.byPass[p]; });
    uint64_t total = 0;
    for (const PatternCount& pc : sample) total += pc.count;
    if (total < kLeastPairsForEstimate) continue;
    EmOptions em;
    em.HeldOut.assign(fieldCount, false);
    em.Identity = model.Identity;
    // Blocking makes these fields agree on nearly every pair, matches or not, so this pass can't
    // tell how often they agree among matches.
    for (size_t f : result.Passes[p].Fields) em.HeldOut[f] = true;
    EmEstimate est = EstimateMAndLambda(sample, model.U, InitialM(fieldCount), 0.1, em);
    for (size_t f = 0; f < fieldCount; ++f) {
      if (em.HeldOut[f]) continue;
      for (size_t l = 0; l < kLevelCount; ++l) sum[f][l] += est.M[f][l];
      ++estimates[f];
    }
  }
  for (size_t f = 0; f < fieldCount; ++f) {
    // Held out of, or without enough pairs in, every pass: the field keeps its starting M and is
    // reported. Other fields get the plain mean of their estimates, so one held out in two of five
    // usable passes averages three.
    if (estimates[f] == 0) {
      result.Unlearnt.push_back(f);
      continue;
    }
    for (size_t l = 0; l < kLevelCount; ++l) model.M[f][l] = sum[f][l] / estimates[f];
  }
  model.Lambda =
      EstimateLambda(merged([](Counts& c) -> auto& { return c.all; }), model.M, model.U, 0.1, model.Identity);
  counts.clear();

  // Scoring: every candidate pair once.
  const double threshold = std::log2(options.Threshold / std::max(1e-12, 1 - options.Threshold));
  const double prior = std::log2(model.Lambda / (1 - model.Lambda));
  std::vector<std::array<double, 4>> weight(fieldCount);
  for (size_t f = 0; f < fieldCount; ++f) {
    for (size_t l = 0; l < 4; ++l) weight[f][l] = model.Weight(f, static_cast<Level>(l));
  }
  const std::vector<size_t> order = ScoringOrder(table.Fields());
  // Best weight still obtainable from the fields after position k.
  std::vector<double> bestAfter(fieldCount + 1, 0);
  for (size_t k = fieldCount; k-- > 0;) {
    const auto& w = weight[order[k]];
    // The 0 allows for a field that can only count against the pair, so this sum is an upper bound
    // over the levels that carry evidence.
    bestAfter[k] = bestAfter[k + 1] + std::max({0.0, w[0], w[1], w[2]});
  }
  std::vector<std::vector<FuzzyPair>> kept(workers);
  std::vector<uint64_t> candidates(workers, 0);
  const auto& fields = table.Fields();
  for (size_t p = 0; p < passes.size(); ++p) {
    ParallelChunks(passes[p].Units(), 256, workers, [&](unsigned w, size_t begin, size_t end) {
      for (size_t u = begin; u < end; ++u) {
        runner.ForEachPair(p, u, [&](uint32_t a, uint32_t b) {
          // Tested before counting, so CandidatePairs holds distinct pairs.
          if (runner.TakenEarlier(p, a, b)) return;
          ++candidates[w];
          double odds = prior;
          Pattern pattern = 0;
          for (size_t k = 0; k < fieldCount; ++k) {
            const size_t f = order[k];
            const Level level = CompareValues(fields[f].Kind, table.Value(a, f), table.Value(b, f)).level;
            pattern = WithLevel(pattern, f, level);
            odds += weight[f][static_cast<size_t>(level)];
            // With a prior of -6.63, a first field at -4 and at most 12 still to gain, the pair
            // ends at 1.37 or less. That is under 3.17, so the dearer comparisons are skipped.
            if (odds + bestAfter[k + 1] < threshold) return;
          }
          // High odds alone are not enough: the pattern must also pass IdentityAgrees, which
          // guards against pairs held together by shared places.
          if (odds < threshold || !IdentityAgrees(pattern, model.M, model.U, model.Identity)) return;
          // A sorted pass can visit the higher record first, so the two are put in order. The last
          // term turns log2 odds back into a probability: 3.17 gives about 0.9.
          kept[w].push_back({std::min(a, b), std::max(a, b), pattern, 1.0 / (1.0 + std::exp2(-odds))});
        });
      }
    });
  }
  for (size_t w = 0; w < workers; ++w) {
    result.CandidatePairs += candidates[w];
    result.Pairs.insert(result.Pairs.end(), kept[w].begin(), kept[w].end());
  }
  // Workers finish in varying order. Each pair occurs once, so sorting by both records gives one
  // fixed result.
  std::sort(result.Pairs.begin(), result.Pairs.end(),
            [](const FuzzyPair& x, const FuzzyPair& y) { return x.A != y.A ? x.A < y.A : x.B < y.B; });
  return result;
}

// Joins pairs into sets by union-find and labels each record with the smallest record of its set;
// a record in no pair is its own label. Links carry over, so two records can share a set without
// being a pair. Both ends of each pair must be below `records`. Pairs (4,7) and (2,7) first put 7
// under 4, then 4 under 2, so all three get label 2.
std::vector<uint32_t> ClusterLabels(size_t records, const std::vector<FuzzyPair>& pairs) {
  std::vector<uint32_t> parent(records);
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](uint32_t x) {
    uint32_t root = x;
    while (parent[root] != root) root = parent[root];
    // Points every record on the path straight at the root, which keeps later lookups short.
    while (parent[x] != root) {
      const uint32_t up = parent[x];
      parent[x] = root;
      x = up;
    }
    return root;
  };
  for (const FuzzyPair& p : pairs) {
    const uint32_t ra = find(p.A), rb = find(p.B);
    // The smaller root wins, so a set's root is its smallest record.
    if (ra < rb) parent[rb] = ra;
    else if (rb < ra) parent[ra] = rb;
  }
  // Until here an entry may point at a record that has since lost its place as root; this makes
  // each one the final label.
  for (uint32_t i = 0; i < records; ++i) parent[i] = find(i);
  return parent;
}

// Compares the pair afresh with the measures used in scoring, so the weights listed here plus the
// prior log2 odds add up to the odds the pair was scored with.
std::vector<FieldEvidence> ExplainPair(const FuzzyTable& table, const FsModel& model, size_t a, size_t b) {
  std::vector<FieldEvidence> out;
  const auto& fields = table.Fields();
  for (size_t f = 0; f < fields.size(); ++f) {
    const Comparison c = CompareValues(fields[f].Kind, table.Value(a, f), table.Value(b, f));
    FieldEvidence e;
    e.Field = fields[f].Name;
    e.Kind = fields[f].Kind;
    e.Agreement = c.level;
    e.Similarity = c.similarity;
    // A field the model has no entry for is listed with weight 0.
    e.Weight = f < model.M.size() ? model.Weight(f, c.level) : 0;
    out.push_back(std::move(e));
  }
  return out;
}

// Gives one line such as "p=0.973: surname exact (+6.2), city close (+1.1), phone missing". Fields
// appear in the order of the evidence, and without any the line ends at the colon.
std::string Summarise(double probability, const std::vector<FieldEvidence>& evidence) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "p=%.3f:", probability);
  std::string out = buf;
  bool firstField = true;
  for (const FieldEvidence& e : evidence) {
    out += firstField ? " " : ", ";
    firstField = false;
    out += e.Field + " " + std::string(LevelName(e.Agreement));
    // A missing value is named without a weight, since it is no evidence either way.
    if (e.Agreement != Level::kMissing) {
      std::snprintf(buf, sizeof buf, " (%+.1f)", e.Weight);
      out += buf;
    }
  }
  return out;
}

}  // namespace quorvel::match::fuzzy
