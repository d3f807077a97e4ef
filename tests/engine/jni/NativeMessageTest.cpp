/*
 * Checks messages that Java code sends to components in the scene. SendMessage names an object, a
 * method and a text; the message waits in a queue until the player's next step hands it to the
 * handler registered under that method name. Receiver keeps what arrives, so the tests can compare
 * order and tell null from empty. Sending needs a live player, and a refused send raises in Java
 * and reaches C++ as JavaException.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "JniTestSetup.h"
#include "engine/Player.h"

namespace {

class Receiver : public Component {
 public:
  std::vector<std::optional<std::string>> got;
  void Awake() override {
    // The handler captures this, so it relies on not being called once the component is gone.
    RegisterMessage("Report", [this](const std::optional<std::string>& text) { got.push_back(text); });
  }
};

JavaClass PlayerClass() { return JavaClass(JavaBridge::PlayerClass); }

TEST(NativeMessage, SendMessageFromJavaIsDeliveredOnTheNextFrame) {
  Player player;
  auto& receiver = player.GetScene().CreateObject("Bridge").AddComponent<Receiver>();
  player.Step();

  PlayerClass().CallStatic("SendMessage", {"Bridge", "Report", "first 报告"});
  // This message must be queued by the time the call returns, or the step below could miss it.
  // Delivery keeps the order of sending across threads.
  Shapes().CallStatic("sendFromThread", {"Bridge", "Report", "from a Java thread"});
  EXPECT_TRUE(receiver.got.empty()) << "delivered before the frame";
  player.Step();
  EXPECT_EQ(receiver.got, (std::vector<std::optional<std::string>>{"first 报告", "from a Java thread"}));
}

TEST(NativeMessage, NullTextArrivesAsAbsent) {
  Player player;
  auto& receiver = player.GetScene().CreateObject("Bridge").AddComponent<Receiver>();
  PlayerClass().CallStatic("SendMessage", {"Bridge", "Report", std::nullopt});
  PlayerClass().CallStatic("SendMessage", {"Bridge", "Report", ""});
  player.Step();
  ASSERT_EQ(receiver.got.size(), 2u);
  EXPECT_EQ(receiver.got[0], std::nullopt);
  EXPECT_EQ(receiver.got[1], std::optional<std::string>(""));
}

TEST(NativeMessage, AMessageNobodyTakesIsLoggedAndTheFrameGoesOn) {
  Player player;
  auto& receiver = player.GetScene().CreateObject("Bridge").AddComponent<Receiver>();
  LogCapture log;
  PlayerClass().CallStatic("SendMessage", {"Nowhere", "Report", "x"});
  PlayerClass().CallStatic("SendMessage", {"Bridge", "NoSuchReport", "x"});
  // Sent after the two that cannot be delivered, so its arrival shows that they do not hold up the
  // rest of the queue.
  PlayerClass().CallStatic("SendMessage", {"Bridge", "Report", "after"});
  player.Step();
  EXPECT_TRUE(log.Contains(LogLevel::Error, "Nowhere")) << "unknown object not reported";
  EXPECT_TRUE(log.Contains(LogLevel::Error, "NoSuchReport")) << "unknown method not reported";
  EXPECT_EQ(receiver.got, (std::vector<std::optional<std::string>>{"after"}));
}

TEST(NativeMessage, BadSendsRaiseInJava) {
  {
    Player player;
    try {
      // The null name is refused although a player exists, so this error is separate from the one
      // for a missing player.
      PlayerClass().CallStatic("SendMessage", {std::nullopt, "Report", "x"});
      ADD_FAILURE() << "a null object name was taken";
    } catch (const JavaException& e) {
      EXPECT_EQ(e.ClassName(), "java.lang.NullPointerException");
    }
  }
  // No player to deliver to: the sender learns it, nothing is queued anywhere.
  ASSERT_FALSE(Player::Exists());
  try {
    PlayerClass().CallStatic("SendMessage", {"Bridge", "Report", "x"});
    FAIL() << "sent without a player";
  } catch (const JavaException& e) {
    EXPECT_EQ(e.ClassName(), "java.lang.IllegalStateException");
    EXPECT_NE(std::string(e.what()).find("no player"), std::string::npos);
  }
}

}  // namespace
