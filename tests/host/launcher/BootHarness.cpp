/*
 * Boots the launch scene on a player the test steps frame by frame, and makes throwaway content
 * for it to boot from. A Boot puts the device, preferences and settings in place before it builds
 * the scene, and its destructor takes down the packages and component types that would otherwise
 * outlive the player. ContentFolder copies a stage, lets a test overwrite files, then packs the
 * result into a built-in folder whose path goes into BootOptions.
 */
#include "tests/host/launcher/BootHarness.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "assets/AssetPackageManager.h"
#include "assets/PackageBuilder.h"
#include "assets/PackageKeys.h"
#include "engine/ComponentRegistry.h"
#include "engine/DeviceProfile.h"
#include "engine/Screen.h"
#include "host/content/HotUpdateManager.h"
#include "host/launcher/LaunchScene.h"

namespace fs = std::filesystem;

// The names are noted before the player exists, so a type that a test registered beforehand counts
// as already there and survives this boot.
Boot::Boot(BootOptions options) : _typesBefore(ComponentRegistry::Names()) {
  _player = std::make_unique<Player>();
  auto device = DeviceProfile::Parse(options.device);
  if (!device) throw std::invalid_argument("no device " + options.device);
  Screen::UseDevice(*device);
  if (options.heldAtStart) Screen::Turn(*options.heldAtStart);
  if (options.preferences) options.preferences(_store.Store());
  LaunchSettings settings = LaunchSettings::Load(options.builtInFolder / LaunchSettings::FileName);
  // The option replaces the value from the settings file, so a test's log does not depend on what
  // was shipped.
  settings.OpenDebug = options.openDebug;
  LaunchScene::Configure(options.builtInFolder, _store.Dir(), settings);
  _launcher = &LaunchScene::Build(_player->GetScene(), settings);
  // A play mode the content update does not know: its run never starts.
  if (!options.runContent) HotUpdateManager::Instance->PlayMode = 9;
}

Boot::~Boot() {
  // Scene objects go first, while the packages and component types they came from still exist.
  _player.reset();
  AssetPackageManager::Shutdown();
  // Forgotten once nothing made from them is left, so that the tests pass in one process too.
  for (const auto& name : ComponentRegistry::Names())
    if (std::find(_typesBefore.begin(), _typesBefore.end(), name) == _typesBefore.end())
      ComponentRegistry::Unregister(name);
}

bool Boot::RunUntil(GameLauncher::BootState state, int maxFrames) {
  return _player->RunUntil([&] { return _launcher->GetBootState() >= state; }, maxFrames);
}

// Each operation is finished by stepping the player before the next one starts, because the
// manifest request needs the version found. These frames move the launcher too, so a test should
// take its start time after this returns.
std::shared_ptr<ResourcePackage> Boot::ReadyBuiltInPackage() {
  AssetPackageManager::Initialize();
  auto package = AssetPackageManager::FindPackage(HotUpdateManager::AssetBundlePackage);
  if (!package) package = AssetPackageManager::CreatePackage(HotUpdateManager::AssetBundlePackage);
  auto init = package->InitializeAsync(InitializeParameters::Offline(FileSystemParameters::BuiltIn()));
  _player->RunUntil([&] { return init->IsDone(); }, 100);
  if (!init->Succeeded()) throw std::runtime_error("built-in package: " + init->Error());
  auto version = package->RequestPackageVersionAsync(false);
  _player->RunUntil([&] { return version->IsDone(); }, 100);
  auto manifest = package->UpdatePackageManifestAsync(version->PackageVersion());
  _player->RunUntil([&] { return manifest->IsDone(); }, 100);
  if (!manifest->Succeeded()) throw std::runtime_error("built-in manifest: " + manifest->Error());
  return package;
}

namespace {
// Only names a path. The process id separates parallel runs and the counter separates calls: the
// first call in process 812 for "content" gives vorpel-content-812-1.
fs::path UniqueTemp(const std::string& what) {
  static int counter = 0;
  auto dir = fs::temp_directory_path() / ("vorpel-" + what + "-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(++counter));
  // Process ids come round again, and fs::copy fails on files left by an earlier run.
  fs::remove_all(dir);
  return dir;
}
}  // namespace

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, not
// an error.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ContentFolder::ContentFolder(const fs::path& stage) : _dir(UniqueTemp("content")) {
  fs::copy(stage, _dir, fs::copy_options::recursive);
}

ContentFolder::~ContentFolder() {
  // A destructor must not throw, so a failed delete ends up in this unread code.
  std::error_code ignored;
  fs::remove_all(_dir, ignored);
  if (!_builtInFolder.empty()) fs::remove_all(_builtInFolder, ignored);
}

// Replaces the whole file. The path must be relative, since joining an absolute one would drop
// _dir.
void ContentFolder::Write(const std::string& relative, const std::string& bytes) const {
  fs::create_directories((_dir / relative).parent_path());
  std::ofstream(_dir / relative, std::ios::binary | std::ios::trunc) << bytes;
}

void ContentFolder::Pack(const std::string& version, const fs::path& out) const {
  PackageBuilder::Options options;
  options.source = _dir;
  options.version = version;
  options.out = out;
  options.secretKey = PackageKeys::ReadKeyFile(VORPEL_PUBLISHER_KEY).secretKey;
  PackageBuilder::Build(options);
}

fs::path ContentFolder::MakeBuiltInFolder(const std::string& version) const {
  // Kept for the destructor to delete, so the returned folder lasts only as long as this object.
  const_cast<ContentFolder*>(this)->_builtInFolder = UniqueTemp("builtin");
  const fs::path shipped = VORPEL_BUILTIN_FOLDER;
  // Packing comes first because copying a single file does not create the folder it goes into.
  Pack(version, _builtInFolder);
  fs::copy(shipped / LaunchSettings::FileName, _builtInFolder / LaunchSettings::FileName);
  fs::copy(shipped / LaunchScene::ResourcesFolder, _builtInFolder / LaunchScene::ResourcesFolder,
           fs::copy_options::recursive);
  return _builtInFolder;
}
