// The fixed step chains of the flow commands and their default CSV columns.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quorvel::cli {

struct FlowPreset {
  std::vector<std::string> Steps;
  // Selects the default CSV columns and the CSV flattener.
  std::string OutputType;
  // Informational only.
  std::string Description;
};

// Command name -> preset.
const std::map<std::string, FlowPreset>& FlowPresets();

// Output type -> default CSV columns, in order.
const std::map<std::string, std::vector<std::string>>& OutputSchemas();

}  // namespace quorvel::cli
