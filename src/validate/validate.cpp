/*
 * Resolves which checks apply to each field of a data source, runs them over the field's distinct
 * values and grades the outcome. ValidateDataSource drives the step: it resolves validators,
 * checks exact fields from their dictionaries, re-reads the source in pages for inexact ones, then
 * reports the raw texts kept while profiling. Both kinds of pass go through RunPass and write into
 * the profile itself: items, failure counts and the length histogram. ItemIndex finds the item of
 * a value and rule again, and KindCache shares the descriptive part between items.
 */
#include "validate/validate.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include <absl/container/flat_hash_set.h>
#include <absl/hash/hash.h>

#include "infer/char_maps.h"
#include "infer/predicates.h"
#include "ingest/source_input.h"
#include "mdm/lookup.h"
#include "util/logger.h"
#include "util/text.h"
#include "validate/dq_rules.h"
#include "validate/outliers.h"
#include "validate/paged_validate.h"
#include "validate/rule_fit.h"

namespace quorvel::validate {
namespace {

// These texts are compared with a catalogue rule's RuleType and also written into the items;
// kTrimPolicy and kNotNull serve as rule ids as well.
constexpr std::string_view kTrimPolicy = "TrimPolicy";
constexpr std::string_view kNotNull = "NotNull";
constexpr std::string_view kMaxLength = "MaxLength";
constexpr std::string_view kRegex = "Regex";
constexpr std::string_view kFormat = "Format";

// Without fillGapsOnly a later rule overwrites an earlier one; with it the first value set stays.
// If the field's own rules set MaxLength 10 and its type's say 20, the limit remains 10.
void ApplyRule(const model::DQRule& rule, model::ResolvedValidators& v, bool fillGapsOnly) {
  if (rule.RuleType == kNotNull) {
    if (fillGapsOnly && v.NotNullEnabled) return;
    v.NotNullEnabled = true;
    v.NotNullRuleId = std::string(kNotNull);
    v.NotNullSuggestion = rule.DefaultValue;
  } else if (rule.RuleType == kMaxLength && rule.MaxLength) {
    if (fillGapsOnly && v.MaxLength) return;
    v.MaxLength = *rule.MaxLength;
    // The id carries the limit, as in "MaxLength:10", so items made under different limits have
    // different rule ids.
    v.MaxLengthRuleId = "MaxLength:" + std::to_string(*rule.MaxLength);
  }
  // "Regex" and "Format" rules are carried by the catalogue's patterns and
  // the data type; other rule types describe values without a check here.
}

// Definitions with a compiled pattern that may apply to a field of
// `dataType`: those indexed under the data type, then the multi-type ones.
std::vector<const model::MDMFieldDefinition*> RegexCandidates(const run::RuntimeContext& ctx,
                                                           const std::string& dataType) {
  std::vector<const model::MDMFieldDefinition*> out;
  for (const std::string& key : {dataType, std::string("*")}) {
    auto it = ctx.RegexIndex.find(key);
    if (it == ctx.RegexIndex.end()) continue;
    for (const auto& def : it->second) {
      // The pointers are borrowed from ctx.RegexIndex and hold only while that index is left
      // unchanged. Dropping definitions without a compiled pattern here lets
      // BuildResolvedValidators dereference CompiledRegex freely.
      if (def && def->CompiledRegex) out.push_back(def.get());
    }
    // When the data type is itself "*", the second key would list the same definitions twice.
    if (dataType == "*") break;
  }
  return out;
}

// A dictionary element as references: the profile's dictionaries keep row
// numbers, page dictionaries only counts.
inline model::ValueReferences AsRefs(const model::ValueDictionary& values, const model::ValueDictionary::Entry& e) {
  return values.References(e);
}
// This pair of overloads and the CountOf pair below let one template walk both dictionary types.
// Only Count is filled in here, as a page entry has no row numbers to pass on.
inline model::ValueReferences AsRefs(const PageDictionary&, const PageDictionary::value_type& e) {
  model::ValueReferences refs;
  refs.Count = e.second;
  return refs;
}
inline uint32_t CountOf(const model::ValueTally& tally) { return tally.Count; }
inline uint32_t CountOf(uint32_t count) { return count; }

// The kept sample rows of a value, as many as the cap still allows.
void AppendSamples(std::vector<int32_t>& samples, const model::ValueReferences& refs, int cap) {
  // The cap is for the item as a whole, not for one call: with a cap of 5 and 3 rows already kept,
  // at most 2 more are taken.
  for (int i = 0; i < refs.RowCount() && static_cast<int>(samples.size()) < cap; ++i) samples.push_back(refs.Rows[i]);
}

// An empty list would reject every value, so the caller tests for that first and takes empty to
// mean no expectation.
bool HasExpectedDigits(std::string_view value, const std::vector<int>& expected) {
  const int digits = infer::CountDigits(value);
  return std::find(expected.begin(), expected.end(), digits) != expected.end();
}

std::string DigitList(const std::vector<int>& counts) {
  // Counts 10 and 11 give "10, 11", the form shown in the evidence.
  std::string out;
  for (int c : counts) out += (out.empty() ? "" : ", ") + std::to_string(c);
  return out;
}

// The kind of a new item of `fp` for a rule.
model::ValidationItemKind MakeKind(const model::FieldProfile& fp, std::string_view ruleType, std::string_view reason,
                                   std::string_view severity, std::string_view ruleId) {
  model::ValidationItemKind kind;
  kind.RuleType = std::string(ruleType);
  kind.Reason = std::string(reason);
  kind.Severity = std::string(severity);
  kind.RuleId = std::string(ruleId);
  kind.MDMType = fp.InferredMDMType;
  kind.MDMField = fp.InferredMDMField;
  return kind;
}

// No measured figure in a kind's evidence.
constexpr int64_t kUnmeasured = -1;
// The kind of the item that carries the values not kept one by one.
constexpr int64_t kTheRest = -2;

// The kinds of one field's items in one pass, each made once and shared by
// every item of that kind. A kind is known by its rule and, where its
// evidence carries one, the measured length or digit count; a field has a
// handful. `make` runs only for a kind not seen yet.
class KindCache {
 public:
  // Returns a new item with just its Kind set. ensureItem fills in the value, and bump or
  // RecordKept adds the counts.
  model::ValidationItem Item(std::string_view ruleType, std::string_view ruleId, int64_t measured,
                             absl::FunctionRef<model::ValidationItemKind()> make) {
    model::ValidationItem item;
    item.Kind = Get(ruleType, ruleId, measured, make);
    return item;
  }

