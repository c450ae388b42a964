// quorvel profile relates the columns of each file: the field profiles of
// the summary carry each column's relationships and readable lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/related_columns.h"
#include "support/run_program.h"
#include "util/json_reader.h"

namespace quorvel {
namespace {

using ::testing::Contains;
using ::testing::Not;
using testing_support::RunQuorvel;
using testing_support::ScratchDir;

TEST(CommandLineProfile, FieldProfilesCarryTheColumnsRelationships) {
  ScratchDir dir;
  dir.Write("orders.csv", testing_support::RelatedColumnsCsv(3000));
  auto run = RunQuorvel(dir, {"profile", "-i", "orders.csv"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  Result<Json> doc = ParseJsonText(dir.Read("profile_summary.json"));
  ASSERT_TRUE(doc.ok());
  ASSERT_EQ(doc->size(), 1u);
  const Json& fields = doc->begin().value()["FieldNameProfile"];
  auto lines = [&](const char* field) {
    std::vector<std::string> out;
    for (const Json& line : fields[field]["Relationships"]["displayLines"]) out.push_back(line.get<std::string>());
    return out;
  };
  auto label = [&](const char* base, const char* target) {
    return fields[base]["Relationships"]["outgoing"][target]["Relationship"].get<std::string>();
  };

  // Columns are named by their MDM field where they have one.
  EXPECT_EQ(label("postcode", "city"), "N:1");
  EXPECT_EQ(label("city", "postcode"), "1:N");
  EXPECT_THAT(lines("postcode"), Contains("Postcode \u2192 City: N:1"));
  EXPECT_THAT(lines("city"), Contains("City \u2190 Postcode: N:1"));
  EXPECT_EQ(label("sku", "product_name"), "N:1");
  EXPECT_EQ(label("customer_email", "customer_id"), "1:1");
  EXPECT_THAT(lines("customer_id"), Contains("customer_id \u2190 Email Address: 1:1"));
  const Json& pair = fields["customer_email"]["Relationships"]["outgoing"]["customer_id"];
  EXPECT_EQ(pair["SampledPairs"], 100);
  EXPECT_EQ(pair["AvgConsistency"], 1);
  EXPECT_GT(pair["Coverage"].get<double>(), 0);
  EXPECT_EQ(pair["EvidenceTopExamples"].size(), 5u);

  // Independent columns are no more than N:N; the unique order number takes
  // part in nothing and keeps an empty record.
  EXPECT_EQ(label("status", "channel"), "N:N");
  for (const char* field : {"status", "channel"}) {
    for (const std::string& line : lines(field)) EXPECT_THAT(line, ::testing::EndsWith(": N:N")) << field;
  }
  const Json& none = fields["order_id"]["Relationships"];
  EXPECT_EQ(none["field"], "");
  EXPECT_TRUE(none["outgoing"].empty() && none["incoming"].empty() && none["displayLines"].empty());
}

}  // namespace
}  // namespace quorvel
