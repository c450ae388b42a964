/*
 * Runs pings and find queries against MongoDB through libmongoc and hands documents back as parsed
 * JSON. A MongoClient owns a connection pool, and each operation borrows one driver client from it
 * for the length of the call. Filters travel from JSON to BSON, and results from BSON to JSON text
 * that is parsed again. InitMongoClient keeps one client for the whole process and shares it only
 * after a ping has succeeded. Driver handles sit in small owning types, so early returns release
 * them too.
 */
#include "server/mongo_store.h"

#include <iostream>
#include <mutex>
#include <utility>

#include <absl/base/thread_annotations.h>
#include <mongoc/mongoc.h>

#include "util/logger.h"

namespace quorvel::server {
namespace {

// Owners of libmongoc and libbson handles.
struct UriDeleter {
  void operator()(mongoc_uri_t* p) const { mongoc_uri_destroy(p); }
};
struct PoolDeleter {
  void operator()(mongoc_client_pool_t* p) const { mongoc_client_pool_destroy(p); }
};
struct ApiDeleter {
  void operator()(mongoc_server_api_t* p) const { mongoc_server_api_destroy(p); }
};
struct CollectionDeleter {
  void operator()(mongoc_collection_t* p) const { mongoc_collection_destroy(p); }
};
struct CursorDeleter {
  void operator()(mongoc_cursor_t* p) const { mongoc_cursor_destroy(p); }
};
struct BsonTextDeleter {
  // The text comes from libbson's allocator, so it has to go back through bson_free, not delete.
  void operator()(char* p) const { bson_free(p); }
};
using UriPtr = std::unique_ptr<mongoc_uri_t, UriDeleter>;
using PoolPtr = std::unique_ptr<mongoc_client_pool_t, PoolDeleter>;
using ApiPtr = std::unique_ptr<mongoc_server_api_t, ApiDeleter>;
using CollectionPtr = std::unique_ptr<mongoc_collection_t, CollectionDeleter>;
using CursorPtr = std::unique_ptr<mongoc_cursor_t, CursorDeleter>;
using BsonTextPtr = std::unique_ptr<char, BsonTextDeleter>;

// Owner of a heap bson_t (not a unique_ptr: the type carries an alignment
// attribute that template arguments drop).
class BsonPtr {
 public:
  // Takes ownership of p. Null is allowed, which lets a failed parse be stored first and then
  // compared with nullptr.
  explicit BsonPtr(bson_t* p) : p_(p) {}
  ~BsonPtr() {
    if (p_ != nullptr) bson_destroy(p_);
  }
  BsonPtr(const BsonPtr&) = delete;
  BsonPtr& operator=(const BsonPtr&) = delete;
  bson_t* get() const { return p_; }
  bool operator==(std::nullptr_t) const { return p_ == nullptr; }

 private:
  bson_t* p_;
};

// A client borrowed from a pool for the life of this object.
class PooledClient {
 public:
  // The pop blocks while all the pool's clients are lent out, so one thread holding several of
  // these can end up waiting for itself. The pool must outlive this object, since the destructor
  // hands the client back to it.
  explicit PooledClient(mongoc_client_pool_t* pool) : pool_(pool), client_(mongoc_client_pool_pop(pool)) {}
  ~PooledClient() { mongoc_client_pool_push(pool_, client_); }
  PooledClient(const PooledClient&) = delete;
  PooledClient& operator=(const PooledClient&) = delete;
  mongoc_client_t* get() const { return client_; }

