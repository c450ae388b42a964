/*
 * Builds signed access tokens out of three base64url parts joined by dots: header, claims and
 * signature. GenerateJWT fetches the process's key and the current time and leaves the rest to
 * SignJWT, whose result depends only on its two arguments. The key is the one piece of shared
 * state; it is settled on the first call and stays the same until the process ends.
 */
#include "server/jwt.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "util/logger.h"

namespace quorvel::server {
namespace {

constexpr int64_t kTokenLifetimeSeconds = 24 * 60 * 60;
constexpr size_t kRandomKeyBytes = 32;

// Turns each three bytes into four characters and adds no "=" padding, as the token format
// requires. A leftover of one byte gives two characters and of two bytes three: "M" becomes "TQ"
// and "Ma" becomes "TWE".
std::string Base64Url(std::string_view data) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < data.size(); i += 3) {
    uint32_t n = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8) | uint8_t(data[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (i + 1 == data.size()) {
    uint32_t n = uint8_t(data[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
  } else if (i + 2 == data.size()) {
    uint32_t n = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

// The process's signing key, made on first use.
Result<std::string> SigningKey() {
  static std::once_flag once;
  static std::string key;
  static bool made = false;
  // Concurrent first callers wait here until the key is settled. The lambda returns normally even
  // when RAND_bytes fails, so that outcome is final: made stays false and later calls get the
  // error as well.
  std::call_once(once, [] {
    const char* configured = std::getenv("QUORVEL_JWT_KEY");
    if (configured != nullptr && configured[0] != '\0') {
      key = configured;
      made = true;
      return;
    }
    unsigned char bytes[kRandomKeyBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return;
    // The length is passed because random bytes may include zeros, which would cut a C string
    // short.
    key.assign(reinterpret_cast<const char*>(bytes), sizeof bytes);
    made = true;
    Log("QUORVEL_JWT_KEY is not set; access tokens are signed with a random key made for this process");
  });
  if (!made) return Error("could not make a token signing key");
  return key;
}

}  // namespace

Result<std::string> SignJWT(std::string_view key, int64_t issuedAt) {
  const std::string header = Base64Url(R"({"alg":"HS256","typ":"JWT"})");
  // With issuedAt 1000, exp is 1000 + 86400 = 87400.
  const std::string claims =
      Base64Url(R"({"authorized":true,"exp":)" + std::to_string(issuedAt + kTokenLifetimeSeconds) + "}");
  const std::string signingInput = header + "." + claims;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLen = 0;
  // The signature covers the encoded text, dot included, so a change to either encoded part calls
  // for a new signature.
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size(), mac,
           &macLen) == nullptr) {
    return Error("could not sign the token");
  }
  // SHA-256 yields 32 bytes, so the last part is 43 characters long.
  return signingInput + "." + Base64Url(std::string_view(reinterpret_cast<const char*>(mac), macLen));
}

Result<std::string> GenerateJWT(std::string_view, std::string_view, int) {
  Result<std::string> key = SigningKey();
  if (!key.ok()) return key.error();
  // The wall clock is used because exp counts from the Unix epoch; fractions of a second are
  // dropped.
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return SignJWT(*key, now);
}

}  // namespace quorvel::server
