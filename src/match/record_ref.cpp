/*
 * Resolves light references, each a shared source plus a row number, to record values, match keys
 * and links, and writes them as JSON. Reads go through the source's record set by row and yield
 * empty values when the set or the row is not loaded. RecordReferenceMap keeps the first reference
 * seen for each file and row in tables guarded by one mutex. Links sit in the shared source under
 * a mutex of their own, so the two locks are independent.
 */
#include "match/record_ref.h"

#include <algorithm>
#include <charconv>

namespace quorvel::match {
namespace {

const model::RecordSet& EmptyRecords() {
  // Lives until the program ends, so views and field lists taken from it do not dangle.
  static const model::RecordSet empty;
  return empty;
}

}  // namespace

std::string RecordRef::UniqueID() const { return source_->FileID + "|" + std::to_string(row_); }

std::string RecordRef::EntityKey() const { return UniqueID() + ":" + source_->GroupKey; }

RecordView RecordRef::Record() const {
  if (source_->Data) {
    // A row number is not an index into the set, which may hold only some of the rows; Position
    // translates it.
    if (auto pos = source_->Data->Position(row_)) return RecordView(*source_->Data, *pos);
  }
  return RecordView(EmptyRecords(), 0);
}

std::string_view RecordSource::OwnName(std::string_view field) const {
  // The two lists are matched by index. A name without a partner in the shorter list is returned
  // unchanged, as if it were not a key field.
  for (size_t i = 0; i < GroupKeyFields.size() && i < KeyFields.size(); ++i) {
    if (GroupKeyFields[i] == field) return KeyFields[i];
  }
  return field;
}

std::string_view RecordRef::Value(std::string_view field) const {
  if (!source_->Data) return {};
  auto pos = source_->Data->Position(row_);
  return pos ? source_->Data->Value(*pos, source_->OwnName(field)) : std::string_view();
}

const std::vector<std::string>& RecordRef::FieldNames() const {
  return source_->Data ? source_->Data->Fields() : EmptyRecords().Fields();
}

MatchKey RecordRef::GetMatchKey() const {
  match::MatchKey key;
  if (source_->KeyGen && source_->Data) {
    if (auto pos = source_->Data->Position(row_)) {
      // KeyFields already has this file's spelling, so the names need no pass through OwnName.
      key = source_->KeyGen->MatchKey(RecordView(*source_->Data, *pos), source_->KeyFields);
    }
  }
  // Taken from the stored fingerprint, not from the composite, so the hash is present even when
  // the row is not loaded and Composite stays empty.
  key.Hash = Hash();
  return key;
}

std::vector<EntityLink> RecordRef::LinkedEntities() const {
  std::lock_guard<std::mutex> lock(source_->LinksMu);
  auto it = source_->Links.find(row_);
  // The copy is made while the lock is still held, so a concurrent AddLink cannot change the list
  // under it.
  return it == source_->Links.end() ? std::vector<EntityLink>() : it->second;
}

void RecordRef::AddLink(EntityLink link) const {
  std::lock_guard<std::mutex> lock(source_->LinksMu);
  // Creates the row's list on its first link. The method can be const because the links belong to
  // the source, not to this reference.
  source_->Links[row_].push_back(std::move(link));
}

std::pair<RecordRef*, bool> RecordReferenceMap::LoadOrStore(RecordRef* ref) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<RecordRef*>& rows = files_[ref->FileID()];
  const uint32_t row = ref->RowNumber();
  // Rows may arrive in any order; skipped ones stay null until stored. Widening before the + 1
  // keeps the largest 32-bit row from wrapping to 0.
  if (row >= rows.size()) rows.resize(static_cast<size_t>(row) + 1, nullptr);
  if (rows[row] != nullptr) return {rows[row], true};
  rows[row] = ref;
  ++count_;
  return {ref, false};
}

RecordRef* RecordReferenceMap::Load(std::string_view id) const {
  // Splits at the last bar, so a file ID may contain bars itself: "a|b|12" is row 12 of "a|b".
  size_t bar = id.rfind('|');
  if (bar == std::string_view::npos) return nullptr;
  std::string_view digits = id.substr(bar + 1);
  uint32_t row = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), row);
  // The whole tail must be a number that fits 32 bits. "f|", "f|-1" and "f|12x" are refused, and
  // so is an entity key such as "f|12:g".
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return nullptr;
  std::lock_guard<std::mutex> lock(mu_);
  auto file = files_.find(std::string(id.substr(0, bar)));
  if (file == files_.end() || row >= file->second.size()) return nullptr;
  // Null for a row inside the table that has had no reference stored.
  return file->second[row];
}

size_t RecordReferenceMap::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return count_;
}

void RecordReferenceMap::Reserve(const std::string& fileID, size_t rows) {
  std::lock_guard<std::mutex> lock(mu_);
  // Changes capacity only; the table's size and count_ stay as they are, so reserved rows do not
  // look stored.
  files_[fileID].reserve(rows);
}

void RecordReferenceMap::KeepAlive(std::shared_ptr<const void> owner) {
  std::lock_guard<std::mutex> lock(mu_);
  const void* key = owner.get();
  // Keyed by address, so handing in the same storage again leaves a single entry.
  owners_.try_emplace(key, std::move(owner));
}

void WriteJson(JsonWriter& w, const MatchKey& v) {
  w.BeginObject();
  WriteMember(w, "Composite", v.Composite);
  WriteMember(w, "Hash", v.Hash);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const EntityLink& v) {
  w.BeginObject();
  WriteMember(w, "EntityKey", v.EntityKey);
  WriteMember(w, "MDMType", v.MDMType);
  WriteMember(w, "Relation", v.Relation);
  WriteMember(w, "Confirmed", v.Confirmed);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const RecordRef& v) {
  w.BeginObject();
  WriteMember(w, "ID", v.UniqueID());
  WriteMember(w, "FileID", v.FileID());
  WriteMember(w, "RowNumber", v.RowNumber());
  WriteMember(w, "GroupKey", v.GroupKey());
  w.Key("Record");
  {
    const std::vector<std::string>& names = v.FieldNames();
    // Sorts indexes, because the name list belongs to the record set and must keep its column
    // order.
    std::vector<size_t> order(names.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
    w.BeginObject();
    for (size_t i : order) {
      w.Key(names[i]);
      w.String(v.Value(names[i]));
    }
    w.EndObject();
  }
  WriteMember(w, "MatchKey", v.GetMatchKey());
  WriteMember(w, "EntityKey", v.EntityKey());
  std::vector<EntityLink> links = v.LinkedEntities();
  if (!links.empty()) WriteMember(w, "LinkedEntities", links);
  w.EndObject();
}

}  // namespace quorvel::match
