// The host's own cost of a boot, from an empty scene to the GameEntry copy, on the virtual clock (the
// fixed waits take no time) with the built-in package, against the floor: reading the same package files
// from disk and opening the game module from its bytes. Prints medians and their ratio, measured in one
// run, and the peak resident memory of a boot.
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/AssetPackageManager.h"
#include "engine/ComponentRegistry.h"
#include "engine/DeviceProfile.h"
#include "engine/EngineLog.h"
#include "engine/Player.h"
#include "engine/Preferences.h"
#include "engine/Screen.h"
#include "host/launcher/GameLauncher.h"
#include "host/launcher/LaunchScene.h"
#include "host/launcher/LaunchSettings.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::vector<std::uint8_t> ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One boot in a fresh data folder, to the GameEntry copy.
double BootOnce(const fs::path& builtIn, const fs::path& dataRoot, int index) {
  const fs::path data = dataRoot / ("boot-" + std::to_string(index));
  const auto begin = Clock::now();
  {
    Preferences preferences(Preferences::FileIn(data));
    Preferences::SetCurrent(&preferences);
    Player player;
    Screen::UseDevice(DeviceProfile::Phone());
    LaunchSettings settings = LaunchSettings::Load(builtIn / LaunchSettings::FileName);
    LaunchScene::Configure(builtIn, data, settings);
    GameLauncher& launcher = LaunchScene::Build(player.GetScene(), settings);
    bool reached = player.RunUntil([&] { return launcher.GetBootState() >= GameLauncher::BootState::HandedOver; }, 1000);
    if (!reached || launcher.GetBootState() != GameLauncher::BootState::HandedOver)
      throw std::runtime_error("the boot did not reach the game");
    const auto end = Clock::now();
    // Ready for the next boot in this process: the module is opened anew each time.
    AssetPackageManager::Shutdown();
    Preferences::SetCurrent(nullptr);
    ComponentRegistry::Unregister("GameMain");
    return Ms(end - begin);
  }
}

// The floor: the package's files read from disk, and the module opened from its bytes.
double FloorOnce(const fs::path& builtIn, const fs::path& modulePath) {
  const auto begin = Clock::now();
  std::size_t total = 0;
  for (const auto& entry : fs::directory_iterator(builtIn))
    if (entry.is_regular_file()) total += ReadAll(entry.path()).size();
  auto module = ReadAll(modulePath);
  int fd = memfd_create("floor", MFD_CLOEXEC);
  if (fd < 0 || write(fd, module.data(), module.size()) != static_cast<ssize_t>(module.size()))
    throw std::runtime_error("memory file");
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw std::runtime_error(dlerror());
  const auto end = Clock::now();
  dlclose(handle);
  close(fd);
  if (total == 0) throw std::runtime_error("no package files");
  return Ms(end - begin);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;
  const fs::path builtIn = VORPEL_BUILTIN_FOLDER;
  const fs::path modulePath = fs::path(VORPEL_GAME_STAGE) / "code" / "HotUpdate.dll";
  const fs::path dataRoot = fs::temp_directory_path() / ("vorpel-bench-boot-" + std::to_string(getpid()));
  fs::remove_all(dataRoot);
  EngineLog::SetSink([](LogLevel level, std::string_view text) {
    if (level == LogLevel::Error) std::fprintf(stderr, "[error] %.*s\n", static_cast<int>(text.size()), text.data());
  });

  const double rssBefore = PeakRssMb();
  // The first boot also starts the JVM of the desktop native layer, which a device already has running.
  const double first = BootOnce(builtIn, dataRoot, 0);
  const double rssFirst = PeakRssMb();

  std::vector<double> boots, floors;
  for (int i = 0; i < rounds; ++i) {
    // Interleaved, so that both see the same machine.
    floors.push_back(FloorOnce(builtIn, modulePath));
    boots.push_back(BootOnce(builtIn, dataRoot, i + 1));
  }
  const double rssAll = PeakRssMb();
  fs::remove_all(dataRoot);

  const double boot = Median(boots), floor = Median(floors);
  std::printf("boot to the GameEntry copy (virtual clock, built-in package): median %.2f ms, min %.2f ms (%d rounds)\n",
              boot, *std::min_element(boots.begin(), boots.end()), rounds);
  std::printf("floor (read the package files, open the module):            median %.2f ms, min %.2f ms\n", floor,
              *std::min_element(floors.begin(), floors.end()));
  std::printf("ratio boot / floor: %.2f (goal: at most 2, and the boot under 30 ms)\n", boot / floor);
  std::printf("first boot of the process, starting the desktop JVM: %.1f ms\n", first);
  std::printf("peak resident memory: %.1f MB before the first boot, %.1f MB after it (JVM included), %.1f MB after %d more\n",
              rssBefore, rssFirst, rssAll, rounds);
  return 0;
}
