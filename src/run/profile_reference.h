// Where a data source's stored profile went: registered by the `repo` step
// in the run context under the data source ID, read by the aggregate
// clean-up.
#pragma once

#include <string>

namespace quorvel::run {

struct ProfileReference {
  // SafeFileName of the data source's Config.Name.
  std::string CleanBaseName;
  // Storage path of the uploaded combined profile; empty when nothing was
  // uploaded.
  std::string CombinedPath;
};

}  // namespace quorvel::run
