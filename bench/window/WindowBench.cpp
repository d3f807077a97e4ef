// Prints, measured in one run under a virtual X display of its own (Xvfb, SDL's software renderer, no GPU):
//  (a) the cost of one loading-screen frame (the bar and its text moving every frame) drawn into a window
//      at the device's size, into one fitted to a 1920 x 1080 desktop, and written as a picture, each
//      against the same frame headless;
//  (b) the intervals between frames reaching a window paced at 60 frames a second while a download runs
//      on the asset layer (a 20 MB/s loopback server): median and 99th percentile, with how late the
//      wake-ups came and how long the frames' work took, each frame shown at the next frame's deadline
//      (as the player does) against each shown as soon as it is drawn;
//  (c) peak resident memory of a process running the loading screen headless and with a window.
#include <SDL.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "assets/AssetPackageManager.h"
#include "assets/PackageKeys.h"
#include "assets/PackageManifest.h"
#include "engine/DeviceProfile.h"
#include "engine/EngineLog.h"
#include "engine/FramePacer.h"
#include "engine/Player.h"
#include "engine/Preferences.h"
#include "engine/Screen.h"
#include "engine/window/FrameRenderer.h"
#include "host/content/HotUpdateManager.h"
#include "host/launcher/GameLauncher.h"
#include "host/launcher/LaunchScene.h"
#include "host/launcher/LaunchSettings.h"
#include "tests/engine/window/VirtualDisplay.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

long PeakRssKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The launch scene with its loading screen, the content update held back: the bench drives the bar.
class LoadingScreen {
 public:
  LoadingScreen(const fs::path& data, bool realClock) : _preferences(Preferences::FileIn(data)) {
    Preferences::SetCurrent(&_preferences);
    Player::Options options;
    options.realClock = realClock;
    _player = std::make_unique<Player>(options);
    Screen::UseDevice(DeviceProfile::Phone());
    const fs::path builtIn = VORPEL_BUILTIN_FOLDER;
    LaunchSettings settings = LaunchSettings::Load(builtIn / LaunchSettings::FileName);
    LaunchScene::Configure(builtIn, data, settings);
    _launcher = &LaunchScene::Build(_player->GetScene(), settings);
    HotUpdateManager::Instance->PlayMode = 9;  // a play mode the content update does not run
    _player->RunFrames(30);                    // past the splash
  }
  ~LoadingScreen() {
    _player.reset();
    AssetPackageManager::Shutdown();
    Preferences::SetCurrent(nullptr);
  }
  Player& player() { return *_player; }
  // A progress report as the content update makes it; the text changes with every one.
  void Report(std::int64_t current, std::int64_t total) { _launcher->DownloadProcess(9, 1, total, current); }

 private:
  Preferences _preferences;
  std::unique_ptr<Player> _player;
  GameLauncher* _launcher = nullptr;
};

// Median milliseconds of a frame over these frames, the bar moving each frame.
double FrameCost(LoadingScreen& screen, int frames, FrameRenderer* pictures, const fs::path& picture) {
  std::vector<double> costs;
  for (int i = 0; i < frames; ++i) {
    screen.Report(i % 1000, 1000);
    if (pictures) pictures->PictureAt(0, picture);
    auto begin = Clock::now();
    screen.player().Step();
    costs.push_back(Ms(Clock::now() - begin));
  }
  return Percentile(costs, 0.5);
}

// The renderer keeps SDL's video up for the process; the bench moves between displays, so it closes the
// video, once the window is gone, before the display's server goes.
double WindowedFrameCost(LoadingScreen& screen, int frames) {
  double cost = 0;
  {
    FrameRenderer window({true, {}});
    window.Attach(screen.player());
    cost = FrameCost(screen, frames, nullptr, {});
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return cost;
}

// A content server on loopback whose one big file trickles out at a fixed rate.
struct SlowServer {
  static constexpr std::uint64_t Size = 4ull << 30;
  static constexpr double BytesPerSecond = 20e6;
  httplib::Server http;
  std::thread thread;
  int port = 0;
  std::string versionFile, manifestFile, manifest;

  explicit SlowServer(const PackageKeys& keys) {
    PackageManifest m;
    m.packageName = HotUpdateManager::AssetBundlePackage;
    m.packageVersion = "w1";
    // Never finished within the bench, so its hash is never checked.
    m.files = {{"big.bundle", Size, std::string(64, '0')}};
    versionFile = PackageManifest::VersionFileName(m.packageName);
    manifestFile = PackageManifest::ManifestFileName(m.packageName, "w1");
    manifest = m.Sign(keys.secretKey);
    http.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.matches[1];
      if (name == versionFile) return res.set_content("w1", "text/plain");
      if (name == manifestFile) return res.set_content(manifest, "application/octet-stream");
      if (name != "big.bundle") {
        res.status = 404;
        return;
      }
      auto began = std::make_shared<Clock::time_point>(Clock::now());
      res.set_content_provider(Size, "application/octet-stream",
                               [began](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 static const std::string block(64 * 1024, 'v');
                                 auto due = *began + std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double>(offset / BytesPerSecond));
                                 std::this_thread::sleep_until(due);
                                 return sink.write(block.data(), block.size());
                               });
    });
    port = http.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~SlowServer() {
    http.stop();
    thread.join();
  }
};

