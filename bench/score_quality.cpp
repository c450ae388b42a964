// Scores what `quorvel validate` reported on a file from quorvel_gen_faults
// against the truth about that file's planted faults:
//   quorvel_score_quality TRUTH.csv dq_summary.json [DATA.csv]
//
// Every validation item and outlier item of a column reports Count
// occurrences of one value, and covers the column's cells with that value:
// compared raw for "TrimPolicy" items and trimmed for the others. A cell
// with blanks around its value is covered only by an item naming it raw,
// blanks included: an item on "Hansen" says nothing about " Hansen". A
// "NotNull" item covers null cells (empty after trimming, or "null", "n/a",
// "na" in any case); the NotNull items of a column share that column's null
// cells. Of an item's occurrences, as many are right as the column has
// planted cells (of any kind) that it covers, at most Count.
//
// Per fault kind, over the columns that carry it:
//   recall    = planted cells covered by some item of their column / planted;
//   precision = right occurrences / all occurrences reported.
// Duplicate rows: the groups' DuplicateRows (0 when absent) against the
// planted copies; recall = min/planted, precision = min/reported.
// Overall precision covers every item of every column. Clean columns (no
// planted cell) give the share of their non-null values reported wrongly,
// and the noisiest of them are listed with their top items.
//
// With DATA.csv, the generated file itself, the cells of a copied row whose
// value is otherwise unique in its column also count as planted: an id
// flagged as repeated because its row was copied is found, not noise. The
// truth is then also checked against the file.
//
// Exits 0 whatever the figures (it measures, it does not gate); 1 when an
// input cannot be read, 2 on wrong arguments.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

constexpr std::string_view kDuplicateRow = "duplicate_row";
constexpr double kRecallGoal = 0.9;
constexpr double kPrecisionGoal = 0.8;
constexpr double kCleanGoalPercent = 1.0;

// ---- Text helpers ----------------------------------------------------------------

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  const size_t first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlank) - first + 1);
}

// The cells the profile counts as null.
bool IsNull(std::string_view value) {
  std::string lower(Trim(value));
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
  return lower.empty() || lower == "null" || lower == "n/a" || lower == "na";
}

// A value for the report: quoted, shortened when long.
std::string Shown(std::string_view value) {
  constexpr size_t kMax = 40;
  std::string out = "\"";
  out += value.size() > kMax ? std::string(value.substr(0, kMax)) + "..." : std::string(value);
  return out + "\"";
}

std::string Ratio(uint64_t part, uint64_t whole) {
  if (whole == 0) return "-";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(part) / static_cast<double>(whole));
  return buf;
}

double Percent(uint64_t part, uint64_t whole) {
  return whole == 0 ? 0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

bool ReadFile(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return false;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return true;
}

// RFC 4180 records of a text, one at a time.
class CsvRecords {
 public:
  explicit CsvRecords(const std::string& text) : text_(text) {}

  bool Next(std::vector<std::string>& fields) {
    fields.clear();
    if (pos_ >= text_.size()) return false;
    std::string field;
    bool quoted = false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (quoted) {
        if (c != '"') {
          field += c;
        } else if (pos_ < text_.size() && text_[pos_] == '"') {
          field += '"';
          ++pos_;
        } else {
          quoted = false;
        }
      } else if (c == '"') {
        quoted = true;
      } else if (c == ',') {
        fields.push_back(std::move(field));
        field.clear();
      } else if (c == '\n') {
        break;
      } else if (c != '\r') {
        field += c;
      }
    }
    fields.push_back(std::move(field));
    return true;
  }

 private:
  const std::string& text_;
  size_t pos_ = 0;
};

// ---- Truth -----------------------------------------------------------------------

struct PlantedCell {
  int64_t row = 0;
  std::string column;
  std::string kind;
  std::string value;
};

struct Truth {
  std::vector<PlantedCell> cells;  // per-cell faults, in file order
  std::vector<int64_t> duplicateRows;
};

