// A small storage JSON-API server for tests, on loopback at a free port. It
// keeps buckets of objects in memory and answers what the program's client
// uses: listing by prefix with paging (maxResults, pageToken), media
// download (alt=media), media upload (uploadType=media), 404s in the
// service's error form, and an OAuth token address that accepts only
// RS256 assertions signed by the test's key, with the right audience and an
// unexpired time. Objects can be made large without being held (their bytes
// are generated as they are sent), requests can be made to fail, and every
// request is recorded. The server stops when destroyed.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace quorvel::testing_support {

// An RSA key made for one test run, never stored.
class TestRsaKey {
 public:
  // EVP_RSA_gen returns null when generation fails, so the check that follows turns that into an
  // exception before any method can use the key.
  TestRsaKey() : key_(EVP_RSA_gen(2048), EVP_PKEY_free) {
    if (!key_) throw std::runtime_error("cannot generate an RSA key");
  }
  // The pointer is borrowed: the key is freed with this object, so it must outlive whatever was
  // handed the pointer, such as an emulator given it through RequireTokens.
  EVP_PKEY* get() const { return key_.get(); }
  std::string PrivatePEM() const {
    // Writes the key as unencrypted PEM (no cipher, no passphrase) into a memory BIO, which frees
    // itself at return.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    // The data pointer leads into the BIO's own buffer, which is not null-terminated, so the bytes
    // are copied by length while the BIO is still alive.
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
  }
  // A service account's key document for this key.
  std::string ServiceAccountJSON(const std::string& tokenURI) const {
    // A client that takes its audience from token_uri only passes the check in Token if tokenURI
    // is the emulator's TokenURI(), port included. Dumping as JSON also escapes the PEM's line
    // breaks.
    nlohmann::json doc = {{"type", "service_account"},
                          {"project_id", "test-project"},
                          {"private_key_id", "test-key-1"},
                          {"private_key", PrivatePEM()},
                          {"client_email", "profiler@test-project.iam.gserviceaccount.com"},
                          {"token_uri", tokenURI}};
    return doc.dump();
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

// Tests call the public methods on their own thread while httplib runs the private handlers on its
// threads, and the two sides meet only in the state under mu_. A storage handler first calls
// Admit, which records the request and may already answer it, then takes the lock itself to read
// or change the buckets. Token stands apart: it records its own request and issues the tokens that
// Admit later looks for.
class StorageEmulator {
 public:
  // One recorded request, kept whether it was served or refused. Authorization is empty when the
  // header was absent, and for token requests, whose Params are left empty too.
  struct Request {
    std::string Method;
    std::string Path;
    std::map<std::string, std::string> Params;
    std::string Authorization;
  };

  StorageEmulator() {
    using httplib::Request;
    using httplib::Response;
    // Routes are set up before the server thread starts. The bucket pattern stops at the first
    // slash, while the object pattern in the next route takes the whole rest of the path, so names
    // such as "a/b.csv" work. Request here is httplib's type, not the nested struct.
    server_.Get(R"(/storage/v1/b/([^/]+)/o)", [this](const Request& req, Response& res) { List(req, res); });
    server_.Get(R"(/storage/v1/b/([^/]+)/o/(.+))", [this](const Request& req, Response& res) { Media(req, res); });
    server_.Post(R"(/upload/storage/v1/b/([^/]+)/o)", [this](const Request& req, Response& res) { Upload(req, res); });
    server_.Post("/token", [this](const Request& req, Response& res) { Token(req, res); });
    // Binding happens here rather than on the thread, so the port is known when the constructor
    // returns, and a failure throws before there is a thread to join.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind the storage emulator");
    // The constructor then waits until the server is running, so a test's first request finds it
    // ready and the destructor has a running server to stop.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~StorageEmulator() {
    // Stopping makes listen_after_bind return, which lets the join finish. Both must come before
    // the members are destroyed, since handlers use them and destroying a joinable thread ends the
    // process.
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Endpoint() const { return "http://" + HostPort(); }
  std::string TokenURI() const { return Endpoint() + "/token"; }

  void Put(const std::string& bucket, const std::string& name, std::string content,
           std::string contentType = "text/csv") {
    std::lock_guard<std::mutex> lock(mu_);
    // Replaces any object of that name and creates the bucket if needed. The size of 0 marks the
    // content as held rather than generated.
    buckets_[bucket][name] = Object{std::move(content), std::move(contentType), 0};
  }
  void CreateBucket(const std::string& bucket) {
    std::lock_guard<std::mutex> lock(mu_);
    // Indexing the map inserts an empty bucket, or leaves an existing one as it is. An empty
    // bucket lists no items, whereas an unknown one gives a 404.
    buckets_[bucket];
  }
  // An object of `size` bytes of generated CSV-like text, never held.
  void PutGenerated(const std::string& bucket, const std::string& name, size_t size) {
    std::lock_guard<std::mutex> lock(mu_);
    // With a size of 0 this is just an empty held object, because 0 is what tells Media to send
    // Content.
    buckets_[bucket][name] = Object{"", "text/csv", size};
  }
  std::optional<std::string> Get(const std::string& bucket, const std::string& name) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto b = buckets_.find(bucket);
    if (b == buckets_.end()) return std::nullopt;
    auto o = b->second.find(name);
    if (o == b->second.end()) return std::nullopt;
    // For an object made by PutGenerated this is an empty string, not the generated bytes.
    return o->second.Content;
  }
  std::string ContentType(const std::string& bucket, const std::string& name) const {
    std::lock_guard<std::mutex> lock(mu_);
    // Unlike Get, this throws std::out_of_range when the bucket or object is missing.
    return buckets_.at(bucket).at(name).ContentType;
  }
  std::vector<std::string> Names(const std::string& bucket) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    if (auto b = buckets_.find(bucket); b != buckets_.end()) {
      // Names come out in sorted order, since the map is ordered; an unknown bucket gives an empty
      // list.
      for (const auto& [name, o] : b->second) out.push_back(name);
    }
    return out;
  }

  // Requests for object `name` of `bucket` (download or upload) are
  // answered `status` `times` times (-1: always).
  void FailObject(const std::string& bucket, const std::string& name, int status, int times = -1) {
    std::lock_guard<std::mutex> lock(mu_);
    // The key has the same "bucket/name" form that Media and Upload pass to Admit. A later call
    // for the same object replaces the earlier rule, and 0 times switches it off.
    failures_[bucket + "/" + name] = {status, times};
  }
  // The next `times` storage requests of any kind are answered `status`.
  void FailNext(int status, int times) {
    std::lock_guard<std::mutex> lock(mu_);
    // Calls add up in order: FailNext(503, 2) then FailNext(429, 1) answers 503, 503, 429. Token
    // requests do not use up entries, as they bypass Admit.
    for (int i = 0; i < times; ++i) next_failures_.push_back(status);
  }

  // Accept assertions signed by `key` only, and issue tokens lasting
  // `expiresIn` seconds; storage requests then need one of those tokens.
  void RequireTokens(EVP_PKEY* key, int expiresIn = 3600) {
    std::lock_guard<std::mutex> lock(mu_);
    // The key is not owned and must stay alive while the emulator may verify with it. A null key
    // turns the token check in Admit off again.
    key_ = key;
    expires_in_ = expiresIn;
  }

  std::vector<Request> Requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    // Returns a copy, so the caller can walk it while the server goes on recording.
    return requests_;
  }
  int CountRequests(const std::string& method, const std::string& pathPrefix) const {
    int n = 0;
    // Requests() takes the lock, so this must not be called with mu_ held. Finding the prefix with
    // rfind at position 0 tests for a match at the start only.
    for (const Request& r : Requests()) n += r.Method == method && r.Path.rfind(pathPrefix, 0) == 0;
    return n;
  }
  // Counts refused token requests as well, because Token records before it checks anything.
  int TokenRequests() const { return CountRequests("POST", "/token"); }

