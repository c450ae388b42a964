/*
 * Resolves names to catalogue definitions using only the indexes held by the run context. Each
 * lookup tries the most specific key first, and the results are borrowed pointers: the context's
 * maps own the definitions, so a caller must not outlive those entries.
 */
#include "mdm/lookup.h"

#include "util/text.h"
#include "util/text_format.h"

namespace quorvel::mdm {
namespace {

std::string Lower(const std::string& s) { return AsciiLower(TrimSpace(s)); }

std::string Compact(const std::string& s) {
  std::string out;
  for (char c : Lower(s)) {
    if (c != '_' && c != '-' && c != ' ') out.push_back(c);
  }
  return out;
}

const model::MDMFieldDefinition* InDictionary(const run::RuntimeContext& ctx, const std::string& key) {
  auto it = ctx.MDMDefinitions.find(key);
  return it == ctx.MDMDefinitions.end() ? nullptr : it->second.get();
}

}  // namespace

const model::MDMFieldDefinition* FindFieldDefinition(const run::RuntimeContext& ctx, const std::string& mdmType,
                                              const std::string& mdmField) {
  if (TrimSpace(mdmField).empty()) return nullptr;
  const std::string key = Lower(mdmField);
  if (auto type = ctx.MDMFieldIndex.find(mdmType); type != ctx.MDMFieldIndex.end()) {
    if (auto def = type->second.find(key); def != type->second.end()) return def->second.get();
  }
  if (const model::MDMFieldDefinition* def = InDictionary(ctx, key)) return def;
  // Last try, with separators dropped inside the name too: "E-Mail_Addr" was looked up as
  // "e-mail_addr" above and is looked up as "emailaddr" here.
  return InDictionary(ctx, Compact(mdmField));
}

const model::MDMFieldDefinition* FindTypeDefinition(const run::RuntimeContext& ctx, const std::string& mdmType) {
  if (TrimSpace(mdmType).empty()) return nullptr;
  return InDictionary(ctx, Lower(mdmType));
}

}  // namespace quorvel::mdm
