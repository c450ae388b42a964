// A bounded record of raw cell texts that the profile pass would otherwise
// lose: the value dictionary keeps values trimmed and leaves nulls out, so
// the cells that needed trimming (" Smith") and the null spellings ("",
// "N/A", "NULL") are kept here as written, with their counts and first rows,
// for validation to report.
//
// At most `capacity` distinct texts are kept; occurrences of further texts
// are only counted (Untracked). Adding a text already kept costs one hash
// probe and no allocation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/strings/string_view.h>

namespace quorvel::model {

class RawValueSample {
 public:
  // Row numbers kept per text.
  static constexpr size_t kRowsPerValue = 5;

  struct Entry {
    std::string Raw;
    uint32_t Count = 0;
    std::vector<int32_t> Rows;
  };

  explicit RawValueSample(size_t capacity) : capacity_(capacity) {}

  void Add(std::string_view raw, int32_t row) {
    auto it = index_.find(absl::string_view(raw.data(), raw.size()));
    if (it == index_.end()) {
      if (entries_.size() >= capacity_) {
        ++untracked_;
        return;
      }
      it = index_.emplace(std::string(raw), entries_.size()).first;
      entries_.push_back(Entry{std::string(raw), 0, {}});
    }
    Entry& e = entries_[it->second];
    ++e.Count;
    if (e.Rows.size() < kRowsPerValue) e.Rows.push_back(row);
  }

  // Adds another sample's texts and counts (rows of `other` are kept as they
  // are, so merge samples of one file only).
  void Merge(const RawValueSample& other) {
    for (const Entry& e : other.entries_) {
      auto it = index_.find(e.Raw);
      if (it == index_.end()) {
        if (entries_.size() >= capacity_) {
          untracked_ += e.Count;
          continue;
        }
        it = index_.emplace(e.Raw, entries_.size()).first;
        entries_.push_back(Entry{e.Raw, 0, {}});
      }
      Entry& mine = entries_[it->second];
      mine.Count += e.Count;
      for (int32_t row : e.Rows) {
        if (mine.Rows.size() >= kRowsPerValue) break;
        mine.Rows.push_back(row);
      }
    }
    untracked_ += other.untracked_;
  }

  // Kept texts in the order first seen.
  const std::vector<Entry>& Entries() const { return entries_; }
  // Occurrences of texts beyond the capacity.
  uint64_t Untracked() const { return untracked_; }
  bool empty() const { return entries_.empty() && untracked_ == 0; }

 private:
  size_t capacity_;
  std::vector<Entry> entries_;
  absl::flat_hash_map<std::string, size_t> index_;
  uint64_t untracked_ = 0;
};

}  // namespace quorvel::model
