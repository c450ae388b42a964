// Small builders shared by the matcher tests: data sources with loaded
// records and field profiles, contexts in a flow mode, and references.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "aggregate/aggregator.h"
#include "model/record_set.h"
#include "run/runtime_context.h"
#include "config/tenant_config.h"
#include "match/match_key.h"
#include "match/record_ref.h"
#include "model/field_profile.h"

namespace quorvel::match::testing {

using Rows = std::vector<std::vector<std::string>>;

inline std::shared_ptr<model::RecordSet> MakeRecords(const std::vector<std::string>& fields, const Rows& rows) {
  auto set = std::make_shared<model::RecordSet>(fields);
  for (const auto& row : rows) {
    std::vector<std::string_view> cells(row.begin(), row.end());
    set->AddRow(cells);
  }
  return set;
}

// A data source with its records loaded and no profiles.
inline std::shared_ptr<config::DataSource> MakeSource(const std::string& id, const std::vector<std::string>& fields,
                                                      const Rows& rows) {
  auto ds = std::make_shared<config::DataSource>();
  ds->ID = id;
  ds->Runtime->Fields = fields;
  ds->Runtime->Data = MakeRecords(fields, rows);
  return ds;
}

// Gives `ds` a profile for `name`.
inline void AddProfile(config::DataSource& ds, const std::string& name, uint32_t total, uint32_t nulls,
                       uint32_t unique, const std::string& mdmField = "", bool matchCandidate = false) {
  auto fp = std::make_shared<model::FieldProfile>();
  fp->FieldName = name;
  fp->TotalCount = total;
  fp->NullCount = nulls;
  fp->UniqueCount = unique;
  fp->InferredMDMField = mdmField;
  fp->IsMDMMatchCandidate = matchCandidate;
  ds.Runtime->DataProfile[name] = fp;
}

// Profiles every field of `ds` as mostly unique, with some value repeated
// (so every field is a key field).
inline void ProfileAllAsKeys(config::DataSource& ds) {
  for (const auto& f : ds.Runtime->Fields) AddProfile(ds, f, 10, 0, 7);
}

inline std::shared_ptr<run::RuntimeContext> MakeContext(const std::string& mode) {
  auto ctx = std::make_shared<run::RuntimeContext>();
  ctx->UserConfig->FlowMode = mode;
  ctx->Aggregator = std::make_shared<aggregate::Aggregator>();
  return ctx;
}

// A reference source over `records`, keyed by `keyFields` in `group`.
inline std::shared_ptr<RecordSource> MakeRefSource(const std::string& file, const std::string& group,
                                                   std::shared_ptr<model::RecordSet> records,
                                                   std::vector<std::string> keyFields = {}) {
  auto src = std::make_shared<RecordSource>();
  src->FileID = file;
  src->GroupKey = group;
  src->Data = std::move(records);
  src->KeyGen = std::make_shared<DefaultMatchKeyGenerator>();
  src->KeyFields = std::move(keyFields);
  return src;
}

inline RecordRef MakeRef(const std::shared_ptr<RecordSource>& src, uint32_t row) {
  const RecordView view(*src->Data, row);
  return RecordRef(src, row, FingerprintValue(src->KeyGen->MatchKey(view, src->KeyFields).Composite));
}

}  // namespace quorvel::match::testing
