// The JSON documents the program reads from outside: a tenant configuration,
// rerun overrides and an MDM catalogue. The first byte picks the document;
// a document that binds is written back and must read again.
#include <string>

#include "config/rerun_overrides.h"
#include "config/tenant_config.h"
#include "fuzz/fuzz_target.h"
#include "model/mdm_types.h"
#include "util/json_reader.h"
#include "util/json_writer.h"

QUORVEL_FUZZ_TARGET(json_documents) {
  if (size < 1) return 0;
  const std::string text(quorvel::fuzz::Text(data + 1, size - 1));
  switch (data[0] % 3) {
    case 0:
      (void)quorvel::config::ParseTenantConfig(text);
      break;
    case 1: {
      quorvel::config::RerunOverrides overrides;
      if (!quorvel::ReadJsonInto(text, overrides).ok()) break;
      quorvel::JsonWriter w;
      quorvel::config::WriteJson(w, overrides);
      quorvel::config::RerunOverrides again;
      quorvel::fuzz::FuzzCheck(quorvel::ReadJsonInto(w.str(), again).ok(), "written overrides do not read back");
      break;
    }
    default:
      (void)quorvel::model::ParseMDMCatalogue(text);
      break;
  }
  return 0;
}
