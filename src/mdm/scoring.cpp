/*
 * Scores field profiles against catalogue definitions and settles which field keeps each MDM
 * field. MDMInferType applies pinned overrides first and then hands the profiles to InferMDMTypes,
 * which scores the unpinned ones one at a time through GetMDMFieldType. That method collects
 * signals per definition in a CandidateSet, clamps and ranks the totals, and turns to
 * legacyDeterministicPick when the best total is under the floor. ResolveUniqueByScore must run
 * last, because it compares the trails that scoring left on the profiles.
 */
#include "mdm/scoring.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "util/logger.h"
#include "util/text_format.h"

namespace quorvel::mdm {
namespace {

using model::FieldProfile;

// One shared object stands for "no match". InferMDMTypes dereferences the result without a null
// test and recognises this case by the empty MDMType.
const model::MDMFieldDefinitionRef& EmptyDefinition() {
  static const model::MDMFieldDefinitionRef empty = std::make_shared<const model::MDMFieldDefinition>();
  return empty;
}

// Identifies a definition by type and field name in any ASCII letter case, so two objects
// differing only in case share one candidate. The same key is the last tie-break in RanksBefore.
std::string CandidateKey(const model::MDMFieldDefinition& def) { return AsciiLower(def.MDMType + "|" + def.FieldName); }

// The candidates of one scoring run, in the order they were first seen; each
// definition is a candidate at most once.
class CandidateSet {
 public:
  // The reference points into a vector, so the next call that adds a candidate may invalidate it.
  // Finish with one candidate before asking for another.
  MDMCandidate& For(const model::MDMFieldDefinitionRef& def) {
    auto [it, inserted] = index_.try_emplace(CandidateKey(*def), list_.size());
    if (inserted) list_.push_back(MDMCandidate{def});
    return list_[it->second];
  }
  std::vector<MDMCandidate>& list() { return list_; }

 private:
  // Holds positions rather than pointers, because list_ may move its elements as it grows. Sorting
  // through list() makes the positions stale, so ranking has to come after the last For.
  std::map<std::string, size_t> index_;
  std::vector<MDMCandidate> list_;
};

model::MDMFieldDefinitionRef Lookup(const run::RuntimeContext& ctx, const std::string& key) {
  auto it = ctx.MDMDefinitions.find(key);
  return it == ctx.MDMDefinitions.end() ? nullptr : it->second;
}

// The name cut at every single character outside [0-9A-Za-z]; runs of
// separators leave empty pieces, which hold no words.
std::vector<std::string> SplitPieces(const std::string& name) {
  // Starting with one piece keeps back() valid for an empty name. "E-mail__Addr" gives "E",
  // "mail", "" and "Addr"; each byte of a non-ASCII character also acts as a separator.
  std::vector<std::string> pieces(1);
  for (char c : name) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (alnum) {
      pieces.back().push_back(c);
    } else {
      pieces.emplace_back();
    }
  }
  return pieces;
}

std::string Join(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& p : pieces) out += p;
  return out;
}

// PartialMatch is unanchored: a pattern without ^ and $ also accepts a value that merely contains
// a match. One failing value rejects the definition, a definition without a compiled regex never
// matches, and an empty value list yields true.
bool AllTopValuesMatch(const model::MDMFieldDefinition& def, const model::FieldProfile& fp) {
  if (!def.CompiledRegex) return false;
  for (const auto& kv : fp.TopNValues) {
    if (!RE2::PartialMatch(kv.Key, *def.CompiledRegex)) return false;
  }
  return true;
}

// Data types agree for a direct or no-special alias hit: a multi-type
// definition, or a declared data type equal to the field's.
bool dtypeCompat(const model::MDMFieldDefinition& def, const model::FieldProfile& fp) {
  return def.HasMultipleDT || (!def.DataType.empty() && def.DataType == fp.InferredDataType);
}

