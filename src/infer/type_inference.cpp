#include "infer/type_inference.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "infer/calendar_date.h"
#include "infer/email_address.h"
#include "infer/predicates.h"
#include "infer/purity.h"
#include "util/parallel_for.h"

namespace quorvel::infer {
namespace {

// Share of the values the top mask must hold to stand alone, and the shares
// that let the top two masks describe the column together.
constexpr double kSingleStructureShare = 0.9;
constexpr double kFirstOfTwoShare = 0.55;
constexpr double kTwoStructuresShare = 0.9;

bool IsBooleanWord(std::string_view v) {
  static constexpr std::string_view kWords[] = {"t", "T", "f", "F", "true", "True", "TRUE", "false", "False", "FALSE"};
  return std::find(std::begin(kWords), std::end(kWords), v) != std::end(kWords);
}

size_t AsciiAlphaNumeric(std::string_view s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }));
}

// Digits mixed with punctuation and no letters.
std::string_view TypeOfPunctuatedNumber(std::string_view val, const ValueType& vt, const RuneMap& runeMap) {
  if (IsFloat(val)) return kTypeFloat;
  const size_t n = RemoveSpecialCharsRuneMap(val, runeMap).size();
  // 2020-01-31, 31/01/2020; 2021-02-30 has the shape but is no date.
  if (vt.Mask.size() == 10 && n == 8 && ParseCalendarDate(val)) return kTypeDate;
  if (val[0] == '0' || (val[0] == '+' && n > 9)) return kTypePhoneNumber;
  if (val.size() == 19 && n == 16) return kTypeCreditCard;  // 4111-1111-1111-1111
  if (vt.Currency && vt.Mask[0] == 'c') return kTypeCurrency;
  // A date followed by a time: 2020-01-31 12:00:00.
  if (n > 10 && AsciiAlphaNumeric(val.substr(0, 10)) == 8) return kTypeDateTime;
  return {};
}

