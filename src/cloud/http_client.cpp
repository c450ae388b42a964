/*
 * Performs one HTTP exchange on a libcurl handle made for that call and released at its end.
 * SendHttp sets up the handle and blocks in curl_easy_perform, during which libcurl passes each
 * piece of the body to OnBody. A Transfer on SendHttp's stack links the two: it leads the callback
 * to the request and response, and brings back whether the sink refused data. Calls share nothing
 * but the one-time library set-up.
 */
#include "cloud/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace quorvel::cloud {
namespace {

constexpr size_t kMaxErrorBody = 64 * 1024;

// libcurl's global set-up must come before the first handle is made; call_once makes threads that
// send at the same moment wait for it.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The pointers are borrowed from SendHttp and are valid only while its transfer runs.
struct Transfer {
  CURL* curl = nullptr;
  const HttpRequest* req = nullptr;
  HttpResponse* resp = nullptr;
  bool sinkRefused = false;
};

// libcurl takes any return value other than the size it offered as an error and ends the transfer.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  long status = 0;
  // The status line arrives before the body, so the status is already known here and an error text
  // is kept out of the sink.
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (t->req->Sink && status >= 200 && status < 300) {
    if (!t->req->Sink(std::string_view(data, n))) {
      t->sinkRefused = true;
      return 0;  // aborts the transfer
    }
    return n;
  }
  std::string& body = t->resp->Body;
  // Reports the dropped bytes as taken, since a smaller count would turn the service's error
  // answer into a failed transfer.
  if (t->req->Sink && body.size() >= kMaxErrorBody) return n;  // keep only the start of an error
  body.append(data, n);
  return n;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::string UrlEncode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Works on bytes, so "é" in UTF-8 becomes %C3%A9. The unsigned type matters: a negative char
  // would give a negative index into `hex`.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string UrlForMessage(std::string_view url) { return std::string(url.substr(0, url.find('?'))); }

Result<HttpResponse> SendHttp(const HttpRequest& req) {
  GlobalInit();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  const std::string where = req.Method + " " + UrlForMessage(req.Url);
  if (!curl) return Error(where + ": cannot create an HTTP handle");

  HttpResponse resp;
  Transfer t{curl.get(), &req, &resp};
  curl_slist* list = nullptr;
  for (const std::string& h : req.Headers) list = curl_slist_append(list, h.c_str());
  // libcurl would otherwise announce "Expect: 100-continue" on large bodies
  // and wait for an interim answer some servers never send.
  list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, SlistDeleter> headers(list);

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, req.Url.c_str());
  // Keeps libcurl from using signals for timeouts, which does not work well in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, req.ConnectTimeoutMs);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Whole seconds, and at least 1 because 0 would switch the check off: 60000 ms gives 60, 500 ms
  // gives 1. No limit is set on the total time, so a large object may take as long as it keeps
  // flowing.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, req.StallTimeoutMs / 1000));
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are not followed: a token or credentials must never be
  // carried to an address the caller did not choose.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  if (req.Method == "POST" || req.Method == "PUT") {
    // Changes only the method word; the body is still sent through the POST options.
    if (req.Method == "PUT") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.Body.data());
    // The size is passed because the body is a view that need not end in NUL. libcurl does not
    // copy it, so its owner must keep it until the transfer ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
  } else if (req.Method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
  }

  CURLcode rc = curl_easy_perform(c);
  // Tested before `rc`, which would report a refusal only as a general write error.
  if (t.sinkRefused) return Error(where + ": the response could not be stored");
  if (rc != CURLE_OK) return Error(where + ": " + curl_easy_strerror(rc));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.Status);
  char* type = nullptr;
  // The string belongs to the handle, so it is copied before the handle is released.
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) resp.ContentType = type;
  return resp;
}

}  // namespace quorvel::cloud