 private:
  mongoc_client_pool_t* pool_;
  mongoc_client_t* client_;
};

Error MongoError(std::string_view what, const bson_error_t& error) {
  return Error(std::string(what) + ": " + error.message);
}

// The driver's own log lines: warnings and errors go to the program's log,
// its chatter (connection monitoring, tracing) is dropped.
void DriverLog(mongoc_log_level_t level, const char* domain, const char* message, void*) {
  // Lower levels are more severe in libmongoc, so this comparison lets error, critical and warning
  // through.
  if (level <= MONGOC_LOG_LEVEL_WARNING) Log("mongo", domain, message);
}

void InitDriver() {
  static std::once_flag once;
  // The driver lives as long as the process; it is never cleaned up.
  std::call_once(once, [] {
    // Set before mongoc_init so that messages from the initialisation itself already reach
    // DriverLog.
    mongoc_log_set_handler(DriverLog, nullptr);
    mongoc_init();
  });
}

struct SharedClient {
  std::mutex mu;
  std::shared_ptr<MongoClient> client ABSL_GUARDED_BY(mu);
};

SharedClient& Shared() {
  static SharedClient* shared = new SharedClient();  // never destroyed: in use until exit
  return *shared;
}

}  // namespace

struct MongoClient::Pool {
  PoolPtr pool;
};

MongoClient::MongoClient(std::unique_ptr<Pool> pool) : pool_(std::move(pool)) {}
// Defaulted here, after Pool is defined, because deleting through a unique_ptr needs the complete
// type.
MongoClient::~MongoClient() = default;

Result<std::unique_ptr<MongoClient>> MongoClient::Open(std::string_view connectionString) {
  InitDriver();
  bson_error_t error;
  // A string_view need not end in a zero byte, so it is copied into a std::string for the C call.
  UriPtr uri(mongoc_uri_new_with_error(std::string(connectionString).c_str(), &error));
  if (uri == nullptr) return MongoError("invalid MongoDB connection string", error);
  auto pool = std::make_unique<Pool>();
  // The pool keeps its own copy of the URI, so uri may be freed when this function returns.
  pool->pool.reset(mongoc_client_pool_new(uri.get()));
  if (pool->pool == nullptr) return Error("failed to create the MongoDB client");
  // The error format and the server API have to be set before the first client is popped from the
  // pool; here nothing else can reach the pool yet.
  mongoc_client_pool_set_error_api(pool->pool.get(), MONGOC_ERROR_API_VERSION_2);
  ApiPtr api(mongoc_server_api_new(MONGOC_SERVER_API_V1));
  if (!mongoc_client_pool_set_server_api(pool->pool.get(), api.get(), &error)) {
    return MongoError("failed to select the MongoDB server API", error);
  }
  return std::unique_ptr<MongoClient>(new MongoClient(std::move(pool)));
}

Status MongoClient::Ping() const {
  PooledClient client(pool_->pool.get());
  BsonPtr command(BCON_NEW("ping", BCON_INT32(1)));
  bson_t reply;
  bson_error_t error;
  bool ok = mongoc_client_command_simple(client.get(), "admin", command.get(), nullptr, &reply, &error);
  // The driver initialises reply even when the command fails, so it is destroyed before ok is
  // looked at.
  bson_destroy(&reply);
  if (!ok) return MongoError("MongoDB ping failed", error);
  return Status::Ok();
}

Result<std::vector<Json>> MongoClient::Find(std::string_view database, std::string_view collection,
                                            const Json& filter) const {
  // Refuses arrays and plain values, so the driver is only given a document as its query. An empty
  // object passes and matches the whole collection.
  if (!filter.is_object()) return Error("MongoDB filter must be a JSON object");
  const std::string filterText = filter.dump();
  bson_error_t error;
  BsonPtr query(bson_new_from_json(reinterpret_cast<const uint8_t*>(filterText.data()),
                                   static_cast<ssize_t>(filterText.size()), &error));
  if (query == nullptr) return MongoError("invalid MongoDB filter", error);

  // The order of these three matters: destruction runs backwards, so the cursor and the collection
  // are gone before the client they use returns to the pool.
  PooledClient client(pool_->pool.get());
  CollectionPtr coll(
      mongoc_client_get_collection(client.get(), std::string(database).c_str(), std::string(collection).c_str()));
  CursorPtr cursor(mongoc_collection_find_with_opts(coll.get(), query.get(), nullptr, nullptr));

  std::vector<Json> documents;
  // Owned by the cursor and valid only until the next mongoc_cursor_next, which is why each
  // document is turned into text within its own pass.
  const bson_t* doc = nullptr;
  // Cleared at the first document that cannot be decoded. If the third of five fails, the first
  // two are returned and the last two are read but not converted.
  bool decoding = true;
  while (mongoc_cursor_next(cursor.get(), &doc)) {
    if (!decoding) continue;  // drain the cursor so that a later failure still shows
    // Relaxed extended JSON writes common numbers plainly, while types JSON lacks become objects,
    // such as {"$oid": "..."} for an ObjectId.
    BsonTextPtr text(bson_as_relaxed_extended_json(doc, nullptr));
    Result<Json> parsed = text == nullptr ? Result<Json>(Error("document is not valid BSON"))
                                          : ParseJsonText(text.get());
    if (!parsed.ok() || !parsed->is_object()) {
      Log("Error decoding MongoDB document", parsed.ok() ? Error("document is not an object") : parsed.error());
      decoding = false;
      continue;
    }
    documents.push_back(std::move(*parsed));
  }
  // mongoc_cursor_next returns false both at the end and on failure, so only this check tells them
  // apart. On failure the documents gathered so far are dropped and the error is returned.
  if (mongoc_cursor_error(cursor.get(), &error)) {
    return MongoError("MongoDB find on " + std::string(database) + "." + std::string(collection) + " failed", error);
  }
  return documents;
}

Result<std::shared_ptr<MongoClient>> InitMongoClient(std::string_view connectionString) {
  SharedClient& shared = Shared();
  // Held through opening and pinging, so callers arriving at the same time wait and then get the
  // same client instead of each building a pool.
  std::lock_guard<std::mutex> lock(shared.mu);
  // Once a client is kept, connectionString is ignored, even if it differs from the one first
  // used.
  if (shared.client != nullptr) return shared.client;

  std::cout << "Initialising mongo connection" << std::endl;
  Result<std::unique_ptr<MongoClient>> client = MongoClient::Open(connectionString);
  if (!client.ok()) return Wrap("failed to connect to MongoDB", client.error());
  // Creating the pool does not wait for a server, so the ping is the first proof that one can be
  // reached.
  Status ping = (*client)->Ping();
  if (!ping.ok()) {
    std::cout << "Connection Panic!" << std::endl;
    return Wrap("failed to connect to MongoDB", ping.error());
  }
  std::cout << "Pinged your deployment. You successfully connected to MongoDB!" << std::endl;
  // Stored only now, so after a failed open or ping the slot is still empty and the next call
  // tries again. The unique_ptr turns into a shared_ptr here, and callers share ownership with the
  // slot.
  shared.client = std::move(*client);
  return shared.client;
}

Result<std::vector<Json>> FindRecords(const MongoClient& client, std::string_view database,
                                      std::string_view collection, const Json& filter) {
  return client.Find(database, collection, filter);
}

}  // namespace quorvel::server