 private:
  struct Object {
    std::string Content;
    std::string ContentType;
    // Above 0, the object's bytes are generated on download and Content is unused.
    size_t GeneratedSize = 0;
  };

  static void Fail(httplib::Response& res, int status, const std::string& message) {
    nlohmann::json body = {{"error", {{"code", status}, {"message", message}}}};
    res.status = status;
    res.set_content(body.dump(), "application/json");
  }

  // Records the request; answers and returns false when it must fail.
  bool Admit(const httplib::Request& req, httplib::Response& res, const std::string& object = "") {
    // The lock is released when Admit returns. The mutex is not recursive, so handlers must call
    // Admit before taking it themselves.
    std::lock_guard<std::mutex> lock(mu_);
    Request r{req.method, req.path, {}, req.get_header_value("Authorization")};
    // If a parameter is repeated, the last value wins.
    for (const auto& [k, v] : req.params) r.Params[k] = v;
    requests_.push_back(r);
    // Queued failures come first, before the per-object rules and the token check, so they are
    // answered whatever the object or credentials, and a per-object count is not spent on them.
    if (!next_failures_.empty()) {
      int status = next_failures_.front();
      next_failures_.pop_front();
      Fail(res, status, "injected failure");
      return false;
    }
    // List passes no object and so skips these rules. A positive count drops by one per failure
    // and the rule is ignored once it reaches 0; -1 is never decremented, so it lasts.
    if (auto f = failures_.find(object); !object.empty() && f != failures_.end() && f->second.second != 0) {
      if (f->second.second > 0) --f->second.second;
      Fail(res, f->second.first, "injected failure for " + object);
      return false;
    }
    if (key_ != nullptr) {
      const std::string& auth = r.Authorization;
      // 7 is the length of "Bearer ", and the prefix is tested first so that substr stays in
      // range.
      if (auth.rfind("Bearer ", 0) != 0 || !issued_.count(auth.substr(7))) {
        Fail(res, 401, "Invalid Credentials");
        return false;
      }
    }
    return true;
  }

