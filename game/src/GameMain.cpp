/*
 * Runs one headless round from launch to quit. Start subscribes to the bridge, loads the save,
 * counts the launch and hands over to the Play coroutine, which waits for the loading bar, lets
 * the round pass, writes the save and prints a summary. The event handlers only set flags and a
 * counter, which Play reads at the end. Start has to create _save before it starts Play, which
 * uses it unchecked.
 */
#include "game/src/GameMain.h"

#include <cstdio>
#include <filesystem>

#include "engine/EngineLog.h"
#include "engine/Player.h"
#include "engine/Preferences.h"
#include "engine/Screen.h"
#include "game/src/SaveFile.h"
#include "host/bridge/AotAnalyticsManager.h"
#include "host/bridge/HotUpdateCallAotBirdge.h"
#include "host/launcher/GameLauncher.h"
#include "host/launcher/LocalStorageMgr.h"
#include "host/launcher/UtilAOT.h"

#ifndef VORPEL_GAME_EDITION
// A build that overrides this must supply a string literal, because Edition returns it as a const
// char*.
#define VORPEL_GAME_EDITION "1"
#endif

namespace {

std::filesystem::path DataFolder() { return Preferences::Current().File().parent_path(); }

// Flushes after each line, because stdout is usually fully buffered when it goes to a pipe or a
// file.
void Say(const std::string& text) {
  std::fprintf(stdout, "%s\n", text.c_str());
  std::fflush(stdout);
}

}  // namespace

// Defined here because the header only forward-declares SaveFile, and unique_ptr needs the
// complete type to destroy it.
GameMain::GameMain() = default;
GameMain::~GameMain() = default;

const char* GameMain::Edition() { return VORPEL_GAME_EDITION; }

void GameMain::Start() {
  Say(std::string("Sample game, edition ") + Edition() + ", has started.");
  auto* bridge = HotUpdateCallAotBirdge::Instance;
  bridge->AddSdkFinishEvent(Guarded([this] { _sdkReported = true; }));
  bridge->AddGetRemoteConfigFinishEvent(Guarded([this] { _remoteConfigReported = true; }));
  bridge->OnOrientationChangeAction += Guarded([this] { OnOrientationChange(); });

  AotAnalyticsManager::Instance().LogEvent("sample_game_start");

  _save = std::make_unique<SaveFile>(DataFolder());
  // A save that cannot be read does not stop the round: the error is logged, and Play later finds
  // Usable() false and skips Write, which would throw.
  try {
    if (!_save->Load()) UtilAOT::Log("no save yet: a new one starts at " + _save->Path().string());
  } catch (const std::exception& e) {
    EngineLog::Error(e.what());
  }
  // Comes after Load, which replaces the record's contents; a launch counted earlier would be
  // lost.
  _save->RecordLaunch(UtilAOT::GetNowTimeStamp(true));
  StartRoutine(Play());
}

void GameMain::OnOrientationChange() {
  ++_orientationChanges;
  Say(std::string("The game lays itself out for ") + (GameLauncher::Instance->IsLandScape() ? "landscape" : "portrait") +
      " (orientation " + std::to_string(HotUpdateCallAotBirdge::CurOrientation) + ").");
}

std::string GameMain::RemoteConfigSummary() const {
  using B = HotUpdateCallAotBirdge;
  // Either sign is enough: the flag set by the handler from Start, or a finish parameter already
  // on the bridge.
  std::string text = std::string(_remoteConfigReported || B::Instance->GetRemoteConfigFinishParam ? "received" : "not received yet");
  text += ", " + std::string(B::SelectLevelConfig) + "=" + std::to_string(LocalStorageMgr::GetData_Int(B::SelectLevelConfig, 0));
  text += ", " + std::string(B::NewPlayerFirstLevelId) + "=" +
          std::to_string(LocalStorageMgr::GetData_Int(B::NewPlayerFirstLevelId, 0));
  text += ", " + std::string(B::AB_Test) + "=\"" + LocalStorageMgr::GetData_String(B::AB_Test, "").value_or("") + "\"";
  return text;
}

Routine GameMain::Play() {
  // The game's first screen waits for the loading bar, as on a device.
  while (!HotUpdateCallAotBirdge::Instance->LoadingAnimFinish) co_await NextFrame{};
  // The clock is read after the loading bar finishes, so the wait for it is not counted as play
  // time.
  const double began = Player::Current().Time();
  co_await Seconds{RoundSeconds};
  // The time is measured because the coroutine may resume later than RoundSeconds; the cast drops
  // the fraction, so 1.9 seconds counts as 1.
  _save->RecordRound(static_cast<std::int64_t>(Player::Current().Time() - began));

  std::string saveLine;
  if (_save->Usable()) {
    _save->Write();
    saveLine = _save->Describe();
  } else {
    saveLine = "left untouched (it could not be read)";
  }
  const Resolution resolution = Screen::CurrentResolution();
  Say("Summary of the round:");
  Say("  edition: " + std::string(Edition()));
  Say("  screen: " + std::to_string(resolution.width) + "x" + std::to_string(resolution.height) + ", " +
      (GameLauncher::Instance->IsLandScape() ? "landscape" : "portrait") + ", " +
      (UtilAOT::IsTablet() ? "a tablet" : "not a tablet"));
  Say("  orientation changes seen: " + std::to_string(_orientationChanges));
  Say("  remote configuration: " + RemoteConfigSummary());
  Say(std::string("  sdk ready: ") + (_sdkReported || HotUpdateCallAotBirdge::Instance->InitSdkFinishParam ? "yes" : "no"));
  Say("  save: " + saveLine);
  Say("The round is over: please quit the game.");
  Player::Current().Quit();
}
