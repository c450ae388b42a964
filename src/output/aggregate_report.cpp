/*
 * Serializes the groups and match records through one JsonWriter, whose status is checked once,
 * after the outermost object closes.
 */
#include "output/aggregate_report.h"

#include "util/json_writer.h"

namespace quorvel::output {

Result<std::string> AggregateReportJSON(const aggregate::Aggregator& agg,
                                        const std::vector<std::shared_ptr<match::MatchRecord>>& matches) {
  JsonWriter w(true);
  w.BeginObject();
  w.Key("Mu");
  w.BeginObject();
  w.EndObject();
  {
    // The inner scope releases the lock before the match records are written.
    std::lock_guard<std::mutex> lock(agg.Mu);
    WriteMember(w, "GroupResult", agg.GroupResult);
  }
  w.Key("MatchResults");
  w.BeginArray();
  for (const auto& record : matches) {
    if (record) {
      match::WriteJson(w, *record);
    } else {
      // A null record still fills its slot, keeping array positions equal to the input's.
      w.Null();
    }
  }
  w.EndArray();
  w.EndObject();
  if (!w.status().ok()) return w.status().error();
  std::string out = w.Take();
  out.push_back('\n');
  return out;
}

}  // namespace quorvel::output
