/*
 * Converts validation reports and resolved validators to and from JSON. An item's document is flat
 * although its rule texts live in a shared ValidationItemKind, so the item template takes both
 * objects and interleaves their members. Writing draws on the shared kind, while reading builds a
 * new one for each item. Compiled patterns go one way only: they are written but not read back.
 */
#include "model/validation_types.h"

#include <type_traits>

#include "util/json_members.h"

namespace quorvel::model {
namespace {

// The item's members in document order; the kind's are interleaved with
// the item's own.
template <class Item, class Kind, class Fn>
void ForEachItemMember(Item& v, Kind& k, Fn&& fn) {
  fn("Value", v.Value);
  fn("Count", v.Count);
  fn("Percent", v.Percent, OmitZero{});
  fn("RuleType", k.RuleType);
  fn("Reason", k.Reason);
  fn("Severity", k.Severity);
  fn("Suggestion", k.Suggestion, OmitEmpty{});
  fn("Evidence", k.Evidence, OmitEmpty{});
  fn("SampleRowNumbers", v.SampleRowNumbers, OmitEmpty{});
  fn("RuleId", k.RuleId, OmitEmpty{});
  fn("MDMType", k.MDMType, OmitEmpty{});
  fn("MDMField", k.MDMField, OmitEmpty{});
}

template <class Record, class Fn>
void ForEachSummaryMember(Record& v, Fn&& fn) {
  fn("Total", v.Total);
  fn("ByReason", v.ByReason);
  fn("Severity", v.Severity);
  // Writing sees a const summary and reads the shared list through get(). Reading needs a list it
  // can change, which Edit() gives; the branch is chosen at compile time because Edit() does not
  // fit a const record.
  if constexpr (std::is_const_v<Record>) {
    fn("Items", v.Items.get());
  } else {
    fn("Items", v.Items.Edit());
  }
}

template <class Record, class Fn>
void ForEachFormatMember(Record& v, Fn&& fn) {
  fn("Kind", v.Kind);
  fn("ParserTag", v.ParserTag);
  fn("ExpectedDigits", v.ExpectedDigits, OmitEmpty{});
}

template <class Record, class Fn>
void ForEachValidatorsMember(Record& v, Fn&& fn) {
  fn("NotNullEnabled", v.NotNullEnabled);
  fn("NotNullRuleId", v.NotNullRuleId);
  fn("NotNullSuggestion", v.NotNullSuggestion);
  fn("MaxLength", v.MaxLength);
  fn("MaxLengthRuleId", v.MaxLengthRuleId);
  // Compiled patterns have no document form to be read back from.
  fn("Regexes", v.Regexes, WriteOnly{});
  fn("Format", v.Format);
}

}  // namespace

const std::shared_ptr<const ValidationItemKind>& EmptyValidationItemKind() {
  // Made once, on first use, and never deleted, so items created or destroyed during program
  // shutdown can still refer to it.
  static const auto* const kEmpty =
      new std::shared_ptr<const ValidationItemKind>(std::make_shared<const ValidationItemKind>());
  return *kEmpty;
}

void WriteJson(JsonWriter& w, const ValidationItem& v) {
  w.BeginObject();
  // An item whose Kind was set to null is written with the empty kind's texts rather than
  // dereferenced.
  ForEachItemMember(v, v.Kind ? *v.Kind : *EmptyValidationItemKind(), MemberWriter(w));
  w.EndObject();
}

void WriteJson(JsonWriter& w, const ValidationSummary& v) {
  w.BeginObject();
  ForEachSummaryMember(v, MemberWriter(w));
  w.EndObject();
}

void WriteJson(JsonWriter& w, const ResolvedRegex& v) {
  w.BeginObject();
  WriteMember(w, "RuleId", v.RuleId);
  WriteMember(w, "Desc", v.Desc);
  // A compiled pattern has no document form of its own; its text is in Desc
  // and in the MDM definition.
  w.Key("Re");
  // Re is written as an empty object, so the key is present but carries nothing of the pattern.
  w.BeginObject();
  w.EndObject();
  w.EndObject();
}

void WriteJson(JsonWriter& w, const ResolvedFormat& v) {
  w.BeginObject();
  ForEachFormatMember(v, MemberWriter(w));
  w.EndObject();
}

void WriteJson(JsonWriter& w, const ResolvedValidators& v) {
  w.BeginObject();
  ForEachValidatorsMember(v, MemberWriter(w));
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, ValidationItem& v) {
  // Filled while still mutable, then stored as pointer to const. Items read back therefore don't
  // share kinds, even when their texts are equal; compare the kinds by value, not by pointer.
  auto kind = std::make_shared<ValidationItemKind>();
  ForEachItemMember(v, *kind, MemberReader(r, j));
  v.Kind = std::move(kind);
}

void ReadJson(JsonReader& r, const Json& j, ValidationSummary& v) { ForEachSummaryMember(v, MemberReader(r, j)); }

void ReadJson(JsonReader& r, const Json& j, ResolvedFormat& v) { ForEachFormatMember(v, MemberReader(r, j)); }

// Since Regexes is write-only, a fresh record whose document held nothing but regexes reports no
// validators after reading.
void ReadJson(JsonReader& r, const Json& j, ResolvedValidators& v) { ForEachValidatorsMember(v, MemberReader(r, j)); }

}  // namespace quorvel::model
