// A small MongoDB server for tests, on loopback at a free port. It speaks
// the part of the wire protocol the client uses: hello / isMaster (as OP_MSG
// or as a legacy OP_QUERY handshake), ping and find answered from documents
// the test gives it, with all results in the first batch. Any command can be
// made to fail, and every command other than the handshake is recorded for
// the test to inspect. The server stops when destroyed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <bson/bson.h>
#include <nlohmann/json.hpp>

namespace quorvel::testing {

// One thread accepts connections and each connection gets a thread that reads a message, answers
// it and loops. mu_ guards the connection and thread lists, the documents, the failing names and
// the recorded commands, so a test may change or read them while a client is connected.
class MongoWireServer {
 public:
  MongoWireServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0) {
      ::close(listen_fd_);
      // The destructor does not run when a constructor throws, so the socket is closed by hand
      // before this.
      throw std::runtime_error("bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because the loop uses the listening socket at once.
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  // The acceptor is joined first, so no connection can be added afterwards. Shutting down the open
  // sockets then wakes the threads blocked in recv. The thread list is moved out under the lock
  // but joined without it, since each Serve takes mu_ on its way out and would otherwise deadlock
  // with this.
  ~MongoWireServer() {
    stopping_ = true;
    acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (int fd : connections_) {
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
      }
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

  MongoWireServer(const MongoWireServer&) = delete;
  MongoWireServer& operator=(const MongoWireServer&) = delete;

  int port() const { return port_; }
  // A connection string for this server that gives up quickly.
  std::string Uri() const {
    return "mongodb://127.0.0.1:" + std::to_string(port_) + "/?serverSelectionTimeoutMS=2000&connectTimeoutMS=2000";
  }

  // The documents find returns for `database`.`collection`, in extended JSON.
  void SetDocuments(const std::string& database, const std::string& collection, std::vector<std::string> documents) {
    std::lock_guard<std::mutex> lock(mu_);
    // Replaces an earlier list for the same collection. The key has the form
    // "quorvel.DataProfiles", the same as Answer builds from a find.
    documents_[database + "." + collection] = std::move(documents);
  }
  // Answers the command `name` with ok: 0 from now on.
  void FailCommand(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    // Matched against the command's first key. Handshake names have no effect here, as Answer
    // replies to them before it looks at this set.
    failing_.insert(name);
  }
  // The commands received so far other than the handshake, in relaxed
  // extended JSON.
  std::vector<nlohmann::json> Commands() const {
    std::lock_guard<std::mutex> lock(mu_);
    return commands_;
  }

 private:
  static constexpr int32_t kOpReply = 1;
  static constexpr int32_t kOpQuery = 2004;
  static constexpr int32_t kOpMsg = 2013;

  void AcceptLoop() {
    while (!stopping_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // Waits at most 50 ms at a time, so that stopping_ is noticed soon; a plain accept would
      // block until the next client came.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(mu_);
      connections_.push_back(fd);
      threads_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  // recv may deliver fewer bytes than asked for, so this repeats until n have arrived. A closed
  // connection or an error gives false, and n of zero succeeds at once.
  static bool ReadAll(int fd, uint8_t* out, size_t n) {
    while (n > 0) {
      ssize_t got = ::recv(fd, out, n, 0);
      if (got <= 0) return false;
      out += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  static bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE
      // and end the test process.
      ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      done += static_cast<size_t>(sent);
    }
    return true;
  }
  // Copied with memcpy because the value may sit at an unaligned address. Bytes are taken in host
  // order, which agrees with the little-endian protocol on a little-endian machine.
  static int32_t ReadInt32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  static void AppendInt32(std::string& out, int32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
  static void AppendInt64(std::string& out, int64_t v) { out.append(reinterpret_cast<const char*>(&v), 8); }

  void Serve(int fd) {
    int32_t nextId = 1;
    for (;;) {
      // Four 32-bit values: total length, request id, id answered and operation code, at offsets
      // 0, 4, 8 and 12.
      uint8_t header[16];
      if (!ReadAll(fd, header, sizeof header)) break;
      int32_t length = ReadInt32(header);
      // The length counts the header, so a message of 100 bytes has a body of 84. Less than 16
      // would make that subtraction wrap, and the upper limit bounds the allocation.
      if (length < 16 || length > 48 * 1024 * 1024) break;
      std::vector<uint8_t> body(static_cast<size_t>(length) - 16);
      if (!ReadAll(fd, body.data(), body.size())) break;
      const int32_t requestId = ReadInt32(header + 4);
      const int32_t opCode = ReadInt32(header + 12);

      std::string reply;
      if (opCode == kOpMsg) {
        if (body.size() < 5) break;
        uint32_t flags;
        std::memcpy(&flags, body.data(), 4);
        size_t end = body.size() - ((flags & 1u) ? 4 : 0);  // checksum
        const uint8_t* command = nullptr;
        size_t commandLength = 0;
        // Each section is a kind byte followed by data whose first 32-bit value is its own size.
        // That holds for a kind 0 document and for a document sequence alike, so other kinds can
        // be stepped over.
        for (size_t pos = 4; pos < end;) {
          uint8_t kind = body[pos++];
          if (pos + 4 > end) break;
          int32_t size = ReadInt32(body.data() + pos);
          if (kind == 0) {
            command = body.data() + pos;
            commandLength = static_cast<size_t>(size);
          }
          pos += static_cast<size_t>(size);
        }
        if (command == nullptr) break;
        bson_t* answer = Answer(command, commandLength);
        // Answer has already run, so the command is recorded even though nothing is sent back.
        if (flags & 2u) {  // moreToCome: no reply wanted
          bson_destroy(answer);
          continue;
        }
        std::string payload;
        AppendInt32(payload, 0);
        payload.push_back(0);
        payload.append(reinterpret_cast<const char*>(bson_get_data(answer)), answer->len);
        bson_destroy(answer);
        reply = Frame(nextId++, requestId, kOpMsg, payload);
      } else if (opCode == kOpQuery) {
        // Skips the 4 flag bytes, then the name and its terminator, then two counts. With
        // "admin.$cmd" the name ends at 14 and the document starts at 23.
        size_t pos = 4;
        while (pos < body.size() && body[pos] != 0) ++pos;  // full collection name
        pos += 1 + 8;                                        // skip and return counts
        if (pos + 4 > body.size()) break;
        bson_t* answer = Answer(body.data() + pos, static_cast<size_t>(ReadInt32(body.data() + pos)));
        std::string payload;
        AppendInt32(payload, 0);  // response flags
        AppendInt64(payload, 0);  // cursor id
        AppendInt32(payload, 0);  // starting from
        AppendInt32(payload, 1);  // number returned
        payload.append(reinterpret_cast<const char*>(bson_get_data(answer)), answer->len);
        bson_destroy(answer);
        reply = Frame(nextId++, requestId, kOpReply, payload);
      } else {
        break;
      }
      if (!WriteAll(fd, reply)) break;
    }
    std::lock_guard<std::mutex> lock(mu_);
    ::close(fd);  // under the lock, so that the stopping server never shuts a reused number
    // The slot is marked instead of erased, and the destructor skips negative entries.
    for (auto& c : connections_) {
      if (c == fd) c = -1;
    }
  }

  // The length written includes the 16 header bytes, and responseTo must repeat the request's id
  // so that the client can pair the reply with it.
  static std::string Frame(int32_t id, int32_t responseTo, int32_t opCode, const std::string& payload) {
    std::string out;
    AppendInt32(out, static_cast<int32_t>(16 + payload.size()));
    AppendInt32(out, id);
    AppendInt32(out, responseTo);
    AppendInt32(out, opCode);
    return out + payload;
  }

  // The reply document to one command (the caller destroys it).
  bson_t* Answer(const uint8_t* data, size_t length) {
    bson_t* reply = bson_new();
    bson_t command;
    // The view does not copy, so data has to outlive command; it points into the message body that
    // Serve holds during the call.
    if (!bson_init_static(&command, data, length)) {
      BSON_APPEND_DOUBLE(reply, "ok", 0);
      BSON_APPEND_UTF8(reply, "errmsg", "bad document");
      return reply;
    }
    bson_iter_t it;
    std::string name;
    // The name is read from the BSON, where the order of keys is kept; the parsed JSON below sorts
    // them.
    if (bson_iter_init(&it, &command) && bson_iter_next(&it)) name = bson_iter_key(&it);
    if (name == "$query" && BSON_ITER_HOLDS_DOCUMENT(&it)) {  // legacy wrapped form
      bson_iter_t inner;
      if (bson_iter_recurse(&it, &inner) && bson_iter_next(&inner)) name = bson_iter_key(&inner);
    }

    if (name == "hello" || name == "isMaster" || name == "ismaster") {
      BSON_APPEND_BOOL(reply, "helloOk", true);
      BSON_APPEND_BOOL(reply, "isWritablePrimary", true);
      BSON_APPEND_BOOL(reply, "ismaster", true);
      BSON_APPEND_INT32(reply, "maxBsonObjectSize", 16 * 1024 * 1024);
      BSON_APPEND_INT32(reply, "maxMessageSizeBytes", 48000000);
      BSON_APPEND_INT32(reply, "maxWriteBatchSize", 100000);
      BSON_APPEND_DATE_TIME(reply, "localTime", 0);
      BSON_APPEND_INT32(reply, "minWireVersion", 0);
      BSON_APPEND_INT32(reply, "maxWireVersion", 13);
      BSON_APPEND_DOUBLE(reply, "ok", 1);
      return reply;
    }

    char* json = bson_as_relaxed_extended_json(&command, nullptr);
    // With exceptions turned off, text that cannot be parsed gives a discarded value instead of
    // throwing in the connection's thread.
    nlohmann::json parsed = nlohmann::json::parse(json ? json : "{}", nullptr, false);
    bson_free(json);
    // Held until the return, since the rest uses the shared lists. The caller must therefore not
    // hold mu_.
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded before the refusal check, so refused commands are visible to the test too.
    commands_.push_back(parsed);
    if (failing_.contains(name)) {
      BSON_APPEND_DOUBLE(reply, "ok", 0);
      BSON_APPEND_UTF8(reply, "errmsg", ("test server refuses " + name).c_str());
      BSON_APPEND_INT32(reply, "code", 8);
      return reply;
    }
    if (name == "find") {
      std::string ns = parsed.value("$db", "") + "." + parsed.value("find", "");
      // Both are children under construction inside reply and must be closed innermost first
      // before their parent takes further fields.
      bson_t cursor, batch;
      BSON_APPEND_DOCUMENT_BEGIN(reply, "cursor", &cursor);
      BSON_APPEND_ARRAY_BEGIN(&cursor, "firstBatch", &batch);
      int i = 0;
      // The filter is not applied: all documents of the collection are returned. For an unknown
      // collection the lookup creates an empty list, which gives an empty batch.
      for (const auto& text : documents_[ns]) {
        bson_error_t error;
        bson_t* doc = bson_new_from_json(reinterpret_cast<const uint8_t*>(text.data()),
                                         static_cast<ssize_t>(text.size()), &error);
        if (doc == nullptr) continue;
        // Array elements in BSON are keyed "0", "1" and so on. The counter moves only for
        // documents that parsed, so the keys have no gaps.
        std::string key = std::to_string(i++);
        bson_append_document(&batch, key.c_str(), -1, doc);
        bson_destroy(doc);
      }
      bson_append_array_end(&cursor, &batch);
      // A cursor id of zero tells the client that there are no more batches to fetch.
      BSON_APPEND_INT64(&cursor, "id", 0);
      BSON_APPEND_UTF8(&cursor, "ns", ns.c_str());
      bson_append_document_end(reply, &cursor);
    }
    // A command with no special handling also ends here and gets a bare success.
    BSON_APPEND_DOUBLE(reply, "ok", 1);
    return reply;
  }

  int listen_fd_ = -1;
  int port_ = 0;
  // Atomic because the accepting thread reads it without taking mu_.
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
  std::map<std::string, std::vector<std::string>> documents_;
  std::set<std::string> failing_;
  std::vector<nlohmann::json> commands_;
};

}  // namespace quorvel::testing