// The soft-token test is looser: an undeclared data type agrees with an
// undeclared field type.
bool softTokenCompat(const model::MDMFieldDefinition& def, const model::FieldProfile& fp) {
  return def.HasMultipleDT || def.DataType == fp.InferredDataType;
}

// Ordering of ranked candidates; each key decides only beyond `eps`, and the
// last one (distinct per candidate) makes the order total.
bool RanksBefore(const MDMCandidate& a, const MDMCandidate& b, double eps) {
  // With eps 1e-6, scores 0.5000001 and 0.5 count as equal and the direct-alias flag decides next.
  if (std::fabs(a.Score - b.Score) > eps) return a.Score > b.Score;
  if (std::fabs(a.AliasExact - b.AliasExact) > eps) return a.AliasExact > b.AliasExact;
  if (std::fabs(a.RegexStrong - b.RegexStrong) > eps) return a.RegexStrong > b.RegexStrong;
  return CandidateKey(*a.Def) < CandidateKey(*b.Def);
}

// Stable insertion sort: an epsilon comparison is not a strict weak order,
// which std::stable_sort requires; candidate lists are short.
void RankCandidates(std::vector<MDMCandidate>& cands, double eps) {
  for (size_t i = 1; i < cands.size(); ++i) {
    MDMCandidate c = std::move(cands[i]);
    size_t j = i;
    while (j > 0 && RanksBefore(c, cands[j - 1], eps)) {
      cands[j] = std::move(cands[j - 1]);
      --j;
    }
    cands[j] = std::move(c);
  }
}

std::string FormatFixed2(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// MDMFieldMap keeps only fields that have a type.
void RecordField(run::RuntimeContext& ctx, const std::string& mdmType, const std::string& field) {
  if (mdmType.empty()) return;
  ctx.AddFieldToMDM(mdmType, field);
}

// Adds the weights as recorded, so unlike InferredScore the sum is not capped at 1 and can still
// separate two fields that were both clamped to 1.
double TrailScore(const model::FieldProfile& fp) {
  double sum = 0;
  for (const model::WhyTrail& w : fp.InferenceWhy) sum += w.Weight;
  return sum;
}

}  // namespace

ScoringWeights ScoringWeights::ForContext(const run::RuntimeContext& ctx) {
  if (!ctx.UserConfig) return Defaults();
  const config::MDMInferenceConfig& c = ctx.UserConfig->ProfileConfig.MDMInference;
  const config::MDMWeights& w = c.Weights;
  // A block of zeros was never loaded (a context built without settings).
  bool loaded = w.AliasExact != 0 || w.AliasNoSpecial != 0 || w.AliasSoftToken != 0 || w.RegexAllTopN != 0 ||
                w.PCSAgreeBoost != 0 || w.DTypeCompatBoost != 0 || c.ScoreFloor != 0 || c.TieBreakEps != 0;
  if (!loaded) return Defaults();
  // The block is taken whole, without mixing in defaults: a weight left at zero beside non-zero
  // ones stays zero, and AddWhy then drops that signal.
  ScoringWeights out;
  out.AliasExact = w.AliasExact;
  out.AliasNoSpecial = w.AliasNoSpecial;
  out.AliasSoftToken = w.AliasSoftToken;
  out.RegexAllTopN = w.RegexAllTopN;
  out.PCSAgreeBoost = w.PCSAgreeBoost;
  out.DTypeCompatBoost = w.DTypeCompatBoost;
  out.ScoreFloor = c.ScoreFloor;
  out.TieBreakEps = c.TieBreakEps;
  return out;
}

void AddWhy(MDMCandidate& c, double weight, const std::string& signal, const std::string& detail,
            std::map<std::string, Json> evidence) {
  // Score and Why change together, so until clamping a candidate's Score equals the sum of its
  // trail's weights. TrailScore relies on the trail holding each counted weight.
  if (weight == 0) return;
  c.Score += weight;
  c.Why.push_back(model::WhyTrail{signal, weight, detail, std::move(evidence)});
}

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