bool ReadTruth(const char* path, Truth& truth) {
  std::string text;
  if (!ReadFile(path, text)) return false;
  CsvRecords records(text);
  std::vector<std::string> f;
  records.Next(f);  // header
  while (records.Next(f)) {
    if (f.size() == 1 && f[0].empty()) continue;
    if (f.size() != 4) {
      std::fprintf(stderr, "%s: expected row,column,kind,value but got %zu fields\n", path, f.size());
      return false;
    }
    const int64_t row = std::strtoll(f[0].c_str(), nullptr, 10);
    if (f[2] == kDuplicateRow) {
      truth.duplicateRows.push_back(row);
    } else {
      truth.cells.push_back({row, f[1], f[2], f[3]});
    }
  }
  return true;
}

// The cells of copied rows whose value is otherwise unique in their column,
// as planted duplicate_row cells (twice: the copy and its original); warns about truth cells the file does not
// hold.
bool ReadCopiedCells(const char* path, const Truth& truth, std::vector<PlantedCell>& copied) {
  std::string text;
  if (!ReadFile(path, text)) return false;
  const std::set<int64_t> copies(truth.duplicateRows.begin(), truth.duplicateRows.end());
  std::map<int64_t, std::vector<const PlantedCell*>> truthByRow;
  for (const PlantedCell& cell : truth.cells) truthByRow[cell.row].push_back(&cell);

  CsvRecords records(text);
  std::vector<std::string> header, f;
  records.Next(header);
  std::vector<std::unordered_map<std::string, uint32_t>> originals(header.size());
  std::vector<std::pair<int64_t, std::vector<std::string>>> copiedRows;
  int mismatches = 0;
  for (int64_t row = 0; records.Next(f); ++row) {
    if (auto it = truthByRow.find(row); it != truthByRow.end()) {
      for (const PlantedCell* cell : it->second) {
        const auto col = std::find(header.begin(), header.end(), cell->column) - header.begin();
        if (static_cast<size_t>(col) < f.size() && f[col] == cell->value) continue;
        if (++mismatches <= 3) {
          std::fprintf(stderr, "warning: truth row %lld column %s is not %s in %s\n",
                       static_cast<long long>(row), cell->column.c_str(), Shown(cell->value).c_str(), path);
        }
      }
    }
    if (copies.contains(row)) {
      copiedRows.emplace_back(row, f);
    } else {
      for (size_t c = 0; c < f.size() && c < header.size(); ++c) ++originals[c][f[c]];
    }
  }
  for (const auto& [row, fields] : copiedRows) {
    for (size_t c = 0; c < fields.size() && c < header.size(); ++c) {
      if (IsNull(fields[c])) continue;
      auto it = originals[c].find(fields[c]);
      if (it == originals[c].end() || it->second != 1) continue;
      // Both occurrences make the repeat: a report of the value as repeated
      // points at the copy and at the row it copies.
      copied.push_back({row, header[c], std::string(kDuplicateRow), fields[c]});
      copied.push_back({row, header[c], std::string(kDuplicateRow), fields[c]});
    }
  }
  if (mismatches > 0) std::fprintf(stderr, "warning: %d truth cells differ from %s\n", mismatches, path);
  return true;
}

// ---- Reports -----------------------------------------------------------------------

struct Item {
  std::string value;
  uint64_t count = 0;
  std::string rule;  // RuleId or RuleType of a validation item, "outlier:<reasons>" of an outlier
  bool trimPolicy = false;
  bool notNull = false;
  uint64_t right = 0;  // filled by scoring
};

struct Column {
  std::vector<Item> items;
  uint64_t nonNull = 0;
  bool inSummary = false;
  // Planted cells of the column, including copied cells: all by raw value,
  // and those without blanks around them by value.
  std::unordered_map<std::string, uint64_t> plantedRaw, plantedPlain;
  uint64_t plantedNulls = 0;
  std::set<std::string> kinds;  // per-cell kinds planted here
  uint64_t reported = 0, right = 0;
};

struct Summary {
  std::map<std::string, Column> columns;
  uint64_t duplicateRows = 0;
  bool duplicateRowsPresent = false;
};

std::string Text(const Json& v) { return v.is_string() ? v.get<std::string>() : v.is_null() ? "" : v.dump(); }

uint64_t Count(const Json& item) {
  const auto it = item.find("Count");
  return it != item.end() && it->is_number() ? it->get<uint64_t>() : 0;
}

