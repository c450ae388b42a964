// Outlier settings records shared by the tenant configuration, the MDM
// catalogue and the outlier scorers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/json_reader.h"
#include "util/json_writer.h"

namespace quorvel::model {

// A complete set of outlier settings. Percent settings are in percent
// (1.0 means 1 %).
struct OutlierDefaults {
  bool Enabled = false;
  bool IgnoreFreeText = false;
  int FreeTextAvgLenThreshold = 0;
  int MinRareCount = 0;
  double MinRarePercent = 0;
  bool UseMADForLength = false;
  double LengthMADK = 0;
  bool UseIQRForNumeric = false;
  double IQRFenceK = 0;
  double MinStructurePercent = 0;
  double NearConstantDominance = 0;
  int MinYear = 0;
  int MaxYearOffset = 0;
  double MaxFlaggedPercent = 0;
  bool CaseFold = false;
  bool TrimWhitespace = false;
};

// An overlay on OutlierDefaults: every setting optional, plus value lists.
struct OutlierConfig {
  std::optional<bool> Enabled;
  std::optional<bool> IgnoreFreeText;
  std::optional<int> FreeTextAvgLenThreshold;
  std::optional<int> MinRareCount;
  std::optional<double> MinRarePercent;
  std::optional<bool> UseMADForLength;
  std::optional<double> LengthMADK;
  std::optional<bool> UseIQRForNumeric;
  std::optional<double> IQRFenceK;
  std::optional<double> MinStructurePercent;
  std::optional<double> NearConstantDominance;
  std::optional<int> MinYear;
  std::optional<int> MaxYearOffset;
  std::optional<double> MaxFlaggedPercent;
  std::optional<bool> CaseFold;
  std::optional<bool> TrimWhitespace;
  std::optional<std::vector<std::string>> AllowedValues;
  std::optional<std::vector<std::string>> ExpectedStructures;
  std::optional<std::map<std::string, std::string>> Aliases;
};

// One flagged value (or length) of a field.
struct OutlierItem {
  std::string Value;
  uint32_t Count = 0;
  double Percent = 0;
  // "numeric_low", "numeric_high", "rare_category", "unexpected_value",
  // "near_constant", "length_short", "length_long", "unexpected_duplicate".
  std::vector<std::string> Reasons;
  std::map<std::string, double> Scores;
  std::vector<uint32_t> Examples;
};

// A field's outlier report.
struct OutlierSummary {
  int Total = 0;
  std::map<std::string, int> ByReason;
  // "Severe", "Notable", "Investigate" or empty.
  std::string Severity;
  std::vector<OutlierItem> Items;
};

void WriteJson(JsonWriter& w, const OutlierItem& v);
void WriteJson(JsonWriter& w, const OutlierSummary& v);
void ReadJson(JsonReader& r, const Json& j, OutlierItem& v);
void ReadJson(JsonReader& r, const Json& j, OutlierSummary& v);

void ReadJson(JsonReader& r, const Json& j, OutlierDefaults& v);
void WriteJson(JsonWriter& w, const OutlierDefaults& v);
void ReadJson(JsonReader& r, const Json& j, OutlierConfig& v);
// Absent settings are left out.
void WriteJson(JsonWriter& w, const OutlierConfig& v);

}  // namespace quorvel::model