std::string bucketConfidence(double score) {
  if (score >= 0.75) return "High";
  if (score >= 0.55) return "Medium";
  return "Low";
}

bool RefinesDataType(const std::string& observed, const std::string& proposed) {
  const std::string from = AsciiLower(observed);
  const std::string to = AsciiLower(proposed);
  if (to.empty() || to == from) return false;
  // Anything is more specific than text.
  if (from.empty() || from == "string") return true;
  // Only a typed observation gets this far, so this line stops a known type from being widened
  // back to text. For example, "integer" to "postalcode" passes below, while "date" to "integer"
  // does not.
  if (to == "string") return false;
  static const char* const kNumbers[] = {"integer", "int", "int32", "int64", "float", "float32", "float64",
                                          "decimal", "number", "numeric"};
  auto isNumber = [](const std::string& t) {
    for (const char* n : kNumbers) {
      if (t == n) return true;
    }
    return false;
  };
  // A number may turn out to be another kind of number or a code written in
  // digits (whose size means nothing); a date, an e-mail address and the
  // other typed values stay as they are.
  if (isNumber(from)) return isNumber(to) || to == "postalcode" || to == "phonenumber";
  return false;
}

int confRank(const std::string& confidence) {
  std::string c = AsciiLower(confidence);
  if (c == "high" || c == "h") return 3;
  if (c == "medium" || c == "med" || c == "m") return 2;
  return 0;
}

std::vector<model::MDMFieldDefinitionRef> GetCandidateRegexDefs(const model::FieldProfile& fp, const run::RuntimeContext& ctx) {
  std::vector<model::MDMFieldDefinitionRef> out;
  for (const std::string& bucket : {fp.InferredDataType, std::string("*")}) {
    auto it = ctx.RegexIndex.find(bucket);
    if (it == ctx.RegexIndex.end()) continue;
    for (const auto& def : it->second) {
      // The filter works one way: a character class the definition needs but the field lacks
      // excludes it, while extra classes in the field do not. A definition without a Structure is
      // tested against a default-constructed one.
      const model::MDMFieldStructure s = def->Structure.value_or(model::MDMFieldStructure{});
      if ((s.HasLetters && !fp.ContainsLetters) || (s.HasNumbers && !fp.ContainsNumbers) ||
          (s.HasSpecial && !fp.ContainsSpecial) || (s.HasCurrency && !fp.ContainsCurrency)) {
        continue;
      }
      out.push_back(def);
    }
  }
  return out;
}