const Json* ItemsOf(const Json& profile, const char* section) {
  const auto s = profile.find(section);
  if (s == profile.end() || !s->is_object()) return nullptr;
  const auto items = s->find("Items");
  return items != s->end() && items->is_array() ? &*items : nullptr;
}

void ReadProfile(const Json& profile, Column& column) {
  column.inSummary = true;
  const uint64_t total = profile.value("TotalCount", uint64_t{0}), nulls = profile.value("NullCount", uint64_t{0});
  column.nonNull += total > nulls ? total - nulls : 0;
  if (const Json* items = ItemsOf(profile, "Validation")) {
    for (const Json& v : *items) {
      Item item{Text(v.value("Value", Json())), Count(v), v.value("RuleId", std::string())};
      const std::string type = v.value("RuleType", std::string());
      if (item.rule.empty()) item.rule = type;
      item.trimPolicy = type == "TrimPolicy";
      item.notNull = type == "NotNull";
      column.items.push_back(std::move(item));
    }
  }
  if (const Json* items = ItemsOf(profile, "Outliers")) {
    for (const Json& v : *items) {
      std::string reasons;
      if (const auto r = v.find("Reasons"); r != v.end() && r->is_array()) {
        for (const Json& reason : *r) reasons += (reasons.empty() ? "" : "+") + Text(reason);
      }
      column.items.push_back(Item{Text(v.value("Value", Json())), Count(v), "outlier:" + reasons});
    }
  }
}

bool ReadSummary(const char* path, Summary& summary) {
  std::string text;
  if (!ReadFile(path, text)) return false;
  const Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    std::fprintf(stderr, "%s: not a JSON object\n", path);
    return false;
  }
  for (const auto& [group, body] : doc.items()) {
    if (!body.is_object()) continue;
    if (const auto d = body.find("DuplicateRows"); d != body.end() && d->is_number()) {
      summary.duplicateRows += d->get<uint64_t>();
      summary.duplicateRowsPresent = true;
    }
    const auto fields = body.find("FieldNameProfile");
    if (fields == body.end() || !fields->is_object()) continue;
    for (const auto& [name, profile] : fields->items()) {
      if (profile.is_object()) ReadProfile(profile, summary.columns[name]);
    }
  }
  return true;
}

// ---- Scoring -------------------------------------------------------------------------

bool Padded(std::string_view value) { return Trim(value).size() != value.size(); }

void AddPlanted(Column& column, const PlantedCell& cell) {
  ++column.plantedRaw[cell.value];
  if (!Padded(cell.value)) ++column.plantedPlain[cell.value];
  if (IsNull(cell.value)) ++column.plantedNulls;
}

// The key an item is matched by: its raw value when it compares raw (a
// "TrimPolicy" item, or any item whose value keeps its blanks), else its
// trimmed value.
bool MatchesRaw(const Item& item) { return item.trimPolicy || Padded(item.value); }

// Right occurrences of every item; NotNull items take the column's planted
// null cells in report order.
void ScoreItems(Column& column) {
  uint64_t nullsLeft = column.plantedNulls;
  for (Item& item : column.items) {
    uint64_t planted = 0;
    if (item.notNull) {
      planted = nullsLeft;
    } else {
      const auto& byValue = MatchesRaw(item) ? column.plantedRaw : column.plantedPlain;
      const auto it = byValue.find(item.value);
      planted = it == byValue.end() ? 0 : it->second;
    }
    item.right = std::min(item.count, planted);
    if (item.notNull) nullsLeft -= item.right;
    column.reported += item.count;
    column.right += item.right;
  }
}

struct KindScore {
  std::set<std::string> columns;
  uint64_t planted = 0, covered = 0, reported = 0, right = 0;
  std::vector<std::string> missed;  // a few missed values
};

