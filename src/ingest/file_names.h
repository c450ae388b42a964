// Names derived from file paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::ingest {

// The last element of a path, with back-slashes read as slashes, trailing
// slashes ignored and a leading drive prefix ("C:") dropped. An empty path
// gives "."; a path of only slashes gives "/".
std::string NormalizeKeyToFilename(std::string_view path);

// Lower-cased, with every blank, dot, slash, back-slash and control byte
// (NUL included) replaced by "_":
// "Data/Sales Q1.csv" gives "data_sales_q1_csv".
std::string SafeFileName(std::string_view text);

// Identifier and display name of a data source made from a file: the file
// name up to its first dot, split at underscores, the last part dropped when
// there are several; joined with "_" for the identifier and " " for the name.
// "in/customer_data_2024.csv" gives ("customer_data", "customer data").
struct DataSourceNames {
  std::string ID;
  std::string Name;
};
DataSourceNames DeriveDataSourceNames(std::string_view path);

// Removes each file, logging "file:" with its path; failures are ignored.
void DeleteFiles(const std::vector<std::string>& paths);

}  // namespace quorvel::ingest