// Signals are gathered from strongest to loosest, and several may land on the same definition and
// add up. The profile is written to along the way, so a call has effects even when nothing
// matches.
model::MDMFieldDefinitionRef GetMDMFieldType(model::FieldProfile& fp, const run::RuntimeContext& ctx) {
  const ScoringWeights w = ScoringWeights::ForContext(ctx);
  const std::string name = PrepAlias(fp.FieldName);
  CandidateSet cands;

  // Regex evidence over the most frequent values.
  for (const auto& def : GetCandidateRegexDefs(fp, ctx)) {
    if (!AllTopValuesMatch(*def, fp)) continue;
    MDMCandidate& c = cands.For(def);
    AddWhy(c, w.RegexAllTopN, "regex_all_topn", "all TopN values match regex", {{"topN", Json(fp.TopNValues.size())}});
    // Set even when the regex weight is zero and AddWhy recorded nothing, so a regex match can
    // still break a tie between equal scores.
    c.RegexStrong = 1;
  }

  // Prefix evidence: a known prefix names a type even without an alias hit.
  std::string prefixType;
  {
    // Takes the raw field name, not the trimmed `name`, because leading separators matter to the
    // split: "_id" has an empty prefix, which trimming would hide.
    const FieldNameParts pcs = ExtractPCS(fp.FieldName);
    // Holding this snapshot keeps the iterator below valid while another build publishes a new
    // table.
    const std::shared_ptr<const PrefixHintTable> table = PrefixTable();
    if (auto it = table->find(pcs.Prefix); it != table->end()) {
      prefixType = it->second;
      // A prefix alone creates no candidate. If nothing else matches, the empty definition is
      // returned, InferMDMTypes leaves this type in place and records the field under it.
      fp.InferredMDMType = prefixType;
      LogDebugLine("PCS prefix match: '" + pcs.Prefix + "' → MDM type '" + prefixType + "'");
    }
  }
  // Runs once per alias hit, so a definition reached by three routes collects its boosts three
  // times. Regex evidence alone gets no boost.
  auto addBoosts = [&](MDMCandidate& c, bool compatible, const char* dtypeDetail) {
    if (!prefixType.empty() && prefixType == c.Def->MDMType) {
      AddWhy(c, w.PCSAgreeBoost, "pcs_agree", "PCS agrees with alias MDM type");
    }
    if (compatible) AddWhy(c, w.DTypeCompatBoost, "dtype_compat", dtypeDetail);
  };

  // Direct alias.
  const std::string exactKey = Normalize(name);
  if (model::MDMFieldDefinitionRef def = Lookup(ctx, exactKey)) {
    MDMCandidate& c = cands.For(def);
    AddWhy(c, w.AliasExact, "alias_exact", "direct alias match", {{"alias", Json(exactKey)}});
    c.AliasExact = 1;
    addBoosts(c, dtypeCompat(*def, fp), "dtype compatible");
  }

  // Alias with the special characters removed.
  const std::vector<std::string> pieces = SplitPieces(name);
  // For a plain ASCII name this equals exactKey, so one definition gets both signals. With default
  // weights, "email" matching a type-compatible definition and no prefix totals 0.40+0.10
  // directly, 0.25+0.10 here and 0.15+0.10 as a soft token: 1.10, later clamped to 1.
  const std::string plainKey = AsciiLower(Join(pieces));
  if (model::MDMFieldDefinitionRef def = Lookup(ctx, plainKey)) {
    MDMCandidate& c = cands.For(def);
    AddWhy(c, w.AliasNoSpecial, "alias_no_special", "alias match without special chars", {{"alias", Json(plainKey)}});
    addBoosts(c, dtypeCompat(*def, fp), "dtype compatible");
  }

  // Soft tokens: every camel-case word of every piece.
  for (const std::string& piece : pieces) {
    // "custEmail" is tried as "cust" and then "email". The words may raise different candidates,
    // and a repeated word adds its weight again.
    for (const std::string& word : SplitCamelCase(piece)) {
      const std::string key = Normalize(word);
      model::MDMFieldDefinitionRef def = Lookup(ctx, key);
      if (!def) {
        LogDebug("no match for alias:", piece, key, "map length", ctx.MDMDefinitions.size());
        continue;
      }
      MDMCandidate& c = cands.For(def);
      AddWhy(c, w.AliasSoftToken, "alias_soft_token", "soft token alias match", {{"token", Json(key)}});
      addBoosts(c, softTokenCompat(*def, fp), "dtype compatible (or multi-DT)");
    }
  }

  std::vector<MDMCandidate>& ranked = cands.list();
  if (ranked.empty()) {
    LogDebug("returning Type when no better candidate found", name, "", "");
    return EmptyDefinition();
  }
  // Clamping comes before ranking, so totals of 1.10 and 1.20 tie at 1 and the direct-alias flag,
  // then the regex flag, decides. Ranking first would give another order.
  for (MDMCandidate& c : ranked) c.Score = clamp01(c.Score);
  RankCandidates(ranked, w.TieBreakEps);
  MDMCandidate& best = ranked.front();
  const double s = best.Score;

  // Weak evidence: the first hit of the old rules is trusted over a low score.
  if (w.ScoreFloor > s) {
    if (model::MDMFieldDefinitionRef picked = legacyDeterministicPick(fp, ctx)) {
      // This path leaves the trail, score, confidence and version as they were on the profile. The
      // flag is what tells InferMDMTypes not to refine the data type from such a pick.
      fp.FallbackUsed = true;
      fp.FallbackNote = "Score " + FormatFixed2(s) + " < floor " + FormatFixed2(w.ScoreFloor) +
                        "; falling back to deterministic pick: " + picked->MDMType + "." + picked->FieldName;
      LogDebugLine(fp.FallbackNote);
      return picked;
    }
  }

  LogDebug("returning Type", name, best.Def->MDMType, best.Def->FieldName, s);
  // Moves only the trail out; best.Def stays intact for the return, whose shared pointer outlives
  // the candidate list.
  fp.InferenceWhy = std::move(best.Why);
  fp.InferredScore = s;
  fp.InferredConfidence = bucketConfidence(s);
  fp.InferenceVersion = "v1";
  return best.Def;
}

