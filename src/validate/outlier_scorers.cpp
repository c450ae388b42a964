// The outlier scorers and the steps they share: the flagged-occurrence cap,
// item bookkeeping, grading, flexible number parsing and weighted medians.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "util/arena.h"
#include "util/large_pages.h"
#include "util/text.h"
#include "util/numbers.h"
#include "validate/outliers.h"

namespace quorvel::validate {
namespace {

constexpr uint64_t kNoCap = std::numeric_limits<uint64_t>::max();

// Length bins built from a dictionary: one per length up to 256, the last
// collecting everything longer.
constexpr size_t kDictionaryLengthBins = 257;

// The flagged-occurrence cap of a scorer: the whole part of `percent` of
// `denominator`, so a cap below one occurrence flags nothing; kNoCap when
// the percent is not positive.
uint64_t CapOf(double percent, uint64_t denominator) {
  if (percent <= 0) return kNoCap;
  // percent * n / 100 rather than percent / 100 * n: exact for whole percents.
  return static_cast<uint64_t>(std::floor(percent * static_cast<double>(denominator) / 100.0));
}

// A value that may be flagged, kept small until it is known to be added: a
// field can have a million candidates of which the cap admits a few
// thousand.
struct Candidate {
  std::string_view Value;  // views the dictionary key
  uint32_t Count = 0;
  // Secondary order, larger first (distance from the fences or the median).
  double Tie = 0;
  // Below the range (low, short) rather than above it.
  bool Below = false;
};

bool CandidateLess(const Candidate& a, const Candidate& b) {
  if (a.Count != b.Count) return a.Count < b.Count;
  if (a.Tie != b.Tie) return a.Tie > b.Tie;
  return a.Value < b.Value;
}

// Adds candidates, fewest occurrences first, until the next one would take
// the flagged occurrences above `cap`. The first candidate is added under
// any cap of at least one occurrence; a cap of 0 adds nothing, kNoCap
// everything. `make` turns an admitted candidate into its item.
template <class MakeItem>
void AddCapped(model::OutlierSummary& summary, std::vector<Candidate>& candidates, uint64_t cap, MakeItem make) {
  if (cap == 0) return;
  // Every admitted candidate but the first brings at least one occurrence
  // under the cap, so at most cap + 1 of them can be admitted; only those
  // need sorting.
  size_t sorted = candidates.size();
  if (cap != kNoCap && cap + 1 < sorted) {
    sorted = static_cast<size_t>(cap + 1);
    std::nth_element(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(sorted), candidates.end(),
                     CandidateLess);
  }
  std::sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(sorted), CandidateLess);
  uint64_t flagged = 0;
  for (size_t i = 0; i < sorted; ++i) {
    const Candidate& c = candidates[i];
    if (i > 0 && flagged + c.Count > cap) break;
    flagged += c.Count;
    addOutlierItem(summary, make(c));
  }
}

model::OutlierSummary& EnsureSummary(model::FieldProfile& fp) {
  if (!fp.Outliers) fp.Outliers.emplace();
  return *fp.Outliers;
}

std::string normalizeRaw(std::string_view value, const model::OutlierDefaults& cfg) {
  if (cfg.TrimWhitespace) value = TrimSpace(value);
  std::string out(value);
  if (cfg.CaseFold) {
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

double PercentOf(uint64_t count, uint64_t denominator) {
  return denominator == 0 ? 0 : static_cast<double>(count) * 100.0 / static_cast<double>(denominator);
}

model::OutlierItem Item(std::string_view value, uint32_t count, double percent, std::string_view reason) {
  model::OutlierItem item;
  item.Value = std::string(value);
  item.Count = count;
  item.Percent = percent;
  item.Reasons.emplace_back(reason);
  return item;
}

// Adds the rare categories, fewest occurrences first (equal counts have
// equal percentages), under the cap of `denominator`; `make` builds the
// items.
template <class MakeItem>
void capSeverity(std::vector<Candidate>& candidates, uint64_t denominator, model::OutlierSummary& summary,
                 const model::OutlierDefaults& cfg, MakeItem make) {
  AddCapped(summary, candidates, CapOf(cfg.MaxFlaggedPercent, denominator), make);
}

// The value whose running count first reaches `target`.
double ValueAtRank(const std::vector<NumberCount>& sorted, uint64_t target) {
  uint64_t running = 0;
  for (const NumberCount& p : sorted) {
    running += p.Count;
    if (running >= target) return p.Number;
  }
  return sorted.empty() ? 0 : sorted.back().Number;
}

// The number at weighted rank `target` (1-based) of items, found by
// selection, and where it leaves them: the items before `Split` are not
// greater than `Number` (their counts add up to `CountBefore`), the rest
// not less.
struct RankSplit {
  double Number = 0;
  size_t Split = 0;
  uint64_t CountBefore = 0;
};

// The number at weighted rank `target` (1-based) of `items`, which are
// reordered: a three-way quickselect that carries the counts. The largest
// number when the counts do not reach `target`.
template <class Pair>
RankSplit SelectRank(std::span<Pair> items, uint64_t target) {
  if (items.empty()) return {};
  auto byNumber = [](const Pair& a, const Pair& b) { return a.Number < b.Number; };
  target = std::max<uint64_t>(target, 1);
  size_t lo = 0;
  size_t hi = items.size();
  // The counts of the items left of the range, all below it.
  uint64_t dropped = 0;
  // The largest number left of the range, for a target beyond every count.
  std::optional<double> largestDropped;
  // The pivot is the median of three places drawn at random: places fixed
  // by position (first, middle, last) meet patterns that earlier selections
  // over the same items leave behind, and then barely shrink the range. A
  // range that still does not shrink fast enough is sorted instead, so the
  // worst case stays n log n. The draws follow a fixed seed; the result
  // does not depend on them.
  int budget = 2 * static_cast<int>(std::bit_width(items.size())) + 8;
  uint64_t state = 0x9e3779b97f4a7c15ULL;
  auto place = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return lo + static_cast<size_t>(state % (hi - lo));
  };
  while (hi - lo > 16 && budget-- > 0) {
    const double a = items[place()].Number;
    const double b = items[place()].Number;
    const double c = items[place()].Number;
    const double pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
    size_t lt = lo;
    size_t i = lo;
    size_t gt = hi;
    uint64_t less = 0;
    uint64_t equal = 0;
    while (i < gt) {
      if (items[i].Number < pivot) {
        less += items[i].Count;
        std::swap(items[lt++], items[i++]);
      } else if (items[i].Number > pivot) {
        std::swap(items[i], items[--gt]);
      } else {
        equal += items[i].Count;
        ++i;
      }
    }
    if (target <= less) {
      hi = lt;
    } else if (target <= less + equal) {
      return {pivot, gt, dropped + less + equal};
    } else {
      target -= less + equal;
      dropped += less + equal;
      largestDropped = pivot;
      lo = gt;
    }
  }
  if (lo == hi) return {largestDropped.value_or(0), lo, dropped};
  std::sort(items.begin() + static_cast<std::ptrdiff_t>(lo), items.begin() + static_cast<std::ptrdiff_t>(hi), byNumber);
  uint64_t running = 0;
  size_t at = hi - 1;
  for (size_t i = lo; i < hi; ++i) {
    running += items[i].Count;
    if (running >= target) {
      at = i;
      break;
    }
  }
  // Items right of the range are greater than all of it.
  return {items[at].Number, at + 1, dropped + running};
}

// Weighted rank ceil(total * fraction), at least 1.
uint64_t QuantileRank(uint64_t total, double fraction) {
  return std::max<uint64_t>(static_cast<uint64_t>(std::ceil(static_cast<double>(total) * fraction)), 1);
}

// The number at weighted rank ceil(total * fraction) (at least 1) of
// `items`, which are reordered.
template <class Pair>
double QuantileBySelection(std::span<Pair> items, uint64_t total, double fraction) {
  return SelectRank(items, QuantileRank(total, fraction)).Number;
}

// The quartiles and median of `items` (`total` their counts), as three
// QuantileBySelection calls would give them, in about the time of one: the
// median's selection leaves the numbers up to it on one side, where the
// lower quartile is looked for (its rank is no higher than the median's),
// and the others on the other side.
template <class Pair>
Quartiles QuartilesBySplits(std::span<Pair> items, uint64_t total) {
  Quartiles q;
  const uint64_t upperRank = QuantileRank(total, 0.75);
  const RankSplit median = SelectRank(items, std::max<uint64_t>((total + 1) / 2, 1));
  q.Median = median.Number;
  q.Q1 = SelectRank(items.first(median.Split), QuantileRank(total, 0.25)).Number;
  q.Q3 = upperRank <= median.CountBefore
             ? median.Number
             : SelectRank(items.subspan(median.Split), upperRank - median.CountBefore).Number;
  return q;
}

// From this many items on, quartiles are placed by a sample first.
constexpr size_t kSampledQuartilesFrom = 32768;

// QuartilesBySplits' answer for many items, found mostly without moving
// them: the partitions of a selection branch on every item at random, and
// on millions of numbers that is most of its time. A sample of the items,
// sorted, gives each of the three ranks a window of numbers it very likely
// falls in; one pass then counts, for each rank, the occurrences below its
// window and gathers the items inside it, and the rank is selected among
// those few. A rank the sample misplaced (its window does not hold it) is
// selected over all the items, as before; the numbers are the same either
// way, since each is the number at its weighted rank.
template <class Pair>
Quartiles QuartilesBySelection(std::span<Pair> items, uint64_t total) {
  if (items.size() < kSampledQuartilesFrom) return QuartilesBySplits(items, total);
  const uint64_t ranks[3] = {QuantileRank(total, 0.25), std::max<uint64_t>((total + 1) / 2, 1),
                             QuantileRank(total, 0.75)};
  // Items spread evenly over the list, by number, with their weights.
  constexpr size_t kSample = 8192;
  std::vector<std::pair<double, uint64_t>> sample(kSample);
  for (size_t i = 0; i < kSample; ++i) {
    const Pair& item = items[i * items.size() / kSample];
    sample[i] = {item.Number, item.Count};
  }
  std::sort(sample.begin(), sample.end());
  uint64_t sampleTotal = 0;
  for (const auto& [number, count] : sample) sampleTotal += count;
  // The sample's number at weighted share `share` of its weight.
  auto at = [&](double share) {
    const auto target = std::max<uint64_t>(
        1, static_cast<uint64_t>(std::ceil(std::clamp(share, 0.0, 1.0) * static_cast<double>(sampleTotal))));
    uint64_t running = 0;
    for (const auto& [number, count] : sample) {
      running += count;
      if (running >= target) return number;
    }
    return sample.back().first;
  };
  // Four standard errors of a quartile taken from a sample of this size.
  constexpr double kMargin = 0.02;
  double low[3], high[3];
  uint64_t below[3] = {0, 0, 0};
  std::vector<Pair> window[3];
  // A window that would hold more than this many items (the weight sits in
  // a few numbers at its ends) stops gathering, and its rank is selected
  // over all the items: the windows never take much memory.
  const size_t most = items.size() / 8;
  bool full[3] = {false, false, false};
  for (int k = 0; k < 3; ++k) {
    const double share = static_cast<double>(ranks[k]) / static_cast<double>(total);
    low[k] = at(share - kMargin);
    high[k] = at(share + kMargin);
    window[k].reserve(items.size() / 16);
  }
  for (const Pair& item : items) {
    for (int k = 0; k < 3; ++k) {
      if (item.Number < low[k]) {
        below[k] += item.Count;
      } else if (item.Number <= high[k] && !full[k]) {
        if (window[k].size() == most) {
          full[k] = true;
        } else {
          window[k].push_back(item);
        }
      }
    }
  }
  double found[3];
  for (int k = 0; k < 3; ++k) {
    uint64_t inside = 0;
    for (const Pair& item : window[k]) inside += item.Count;
    if (!full[k] && below[k] < ranks[k] && ranks[k] <= below[k] + inside) {
      found[k] = SelectRank(std::span<Pair>(window[k]), ranks[k] - below[k]).Number;
    } else {
      found[k] = SelectRank(items, ranks[k]).Number;
    }
  }
  return {found[0], found[1], found[2]};
}

// How far outside the fences `number` lies, in fence widths.
double iqrDistanceFromFences(double number, double lower, double upper) {
  const double width = upper - lower;
  if (!(width > 0) || !std::isfinite(width)) return 0;
  double distance = 0;
  if (number < lower) distance = (lower - number) / width;
  if (number > upper) distance = (number - upper) / width;
  // A gap wider than the double range is still only "very far".
  return std::isfinite(distance) ? distance : std::numeric_limits<double>::max();
}

// `s` without the character `drop`, and with `from` turned into `to`, in
// `buffer` when it fits (no allocation for the short values numbers are),
// else in `spill`.
std::string_view Rewrite(std::string_view s, char drop, char from, char to, char (&buffer)[64], std::string& spill) {
  char* out = buffer;
  if (s.size() > sizeof buffer) {
    spill.resize(s.size());
    out = spill.data();
  }
  size_t n = 0;
  for (char c : s) {
    if (c == drop) continue;
    out[n++] = c == from ? to : c;
  }
  return std::string_view(out, n);
}

// Whether `s` cannot be a number whatever its grouping. A number's first
// character other than "," and "." is a sign or a digit ("inf" and "nan"
// are not numbers), no number holds a character other than letters,
// digits, ".", ",", "+", "-" and "_", and a sign after the first character
// follows an exponent's letter ("e", or "p" in a hexadecimal float), with
// only "," or "." between that either reading may drop: phone numbers,
// ISO dates and words fail here, before any copy is made.
bool CannotBeNumber(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ',' || s[i] == '.')) ++i;
  if (i == s.size()) return true;
  const char first = s[i];
  if (!((first >= '0' && first <= '9') || first == '+' || first == '-')) return true;
  // The last character before this one other than "," and ".".
  char before = first;
  for (++i; i < s.size(); ++i) {
    const char c = s[i];
    const bool possible = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                          c == ',' || c == '+' || c == '-' || c == '_';
    if (!possible) return true;
    if ((c == '+' || c == '-') && before != 'e' && before != 'E' && before != 'p' && before != 'P') return true;
    if (c != ',' && c != '.') before = c;
  }
  return false;
}