class Addresses : public RemoteAddresses {
 public:
  explicit Addresses(std::string base) : _base(std::move(base)) {}
  std::string MainUrl(const std::string& f) const override { return _base + "/" + f; }
  std::string FallbackUrl(const std::string& f) const override { return _base + "/" + f; }

 private:
  std::string _base;
};

// (b): the loading screen in a window, paced at 60 frames a second as `vorpel run` paces them, while the
// asset layer downloads; the bar follows the download's bytes. Blocks of frames alternate between the
// player's way, each frame shown at the start of the next one (at its deadline), and the baseline, each
// shown as soon as it is drawn, so that both see the same load on the machine.
struct Paced {
  // Between successive frames reaching the window; how late each wake-up came after its deadline; how
  // long each frame's work took (its present included); how long the present alone took, until the
  // display (Xvfb, a process of its own) had the frame.
  std::vector<double> intervals, late, work, present;
};

std::pair<Paced, Paced> IntervalsDuringADownload(const fs::path& data, int frames) {
  PackageKeys keys = PackageKeys::Generate();
  SlowServer server(keys);
  LoadingScreen screen(data, true);
  FrameRenderer window({true, {}});
  window.Attach(screen.player());

  AssetPackageManager::Shutdown();
  AssetSettings settings;
  settings.dataRoot = data / "download";
  settings.manifestPublicKey = keys.PublicKeyHex();
  AssetPackageManager::Configure(settings);
  AssetPackageManager::Initialize();
  auto package = AssetPackageManager::CreatePackage(HotUpdateManager::AssetBundlePackage);
  auto remote = std::make_shared<Addresses>("http://127.0.0.1:" + std::to_string(server.port));
  auto init = package->InitializeAsync(InitializeParameters::Host(FileSystemParameters::BuiltIn(data / "none"),
                                                                  FileSystemParameters::Cache(remote)));
  while (!init->IsDone()) screen.player().Step();
  auto update = package->UpdatePackageManifestAsync("w1", 60);
  while (!update->IsDone()) screen.player().Step();
  if (!update->Succeeded()) throw std::runtime_error("manifest: " + update->Error());
  auto downloader = package->CreateResourceDownloader(10, 0);
  downloader->BeginDownload();

  constexpr int kBlock = 30;
  Paced atDeadline, atFrameEnd;
  FramePacer pacer;
  Clock::time_point lastShown{};
  for (int i = 0; i <= 2 * frames; ++i) {
    const bool baseline = (i / kBlock) % 2 == 1;
    Paced& paced = baseline ? atFrameEnd : atDeadline;
    // A block's first two intervals reach back into the block before it.
    const bool counted = i % kBlock > 1;
    const auto woke = Clock::now();
    if (counted) paced.late.push_back(Ms(woke - pacer.Deadline()));
    screen.Report(downloader->CurrentDownloadBytes(), static_cast<std::int64_t>(SlowServer::Size));
    screen.player().Step();
    const auto drawn = Clock::now();
    if (baseline) window.ShowFrame();
    const auto shown = window.LastShown();
    if (counted) {
      paced.work.push_back(Ms(Clock::now() - woke));
      paced.present.push_back(Ms(shown - (baseline ? drawn : woke)));
      paced.intervals.push_back(Ms(shown - lastShown));
    }
    lastShown = shown;
    pacer.Wait(60);
  }
  if (downloader->IsDone()) throw std::runtime_error("the download ended early: " + downloader->Error());
  std::printf("    (%.0f MB downloaded meanwhile)\n", downloader->CurrentDownloadBytes() / 1e6);
  return {atDeadline, atFrameEnd};
}
// (c), in a process of its own: the peak resident memory after frames of the loading screen.
int MemoryChild(const fs::path& data, bool window) {
  std::optional<VirtualDisplay> display;
  if (window) display.emplace();
  LoadingScreen screen(data, false);
  std::unique_ptr<FrameRenderer> renderer;
  if (window) {
    renderer = std::make_unique<FrameRenderer>(FrameRenderer::Options{true, {}});
    renderer->Attach(screen.player());
  }
  FrameCost(screen, 120, nullptr, {});
  std::printf("%ld\n", PeakRssKb());
  return 0;
}

