#include <gtest/gtest.h>

#include "engine/LocalNotificationManager.h"
#include "engine/Player.h"
#include "engine/SceneTemplate.h"

namespace {

using Permission = LocalNotificationManager::Permission;

TEST(LocalNotificationManager, InitialisesOnceAndRefusesASecondStart) {
  Player player;
  LogCapture capture;
  auto& owner = player.GetScene().CreateObject("Launcher").AddComponent<Component>();
  auto& object = SceneTemplate::FromText(R"({"name": "Notifications", "components": [
      {"type": "LocalNotificationManager", "fields": {"channelId": "daily"}}]})",
                                         "Test/Notifications")
                     .Instantiate(nullptr);
  auto* manager = LocalNotificationManager::Instance;
  ASSERT_EQ(manager, object.GetComponent<LocalNotificationManager>());
  EXPECT_EQ(manager->PermissionState(), Permission::NotAsked);
  EXPECT_FALSE(manager->HasChannel());

  player.Step();
  auto first = owner.StartRoutine(manager->Initialize());
  EXPECT_TRUE(manager->HasChannel());
  EXPECT_EQ(manager->PermissionState(), Permission::Asking);
  EXPECT_TRUE(capture.Contains(LogLevel::Info, "channel \"daily\""));
  player.Step();
  EXPECT_EQ(manager->PermissionState(), Permission::Granted);
  EXPECT_FALSE(first.IsRunning());
  EXPECT_TRUE(capture.Contains(LogLevel::Info, "permission granted"));
  EXPECT_TRUE(capture.Lines(LogLevel::Error).empty());

  owner.StartRoutine(manager->Initialize());
  player.Step();
  EXPECT_TRUE(capture.Contains(LogLevel::Error, "a second start is refused"));
  EXPECT_EQ(capture.Lines(LogLevel::Error).size(), 1u);
  EXPECT_EQ(manager->PermissionState(), Permission::Granted);
}

TEST(LocalNotificationManager, DesktopCanAnswerNoAndInstanceGoesWithTheManager) {
  {
    Player player;
    LogCapture capture;
    auto& object = player.GetScene().CreateObject("Notifications");
    auto& manager = object.AddComponent<LocalNotificationManager>();
    manager.desktopGrantsPermission = false;
    object.AddComponent<Component>().StartRoutine(manager.Initialize());
    player.RunFrames(2);
    EXPECT_EQ(manager.PermissionState(), Permission::Denied);
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "permission denied"));
  }
  EXPECT_EQ(LocalNotificationManager::Instance, nullptr);
}

}  // namespace