// The candidates that can still be admitted under a cap. Every admitted
// candidate after the first brings at least one occurrence, so only the
// cap + 1 least (by CandidateLess) are ever looked at; the rest are dropped
// as they come instead of holding a candidate for every value of a
// near-unique column. kNoCap keeps everything; a cap of 0 keeps nothing.
class CappedCandidates {
 public:
  explicit CappedCandidates(uint64_t cap) : cap_(cap) {}

  void Add(const Candidate& c) {
    if (cap_ == 0) return;
    items_.push_back(c);
    if (cap_ != kNoCap && items_.size() >= 2 * cap_ + 64) {
      const size_t keep = static_cast<size_t>(cap_ + 1);
      std::nth_element(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(keep), items_.end(),
                       CandidateLess);
      items_.resize(keep);
    }
  }
  bool empty() const { return items_.empty(); }
  std::vector<Candidate>& items() { return items_; }

 private:
  uint64_t cap_;
  std::vector<Candidate> items_;
};

}  // namespace

void addOutlierItem(model::OutlierSummary& summary, model::OutlierItem item) {
  summary.Total += static_cast<int>(item.Count);
  for (const std::string& reason : item.Reasons) summary.ByReason[reason] += static_cast<int>(item.Count);
  summary.Items.push_back(std::move(item));
}

