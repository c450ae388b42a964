/*
 * Turns a credentials document or the machine's metadata server into a token source, and fetches
 * tokens when a request needs one. Building a source from a document checks its required fields
 * and token address, and for a service account signs once; no network request is made until
 * Token() is called. That call runs the source's stored closure, which sends an HTTP request with
 * retries and reads the answer into a token with an expiry time. The closures hold copies of what
 * they use, so a source can outlive the options and document it was built from.
 */
#include "cloud/credentials.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cloud/http_client.h"
#include "cloud/retry.h"
#include "util/json_reader.h"
#include "util/json_writer.h"

namespace quorvel::cloud {
namespace {

using Clock = CachingTokenSource::Clock;

// Encodes in the URL alphabet without padding, the form the parts of a JWT take. The buffer has 4
// characters for each group of up to 3 bytes, plus one for the NUL that EVP_EncodeBlock writes:
// 256 bytes need 344 + 1, and once two '=' are dropped 342 characters remain.
std::string Base64Url(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // The returned count leaves out the NUL. It must be cut off first, or the padding loop would
  // find '\0' at the end and stop at once.
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// A missing member and one that is not a string both read as empty, so callers need a single test
// for either.
std::string TextMember(const Json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The service's own words from an error answer of a token address:
// {"error": "...", "error_description": "..."} or the start of the body.
std::string TokenErrorMessage(const HttpResponse& resp) {
  Result<Json> doc = ParseJsonText(resp.Body);
  if (doc.ok() && doc->is_object()) {
    std::string error = TextMember(*doc, "error");
    std::string description = TextMember(*doc, "error_description");
    // With both members present the result reads like "invalid_grant: Token has been revoked";
    // with one, that one stands alone.
    if (!description.empty()) return error.empty() ? description : error + ": " + description;
    if (!error.empty()) return error;
  }
  return resp.Body.substr(0, 200);
}

// Reads {"access_token", "expires_in"} from a token answer.
Result<AccessToken> ReadTokenAnswer(const std::string& where, const HttpResponse& resp, Clock clock) {
  if (resp.Status != 200) {
    return Error(where + ": HTTP " + std::to_string(resp.Status) + ": " + TokenErrorMessage(resp));
  }
  Result<Json> doc = ParseJsonText(resp.Body);
  // From here on the answer is a 200 and may hold a token, so the messages do not quote the body.
  if (!doc.ok() || !doc->is_object()) return Error(where + ": the answer is not a JSON object");
  AccessToken token;
  token.Token = TextMember(*doc, "access_token");
  if (token.Token.empty()) return Error(where + ": the answer carries no access_token");
  // Used when expires_in is absent or not a JSON number; a quoted "1800" is ignored too. A
  // lifetime of 0 gives a token that is returned once but never served from the cache.
  int64_t seconds = 3600;
  if (auto it = doc->find("expires_in"); it != doc->end() && it->is_number()) seconds = it->get<int64_t>();
  token.ExpiresAt = clock() + std::chrono::seconds(seconds);
  return token;
}

// Posts the form in at most 3 tries. The request body is only a view of `form`, which stays alive
// because SendWithRetry returns before this function does. If the last try still gets a 503, that
// answer reaches ReadTokenAnswer and becomes the "HTTP 503" error there.
Result<AccessToken> PostForm(const std::string& uri, const std::string& form, Clock clock) {
  RetryPolicy policy;
  policy.MaxAttempts = 3;
  Result<HttpResponse> resp = SendWithRetry(
      [&]() -> Result<HttpRequest> {
        HttpRequest req;
        req.Method = "POST";
        req.Url = uri;
        req.Headers = {"Content-Type: application/x-www-form-urlencoded"};
        req.Body = form;
        return req;
      },
      policy);
  const std::string where = "token request to " + UrlForMessage(uri);
  if (!resp.ok()) return Error(where + " failed", resp.error());
  return ReadTokenAnswer(where, *resp, clock);
}

Result<Json> ParseDocument(const std::string& json) {
  Result<Json> doc = ParseJsonText(json);
  // The parser's message may quote the document; it holds a private key.
  if (!doc.ok() || !doc->is_object()) return Error("credentials are not a JSON object");
  return doc;
}

Result<std::shared_ptr<TokenSource>> AuthorizedUserSource(const Json& doc, const CredentialOptions& options) {
  std::string clientID = TextMember(doc, "client_id");
  std::string secret = TextMember(doc, "client_secret");
  std::string refresh = TextMember(doc, "refresh_token");
  std::string uri = TextMember(doc, "token_uri");
  if (uri.empty()) uri = kDefaultTokenURI;
  // client_secret is not required: when it is absent the form carries an empty value for it.
  if (clientID.empty() || refresh.empty()) return Error("authorized_user credentials need client_id and refresh_token");
  // Tested before the closure is built, so no source exists that would post the refresh token to a
  // refused address.
  if (!TrustedTokenURI(uri, options)) return Error("untrusted token_uri " + UrlForMessage(uri));
  std::string form = "grant_type=refresh_token&client_id=" + UrlEncode(clientID) +
                     "&client_secret=" + UrlEncode(secret) + "&refresh_token=" + UrlEncode(refresh);
  Clock clock = options.Clock;
  return std::shared_ptr<TokenSource>(
      std::make_shared<CachingTokenSource>([uri, form, clock] { return PostForm(uri, form, clock); }, clock));
}

// Makes no request itself, so it succeeds on a machine without a metadata server; the failure then
// comes from the first Token() call.
std::shared_ptr<TokenSource> MetadataSource(const CredentialOptions& options) {
  std::string host = Getenv("GCE_METADATA_HOST");
  if (host.empty()) host = "metadata.google.internal";
  const std::string url = "http://" + host + "/computeMetadata/v1/instance/service-accounts/default/token";
  Clock clock = options.Clock;
  return std::make_shared<CachingTokenSource>(
      [url, clock]() -> Result<AccessToken> {
        RetryPolicy policy;
        policy.MaxAttempts = 3;
        Result<HttpResponse> resp = SendWithRetry(
            [&]() -> Result<HttpRequest> {
              HttpRequest req;
              req.Url = url;
              // The metadata server refuses requests that lack this header.
              req.Headers = {"Metadata-Flavor: Google"};
              // Shorter than the default of 10000 ms, so that a machine where nothing answers at
              // this host gets its error sooner, even after 3 tries.
              req.ConnectTimeoutMs = 2000;
              return req;
            },
            policy);
        const std::string where = "metadata server token request (" + url + ")";
        if (!resp.ok()) return Error(where + " failed; no default credentials are available", resp.error());
        return ReadTokenAnswer(where, *resp, clock);
      },
      clock);
}

}  // namespace

CachingTokenSource::CachingTokenSource(Fetch fetch, Clock clock, std::chrono::seconds margin)
    : fetch_(std::move(fetch)), clock_(std::move(clock)), margin_(margin) {}

// The lock is held during the fetch, so callers that arrive meanwhile wait and then find the new
// token in the cache. A failed fetch is not remembered: the next caller that needs a token tries
// again.
Result<std::string> CachingTokenSource::Token() {
  std::lock_guard<std::mutex> lock(mu_);
  // With the default margin of 300 s, a token of 3600 s is reused for just under 3300 s. One whose
  // lifetime is no longer than the margin is fetched anew on each call.
  if (cached_ && clock_() + margin_ < cached_->ExpiresAt) return cached_->Token;
  Result<AccessToken> fresh = fetch_();
  if (!fresh.ok()) return fresh.error();
  cached_ = *fresh;
  return cached_->Token;
}

// Compares whole strings exactly, so a trailing slash, another letter case or an added query makes
// an address untrusted.
bool TrustedTokenURI(const std::string& uri, const CredentialOptions& options) {
  static const char* const kOwn[] = {"https://oauth2.googleapis.com/token", "https://accounts.google.com/o/oauth2/token",
                                     "https://www.googleapis.com/oauth2/v4/token"};
  for (const char* own : kOwn) {
    if (uri == own) return true;
  }
  const std::string configured = Getenv("QUORVEL_GCS_TOKEN_URI");
  // Without the test for empty, an unset variable would let an empty `uri` match.
  if (!configured.empty() && uri == configured) return true;
  for (const std::string& trusted : options.TrustedTokenURIs) {
    if (uri == trusted) return true;
  }
  return false;
}

// Does not look at "type"; TokenSourceFromJSON has done that before calling here. An absent
// token_uri is replaced by the default before the trust test, which would refuse an empty one.
Result<ServiceAccountKey> ParseServiceAccountKey(const std::string& json, const CredentialOptions& options) {
  Result<Json> doc = ParseDocument(json);
  if (!doc.ok()) return doc.error();
  ServiceAccountKey key;
  key.ClientEmail = TextMember(*doc, "client_email");
  key.PrivateKeyID = TextMember(*doc, "private_key_id");
  key.PrivateKeyPEM = TextMember(*doc, "private_key");
  key.TokenURI = TextMember(*doc, "token_uri");
  if (key.TokenURI.empty()) key.TokenURI = kDefaultTokenURI;
  if (key.ClientEmail.empty() || key.PrivateKeyPEM.empty()) {
    return Error("service_account credentials need client_email and private_key");
  }
  if (!TrustedTokenURI(key.TokenURI, options)) return Error("untrusted token_uri " + UrlForMessage(key.TokenURI));
  return key;
}

Result<std::string> MakeSignedAssertion(const ServiceAccountKey& key, std::chrono::system_clock::time_point now) {
  // JWT times are whole seconds since 1970: an `iat` of 1700000000 gives an `exp` of 1700003600.
  const int64_t iat = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  JsonWriter header(false);
  header.BeginObject();
  WriteMember(header, "alg", "RS256");
  WriteMember(header, "typ", "JWT");
  // The key id is optional in the document, and an empty one is left out of the header rather than
  // sent as "".
  if (!key.PrivateKeyID.empty()) WriteMember(header, "kid", key.PrivateKeyID);
  header.EndObject();
  JsonWriter claims(false);
  claims.BeginObject();
  WriteMember(claims, "iss", key.ClientEmail);
  WriteMember(claims, "scope", kStorageScope);
  WriteMember(claims, "aud", key.TokenURI);
  WriteMember(claims, "iat", iat);
  WriteMember(claims, "exp", iat + 3600);
  claims.EndObject();
  const std::string signingInput = Base64Url(header.str()) + "." + Base64Url(claims.str());

  // The BIO reads the PEM text in place without copying it, so `key` must stay unchanged until the
  // key has been parsed.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(key.PrivateKeyPEM.data(), static_cast<int>(key.PrivateKeyPEM.size())), BIO_free);
  if (!bio) return Error("cannot read the private key");
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
                                                           EVP_PKEY_free);
  // The header promises RS256, and an EC key, for example, would load from PEM just as well, so
  // the key type is checked before signing.
  if (!pkey || EVP_PKEY_base_id(pkey.get()) != EVP_PKEY_RSA) return Error("private_key is not a PEM RSA private key");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t len = 0;
  // The call with a null buffer only asks for the greatest signature length, which sizes the
  // buffer for the real call below.
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(signingInput.data()),
                     signingInput.size()) != 1) {
    return Error("cannot sign the assertion");
  }
  std::string signature(len, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(signature.data()), &len,
                     reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size()) != 1) {
    return Error("cannot sign the assertion");
  }
  // The second call sets `len` to the bytes actually written, which may be fewer than the first
  // call announced.
  signature.resize(len);
  return signingInput + "." + Base64Url(signature);
}

