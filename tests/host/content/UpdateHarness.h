#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assets/PackageKeys.h"
#include "assets/PackageManifest.h"
#include "engine/EngineLog.h"
#include "engine/Player.h"
#include "engine/Preferences.h"
#include "host/content/HotUpdateManager.h"

class GameLauncher;
class HotUpdateCallAotBirdge;

namespace vorpel_test {

// One call that reached the desktop activity.
struct NativeCall {
  std::string method;
  std::string arguments;  // as the activity prints them: strings quoted, comma separated
  bool operator==(const NativeCall&) const = default;
};
std::ostream& operator<<(std::ostream& out, const NativeCall& call);

std::vector<NativeCall> NativeCalls();
void ClearNativeCalls();
// The texts of the native long messages, in order.
std::vector<std::string> LongTips();
// The events sent through native "LogEvent" with a name only, in order.
std::vector<std::string> AnalyticsEvents();

// A content source folder and the version folders packed from it, as a game team publishes them.
class ContentSource {
 public:
  ContentSource(std::filesystem::path folder, PackageKeys keys);

  // Adds (or replaces) one asset with these bytes.
  void Put(const std::string& location, const std::string& bytes, const std::string& type = "bytes");
  // Packs the source as `version` into the server's folder for this app build, writing the version
  // file that names it.
  PackageManifest Publish(const std::filesystem::path& serverRoot, const std::string& version) const;
  // Packs the source as `version` straight into a folder (a built-in package folder), signed at
  // `signedAt` (0: now).
  PackageManifest PublishInto(const std::filesystem::path& folder, const std::string& version, std::int64_t signedAt = 0) const;
  static std::filesystem::path VersionFolder(const std::filesystem::path& serverRoot);

  const PackageKeys& Keys() const { return _keys; }

 private:
  std::filesystem::path _folder;
  PackageKeys _keys;
  std::vector<std::pair<std::string, std::string>> _assets;  // location, path in the folder and type
};

// A launch scene with just what an update run needs (the content update, the bridge component and a
// launcher that only carries OpenDebug), a preferences store of its own and a player on the virtual
// clock, wired to one content server.
class UpdateRun {
 public:
  struct Options {
    std::string server;
    std::filesystem::path data;
    std::filesystem::path builtIn;
    std::string publicKeyHex;
    std::filesystem::path caBundle;
    std::filesystem::path contentSource;  // for editor simulation
    int timeoutSeconds = 5;
    std::uint64_t freeSpaceMargin = 0;
    // The downloader drops a transfer that stays below minimumBytesPerSecond for this long.
    long stallTimeoutSeconds = 3;
    long minimumBytesPerSecond = 1024;
    // Error pages longer than this fail the file at once.
    std::uint64_t maxErrorBodyBytes = 64 * 1024;
    // The app build the cache was last used by; a change is an overwrite install.
    std::string appVersion = HotUpdateManager::ApplicationVersion;
  };

  explicit UpdateRun(Options options);
  ~UpdateRun();
  UpdateRun(const UpdateRun&) = delete;
  UpdateRun& operator=(const UpdateRun&) = delete;

  void Start();
  // Steps the player until the run has called a handler or stopped (no routine left), or until the
  // wall-clock limit; true if it ended.
  bool RunToEnd(double seconds = 60);
  // Steps until the predicate holds or the wall-clock limit passes.
  bool StepUntil(const std::function<bool()>& done, double seconds = 60);

  Player& GetPlayer() { return *_player; }
  HotUpdateManager& Manager() { return *_manager; }
  Preferences& Prefs() { return *_prefs; }
  LogCapture& Log() { return *_log; }
  std::string GameVersion() const { return _prefs->GetString("GAME_VERSION", "<absent>"); }

  int successCalls = 0;
  // "GAME_VERSION" as the success handler found it.
  std::string gameVersionAtSuccess;
  int failCalls = 0;
  std::optional<bool> hasUpdate;
  std::shared_ptr<ResourcePackage> package;
  struct Progress {
    std::int32_t totalCount, currentCount;
    std::int64_t totalBytes, currentBytes;
  };
  std::vector<Progress> progress;

 private:
  Options _options;
  std::unique_ptr<LogCapture> _log;
  std::unique_ptr<Preferences> _prefs;
  std::unique_ptr<Player> _player;
  std::shared_ptr<GameLauncher> _launcher;
  HotUpdateManager* _manager = nullptr;
  bool _started = false;
};

// The regular files under a folder whose name is exactly `name`.
std::vector<std::filesystem::path> FindFiles(const std::filesystem::path& root, const std::string& name);
// The regular files under a folder whose name starts with `prefix` but is not exactly it.
std::vector<std::filesystem::path> FindPartials(const std::filesystem::path& root, const std::string& prefix);

}  // namespace vorpel_test