// Repeats the scorer's lookups with the same keys, so whatever it returns was also a candidate
// there; only the choice differs, by order instead of total. Data types are checked for soft
// tokens alone.
model::MDMFieldDefinitionRef legacyDeterministicPick(const model::FieldProfile& fp, const run::RuntimeContext& ctx) {
  for (const auto& def : GetCandidateRegexDefs(fp, ctx)) {
    if (AllTopValuesMatch(*def, fp)) return def;
  }
  const std::string name = PrepAlias(fp.FieldName);
  if (model::MDMFieldDefinitionRef def = Lookup(ctx, Normalize(name))) return def;
  const std::vector<std::string> pieces = SplitPieces(name);
  if (model::MDMFieldDefinitionRef def = Lookup(ctx, AsciiLower(Join(pieces)))) return def;
  for (const std::string& piece : pieces) {
    for (const std::string& word : SplitCamelCase(piece)) {
      model::MDMFieldDefinitionRef def = Lookup(ctx, Normalize(word));
      if (def && softTokenCompat(*def, fp)) return def;
    }
  }
  return nullptr;
}

void ResolveUniqueByScore(const ProfileMap& profiles, const std::function<std::string(const model::FieldProfile&)>& key,
                          const std::function<double(const model::FieldProfile&)>& score,
                          const std::function<std::string(const model::FieldProfile&)>& confidence, double keepBothThreshold) {
  struct Claim {
    model::FieldProfile* fp;
    double score;
  };
  // Keys are collected for the whole group before any profile is cleared, so clearing a loser
  // cannot change the grouping. The raw pointers stay valid because `profiles` holds the owners.
  std::map<std::string, std::vector<Claim>> groups;
  for (const auto& [name, fp] : profiles) {
    if (!fp) continue;
    std::string k = key(*fp);
    if (k.empty()) continue;
    groups[k].push_back({fp.get(), score(*fp)});
  }
  for (auto& [k, claims] : groups) {
    if (claims.size() < 2) continue;
    // The later keys make the result independent of the order in which claims were collected when
    // scores are exactly equal.
    std::sort(claims.begin(), claims.end(), [](const Claim& a, const Claim& b) {
      if (a.score != b.score) return a.score > b.score;
      if (a.fp->SourceOrder != b.fp->SourceOrder) return a.fp->SourceOrder < b.fp->SourceOrder;
      return a.fp->FieldName < b.fp->FieldName;
    });
    const Claim& first = claims[0];
    const Claim& second = claims[1];
    // At threshold 0.9, claims of 1.10 and 0.95 that are both "High" both stay, and a third is
    // cleared however high it scored. With 1.10 and 0.60 only the first stays.
    const bool keepBoth = first.score >= keepBothThreshold && second.score >= keepBothThreshold &&
                          confRank(confidence(*first.fp)) == 3 && confRank(confidence(*second.fp)) == 3;
    for (size_t i = keepBoth ? 2 : 1; i < claims.size(); ++i) {
      // Only the MDM assignment is taken away; the loser's score, confidence and trail remain as a
      // record of how it was scored.
      model::FieldProfile& loser = *claims[i].fp;
      loser.InferredMDMType.clear();
      loser.InferredMDMField.clear();
      loser.InferredMDMFieldFriendly.clear();
      loser.IsMDMMatchCandidate = false;
    }
  }
}

