/*
 * Runs the notification manager's Initialize routine inside a stepped Player and checks the
 * permission state, the channel and the captured log at chosen frames. The routine belongs to
 * whichever component starts it, not to the manager, so the tests vary the owner and the order in
 * which owner and manager go away. The static Instance links them: it must point at the living
 * manager and be null afterwards.
 */
#include <gtest/gtest.h>

#include <utility>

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
  // StartRoutine runs the body up to its first wait at once, so the channel exists and the state
  // is Asking before another frame passes. The answer arrives with the next Step.
  auto first = owner.StartRoutine(manager->Initialize());
  EXPECT_TRUE(manager->HasChannel());
  EXPECT_EQ(manager->PermissionState(), Permission::Asking);
  EXPECT_TRUE(capture.Contains(LogLevel::Info, "channel \"daily\""));
  player.Step();
  EXPECT_EQ(manager->PermissionState(), Permission::Granted);
  EXPECT_FALSE(first.IsRunning());
  EXPECT_TRUE(capture.Contains(LogLevel::Info, "permission granted"));
  EXPECT_TRUE(capture.Lines(LogLevel::Error).empty());

  // The first start logged no error, so the count of one below belongs to this refused start,
  // which must also leave the granted state alone.
  owner.StartRoutine(manager->Initialize());
  player.Step();
  EXPECT_TRUE(capture.Contains(LogLevel::Error, "a second start is refused"));
  EXPECT_EQ(capture.Lines(LogLevel::Error).size(), 1u);
  EXPECT_EQ(manager->PermissionState(), Permission::Granted);
}

TEST(LocalNotificationManager, DesktopCanAnswerNoAndInstanceGoesWithTheManager) {
  {
    // The inner block destroys the player, and its scene with it, before Instance is checked.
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

TEST(LocalNotificationManager, ARoutineOnAnotherOwnerOutlivesTheManagerSafely) {
  // The launcher starts the routine on itself; the manager's object goes before the answer comes.
  Player player;
  LogCapture capture;
  auto& launcher = player.GetScene().CreateObject("Launcher").AddComponent<Component>();
  auto& object = player.GetScene().CreateObject("Notifications");
  auto& manager = object.AddComponent<LocalNotificationManager>();
  RoutineHandle routine;
  bool once = false;
  // Within one frame, after its routines ran: the start, then the object's removal at the frame's end.
  player.AddFrameProcessor([&] {
    // exchange returns the old value: false in the first frame, true afterwards. Without this
    // guard the later frames would use object and manager after their destruction.
    if (std::exchange(once, true)) return;
    routine = launcher.StartRoutine(manager.Initialize());
    EXPECT_EQ(manager.PermissionState(), Permission::Asking);
    player.GetScene().Destroy(object);
  });
  player.RunFrames(3);
  EXPECT_FALSE(routine.IsRunning());
  EXPECT_EQ(LocalNotificationManager::Instance, nullptr);
  EXPECT_FALSE(capture.Contains(LogLevel::Info, "permission granted"));
  EXPECT_TRUE(capture.Contains(LogLevel::Warning, "the manager is gone before the permission answer"));
}

}  // namespace
