// The program on columns whose nulls are written as tokens, and on columns
// holding a non-number such as "inf": every command ends cleanly and writes
// a whole JSON document, whichever validation pass (whole or paged) ran.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_program.h"
#include "util/json_reader.h"

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using testing_support::ProgramRun;
using testing_support::RunQuorvel;
using testing_support::ScratchDir;

// `rows` rows of an id, an integer column and an e-mail column; every 7th
// integer and every 5th e-mail is a null written in one of the usual ways.
// The values that are not null are all distinct, so that past the row count
// at which uniqueness is checked the columns are validated page by page.
std::string WithNullTokens(int rows) {
  static const char* const kNulls[] = {"NULL", "N/A", "null", "", "NA", " NULL "};
  std::string text = "id,qty,email\n";
  text.reserve(static_cast<size_t>(rows) * 32);
  for (int i = 0; i < rows; ++i) {
    text += std::to_string(i) + ",";
    text += i % 7 == 0 ? kNulls[i % 6] : std::to_string(i * 3);
    text += ",";
    text += i % 5 == 0 ? std::string(kNulls[(i / 5) % 6]) : "user" + std::to_string(i) + "@example.com";
    text += "\n";
  }
  return text;
}

// The one profile of `field` in a summary document (a map of groups).
const Json* FieldOf(const Json& doc, const std::string& field) {
  for (const auto& [key, group] : doc.items()) {
    const Json& fields = group["FieldNameProfile"];
    if (fields.contains(field)) return &fields[field];
  }
  return nullptr;
}

TEST(ProgramNullTokens, ValidationAgreesBelowAndAboveThePagedThreshold) {
  ScratchDir dir;
  struct Outcome {
    uint64_t nulls;
    uint64_t failed;
    // Failing values only: gaps reported under a not-null rule follow the
    // row count, not the pass.
    uint64_t validationTotal;
  };
  auto validate = [&](int rows, const std::string& field) {
    dir.Write("in.csv", WithNullTokens(rows));
    ProgramRun run = RunQuorvel(dir, {"validate", "-i", "in.csv", "-o", "dq.json"});
    EXPECT_EQ(run.exitCode, 0) << rows << " rows: " << run.err.substr(0, 2000);
    Result<Json> doc = ParseJsonText(dir.Read("dq.json"));
    EXPECT_TRUE(doc.ok()) << rows << " rows: not a JSON document";
    if (!doc.ok()) return Outcome{};
    const Json* fp = FieldOf(*doc, field);
    EXPECT_NE(fp, nullptr) << field;
    if (fp == nullptr) return Outcome{};
    const Json& validation = (*fp)["Validation"];
    uint64_t total = validation.is_object() && validation.contains("Total") ? validation["Total"].get<uint64_t>() : 0;
    if (validation.is_object() && validation["ByReason"].contains("Missing")) {
      total -= validation["ByReason"]["Missing"].get<uint64_t>();
    }
    return Outcome{(*fp)["NullCount"].get<uint64_t>(), (*fp)["FailedCount"].get<uint64_t>(), total};
  };
  for (const std::string field : {"qty", "email"}) {
    SCOPED_TRACE(field);
    // 99,999 rows are validated whole, 150,000 in pages.
    const Outcome whole = validate(99'999, field);
    const Outcome paged = validate(150'000, field);
    const int every = field == "qty" ? 7 : 5;
    EXPECT_EQ(whole.nulls, (99'999 + every - 1) / every);
    EXPECT_EQ(paged.nulls, (150'000 + every - 1) / every);
    EXPECT_EQ(whole.failed, 0u);
    EXPECT_EQ(paged.failed, whole.failed);
    EXPECT_EQ(paged.validationTotal, whole.validationTotal);
  }
}

TEST(ProgramNonNumbers, OneInfinityInANumericColumnLeavesEveryCommandClean) {
  ScratchDir dir;
  std::string text = "id,amount,name\n";
  for (int i = 0; i < 200; ++i) {
    text += std::to_string(i) + "," + (i == 123 ? std::string("inf") : std::to_string(10 + i % 40)) + ",name" +
            std::to_string(i % 60) + "\n";
  }
  dir.Write("in.csv", text);
  for (const std::string command : {"profile", "validate", "match"}) {
    SCOPED_TRACE(command);
    ProgramRun run = RunQuorvel(dir, {command, "-i", "in.csv", "-o", "out.json"});
    EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
    const std::string written = dir.Read("out.json");
    Result<Json> doc = ParseJsonText(written);
    ASSERT_TRUE(doc.ok()) << "not a JSON document: " << written.substr(0, 200);
    if (command == "match") continue;
    const Json* amount = FieldOf(*doc, "amount");
    ASSERT_NE(amount, nullptr);
    EXPECT_NE((*amount)["InferredDataType"], "float") << "inf is not a number";
    // A range rule, if any, has real bounds around the real numbers.
    for (const auto& [key, group] : doc->items()) {
      if (!group.contains("FieldDQRules") || !group["FieldDQRules"].contains("amount")) continue;
      for (const Json& rule : group["FieldDQRules"]["amount"]) {
        if (rule["RuleType"] != "Range") continue;
        EXPECT_EQ(rule["Min"], 10);
        EXPECT_EQ(rule["Max"], 49);
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