long MemoryOf(const char* self, const fs::path& data, bool window) {
  std::string command = std::string(self) + " memory " + (window ? "window " : "headless ") + data.string();
  FILE* child = ::popen(command.c_str(), "r");
  long kb = -1;
  if (child && std::fscanf(child, "%ld", &kb) != 1) kb = -1;
  if (child) ::pclose(child);
  return kb;
}

}  // namespace

int main(int argc, char** argv) {
  // The host's own log lines stay out of the table.
  EngineLog::SetSink([](LogLevel, std::string_view) {});
  const fs::path work = fs::temp_directory_path() / ("vorpel-bench-window-" + std::to_string(::getpid()));
  if (argc == 4 && std::string(argv[1]) == "memory") return MemoryChild(argv[3], std::string(argv[2]) == "window");
  fs::create_directories(work);
  int status = 0;
  try {
    const int frames = argc > 1 ? std::max(30, std::atoi(argv[1])) : 300;
    {
      // (a) one scene, drawn in turn by nothing, a device-sized window, a window fitted to a 1920 x 1080
      // desktop and off-screen pictures.
      LoadingScreen screen(work / "a", false);
      const double headless = FrameCost(screen, frames, nullptr, {});
      double large = 0, fitted = 0;
      {
        VirtualDisplay display;
        if (!display.Started()) throw std::runtime_error("no virtual display: " + display.Problem());
        large = WindowedFrameCost(screen, frames);
      }
      {
        VirtualDisplay display("1920x1080x24");
        if (!display.Started()) throw std::runtime_error("no virtual display: " + display.Problem());
        fitted = WindowedFrameCost(screen, frames);
      }
      screen.player().SetFrameDrawer({});
      FrameRenderer pictures({false, {}});
      pictures.Attach(screen.player());
      const double picture = FrameCost(screen, std::max(10, frames / 10), &pictures, work / "frame.png");
      screen.player().SetFrameDrawer({});
      std::printf("(a) a loading-screen frame of a 1080 x 2400 phone, medians of %d frames:\n", frames);
      std::printf("    headless %.3f ms; window 1080 x 2400 %.2f ms (%.0fx); window fitted to 1920 x 1080 "
                  "(486 x 1080) %.2f ms (%.0fx); with a PNG picture written %.1f ms (%.0fx)\n",
                  headless, large, large / headless, fitted, fitted / headless, picture, picture / headless);
    }
    {
      VirtualDisplay display("1920x1080x24");
      if (!display.Started()) throw std::runtime_error("no virtual display: " + display.Problem());
      const int paced = std::max(60, frames * 2);
      std::printf("(b) a window fitted to 1920 x 1080 at 60 frames a second while a download runs, %d frames each way, "
                  "in alternating blocks of 30:\n",
                  paced);
      auto [player, baseline] = IntervalsDuringADownload(work / "b", paced);
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      auto print = [](const char* what, const Paced& run) {
        const double p99 = Percentile(run.intervals, 0.99);
        std::printf("    %s: interval median %.2f ms, 99th percentile %.2f ms (%+.2f ms from 16.67; goal: within 2), "
                    "worst %.2f ms; wake-up after the deadline median %.3f ms, p99 %.3f ms; a frame's work median "
                    "%.2f ms, p99 %.2f ms; of it the present median %.2f ms, p99 %.2f ms\n",
                    what, Percentile(run.intervals, 0.5), p99, p99 - 1000.0 / 60, Percentile(run.intervals, 1.0),
                    Percentile(run.late, 0.5), Percentile(run.late, 0.99), Percentile(run.work, 0.5),
                    Percentile(run.work, 0.99), Percentile(run.present, 0.5), Percentile(run.present, 0.99));
      };
      print("shown at the next frame's deadline (the player)", player);
      print("shown as soon as drawn (baseline)", baseline);
      std::printf("    p99 spread over 16.67 ms, the player's against the baseline's: %.2fx\n",
                  (Percentile(player.intervals, 0.99) - 1000.0 / 60) / (Percentile(baseline.intervals, 0.99) - 1000.0 / 60));
    }
    const long headlessKb = MemoryOf(argv[0], work / "c1", false);
    const long windowKb = MemoryOf(argv[0], work / "c2", true);
    std::printf("(c) peak resident memory of the loading screen: headless %.1f MB, in a 1080 x 2400 window %.1f MB "
                "(+%.1f MB, %.2fx)\n",
                headlessKb / 1024.0, windowKb / 1024.0, (windowKb - headlessKb) / 1024.0,
                static_cast<double>(windowKb) / static_cast<double>(headlessKb));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_window: %s\n", e.what());
    status = 1;
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return status;
}
