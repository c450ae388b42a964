// MongoDB access over the real wire protocol, against a small server of our
// own on loopback: ping with the stable API, find, failures as values, and
// the one shared client of the process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "server/mongo_store.h"
#include "support/mongo_wire_server.h"

namespace quorvel::server {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using quorvel::testing::MongoWireServer;

// The recorded commands with the name `name` (a command's name is its first
// key; the recorded JSON keeps no order, but no other key spells a name).
std::vector<Json> CommandsNamed(const MongoWireServer& server, const std::string& name) {
  // Filters a copy of the server's record and keeps arrival order, so a test can check both how
  // often a command was sent and what it carried.
  std::vector<Json> out;
  for (const auto& c : server.Commands()) {
    if (c.contains(name)) out.push_back(c);
  }
  return out;
}

// A loopback port held bound but not listening, so that connections to it
// are refused and no other test can take it meanwhile.
class RefusingPort {
 public:
  // The port in addr stays zero, so bind lets the system choose one and getsockname reads it back.
  // Since listen is not called, a connection attempt is refused at once instead of waiting in a
  // queue.
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  // Remains zero when no port could be bound, which the test checks before building an address
  // from it.
  int port_ = 0;
};

TEST(MongoStore, PingsAdminWithTheStableApiAndFindsEveryDocument) {
  MongoWireServer server;
  server.SetDocuments("quorvel", "DataProfiles",
                      {R"({"_id": {"$oid": "65f000000000000000000001"}, "DataSource": "a.csv", "TotalCount": 3,)"
                       R"( "Fields": [{"FieldName": "email", "Ratio": 0.5}]})",
                       R"({"_id": {"$oid": "65f000000000000000000002"}, "DataSource": "b.csv", "Exact": true})"});
  Result<std::unique_ptr<MongoClient>> client = MongoClient::Open(server.Uri());
  ASSERT_TRUE(client.ok()) << client.error().ToString();
  ASSERT_TRUE((*client)->Ping().ok());

  std::vector<Json> pings = CommandsNamed(server, "ping");
  // Exactly one ping also shows that Open sent none of its own.
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(pings[0].value("$db", ""), "admin");
  EXPECT_EQ(pings[0].value("apiVersion", ""), "1");

  Result<std::vector<Json>> docs = FindRecords(**client, "quorvel", "DataProfiles");
  ASSERT_TRUE(docs.ok()) << docs.error().ToString();
  ASSERT_EQ(docs->size(), 2u);
  // The object id comes back in extended JSON, as an object with the key "$oid", while numbers and
  // booleans come back as plain JSON values.
  EXPECT_EQ((*docs)[0]["_id"]["$oid"], "65f000000000000000000001");
  EXPECT_EQ((*docs)[0]["DataSource"], "a.csv");
  EXPECT_EQ((*docs)[0]["TotalCount"], 3);
  EXPECT_EQ((*docs)[0]["Fields"][0]["Ratio"], 0.5);
  EXPECT_EQ((*docs)[1]["Exact"], true);

  std::vector<Json> finds = CommandsNamed(server, "find");
  ASSERT_EQ(finds.size(), 1u);
  EXPECT_EQ(finds[0]["find"], "DataProfiles");
  EXPECT_EQ(finds[0]["$db"], "quorvel");
  // Leaving out the filter argument must send an empty object, which matches all documents.
  EXPECT_EQ(finds[0]["filter"], Json::object());
  EXPECT_EQ(finds[0].value("apiVersion", ""), "1");
}

TEST(MongoStore, FilterIsSentAndAnEmptyCollectionIsAnEmptyList) {
  MongoWireServer server;
  Result<std::unique_ptr<MongoClient>> client = MongoClient::Open(server.Uri());
  ASSERT_TRUE(client.ok());
  // No documents were set for this collection, so the server answers with an empty first batch;
  // that must come out as a success with no elements, not as an error.
  Result<std::vector<Json>> docs = FindRecords(**client, "quorvel", "Nothing", Json{{"DataSource", "a.csv"}});
  ASSERT_TRUE(docs.ok()) << docs.error().ToString();
  EXPECT_THAT(*docs, IsEmpty());
  std::vector<Json> finds = CommandsNamed(server, "find");
  ASSERT_EQ(finds.size(), 1u);
  EXPECT_EQ(finds[0]["filter"], (Json{{"DataSource", "a.csv"}}));

  // A filter has to be an object, so an array is turned down with an error value.
  Result<std::vector<Json>> bad = FindRecords(**client, "quorvel", "Nothing", Json::array());
  EXPECT_FALSE(bad.ok());
}

TEST(MongoStore, FailuresAreReturnedAsErrors) {
  MongoWireServer server;
  // Refusing both commands leaves the handshake alone, so the client still connects and the
  // failure comes from the command itself.
  server.FailCommand("find");
  server.FailCommand("ping");
  Result<std::unique_ptr<MongoClient>> client = MongoClient::Open(server.Uri());
  ASSERT_TRUE(client.ok());

  Status ping = (*client)->Ping();
  ASSERT_FALSE(ping.ok());
  EXPECT_THAT(ping.ToString(), HasSubstr("test server refuses ping"));

  Result<std::vector<Json>> docs = FindRecords(**client, "quorvel", "DataProfiles");
  ASSERT_FALSE(docs.ok());
  // The error must carry both the collection it concerns and the server's own message, so that a
  // reader can tell which lookup failed and why.
  EXPECT_THAT(docs.error().ToString(), HasSubstr("quorvel.DataProfiles"));
  EXPECT_THAT(docs.error().ToString(), HasSubstr("test server refuses find"));

  RefusingPort closed;
  ASSERT_NE(closed.port(), 0);
  // Open succeeds with nobody listening, because it does not depend on reaching the server; the
  // ping is what finds out. The 300 ms limit on server selection keeps that failure short.
  Result<std::unique_ptr<MongoClient>> nowhere =
      MongoClient::Open("mongodb://127.0.0.1:" + std::to_string(closed.port()) + "/?serverSelectionTimeoutMS=300");
  ASSERT_TRUE(nowhere.ok());
  EXPECT_FALSE((*nowhere)->Ping().ok());

  Result<std::unique_ptr<MongoClient>> invalid = MongoClient::Open("postgres://nowhere");
  ASSERT_FALSE(invalid.ok());
  EXPECT_THAT(invalid.error().ToString(), HasSubstr("invalid MongoDB connection string"));
}

// The shared client is process-wide, so its whole life is one test: failed
// attempts keep nothing, the first success is kept, concurrent first uses
// connect once, and later connection strings are not looked at.
TEST(MongoStore, InitMongoClientConnectsOnceAndSharesTheClient) {
  ::testing::internal::CaptureStdout();
  Result<std::shared_ptr<MongoClient>> invalid = InitMongoClient("not a connection string");
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(invalid.ok());
  EXPECT_THAT(invalid.error().ToString(), HasSubstr("failed to connect to MongoDB"));
  // The announcement is printed before the string is found to be invalid, and the panic line is
  // absent because no ping was tried.
  EXPECT_EQ(out, "Initialising mongo connection\n");

  MongoWireServer refusing;
  refusing.FailCommand("ping");
  ::testing::internal::CaptureStdout();
  Result<std::shared_ptr<MongoClient>> panicked = InitMongoClient(refusing.Uri());
  out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(panicked.ok());
  EXPECT_THAT(panicked.error().ToString(), HasSubstr("test server refuses ping"));
  // The first line appears again, which shows that the earlier failure was not remembered and a
  // fresh attempt was made. The second line belongs to a failed ping.
  EXPECT_EQ(out, "Initialising mongo connection\nConnection Panic!\n");

  MongoWireServer server;
  server.SetDocuments("db", "coll", {R"({"n": 1})"});
  // Sized before the threads start, so the references they hold stay valid. Each thread writes its
  // own slot and the slots are read after the joins, so no lock is needed. A failed call leaves
  // its slot null.
  std::vector<std::shared_ptr<MongoClient>> clients(4);
  ::testing::internal::CaptureStdout();
  {
    std::vector<std::thread> threads;
    for (auto& slot : clients) {
      threads.emplace_back([&slot, &server] {
        Result<std::shared_ptr<MongoClient>> c = InitMongoClient(server.Uri());
        if (c.ok()) slot = *c;
      });
    }
    for (auto& t : threads) t.join();
  }
  out = ::testing::internal::GetCapturedStdout();
  // Four calls but one pair of lines: one thread made the connection and the others were given its
  // result.
  EXPECT_EQ(out,
            "Initialising mongo connection\n"
            "Pinged your deployment. You successfully connected to MongoDB!\n");
  // Checked first, since four null pointers would also compare equal in the loop below.
  ASSERT_NE(clients[0], nullptr);
  for (const auto& c : clients) EXPECT_EQ(c, clients[0]);
  EXPECT_EQ(CommandsNamed(server, "ping").size(), 1u);

  // Nothing could answer at this address, so success with the same pointer means that the kept
  // client was returned without trying the new string.
  Result<std::shared_ptr<MongoClient>> later = InitMongoClient("mongodb://elsewhere.invalid:1");
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(*later, clients[0]);
  // Shows that the kept client is still usable and still talks to the server of the first
  // successful call.
  Result<std::vector<Json>> docs = FindRecords(**later, "db", "coll");
  ASSERT_TRUE(docs.ok()) << docs.error().ToString();
  EXPECT_THAT(*docs, ElementsAre(Json{{"n", 1}}));
}

}  // namespace
}  // namespace quorvel::server
