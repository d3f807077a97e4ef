#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/EngineLog.h"
#include "engine/Player.h"
#include "engine/Preferences.h"
#include "host/bridge/HotUpdateCallAotBirdge.h"

// A player on the virtual clock with a fresh preferences store and the bridge component on its scene
// object, so that native reports travel the engine's own message path.
class BridgeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    _dir = std::filesystem::temp_directory_path() /
           ("vorpel-bridge-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(_dir);
    store = std::make_unique<Preferences>(Preferences::FileIn(_dir));
    Preferences::SetCurrent(store.get());
    player = std::make_unique<Player>();
    bridge = &player->GetScene()
                  .CreateObject(HotUpdateCallAotBirdge::SceneObjectName)
                  .AddComponent<HotUpdateCallAotBirdge>();
    player->Step();
  }
  void TearDown() override {
    player.reset();
    Preferences::SetCurrent(nullptr);
    store.reset();
    std::filesystem::remove_all(_dir);
  }

  // Delivered at the start of the next frame, as the native layer's reports are.
  void Report(const std::string& method, std::optional<std::string> text = std::nullopt) {
    player->PostMessage(HotUpdateCallAotBirdge::SceneObjectName, method, std::move(text));
    player->Step();
  }

  std::filesystem::path _dir;
  std::unique_ptr<Preferences> store;
  std::unique_ptr<Player> player;
  HotUpdateCallAotBirdge* bridge = nullptr;
  LogCapture log;
};
