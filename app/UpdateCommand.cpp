// `vorpel update`: one update run against a content server, as the app makes it at launch, ending with
// its outcome. Game teams point it at a staging server to check a version folder before publishing.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/Commands.h"
#include "app/DataFolderLock.h"
#include "app/ProgressLine.h"
#include "assets/AssetPackageManager.h"
#include "assets/PackageState.h"
#include "assets/ResourceDownloader.h"
#include "assets/ResourcePackage.h"
#include "engine/EngineLog.h"
#include "engine/JavaBridge.h"
#include "engine/Player.h"
#include "engine/Preferences.h"
#include "host/bridge/HotUpdateCallAotBirdge.h"
#include "host/content/HotUpdateManager.h"
#include "host/launcher/GameLauncher.h"
#include "host/launcher/LaunchSettings.h"
#include "text/TextCodec.h"

namespace {

// The run's error line for a cycle that found the server's version out of reach and none recorded.
constexpr std::string_view NoRecordedVersionLine = "没有找到本地版本记录，需要更新资源！";

// Decimal units, one place: what a player's data plan counts.
std::string Megabytes(std::int64_t bytes) {
  char text[32];
  // MB from where one place of KB would round up to 1000.0 KB.
  if (bytes < 999950) std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1e3);
  else std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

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

// Offline: the server's version could not be had and the recorded one, complete on this device, was
// used. The app boots that way, but a content folder that gives it has not passed the check.
enum ExitCode { Success = 0, DownloadFailed = 1, Stopped = 2, SetupFailed = 3, Offline = 4 };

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

// Why the version request failed, from the manager's error text, in the run's own words: what the
// server answered, or that it could not be reached at all.
struct NoVersion {
  bool unreachable = true;
  std::string why;
};

NoVersion DescribeNoVersion(const std::vector<std::string>& errors) {
  const std::string prefix = "Failed to request the version of package ";
  std::string text;
  for (const auto& line : errors)
    if (StartsWith(line, prefix)) text = line;
  if (text.empty()) return {true, "unknown error"};
  text = text.substr(text.find(": ", prefix.size()) + 2);
  // The main address's answer; a fallback that failed the same way adds nothing.
  std::string main = text.substr(0, text.find("; fallback: "));
  auto has = [&](const std::string& part) { return main.find(part) != std::string::npos; };
  if (StartsWith(main, "HTTP ")) return {false, "the server answered " + main};
  if (has(" is empty, so it holds no valid version")) {
    const std::string at = "the version file at ";
    return {false, "the version file is empty (" + main.substr(at.size(), main.find(" is empty") - at.size()) + ")"};
  }
  if (has(" holds no valid version")) return {false, main};
  if (StartsWith(main, "unsupported scheme in ")) {
    const std::string url = main.substr(22);
    return {false, "the scheme \"" + url.substr(0, url.find(':')) + "\" is not supported (only https, or http to this machine): " + url};
  }
  if (StartsWith(main, "plain http") || StartsWith(main, "not a valid address")) return {false, main};
  // The server answered, with more than a version file holds or with a body cut short.
  if (has("the server announced more than the expected") || has("the server sent more than the expected") || has("its error page was cut off"))
    return {false, "the server answered: " + main};
  if (StartsWith(main, "the server's answer could not be read") || has(", though the server answered HTTP ")) return {false, main};
  return {true, text};
}

// The error lines with which the update run marks each way it stops without a handler call.
std::string DescribeStop(const std::vector<std::string>& errors, const std::string& recordedVersion) {
  const NoVersion noVersion = DescribeNoVersion(errors);
  const std::string serverGone =
      noVersion.unreachable ? "the content server cannot be reached (" + noVersion.why + ")"
                            : "the server's version could not be had (" + noVersion.why + ")";
  const std::string initFailed = "资源包初始化失败：";
  const std::string manifestFailed = "更新资源清单失败：";
  for (auto it = errors.rbegin(); it != errors.rend(); ++it) {
    const std::string& line = *it;
    if (StartsWith(line, initFailed))
      return "the resource package could not be initialised: " + line.substr(initFailed.size());
    if (StartsWith(line, manifestFailed))
      return "the manifest of the published version could not be updated: " + line.substr(manifestFailed.size());
    if (line == "加载本地资源清单文件失败，需要更新资源！") {
      // The line before it says why the recorded version's manifest could not be had.
      const std::string prefix = "Failed to update the manifest of ";
      const std::string named = " to version \"" + recordedVersion + "\": ";
      if (std::next(it) != errors.rend() && StartsWith(*std::next(it), prefix)) {
        const std::string& why = *std::next(it);
        const auto reason = why.find(named);
        return serverGone + ", and the manifest of the recorded version " + recordedVersion + " could not be had: " +
               (reason == std::string::npos ? why : why.substr(reason + named.size()));
      }
      return serverGone + ", and no manifest of the recorded version " + recordedVersion +
             " that verifies against the public key is on this device";
    }
    if (line == "资源内容本地并不完整，需要更新资源！")
      return serverGone + ", and the recorded version " + recordedVersion + " is not complete on this device";
    if (line == NoRecordedVersionLine) {
      if (noVersion.unreachable) return "the content server cannot be reached and no version is recorded (" + noVersion.why + ")";
      return "no version is recorded and the server's version could not be had: " + noVersion.why;
    }
    if (StartsWith(line, "Exception in ")) return line;
  }
  return "the content server published an empty version";
}

// What the rehash of --verify found, in one line.
std::string DescribeVerification(const std::optional<std::vector<PackageState::Verified>>& found) {
  if (!found) return "nothing was checked: the package was not initialised";
  int cached = 0, shipped = 0, unrecorded = 0;
  std::string damaged, missing;
  for (const auto& f : *found) {
    if (f.check == CacheStore::Check::Unrecorded) {
      ++unrecorded;
      continue;
    }
    ++(f.shipped ? shipped : cached);
    std::string& list = f.check == CacheStore::Check::Damaged ? damaged : missing;
    if (f.check != CacheStore::Check::Good) list += (list.empty() ? "" : ", ") + f.name + (f.shipped ? " (shipped)" : " (cached)");
  }
  std::string text = std::to_string(cached + shipped) + " files rehashed (" + std::to_string(cached) + " cached, " +
                     std::to_string(shipped) + " shipped)";
  if (cached + shipped > 0 && damaged.empty() && missing.empty()) text += ": all match";
  if (!damaged.empty()) text += ": damaged, set aside to be fetched again: " + damaged;
  if (!missing.empty()) text += std::string(damaged.empty() ? ": " : "; ") + "missing: " + missing;
  // Their record lost: nothing here says what they should hold, so each is hashed against its
  // manifest when a version that lists it is used, and fetched again if it does not match.
  if (unrecorded > 0)
    text += "; " + std::to_string(unrecorded) + " cached " + (unrecorded == 1 ? "file is" : "files are") +
            " not in the record of verified files, and " + (unrecorded == 1 ? "is" : "are") +
            " checked against the manifest of the version that uses " + (unrecorded == 1 ? "it" : "them") + " when it is used";
  return text;
}

void RunUpdate(const UpdateOptions& given) {
  // The JVM starts on a thread of its own beside the update, and its start changes the process's
  // working directory for a moment: a relative folder would then name another place. Each is resolved
  // once, here, before anything runs beside it.
  UpdateOptions options = given;
  for (fs::path* path : {&options.data, &options.builtIn, &options.caBundle}) {
    std::error_code unresolved;
    if (!path->empty()) *path = fs::absolute(*path, unresolved);
    if (unresolved) {
      std::printf("update: cannot start: the working directory cannot be read: %s\n", unresolved.message().c_str());
      SetCommandExitCode(SetupFailed);
      return;
    }
  }
  // Lines come from whichever thread logs (the JVM's start, for one), and a line may still be on its
  // way through the sink when the run returns: what the sink touches is shared and guarded.
  struct LogState {
    std::mutex mutex;
    std::vector<std::string> errors;
    int offlineCycles = 0;
    ProgressLine progressLine;
  };
  auto logState = std::make_shared<LogState>();
  ProgressLine& progressLine = logState->progressLine;
  auto Errors = [&] {
    std::lock_guard lock(logState->mutex);
    return logState->errors;
  };
  auto OfflineCycles = [&] {
    std::lock_guard lock(logState->mutex);
    return logState->offlineCycles;
  };
  EngineLog::Sink previousSink = EngineLog::SetSink([logState, quiet = options.quiet](LogLevel level, std::string_view text) {
    std::lock_guard lock(logState->mutex);
    // Quiet: the outcome and every error, nothing else.
    if (!quiet || level == LogLevel::Error) {
      logState->progressLine.Clear();
      std::fprintf(stderr, "[%s] %.*s\n", EngineLog::LevelName(level), static_cast<int>(text.size()), text.data());
      logState->progressLine.Redraw();
    }
    if (level != LogLevel::Error) return;
    logState->errors.emplace_back(text);
    if (text == NoRecordedVersionLine) ++logState->offlineCycles;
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

  if (!options.builtIn.empty() && !fs::is_directory(options.builtIn)) {
    std::printf("update: cannot start: the built-in folder %s does not exist\n", options.builtIn.string().c_str());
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
  // Nothing is drawn: frames only carry the run from one step to the next (an answer is taken up in
  // the frame after it arrives), so they come faster than the app's 60 a second. Nothing in the run
  // counts frames; its waits and time-outs are on the wall clock.
  player->targetFrameRate = 250;
  // Only the debug switch of the launcher is needed; it stays out of the scene so that no boot runs. It
  // is on even when quiet, so that the per-file errors reach the log.
  auto launcher = std::make_shared<GameLauncher>();
  launcher->OpenDebug = true;
  GameLauncher::Instance = launcher.get();

  auto& scene = player->GetScene();
  scene.CreateObject(HotUpdateCallAotBirdge::SceneObjectName).AddComponent<HotUpdateCallAotBirdge>();
  auto& manager = scene.CreateObject("HotUpdateManager").AddComponent<HotUpdateManager>(options.server);
  manager.PlayMode = 2;
  manager.RequestTimeoutSeconds = options.timeoutSeconds;
  // The JVM takes a while to start; it starts beside the version and manifest requests, so that the
  // download's start event, sent where it always is, finds it ready.
  JavaBridge::StartInBackground();
  struct FinishJvmStart {
    ~FinishJvmStart() { JavaBridge::FinishStart(); }
  } finishJvmStart;

  std::int32_t downloadedFiles = 0;
  manager.DownloadProcess = [&](std::int32_t totalCount, std::int32_t currentCount, std::int64_t totalBytes,
                                std::int64_t currentBytes) {
    downloadedFiles = currentCount;
    std::lock_guard lock(logState->mutex);
    progressLine.Show(currentBytes, totalBytes, currentCount, totalCount);
  };

  std::optional<bool> hasUpdate;
  bool failed = false;
  player->Step();
  const std::size_t errorsBefore = Errors().size();
  manager.StartHotUpdate([&](std::shared_ptr<ResourcePackage>, bool update) { hasUpdate = update; },
                         [&] { failed = true; });
  // A run ends in a handler, or stops with no routine left; the offline retry would go on forever, so
  // it is cut after the allowed number of cycles.
  player->AddFrameProcessor([&] {
    if (hasUpdate || failed || player->RunningRoutineCount() == 0 || OfflineCycles() > options.offlineRetries)
      player->Quit();
  });
  player->Run();
  {
    std::lock_guard lock(logState->mutex);
    progressLine.End();
  }

  if (options.verify) {
    auto package = AssetPackageManager::FindPackage(HotUpdateManager::AssetBundlePackage);
    std::printf("update: verify: %s\n", DescribeVerification(package ? package->State()->verification : std::nullopt).c_str());
  }
  // Shown only, and escaped: the preference is the folder's, and a hand may have written anything.
  const std::string recorded = TextCodec::Excerpt(preferences->GetString("GAME_VERSION", ""));
  const std::vector<std::string> allErrors = Errors();
  std::vector<std::string> runErrors(allErrors.begin() + static_cast<std::ptrdiff_t>(errorsBefore), allErrors.end());
  if (hasUpdate) {
    // Only the cycle that reached the handler tells: an earlier one that found no version recorded
    // asked the server again, and may have had its answer.
    const auto lastCycle = std::find(runErrors.rbegin(), runErrors.rend(), std::string(NoRecordedVersionLine));
    const std::vector<std::string> cycleErrors(lastCycle.base(), runErrors.end());
    const bool offline = !*hasUpdate && std::any_of(cycleErrors.begin(), cycleErrors.end(), [](const std::string& line) {
      return StartsWith(line, "Failed to request the version of package ");
    });
    if (*hasUpdate) {
      // The bytes this run downloaded: a transfer resumed from an earlier run's part counts what it added.
      const auto forms = ResourceDownloader::LastFetched();
      std::printf("update: success, version %s downloaded (%d files, %lld bytes)\n", recorded.c_str(), downloadedFiles,
                  static_cast<long long>(forms.transferBytes));
      std::printf("update: %d files: %d patches, %d compressed, %d plain; %s for %s of content\n",
                  forms.patches + forms.compressed + forms.plain, forms.patches, forms.compressed, forms.plain,
                  Megabytes(forms.transferBytes).c_str(), Megabytes(forms.contentBytes).c_str());
    } else if (offline) {
      const NoVersion noVersion = DescribeNoVersion(cycleErrors);
      std::printf("update: offline: the recorded version %s was used, the server's version could not be had (%s%s)\n",
                  recorded.c_str(), noVersion.unreachable ? "the content server cannot be reached: " : "",
                  noVersion.why.c_str());
    } else {
      std::printf("update: success without update, version %s is complete on this device\n", recorded.c_str());
    }
    SetCommandExitCode(offline ? Offline : Success);
  } else if (failed) {
    std::printf("update: failure, the download did not complete (see the errors above); recorded version: %s\n",
                recorded.empty() ? "none" : recorded.c_str());
    SetCommandExitCode(DownloadFailed);
  } else {
    std::printf("update: stopped, %s\n", DescribeStop(runErrors, recorded).c_str());
    // A package that could not be initialised (its cache cannot be made) is a run that could not start.
    const bool initFailed = std::any_of(runErrors.begin(), runErrors.end(),
                                        [](const std::string& line) { return StartsWith(line, "资源包初始化失败："); });
    SetCommandExitCode(initFailed ? SetupFailed : Stopped);
  }

  AssetPackageManager::Shutdown();
  JavaBridge::FinishStart();
  player.reset();
  GameLauncher::Instance = nullptr;
  Preferences::SetCurrent(nullptr);
}

const CommandRegistrar registrar([](CLI::App& root) {
  auto options = std::make_shared<UpdateOptions>();
  auto* command = root.add_subcommand(
      "update", "One update run against a content server in host mode; exit 0 only when it succeeds");
  command->add_option("--server", options->server, "Content server base URL (scheme, host, project folder)")
      ->required()
      ->check(CLI::Validator([](std::string& url) { return url.empty() ? "an empty URL names no server" : ""; }, "URL"));
  command->add_option("--data", options->data, "App data folder: preferences and the package cache")->required()->check(NonEmptyPath("folder"));
  command->add_option("--builtin", options->builtIn,
                      "Built-in folder shipped with the app (package files and launch settings)");
  command->add_option("--public-key", options->publicKey,
                      "Publisher public key, 64 hex digits (default: the --builtin folder's launch settings)")
      ->check(CLI::Validator(
          [](std::string& key) {
            const bool hex = key.size() == 64 && std::all_of(key.begin(), key.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
            return hex ? std::string() : "wants 64 hex digits (the .pub file of `vorpel keygen`)";
          },
          "HEX"));
  command->add_option("--ca-bundle", options->caBundle,
                      "CA bundle for a private content server (default: the --builtin folder's launch settings, else "
                      "the system's trust store)");
  command->add_option("--timeout", options->timeoutSeconds, "Time-out of the version and manifest requests, seconds")
      ->capture_default_str()
      ->check(CLI::Range(1, 3600));
  command->add_option("--offline-retries", options->offlineRetries,
                      "Version requests to retry (every 3 s) when the server cannot be reached and no version is "
                      "recorded, before reporting the stop")
      ->capture_default_str()
      ->check(CLI::Range(0, 1000));
  command->add_flag("--verify", options->verify,
                    "Rehash every cached and shipped file first; damaged ones are set aside and fetched again");
  command->add_flag("--quiet", options->quiet, "Only the outcome and every error");
  command->callback([options] { RunUpdate(*options); });
});

}  // namespace
