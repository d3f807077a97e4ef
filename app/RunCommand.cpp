// `vorpel run`: the boot in real time, from app start to the hand-over and the game's run.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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
#include "engine/DeviceProfile.h"
#include "engine/EngineLog.h"
#include "engine/FramePacer.h"
#include "engine/Player.h"
#include "engine/Preferences.h"
#include "engine/Screen.h"
#include "host/content/HotUpdateManager.h"
#include "host/launcher/GameLauncher.h"
#include "host/launcher/LaunchScene.h"
#include "host/launcher/LaunchSettings.h"
#if VORPEL_WINDOW
#include "engine/window/FrameRenderer.h"
#endif

namespace fs = std::filesystem;

namespace {

// Exit statuses: the game was reached (and asked to quit); the boot stopped with an error; the boot did
// not reach the game in time; the game can no longer finish (an error escaped it, or its objects are
// gone); the game did not finish in time.
constexpr int kGameReached = 0;
constexpr int kBootStopped = 1;
constexpr int kBootTimedOut = 3;
constexpr int kGameStopped = 4;
constexpr int kGameTimedOut = 5;
// Returned for SIGINT, SIGTERM and a closed window alike, whether or not the game was reached.
constexpr int kInterrupted = 130;

// One --rotate-at entry: seconds since the loop in RunBoot began, and a code from 1 to 4 that is
// cast to ScreenOrientation when its time comes.
struct Rotation {
  double at = 0.0;
  int code = 1;
};

// The command line as given. Empty strings mean "not given": no server leaves the play mode to the
// launch settings, and empty folders are replaced by the defaults in RunBoot. The rotation and
// screenshot texts stay unparsed here and are parsed again in RunBoot.
struct RunOptions {
  std::string server;
  std::string dataFolder;
  std::string device = "phone";
  std::vector<std::string> rotateAt;
  bool debug = false;
  double timeoutSeconds = 120.0;
  double gameTimeoutSeconds = 300.0;
  std::string builtInFolder;
  bool window = false;
  std::vector<std::string> screenshotAt;
};

struct Screenshot {
  double at = 0.0;
  std::string file;
};

// Splits at the first colon, so the file name may hold more of them: "2.5:a:b.png" gives 2.5 and
// "a:b.png". A text without a colon or without a file name, such as "5:", gives nothing.
std::optional<Screenshot> ParseScreenshot(const std::string& text) {
  auto colon = text.find(':');
  if (colon == std::string::npos || colon + 1 == text.size()) return std::nullopt;
  try {
    std::size_t used = 0;
    Screenshot shot{std::stod(text.substr(0, colon), &used), text.substr(colon + 1)};
    // stod stops at the first character it cannot use, so "2x:a.png" leaves used at 1 while the
    // colon is at 2. The comparison is negated so that nan, which compares false with everything,
    // is refused too.
    if (used != colon || !(shot.at >= 0)) return std::nullopt;
    return shot;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Set by the signal handlers and polled once per frame by RunBoot, so an interrupted run returns
// normally and its destructors still release the lock and restore the log sink.
std::atomic<bool> interrupted{false};

// Shipped beside the executable: bin/vorpel and share/vorpel/BuiltIn.
fs::path DefaultBuiltInFolder() {
  // With the executable at /opt/bin/vorpel this gives /opt/share/vorpel/BuiltIn. Reading the link
  // finds the real file, however the program was called; if the link cannot be read, the folder is
  // taken relative to the working directory.
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  fs::path share = error ? fs::path("share/vorpel") : exe.parent_path().parent_path() / "share" / "vorpel";
  return share / "BuiltIn";
}

// Only absolute folders count (a relative XDG_DATA_HOME is to be ignored): a data folder that moved
// with the working directory would make every launch from elsewhere a new player. Empty when there is
// no such folder.
fs::path DefaultDataFolder() {
  // Gives nothing for a variable that is unset, empty or relative, since an empty path is not
  // absolute either.
  auto absolute = [](const char* name) {
    const char* value = std::getenv(name);
    return value && fs::path(value).is_absolute() ? std::optional<fs::path>(value) : std::nullopt;
  };
  // XDG_DATA_HOME wins over HOME; a relative one falls through to HOME. With only HOME=/home/me
  // the folder is /home/me/.local/share/vorpel.
  if (auto xdg = absolute("XDG_DATA_HOME")) return *xdg / "vorpel";
  if (auto home = absolute("HOME")) return *home / ".local" / "share" / "vorpel";
  // RunBoot takes the empty path as a reason to refuse the run and ask for --data.
  return {};
}

// Reads SECONDS:CODE. "12.5:3" gives 12.5 seconds and code 3. The option's check and RunBoot both
// use this function, so they accept the same texts.
std::optional<Rotation> ParseRotation(const std::string& text) {
  auto colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  try {
    std::size_t used = 0;
    Rotation r;
    r.at = std::stod(text.substr(0, colon), &used);
    if (used != colon || !std::isfinite(r.at) || r.at < 0) return std::nullopt;
    std::string code = text.substr(colon + 1);
    r.code = std::stoi(code, &used);
    // used now counts the characters of the code part, so "3:4x" is refused (1 of 2 used), and so
    // is "1:2:3", whose code part is "2:3". The range check keeps the later cast to
    // ScreenOrientation within 1 to 4.
    if (used != code.size() || r.code < 1 || r.code > 4) return std::nullopt;
    return r;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// What the run shows: on a terminal, log lines scroll above one progress line; elsewhere plain lines.
// Log lines may come from the native layer's threads, hence the lock.
class RunView {
 public:
  // _tty is fixed here and never written again, which is why Progress may test it before taking
  // the lock.
  RunView() : _tty(::isatty(STDERR_FILENO) == 1) {}

  // The log sink for the whole run. It takes the progress line away, prints above it and draws it
  // again, all under one lock, so that a line from another thread cannot land in between.
  void Log(LogLevel level, std::string_view text) {
    std::lock_guard lock(_mutex);
    // Only the newest error is kept; WithLastError appends it to the message that ends the run.
    if (level == LogLevel::Error) _lastError.assign(text);
    ClearProgress();
    // A string_view need not end in a null character, so its length is passed as the precision.
    std::fprintf(stderr, "[%s] %.*s\n", EngineLog::LevelName(level), static_cast<int>(text.size()), text.data());
    DrawProgress();
  }

  // `rate` in bytes a second, 0 while unknown.
  void Progress(std::int64_t current, std::int64_t total, double rate) {
    if (!_tty) return;
    std::lock_guard lock(_mutex);
    char line[160];
    double percent = total > 0 ? 100.0 * static_cast<double>(current) / static_cast<double>(total) : 0.0;
    std::snprintf(line, sizeof line, "Downloading %5.1f%%  %s / %s  %s/s", percent,
                  FormatBytes(static_cast<double>(current)).c_str(), FormatBytes(static_cast<double>(total)).c_str(),
                  FormatBytes(rate).c_str());
    ClearProgress();
    _progress = line;
    DrawProgress();
  }

  // Erases the line and forgets its text; without that, the next Log or Say would draw it again. A
  // second call finds no text and does nothing, so each way out of the loop may call it.
  void EndProgress() {
    std::lock_guard lock(_mutex);
    ClearProgress();
    _progress.clear();
  }

  void Say(const std::string& text) {
    std::lock_guard lock(_mutex);
    ClearProgress();
    std::fprintf(stderr, "vorpel run: %s\n", text.c_str());
    DrawProgress();
  }

  // Returns a copy made under the lock, since another thread may assign a new error at any time.
  std::string LastError() const {
    std::lock_guard lock(_mutex);
    return _lastError;
  }

 private:
  void ClearProgress() {
    if (_tty && !_progress.empty()) std::fputs("\r\033[K", stderr);
  }
  // The text ends without a line break, so the cursor stays on the line and the carriage return in
  // ClearProgress gets back to its start. The caller holds the lock, here as in ClearProgress.
  void DrawProgress() {
    if (_tty && !_progress.empty()) {
      std::fputs(_progress.c_str(), stderr);
      std::fflush(stderr);
    }
  }

  bool _tty;
  mutable std::mutex _mutex;
  std::string _progress;
  std::string _lastError;
};

std::string WithLastError(const std::string& what, const RunView& view) {
  const std::string last = view.LastError();
  return last.empty() ? what : what + "; last error: " + last;
}

// %g drops needless zeros: 120.0 reads "120" and 2.5 reads "2.5".
std::string SecondsText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Offline nothing is downloaded: a download that fails means shipped files are not usable. Says which
// and why, or nothing when every file is there.
std::string ShippedFilesNotUsable() {
  // Goes through the active manifest and joins the unusable files with "; ". A file that assets
  // refer to reads "loc1, loc2 (file name) reason"; one without assets reads "name reason". No
  // package or no active manifest gives an empty text, and the caller falls back to its general
  // message.
  auto package = AssetPackageManager::FindPackage(HotUpdateManager::AssetBundlePackage);
  if (!package || !package->State()->activeManifest) return "";
  PackageState& state = *package->State();
  const auto manifest = state.activeManifest;
  std::string text;
  for (const ManifestFile& file : manifest->files) {
    if (state.IsAvailableLocally(file)) continue;
    std::string locations;
    for (const ManifestAsset& asset : manifest->assets)
      if (asset.file == file.name) locations += (locations.empty() ? "" : ", ") + asset.location;
    text += (text.empty() ? "" : "; ") + (locations.empty() ? file.name : locations + " (file " + file.name + ")") + " " +
            state.WhyNotLocal(file);
  }
  return text;
}

// The game, as the runner watches it after the hand-over: the components of the GameEntry copy. The
// engine goes on after an error that escapes a component (it logs it and ends that routine), so the
// runner is the one to see that the game can no longer finish and to end the run.
class GameWatch {
 public:
  // The observer holds this object's address. That is why the class cannot be copied, why the
  // destructor takes the observer away, and why the player must outlive the watch.
  explicit GameWatch(Player& player) : _player(player) {
    _player.SetErrorObserver([this](const Component* source, std::string_view context, std::string_view what) {
      if (!source) return;
      // Weak: compared by owner later, even once the component is gone; a component no shared
      // pointer owns cannot be the game's.
      std::weak_ptr<const Component> weak = source->weak_from_this();
      if (weak.expired()) return;
      // Entries whose component is gone are dropped as new ones come, since nothing else empties
      // the list before the hand-over: RunBoot asks WhyStuck only once the game is reached.
      std::erase_if(_escaped, [](const Escaped& e) { return e.source.expired(); });
      _escaped.push_back({std::move(weak), "in " + std::string(context) + ": " + std::string(what)});
    });
  }
  ~GameWatch() { _player.SetErrorObserver({}); }
  GameWatch(const GameWatch&) = delete;
  GameWatch& operator=(const GameWatch&) = delete;

  // At the hand-over: every component of the entry's copy and its children.
  void HandedOver(SceneObject* entry) {
    // A std::function, so that the lambda can call itself for the children. The pointers kept are
    // weak: watching the game must not keep its components alive, or WhyStuck would never see them
    // go.
    std::function<void(SceneObject&)> collect = [&](SceneObject& object) {
      for (const auto& c : object.Components()) _game.emplace_back(c);
      for (const auto& child : object.Children()) collect(*child);
    };
    // Without an entry object the list stays empty, and WhyStuck then reports that nothing of the
    // game is left.
    if (entry) collect(*entry);
  }

  // Why the game can no longer finish, or nothing while it still can.
  std::optional<std::string> WhyStuck() {
    // Errors are looked at before survivors, so a game that failed and then lost its objects is
    // reported with its error, as long as that entry is still held.
    for (const auto& e : _escaped) {
      if (IsGame(e.source)) return "an error escaped it (" + e.text + ")";
    }
    // What remains came from components outside the game. The list of game components is filled
    // once, at the hand-over, so these entries could not match later either.
    _escaped.clear();
    // A component counts as gone when it is freed, and also when it is marked destroyed while
    // something still holds it. One living component is enough for the game to go on.
    const bool anyLeft = std::any_of(_game.begin(), _game.end(), [](const std::weak_ptr<const Component>& c) {
      auto alive = c.lock();
      return alive && !alive->IsDestroyed();
    });
    if (!anyLeft) return std::string("nothing of it is left running (its objects are gone) and it did not ask to quit");
    return std::nullopt;
  }

 private:
  struct Escaped {
    std::weak_ptr<const Component> source;
    std::string text;
  };
  // Two weak pointers share an owner when neither orders before the other. This also works for
  // expired ones, where lock() would give null for both and make unrelated components look equal.
  bool IsGame(const std::weak_ptr<const Component>& source) const {
    return std::any_of(_game.begin(), _game.end(), [&](const std::weak_ptr<const Component>& c) {
      return !c.owner_before(source) && !source.owner_before(c);
    });
  }

  Player& _player;
  std::vector<std::weak_ptr<const Component>> _game;
  std::vector<Escaped> _escaped;
};

int RunBoot(const RunOptions& options) {
  RunView view;
  auto previousSink = EngineLog::SetSink([&view](LogLevel level, std::string_view text) { view.Log(level, text); });
  struct SinkRestore {
    EngineLog::Sink previous;
    ~SinkRestore() { EngineLog::SetSink(std::move(previous)); }
  } restore{previousSink};

  auto device = DeviceProfile::Parse(options.device);
  if (!device) {
    view.Say("unknown device \"" + options.device + "\" (phone, tablet or WIDTHxHEIGHT@DPI)");
    return kBootStopped;
  }
  std::vector<Rotation> rotations;
  for (const auto& text : options.rotateAt) {
    auto rotation = ParseRotation(text);
    if (!rotation) {
      view.Say("--rotate-at wants SECONDS:CODE with a code from 1 to 4, not \"" + text + "\"");
      return kBootStopped;
    }
    rotations.push_back(*rotation);
  }
  std::vector<Screenshot> screenshots;
  for (const auto& text : options.screenshotAt) {
    auto shot = ParseScreenshot(text);
    if (!shot) {
      view.Say("--screenshot-at wants SECONDS:FILE.png, not \"" + text + "\"");
      return kBootStopped;
    }
    screenshots.push_back(*shot);
  }
#if !VORPEL_WINDOW
  if (options.window || !screenshots.empty()) {
    view.Say("this build has no renderer: --window and --screenshot-at are not available");
    return kBootStopped;
  }
#endif

  // Resolved once, here: the JVM's start changes the process's working directory for a moment, and
  // the downloads may run beside it.
  std::error_code builtInUnresolved, dataUnresolved;
  const fs::path builtInFolder =
      options.builtInFolder.empty() ? DefaultBuiltInFolder() : fs::absolute(options.builtInFolder, builtInUnresolved);
  const fs::path dataFolder =
      options.dataFolder.empty() ? DefaultDataFolder() : fs::absolute(options.dataFolder, dataUnresolved);
  if (builtInUnresolved || dataUnresolved) {
    view.Say("cannot start: the working directory cannot be read: " + (builtInUnresolved ? builtInUnresolved : dataUnresolved).message());
    return kBootStopped;
  }
  if (dataFolder.empty()) {
    view.Say("no data folder: neither XDG_DATA_HOME nor HOME names an absolute folder; give one with --data");
    return kUsageStatus;
  }
  LaunchSettings settings;
  try {
    settings = LaunchSettings::Load(builtInFolder / LaunchSettings::FileName);
  } catch (const LaunchSettingsError& e) {
    view.Say(std::string("the built-in folder is not usable: ") + e.what());
    return kBootStopped;
  }
  if (!options.server.empty()) {
    settings.PlayMode = 2;
    settings.HostServer = options.server;
    settings.FallbackHostServer.clear();
  }
  if (options.debug) settings.OpenDebug = true;

  std::optional<Preferences> preferences;
  DataFolderLock folderLock;
  try {
    fs::create_directories(dataFolder);
    if (!folderLock.Acquire(dataFolder, "vorpel run")) {
      view.Say(folderLock.Error());
      return kBootStopped;
    }
    preferences.emplace(Preferences::FileIn(dataFolder));
  } catch (const std::exception& e) {
    view.Say(std::string("the data folder is not usable: ") + e.what());
    return kBootStopped;
  }
  Preferences::SetCurrent(&*preferences);
  struct PreferencesRestore {
    ~PreferencesRestore() { Preferences::SetCurrent(nullptr); }
  } preferencesRestore;

  Player::Options playerOptions;
  playerOptions.realClock = true;
  Player player(playerOptions);
  GameWatch game(player);
  Screen::UseDevice(*device);
  LaunchScene::Configure(builtInFolder, dataFolder, settings);
#if VORPEL_WINDOW
  // Drawing is all the renderer adds: the frames and what they do are those of a headless run.
  std::unique_ptr<FrameRenderer> renderer;
  if (options.window || !screenshots.empty()) {
    auto say = [&view](const std::string& text) { view.Say(text); };
    try {
      renderer = std::make_unique<FrameRenderer>(FrameRenderer::Options{options.window, say});
    } catch (const std::exception& e) {
      // The run itself does not need the window: it goes on headless, drawing only its pictures.
      view.Say(std::string("no window (") + e.what() + "): running headless");
      if (!screenshots.empty()) renderer = std::make_unique<FrameRenderer>(FrameRenderer::Options{false, say});
    }
    if (renderer) {
      for (const auto& shot : screenshots) renderer->PictureAt(shot.at, shot.file);
      renderer->Attach(player);
    }
  }
  const auto windowClosed = [&renderer] { return renderer && renderer->CloseRequested(); };
  const auto picturesLeft = [&renderer] { return renderer ? renderer->PendingPictures() : std::size_t{0}; };
#else
  const auto windowClosed = [] { return false; };
  const auto picturesLeft = [] { return std::size_t{0}; };
#endif
  // However the run ends (the game done, a time-out, an interrupt, a stop), the pictures it did not
  // reach are named as not taken.
  struct PicturesReport {
    std::function<std::size_t()> left;
    RunView& view;
    ~PicturesReport() {
      if (const std::size_t n = left(); n > 0) view.Say(std::to_string(n) + " picture(s) not taken: the run ended before their time");
    }
  } picturesReport{picturesLeft, view};
  view.Say(std::string("booting ") +
           (settings.PlayMode == 2 ? "from " + settings.HostServer : settings.PlayMode == 1 ? "offline" : "in editor simulation") +
           " on a " + device->name + ", data in " + dataFolder.string());
  GameLauncher& launcher = LaunchScene::Build(player.GetScene(), settings);

  using clock = std::chrono::steady_clock;
  const auto begin = clock::now();
  FramePacer pacer;
  std::optional<clock::time_point> downloadBegan;
  std::int64_t bytesAtFirstReport = 0;
  clock::time_point idleSince{};
  bool idle = false;
  bool progressHooked = false;
  bool reached = false;
  clock::time_point reachedAt{};

  while (true) {
    player.Step();
    const double elapsed = std::chrono::duration<double>(clock::now() - begin).count();
    for (auto it = rotations.begin(); it != rotations.end();) {
      if (elapsed >= it->at) {
        view.Say("the device turns to orientation " + std::to_string(it->code));
        Screen::Turn(static_cast<ScreenOrientation>(it->code));
        it = rotations.erase(it);
      } else {
        ++it;
      }
    }

    const auto state = launcher.GetBootState();
    if (!progressHooked && state != GameLauncher::BootState::Created && HotUpdateManager::Instance) {
      // The launcher's own handler moves the bar; the view watches the same reports.
      auto original = HotUpdateManager::Instance->DownloadProcess;
      HotUpdateManager::Instance->DownloadProcess = [original, &view, &downloadBegan, &bytesAtFirstReport](
                                                        std::int32_t totalCount, std::int32_t currentCount,
                                                        std::int64_t totalBytes, std::int64_t currentBytes) {
        if (!downloadBegan) {
          downloadBegan = clock::now();
          bytesAtFirstReport = currentBytes;
        }
        // The first report already carries bytes fetched before it: the rate counts from there, and
        // only once the time is long enough to measure one.
        const double seconds = std::chrono::duration<double>(clock::now() - *downloadBegan).count();
        view.Progress(currentBytes, totalBytes, seconds >= 0.5 ? static_cast<double>(currentBytes - bytesAtFirstReport) / seconds : 0.0);
        if (original) original(totalCount, currentCount, totalBytes, currentBytes);
      };
      progressHooked = true;
    }

    if (state == GameLauncher::BootState::HandedOver && !reached) {
      reached = true;
      reachedAt = clock::now();
      game.HandedOver(launcher.GameEntryObject());
      view.EndProgress();
      char took[32];
      std::snprintf(took, sizeof took, "%.2f", elapsed);
      view.Say(std::string("the game is running (reached in ") + took + " s)");
    }
    if (player.QuitRequested()) {
      view.EndProgress();
      return reached ? kGameReached : kBootStopped;
    }
    if (interrupted || windowClosed()) {
      view.EndProgress();
      view.Say(interrupted ? "interrupted" : "interrupted: the window was closed");
      return kInterrupted;
    }
    if (reached) {
      if (auto why = game.WhyStuck()) {
        view.Say("the game stopped: " + *why);
        return kGameStopped;
      }
      if (clock::now() - reachedAt >= std::chrono::duration<double>(options.gameTimeoutSeconds)) {
        view.Say(WithLastError("the game did not finish within " + SecondsText(options.gameTimeoutSeconds) + " s", view));
        return kGameTimedOut;
      }
    } else {
      if (state == GameLauncher::BootState::Stopped) {
        view.EndProgress();
        const std::string notUsable = settings.PlayMode == 1 ? ShippedFilesNotUsable() : "";
        if (!notUsable.empty()) {
          view.Say("the boot stopped: the built-in package is not complete, and offline nothing can be downloaded: " +
                   notUsable);
        } else {
          // The per-file lines are the host's debug log: the stop line says why itself.
          const std::string why = ResourceDownloader::LastFailure();
          view.Say(WithLastError("the boot stopped: the download failed" + (why.empty() ? std::string() : ": " + why), view));
        }
        return kBootStopped;
      }
      if (state == GameLauncher::BootState::LoadingGame) {
        view.EndProgress();
        view.Say(WithLastError("the boot stopped while loading the game", view));
        return kBootStopped;
      }
      // The launcher's Start ran and left it where it was: it failed before the content update began.
      if (state == GameLauncher::BootState::Created && launcher.HasStarted()) {
        view.EndProgress();
        view.Say(WithLastError("the boot stopped: the launcher could not start", view));
        return kBootStopped;
      }
      // The content update runs as routines; with none left and no handler called, it has stopped.
      if (state == GameLauncher::BootState::Updating && player.RunningRoutineCount() == 0) {
        if (!idle) {
          idle = true;
          idleSince = clock::now();
        }
        if (clock::now() - idleSince >= std::chrono::milliseconds(500)) {
          view.EndProgress();
          view.Say(WithLastError("the boot stopped: the content update ended without a package", view));
          return kBootStopped;
        }
      } else {
        idle = false;
      }
      if (elapsed >= options.timeoutSeconds) {
        view.EndProgress();
        // Name what the content update was still waiting for, if anything.
        const std::string waiting = AssetPackageManager::DescribeWaitingTransfers();
        view.Say(WithLastError("the boot did not reach the game within " + SecondsText(options.timeoutSeconds) + " s" +
                                   (waiting.empty() ? "" : " (waiting for " + waiting + ")"),
                               view));
        return kBootTimedOut;
      }
    }

    pacer.Wait(player.targetFrameRate);
  }
}

// For both timeout options. As the parser expects of a validator, an empty text means accepted and
// anything else is the complaint.
CLI::Validator PositiveSeconds() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // strtod reads inf and nan as numbers, which are no limit at all.
        char* end = nullptr;
        const double seconds = std::strtod(text.c_str(), &end);
        // strtod stops at the first character it cannot use, so "10s" leaves end on the "s" and is
        // refused. An empty text converts nothing and needs its own test.
        const bool whole = !text.empty() && end == text.c_str() + text.size();
        return whole && std::isfinite(seconds) && seconds > 0 ? ""
                                                             : "wants a number of seconds above 0, not \"" + text + "\"";
      },
      "SECONDS>0");
}

const CommandRegistrar registrar([](CLI::App& root) {
  auto options = std::make_shared<RunOptions>();
  CLI::App* run = root.add_subcommand(
      "run",
      "Boot the host in real time: update the content (or use the built-in package offline), load the game "
      "and run it. Exit status 0 when the game was reached and asked to quit, 1 when the boot stopped with an "
      "error, 3 when it did not reach the game within --timeout seconds, 4 when the game can no longer finish "
      "(an error escaped it, or nothing of it is left), 5 when it did not finish within --game-timeout seconds, "
      "130 when interrupted (Ctrl-C, SIGTERM, a hang-up, or the window closed).");
  // Empty is refused too: an unset variable in a script would boot offline and report success.
  run->add_option("--server", options->server, "content server base URL (host mode); offline without it")
      ->check(CLI::Validator([](std::string& url) { return url.empty() ? "an empty URL names no server" : ""; }, "URL"));
  // Empty is refused, not taken for "not given": the default folder is another player's.
  run->add_option("--data", options->dataFolder, "the app's data folder (preferences, package cache, saves)")
      ->check(NonEmptyPath("folder"));
  run->add_option("--device", options->device, "phone, tablet, or WIDTHxHEIGHT@DPI")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return DeviceProfile::Parse(text) ? "" : "unknown device \"" + text + "\" (phone, tablet or WIDTHxHEIGHT@DPI)";
          },
          "DEVICE"));
  run->add_option("--rotate-at", options->rotateAt,
                  "turn the device at SECONDS after start to orientation CODE (1 portrait, 2 upside down, 3 and 4 "
                  "landscape); may be repeated")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return ParseRotation(text) ? ""
                                       : "wants SECONDS:CODE, SECONDS a number from 0 and CODE from 1 to 4, not \"" +
                                             text + "\"";
          },
          "SECONDS:CODE"));
  run->add_flag("--debug", options->debug, "turn the launch setting OpenDebug on (the host's diagnostic log)");
  run->add_option("--timeout", options->timeoutSeconds, "seconds the boot may take to reach the game")
      ->capture_default_str()
      ->check(PositiveSeconds());
  run->add_option("--game-timeout", options->gameTimeoutSeconds,
                  "seconds the game may run after the hand-over before the run ends")
      ->capture_default_str()
      ->check(PositiveSeconds());
  run->add_option("--builtin", options->builtInFolder,
                  "the built-in folder (package files, launch settings, built-in resources); the one shipped "
                  "with vorpel by default");
  run->add_flag("--window", options->window,
                "show the app in a window the size of the device, scaled down to fit the desktop");
  run->add_option("--screenshot-at", options->screenshotAt,
                  "write the frame drawn SECONDS after start to FILE.png (the window's pixels, or the device's "
                  "size drawn off-screen without a window); may be repeated")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return ParseScreenshot(text) ? "" : "wants SECONDS:FILE.png, SECONDS a number from 0, not \"" + text + "\"";
          },
          "SECONDS:FILE"));
  run->callback([options] {
    // A hang-up (the terminal closed) ends the run as an interrupt does, not outright.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, [](int) { interrupted = true; });
    SetCommandExitCode(RunBoot(*options));
  });
});

}  // namespace
