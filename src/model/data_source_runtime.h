// What a data source holds while a run works on it: its field list, its
// loaded records, its profiles and the lock that orders the flow instance,
// loaders and writers of the source. Never part of a document.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "model/field_profile.h"
#include "model/record_set.h"
#include "util/csv_reader.h"
#include "util/json_reader.h"

namespace quorvel::model {

// A place the profile pass went by in its input: row `Row` (numbered from 0
// after the header, malformed rows not counted, as the pass numbers them) is
// the first row after `At`.
struct RowCheckpoint {
  uint32_t Row = 0;
  CsvResumePoint At;
};

struct DataSourceRuntime {
  // Field names in column order.
  std::vector<std::string> Fields;
  // The loaded records; shared (not copied) with outputs that take over the
  // source's results. Null until loaded.
  std::shared_ptr<RecordSet> Data;
  // Field name -> profile; filled by the profile step.
  std::map<std::string, std::shared_ptr<FieldProfile>> DataProfile;
  // The source's record profile; null until the profile step succeeds.
  std::shared_ptr<RecordProfile> DSProfile;
  // Match results attached to the source.
  Json Matches;
  // The bytes of an attached stream, kept once the profile step has read it
  // so that later passes (paged validation) can read the input again.
  std::shared_ptr<const std::string> StreamBytes;
  // Where the last profile pass started its batches, in row order, so that
  // later passes can read the input in stretches side by side. Empty when
  // the input cannot be read from the middle (UTF-16 text) or the pass kept
  // none.
  std::vector<RowCheckpoint> RowCheckpoints;
  int LastRunID = 0;
  int64_t LastRunTS = 0;
  // Held exclusively by the flow instance of this source for its whole run,
  // and by loaders and writers of the source.
  std::shared_mutex Lock;
};

}  // namespace quorvel::model