 private:
  struct Known {
    std::string ruleType;
    std::string ruleId;
    int64_t measured;
    std::shared_ptr<const model::ValidationItemKind> kind;
  };

  std::shared_ptr<const model::ValidationItemKind> Get(std::string_view ruleType, std::string_view ruleId,
                                                       int64_t measured,
                                                       absl::FunctionRef<model::ValidationItemKind()> make) {
    // A linear search is enough for so few kinds, and comparing the number first avoids most
    // string comparisons. With MaxLength 10, values of 12 and 15 bytes make two kinds, and another
    // 12-byte value reuses the first.
    for (const Known& k : kinds_) {
      if (k.measured == measured && k.ruleId == ruleId && k.ruleType == ruleType) return k.kind;
    }
    // The kind is stored as const because many items point to it: a change made through one would
    // show in all of them.
    kinds_.push_back({std::string(ruleType), std::string(ruleId), measured,
                      std::make_shared<const model::ValidationItemKind>(make())});
    return kinds_.back().kind;
  }

  std::vector<Known> kinds_;
};

// Everything one pass needs about one field.
struct FieldPass {
  // The pass borrows the profile and its validators. The validators are those inside fp, so
  // fp.RuntimeValidators must not be reassigned while the pass runs.
  model::FieldProfile& fp;
  const model::ResolvedValidators& validators;
  ValuePredicate format;
  std::string formatRuleId;
  const ValidationPolicy& policy;
  // Starts empty, so it finds only items added during this pass.
  ItemIndex index;
  // Occurrences of values that failed at least one check, each value counted once however many
  // checks it fails.
  uint64_t failed = 0;
  // Occurrences of passing values by trimmed length, merged into
  // Stats.LengthArr once the field is done.
  std::vector<uint64_t> lengths;

  KindCache kinds;

  model::ValidationItemKind NewKind(std::string_view ruleType, std::string_view reason, std::string_view severity,
                                    std::string_view ruleId) const {
    return MakeKind(fp, ruleType, reason, severity, ruleId);
  }

  void Record(std::string_view raw, const model::ValueReferences& refs, std::string_view ruleType,
              std::string_view ruleId, absl::FunctionRef<model::ValidationItem()> make) {
    // Items are keyed by the raw text, not the trimmed one, so " a" and "a" stay apart. The make
    // callback runs only if no item exists yet for this text and rule.
    size_t pos = ensureItem(fp, index, raw, ruleType, ruleId, make);
    bump(fp, pos, refs, policy.RowSampleCapPerItem);
  }

  // Runs the checks on one distinct value, weighted by its occurrences. Each failed check gets its
  // own item, but the value adds to failed once: a padded value seen 5 times that also misses a
  // pattern gives two items of 5 and raises failed by 5.
  void Check(std::string_view raw, const model::ValueReferences& refs) {
    const std::string_view trimmed = TrimSpace(raw);
    bool bad = false;
    // Trimming only removes characters from the ends, so a different size is proof enough that the
    // text changed.
    if (trimmed.size() != raw.size()) {
      Record(raw, refs, kTrimPolicy, kTrimPolicy,
             [&] {
               return kinds.Item(kTrimPolicy, kTrimPolicy, kUnmeasured,
                                 [&] { return NewKind(kTrimPolicy, "TrimNeeded", "Warning", kTrimPolicy); });
             });
      bad = true;
    }
    if (validators.NotNullEnabled && trimmed.empty()) {
      // A missing value is reported, but neither failed nor measured.
      Record(raw, refs, kNotNull, validators.NotNullRuleId, [&] {
        return kinds.Item(kNotNull, validators.NotNullRuleId, kUnmeasured, [&] {
          model::ValidationItemKind kind = NewKind(kNotNull, "Missing", "Error", validators.NotNullRuleId);
          kind.Suggestion = validators.NotNullSuggestion;
          return kind;
        });
      });
      // Stopping here keeps a blank from also being reported as a pattern or format mismatch.
      // Without a NotNull rule a blank goes on through the later checks like other values.
      return;
    }
    // Both the limit and the observed length are in bytes of the trimmed text, the same measure
    // MeasureRuleFit uses, so a rule is enforced as it was fitted.
    if (validators.MaxLength && trimmed.size() > static_cast<size_t>(*validators.MaxLength)) {
      Record(raw, refs, kMaxLength, validators.MaxLengthRuleId, [&] {
        const auto observed = static_cast<int64_t>(trimmed.size());
        // The observed length is part of the cache key because the evidence states it; without it,
        // every long value would share the evidence of the first one.
        return kinds.Item(kMaxLength, validators.MaxLengthRuleId, observed, [&] {
          model::ValidationItemKind kind = NewKind(kMaxLength, "TooLong", "Error", validators.MaxLengthRuleId);
          kind.Evidence["observedLength"] = Json(observed);
          kind.Evidence["maxLength"] = Json(static_cast<int64_t>(*validators.MaxLength));
          return kind;
        });
      });
      bad = true;
    }
    for (const model::ResolvedRegex& re : validators.Regexes) {
      // A value has to match every resolved pattern, and each one it misses is recorded under its
      // own rule id. An entry without a compiled pattern is passed over.
      if (!re.Re || re2::RE2::PartialMatch(re2::StringPiece(trimmed.data(), trimmed.size()), *re.Re)) continue;
      Record(raw, refs, kRegex, re.RuleId, [&] {
        return kinds.Item(kRegex, re.RuleId, kUnmeasured, [&] {
          model::ValidationItemKind kind = NewKind(kRegex, "RegexMismatch", "Error", re.RuleId);
          kind.Evidence["patternId"] = Json(re.RuleId);
          return kind;
        });
      });
      bad = true;
    }
    // A null predicate means the format has no check. The digit test in the else branch is reached
    // only by values the predicate accepts, so a value gets at most one Format item.
    if (format && !format(trimmed)) {
      Record(raw, refs, kFormat, formatRuleId, [&] {
        return kinds.Item(kFormat, formatRuleId, kUnmeasured, [&] {
          model::ValidationItemKind kind = NewKind(kFormat, "InvalidFormat", "Error", formatRuleId);
          kind.Evidence["parser"] = Json(validators.Format->ParserTag);
          return kind;
        });
      });
      bad = true;
    } else if (format && !validators.Format->ExpectedDigits.empty() &&
               !HasExpectedDigits(trimmed, validators.Format->ExpectedDigits)) {
      Record(raw, refs, kFormat, formatRuleId, [&] {
        const auto observed = static_cast<int64_t>(infer::CountDigits(trimmed));
        // The predicate failure above uses the same rule id, so passing the digit count instead of
        // kUnmeasured is what keeps the two kinds of evidence apart.
        return kinds.Item(kFormat, formatRuleId, observed, [&] {
          model::ValidationItemKind kind = NewKind(kFormat, "InvalidFormat", "Error", formatRuleId);
          kind.Evidence["parser"] = Json("phone-digits");
          kind.Evidence["observedDigits"] = Json(observed);
          kind.Evidence["expectedDigits"] = Json(DigitList(validators.Format->ExpectedDigits));
          return kind;
        });
      });
      bad = true;
    }
    if (bad) {
      failed += refs.Count;
    } else {
      // The vector is indexed by length, so a 7-byte value needs 8 slots.
      if (trimmed.size() >= lengths.size()) lengths.resize(trimmed.size() + 1, 0);
      lengths[trimmed.size()] += refs.Count;
    }
  }

