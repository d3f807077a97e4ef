// `vorpel update`: one update run against a content server, as the app makes it at launch, ending with
// its outcome. Game teams point it at a staging server to check a version folder before publishing.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Commands.h"
#include "app/DataFolderLock.h"
#include "assets/AssetPackageManager.h"
#include "assets/PackageState.h"
#include "assets/ResourcePackage.h"
#include "engine/EngineLog.h"
#include "engine/Player.h"
#include "engine/Preferences.h"
#include "host/bridge/HotUpdateCallAotBirdge.h"
#include "host/content/HotUpdateManager.h"
#include "host/launcher/GameLauncher.h"
#include "host/launcher/LaunchSettings.h"

namespace {

namespace fs = std::filesystem;

struct UpdateOptions {
  std::string server;
  fs::path data;
  fs::path builtIn;
  std::string publicKey;
  fs::path caBundle;
  int timeoutSeconds = 60;
  int offlineRetries = 0;
  bool quiet = false;
  bool verify = false;
};

enum ExitCode { Success = 0, DownloadFailed = 1, Stopped = 2, SetupFailed = 3 };

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// An empty built-in folder for runs without a built-in package. It lives in the data folder, so a run
// that is killed leaves nothing behind elsewhere and the next run reuses it.
class EmptyFolder {
 public:
  explicit EmptyFolder(const fs::path& data) : _path(data / "no-builtin") {
    std::error_code ignored;
    fs::remove_all(_path, ignored);
    fs::create_directories(_path, ignored);
  }
  ~EmptyFolder() {
    std::error_code ignored;
    fs::remove_all(_path, ignored);
  }
  const fs::path& Path() const { return _path; }