uint32_t TruncateToCount(double v) {
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

model::FieldTypeProp DefaultRecord() {
  model::FieldTypeProp r;
  r.FieldType = kTypeString;
  r.Structure = kIrregular;
  r.PurityBand = kBandIrregular;
  r.Family = "AlphaNum:Mixed";
  r.Notes = {"No sample values available."};
  r.Init();
  return r;
}

// A value of the head of a column, copied out of its dictionary: a
// dictionary written out and merged back lets go of the pages a walk has
// read, and views held in the heap below would fault them in again on every
// comparison (most faults of type inference at 5 million rows).
using ValueCount = std::pair<std::string, uint32_t>;

// Count descending, then value ascending.
bool MoreFrequent(const ValueCount& a, const ValueCount& b) {
  return a.second != b.second ? a.second > b.second : a.first < b.first;
}
// MoreFrequent for a value still in the dictionary, not yet copied.
bool OutranksHead(std::string_view value, uint32_t count, const ValueCount& b) {
  return count != b.second ? count > b.second : value < std::string_view(b.first);
}

void InferField(model::FieldProfile& field, int topN, int batchSize, const RuneMap& runeMap,
                const config::PurityConfig* purity) {
  // The head of the column, the topN most frequent values, is kept in a heap
  // with the weakest of them on top, so the dictionary (a near-unique column
  // can hold millions of values) is neither copied nor sorted, and a value
  // whose count is below the weakest kept one is passed over without reading
  // its bytes. Values are distinct and MoreFrequent orders them totally, so
  // the head is the same as that of the whole list sorted.
  const size_t entries = field.ValuesDict.size();
  const size_t k = topN < 0 ? entries : std::min(entries, static_cast<size_t>(topN));
  std::vector<ValueCount> values;
  values.reserve(k);
  uint32_t singles = 0;
  for (const auto& entry : field.ValuesDict) {
    const uint32_t count = entry.second.Count;
    if (count == 1) ++singles;
    if (k == 0) continue;
    if (values.size() < k) {
      values.emplace_back(entry.first(), count);
      std::push_heap(values.begin(), values.end(), MoreFrequent);
      continue;
    }
    if (count < values.front().second) continue;
    if (!OutranksHead(entry.first(), count, values.front())) continue;
    std::pop_heap(values.begin(), values.end(), MoreFrequent);
    values.back().first.assign(entry.first());
    values.back().second = count;
    std::push_heap(values.begin(), values.end(), MoreFrequent);
  }
  std::sort(values.begin(), values.end(), MoreFrequent);

  field.TopNValues.clear();
  field.TopNValues.reserve(k);
  std::map<std::string, model::FieldTypeProp> types;
  for (size_t i = 0; i < k; ++i) {
    auto& [value, count] = values[i];
    ValueType vt = InferTypeFromValue(value, runeMap);
    field.TopNValues.push_back(model::KeyValuePair{std::move(value), count});
    if (vt.Type.empty()) continue;
    auto [it, created] = types.try_emplace(std::string(vt.Type));
    model::FieldTypeProp& record = it->second;
    if (created) {
      // The type's most frequent value speaks for its character mix.
      record.FieldType = vt.Type;
      record.CharacterMix = {vt.Letters, vt.Numbers, vt.Special, vt.Currency};
      record.Init();
    }
    record.Count += count;
    record.Add(vt.Mask, count);
  }

  model::FieldTypeProp winner = GetProbableType(types, purity);

  if (field.Exact || batchSize <= 0) {
    field.DistinctCount = static_cast<uint32_t>(entries);
    field.UniqueCount = singles;
  } else {
    // The dictionary stopped growing after batchSize rows: scale its counts
    // up to the whole column.
    field.DistinctCount = TruncateToCount(static_cast<double>(entries) / batchSize * field.TotalCount);
    field.UniqueCount = TruncateToCount(static_cast<double>(singles) / batchSize * field.TotalCount);
  }

  field.InferredDataType = winner.FieldType;
  field.InferredStructure = winner.Structure;
  field.InferredStructure2 = winner.Structure2;
  field.StructureCount = static_cast<uint32_t>(winner.StructureMap().size());

  const uint32_t populated = field.TotalCount > field.NullCount ? field.TotalCount - field.NullCount : 0;
  field.TopNStructures = SetStructures(winner.StructureMap(), populated);

  std::vector<const model::FieldTypeProp*> records;
  for (const auto& [name, record] : types) records.push_back(&record);
  std::stable_sort(records.begin(), records.end(),
                   [](const model::FieldTypeProp* a, const model::FieldTypeProp* b) { return a->Count > b->Count; });
  field.AltStructures.clear();
  for (const model::FieldTypeProp* record : records) {
    auto top = SetStructures(record->StructureMap(), populated);
    field.AltStructures.insert(field.AltStructures.end(), std::make_move_iterator(top.begin()),
                               std::make_move_iterator(top.end()));
  }

  field.ContainsLetters = winner.CharacterMix.ContainsLetters;
  field.ContainsNumbers = winner.CharacterMix.ContainsNumbers;
  field.ContainsSpecial = winner.CharacterMix.ContainsSpecial;
  field.ContainsCurrency = winner.CharacterMix.ContainsCurrency;
  field.FieldTypeProps = std::move(winner);
}

}  // namespace

ValueType InferTypeFromValue(std::string_view val, const RuneMap& runeMap) {
  ValueType vt;
  if (val.empty()) return vt;
  vt.Mask.reserve(val.size());
  bool email = false;
  bool triedEmail = false;
  ForEachRune(val, [&](Rune r) {
    char symbol = runeMap.Symbol(r.cp);
    vt.Mask.push_back(symbol);
    switch (symbol) {
      case 'l':
      case 'L':
        vt.Letters = true;
        break;
      case 'd':
        vt.Numbers = true;
        break;
      case 'c':
        vt.Currency = true;
        break;
      default:
        vt.Special = true;
    }
    // The whole value is the address candidate, so one parse settles it.
    if (r.cp == '@' && !triedEmail) {
      triedEmail = true;
      email = ParseMailAddress(val).has_value();
    }
  });

  if (email) {
    vt.Type = kTypeEmail;
  } else if (vt.Numbers && !vt.Letters && !vt.Special && ParseInt64(val)) {
    vt.Type = (val[0] == '0' && val.size() > 9) ? kTypePhoneNumber : kTypeInteger;
  } else if (vt.Numbers && vt.Special && !vt.Letters) {
    vt.Type = TypeOfPunctuatedNumber(val, vt, runeMap);
  }
  if (vt.Type.empty()) vt.Type = IsBooleanWord(val) ? kTypeBoolean : kTypeString;
  return vt;
}