  void List(const httplib::Request& req, httplib::Response& res) {
    if (!Admit(req, res)) return;
    const std::string bucket = req.matches[1];
    const std::string prefix = req.has_param("prefix") ? req.get_param_value("prefix") : "";
    const std::string after = req.has_param("pageToken") ? req.get_param_value("pageToken") : "";
    size_t max = req.has_param("maxResults") ? std::stoul(req.get_param_value("maxResults")) : 1000;
    // Keeps a page between 1 and 1000 items; a maxResults of 0 is served as 1.
    max = std::min<size_t>(std::max<size_t>(max, 1), 1000);
    std::lock_guard<std::mutex> lock(mu_);
    auto b = buckets_.find(bucket);
    if (b == buckets_.end()) return Fail(res, 404, "The specified bucket does not exist.");
    nlohmann::json items = nlohmann::json::array();
    std::string last;
    bool more = false;
    // The page token is the last name of the previous page, and upper_bound resumes strictly after
    // it. With objects a, b, c and maxResults 2, the first page holds a and b with token "b", and
    // the second starts at c.
    for (auto it = after.empty() ? b->second.begin() : b->second.upper_bound(after); it != b->second.end(); ++it) {
      if (it->first.rfind(prefix, 0) != 0) continue;
      // Checked only after the prefix matched, so a token is given only when another matching
      // object exists. A listing that exactly fills its last page ends there.
      if (items.size() == max) {
        more = true;
        break;
      }
      items.push_back({{"name", it->first}, {"bucket", bucket}});
      last = it->first;
    }
    nlohmann::json body = {{"kind", "storage#objects"}, {"items", items}};
    if (more) body["nextPageToken"] = last;
    res.set_content(body.dump(), "application/json");
  }

  void Media(const httplib::Request& req, httplib::Response& res) {
    const std::string bucket = req.matches[1];
    const std::string name = req.matches[2];
    // Admission comes before the checks on alt and existence, so an injected failure also works
    // for an object that was never stored.
    if (!Admit(req, res, bucket + "/" + name)) return;
    if (req.get_param_value("alt") != "media") return Fail(res, 400, "only alt=media is served");
    std::lock_guard<std::mutex> lock(mu_);
    auto b = buckets_.find(bucket);
    if (b == buckets_.end() || !b->second.count(name)) {
      return Fail(res, 404, "No such object: " + bucket + "/" + name);
    }
    const Object& o = b->second.at(name);
    if (o.GeneratedSize == 0) {
      res.set_content(o.Content, o.ContentType);
      return;
    }
    // The provider runs after this handler has returned and the lock is gone, so it captures
    // nothing and does not touch the stored object.
    res.set_content_provider(o.GeneratedSize, o.ContentType, [](size_t offset, size_t length, httplib::DataSink& sink) {
      static const std::string line = "1234567,Some Name,some.name@example.com,Somewhere\n";
      std::string chunk;
      // httplib calls again with a new offset until the full size is sent, so each call gives at
      // most 64 KiB.
      const size_t n = std::min<size_t>(length, 64 * 1024);
      chunk.reserve(n);
      // Indexing by absolute offset keeps the text continuous between calls. The line is 50 bytes,
      // so after a first chunk of 65536 the next one starts at byte 36 of the line.
      for (size_t i = 0; i < n; ++i) chunk.push_back(line[(offset + i) % line.size()]);
      return sink.write(chunk.data(), chunk.size());
    });
  }

