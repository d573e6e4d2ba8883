// Webhooks against a real HTTP server (Python's http.server) that the tests start on 127.0.0.1.
#include "delivery/webhook.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "delivery/error.h"
#include "gtest/gtest.h"
#include "tests/delivery/servers.h"
#include "tests/support/scratch.h"

namespace quarrymint::delivery {
namespace {

namespace fs = std::filesystem;
using quarrymint::testing::TempDir;
using testing::ReadJson;
using testing::Received;
using testing::ScriptServer;

// The path and the query each carry a secret. ExpectError looks for three pieces of this string,
// "hooks", "Zx9SecretPath" and "Tk77", so a change here needs the same change there, or its search
// would pass without testing anything.
constexpr char kSecretPath[] = "/hooks/T0001/B0002/Zx9SecretPath?token=Tk77";
constexpr char kJson[] = "{\"text\": \"[Quarrymint] Locks (task 7): 2 rows\", \"task\": 7}";

// Gives each test its own temporary folder and starts scripted servers that record their posts in
// it. Tests either read the recorded posts back or hand a URL to ExpectError.
class WebhookTest : public ::testing::Test {
 protected:
  // Until this runs, posts_ is only a path; the folder must exist before a server is told to write
  // into it.
  void SetUp() override { fs::create_directory(posts_); }

  std::unique_ptr<ScriptServer> Start(const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments = {"--folder", posts_};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return std::make_unique<ScriptServer>("http_server.py", arguments);
  }
  static std::string Url(int port) {
    return "http://127.0.0.1:" + std::to_string(port) + kSecretPath;
  }
  // Expects PostWebhook to fail with a message that starts with `start` and holds no part of the
  // URL's secret path.
  void ExpectError(const std::string& url, const std::string& start,
                   std::chrono::seconds timeout = kSendTimeout) {
    // EXPECT_THROW would not give access to the message, hence the explicit try. An exception that
    // is not a DeliveryError leaves this function and fails the test.
    try {
      PostWebhook(url, kJson, timeout);
      ADD_FAILURE() << "delivered";
    } catch (const DeliveryError& e) {
      const std::string message = e.what();
      // With position 0, rfind can match only at the very start, so this is a prefix check: 0 when
      // the message begins with `start`, npos otherwise.
      EXPECT_EQ(message.rfind(start, 0), 0u) << message;
      for (const char* secret : {"hooks", "Zx9SecretPath", "Tk77"}) {
        EXPECT_EQ(message.find(secret), std::string::npos) << message;
      }
    }
  }