void InferTypeFromCollection(const std::vector<model::FieldProfile*>& fields, int topN, int batchSize,
                             const config::PurityConfig* purity, int threads) {
  const RuneMap runeMap = BuildRuneMap();
  std::vector<model::FieldProfile*> order;
  for (model::FieldProfile* field : fields) {
    if (field) order.push_back(field);
  }
  // The costliest columns first, so that the threads finish together.
  std::stable_sort(order.begin(), order.end(), [](const model::FieldProfile* a, const model::FieldProfile* b) {
    return a->ValuesDict.size() > b->ValuesDict.size();
  });
  ParallelFor(order.size(), static_cast<size_t>(std::max(1, threads)),
              [&](size_t i) { InferField(*order[i], topN, batchSize, runeMap, purity); });
}

std::vector<model::FieldStructure> SetStructures(const std::map<std::string, uint32_t>& masks,
                                                   uint32_t populated) {
  std::vector<std::pair<const std::string*, uint32_t>> sorted;
  sorted.reserve(masks.size());
  for (const auto& [mask, count] : masks) sorted.emplace_back(&mask, count);
  const size_t keep = std::min(sorted.size(), kMaxStructures);
  // The map iterates masks in ascending order; ties keep it.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<model::FieldStructure> out;
  out.reserve(keep);
  for (size_t i = 0; i < keep; ++i) {
    double frequency = populated == 0 ? 0 : static_cast<double>(sorted[i].second) / populated;
    out.push_back(model::FieldStructure{*sorted[i].first, sorted[i].second, frequency});
  }
  return out;
}

model::FieldTypeProp GetProbableType(const std::map<std::string, model::FieldTypeProp>& types, const config::PurityConfig* purity) {
  PurityScore score = scorePurity(types, purity);
  if (score.Winner.empty()) return DefaultRecord();
  model::FieldTypeProp winner = types.at(score.Winner);
  winner.FieldType = score.Winner;
  winner.AltType = score.RunnerUp;
  winner.TypeConfidence = score.WinnerShare;
  winner.PurityBand = score.Band;
  refineStructure(winner);
  classifyFamily(winner);
  return winner;
}

void refineStructure(model::FieldTypeProp& record) {
  std::vector<std::pair<const std::string*, uint32_t>> masks;
  uint64_t total = 0;
  for (const auto& [mask, count] : record.StructureMap()) {
    if (count == 0) continue;
    masks.emplace_back(&mask, count);
    total += count;
  }
  record.Structure2.clear();
  if (masks.empty()) {
    record.Structure = kIrregular;
    record.StructureConfidence = 0;
    return;
  }
  std::stable_sort(masks.begin(), masks.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  const double s = static_cast<double>(total);
  const double ps1 = masks[0].second / s;
  if (ps1 >= kSingleStructureShare) {
    record.Structure = *masks[0].first;
  } else if (ps1 >= kFirstOfTwoShare &&
             static_cast<double>(masks[0].second + (masks.size() > 1 ? masks[1].second : 0)) / s >=
                 kTwoStructuresShare) {
    // The combined share is taken from the summed counts so that 60 % and
    // 30 % reach 90 % exactly.
    record.Structure = *masks[0].first;
    record.Structure2 = *masks[1].first;
  } else {
    record.Structure = kIrregular;
  }
  record.StructureConfidence = ps1;
}

}  // namespace quorvel::infer
