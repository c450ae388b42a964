// Throughput of the CSV reader, the profiler's hot path, on ~50 MB of
// customer-like rows (mixed quoted and unquoted fields), and of the writer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "util/csv_reader.h"
#include "util/csv_writer.h"

namespace {

// MakeCsv adds rows until the text reaches this size: 50u << 20 is 52,428,800 bytes, about fifty
// times kBufferSize, so a buffered reader cannot hold the whole input at once.
constexpr size_t kTargetBytes = 50u << 20;
constexpr size_t kBufferSize = 1u << 20;

// Rows like a customer extract: ids, names, e-mail, city, amounts, dates,
// and a free-text note that is quoted when it carries commas or quotes.
std::string MakeCsv(bool with_quotes) {
  // The moduli used below (8, 7, 6 and 6) are the lengths of these four lists written as literals.
  // A list that grows or shrinks needs its modulus changed too, or entries go unpicked or the
  // index runs past the end.
  static const char* const kFirst[] = {"Anna", "Jon", "Maria", "Li", "Oluwaseun", "Zoe", "Mateo", "Ines"};
  static const char* const kLast[] = {"Smith", "Garcia", "Nguyen", "O'Brien", "Kowalski", "Haddad", "Berg"};
  static const char* const kCity[] = {"Lisbon", "New York", "Cape Town", "Osaka", "Zurich", "Lyon"};
  static const char* const kNotes[] = {
      "", "VIP", "called twice, no answer", "prefers \"Dr.\" title", "moved\nnew address pending", "ok"};
  std::mt19937 rng(42);
  std::string text = "id,first_name,last_name,email,city,amount,signup_date,status,note\n";
  // The loop checks the size before each row, so the last row ends past the target. The spare 4096
  // bytes hold it without a reallocation.
  text.reserve(kTargetBytes + 4096);
  for (long id = 1; text.size() < kTargetBytes; ++id) {
    const char* first = kFirst[rng() % 8];
    const char* last = kLast[rng() % 7];
    text += std::to_string(id) + ',' + first + ',' + last + ',';
    text += std::string(first) + '.' + last + "@example.com,";
    const char* city = kCity[rng() % 6];
    text += city;
    text += ',' + std::to_string(rng() % 100000) + '.' + std::to_string(10 + rng() % 90) + ',';
    text += "2024-" + std::to_string(1 + rng() % 12) + '-' + std::to_string(1 + rng() % 28) + ',';
    text += (rng() % 4 == 0) ? "inactive," : "active,";
    const std::string note = with_quotes ? kNotes[rng() % 6] : "ok";
    // About a third of the notes that need no quotes get them anyway, so the reader also meets
    // quoted fields with nothing to unescape. Without with_quotes this draw and the one for the
    // note are skipped, so the two data sets differ from the second row on.
    if (quorvel::CsvFieldNeedsQuotes(note) || (with_quotes && rng() % 3 == 0)) {
      text += '"';
      for (char c : note) text += c == '"' ? std::string("\"\"") : std::string(1, c);
      text += '"';
    } else {
      text += note;
    }
    text += '\n';
  }
  return text;
}

const std::string& MixedCsv() {
  // Built on the first call and kept until exit. The benchmarks call this before their timed loop,
  // so generating the rows is not measured.
  static const std::string text = MakeCsv(true);
  return text;
}

const std::string& PlainCsv() {
  static const std::string text = MakeCsv(false);
  return text;
}

// The unquoted rows with CR LF line ends, as Windows tools write them.
const std::string& CrLfCsv() {
  static const std::string text = [] {
    std::string out;
    // Each row gains one byte. One spare byte in 32 is enough because the rows are longer than 32
    // characters.
    out.reserve(PlainCsv().size() * 33 / 32);
    for (char c : PlainCsv()) {
      if (c == '\n') out.push_back('\r');
      out.push_back(c);
    }
    return out;
  }();
  return text;
}

// Reads everything and touches each field, as the profiler does.
void Drain(benchmark::State& state, quorvel::CsvReader& reader) {
  // The sum goes to DoNotOptimize, so the compiler cannot drop the loop over the fields.
  size_t total = 0;
  for (;;) {
    auto more = reader.ReadRow();
    if (!more.ok()) {
      state.SkipWithError(more.error().ToString().c_str());
      return;
    }
    if (!*more) break;
    for (std::string_view field : reader.fields()) total += field.size();
  }
  benchmark::DoNotOptimize(total);
}

void BM_CsvReadMemory(benchmark::State& state) {
  const std::string& text = state.range(0) ? MixedCsv() : PlainCsv();
  for (auto _ : state) {
    // One pass uses a reader up, so each iteration makes a new one and its construction is part of
    // the time.
    auto reader = quorvel::CsvReader::FromMemory(text);
    Drain(state, reader);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(state.range(0) ? "mixed" : "unquoted");
}
BENCHMARK(BM_CsvReadMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same rows through each way of scanning: AVX2, SSE2 (what a processor
// without AVX2 gets) and one byte at a time. A scanner the processor lacks
// falls back to the next narrower one.
void BM_CsvReadMemoryScanner(benchmark::State& state) {
  const auto scanner = static_cast<quorvel::CsvScanner>(state.range(0));
  const std::string& text = state.range(1) ? MixedCsv() : PlainCsv();
  for (auto _ : state) {
    auto reader = quorvel::CsvReader::FromMemory(text, {.scanner = scanner});
    Drain(state, reader);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  const char* name = scanner == quorvel::CsvScanner::kAvx2   ? "avx2"
                     : scanner == quorvel::CsvScanner::kSse2 ? "sse2"
                                                             : "bytes";
  state.SetLabel(std::string(name) + (state.range(1) ? ", mixed" : ", unquoted"));
}
BENCHMARK(BM_CsvReadMemoryScanner)
    ->ArgsProduct({{static_cast<int64_t>(quorvel::CsvScanner::kAvx2), static_cast<int64_t>(quorvel::CsvScanner::kSse2),
                    static_cast<int64_t>(quorvel::CsvScanner::kBytes)},
                   {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_CsvReadMemoryCrLf(benchmark::State& state) {
  const std::string& text = CrLfCsv();
  for (auto _ : state) {
    auto reader = quorvel::CsvReader::FromMemory(text);
    Drain(state, reader);
  }
  // The size includes the added carriage returns, one per line, so the rate refers to the bytes
  // really read.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel("unquoted, CR LF");
}
BENCHMARK(BM_CsvReadMemoryCrLf)->Unit(benchmark::kMillisecond);

void BM_CsvReadStream(benchmark::State& state) {
  const std::string& text = state.range(0) ? MixedCsv() : PlainCsv();
  std::istringstream in(text);
  for (auto _ : state) {
    // The previous pass read to the end, which can leave the stream's error flags set, and seekg
    // does nothing on a failed stream. The flags must be cleared first.
    in.clear();
    in.seekg(0);
    auto reader = quorvel::CsvReader::FromStream(in, {.buffer_size = kBufferSize});
    Drain(state, reader);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(state.range(0) ? "mixed" : "unquoted");
}
BENCHMARK(BM_CsvReadStream)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A file in the page cache, read with ::read through the 1 MiB buffer.
void BM_CsvReadFd(benchmark::State& state) {
  const std::string& text = MixedCsv();
  std::FILE* file = std::tmpfile();
  if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0) {
    state.SkipWithError("cannot write temporary file");
    return;
  }
  for (auto _ : state) {
    ::lseek(fileno(file), 0, SEEK_SET);
    // The reader works on the descriptor, not on the FILE. That is why the data was flushed above,
    // and why the offset is set back to 0 before each pass.
    auto reader = quorvel::CsvReader::FromFd(fileno(file), {.buffer_size = kBufferSize});
    Drain(state, reader);
  }
  std::fclose(file);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CsvReadFd)->Unit(benchmark::kMillisecond);

// Counts what it is given and keeps nothing, so the writer alone is timed.
class CountingSink : public std::streambuf {
 public:
  size_t bytes = 0;

 protected:
  // Returning n reports a complete write; a smaller number would make the ostream set its bad bit.
  std::streamsize xsputn(const char*, std::streamsize n) override {
    bytes += static_cast<size_t>(n);
    return n;
  }
  // The buffer has no put area, so single characters arrive here. not_eof keeps the result from
  // being taken for a failure, whatever c is.
  int_type overflow(int_type c) override {
    ++bytes;
    return traits_type::not_eof(c);
  }
};

// Writing the first rows of the mixed data set back out.
void BM_CsvWrite(benchmark::State& state) {
  static const std::vector<std::vector<std::string>> rows = [] {
    std::vector<std::vector<std::string>> first;
    auto reader = quorvel::CsvReader::FromMemory(MixedCsv());
    // Stops at 100,000 rows, or earlier at the end of the data or on an error. The fields are
    // copied into strings, so the rows outlive this local reader.
    while (first.size() < 100000) {
      auto more = reader.ReadRow();
      if (!more.ok() || !*more) break;
      first.emplace_back(reader.fields().begin(), reader.fields().end());
    }
    return first;
  }();
  size_t bytes = 0;
  for (const auto& row : rows) bytes += quorvel::CsvLine(row).size();
  for (auto _ : state) {
    CountingSink sink;
    std::ostream out(&sink);
    quorvel::CsvWriter writer(out);
    for (const auto& row : rows) {
      if (!writer.WriteRow(row).ok()) state.SkipWithError("write failed");
    }
    // Flushing inside the timed loop counts whatever the writer still holds, and it must come
    // before sink.bytes is read.
    if (!writer.Flush().ok()) state.SkipWithError("flush failed");
    benchmark::DoNotOptimize(sink.bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CsvWrite)->Unit(benchmark::kMillisecond);

}  // namespace