void finalizeSeverity(model::OutlierSummary& summary) {
  if (summary.Total <= 0) {
    summary.Severity.clear();
    return;
  }
  auto count = [&](std::string_view reason) {
    auto it = summary.ByReason.find(std::string(reason));
    return it == summary.ByReason.end() ? 0 : it->second;
  };
  if (count(kReasonUnexpectedValue) >= 1) {
    summary.Severity = "Severe";
  } else if (count(kReasonNearConstant) == 0) {
    summary.Severity = "Notable";
  } else {
    summary.Severity = "Investigate";
  }
}

namespace {

// parseNumberFlexible's readings that need the value rewritten: without its
// "," when it has one (`commas`), then in continental form.
[[gnu::noinline]] std::optional<double> ParseRewritten(std::string_view value, bool commas) {
  char buffer[64];
  std::string spill;
  if (commas) {
    if (auto n = ParseFloat64(Rewrite(value, ',', 0, 0, buffer, spill))) return n;
  }
  // Continental form: "." groups thousands, "," marks the decimals.
  return ParseFloat64(Rewrite(value, '.', ',', '.', buffer, spill));
}

}  // namespace

std::optional<double> parseNumberFlexible(std::string_view value, bool trim) {
  if (trim) value = TrimSpace(value);
  // Phone numbers, dates and words end here, mostly within their first few
  // characters; reading them as floats first would cost more.
  if (CannotBeNumber(value)) return std::nullopt;
  // The value as it is first, which is how nearly every number comes. A
  // value ParseFloat64 reads holds no ",", so this is the first reading
  // whether or not the value has one. Its answer is handed on as it is:
  // copying an optional double through the stack stalls on every value.
  if (auto n = ParseFloat64(value)) return n;
  // Rewritten readings need a "," or a ".".
  const bool commas = value.find(',') != std::string_view::npos;
  if (!commas && value.find('.') == std::string_view::npos) return std::nullopt;
  return ParseRewritten(value, commas);
}