 private:
  fs::path _path;
};

// The error lines with which the update run marks each way it stops without a handler call.
std::string DescribeStop(const std::vector<std::string>& errors, const std::string& recordedVersion) {
  const std::string initFailed = "资源包初始化失败：";
  const std::string manifestFailed = "更新资源清单失败：";
  for (auto it = errors.rbegin(); it != errors.rend(); ++it) {
    const std::string& line = *it;
    if (StartsWith(line, initFailed))
      return "the resource package could not be initialised: " + line.substr(initFailed.size());
    if (StartsWith(line, manifestFailed))
      return "the manifest of the published version could not be updated: " + line.substr(manifestFailed.size());
    if (line == "加载本地资源清单文件失败，需要更新资源！")
      return "the content server cannot be reached, and the manifest of the recorded version " + recordedVersion +
             " is not on this device";
    if (line == "资源内容本地并不完整，需要更新资源！")
      return "the content server cannot be reached, and the recorded version " + recordedVersion +
             " is not complete on this device";
    if (line == "没有找到本地版本记录，需要更新资源！") {
      std::string cause = it + 1 != errors.rend() ? *(it + 1) : std::string("unknown error");
      return "the content server cannot be reached and no version is recorded (" + cause + ")";
    }
    if (StartsWith(line, "Exception in ")) return line;
  }
  return "the content server published an empty version";
}

// What the rehash of --verify found, in one line.
std::string DescribeVerification(const std::optional<std::vector<PackageState::Verified>>& found) {
  if (!found) return "nothing was checked: the package was not initialised";
  int cached = 0, shipped = 0;
  std::string damaged, missing;
  for (const auto& f : *found) {
    ++(f.shipped ? shipped : cached);
    std::string& list = f.check == CacheStore::Check::Damaged ? damaged : missing;
    if (f.check != CacheStore::Check::Good) list += (list.empty() ? "" : ", ") + f.name + (f.shipped ? " (shipped)" : " (cached)");
  }
  std::string text = std::to_string(found->size()) + " files rehashed (" + std::to_string(cached) + " cached, " +
                     std::to_string(shipped) + " shipped): ";
  if (damaged.empty() && missing.empty()) return text + "all match";
  if (!damaged.empty()) text += "damaged, set aside to be fetched again: " + damaged;
  if (!missing.empty()) text += std::string(damaged.empty() ? "" : "; ") + "missing: " + missing;
  return text;
}

void RunUpdate(const UpdateOptions& options) {
  std::vector<std::string> errors;
  int offlineCycles = 0;
  EngineLog::Sink previousSink = EngineLog::SetSink([&](LogLevel level, std::string_view text) {
    std::fprintf(stderr, "[%s] %.*s\n", EngineLog::LevelName(level), static_cast<int>(text.size()), text.data());
    if (level != LogLevel::Error) return;
    errors.emplace_back(text);
    if (text == "没有找到本地版本记录，需要更新资源！") ++offlineCycles;
  });
  struct RestoreSink {
    EngineLog::Sink& previous;
    ~RestoreSink() { EngineLog::SetSink(std::move(previous)); }
  } restoreSink{previousSink};

  // Before anything in the folder is touched, the empty built-in folder included.
  DataFolderLock folderLock;
  std::error_code folderError;
  fs::create_directories(options.data, folderError);
  if (folderError || !folderLock.Acquire(options.data, "vorpel update")) {
    std::printf("update: cannot start: %s\n",
                folderError ? ("cannot create " + options.data.string() + ": " + folderError.message()).c_str()
                            : folderLock.Error().c_str());
    SetCommandExitCode(SetupFailed);
    return;
  }

  LaunchSettings launchSettings;
  std::optional<EmptyFolder> emptyBuiltIn;
  if (options.builtIn.empty()) emptyBuiltIn.emplace(options.data);
  fs::path builtIn = emptyBuiltIn ? emptyBuiltIn->Path() : options.builtIn;
  try {
    if (fs::exists(builtIn / LaunchSettings::FileName)) launchSettings = LaunchSettings::Load(builtIn / LaunchSettings::FileName);
    fs::create_directories(options.data);
  } catch (const std::exception& e) {
    std::printf("update: cannot start: %s\n", e.what());
    SetCommandExitCode(SetupFailed);
    return;
  }
  std::unique_ptr<Preferences> preferences;
  try {
    preferences = std::make_unique<Preferences>(Preferences::FileIn(options.data));
  } catch (const std::exception& e) {
    std::printf("update: cannot open the preferences: %s\n", e.what());
    SetCommandExitCode(SetupFailed);
    return;
  }
  Preferences::SetCurrent(preferences.get());

  AssetSettings settings;
  settings.builtInRoot = builtIn;
  settings.dataRoot = options.data;
  settings.manifestPublicKey = options.publicKey.empty() ? launchSettings.PublisherPublicKey : options.publicKey;
  settings.caBundle = options.caBundle.empty() ? launchSettings.CaBundle : options.caBundle;
  settings.appVersion = HotUpdateManager::ApplicationVersion;
  settings.verifyLocalFiles = options.verify;
  AssetPackageManager::Configure(settings);
  if (settings.manifestPublicKey.empty())
    EngineLog::Warning("No publisher key is set (--public-key or the built-in launch settings): every manifest is refused.");

  Player::Options playerOptions;
  playerOptions.realClock = true;
  auto player = std::make_unique<Player>(playerOptions);
  player->targetFrameRate = 60;
  // Only the debug switch of the launcher is needed; it stays out of the scene so that no boot runs.
  auto launcher = std::make_shared<GameLauncher>();
  launcher->OpenDebug = !options.quiet;
  GameLauncher::Instance = launcher.get();

  auto& scene = player->GetScene();
  scene.CreateObject(HotUpdateCallAotBirdge::SceneObjectName).AddComponent<HotUpdateCallAotBirdge>();
  auto& manager = scene.CreateObject("HotUpdateManager").AddComponent<HotUpdateManager>(options.server);
  manager.PlayMode = 2;
  manager.RequestTimeoutSeconds = options.timeoutSeconds;

  std::int64_t downloadedBytes = 0;
  std::int32_t downloadedFiles = 0;
  manager.DownloadProcess = [&](std::int32_t, std::int32_t currentCount, std::int64_t, std::int64_t currentBytes) {
    downloadedFiles = currentCount;
    downloadedBytes = currentBytes;
  };

  std::optional<bool> hasUpdate;
  bool failed = false;
  player->Step();
  std::size_t errorsBefore = errors.size();
  manager.StartHotUpdate([&](std::shared_ptr<ResourcePackage>, bool update) { hasUpdate = update; },
                         [&] { failed = true; });
  // A run ends in a handler, or stops with no routine left; the offline retry would go on forever, so
  // it is cut after the allowed number of cycles.
  player->AddFrameProcessor([&] {
    if (hasUpdate || failed || player->RunningRoutineCount() == 0 || offlineCycles > options.offlineRetries)
      player->Quit();
  });
  player->Run();

  if (options.verify) {
    auto package = AssetPackageManager::FindPackage(HotUpdateManager::AssetBundlePackage);
    std::printf("update: verify: %s\n", DescribeVerification(package ? package->State()->verification : std::nullopt).c_str());
  }
  std::string recorded = preferences->GetString("GAME_VERSION", "");
  if (hasUpdate) {
    bool offline = errors.size() > errorsBefore;
    if (*hasUpdate) {
      std::printf("update: success, version %s downloaded (%d files, %lld bytes)\n", recorded.c_str(), downloadedFiles,
                  static_cast<long long>(downloadedBytes));
    } else if (offline) {
      std::printf("update: success without update, the content server cannot be reached and the recorded version %s "
                  "is complete on this device\n",
                  recorded.c_str());
    } else {
      std::printf("update: success without update, version %s is complete on this device\n", recorded.c_str());
    }
    SetCommandExitCode(Success);
  } else if (failed) {
    std::printf("update: failure, the download did not complete (see the errors above); recorded version: %s\n",
                recorded.empty() ? "none" : recorded.c_str());
    SetCommandExitCode(DownloadFailed);
  } else {
    std::vector<std::string> runErrors(errors.begin() + static_cast<std::ptrdiff_t>(errorsBefore), errors.end());
    std::printf("update: stopped, %s\n", DescribeStop(runErrors, recorded).c_str());
    SetCommandExitCode(Stopped);
  }

  AssetPackageManager::Shutdown();
  player.reset();
  GameLauncher::Instance = nullptr;
  Preferences::SetCurrent(nullptr);
}

const CommandRegistrar registrar([](CLI::App& root) {
  auto options = std::make_shared<UpdateOptions>();
  auto* command = root.add_subcommand(
      "update", "One update run against a content server in host mode; exit 0 only when it succeeds");
  command->add_option("--server", options->server, "Content server base URL (scheme, host, project folder)")
      ->required();
  command->add_option("--data", options->data, "App data folder: preferences and the package cache")->required();
  command->add_option("--builtin", options->builtIn,
                      "Built-in folder shipped with the app (package files and launch settings)");
  command->add_option("--public-key", options->publicKey,
                      "Publisher public key, 64 hex digits (default: the built-in launch settings)");
  command->add_option("--ca-bundle", options->caBundle,
                      "CA bundle for a private content server (default: the built-in launch settings, else the "
                      "system's trust store)");
  command->add_option("--timeout", options->timeoutSeconds, "Time-out of the version and manifest requests, seconds")
      ->check(CLI::Range(1, 3600));
  command->add_option("--offline-retries", options->offlineRetries,
                      "Version requests to retry (every 3 s) when the server cannot be reached and no version is "
                      "recorded, before reporting the stop")
      ->check(CLI::Range(0, 1000));
  command->add_flag("--verify", options->verify,
                    "Rehash every cached and shipped file first; damaged ones are set aside and fetched again");
  command->add_flag("--quiet", options->quiet, "Only the outcome and the errors (the launch scene's OpenDebug off)");
  command->callback([options] { RunUpdate(*options); });
});

}  // namespace
