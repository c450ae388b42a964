// Requests made to hurt the server: broken multipart bodies, huge forms,
// file names that climb out of the uploads folder, bad escapes and deeply
// nested JSON. Each gets an answer (an error status or a sound result), no
// file lands outside ./uploads, and the server keeps serving.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_program.h"
#include "server/test_server.h"

namespace quorvel {
namespace {

using testing_support::ScratchDir;
using testing_support::TestServer;

// The working directory belongs to the whole process, so the fixture saves it and puts it back.
// TearDown runs before the members are destroyed, so the process has already left dir_ when that
// object goes.
class ServerHostileRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be read before the switch below; afterwards the old folder could no longer be asked
    // for.
    previous_ = std::filesystem::current_path();
    std::filesystem::create_directories(dir_.path() / "work");
    std::filesystem::current_path(dir_.path() / "work");
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  // The working folder sits one level down, so a name climbing out of
  // ./uploads has somewhere to land and can be caught there.
  ScratchDir dir_;
  std::filesystem::path previous_;
};

// Builds one file part: opening delimiter, headers, blank line, content and a final CRLF. The
// closing delimiter is left to the caller, who appends "--" + b + "--\r\n" after the last part.
// The file name goes in unescaped, so "../" and NUL bytes reach the server as given.
std::string Part(const std::string& boundary, const std::string& filename, const std::string& content) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + filename +
         "\"\r\nContent-Type: text/csv\r\n\r\n" + content + "\r\n";
}

TEST_F(ServerHostileRequests, EveryRequestIsAnsweredAndNothingLeavesTheUploadsFolder) {
  const std::string b = "XyZBoundary";
  const std::string multipart = "multipart/form-data; boundary=" + b;
  std::string manyParts;
  for (int i = 0; i < 10000; ++i) manyParts += Part(b, "p" + std::to_string(i) + ".csv", "id\n" + std::to_string(i));
  manyParts += "--" + b + "--\r\n";
  // The brackets balance, 200,000 bytes in all, so this is well-formed JSON and its depth is the
  // one hard thing about it.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string deepObject = "{\"a\":" + deep + "}";

  struct Case {
    const char* name;
    const char* method;
    std::string path;
    std::string body;
    std::string contentType;
  };
  // The NUL name is built with an explicit length of 16, because a string made from the bare
  // literal would end after "a". Seen from work/uploads, "../../escape.csv" would land in dir_ and
  // "../escape2.csv" in work, two folders that are searched after the loop.
  const Case cases[] = {
      {"multipart without a boundary", "POST", "/upload", Part(b, "a.csv", "id\n1\n"), "multipart/form-data"},
      {"truncated part", "POST", "/upload",
       "--" + b + "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.csv\"\r\n\r\nid\n1", multipart},
      {"10,000-part form to /upload", "POST", "/upload", manyParts, multipart},
      {"10,000-part form to /processlocal", "POST", "/processlocal", manyParts, multipart},
      {"a name climbing out of the folder", "POST", "/upload",
       Part(b, "../../escape.csv", "id\n1\n") + "--" + b + "--\r\n", multipart},
      {"a name climbing out, to /processlocal", "POST", "/processlocal",
       Part(b, "../escape2.csv", "id\n1\n2\n") + "--" + b + "--\r\n", multipart},
      {"a NUL in a name", "POST", "/upload",
       Part(b, std::string("a\0/../../nul.csv", 16), "id\n1\n") + "--" + b + "--\r\n", multipart},
      {"a bad escape in a path", "GET", "/profile/%ZZ", "", ""},
      {"a bad escape in a query", "GET", "/er/matches?group=%G1%&page=%", "", ""},
      {"an escaped slash climbing out", "GET", "/profile/..%2F..%2Fetc%2Fpasswd", "", ""},
      {"JSON nested 100,000 deep to /updatefieldsettings", "POST", "/updatefieldsettings", deep, "application/json"},
      {"a number beyond a double to /updatefieldsettings", "POST", "/updatefieldsettings",
       R"({"fieldName":"a","dataType":1e400})", "application/json"},
      {"JSON nested 100,000 deep to /runconfig", "POST", "/runconfig", deepObject, "application/json"},
      {"JSON nested 100,000 deep to /processlocaltext", "POST", "/processlocaltext", deep, "text/plain"},
  };

  // Started after SetUp has changed the folder, and shared by all the cases, so harm done by one
  // request also shows in the ones after it.
  TestServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = server.Client();
    auto res = std::string(c.method) == "GET" ? client.Get(c.path)
                                              : client.Post(c.path, c.body, c.contentType.c_str());
    ASSERT_TRUE(res) << "no answer: " << httplib::to_string(res.error());
    EXPECT_GE(res->status, 200);
    EXPECT_LT(res->status, 600);
    // 500 is singled out because that is the answer the server gives when a handler throws; other
    // error statuses are acceptable refusals.
    EXPECT_NE(res->status, 500) << "a handler failed: " << res->body.substr(0, 200);

    // Still serving.
    auto page = server.Client().Get("/profile");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
  }
  for (const char* escaped : {"escape.csv", "escape2.csv", "nul.csv"}) {
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / escaped)) << escaped;
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "work" / escaped)) << escaped;
  }
  // Covers a name resolved against work instead of work/uploads: two steps up from there is the
  // parent of dir_.
  EXPECT_FALSE(std::filesystem::exists(dir_.path().parent_path() / "escape.csv"));
}

}  // namespace
}  // namespace quorvel
