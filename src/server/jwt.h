// Access tokens: compact JSON Web Tokens signed with HMAC-SHA-256 (HS256),
// claims {"authorized": true, "exp": issue time + 24 h in whole seconds}.
//
// The signing key comes from the environment variable QUORVEL_JWT_KEY. When
// it is unset or empty, a random 32-byte key is made once per process (its
// tokens stop being valid when the process ends) and that fact is logged;
// the key itself is never logged or sent. The program never verifies tokens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace quorvel::server {

// The caller's user name, access level and number do not enter the token.
Result<std::string> GenerateJWT(std::string_view user, std::string_view accessLevel, int number);

// The token for `issuedAt` (seconds since 1970-01-01 UTC) under `key`.
Result<std::string> SignJWT(std::string_view key, int64_t issuedAt);

}  // namespace quorvel::server
