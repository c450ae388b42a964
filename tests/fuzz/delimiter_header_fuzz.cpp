// Delimiter inference on the first lines, then the header's preparation and
// every row, as the profile step reads an input.
#include <string>

#include "fuzz/fuzz_target.h"
#include "ingest/delimiter.h"
#include "ingest/records.h"

QUORVEL_FUZZ_TARGET(delimiter_header) {
  const std::string text(quorvel::fuzz::Text(data, size));
  const char delimiter = quorvel::ingest::InferDelimiter(quorvel::ingest::DelimiterSample(text));
  quorvel::Result<quorvel::ingest::PreparedCsv> prepared = quorvel::ingest::PrepareCSV(text, delimiter);
  if (!prepared.ok()) return 0;
  for (const std::string& name : prepared->Header) {
    quorvel::fuzz::FuzzCheck(!name.empty(), "an empty column name");
  }
  for (int guard = 0; guard < 100000; ++guard) {
    quorvel::Result<bool> more = prepared->Reader.ReadRow();
    if (!more.ok() && prepared->Reader.parse_error()) continue;
    if (!more.ok() || !*more) break;
  }
  return 0;
}
