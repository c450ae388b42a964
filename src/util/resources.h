// Documents compiled into the program (generated from resources/ at build
// time).
#pragma once

#include <string_view>

namespace quorvel::resources {

// The default tenant configuration.
std::string_view tenant_config_json();
// The profiler settings defaults.
std::string_view profiler_defaults_json();
// The MDM catalogue.
std::string_view mdm_catalogue_json();

}  // namespace quorvel::resources
