/*
 * Runs a hot update inside the test process and gathers what it did. ContentSource collects assets
 * and builds a signed package from them into a folder a server can serve. UpdateRun then points
 * preferences, package settings and a player scene at one data folder, and steps the player until
 * the update calls back or no routine is left. These settings and the activity's call list are
 * process-wide, so runs go one after another, each destroyed before the next is made. The rest
 * reads back the recorded native calls and the files on disk.
 */
#include "tests/host/content/UpdateHarness.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <ostream>
#include <thread>

#include "assets/AssetPackageManager.h"
#include "assets/PackageBuilder.h"
#include "engine/JavaBridge.h"
#include "host/bridge/AotNativePluginManager.h"
#include "host/bridge/HotUpdateCallAotBirdge.h"
#include "host/launcher/GameLauncher.h"
#include "tests/host/content/TestSupport.h"

namespace vorpel_test {

std::ostream& operator<<(std::ostream& out, const NativeCall& call) {
  return out << call.method << "(" << call.arguments << ")";
}

namespace {
JavaObject Activity() { return JavaClass(AotNativePluginManager::PlayerClassName).GetStaticObject("currentActivity"); }

// The activity prints one string argument as "\"text\"" with backslash escapes.
std::string Unquote(const std::string& printed) {
  // Text without both quotes, such as a number or several arguments ending otherwise, is returned
  // as printed.
  if (printed.size() < 2 || printed.front() != '"' || printed.back() != '"') return printed;
  std::string out;
  for (std::size_t i = 1; i + 1 < printed.size(); ++i) {
    // Skips the backslash and keeps the character after it, so "a\"b" in quotes gives a"b, and \n
    // would give a plain n. The bound stops a backslash just before the closing quote from pulling
    // that quote into the result.
    if (printed[i] == '\\' && i + 2 < printed.size()) ++i;
    out += printed[i];
  }
  return out;
}
}  // namespace

std::vector<NativeCall> NativeCalls() {
  std::vector<NativeCall> out;
  JavaObject activity = Activity();
  // The count is read once, so a call recorded while the loop runs is left out.
  int count = activity.CallInt("CallCount");
  for (int i = 0; i < count; ++i)
    out.push_back({*activity.CallString("CallMethod", {i}), *activity.CallString("CallArguments", {i})});
  return out;
}

void ClearNativeCalls() { Activity().Call("ClearCalls"); }

std::vector<std::string> LongTips() {
  std::vector<std::string> out;
  for (const auto& c : NativeCalls())
    if (c.method == "ShowLongTips") out.push_back(Unquote(c.arguments));
  return out;
}

std::vector<std::string> AnalyticsEvents() {
  std::vector<std::string> out;
  for (const auto& c : NativeCalls())
    if (c.method == "LogEvent") out.push_back(Unquote(c.arguments));
  return out;
}

ContentSource::ContentSource(std::filesystem::path folder, PackageKeys keys)
    : _folder(std::move(folder)), _keys(std::move(keys)) {
  std::filesystem::create_directories(_folder);
}

void ContentSource::Put(const std::string& location, const std::string& bytes, const std::string& type) {
  // Hashing the location gives a flat file name whatever slashes it holds, and the same name each
  // time, so a second Put overwrites the first one's bytes.
  std::string path = "files/" + std::to_string(std::hash<std::string>{}(location)) + ".bin";
  WriteFile(_folder / path, bytes);
  // Without this, putting a location again would list it twice in the next package. The replaced
  // entry moves to the end of the list.
  std::erase_if(_assets, [&](const auto& a) { return a.first == location; });
  _assets.emplace_back(location, path + "|" + type);
}

std::filesystem::path ContentSource::VersionFolder(const std::filesystem::path& serverRoot) {
  return serverRoot / "PC" / HotUpdateManager::ApplicationVersion;
}

PackageManifest ContentSource::Publish(const std::filesystem::path& serverRoot, const std::string& version) const {
  return PublishInto(VersionFolder(serverRoot), version);
}

PackageManifest ContentSource::PublishInto(const std::filesystem::path& folder, const std::string& version, std::int64_t signedAt) const {
  nlohmann::json content;
  content["package"] = HotUpdateManager::AssetBundlePackage;
  content["assets"] = nlohmann::json::array();
  for (const auto& [location, pathAndType] : _assets) {
    // The path is built from digits and fixed text, so the first bar is the separator:
    // "files/123.bin|atlas" splits at 13 into "files/123.bin" and "atlas".
    auto bar = pathAndType.find('|');
    content["assets"].push_back(
        {{"location", location}, {"path", pathAndType.substr(0, bar)}, {"type", pathAndType.substr(bar + 1)}});
  }
  WriteFile(_folder / PackageBuilder::ContentFileName, content.dump(2));
  PackageBuilder::Options options;
  options.source = _folder;
  options.version = version;
  options.out = folder;
  options.secretKey = _keys.secretKey;
  options.signedAt = signedAt;
  return PackageBuilder::Build(options);
}

UpdateRun::UpdateRun(Options options) : _options(std::move(options)) {
  _log = std::make_unique<LogCapture>();
  std::filesystem::create_directories(_options.data);
  _prefs = std::make_unique<Preferences>(Preferences::FileIn(_options.data));
  // Only a raw pointer is handed over. This object keeps ownership, so the destructor has to
  // withdraw it before _prefs is freed.
  Preferences::SetCurrent(_prefs.get());

  AssetSettings settings;
  settings.builtInRoot = _options.builtIn;
  settings.dataRoot = _options.data;
  settings.manifestPublicKey = _options.publicKeyHex;
  settings.caBundle = _options.caBundle;
  settings.contentSourceRoot = _options.contentSource;
  settings.appVersion = _options.appVersion;
  settings.freeSpaceMargin = _options.freeSpaceMargin;
  settings.connectTimeoutSeconds = 3;
  settings.stallTimeoutSeconds = _options.stallTimeoutSeconds;
  settings.minimumBytesPerSecond = _options.minimumBytesPerSecond;
  settings.maxErrorBodyBytes = _options.maxErrorBodyBytes;
  AssetPackageManager::Configure(settings);

  _player = std::make_unique<Player>();
  // The launcher only carries the debug switch here: it is not in the scene, so no boot runs.
  _launcher = std::make_shared<GameLauncher>();
  _launcher->OpenDebug = true;
  GameLauncher::Instance = _launcher.get();
  auto& scene = _player->GetScene();
  scene.CreateObject(HotUpdateCallAotBirdge::SceneObjectName).AddComponent<HotUpdateCallAotBirdge>();
  _manager = &scene.CreateObject("HotUpdateManager").AddComponent<HotUpdateManager>(_options.server);
  _manager->PlayMode = 2;
  _manager->RequestTimeoutSeconds = _options.timeoutSeconds;
  // The callback holds this, so the object must stay at its address while the manager lives.
  _manager->DownloadProcess = [this](std::int32_t totalCount, std::int32_t currentCount, std::int64_t totalBytes,
                                     std::int64_t currentBytes) {
    progress.push_back({totalCount, currentCount, totalBytes, currentBytes});
  };
  // Comes last, so that calls left by an earlier run or made during this setup aren't counted as
  // this run's.
  ClearNativeCalls();
}

UpdateRun::~UpdateRun() {
  AssetPackageManager::Shutdown();
  _player.reset();
  // Cleared only if it still points at this run's launcher, so an instance set by someone else
  // since then is left alone.
  if (GameLauncher::Instance == _launcher.get()) GameLauncher::Instance = nullptr;
  Preferences::SetCurrent(nullptr);
}

void UpdateRun::Start() {
  _started = true;
  _manager->StartHotUpdate(
      [this](std::shared_ptr<ResourcePackage> p, bool update) {
        ++successCalls;
        // Read inside the callback to keep the value of that moment, whatever is recorded later.
        gameVersionAtSuccess = GameVersion();
        hasUpdate = update;
        package = std::move(p);
      },
      [this] { ++failCalls; });
}

// The limit is real time, not the player's clock. The condition is tested only after a step, so
// one that already holds still costs a step, and a limit of zero returns false without stepping.
bool UpdateRun::StepUntil(const std::function<bool()>& done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    _player->Step();
    if (done()) return true;
    // The virtual clock runs ahead of the network; a short pause keeps this loop from spinning.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// True means the run ended, not that it succeeded: a run whose routines finish without either
// callback also returns true, so check the counters. They are never reset here, so a later call on
// the same object returns after one step.
bool UpdateRun::RunToEnd(double seconds) {
  if (!_started) Start();
  return StepUntil([this] { return successCalls + failCalls > 0 || _player->RunningRoutineCount() == 0; }, seconds);
}

std::vector<std::filesystem::path> FindFiles(const std::filesystem::path& root, const std::string& name) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  // A root that doesn't exist sets ec and gives an empty result; an error midway ends the walk
  // with what was found so far.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != decltype(it){}; it.increment(ec))
    if (it->is_regular_file() && it->path().filename() == name) out.push_back(it->path());
  return out;
}

std::vector<std::filesystem::path> FindPartials(const std::filesystem::path& root, const std::string& prefix) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != decltype(it){}; it.increment(ec)) {
    auto n = it->path().filename().string();
    // Matches names that start with the prefix but are longer: for "abc", "abc.tmp" counts, while
    // "abc" itself and "xabc" don't.
    if (it->is_regular_file() && n != prefix && n.rfind(prefix, 0) == 0) out.push_back(it->path());
  }
  return out;
}

}  // namespace vorpel_test