double weightedQuantileFromPairs(const std::vector<NumberCount>& sorted, uint64_t total, double fraction) {
  uint64_t target = static_cast<uint64_t>(std::ceil(static_cast<double>(total) * fraction));
  return ValueAtRank(sorted, std::max<uint64_t>(target, 1));
}

double weightedQuantileBySelection(std::span<NumberCount> pairs, uint64_t total, double fraction) {
  return QuantileBySelection(pairs, total, fraction);
}

Quartiles weightedQuartilesBySelection(std::span<NumberCount> pairs, uint64_t total) {
  return QuartilesBySelection(pairs, total);
}

int weightedMedianFromHist(const std::vector<uint64_t>& hist, uint64_t total) {
  const uint64_t target = (total + 1) / 2;
  uint64_t running = 0;
  for (size_t length = 0; length < hist.size(); ++length) {
    running += hist[length];
    if (running >= target) return static_cast<int>(length);
  }
  return static_cast<int>(hist.size() / 2);
}

void ScoreNumericOutliers(const run::RuntimeContext&, model::FieldProfile& fp, const ResolvedOutlierConfig& cfg) {
  if (!cfg.Enabled || !cfg.UseIQRForNumeric || fp.ValuesDict.empty()) return;
  // A parsed value and the number of its dictionary entry: half the size of
  // a NumberCount, which matters when a column holds millions of numbers.
  struct NumberEntry {
    double Number;
    uint32_t Count;
    uint32_t Entry;
  };
  // Reserved whole: growing a list of millions of pairs copies it and
  // touches twice the memory. On small pages: it is written in order and
  // read a few times over, so huge pages would save no page walks, and
  // fresh ones cost five times as much where the hypervisor took them back
  // (at 5 million rows, Created's 4.8 million numbers: 0.98 of the time).
  std::vector<NumberEntry, LargePageAllocator<NumberEntry, false>> pairs;
  pairs.reserve(fp.ValuesDict.size());
  uint64_t parsed = 0;
  uint64_t failed = 0;
  uint32_t entry = 0;
  // A column typed as numbers had its values read once already: a value the
  // float reader took reads the same here (it has no blanks to trim and no
  // grouping to rewrite), and only the others are parsed again. This is the
  // last walk that needs them: what it has read is let go of as it goes, so
  // that they and the list made of them are not both held whole.
  model::ValueDictionary::NumberList numbers = fp.ValuesDict.TakeNumbers();
  constexpr uint32_t kReleaseEvery = 1u << 16;
  // Only a list of its own mapping gives pages back (a small one is the
  // heap's).
  const bool release = numbers.capacity() * sizeof(double) >= kHugePageBytes;
  for (const auto& [value, refs] : fp.ValuesDict) {
    const uint32_t index = entry++;
    if (release && index % kReleaseEvery == 0 && index > 0) {
      ReleasePages(numbers.data() + (index - kReleaseEvery), kReleaseEvery * sizeof(double));
    }
    if (refs.Count == 0) continue;
    if (!numbers.empty() && !std::isnan(numbers[index])) {
      pairs.push_back({numbers[index], refs.Count, index});
      parsed += refs.Count;
      continue;
    }
    // Only finite numbers are parsed; "inf" and "nan" count as text.
    std::optional<double> n = parseNumberFlexible(value, cfg.TrimWhitespace);
    if (n) {
      pairs.push_back({*n, refs.Count, index});
      parsed += refs.Count;
    } else {
      failed += refs.Count;
    }
  }
  if (parsed < 5) return;
  const std::span<NumberEntry> all(pairs);
  // Only three ranks are needed, so select them rather than sort millions of
  // pairs; the candidates below are ordered on their own.
  const Quartiles quartiles = QuartilesBySelection(all, parsed);
  const double q1 = quartiles.Q1;
  const double q3 = quartiles.Q3;
  const double median = quartiles.Median;
  const double iqr = q3 - q1;
  model::FieldStats& stats = fp.Stats;
  stats.NumericQ1 = q1;
  stats.NumericMedian = median;
  stats.NumericQ3 = q3;
  stats.NumericIQR = iqr;
  stats.NumericCount = static_cast<uint32_t>(parsed);
  stats.NumericFailedCount = static_cast<uint32_t>(failed);
  const double k = cfg.IQRFenceK > 0 ? cfg.IQRFenceK : 1.5;
  // Quartiles near the ends of the double range can make the spread or the
  // fences overflow; such a field has no usable fences and flags nothing.
  double lower = q1 - k * iqr;
  double upper = q3 + k * iqr;
  // Amounts, quantities and sizes grow by factors, and their spread is
  // skewed: Tukey fences on the plain values cut into the long upper tail
  // that such a column naturally has. When nearly every number is positive,
  // fences are also taken on the logarithms, kLogFenceK spreads out, and the
  // wider of each pair is used.
  bool logScale = false;
  {
    uint64_t positive = 0;
    for (const NumberEntry& p : all) {
      if (p.Number > 0) positive += p.Count;
    }
    if (static_cast<double>(positive) >= kLogScalePositiveShare * static_cast<double>(parsed) && positive >= 5) {
      // The logarithm keeps the order of positive numbers, and a quantile
      // here is one of the numbers: the quartiles of the logarithms are the
      // logarithms of the positive numbers' quartiles, found without a
      // second list as long as the first.
      // When every number is positive they are the quartiles already found.
      double pq1 = q1;
      double pq3 = q3;
      if (positive < parsed) {
        const auto positives =
            std::partition(all.begin(), all.end(), [](const NumberEntry& p) { return p.Number > 0; });
        const std::span<NumberEntry> positiveOnes(all.begin(), positives);
        const Quartiles positiveQuartiles = QuartilesBySelection(positiveOnes, positive);
        pq1 = positiveQuartiles.Q1;
        pq3 = positiveQuartiles.Q3;
      }
      const double lq1 = std::log(pq1);
      const double lq3 = std::log(pq3);
      const double spread = lq3 - lq1;
      const double logK = std::max(k, kLogFenceK);
      if (spread > 0 && std::isfinite(spread)) {
        logScale = true;
        // The wider of the two: a small positive amount is seldom a typing
        // error, and on evenly spread values the plain fences are the wider.
        lower = std::min(lower, std::exp(lq1 - logK * spread));
        upper = std::max(upper, std::exp(lq3 + logK * spread));
      }
    }
  }
  if ((!logScale && !(iqr > 0)) || !std::isfinite(iqr) || !std::isfinite(lower) || !std::isfinite(upper)) {
    stats.NumericIQR = std::isfinite(iqr) ? iqr : 0;
    stats.NumericLowerFence = q1;
    stats.NumericUpperFence = q3;
    return;
  }
  stats.NumericLowerFence = lower;
  stats.NumericUpperFence = upper;

  const uint64_t cap = CapOf(cfg.MaxFlaggedPercent, parsed);
  CappedCandidates candidates(cap);
  const auto entries = fp.ValuesDict.begin();
  for (const NumberEntry& p : all) {
    if (p.Number >= lower && p.Number <= upper) continue;
    candidates.Add({entries[p.Entry].first(), p.Count, iqrDistanceFromFences(p.Number, lower, upper), p.Number < lower});
  }
  model::OutlierSummary& summary = EnsureSummary(fp);
  AddCapped(summary, candidates.items(), cap, [&](const Candidate& c) {
    return Item(c.Value, c.Count, PercentOf(c.Count, parsed), c.Below ? kReasonNumericLow : kReasonNumericHigh);
  });
  finalizeSeverity(summary);
}

