// The CSV reader in both field-count modes and with every delimiter, read
// from memory and through a small stream buffer, and with each scanner
// (wide masks or a byte at a time): all must give the same rows, faults and
// failure.
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "util/csv_reader.h"

namespace {

// What one complete read produced, held in plain values so that two reads can be compared. An
// empty failure means that no error ended the read.
struct Outcome {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> faults;
  std::string failure;
  int64_t malformed = 0;
};

Outcome ReadAll(quorvel::CsvReader reader) {
  Outcome out;
  for (int guard = 0; guard < 1000000; ++guard) {
    quorvel::Result<bool> more = reader.ReadRow();
    if (!more.ok()) {
      // A parse error spoils one row, so it is recorded and reading goes on; any other error ends
      // the read.
      if (reader.parse_error()) {
        out.faults.push_back(more.error().ToString());
        continue;
      }
      out.failure = more.error().ToString();
      break;
    }
    if (!*more) break;
    out.rows.emplace_back(reader.fields().begin(), reader.fields().end());
  }
  out.malformed = reader.malformed_rows().count;
  return out;
}

}  // namespace

QUORVEL_FUZZ_TARGET(csv_reader) {
  if (size < 2) return 0;
  static const char kDelimiters[] = {',', '\t', '|', ';'};
  quorvel::CsvOptions options;
  options.delimiter = kDelimiters[data[0] & 3];
  options.field_count = (data[0] & 4) ? quorvel::FieldCountMode::kFixed : quorvel::FieldCountMode::kVariable;
  const std::string text(quorvel::fuzz::Text(data + 2, size - 2));

  const Outcome memory = ReadAll(quorvel::CsvReader::FromMemory(text, options));
  for (const quorvel::CsvScanner scanner : {quorvel::CsvScanner::kBytes, quorvel::CsvScanner::kSse2}) {
    quorvel::CsvOptions narrower = options;
    narrower.scanner = scanner;
    const Outcome other = ReadAll(quorvel::CsvReader::FromMemory(text, narrower));
    quorvel::fuzz::FuzzCheck(memory.rows == other.rows, "scanners' rows differ");
    quorvel::fuzz::FuzzCheck(memory.faults == other.faults, "scanners' faults differ");
    quorvel::fuzz::FuzzCheck(memory.failure == other.failure, "scanners' failures differ");
  }
  options.buffer_size = 1 + data[1] % 64;
  std::istringstream in(text);
  const Outcome stream = ReadAll(quorvel::CsvReader::FromStream(in, options));
  quorvel::fuzz::FuzzCheck(memory.rows == stream.rows, "memory and stream rows differ");
  quorvel::fuzz::FuzzCheck(memory.faults == stream.faults, "memory and stream faults differ");
  quorvel::fuzz::FuzzCheck(memory.failure == stream.failure, "memory and stream failures differ");
  quorvel::fuzz::FuzzCheck(memory.malformed == static_cast<int64_t>(memory.faults.size()), "tally differs");
  return 0;
}