  void Upload(const httplib::Request& req, httplib::Response& res) {
    const std::string bucket = req.matches[1];
    const std::string name = req.get_param_value("name");
    if (!Admit(req, res, bucket + "/" + name)) return;
    if (req.get_param_value("uploadType") != "media" || name.empty()) {
      return Fail(res, 400, "uploadType=media and a name are required");
    }
    std::lock_guard<std::mutex> lock(mu_);
    // Creates the bucket if it is not there and overwrites an object of the same name. The content
    // type sent is kept and returned on download.
    buckets_[bucket][name] = Object{req.body, req.get_header_value("Content-Type"), 0};
    nlohmann::json body = {{"kind", "storage#object"}, {"name", name}, {"bucket", bucket},
                           {"size", std::to_string(req.body.size())}};
    res.set_content(body.dump(), "application/json");
  }

  // Decodes unpadded base64url by mapping it to the standard alphabet and restoring the padding.
  // Input that cannot be decoded gives an empty string, which the caller then refuses as a bad
  // header, signature or claims.
  static std::string Unbase64Url(std::string s) {
    for (char& c : s) {
      if (c == '-') c = '+';
      if (c == '_') c = '/';
    }
    while (s.size() % 4) s.push_back('=');
    std::string out(s.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
    if (n < 0) return "";
    // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off here. A 256-byte
    // signature arrives as 342 characters, is padded to 344 and decodes to 258, less 2 for the
    // padding.
    size_t pad = 0;
    for (size_t i = s.size(); i > 0 && s[i - 1] == '='; --i) ++pad;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
  }

  void Token(const httplib::Request& req, httplib::Response& res) {
    auto refuse = [&](const std::string& why) {
      res.status = 400;
      res.set_content(nlohmann::json({{"error", "invalid_grant"}, {"error_description", why}}).dump(),
                      "application/json");
    };
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Recorded here instead of through Admit, since a client has no token yet when it asks for
      // one.
      requests_.push_back({req.method, req.path, {}, ""});
    }
    if (req.get_param_value("grant_type") != "urn:ietf:params:oauth:grant-type:jwt-bearer") {
      return refuse("unsupported grant_type");
    }
    const std::string jwt = req.get_param_value("assertion");
    const size_t dot1 = jwt.find('.'), dot2 = jwt.rfind('.');
    // With no dot at all dot1 is npos, and with a single dot both positions are equal; either way
    // a part is missing.
    if (dot1 == std::string::npos || dot2 == dot1) return refuse("malformed assertion");
    // The signature covers the encoded header and claims with the dot between them, exactly as
    // sent, so the text is cut out rather than rebuilt.
    const std::string signingInput = jwt.substr(0, dot2);
    const std::string signature = Unbase64Url(jwt.substr(dot2 + 1));
    // Parsing with exceptions off gives a discarded value for bad JSON, which the is_object checks
    // below refuse.
    nlohmann::json header = nlohmann::json::parse(Unbase64Url(jwt.substr(0, dot1)), nullptr, false);
    nlohmann::json claims = nlohmann::json::parse(Unbase64Url(jwt.substr(dot1 + 1, dot2 - dot1 - 1)), nullptr, false);
    if (!header.is_object() || header.value("alg", "") != "RS256") return refuse("alg must be RS256");
    // Held to the end, as key_, tokens_, issued_ and expires_in_ are all used from here on.
    // TokenURI() can still be called because it takes no lock.
    std::lock_guard<std::mutex> lock(mu_);
    if (key_ == nullptr) return refuse("no key registered");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // An RSA key with SHA-256 and default padding is what RS256 means. The claims are judged only
    // after the signature has verified.
    if (EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key_) != 1 ||
        EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size()) != 1) {
      return refuse("Invalid JWT Signature.");
    }
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    if (!claims.is_object() || claims.value("aud", "") != TokenURI()) return refuse("wrong audience");
    // A missing exp counts as 0 and is refused, as is one equal to the current second.
    if (claims.value("exp", int64_t(0)) <= now) return refuse("Invalid JWT: Token must be a short-lived token");
    if (claims.value("scope", "").empty() || claims.value("iss", "").empty()) return refuse("missing claims");
    // The counter makes each token distinct, so a test can tell a renewed token from the earlier
    // one.
    const std::string token = "test-token-" + std::to_string(++tokens_);
    issued_.insert(token);
    res.set_content(nlohmann::json({{"access_token", token}, {"expires_in", expires_in_}, {"token_type", "Bearer"}})
                        .dump(),
                    "application/json");
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Guards every member declared below it; mutable so that the const accessors can lock it too.
  mutable std::mutex mu_;
  std::map<std::string, std::map<std::string, Object>> buckets_;
  std::map<std::string, std::pair<int, int>> failures_;
  std::deque<int> next_failures_;
  std::vector<Request> requests_;
  EVP_PKEY* key_ = nullptr;
  int expires_in_ = 3600;
  int tokens_ = 0;
  std::set<std::string> issued_;
};

}  // namespace quorvel::testing_support
