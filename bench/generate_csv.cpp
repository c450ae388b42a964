// Writes a deterministic, realistic business CSV for benchmarks:
//   quorvel_gen_csv ROWS OUT.csv [SEED]
// Columns: ids, names, e-mails, UK and international phones, dates in several
// formats, postcodes, amounts with outliers, enumerations, free text, nulls
// and null tokens, stray blanks and duplicate rows.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

const char* kFirst[] = {"Oliver", "Amelia", "Harry", "Isla", "George", "Ava", "Noah", "Mia", "Jack", "Sophie",
                        "Leo", "Grace", "Arthur", "Lily", "Oscar", "Freya", "Charlie", "Emily", "Jacob", "Zoë",
                        "José", "Anaïs", "Mohammed", "Priya", "Wei", "Olga", "Liam", "Chloé", "Aarav", "Sean"};
const char* kLast[] = {"Smith", "Jones", "Taylor", "Brown", "Williams", "Wilson", "Johnson", "Davies", "Patel",
                       "Robinson", "Wright", "Thompson", "Evans", "Walker", "White", "Roberts", "Green", "Hall",
                       "Wood", "Jackson", "O'Brien", "García", "Müller", "Nguyen", "van Dijk", "Kowalski"};
const char* kStreets[] = {"High Street", "Station Road", "Church Lane", "Victoria Road", "Green Lane",
                          "Manor Road", "Park Avenue", "Mill Lane", "Kings Road", "Queens Drive"};
const char* kCities[] = {"London", "Manchester", "Leeds", "Bristol", "Glasgow", "Cardiff", "Birmingham",
                         "York", "Amsterdam", "Rotterdam", "Dublin", "Paris"};
// Repeating an entry is how a value gets more weight: "Active" fills 4 of 7 places, so about 57 %
// of rows carry it.
const char* kStatus[] = {"Active", "Active", "Active", "Active", "Dormant", "Closed", "Pending"};
const char* kNulls[] = {"", "", "", "NULL", "n/a", "N/A", "na", " "};
const char* kWords[] = {"delivery", "late", "customer", "requested", "callback", "invoice", "paid", "refund",
                        "address", "changed", "priority", "account", "review", "follow", "up", "ok"};

// The field makers share one Gen by reference, so each draw moves the sequence on. Adding,
// dropping or reordering a draw changes everything after it, even with the same seed.
struct Gen {
  std::mt19937_64 rng;
  explicit Gen(uint64_t seed) : rng(seed) {}
  uint64_t Below(uint64_t n) { return rng() % n; }
  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }
  // The length comes from the array's type, so lists can grow without touching the callers. A
  // plain pointer does not compile here.
  template <size_t N>
  const char* Pick(const char* (&arr)[N]) {
    return arr[Below(N)];
  }
};

std::string Postcode(Gen& g) {
  static const char* out[] = {"SW1A", "M1", "LS1", "BS1", "G2", "CF10", "B3", "YO1", "EC2A", "W1D"};
  if (g.Chance(0.1)) {  // Dutch
    return std::to_string(1000 + g.Below(9000)) + " " + static_cast<char>('A' + g.Below(26)) +
           static_cast<char>('A' + g.Below(26));
  }
  // The other nine in ten take a listed code, a blank, one digit and two letters. The literal 10
  // is the length of the list and must change with it.
  std::string pc = out[g.Below(10)];
  pc += " ";
  pc += static_cast<char>('0' + g.Below(10));
  pc += static_cast<char>('A' + g.Below(26));
  pc += static_cast<char>('A' + g.Below(26));
  return pc;
}

std::string Phone(Gen& g) {
  char buf[32];
  // Zero padding keeps each format at a fixed width: a draw of 42 in the last case gives
  // 00000000042. PRIu64 supplies the right length modifier for uint64_t on each platform.
  switch (g.Below(4)) {
    case 0: std::snprintf(buf, sizeof buf, "07%03d %06d", static_cast<int>(g.Below(1000)), static_cast<int>(g.Below(1000000))); break;
    case 1: std::snprintf(buf, sizeof buf, "+44 20 %04d %04d", static_cast<int>(g.Below(10000)), static_cast<int>(g.Below(10000))); break;
    case 2: std::snprintf(buf, sizeof buf, "+31 6 %08d", static_cast<int>(g.Below(100000000))); break;
    default: std::snprintf(buf, sizeof buf, "0%010" PRIu64, g.Below(10000000000ULL)); break;
  }
  return buf;
}

