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
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/AssetPackageManager.h"
#include "assets/Sha256.h"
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

// One read of the whole file into a buffer of its size: the fastest plain way to have its bytes.
std::vector<std::uint8_t> ReadAll(const fs::path& file) {
  std::vector<std::uint8_t> bytes(fs::file_size(file));
  std::ifstream in(file, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return bytes;
}

// One boot to the GameEntry copy: a fresh install in a new data folder, or a returning player's launch.
double BootOnce(const fs::path& builtIn, const fs::path& data) {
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

// The floor: the package's files read from disk, and the module opened from its bytes. With verify,
// each file is also hashed as the trust rules require of every load (SHA-256 against the manifest).
double FloorOnce(const fs::path& builtIn, const fs::path& modulePath, bool verify) {
  const auto begin = Clock::now();
  std::size_t total = 0;
  for (const auto& entry : fs::directory_iterator(builtIn)) {
    if (!entry.is_regular_file()) continue;
    auto bytes = ReadAll(entry.path());
    total += bytes.size();
    if (verify) {
      Sha256 hasher;
      hasher.Update(bytes.data(), bytes.size());
      if (hasher.FinishHex().empty()) throw std::runtime_error("hash");
    }
  }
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
  const double first = BootOnce(builtIn, dataRoot / "first");
  const double rssFirst = PeakRssMb();

  std::vector<double> boots, fresh, floors, verified;
  for (int i = 0; i < rounds; ++i) {
    // Interleaved, so that all of them see the same machine.
    floors.push_back(FloorOnce(builtIn, modulePath, false));
    verified.push_back(FloorOnce(builtIn, modulePath, true));
    boots.push_back(BootOnce(builtIn, dataRoot / "returning"));
    fresh.push_back(BootOnce(builtIn, dataRoot / ("fresh-" + std::to_string(i))));
  }
  const double rssAll = PeakRssMb();
  fs::remove_all(dataRoot);

  const double boot = Median(boots), floor = Median(floors);
  std::printf("boot to the GameEntry copy (virtual clock, built-in package, returning player): median %.2f ms, min %.2f ms (%d rounds)\n",
              boot, *std::min_element(boots.begin(), boots.end()), rounds);
  std::printf("the same as a fresh install (new data folder, preferences created):            median %.2f ms\n",
              Median(fresh));
  std::printf("floor (read the package files, open the module):                               median %.2f ms, min %.2f ms\n", floor,
              *std::min_element(floors.begin(), floors.end()));
  const double floorVerified = Median(verified);
  std::printf("floor with every file hashed (SHA-256, as each load is checked):              median %.2f ms\n",
              floorVerified);
  std::printf("ratio boot / floor: %.2f (goal: at most 2, and the boot under 30 ms)\n", boot / floor);
  std::printf("ratio boot / floor with hashing: %.2f\n", boot / floorVerified);
  std::printf("first boot of the process, starting the desktop JVM: %.1f ms\n", first);
  std::printf("peak resident memory: %.1f MB before the first boot, %.1f MB after it (JVM included), %.1f MB after %d more\n",
              rssBefore, rssFirst, rssAll, rounds);
  return 0;
}