  void MergeLengths() {
    for (size_t length = 0; length < lengths.size(); ++length) {
      // Adding to the histogram instead of assigning lets successive pages build up one total.
      // Lengths that did not occur are skipped so that no empty entry is written for them.
      if (lengths[length] > 0) fp.Stats.LengthArr[static_cast<uint32_t>(length)] += static_cast<uint32_t>(lengths[length]);
    }
  }
};

// Checks every value of one dictionary and updates the profile's items, lengths, failures and
// severity. The caller must make sure that TotalCount exceeds NullCount, because the percentages
// divide by the difference.
template <class Dictionary>
void ValidateWithValidators(model::FieldProfile& fp, const Dictionary& values, const ValidationPolicy& policy) {
  const model::ResolvedValidators& v = fp.RuntimeValidators;
  // The members are initialised by position, so reordering the fields of FieldPass means changing
  // this line too. The last one, kinds, is left to its default.
  FieldPass pass{fp, v, nullptr, {}, policy, {}, 0, {}};
  if (v.Format) {
    pass.format = GetFormatPredicate(v.Format->Kind);
    pass.formatRuleId = "Format:" + v.Format->Kind;
  }
  // Marks where this pass's items begin, so the sort below leaves items from earlier passes where
  // they are.
  const size_t before = fp.Validation.Items.size();
  for (const auto& element : values) {
    const auto& [value, stored] = element;
    if (CountOf(stored) == 0) continue;
    pass.Check(value, AsRefs(values, element));
  }
  if constexpr (std::is_same_v<Dictionary, PageDictionary>) {
    // A page dictionary is a hash table whose order differs from run to
    // run; its items are put in value order so that the same file gives the
    // same report every time. A value's own items keep the order of the
    // checks.
    std::vector<model::ValidationItem>& items = fp.Validation.Items.Edit();
    // Sorting moves items and makes the positions held in pass.index stale, so it has to come
    // after the last call to Check.
    std::stable_sort(items.begin() + static_cast<std::ptrdiff_t>(before), items.end(),
                     [](const model::ValidationItem& a, const model::ValidationItem& b) { return a.Value < b.Value; });
  }
  pass.MergeLengths();
  const uint32_t nonNull = fp.TotalCount - fp.NullCount;
  // Every item is recomputed, those of earlier passes included, since its count may be old but the
  // divisor is common to all. An item with 5 occurrences among 200 non-null values gets 2.5.
  for (model::ValidationItem& item : fp.Validation.Items.Edit()) item.Percent = item.Count * 100.0 / nonNull;
  fp.FailedCount += static_cast<uint32_t>(pass.failed);
  FinalizeValidationSeverity(fp, nonNull, policy);
}

// Stands in for ValidateWithValidators when a field has no validators: it only fills the length
// histogram. No item is made and nothing counts as failed; a value that accepts turns down is just
// left out. Values are tested and measured as stored, without trimming.
template <class Dictionary>
void MeasureWithoutValidators(model::FieldProfile& fp, const Dictionary& values, ValuePredicate accepts) {
  std::vector<uint64_t> lengths;
  for (const auto& [value, entry] : values) {
    const uint32_t count = CountOf(entry);
    if (count == 0 || !accepts(value)) continue;
    const size_t length = std::string_view(value).size();
    if (length >= lengths.size()) lengths.resize(length + 1, 0);
    lengths[length] += count;
  }
  for (size_t length = 0; length < lengths.size(); ++length) {
    if (lengths[length] > 0) fp.Stats.LengthArr[static_cast<uint32_t>(length)] += static_cast<uint32_t>(lengths[length]);
  }
}

void ScoreExactFieldOutliers(run::RuntimeContext& ctx, const ProfileList& profiles) {
  for (const auto& fp : profiles) {
    // Every field's trail says which catalogue rules its values do not bear
    // out, before the checks leave them out and aggregation copies the
    // trail.
    NoteDroppedCatalogueRules(*fp, ctx);
    // Inexact fields get the trail note above but are not scored in this loop.
    if (!fp->Exact) continue;
    const model::MDMFieldDefinition* def = mdm::FindFieldDefinition(ctx, fp->InferredMDMType, fp->InferredMDMField);
    PreparedOutliers prepared = PrepareOutlierSummary(ctx, *fp, fp->InferredMDMType, def);
    // PrepareOutlierSummary decides whether the field has anything to score; without a summary its
    // Config is not used.
    if (!prepared.Summary) continue;
    LogDebug("in loop", fp->FieldName, def ? def->FieldName : std::string("<nil>"), fp->InferredMDMField,
        fp->InferredMDMType);
    ScoreValidatedFieldOutliers(ctx, *fp, prepared.Config);
  }
}

// Adds one kept raw text's occurrences to the item for (raw, rule type,
// rule), made with `make` on first use.
void RecordKept(model::FieldProfile& fp, ItemIndex& index, const model::RawValueSample::Entry& kept,
                std::string_view ruleType, std::string_view ruleId, int sampleCap,
                absl::FunctionRef<model::ValidationItem()> make) {
  // ensureItem may grow the list, so the reference is taken from the position it returns, and
  // nothing further down adds an item while the reference is in use.
  model::ValidationItem& item = fp.Validation.Items.Edit()[ensureItem(fp, index, kept.Raw, ruleType, ruleId, make)];
  item.Count += kept.Count;
  fp.Validation.Total += static_cast<int>(kept.Count);
  fp.Validation.ByReason[item.Kind->Reason] += static_cast<int>(kept.Count);
  for (int32_t row : kept.Rows) {
    // The cap covers the whole item, and a cap of 0 keeps no rows at all.
    if (static_cast<int>(item.SampleRowNumbers.size()) >= sampleCap) break;
    item.SampleRowNumbers.push_back(row);
  }
}


}  // namespace

// Turns the raw texts kept by the profile into TrimPolicy and NotNull items, with their row
// numbers. ValidateDataSource calls it after the passes, so the closing loop and the grading see
// the items of all of them.
void ReportKeptRawValues(model::FieldProfile& fp, const ValidationPolicy& policy) {
  const model::ResolvedValidators& v = fp.RuntimeValidators;
  // Nulls are reported only under a NotNull rule; without one they are not a finding.
  const bool missing = v.NotNullEnabled && fp.NullCount > 0;
  // With nothing to add, the percentages and severity set by the passes stay as they are.
  if (fp.TrimmedValues.empty() && !missing) return;
  // A new index knows none of the items the passes made, so texts are merged only with others
  // reported in this call.
  ItemIndex index;
  KindCache kinds;
  const int cap = policy.RowSampleCapPerItem;
  for (const model::RawValueSample::Entry& kept : fp.TrimmedValues.Entries()) {
    RecordKept(fp, index, kept, kTrimPolicy, kTrimPolicy, cap,
               [&] {
                 return kinds.Item(kTrimPolicy, kTrimPolicy, kUnmeasured,
                                   [&] { return MakeKind(fp, kTrimPolicy, "TrimNeeded", "Warning", kTrimPolicy); });
               });
  }
  if (const uint64_t more = fp.TrimmedValues.Untracked(); more > 0) {
    // Beyond the texts kept one by one: one item carries the rest.
    const model::RawValueSample::Entry rest{"", static_cast<uint32_t>(more), {}};
    RecordKept(fp, index, rest, kTrimPolicy, kTrimPolicy, cap, [&] {
      // The separate number keeps this kind from being answered with the plain TrimPolicy kind
      // already in the cache, which would lose the otherValues evidence.
      return kinds.Item(kTrimPolicy, kTrimPolicy, kTheRest, [&] {
        model::ValidationItemKind kind = MakeKind(fp, kTrimPolicy, "TrimNeeded", "Warning", kTrimPolicy);
        kind.Evidence["otherValues"] = Json("further values needing trimming, not kept one by one");
        return kind;
      });
    });
  }
  if (missing) {
    for (const model::RawValueSample::Entry& kept : fp.NullValues.Entries()) {
      RecordKept(fp, index, kept, kNotNull, v.NotNullRuleId, cap, [&] {
        return kinds.Item(kNotNull, v.NotNullRuleId, kUnmeasured, [&] {
          model::ValidationItemKind kind = MakeKind(fp, kNotNull, "Missing", "Error", v.NotNullRuleId);
          kind.Suggestion = v.NotNullSuggestion;
          return kind;
        });
      });
    }
    if (const uint64_t more = fp.NullValues.Untracked(); more > 0) {
      // The remainder goes under the empty text. If an empty text was itself among the kept nulls,
      // its item already exists and simply takes the extra count, so no second item or special
      // evidence is needed.
      const model::RawValueSample::Entry rest{"", static_cast<uint32_t>(more), {}};
      RecordKept(fp, index, rest, kNotNull, v.NotNullRuleId, cap, [&] {
        return kinds.Item(kNotNull, v.NotNullRuleId, kUnmeasured, [&] {
          model::ValidationItemKind kind = MakeKind(fp, kNotNull, "Missing", "Error", v.NotNullRuleId);
          kind.Suggestion = v.NotNullSuggestion;
          return kind;
        });
      });
    }
  }
  const uint32_t nonNull = fp.TotalCount - fp.NullCount;
  // Unlike in RunPass, nonNull can be 0 here, as a column of nothing but nulls still reports them;
  // such items get a percentage of 0.
  for (model::ValidationItem& item : fp.Validation.Items.Edit()) item.Percent = nonNull ? item.Count * 100.0 / nonNull : 0;
  FinalizeValidationSeverity(fp, nonNull, policy);
}

namespace {

// The data source's profiles in header order; profiles the header does not
// name follow in name order.
ProfileList OrderedProfiles(const model::DataSourceRuntime& runtime) {
  ProfileList ordered;
  std::set<std::string> taken;
  for (const std::string& name : runtime.Fields) {
    auto it = runtime.DataProfile.find(name);
    // The order of the tests matters: a name is marked as taken only once a profile was found for
    // it. A header naming the same column twice yields its profile once, at the first position.
    if (it == runtime.DataProfile.end() || !it->second || !taken.insert(name).second) continue;
    ordered.push_back(it->second);
  }
  for (const auto& [name, fp] : runtime.DataProfile) {
    if (fp && !taken.contains(name)) ordered.push_back(fp);
  }
  return ordered;
}

// Re-reads the data source for its inexact fields: the kept bytes of a
// stream, pasted text, or the file its connection string names.
Status RunPagedPass(config::DataSource& ds, run::RuntimeContext& ctx, const ProfileList& profiles) {
  // The caller must have checked that ds.Runtime is set; ValidateDataSource returns early when it
  // is not.
  const model::DataSourceRuntime& runtime = *ds.Runtime;
  // A delimiter of 0 means none was configured, and a comma is used.
  const char delimiter = static_cast<char>(ds.Config.Delimiter ? ds.Config.Delimiter : ',');
  const std::string name = ds.Config.Name.empty() ? ds.ID : ds.Config.Name;
  LogDebug("***In Paged Validation", profiles.size(), name, delimiter);
  Result<ingest::SourceInput> input = ingest::SourceInput::Open(ds);
  if (!input.ok()) {
    Log("Error opening file during Paged Validation", input.error());
    // The error goes back to ValidateDataSource, which logs it and still finishes the step for the
    // other fields.
    return input.error();
  }
  CsvReader reader = input->Reader(PagedReaderOptions(delimiter));
  return RunPagedValidateOnReader(reader, name, kValidationPageSize, runtime.Fields, ctx, profiles,
                                  kStepValidationPolicy);
}

}  // namespace

// ---- Validator resolution ------------------------------------------------

void applyDQRules(const std::vector<model::DQRule>& rules, model::ResolvedValidators& v) {
  // Rules are applied in list order, so of two MaxLength rules the last one wins.
  for (const model::DQRule& rule : rules) ApplyRule(rule, v, false);
}

void applyDQRulesFillGaps(const std::vector<model::DQRule>& rules, model::ResolvedValidators& v) {
  // Must follow applyDQRules on the same validators, since it fills only what is still unset.
  // Within this list the first rule of a kind wins.
  for (const model::DQRule& rule : rules) ApplyRule(rule, v, true);
}

// Has the form type, dot, field name, ":Regex". It identifies a pattern in items and in their
// patternId evidence.
std::string regexRuleID(const model::MDMFieldDefinition& def) { return def.MDMType + "." + def.FieldName + ":Regex"; }

// The first text is the Kind that GetFormatPredicate looks up, and the second is the parser tag
// shown in evidence. Types not listed, such as plain strings, get no format check.
std::optional<model::ResolvedFormat> DefaultResolvedFormatForType(std::string_view dataType) {
  const std::string_view t = infer::NormalizeDataType(dataType);
  if (t == "bool") return model::ResolvedFormat{"bool", "bool"};
  if (t == "date") return model::ResolvedFormat{"date", "date-auto"};
  if (t == "email") return model::ResolvedFormat{"email", "email"};
  if (t == "float") return model::ResolvedFormat{"float", "float"};
  if (t == "integer") return model::ResolvedFormat{"integer", "int"};
  if (t == "currency") return model::ResolvedFormat{"currency", "currency-basic"};
  if (t == "creditcard") return model::ResolvedFormat{"creditcard", "luhn"};
  if (t == "phonenumber") return model::ResolvedFormat{"phonenumber", "phone-basic"};
  return std::nullopt;
}

// Has to know every Kind that DefaultResolvedFormatForType hands out. For an unknown one it
// returns null, and FieldPass::Check then skips the format test without a message.
ValuePredicate GetFormatPredicate(std::string_view kind) {
  if (kind == "bool") return infer::IsBool;
  if (kind == "date") return infer::IsDate;
  // Validators hold emails to IsRoutableEmail, whereas GetFuncByType uses IsEmail for fields
  // without validators.
  if (kind == "email") return infer::IsRoutableEmail;
  if (kind == "float") return infer::IsFloat;
  if (kind == "integer") return infer::IsInteger;
  if (kind == "currency") return infer::IsCurrency;
  if (kind == "creditcard") return infer::IsCreditCard;
  if (kind == "phonenumber") return infer::IsPhoneNumber;
  return nullptr;
}

// Collects the checks for one field: the rules of its own definition first, its type's rules for
// what is still unset, then patterns, then the format of its data type. The profile is only read,
// so the caller stores the result.
model::ResolvedValidators BuildResolvedValidators(const run::RuntimeContext& ctx, const model::FieldProfile& fp) {
  model::ResolvedValidators v;
  // Catalogue rules and patterns are checked only where the field's own
  // values bear them out (rule_fit.h). Rule kinds without a check here are
  // passed on unmeasured.
  const double minFit = MinRuleFit(ctx);
  auto fitting = [&](const std::vector<model::DQRule>& rules) {
    std::vector<model::DQRule> kept;
    for (const model::DQRule& rule : rules) {
      const bool checked = rule.RuleType == kNotNull || rule.RuleType == kMaxLength;
      // A rule that cannot be measured is kept, so a column without values still has its catalogue
      // rules.
      if (!checked || RuleFitsData(MeasureRuleFit(rule, fp), minFit)) kept.push_back(rule);
    }
    return kept;
  };
  const model::MDMFieldDefinition* def = mdm::FindFieldDefinition(ctx, fp.InferredMDMType, fp.InferredMDMField);
  if (def && !def->DQRules.empty()) applyDQRules(fitting(def->DQRules), v);
  const model::MDMFieldDefinition* typeDef = mdm::FindTypeDefinition(ctx, fp.InferredMDMType);
  // Because the fit is tested before rules are applied, a field rule dropped for its fit leaves a
  // gap the type may fill. If the field's MaxLength 5 is dropped, the type's MaxLength 50 takes
  // effect, provided it fits.
  if (typeDef && !typeDef->DQRules.empty()) applyDQRulesFillGaps(fitting(typeDef->DQRules), v);

  // Patterns of the field's own definition; when it has none, those of its
  // MDM type.
  const std::vector<const model::MDMFieldDefinition*> candidates = RegexCandidates(ctx, fp.InferredDataType);
  std::vector<const model::MDMFieldDefinition*> chosen;
  if (def) {
    for (const model::MDMFieldDefinition* c : candidates) {
      // A definition without an MDM type matches on the field name alone.
      if (c->FieldName == def->FieldName && (def->MDMType.empty() || c->MDMType == def->MDMType)) chosen.push_back(c);
    }
  }
  // Reached both when no definition was found and when the one found has no pattern for this data
  // type.
  if (chosen.empty() && !fp.InferredMDMType.empty()) {
    for (const model::MDMFieldDefinition* c : candidates) {
      if (c->MDMType == fp.InferredMDMType) chosen.push_back(c);
    }
  }
  std::set<std::string> seen;
  for (const model::MDMFieldDefinition* c : chosen) {
    // The same pattern text may occur in several definitions; it is checked once, under the id of
    // the first. Marking it as seen before measuring also spares a second measurement of a pattern
    // that did not fit.
    if (!seen.insert(c->Regex).second) continue;
    if (!RuleFitsData(MeasureRegexFit(*c->CompiledRegex, fp), minFit)) continue;
    v.Regexes.push_back(model::ResolvedRegex{regexRuleID(*c), c->RegexDescription, c->CompiledRegex});
  }

  // The format follows from the inferred data type alone and is not tested for fit.
  v.Format = DefaultResolvedFormatForType(fp.InferredDataType);
  return v;
}

// ---- Passes ----------------------------------------------------------------

std::vector<int> FitPhoneDigits(const model::FieldProfile& fp) {
  // Occurrences of well-formed numbers by their count of digits.
  std::map<int, uint64_t> byDigits;
  // Counts only numbers that IsPhoneNumber accepts, so malformed entries do not pull the shares
  // down.
  uint64_t total = 0;
  for (const auto& [value, refs] : fp.ValuesDict) {
    if (refs.Count == 0 || !infer::IsPhoneNumber(value)) continue;
    byDigits[infer::CountDigits(value)] += refs.Count;
    total += refs.Count;
  }
  // Too few numbers give no expectation, and the empty result turns the digit check off.
  if (total < kMinPhoneSample) return {};
  std::vector<std::pair<uint64_t, int>> ranked;
  for (const auto& [digits, count] : byDigits) ranked.emplace_back(count, digits);
  // Puts the most frequent digit count first; on equal occurrences the larger digit count leads.
  // With 900 ten-digit and 100 seven-digit numbers, the order is (900, 10), (100, 7).
  std::sort(ranked.begin(), ranked.end(), std::greater<>());
  std::vector<int> expected;
  uint64_t covered = 0;
  for (const auto& [count, digits] : ranked) {
    // The list runs from frequent to rare, so the first count below the minimum share ends the
    // search. In the example above, 7 is kept only if 100 is at least kMinDigitShare of 1,000.
    if (static_cast<double>(count) < kMinDigitShare * static_cast<double>(total)) break;
    // One more common count than allowed means the column has no clear shape, so the whole
    // expectation is given up and not merely cut short.
    if (expected.size() == kMaxDigitCounts) return {};
    expected.push_back(digits);
    covered += count;
  }
  // Numbers written in many ways (a column of several countries' numbers)
  // give no expectation.
  if (static_cast<double>(covered) < kMinDigitCoverage * static_cast<double>(total)) return {};
  // Ranking left the counts ordered by frequency; ascending order makes the list in the evidence
  // easier to read.
  std::sort(expected.begin(), expected.end());
  return expected;
}

// Chooses the test that RunPass uses only for a field without validators, where it decides which
// values enter the length histogram.
ValuePredicate GetFuncByType(const model::FieldProfile& fp) {
  const std::string& t = fp.InferredDataType;
  if (t == "bool") return infer::IsBool;
  if (t == "date") return infer::IsDate;
  if (t == "email") return infer::IsEmail;
  if (t == "float") return infer::IsFloat;
  if (t == "integer") return infer::IsInteger;
  if (t == "currency") return infer::IsCurrency;
  if (t == "creditcard") return infer::IsCreditCard;
  if (t == "phonenumber") return infer::IsPhoneNumber;
  // Strings are told apart by the characters seen in the column: letters alone, letters with
  // digits, or digits alone. A column containing special or currency characters falls through to
  // HasLength.
  if (t == "string" && !fp.ContainsSpecial && !fp.ContainsCurrency) {
    if (fp.ContainsLetters && !fp.ContainsNumbers) return infer::ValidateOnlyLetters;
    if (fp.ContainsLetters && fp.ContainsNumbers) return infer::ValidateAlphaNumeric;
    if (fp.ContainsNumbers) return infer::ValidateInteger;
  }
  return infer::HasLength;
}

std::vector<FunctionMap> BuildFunctionMap(const ProfileList& profiles) {
  std::vector<FunctionMap> out;
  out.reserve(profiles.size());
  for (const auto& fp : profiles) {
    if (!fp) continue;
    // Every value of a unique text field is different: nothing to check.
    if (fp->InferredDataType == "string" && fp->UniqueCount == fp->TotalCount) continue;
    out.push_back(FunctionMap{fp->FieldName, GetFuncByType(*fp), fp});
  }
  return out;
}

namespace {

// The pass of ValidateAllByValueDict over the dictionaries `dictionaryOf`
// gives (null: none).
template <class DictionaryOf>
Status RunPass(run::RuntimeContext& ctx, const ProfileList& profiles, const ValidationPolicy& policy, bool exact,
               DictionaryOf dictionaryOf) {
  infer::BuildValidationRuneMap();
  for (const FunctionMap& entry : BuildFunctionMap(profiles)) {
    model::FieldProfile& fp = *entry.FieldProfile;
    LogDebug("***Processing Function Map:", entry.FieldName, fp.Exact, exact);
    const auto* values = dictionaryOf(fp);
    // The exact flag splits the work: the dictionary pass takes exact fields and the paged pass
    // the others, so no field is checked by both.
    if (fp.Exact != exact || values == nullptr || values->empty()) {
      LogDebug("Bailing out on:", entry.FieldName);
      continue;
    }
    // Keeps the unsigned subtraction in ValidateWithValidators from wrapping and its divisor above
    // zero.
    if (fp.TotalCount <= fp.NullCount) continue;
    if (!fp.RuntimeValidators.HasValidators()) {
      // Resolved by the step already; a field resolved to none is looked at
      // again in case it was never resolved.
      fp.RuntimeValidators = BuildResolvedValidators(ctx, fp);
    }
    // Asked again because the lines above may just have resolved validators for the field.
    if (fp.RuntimeValidators.HasValidators()) {
      ValidateWithValidators(fp, *values, policy);
    } else {
      MeasureWithoutValidators(fp, *values, entry.Function);
    }
  }
  LogDebug("Post validation");
  return Status::Ok();
}

}  // namespace

Status ValidateAllByValueDict(run::RuntimeContext& ctx, const ProfileList& profiles, const ValidationPolicy& policy,
                              bool exact) {
  // Gives a pointer into the profile, so the dictionary is walked in place and must not be changed
  // during the pass.
  return RunPass(ctx, profiles, policy, exact, [](const model::FieldProfile& fp) { return &fp.ValuesDict; });
}

Status ValidatePageByValueDict(run::RuntimeContext& ctx, const ProfileList& profiles,
                               const ValidationPolicy& policy,
                               absl::FunctionRef<const PageDictionary*(const model::FieldProfile&)> pageOf) {
  // Pages serve inexact fields only, hence the fixed false. A field for which pageOf returns null
  // is skipped for that page.
  return RunPass(ctx, profiles, policy, false, pageOf);
}

// ---- Items -----------------------------------------------------------------

struct ItemIndex::State {
  // The (rule type, rule id) pairs seen, by slot; a field has a handful.
  std::vector<std::pair<std::string, std::string>> rules;
  // The items the entries point into, as of the last call.
  const std::vector<model::ValidationItem>* items = nullptr;