// Per kind: the planted cells some item of their column covers, and the
// occurrences reported in and rightly reported in the columns carrying it.
void ScoreRecall(const Truth& truth, std::map<std::string, Column>& columns, std::map<std::string, KindScore>& kinds) {
  std::map<std::string, uint64_t> nullCover;  // null cells NotNull items can still cover, per column
  std::map<std::string, std::set<std::string>> keys;  // per column, the values its items name
  for (auto& [name, column] : columns) {
    uint64_t notNull = 0;
    for (const Item& item : column.items) {
      if (item.notNull) {
        notNull += item.count;
      } else {
        keys[name].insert(MatchesRaw(item) ? item.value : std::string(Trim(item.value)));
      }
    }
    nullCover[name] = notNull;
  }
  for (const PlantedCell& cell : truth.cells) {
    KindScore& kind = kinds[cell.kind];
    kind.columns.insert(cell.column);
    ++kind.planted;
    bool covered = keys[cell.column].contains(cell.value);
    if (!covered && IsNull(cell.value) && nullCover[cell.column] > 0) {
      --nullCover[cell.column];
      covered = true;
    }
    if (covered) {
      ++kind.covered;
    } else if (kind.missed.size() < 3 &&
               std::find(kind.missed.begin(), kind.missed.end(), cell.value) == kind.missed.end()) {
      kind.missed.push_back(cell.value);
    }
  }
  for (auto& [name, kind] : kinds) {
    for (const std::string& c : kind.columns) {
      kind.reported += columns[c].reported;
      kind.right += columns[c].right;
    }
  }
}

// The items with the most wrong occurrences, as "value xN rule" lines.
std::string TopWrongItems(const Column& column, size_t n) {
  std::vector<const Item*> wrong;
  for (const Item& item : column.items) {
    if (item.count > item.right) wrong.push_back(&item);
  }
  std::stable_sort(wrong.begin(), wrong.end(),
                   [](const Item* a, const Item* b) { return a->count - a->right > b->count - b->right; });
  std::string out;
  for (size_t i = 0; i < wrong.size() && i < n; ++i) {
    out += "\n      " + Shown(wrong[i]->value) + " x" + std::to_string(wrong[i]->count - wrong[i]->right) + " " +
           wrong[i]->rule;
  }
  if (wrong.size() > n) out += "\n      ... " + std::to_string(wrong.size() - n) + " more items";
  return out;
}

