// The aggregated report: the whole run's aggregate and its matched pairs as
// one document, {"Mu": {}, "GroupResult": {...}, "MatchResults": [...]}, the
// form in which runs store their aggregate ("aggregated_profile_%s.json").
// "Mu" is always an empty object; readers of stored reports expect it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "aggregate/aggregator.h"
#include "match/engine.h"
#include "util/error.h"

namespace quorvel::output {

// The report, indented, with a final line feed; the groups are read under
// the aggregate's lock. Fails when a value has no JSON form.
Result<std::string> AggregateReportJSON(const aggregate::Aggregator& agg,
                                        const std::vector<std::shared_ptr<match::MatchRecord>>& matches);

}  // namespace quorvel::output
