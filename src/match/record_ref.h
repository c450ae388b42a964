// References to input records as the matcher files, compares and clusters
// them. A reference is a view: it names its data source's loaded record set
// and a row, and holds no copy of the record. Everything the references of
// one data source filed under one group have in common (file, group, record
// set, key fields) is shared by all of them, so a reference costs a few
// dozen bytes however wide its record is.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/base/thread_annotations.h>
#include <absl/container/flat_hash_map.h>
#include <mutex>

#include "model/record_set.h"
#include "config/tenant_config.h"
#include "match/match_key.h"
#include "util/json_writer.h"

namespace quorvel::match {

// A link from one entity to another.
struct EntityLink {
  std::string EntityKey;
  std::string MDMType;
  std::string Relation;
  bool Confirmed = false;
};

// What the references of one data source filed under one group share.
struct RecordSource {
  // The data source's ID.
  std::string FileID;
  // The group the references were filed under.
  std::string GroupKey;
  // The data source as filed, to read its records again from.
  config::DataSource Origin;
  // The records: all of them when the data source had them loaded when it
  // was filed; otherwise only the rows that share a bin with another record,
  // read in by LoadBinnedRecords just before matching (the others are never
  // compared, and a million-row file need not sit in memory for them). Set
  // before the match workers start and only read after.
  mutable std::shared_ptr<const model::RecordSet> Data;
  // The generator and key fields the references were keyed with; the
  // composite of a reference is made again from them when asked for, rather
  // than kept for every record.
  std::shared_ptr<const MatchKeyGenerator> KeyGen;
  std::vector<std::string> KeyFields;
  // The key fields as the group names them (from the group's first file);
  // KeyFields holds the same fields as this file spells them.
  std::vector<std::string> GroupKeyFields;

  // The name of `field` in this file: its KeyFields entry when `field` is
  // one of the group's key fields, else `field` itself.
  std::string_view OwnName(std::string_view field) const;

  // Links of the records by row. Only records filed under several groups
  // have any, so they are kept here rather than in every reference; copies
  // of a reference therefore see the same links.
  mutable std::mutex LinksMu;
  mutable absl::flat_hash_map<uint32_t, std::vector<EntityLink>> Links ABSL_GUARDED_BY(LinksMu);
};

class RecordRef {
 public:
  // `fingerprint`: the 48-bit value of the record's match key hash.
  RecordRef(std::shared_ptr<const RecordSource> source, uint32_t row, uint64_t fingerprint)
      : source_(std::move(source)), fingerprint_(fingerprint), row_(row) {}

  const std::string& FileID() const { return source_->FileID; }
  // Position in the data source's record list, from 0 (not a file line).
  uint32_t RowNumber() const { return row_; }
  const std::string& GroupKey() const { return source_->GroupKey; }
  // FileID + "|" + RowNumber.
  std::string UniqueID() const;
  // UniqueID + ":" + GroupKey: this record inside its group.
  std::string EntityKey() const;

  // The record itself (empty values when its row is not loaded).
  RecordView Record() const;
  std::string_view Value(std::string_view field) const;
  // Field names of the record, in column order.
  const std::vector<std::string>& FieldNames() const;

  // The record's match key: composite and 12-hex-digit hash.
  match::MatchKey GetMatchKey() const;
  uint64_t Fingerprint() const { return fingerprint_; }
  std::string Hash() const { return FingerprintText(fingerprint_); }

  // A copy of the record's links (usually none).
  std::vector<EntityLink> LinkedEntities() const;
  void AddLink(EntityLink link) const;

  const std::shared_ptr<const RecordSource>& Source() const { return source_; }

 private:
  std::shared_ptr<const RecordSource> source_;
  uint64_t fingerprint_;
  uint32_t row_;
};

// Record ID -> the first reference made for that record in the run. Safe for
// concurrent use; load-or-store is atomic. The stored references live in
// their bins; the map keeps the storage holding them alive.
class RecordReferenceMap {
 public:
  // Stores `ref` under its ID unless a reference is stored already. Returns
  // the stored reference and whether it was there before (then `ref` is not
  // stored).
  std::pair<RecordRef*, bool> LoadOrStore(RecordRef* ref);
  // The stored reference for "file|row", or null.
  RecordRef* Load(std::string_view id) const;
  size_t size() const;

  // Makes room for `rows` records of `fileID`.
  void Reserve(const std::string& fileID, size_t rows);
  // Keeps `owner` (storage that holds stored references) alive as long as
  // the map.
  void KeepAlive(std::shared_ptr<const void> owner);

 private:
  mutable std::mutex mu_;
  // Rows of a data source are dense, so each file has a table by row number
  // rather than a hash entry per record.
  absl::flat_hash_map<std::string, std::vector<RecordRef*>> files_ ABSL_GUARDED_BY(mu_);
  size_t count_ ABSL_GUARDED_BY(mu_) = 0;
  absl::flat_hash_map<const void*, std::shared_ptr<const void>> owners_ ABSL_GUARDED_BY(mu_);
};

void WriteJson(JsonWriter& w, const MatchKey& v);
void WriteJson(JsonWriter& w, const EntityLink& v);
// ID, FileID, RowNumber, GroupKey, Record (field -> value, sorted), MatchKey,
// EntityKey, and LinkedEntities when not empty.
void WriteJson(JsonWriter& w, const RecordRef& v);

}  // namespace quorvel::match
