#include "cloud/credentials.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/blob_handler.h"
#include "cloud/storage_client.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/storage_emulator.h"

namespace quorvel::cloud {
namespace {

using testing_support::ScopedEnv;
using testing_support::ScratchDir;
using testing_support::StorageEmulator;
using testing_support::TestRsaKey;
using ::testing::HasSubstr;
using ::testing::Not;

// One key for the whole suite: generating RSA keys is slow.
const TestRsaKey& Key() {
  static const TestRsaKey key;
  return key;
}

// A clock the test moves by hand.
struct FakeClock {
  std::shared_ptr<std::chrono::system_clock::time_point> now =
      std::make_shared<std::chrono::system_clock::time_point>(std::chrono::system_clock::now());
  CachingTokenSource::Clock Fn() const {
    auto n = now;
    return [n] { return *n; };
  }
  void Advance(std::chrono::seconds s) const { *now += s; }
};

// The production client with these tokens; only the endpoint is the
// emulator's.
StorageClient ClientWith(const StorageEmulator& emu, std::shared_ptr<TokenSource> tokens) {
  StorageClientOptions options;
  options.Endpoint = emu.Endpoint();
  options.Tokens = std::move(tokens);
  return StorageClient(options);
}

TEST(CredentialsTest, AServiceAccountSignsInAndItsTokenIsReusedUntilNearExpiry) {
  StorageEmulator emu;
  emu.RequireTokens(Key().get(), 3600);
  emu.Put("b", "a.csv", "x\n1\n");
  ScopedEnv env;
  env.ClearCloud();
  FakeClock clock;
  CredentialOptions options;
  options.TrustedTokenURIs = {emu.TokenURI()};
  options.Clock = clock.Fn();

  Result<std::shared_ptr<TokenSource>> tokens = TokenSourceFromJSON(Key().ServiceAccountJSON(emu.TokenURI()), options);
  ASSERT_TRUE(tokens.ok()) << tokens.error().ToString();
  const StorageClient client = ClientWith(emu, *tokens);

  // Table: seconds moved forward before a read, and the token requests made
  // so far after it (tokens last 3600 s and are renewed 300 s before).
  struct Step {
    int advance;
    int tokens;
  };
  for (const Step& s : {Step{0, 1}, Step{0, 1}, Step{3000, 1}, Step{299, 1}, Step{2, 2}, Step{3000, 2}}) {
    clock.Advance(std::chrono::seconds(s.advance));
    Result<std::string> got = client.ReadObject("b", "a.csv");
    ASSERT_TRUE(got.ok()) << got.error().ToString();
    EXPECT_EQ(*got, "x\n1\n");
    EXPECT_EQ(emu.TokenRequests(), s.tokens) << "after advancing " << s.advance;
  }
  for (const auto& r : emu.Requests()) {
    if (r.Path != "/token") {
      EXPECT_THAT(r.Authorization, ::testing::StartsWith("Bearer test-token-"));
    }
  }
}

TEST(CredentialsTest, TokensAreCachedPerSourceAndFailuresAreNotCached) {
  FakeClock clock;
  int fetches = 0;
  bool fail = true;
  CachingTokenSource source(
      [&]() -> Result<AccessToken> {
        ++fetches;
        if (fail) return Error("token service down");
        return AccessToken{"t" + std::to_string(fetches), *clock.now + std::chrono::seconds(600)};
      },
      clock.Fn());
  EXPECT_FALSE(source.Token().ok());
  fail = false;
  EXPECT_EQ(*source.Token(), "t2");
  clock.Advance(std::chrono::seconds(299));
  EXPECT_EQ(*source.Token(), "t2");
  clock.Advance(std::chrono::seconds(2));
  EXPECT_EQ(*source.Token(), "t3");
  EXPECT_EQ(fetches, 3);
}

TEST(CredentialsTest, AnUntrustedTokenAddressIsRefusedBeforeAnythingIsSent) {
  StorageEmulator hostile;
  hostile.RequireTokens(Key().get());
  ScopedEnv env;
  env.ClearCloud();
  const std::string pem = Key().PrivatePEM();
  for (const std::string& uri : {hostile.TokenURI(), std::string("http://oauth2.googleapis.com/token"),
                                 std::string("https://oauth2.googleapis.com.evil.example/token"),
                                 std::string("https://oauth2.googleapis.com/token/../steal"),
                                 std::string("file:///etc/passwd")}) {
    SCOPED_TRACE(uri);
    Result<std::shared_ptr<TokenSource>> sa = TokenSourceFromJSON(Key().ServiceAccountJSON(uri));
    ASSERT_FALSE(sa.ok());
    EXPECT_THAT(sa.error().ToString(), HasSubstr("untrusted token_uri"));
    EXPECT_THAT(sa.error().ToString(), Not(HasSubstr("PRIVATE KEY")));

    nlohmann::json user = {{"type", "authorized_user"},
                           {"client_id", "id"},
                           {"client_secret", "secret"},
                           {"refresh_token", "refresh"},
                           {"token_uri", uri}};
    Result<std::shared_ptr<TokenSource>> au = TokenSourceFromJSON(user.dump());
    ASSERT_FALSE(au.ok());
    EXPECT_THAT(au.error().ToString(), HasSubstr("untrusted token_uri"));

    Result<std::shared_ptr<GCPBlobHandler>> handler = NewGCPBlobHandler("b", "", "", Key().ServiceAccountJSON(uri));
    ASSERT_FALSE(handler.ok());
    EXPECT_THAT(handler.error().ToString(), HasSubstr("failed to create GCP storage client: untrusted token_uri"));
  }
  EXPECT_TRUE(hostile.Requests().empty());

  // The deployment may name its own token address.
  env.Set("QUORVEL_GCS_TOKEN_URI", hostile.TokenURI());
  EXPECT_TRUE(TokenSourceFromJSON(Key().ServiceAccountJSON(hostile.TokenURI())).ok());
}

TEST(CredentialsTest, BadDocumentsAndRefusedAssertionsAreClearErrorsWithoutSecrets) {
  StorageEmulator emu;
  TestRsaKey other;
  emu.RequireTokens(other.get());
  emu.Put("b", "a.csv", "x\n");
  ScopedEnv env;
  env.ClearCloud();
  CredentialOptions options;
  options.TrustedTokenURIs = {emu.TokenURI()};

  struct Case {
    std::string doc;
    std::string error;
  };
  nlohmann::json noKey = nlohmann::json::parse(Key().ServiceAccountJSON(emu.TokenURI()));
  noKey.erase("private_key");
  nlohmann::json badKey = nlohmann::json::parse(Key().ServiceAccountJSON(emu.TokenURI()));
  badKey["private_key"] = "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n";
  for (const Case& c : {Case{"not json", "credentials are not a JSON object"},
                        Case{R"({"type": "external_account"})", "unsupported credentials type \"external_account\""},
                        Case{noKey.dump(), "need client_email and private_key"},
                        Case{badKey.dump(), "private_key is not a PEM RSA private key"}}) {
    Result<std::shared_ptr<TokenSource>> source = TokenSourceFromJSON(c.doc, options);
    ASSERT_FALSE(source.ok()) << c.doc;
    EXPECT_THAT(source.error().ToString(), HasSubstr(c.error));
  }

  // Signed with a key the service does not know: its refusal is reported.
  Result<std::shared_ptr<TokenSource>> tokens = TokenSourceFromJSON(Key().ServiceAccountJSON(emu.TokenURI()), options);
  ASSERT_TRUE(tokens.ok());
  Result<std::string> got = ClientWith(emu, *tokens).ReadObject("b", "a.csv");
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().ToString(), HasSubstr("HTTP 400: invalid_grant: Invalid JWT Signature."));
  EXPECT_THAT(got.error().ToString(), Not(HasSubstr("assertion=")));
  EXPECT_EQ(emu.CountRequests("GET", "/storage"), 0);
}

TEST(CredentialsTest, DefaultCredentialsComeFromTheFileVariableThenTheMetadataServer) {
  StorageEmulator emu;
  emu.RequireTokens(Key().get());
  emu.Put("b", "a.csv", "x\n");
  ScratchDir dir;
  ScopedEnv env;
  env.ClearCloud();
  CredentialOptions options;
  options.TrustedTokenURIs = {emu.TokenURI()};

  env.Set("GOOGLE_APPLICATION_CREDENTIALS", dir.Write("key.json", Key().ServiceAccountJSON(emu.TokenURI())).string());
  Result<std::shared_ptr<TokenSource>> fromFile = DefaultTokenSource(options);
  ASSERT_TRUE(fromFile.ok()) << fromFile.error().ToString();
  Result<std::string> read = ClientWith(emu, *fromFile).ReadObject("b", "a.csv");
  EXPECT_TRUE(read.ok()) << read.error().ToString();
  EXPECT_EQ(emu.TokenRequests(), 1);

  env.Set("GOOGLE_APPLICATION_CREDENTIALS", (dir.path() / "missing.json").string());
  Result<std::shared_ptr<GCPBlobHandler>> missing = NewGCPBlobHandler("b", "", "", std::nullopt, options);
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().ToString(), HasSubstr("cannot open the GOOGLE_APPLICATION_CREDENTIALS file"));

  // No file: the metadata server (here, nobody listening) is asked lazily.
  env.Set("GOOGLE_APPLICATION_CREDENTIALS", std::nullopt).Set("GCE_METADATA_HOST", "127.0.0.1:1");
  Result<std::shared_ptr<TokenSource>> metadata = DefaultTokenSource(options);
  ASSERT_TRUE(metadata.ok());
  Result<std::string> got = ClientWith(emu, *metadata).ReadObject("b", "a.csv");
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().ToString(), HasSubstr("no default credentials are available"));
}

}  // namespace
}  // namespace quorvel::cloud
