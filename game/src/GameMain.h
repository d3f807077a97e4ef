#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/Component.h"
#include "engine/Routine.h"

class SaveFile;

// The sample game's entry component (the "GameEntry" template creates it). It plays one short
// headless round on the services the host offers, keeps the player's save, prints a summary and asks
// the player to quit.
class GameMain : public Component {
 public:
  GameMain();
  ~GameMain() override;
  void Start() override;

  // How long the headless round lasts once the loading bar is finished.
  double RoundSeconds = 1.0;

  // This build of the game module; a new content version carries a new one.
  static const char* Edition();

 private:
  Routine Play();
  void OnOrientationChange();
  std::string RemoteConfigSummary() const;

  std::unique_ptr<SaveFile> _save;
  bool _remoteConfigReported = false;
  bool _sdkReported = false;
  int _orientationChanges = 0;
};
