#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/EngineLog.h"
#include "engine/Player.h"
#include "engine/ScreenOrientation.h"
#include "host/launcher/GameLauncher.h"
#include "host/launcher/LaunchSettings.h"
#include "tests/host/launcher/TempStore.h"

class ResourcePackage;

// One launch scene on the virtual clock, with its own data folder. By default it boots the built-in
// folder that the build ships with `vorpel`, offline.
struct BootOptions {
  std::filesystem::path builtInFolder = VORPEL_BUILTIN_FOLDER;
  bool openDebug = false;
  std::string device = "phone";
  // How the device is held when the app starts (upright unless set).
  std::optional<ScreenOrientation> heldAtStart;
  // When false the content update never starts; the test hands the launcher a package itself.
  bool runContent = true;
  // Runs on the fresh preferences store before the scene is built.
  std::function<void(Preferences&)> preferences;
};

// Options changed from the defaults: With([](BootOptions& o) { o.runContent = false; }).
inline BootOptions With(const std::function<void(BootOptions&)>& change) {
  BootOptions options;
  change(options);
  return options;
}
inline BootOptions WithoutContent() {
  return With([](BootOptions& o) { o.runContent = false; });
}

class Boot {
 public:
  explicit Boot(BootOptions options = {});
  ~Boot();
  Boot(const Boot&) = delete;
  Boot& operator=(const Boot&) = delete;

  Player& player() { return *_player; }
  GameLauncher& launcher() { return *_launcher; }
  LogCapture& log() { return _log; }
  Preferences& store() { return _store.Store(); }

  // Steps until the boot reaches the state (or passes it); false after maxFrames.
  bool RunUntil(GameLauncher::BootState state, int maxFrames = 600);
  // The built-in package, initialised and with its manifest loaded, as the content update leaves it.
  std::shared_ptr<ResourcePackage> ReadyBuiltInPackage();

 private:
  TempStore _store;
  LogCapture _log;
  // The component types there before this boot: the game module's stay registered for the process
  // (its code stays mapped), so a later boot in the same process could not open the module again.
  std::vector<std::string> _typesBefore;
  std::unique_ptr<Player> _player;
  GameLauncher* _launcher = nullptr;
};

// A copy of a staged content folder that a test may change, and packing it into a built-in folder.
class ContentFolder {
 public:
  explicit ContentFolder(const std::filesystem::path& stage = VORPEL_GAME_STAGE);
  ~ContentFolder();
  const std::filesystem::path& Path() const { return _dir; }
  void Write(const std::string& relative, const std::string& bytes) const;
  // Packs the content as version into out (a version folder for a server, or a built-in folder).
  void Pack(const std::string& version, const std::filesystem::path& out) const;
  // A new built-in folder: this content as its package, with the shipped settings and resources.
  std::filesystem::path MakeBuiltInFolder(const std::string& version = "1.0.0") const;

 private:
  std::filesystem::path _dir;
  std::filesystem::path _builtInFolder;
};

std::string ReadText(const std::filesystem::path& file);