void ScoreCategoricalOutliers(const run::RuntimeContext&, model::FieldProfile& fp,
                              const ResolvedOutlierConfig& cfg) {
  if (!cfg.Enabled || fp.ValuesDict.empty() || fp.TotalCount <= fp.NullCount) return;
  const uint64_t denominator = fp.TotalCount - fp.NullCount;

  CappedCandidates candidates(CapOf(cfg.MaxFlaggedPercent, denominator));
  std::string_view topValue;
  uint32_t topCount = 0;
  for (const auto& [value, refs] : fp.ValuesDict) {
    const uint32_t c = refs.Count;
    if (c == 0) continue;
    const std::string_view raw(value);
    if (c > topCount || (c == topCount && raw < topValue)) {
      topCount = c;
      topValue = raw;
    }
    const bool rare = (cfg.MinRareCount > 0 && c < static_cast<uint32_t>(cfg.MinRareCount)) ||
                      (cfg.MinRarePercent > 0 && PercentOf(c, denominator) < cfg.MinRarePercent);
    if (rare) candidates.Add({raw, c, 0, false});
  }

  model::OutlierSummary& summary = EnsureSummary(fp);
  const double topPercent = PercentOf(topCount, denominator);
  if (topCount > 0 && cfg.NearConstantDominance > 0 && topPercent >= cfg.NearConstantDominance) {
    addOutlierItem(summary, Item(topValue, topCount, topPercent, kReasonNearConstant));
  }

  std::unordered_set<std::string> allowed;
  for (const std::string& v : cfg.AllowedValues) allowed.insert(normalizeRaw(v, cfg));
  // Alias keys are normalised like the values looked up in them, so a
  // lower-case alias still applies when values are case-folded.
  std::unordered_map<std::string, std::string> aliases;
  for (const auto& [from, to] : cfg.Aliases) aliases.emplace(normalizeRaw(from, cfg), normalizeRaw(to, cfg));
  capSeverity(candidates.items(), denominator, summary, cfg, [&](const Candidate& c) {
    model::OutlierItem item = Item(c.Value, c.Count, PercentOf(c.Count, denominator), kReasonRareCategory);
    if (!allowed.empty()) {
      std::string key = normalizeRaw(c.Value, cfg);
      if (auto alias = aliases.find(key); alias != aliases.end()) key = alias->second;
      if (!allowed.contains(key)) item.Reasons.emplace_back(kReasonUnexpectedValue);
    }
    return item;
  });
  finalizeSeverity(summary);
}

