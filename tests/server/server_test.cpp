/*
 * Checks the HTTP server over real loopback connections, and the port choice and token signing by
 * direct calls. The server tests each start a TestServer, send requests through its client, and
 * compare the answers with the embedded file table or with expected statuses. Two of them pass in
 * a changed copy of the default handlers, to reach the answers for a missing handler and for a
 * throwing one. The token tests use a fixed time where they need exact text; the one that reads
 * the real clock has to allow for a second passing between its two calls.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "server/http_server.h"
#include "server/jwt.h"
#include "server/web_assets.h"
#include "server/test_server.h"

namespace quorvel::server {
namespace {

using testing_support::TestServer;

TEST(ServerPortTest, PortComesFromTheEnvironmentOr8080) {
  // Null is what getenv returns for a variable that is not set, so the lookup result can be passed
  // straight in.
  EXPECT_EQ(ResolvePort(nullptr), "8080");
  EXPECT_EQ(ResolvePort(""), "8080");
  EXPECT_EQ(ResolvePort("9090"), "9090");
}

TEST(ServerPagesTest, PagesAndAssetsAreServedFromTheEmbeddedFiles) {
  TestServer server;
  auto client = server.Client();

  auto page = client.Get("/profile");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // Comparing with the embedded data instead of a copy in the test lets the page change without
  // touching this check.
  EXPECT_EQ(page->body, std::string(FindEmbedded("templates/profileentry.html")->Data));

  auto er = client.Get("/er");
  ASSERT_TRUE(er);
  EXPECT_EQ(er->body, std::string(FindEmbedded("templates/erresult.html")->Data));

  auto script = client.Get("/assets/main.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_NE(script->get_header_value("Content-Type").find("javascript"), std::string::npos);
  EXPECT_EQ(script->body, std::string(FindEmbedded("assets/main.js")->Data));

  auto icon = client.Get("/assets/favicon.png");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->get_header_value("Content-Type"), "image/png");
  // The PNG signature starts with the byte 0x89 and the letters PNG. The hex escape ends at "P"
  // because that is not a hex digit.
  EXPECT_EQ(icon->body.substr(0, 4), "\x89PNG");

  auto listing = client.Get("/assets/");
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->status, 200);
  EXPECT_NE(listing->body.find("favicon.png"), std::string::npos);
  EXPECT_NE(listing->body.find("main.js"), std::string::npos);

  auto missing = client.Get("/assets/nothing.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST(ServerPagesTest, BrowserLibrariesAreEmbeddedWhole) {
  TestServer server;
  auto client = server.Client();
  struct Case {
    // Requested as it stands; without its first slash it is also the key in the embedded table, so
    // "/assets/main.js" would be looked up as "assets/main.js".
    const char* path;
    const char* type;
    const char* starts;
  };
  const Case cases[] = {
      {"/assets/vendor/bootstrap/bootstrap.min.css", "text/css; charset=utf-8", "@charset \"UTF-8\";/*!\n * Bootstrap  v5.3.3"},
      {"/assets/vendor/bootstrap/bootstrap.bundle.min.js", "text/javascript; charset=utf-8", "/*!\n  * Bootstrap v5.3.3"},
      {"/assets/vendor/bootstrap-icons/fonts/bootstrap-icons.woff2", "font/woff2", "wOF2"},
      {"/assets/vendor/chart.js/chart.umd.js", "text/javascript; charset=utf-8", "/*!\n * Chart.js v4.4.9"},
      {"/assets/vendor/html2pdf/html2pdf.bundle.min.js", "text/javascript; charset=utf-8", ""},
      {"/assets/vendor/izitoast/iziToast.min.js", "text/javascript; charset=utf-8", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = client.Get(c.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
    // Compares just as many leading bytes as the case lists: for "wOF2" the first four.
    EXPECT_EQ(res->body.substr(0, std::string(c.starts).size()), c.starts);
    // Whole: the served bytes are the embedded ones, which end where the
    // file ends (no terminator or padding counted in).
    const EmbeddedFile* file = FindEmbedded(std::string(c.path).substr(1));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(res->body.size(), file->Data.size());
    // Equal sizes alone would also hold for an empty or stub file, so a minimum size is required
    // as well.
    EXPECT_GT(file->Data.size(), 1000u);
  }
  // The table stays sorted by path.
  const auto& files = EmbeddedFiles();
  // Strictly less, so a path listed twice fails as well as one out of order.
  for (size_t i = 1; i < files.size(); ++i) EXPECT_LT(files[i - 1].Path, files[i].Path);
}

// An unknown path gives 404 and a known path with the wrong method gives 405. A path parameter
// takes exactly one segment: "/graph/cluster/k1" is found but "/graph/cluster/a/b" is not, and a
// trailing slash makes a different path.
TEST(ServerRoutesTest, PathsMatchExactlyAndGetRoutesRefuseOtherMethods) {
  TestServer server;
  auto client = server.Client();
  struct Case {
    const char* method;
    const char* path;
    int status;
  };
  const Case cases[] = {
      {"GET", "/er/results/", 404},
      {"GET", "/nowhere", 404},
      {"GET", "/profile/", 404},
      {"GET", "/graph/cluster/a/b", 404},
      {"POST", "/er/results", 405},
      {"DELETE", "/entity/k1/properties", 405},
      {"GET", "/er/results", 200},
      {"GET", "/graph/cluster/k1", 200},  // no ER run kept: the empty graph
      {"GET", "/entity/k1/properties", 200},
      {"POST", "/cloudprofile", 400},  // served: an empty body is no payload
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    // A method other than GET or POST is sent as DELETE, so a case with a further method needs a
    // branch of its own here.
    auto res = std::string(c.method) == "GET"    ? client.Get(c.path)
               : std::string(c.method) == "POST" ? client.Post(c.path, "", "text/plain")
                                                 : client.Delete(c.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.status == 404) EXPECT_EQ(res->body, "404 page not found\n");
    if (c.status == 405) {
      // A 405 answer must name the permitted methods in Allow, as HTTP requires.
      EXPECT_EQ(res->get_header_value("Allow"), "GET");
      EXPECT_EQ(res->body, "");
    }
  }

  // A route of the table with no handler answers 501.
  RouteHandlers partial = DefaultRouteHandlers();
  // This removes the handler but not the route, so the path is still recognised and the answer is
  // 501 instead of 404.
  partial.erase("/search");
  TestServer withoutSearch(partial);
  auto missing = withoutSearch.Client().Get("/search?q=a");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 501);
  EXPECT_EQ(missing->body, "not implemented yet\n");
}

TEST(ServerRecoveryTest, AThrowingHandlerIsAnswered500AndTheServerGoesOn) {
  RouteHandlers handlers = DefaultRouteHandlers();
  handlers["/runconfig"] = [](const httplib::Request&, httplib::Response& res, const PathParams&) {
    // Set before the throw to prove that a partly built answer is dropped: the client must get an
    // empty body, not this text.
    res.set_content("half an answer", "text/plain");
    throw std::runtime_error("boom");
  };
  TestServer server(handlers);
  auto client = server.Client();

  ::testing::internal::CaptureStderr();
  auto failed = client.Get("/runconfig");
  // The server runs in this process, so its stderr is captured too. Capturing ends once the client
  // has its answer, so the log line must be written before the answer is sent.
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->body, "");
  EXPECT_NE(log.find("http: panic serving"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /runconfig: std::runtime_error: boom"), std::string::npos) << log;

  auto next = client.Get("/profile");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

// Collects six bits per character and emits a byte whenever eight are waiting. For "eyJ", the
// values 30 and 50 make 1970, and dropping the low four bits gives 123, "{"; adding 9 then yields
// 34, a double quote. Fewer than eight bits left at the end are discarded. Input must come from
// the alphabet above, so "=" padding is not accepted.
std::string DecodeBase64Url(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    bits = (bits << 6) | static_cast<uint32_t>(alphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      // Bits already emitted stay in the higher part of the accumulator, so the mask is needed to
      // cut out the current byte.
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

TEST(ServerTokenTest, TokensAreHs256WithAuthorizedAndExpiryADayLater) {
  auto token = SignJWT("secret", 1700000000);
  ASSERT_TRUE(token.ok());
  const size_t first = token->find('.');
  const size_t second = token->find('.', first + 1);
  // This one check covers both dots: with no dot at all, first is npos, first + 1 wraps to 0, and
  // the second search fails too.
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(DecodeBase64Url(token->substr(0, first)), R"({"alg":"HS256","typ":"JWT"})");
  // The expiry is the given time plus one day: 1700000000 + 86400 = 1700086400. The text is
  // compared exactly, so key order and spacing matter as well.
  EXPECT_EQ(DecodeBase64Url(token->substr(first + 1, second - first - 1)),
            R"({"authorized":true,"exp":1700086400})");
  // HMAC-SHA-256 of the signing input under "secret", computed independently.
  EXPECT_EQ(token->substr(second + 1), "xBHGupQ2M8UieZ3fySLE5DHF1oawgHyfb8FSqpZkDps");

  EXPECT_EQ(*SignJWT("secret", 1700000000), *token);
  // One second more or another key must change the token, so both really enter into it.
  EXPECT_NE(*SignJWT("secret", 1700000001), *token);
  EXPECT_NE(*SignJWT("other", 1700000000), *token);
}

TEST(ServerTokenTest, TwoTokensIssuedInOneSecondAreIdentical) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The two clock readings enclose both calls. If they fall in the same whole second, both
    // tokens were issued in that second and have to match.
    const auto before = std::chrono::system_clock::now();
    auto a = GenerateJWT("guest", "access", 15);
    auto b = GenerateJWT("guest", "access", 15);
    const auto after = std::chrono::system_clock::now();
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    if (std::chrono::floor<std::chrono::seconds>(before) != std::chrono::floor<std::chrono::seconds>(after)) {
      continue;  // crossed a second boundary; try again
    }
    EXPECT_EQ(*a, *b);
    return;
  }
}

}  // namespace
}  // namespace quorvel::server