const char* Mark(bool ok) { return ok ? "[ok]  " : "[FAIL]"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s TRUTH.csv dq_summary.json [DATA.csv]\n", argv[0]);
    return 2;
  }
  Truth truth;
  Summary summary;
  std::vector<PlantedCell> copied;
  if (!ReadTruth(argv[1], truth) || !ReadSummary(argv[2], summary)) return 1;
  if (argc == 4 && !ReadCopiedCells(argv[3], truth, copied)) return 1;

  std::map<std::string, Column>& columns = summary.columns;
  for (const PlantedCell& cell : truth.cells) {
    Column& column = columns[cell.column];
    column.kinds.insert(cell.kind);
    AddPlanted(column, cell);
  }
  for (const PlantedCell& cell : copied) AddPlanted(columns[cell.column], cell);
  for (auto& [name, column] : columns) {
    if (!column.inSummary) std::fprintf(stderr, "warning: column %s of the truth is not in %s\n", name.c_str(), argv[2]);
    ScoreItems(column);
  }
  std::map<std::string, KindScore> kinds;
  ScoreRecall(truth, columns, kinds);

  // Per kind.
  std::printf("%-20s %-18s %8s %7s %4s %9s %9s\n", "kind", "column", "planted", "recall", "goal", "reported",
              "precision");
  size_t kindsMeetingRecall = 0;
  for (const auto& [name, kind] : kinds) {
    std::string where;
    for (const std::string& c : kind.columns) where += (where.empty() ? "" : ",") + c;
    const bool ok = kind.covered >= kRecallGoal * static_cast<double>(kind.planted);
    kindsMeetingRecall += ok;
    std::printf("%-20s %-18s %8llu %7s %4s %9llu %9s\n", name.c_str(), where.c_str(),
                static_cast<unsigned long long>(kind.planted), Ratio(kind.covered, kind.planted).c_str(),
                ok ? "ok" : "FAIL", static_cast<unsigned long long>(kind.reported),
                Ratio(kind.right, kind.reported).c_str());
  }
  const uint64_t dupPlanted = truth.duplicateRows.size();
  const uint64_t dupFound = std::min<uint64_t>(dupPlanted, summary.duplicateRows);
  const bool dupOk = dupFound >= kRecallGoal * static_cast<double>(dupPlanted);
  std::printf("%-20s %-18s %8llu %7s %4s %9llu %9s%s\n", std::string(kDuplicateRow).c_str(), "(rows)",
              static_cast<unsigned long long>(dupPlanted), Ratio(dupFound, dupPlanted).c_str(), dupOk ? "ok" : "FAIL",
              static_cast<unsigned long long>(summary.duplicateRows), Ratio(dupFound, summary.duplicateRows).c_str(),
              summary.duplicateRowsPresent ? "" : "  (no DuplicateRows in the summary)");
  if (dupPlanted > 0) kindsMeetingRecall += dupOk;
  const size_t kindCount = kinds.size() + (dupPlanted > 0);

  // Overall and clean columns.
  uint64_t reported = 0, right = 0, cleanWrong = 0, cleanNonNull = 0;
  std::vector<std::pair<std::string, const Column*>> clean, faulty;
  for (const auto& [name, column] : columns) {
    reported += column.reported;
    right += column.right;
    if (column.kinds.empty()) {
      cleanWrong += column.reported - column.right;
      cleanNonNull += column.nonNull;
      clean.emplace_back(name, &column);
    } else {
      faulty.emplace_back(name, &column);
    }
  }
  const double cleanPercent = Percent(cleanWrong, cleanNonNull);
  std::printf("\noverall (%zu columns): %llu occurrences reported, %llu of them planted faults: precision %s\n",
              columns.size(), static_cast<unsigned long long>(reported), static_cast<unsigned long long>(right),
              Ratio(right, reported).c_str());
  std::printf("clean columns (%zu): %llu wrong occurrences of %llu non-null values (%.2f %%)\n", clean.size(),
              static_cast<unsigned long long>(cleanWrong), static_cast<unsigned long long>(cleanNonNull),
              cleanPercent);

  // What to look at.
  bool anyMissed = false;
  for (const auto& [name, kind] : kinds) {
    if (kind.missed.empty()) continue;
    if (!anyMissed) std::printf("\nmissed planted values (a few per kind):\n");
    anyMissed = true;
    std::string values;
    for (const std::string& v : kind.missed) values += (values.empty() ? "" : ", ") + Shown(v);
    std::printf("  %-20s %s\n", name.c_str(), values.c_str());
  }
  const auto noisiest = [](std::vector<std::pair<std::string, const Column*>>& list) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      return Percent(a.second->reported - a.second->right, a.second->nonNull) >
             Percent(b.second->reported - b.second->right, b.second->nonNull);
    });
  };
  const auto printNoisy = [](const std::vector<std::pair<std::string, const Column*>>& list, size_t n) {
    size_t shown = 0;
    for (const auto& [name, column] : list) {
      const uint64_t wrong = column->reported - column->right;
      if (wrong == 0) continue;
      if (shown++ == n) break;
      std::printf("  %-14s %6llu wrong of %llu non-null (%.2f %%), top items:%s\n", name.c_str(),
                  static_cast<unsigned long long>(wrong), static_cast<unsigned long long>(column->nonNull),
                  Percent(wrong, column->nonNull), TopWrongItems(*column, 3).c_str());
    }
  };
  noisiest(clean);
  noisiest(faulty);
  std::printf("\nnoisiest clean columns:\n");
  printNoisy(clean, 6);
  std::printf("\nwrong reports in columns with planted faults:\n");
  printNoisy(faulty, faulty.size());

  std::printf("\ngoals:\n");
  std::printf("  %s recall >= %.2f for every kind (%zu of %zu kinds)\n", Mark(kindsMeetingRecall == kindCount),
              kRecallGoal, kindsMeetingRecall, kindCount);
  std::printf("  %s overall precision >= %.2f (%s)\n",
              Mark(reported > 0 && right >= kPrecisionGoal * static_cast<double>(reported)), kPrecisionGoal,
              Ratio(right, reported).c_str());
  std::printf("  %s clean columns <= %.0f %% wrong (%.2f %%)\n", Mark(cleanPercent <= kCleanGoalPercent),
              kCleanGoalPercent, cleanPercent);
  return 0;
}