void ScoreLengthOutliers(const run::RuntimeContext&, model::FieldProfile& fp, const ResolvedOutlierConfig& cfg) {
  if (!cfg.Enabled || !cfg.UseMADForLength || fp.ValuesDict.empty()) return;
  if (cfg.IgnoreFreeText && fp.AverageLength > cfg.FreeTextAvgLenThreshold) return;

  std::vector<uint64_t> bins;
  bool trimmed = false;
  if (!fp.LengthBins.empty()) {
    bins.assign(fp.LengthBins.begin(), fp.LengthBins.end());
  } else {
    trimmed = cfg.TrimWhitespace;
    bins.assign(kDictionaryLengthBins, 0);
    bool any = false;
    for (const auto& [value, refs] : fp.ValuesDict) {
      if (refs.Count == 0) continue;
      const std::string_view v = trimmed ? TrimSpace(value) : std::string_view(value);
      bins[std::min(v.size(), kDictionaryLengthBins - 1)] += refs.Count;
      any = true;
    }
    if (!any) return;
  }
  uint64_t total = 0;
  for (uint64_t n : bins) total += n;
  if (total == 0) return;

  const int median = weightedMedianFromHist(bins, total);
  std::vector<uint64_t> deviations(bins.size(), 0);
  for (size_t length = 0; length < bins.size(); ++length) {
    deviations[static_cast<size_t>(std::abs(static_cast<int>(length) - median))] += bins[length];
  }
  const int mad = weightedMedianFromHist(deviations, total);
  if (mad == 0) return;

  const double k = cfg.LengthMADK > 0 ? cfg.LengthMADK : 7;
  const double lower = median - k * mad;
  const double upper = median + k * mad;
  model::FieldStats& stats = fp.Stats;
  stats.MedianLength = median;
  stats.MADLength = mad;
  stats.LengthLowerBound = lower;
  stats.LengthUpperBound = upper;
  stats.LengthWasTrimmed = trimmed;
  stats.LengthHistTotal = static_cast<uint32_t>(total);

  const uint64_t cap = CapOf(cfg.MaxFlaggedPercent, total);
  CappedCandidates candidates(cap);
  for (const auto& [value, refs] : fp.ValuesDict) {
    if (refs.Count == 0) continue;
    const std::string_view raw(value);
    const double length = static_cast<double>(trimmed ? TrimSpace(raw).size() : raw.size());
    if (length >= lower && length <= upper) continue;
    candidates.Add({raw, refs.Count, std::abs(length - median), length < lower});
  }
  if (candidates.empty()) return;
  model::OutlierSummary& summary = EnsureSummary(fp);
  AddCapped(summary, candidates.items(), cap, [&](const Candidate& c) {
    return Item(c.Value, c.Count, PercentOf(c.Count, total), c.Below ? kReasonLengthShort : kReasonLengthLong);
  });
  finalizeSeverity(summary);
}