  // Must stay declared before posts_, whose initializer calls it: members are initialized in the
  // order of their declaration.
  TempDir dir_;
  std::string posts_ = dir_.File("posts");
};

TEST_F(WebhookTest, APostOfJsonAnsweredWith2xxIsDelivered) {
  for (const int status : {200, 204}) {
    SCOPED_TRACE(status);
    const auto server = Start({"--status", std::to_string(status)});
    ASSERT_TRUE(server->started());
    // There is no explicit check because a failed delivery throws, and an exception out of the
    // test body fails the test.
    PostWebhook(Url(server->port()), kJson);
  }
  const std::vector<std::string> posts = Received(posts_, ".json");
  ASSERT_EQ(posts.size(), 1u);  // each server counts from 1: the second wrote over the first
  const QJsonObject post = ReadJson(posts[0]);
  // The recorded path must equal the whole constant, query included, which shows that the token
  // after "?" reaches the server.
  EXPECT_EQ(post.value("path").toString().toStdString(), kSecretPath);
  EXPECT_EQ(post.value("content_type").toString().toStdString(), "application/json");
  EXPECT_EQ(post.value("body").toString().toStdString(), kJson);
}

TEST_F(WebhookTest, AnyOtherStatusIsAnErrorThatNamesTheHostOnly) {
  // 301 stands beside the error statuses: a redirect has to be reported by its own number, not
  // counted as a delivery.
  for (const int status : {301, 404, 500}) {
    SCOPED_TRACE(status);
    const auto server = Start({"--status", std::to_string(status)});
    ASSERT_TRUE(server->started());
    ExpectError(Url(server->port()),
                "127.0.0.1 answered the post with HTTP status " + std::to_string(status));
  }
}

TEST_F(WebhookTest, NoAnswerWithinTheTimeoutIsAnError) {
  const auto server = Start({"--silent"});
  ASSERT_TRUE(server->started());
  const auto start = std::chrono::steady_clock::now();
  ExpectError(Url(server->port()), "Unable to post to 127.0.0.1: ", std::chrono::seconds(1));
  // A loose bound: the timeout is 1 second, and the rest allows for a slow machine while still
  // catching a wait that ignores the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST_F(WebhookTest, APostLostAfterItWasSentMayHaveBeenDeliveredUnlikeACleanFailure) {
  // Sent wholly or in part, then no answer: the service may have acted on it.
  const struct {
    const char* server;
    std::vector<std::string> arguments;
  } lost[] = {
      {"no answer after the whole post", {"--silent"}},
      {"no answer after part of the body", {"--stall-after", "10"}},
      {"the connection closed without an answer", {"--hang-up"}},
  };
  for (const auto& c : lost) {
    SCOPED_TRACE(c.server);
    const auto server = Start(c.arguments);
    ASSERT_TRUE(server->started());
    // Each case posts twice, first to check the message and then the exact type, so the server
    // must take more than one post. ExpectError alone would not do, as it accepts every kind of
    // DeliveryError.
    ExpectError(Url(server->port()), "Unable to post to 127.0.0.1: ", std::chrono::seconds(2));
    EXPECT_THROW(PostWebhook(Url(server->port()), kJson, std::chrono::seconds(2)),
                 MaybeDeliveredError);
    // The server did get the post, or its start.
    const std::vector<std::string> posts = Received(posts_, ".json");
    ASSERT_FALSE(posts.empty());
    const QJsonObject post = ReadJson(posts[0]);
    EXPECT_EQ(post.value("path").toString().toStdString(), kSecretPath);
    // Asks whether kJson begins with the recorded body, so a body cut short passes as well as a
    // whole one, but altered bytes do not.
    EXPECT_EQ(std::string(kJson).rfind(post.value("body").toString().toStdString(), 0), 0u);
    // The cases share one folder. Without this, the posts of one case would satisfy the check for
    // recorded posts in the next.
    for (const std::string& file : posts) fs::remove(file);
  }

  // Nothing sent, or an answer that refuses it: a failure, never a possible delivery.
  try {
    // No server is started for this port, so the connection itself fails and no byte of the post
    // can have left.
    PostWebhook(Url(testing::FreePort()), kJson, std::chrono::seconds(2));
    ADD_FAILURE() << "delivered";
  } catch (const MaybeDeliveredError& e) {
    ADD_FAILURE() << "counted as maybe delivered: " << e.what();
  } catch (const ServerUnreachableError&) {
  }
  const auto refusing = Start({"--status", "500"});
  ASSERT_TRUE(refusing->started());
  // Handlers are tried from top to bottom, so the two specific types come before DeliveryError,
  // which would otherwise catch them too and hide a wrong classification.
  try {
    PostWebhook(Url(refusing->port()), kJson, std::chrono::seconds(2));
    ADD_FAILURE() << "delivered";
  } catch (const MaybeDeliveredError& e) {
    ADD_FAILURE() << "counted as maybe delivered: " << e.what();
  } catch (const ServerUnreachableError& e) {
    ADD_FAILURE() << "counted as unreachable: " << e.what();
  } catch (const DeliveryError&) {
  }
}

TEST_F(WebhookTest, AServerThatIsDownIsAnError) {
  ExpectError(Url(testing::FreePort()), "Unable to post to 127.0.0.1: ");
}

TEST_F(WebhookTest, OnlyHttpAndHttpsAreTaken) {
  // No server is needed: the scheme alone has to cause the refusal.
  EXPECT_THROW(PostWebhook("file:///etc/passwd", kJson), DeliveryError);
  EXPECT_THROW(PostWebhook("gopher://127.0.0.1/x", kJson), DeliveryError);
}

}  // namespace
}  // namespace quarrymint::delivery