  // Holds positions instead of texts, so the value is stored once, in the item, and the entry
  // stays valid when the item list reallocates.
  struct Entry {
    uint32_t item;
    uint32_t rule;
  };
  // The lookup key: a value can be searched for without building an item or copying its text.
  struct Probe {
    std::string_view value;
    uint32_t rule;
  };
  struct Hash {
    using is_transparent = void;
    const State* state;
    // Builds a Probe from the item so that an entry and a lookup for the same value hash alike.
    // The table also hashes stored entries when it grows, so state->items must point to the
    // current list before any operation on it.
    size_t operator()(const Entry& e) const { return (*this)(Probe{(*state->items)[e.item].Value, e.rule}); }
    size_t operator()(const Probe& p) const { return absl::HashOf(p.value, p.rule); }
  };
  struct Eq {
    using is_transparent = void;
    const State* state;
    Probe Of(const Entry& e) const { return Probe{(*state->items)[e.item].Value, e.rule}; }
    static const Probe& Of(const Probe& p) { return p; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      const Probe x = Of(a);
      const Probe y = Of(b);
      // The rule slot is compared first, as it is cheaper than the text.
      return x.rule == y.rule && x.value == y.value;
    }
  };
  // The hasher and comparer keep the address of this State, so it must not be moved or copied.
  // ItemIndex therefore owns it through a pointer, and moving an index hands over only that
  // pointer.
  absl::flat_hash_set<Entry, Hash, Eq> entries{0, Hash{this}, Eq{this}};

