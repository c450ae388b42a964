// The relate step: finds the relationships between the columns of a
// profiled data source and sets each column profile's Relationships.
//
// It reads the source's profiles and the records the flow engine loaded for
// the step (DataSourceRuntime.Data; without them every pair is "Unknown").
// A column that takes part in no relationship keeps an empty Relationships
// record (no lines, no pairs), so every profile's JSON has the same shape.
// The step never fails.
#pragma once

#include "config/tenant_config.h"
#include "run/runtime_context.h"
#include "util/error.h"

namespace quorvel::relate {

// Sources wider than this are not related: the candidate pairs grow with
// the square of the columns (5,000 columns would make 25 million), so such a
// source keeps empty Relationships records and the log says why.
inline constexpr size_t kMaxRelatedColumns = 500;

Status RelationshipsHandler(config::FlowStep& step, run::RuntimeContext& ctx);

}  // namespace quorvel::relate
