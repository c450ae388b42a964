// Read access to the MongoDB collection of stored profile documents.
//
// The process keeps one client, created by the first InitMongoClient that
// succeeds and shared by every request after it; later calls return it
// whatever connection string they pass. Concurrent first calls wait for the
// one that connects. The client speaks the stable server API version "1" and
// is checked with a ping on the "admin" database before it is kept; a failed
// connection or ping is returned as an error (and the next call tries
// again), never ending the process.
//
// The client is thread-safe: each operation borrows a connection from the
// client's pool for its own duration.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json_reader.h"

namespace quorvel::server {

class MongoClient {
 public:
  ~MongoClient();
  MongoClient(const MongoClient&) = delete;
  MongoClient& operator=(const MongoClient&) = delete;

  // A client of its own (not the shared one) for `connectionString`. The
  // driver reaches the server only when an operation needs it, so this fails
  // only on a connection string it cannot use; Ping checks the server. For
  // the shared client use InitMongoClient.
  static Result<std::unique_ptr<MongoClient>> Open(std::string_view connectionString);

  // Runs { ping: 1 } on the database "admin".
  Status Ping() const;

  // Every document of `database`.`collection` matching `filter` (a JSON
  // object; an empty object matches all). A failed find is an error. Each
  // document is returned as a JSON object in relaxed extended JSON (an
  // ObjectId reads {"$oid": "..."}); a document that cannot be decoded is
  // logged and the documents decoded before it are returned.
  Result<std::vector<Json>> Find(std::string_view database, std::string_view collection, const Json& filter) const;

 private:
  struct Pool;
  explicit MongoClient(std::unique_ptr<Pool> pool);
  std::unique_ptr<Pool> pool_;
};

// The process's shared client, connecting with `connectionString` when there
// is none yet.
Result<std::shared_ptr<MongoClient>> InitMongoClient(std::string_view connectionString);

// The documents of `database`.`collection` that match `filter`, read with
// `client` (see MongoClient::Find).
Result<std::vector<Json>> FindRecords(const MongoClient& client, std::string_view database,
                                      std::string_view collection, const Json& filter = Json::object());

}  // namespace quorvel::server