  std::optional<uint32_t> Slot(std::string_view ruleType, std::string_view ruleId) const {
    for (size_t i = 0; i < rules.size(); ++i) {
      if (rules[i].first == ruleType && rules[i].second == ruleId) return static_cast<uint32_t>(i);
    }
    return std::nullopt;
  }
};

ItemIndex::ItemIndex() : state_(std::make_unique<State>()) {}
// Defined after State because destroying the unique_ptr needs the complete type.
ItemIndex::~ItemIndex() = default;
ItemIndex::ItemIndex(ItemIndex&&) noexcept = default;
ItemIndex& ItemIndex::operator=(ItemIndex&&) noexcept = default;

std::optional<size_t> ItemIndex::Find(const std::vector<model::ValidationItem>& items, std::string_view value,
                                      std::string_view ruleType, std::string_view ruleId) const {
  const std::optional<uint32_t> rule = state_->Slot(ruleType, ruleId);
  // A rule without a slot has never had an item inserted, so the table need not be searched.
  if (!rule) return std::nullopt;
  // Refreshed on each call because entries read their values through this pointer. The method can
  // be const since it changes the State behind state_, not the pointer itself.
  state_->items = &items;
  auto it = state_->entries.find(State::Probe{value, *rule});
  if (it == state_->entries.end()) return std::nullopt;
  return it->item;
}

// The item at this position must already carry its final Value, because hashing the new entry
// reads it. Changing a Value or moving an item afterwards would make the entry unfindable.
void ItemIndex::Insert(const std::vector<model::ValidationItem>& items, size_t position, std::string_view ruleType,
                       std::string_view ruleId) {
  std::optional<uint32_t> rule = state_->Slot(ruleType, ruleId);
  if (!rule) {
    rule = static_cast<uint32_t>(state_->rules.size());
    state_->rules.emplace_back(std::string(ruleType), std::string(ruleId));
  }
  state_->items = &items;
  state_->entries.insert(State::Entry{static_cast<uint32_t>(position), *rule});
}

size_t ensureItem(model::FieldProfile& fp, ItemIndex& index, std::string_view raw, std::string_view ruleType,
                  std::string_view ruleId, absl::FunctionRef<model::ValidationItem()> make) {
  // Returns a position rather than a reference, since a later push_back can move the items.
  std::vector<model::ValidationItem>& items = fp.Validation.Items.Edit();
  if (const std::optional<size_t> found = index.Find(items, raw, ruleType, ruleId)) return *found;
  items.push_back(make());
  // Must come before Insert, which hashes this text. The items own their value, so raw need only
  // last for the call.
  items.back().Value = std::string(raw);
  index.Insert(items, items.size() - 1, ruleType, ruleId);
  return items.size() - 1;
}

// Adds the same occurrences to the item, the field's total and the tally of its reason, which
// keeps the three in step. The item must already have its Kind.
void bump(model::FieldProfile& fp, size_t item, const model::ValueReferences& refs, int sampleCap) {
  model::ValidationItem& it = fp.Validation.Items.Edit()[item];
  it.Count += refs.Count;
  fp.Validation.Total += static_cast<int>(refs.Count);
  fp.Validation.ByReason[it.Kind->Reason] += static_cast<int>(refs.Count);
  // A cap of 0 or less keeps no row numbers, though the counts are still added.
  if (sampleCap > 0) AppendSamples(it.SampleRowNumbers, refs, sampleCap);
}

// Grades the field from all the items it has so far, not from running totals, so it can be called
// again after each page or report. Counts are occurrences, not items: one item of 40 weighs more
// than ten items of 1.
void FinalizeValidationSeverity(model::FieldProfile& fp, uint32_t nonNull, const ValidationPolicy& policy) {
  uint64_t errors = 0;
  uint64_t warnings = 0;
  for (const model::ValidationItem& item : fp.Validation.Items) {
    if (item.Kind->Severity == "Error") errors += item.Count;
    if (item.Kind->Severity == "Warning") warnings += item.Count;
  }
  if (nonNull == 0) {
    // Only missing values can be reported on a column without values; a
    // required column that is empty throughout is an error.
    fp.Validation.Severity = errors > 0 ? "Error" : "Info";
    return;
  }
  // As a double it makes the rates below real divisions. Either test is enough: 3 errors in 1,000
  // values miss a rate threshold of 0.01 but still make an Error if ErrorMinCount is 3. Errors too
  // few for that do not count towards Warning.
  const double n = nonNull;
  // A grade needs at least one occurrence of its kind, whatever the minimum
  // counts are set to.
  if (errors > 0 && (errors / n >= policy.ErrorRateThreshold || errors >= static_cast<uint64_t>(policy.ErrorMinCount))) {
    fp.Validation.Severity = "Error";
  } else if (warnings > 0 &&
             (warnings / n >= policy.WarnRateThreshold || warnings >= static_cast<uint64_t>(policy.WarnMinCount))) {
    fp.Validation.Severity = "Warning";
  } else {
    fp.Validation.Severity = "Info";
  }
}

// ---- The step ----------------------------------------------------------------

Status ValidateDataSource(config::FlowStep& step, run::RuntimeContext& ctx) {
  // A step without a data source or without profiled data has nothing to validate, which is not an
  // error.
  if (!step.DataSource || !step.DataSource->Runtime) {
    LogDebug("***Validating Datasource***", 0);
    return Status::Ok();
  }
  config::DataSource& ds = *step.DataSource;
  model::DataSourceRuntime& runtime = *ds.Runtime;
  LogDebug("***Validating Datasource***", runtime.DataProfile.size());

  const ProfileList profiles = OrderedProfiles(runtime);
  // Scores exact fields before their validators are resolved and before a pass adds any item.
  ScoreExactFieldOutliers(ctx, profiles);

  bool anyInexact = false;
  for (const auto& fp : profiles) {
    // Gives a grade to fields that no later pass touches; one that is already set is kept.
    if (fp->Validation.Severity.empty()) fp->Validation.Severity = "Info";
    fp->RuntimeValidators = BuildResolvedValidators(ctx, *fp);
    if (fp->RuntimeValidators.Format && fp->RuntimeValidators.Format->Kind == "phonenumber") {
      // Learned from the field's own numbers, so the check finds those that differ from the
      // column's habit. RunPass resolves again only fields without validators and so does not lose
      // these counts.
      fp->RuntimeValidators.Format->ExpectedDigits = FitPhoneDigits(*fp);
    }
    anyInexact = anyInexact || !fp->Exact;
  }

  (void)ValidateAllByValueDict(ctx, profiles, kStepValidationPolicy, true);
  if (anyInexact) {
    Status paged = RunPagedPass(ds, ctx, profiles);
    // A failed re-read is logged and the step goes on, so exact fields keep their results and the
    // loop below still runs for every profile.
    if (!paged.ok()) Log("paged validation of", ds.ID, "stopped:", paged.error());
  } else {
    LogDebug("No paged validation needed for", ds.ID);
  }

  for (const auto& fp : profiles) {
    // Comes after both passes because it recomputes percentages and severity over all items of the
    // field.
    ReportKeptRawValues(*fp, kStepValidationPolicy);
    // A column failing on most of its values has as many items as rows;
    // the list's spare capacity goes before the report copies it.
    if (!fp->Validation.Items.empty()) fp->Validation.Items.Edit().shrink_to_fit();
    // Called last, when the passes have added their lengths and every item is in place.
    fp->SingleFieldStats();
  }
  return Status::Ok();
}

}  // namespace quorvel::validate