void AppendDuplicateOutliers(const model::FieldProfile& fp, model::OutlierSummary& summary, int exampleLimit,
                             double maxFlaggedPercent) {
  if (fp.TotalCount == 0 || fp.ValuesDict.empty()) return;
  uint64_t cap = kNoCap;
  if (maxFlaggedPercent > 0) {
    const int64_t nonNull = static_cast<int64_t>(fp.TotalCount) - fp.NullCount;
    int64_t n = nonNull - fp.FailedCount;
    if (n <= 0) n = nonNull;
    // Rounded up: one repeated key is worth reporting even in a small file.
    if (n > 0) cap = static_cast<uint64_t>(std::ceil(maxFlaggedPercent * static_cast<double>(n) / 100.0));
  }
  // The repeated values are copied out before they are sorted: a dictionary
  // written out to a scratch file is read through a mapping, and sorting
  // views into it would read it all over again at random.
  ByteArena copies;
  std::vector<std::pair<std::string_view, uint32_t>> repeated;
  for (const auto& [value, refs] : fp.ValuesDict) {
    if (refs.Count > 1) repeated.emplace_back(copies.Copy(value), refs.Count);
  }
  std::sort(repeated.begin(), repeated.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  uint64_t running = 0;
  bool added = false;
  for (const auto& [value, count] : repeated) {
    running += count;
    if (running > cap) break;
    model::OutlierItem item;
    item.Value = std::string(value);
    item.Count = count;
    item.Percent = PercentOf(count, fp.TotalCount);
    item.Reasons = {std::string(kReasonUnexpectedDuplicate)};
    addOutlierItem(summary, std::move(item));
    added = true;
  }
  if (added) finalizeSeverity(summary);
}

}  // namespace quorvel::validate
