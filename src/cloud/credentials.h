// Access tokens for the storage service.
//
// Three kinds of credentials give tokens:
//  - a service account's key document ("type": "service_account"): an
//    RS256-signed assertion is exchanged at the document's token address;
//  - a user's refresh token ("type": "authorized_user"), exchanged at the
//    same kind of address;
//  - the metadata server of the machine the program runs on.
// Default credentials are the document named by GOOGLE_APPLICATION_CREDENTIALS
// when that variable is set, else the metadata server (its host is
// GCE_METADATA_HOST when set, else metadata.google.internal).
//
// A token address is trusted only when it is one of the service's own
// (https://oauth2.googleapis.com/token and its two older spellings) or is
// named by the setting QUORVEL_GCS_TOKEN_URI (or the caller's options):
// a document from an outside caller must not make the program send signed
// assertions or refresh tokens to an address of the caller's choosing.
//
// Tokens are cached until shortly before they expire. Private keys, refresh
// tokens, assertions and access tokens never appear in errors or logs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <absl/base/thread_annotations.h>

#include "util/error.h"

namespace quorvel::cloud {

inline constexpr const char* kDefaultTokenURI = "https://oauth2.googleapis.com/token";
inline constexpr const char* kStorageScope = "https://www.googleapis.com/auth/devstorage.read_write";

struct AccessToken {
  std::string Token;
  std::chrono::system_clock::time_point ExpiresAt;
};

// Something that hands out a bearer token for each request.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  virtual Result<std::string> Token() = 0;
};

// Caches the tokens of `fetch` and asks for a new one only when the cached
// one expires within `margin`. Safe for concurrent use; concurrent callers
// wait for one fetch rather than each making their own.
class CachingTokenSource : public TokenSource {
 public:
  using Fetch = std::function<Result<AccessToken>()>;
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  explicit CachingTokenSource(Fetch fetch, Clock clock = std::chrono::system_clock::now,
                              std::chrono::seconds margin = std::chrono::seconds(300));
  Result<std::string> Token() override;

 private:
  Fetch fetch_;
  Clock clock_;
  std::chrono::seconds margin_;
  std::mutex mu_;
  std::optional<AccessToken> cached_ ABSL_GUARDED_BY(mu_);
};

struct CredentialOptions {
  // Token addresses trusted besides the service's own and QUORVEL_GCS_TOKEN_URI.
  std::vector<std::string> TrustedTokenURIs;
  // The clock used to stamp assertions and judge expiry.
  CachingTokenSource::Clock Clock = std::chrono::system_clock::now;
};

// The fields of a service account's key document that signing needs.
struct ServiceAccountKey {
  std::string ClientEmail;
  std::string PrivateKeyID;
  std::string PrivateKeyPEM;
  std::string TokenURI;
};

// Reads a key document. Fails on invalid JSON, a missing client_email or
// private_key, or an untrusted token_uri ("untrusted token_uri <uri>").
Result<ServiceAccountKey> ParseServiceAccountKey(const std::string& json, const CredentialOptions& options = {});

// The signed assertion "header.claims.signature" (base64url, RS256) for
// `key`, issued at `now` for one hour, audience the token address.
Result<std::string> MakeSignedAssertion(const ServiceAccountKey& key, std::chrono::system_clock::time_point now);

// A caching token source for a credentials document (service account or
// authorized user). Fails on a document of another type or a bad one.
Result<std::shared_ptr<TokenSource>> TokenSourceFromJSON(const std::string& json,
                                                         const CredentialOptions& options = {});

// The default credentials' token source, as described above.
Result<std::shared_ptr<TokenSource>> DefaultTokenSource(const CredentialOptions& options = {});

// True when `uri` may receive assertions (see above).
bool TrustedTokenURI(const std::string& uri, const CredentialOptions& options);

}  // namespace quorvel::cloud