std::string Date(Gen& g) {
  // Years run from 1940 to 2019. Days stop at 28, so the date exists in every month and needs no
  // calendar check.
  int y = 1940 + static_cast<int>(g.Below(80)), m = 1 + static_cast<int>(g.Below(12)), d = 1 + static_cast<int>(g.Below(28));
  char buf[32];
  switch (g.Below(3)) {
    case 0: std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d); break;
    case 1: std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d, m, y); break;
    default: std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, static_cast<int>(g.Below(24)), static_cast<int>(g.Below(60)), static_cast<int>(g.Below(60))); break;
  }
  return buf;
}

std::string Quote(const std::string& s) {
  // Plain values come back unchanged; O'Brien stays bare because an apostrophe has no meaning in
  // CSV. Otherwise the value is wrapped and inner quotes are doubled.
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ROWS OUT.csv [SEED]\n", argv[0]);
    return 2;
  }
  // Text that is not a number gives 0 here, which leaves a file with only the header.
  const long rows = std::atol(argv[1]);
  const uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 42;
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out) {
    std::perror(argv[2]);
    return 1;
  }
  Gen g(seed);
  // These 13 names must stay in the order in which the line is put together below.
  std::fputs("CustomerID,First Name,Last Name,Email,Phone,Address,City,Postcode,DateOfBirth,Balance,Status,"
             "Notes,Created\n", out);
  std::vector<std::string> previous;
  std::string line;
  for (long r = 0; r < rows; ++r) {
    // About 2 % of rows repeat an earlier customer with small differences.
    if (!previous.empty() && g.Chance(0.02)) {
      // The stored line is written as it is, with its customer id and newline. The counter r still
      // moves on, so the id this row would have had is left unused.
      std::string dup = previous[g.Below(previous.size())];
      std::fputs(dup.c_str(), out);
      continue;
    }
    std::string first = g.Pick(kFirst), last = g.Pick(kLast);
    std::string email = g.Chance(0.07) ? g.Pick(kNulls) : first + "." + last + "@example.co.uk";
    // Only ASCII capitals change, so the UTF-8 bytes of names such as Zoë pass through untouched.
    // Null tokens are lowered as well: "NULL" is written as "null".
    for (char& c : email) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    char amount[32];
    // With a mean of 1200 and a deviation of 450, a few balances in a thousand fall below zero.
    double bal = std::normal_distribution<double>(1200, 450)(g.rng);
    if (g.Chance(0.003)) bal *= 80;  // outliers
    std::snprintf(amount, sizeof amount, "%.2f", bal);
    std::string notes;
    if (g.Chance(0.4)) {
      int n = 3 + static_cast<int>(g.Below(12));
      for (int i = 0; i < n; ++i) notes += std::string(i ? " " : "") + g.Pick(kWords);
      // The comma and the quotes in this ending make Quote wrap and escape the field.
      if (g.Chance(0.2)) notes += ", see \"ticket\"";
    }
    line.clear();
    line += "C" + std::to_string(1000000 + r) + ",";
    line += (g.Chance(0.01) ? " " : "") + Quote(first) + ",";
    line += Quote(last) + ",";
    line += email + ",";
    line += (g.Chance(0.05) ? std::string(g.Pick(kNulls)) : Phone(g)) + ",";
    line += Quote(std::to_string(1 + g.Below(300)) + " " + g.Pick(kStreets)) + ",";
    line += std::string(g.Pick(kCities)) + ",";
    line += Postcode(g) + ",";
    line += Date(g) + ",";
    line += std::string(amount) + ",";
    line += std::string(g.Pick(kStatus)) + ",";
    line += Quote(notes) + ",";
    line += std::to_string(1600000000 + g.Below(100000000)) + "\n";
    std::fputs(line.c_str(), out);
    // The first 1000 new lines fill the pool; after that one new line in a hundred replaces a
    // random entry. Memory stays bounded, and repeats can still come from later parts of the file.
    if (previous.size() < 1000) {
      previous.push_back(line);
    } else if (g.Chance(0.01)) {
      previous[g.Below(previous.size())] = line;
    }
  }
  std::fclose(out);
  return 0;
}