Status InferMDMTypes(ProfileMap& profiles, run::RuntimeContext& ctx) {
  // Copies pointers, not profiles, so results written through this map reach the caller's. Locked
  // profiles are left out of it and therefore neither get scored nor compete for an MDM field.
  ProfileMap unlocked;
  for (const auto& [name, fp] : profiles) {
    if (!fp) continue;
    if (fp->LockedMDM) {
      RecordField(ctx, fp->InferredMDMType, fp->FieldName);
      continue;
    }
    unlocked.emplace(name, fp);
  }
  for (const auto& [name, fp] : unlocked) {
    model::MDMFieldDefinitionRef def = GetMDMFieldType(*fp, ctx);
    // An empty type means no match; the profile then keeps the values it had, including a type set
    // from its name prefix.
    if (!def->MDMType.empty()) {
      fp->InferredMDMType = def->MDMType;
      fp->InferredMDMField = def->FieldName;
      fp->InferredMDMFieldFriendly = def->FriendlyName;
      fp->IsMDMMatchCandidate = def->IsMatchCandidate;
      // The character flags are what the values hold and stay as observed;
      // only a confident guess may refine the observed data type.
      const bool confident = !fp->FallbackUsed && confRank(fp->InferredConfidence) == 3;
      if (!fp->LockedType && confident && RefinesDataType(fp->InferredDataType, def->DataType)) {
        fp->InferredDataType = def->DataType;
      }
    }
    RecordField(ctx, fp->InferredMDMType, fp->FieldName);
  }
  // Needs every unlocked field scored first, since claims are compared across the source. Fields
  // without an MDM field give an empty key and are skipped.
  ResolveUniqueByScore(
      unlocked, [](const model::FieldProfile& fp) { return fp.InferredMDMField; }, TrailScore,
      [](const model::FieldProfile& fp) { return fp.InferredConfidence; }, 0.9);
  return Status::Ok();
}

Status MDMInferType(config::FlowStep& step, run::RuntimeContext& ctx) {
  if (!step.DataSource || !step.DataSource->Runtime) return Status::Ok();
  config::DataSource& ds = *step.DataSource;
  ProfileMap& profiles = ds.Runtime->DataProfile;

  // Per-file overrides replace global ones field by field.
  std::map<std::string, config::FieldOverride> effective = ctx.GlobalOverrides;
  if (auto file = ctx.OverrideIndex.find(ds.Config.Name); file != ctx.OverrideIndex.end()) {
    // Replaces the whole entry: if the global override sets MDMType and the file's sets only
    // MDMField, the global MDMType no longer applies to that field.
    for (const auto& [field, override] : file->second) effective[field] = override;
  }
  if (ctx.RerunEnabled && ctx.OverrideRigidity == "hard" && !effective.empty()) {
    for (const auto& [name, fp] : profiles) {
      if (!fp) continue;
      // Matches on the profile's own FieldName, exactly and case-sensitively, not on its key in
      // the map.
      auto it = effective.find(fp->FieldName);
      if (it == effective.end()) continue;
      const config::FieldOverride& o = it->second;
      if (o.MDMType) fp->InferredMDMType = *o.MDMType;
      if (o.MDMField) fp->InferredMDMField = *o.MDMField;
      // One given value is enough to lock the field; the value not given stays as it was on the
      // profile.
      if (o.MDMType || o.MDMField) {
        fp->LockedMDM = true;
        fp->OverrideSource = "client";
      }
    }
  }

  // Comes after the overrides, so pinned values take effect even when inference is switched off.
  // Fields are then not recorded in MDMFieldMap, as InferMDMTypes does that.
  if (!ctx.StagePlan.InferMDM) return Status::Ok();
  return InferMDMTypes(profiles, ctx);
}

}  // namespace quorvel::mdm