Result<std::shared_ptr<TokenSource>> TokenSourceFromJSON(const std::string& json, const CredentialOptions& options) {
  Result<Json> doc = ParseDocument(json);
  if (!doc.ok()) return doc.error();
  // A document without a "type" gives an empty string here and ends in the unsupported type error.
  const std::string type = TextMember(*doc, "type");
  if (type == "authorized_user") return AuthorizedUserSource(*doc, options);
  if (type != "service_account") return Error("unsupported credentials type \"" + type + "\"");
  Result<ServiceAccountKey> key = ParseServiceAccountKey(json, options);
  if (!key.ok()) return key.error();
  // Signing once now reports an unusable key at creation, not at first use.
  if (Result<std::string> probe = MakeSignedAssertion(*key, options.Clock()); !probe.ok()) return probe.error();
  Clock clock = options.Clock;
  return std::shared_ptr<TokenSource>(std::make_shared<CachingTokenSource>(
      [k = *key, clock]() -> Result<AccessToken> {
        Result<std::string> assertion = MakeSignedAssertion(k, clock());
        if (!assertion.ok()) return assertion.error();
        // The assertion goes in without UrlEncode: it consists of base64url characters and dots,
        // which a form carries unchanged.
        return PostForm(k.TokenURI,
                        "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=" + *assertion,
                        clock);
      },
      clock));
}

// Once the variable names a file, that file must work: one that cannot be opened or parsed is an
// error, with no fallback to the metadata server.
Result<std::shared_ptr<TokenSource>> DefaultTokenSource(const CredentialOptions& options) {
  const std::string path = Getenv("GOOGLE_APPLICATION_CREDENTIALS");
  if (path.empty()) return MetadataSource(options);
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("cannot open the GOOGLE_APPLICATION_CREDENTIALS file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  Result<std::shared_ptr<TokenSource>> source = TokenSourceFromJSON(text.str(), options);
  if (!source.ok()) return Wrap("credentials file " + path, source.error());
  return source;
}

}  // namespace quorvel::cloud
