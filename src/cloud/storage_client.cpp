/*
 * Carries out the storage operations as HTTP requests to the JSON interface of the service or of
 * an emulator. Each operation supplies a callback that fills in a request; Send runs it for every
 * try, adds the bearer token and leaves the repeating to SendWithRetry. What comes back is the
 * final answer, whose status the operation judges itself, adding its own name, bucket and object
 * to errors. The client's methods are const and keep no state between calls beyond the options
 * given at construction.
 */
#include "cloud/storage_client.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "util/json_reader.h"

namespace quorvel::cloud {
namespace {

std::string Where(const char* op, const std::string& bucket, const std::string& object) {
  return std::string(op) + " gs://" + bucket + "/" + object;
}

// The service's message: {"error": {"code": n, "message": "..."}}, or the
// start of the body for other answers.
std::string ServiceMessage(const HttpResponse& resp) {
  Result<Json> doc = ParseJsonText(resp.Body);
  if (doc.ok() && doc->is_object()) {
    auto err = doc->find("error");
    if (err != doc->end() && err->is_object()) {
      auto msg = err->find("message");
      if (msg != err->end() && msg->is_string()) return msg->get<std::string>();
    }
  }
  std::string text = resp.Body.substr(0, 200);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // Trailing line ends and blanks are gone by now, so a body of just "\n" also yields "no
  // message".
  return text.empty() ? "no message" : text;
}

}  // namespace

std::string EmulatorEndpoint() {
  std::string host;
  for (const char* name : {"STORAGE_EMULATOR_HOST", "CLOUD_STORAGE_EMULATOR_ENDPOINT"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && v[0] != '\0') {
      host = v;
      break;
    }
  }
  if (host.empty()) return host;
  if (host.find("://") == std::string::npos) host = "http://" + host;
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host;
}

Error StorageError(const std::string& what, const HttpResponse& resp) {
  return Error(what + ": HTTP " + std::to_string(resp.Status) + ": " + ServiceMessage(resp));
}

// Request paths are appended with a leading '/', so an endpoint that kept its own would give
// "//storage".
StorageClient::StorageClient(StorageClientOptions options) : options_(std::move(options)) {
  while (!options_.Endpoint.empty() && options_.Endpoint.back() == '/') options_.Endpoint.pop_back();
}

// The object name must stay a single path segment, so its slashes are encoded too: "runs/a.csv"
// becomes "runs%2Fa.csv".
std::string StorageClient::ObjectURL(const std::string& bucket, const std::string& object) const {
  return options_.Endpoint + "/storage/v1/b/" + UrlEncode(bucket) + "/o/" + UrlEncode(object);
}

// Starting from an empty request on each try keeps headers from piling up, and asking for the
// token each time means a try after a long pause does not use an expired one. A failure of `fill`
// or of the token source ends the retries at once; the token source has already made its own.
Result<HttpResponse> StorageClient::Send(const std::function<Status(HttpRequest&)>& fill) const {
  return SendWithRetry(
      [&]() -> Result<HttpRequest> {
        HttpRequest req;
        if (Status st = fill(req); !st.ok()) return st.error();
        if (options_.Tokens) {
          Result<std::string> token = options_.Tokens->Token();
          if (!token.ok()) return Wrap("no access token", token.error());
          req.Headers.push_back("Authorization: Bearer " + *token);
        }
        return req;
      },
      options_.Retry);
}

// Walks the pages until one names no successor. Names are passed on as soon as their page has been
// read, so when a later page fails `each` has already seen the earlier ones. A retried page is not
// reported twice, because `each` runs only after Send has returned.
Status StorageClient::ListObjects(const std::string& bucket, const std::string& prefix,
                                  const std::function<void(const std::string&)>& each) const {
  const std::string where = "list gs://" + bucket + "/" + prefix;
  std::string pageToken;
  do {
    std::string url = options_.Endpoint + "/storage/v1/b/" + UrlEncode(bucket) +
                      "/o?fields=items(name),nextPageToken&maxResults=" + std::to_string(options_.PageSize);
    if (!prefix.empty()) url += "&prefix=" + UrlEncode(prefix);
    if (!pageToken.empty()) url += "&pageToken=" + UrlEncode(pageToken);
    Result<HttpResponse> resp = Send([&](HttpRequest& req) {
      req.Url = url;
      return Status::Ok();
    });
    if (!resp.ok()) return Wrap(where, resp.error());
    if (resp->Status != 200) return StorageError(where, *resp);
    Result<Json> doc = ParseJsonText(resp->Body);
    if (!doc.ok() || !doc->is_object()) return Error(where + ": the listing is not a JSON object");
    // A page without matches may have no "items" at all; that is no error, and the walk goes on if
    // a next page is named.
    if (auto items = doc->find("items"); items != doc->end() && items->is_array()) {
      for (const Json& item : *items) {
        auto name = item.find("name");
        if (name != item.end() && name->is_string()) each(name->get<std::string>());
      }
    }
    // Without this, a last page that has no nextPageToken would leave the old token in place and
    // the loop would request the same page forever.
    pageToken.clear();
    if (auto next = doc->find("nextPageToken"); next != doc->end() && next->is_string()) {
      pageToken = next->get<std::string>();
    }
  } while (!pageToken.empty());
  return Status::Ok();
}

// Whatever was at `path` is truncated by the first try, and on failure the file is removed, so no
// partial download is left behind.
Status StorageClient::DownloadToFile(const std::string& bucket, const std::string& object,
                                     const std::string& path) const {
  const std::string where = Where("download", bucket, object);
  std::ofstream out;
  Result<HttpResponse> resp = Send([&](HttpRequest& req) -> Status {
    // Every try starts the file afresh.
    out.close();
    // Closing a stream that is not open, as on the first try, sets its fail bit, and so does an
    // earlier failed write; the flag would otherwise outlast a successful open.
    out.clear();
    out.open(path, std::ios::binary | std::ios::trunc);
    if (!out) return Error("create " + path + ": cannot open file for writing");
    req.Url = ObjectURL(bucket, object) + "?alt=media";
    req.Sink = [&out](std::string_view bytes) {
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      // False aborts the transfer. SendHttp reports that as a failure, so SendWithRetry tries
      // again while tries remain.
      return static_cast<bool>(out);
    };
    return Status::Ok();
  });
  // Closing flushes the last buffered bytes, so a full disk may show only here; the test of `out`
  // below catches it.
  out.close();
  Status result;
  if (!resp.ok()) {
    result = Wrap(where, resp.error());
  } else if (resp->Status != 200) {
    result = StorageError(where, *resp);
  } else if (!out) {
    result = Error(where + ": write " + path + " failed");
  }
  if (!result.ok()) std::remove(path.c_str());
  return result;
}

Result<std::optional<std::string>> StorageClient::ReadObjectIfExists(const std::string& bucket,
                                                                     const std::string& object) const {
  const std::string where = Where("read", bucket, object);
  Result<HttpResponse> resp = Send([&](HttpRequest& req) {
    req.Url = ObjectURL(bucket, object) + "?alt=media";
    return Status::Ok();
  });
  if (!resp.ok()) return Wrap(where, resp.error());
  // Absence is a successful result with no value, unlike an object of zero bytes, which gives an
  // empty string.
  if (resp->Status == 404) return std::optional<std::string>();
  if (resp->Status != 200) return StorageError(where, *resp);
  return std::optional<std::string>(std::move(resp->Body));
}

Result<std::string> StorageClient::ReadObject(const std::string& bucket, const std::string& object) const {
  Result<std::optional<std::string>> got = ReadObjectIfExists(bucket, object);
  if (!got.ok()) return got.error();
  // Here absence is an error, worded like StorageError's messages although the 404 answer itself
  // is no longer at hand.
  if (!*got) return Error(Where("read", bucket, object) + ": HTTP 404: no such object");
  return std::move(**got);
}

// Sends the whole object in one request, with its name in the query. `data` is only viewed, so the
// caller must keep it until this returns. When an answer was lost after the service had stored the
// object, the retry writes the same bytes under the same name again.
Status StorageClient::Upload(const std::string& bucket, const std::string& object, std::string_view contentType,
                             std::string_view data) const {
  const std::string where = Where("upload", bucket, object);
  Result<HttpResponse> resp = Send([&](HttpRequest& req) {
    req.Method = "POST";
    req.Url = options_.Endpoint + "/upload/storage/v1/b/" + UrlEncode(bucket) +
              "/o?uploadType=media&name=" + UrlEncode(object);
    req.Headers.push_back("Content-Type: " + std::string(contentType));
    req.Body = data;
    return Status::Ok();
  });
  if (!resp.ok()) return Wrap(where, resp.error());
  if (resp->Status != 200 && resp->Status != 201) return StorageError(where, *resp);
  return Status::Ok();
}

}  // namespace quorvel::cloud
