#include "assets/AssetPackageManager.h"

#include <chrono>
#include <map>
#include <stdexcept>
#include <vector>

#include "assets/HttpClient.h"
#include "assets/PackageState.h"
#include "engine/EngineLog.h"
#include "engine/Player.h"

namespace {

struct ManagerState {
  AssetSettings settings;
  bool initialized = false;
  std::map<std::string, std::shared_ptr<ResourcePackage>> packages;
  std::shared_ptr<ResourcePackage> defaultPackage;
  std::vector<std::shared_ptr<PackageOperation>> running;
  std::unique_ptr<HttpClient> http;
  // The player whose frames drive us. The registered processor holds the token, so it expires with
  // that player, and a new player (tests make many) gets a new registration.
  Player* player = nullptr;
  std::weak_ptr<int> token;
  int processorId = 0;
};

ManagerState& State() {
  static ManagerState state;
  return state;
}

void EnsureProcessor() {
  auto& s = State();
  if (!Player::Exists()) return;
  Player& current = Player::Current();
  if (s.player == &current && !s.token.expired()) return;
  auto token = std::make_shared<int>(0);
  s.player = &current;
  s.token = token;
  s.processorId = current.AddFrameProcessor([token] { AssetPackageManager::Process(); });
}

}  // namespace

void AssetPackageManager::Configure(AssetSettings settings) { State().settings = std::move(settings); }

const AssetSettings& AssetPackageManager::Settings() { return State().settings; }

void AssetPackageManager::Initialize() {
  auto& s = State();
  if (s.initialized) {
    EngineLog::Warning("The asset package manager is already initialised.");
    EnsureProcessor();
    return;
  }
  s.initialized = true;
  EnsureProcessor();
}

bool AssetPackageManager::IsInitialized() { return State().initialized; }

std::shared_ptr<ResourcePackage> AssetPackageManager::FindPackage(const std::string& name) {
  auto& packages = State().packages;
  auto it = packages.find(name);
  return it == packages.end() ? nullptr : it->second;
}

std::shared_ptr<ResourcePackage> AssetPackageManager::CreatePackage(const std::string& name) {
  auto& s = State();
  if (!s.initialized) throw std::logic_error("the asset package manager is not initialised");
  if (s.packages.count(name)) throw std::logic_error("package " + name + " already exists");
  // The name becomes part of file names and addresses.
  if (!PackageManifest::IsPlainName(name)) throw std::logic_error("\"" + name + "\" is not a usable package name");
  auto package = std::make_shared<ResourcePackage>(name);
  s.packages.emplace(name, package);
  return package;
}

std::shared_ptr<ResourcePackage> AssetPackageManager::GetPackage(const std::string& name) {
  auto package = FindPackage(name);
  if (!package) throw std::logic_error("no package named " + name);
  return package;
}

void AssetPackageManager::SetDefaultPackage(const std::shared_ptr<ResourcePackage>& package) {
  State().defaultPackage = package;
}

std::shared_ptr<ResourcePackage> AssetPackageManager::DefaultPackage() { return State().defaultPackage; }

bool AssetPackageManager::RemovePackage(const std::string& name) {
  auto& s = State();
  auto it = s.packages.find(name);
  if (it == s.packages.end()) return false;
  auto phase = it->second->State()->phase;
  if (phase == PackageState::Phase::Initialized || phase == PackageState::Phase::Initializing) {
    EngineLog::Warning("Package " + name + " must be destroyed before it is removed.");
    return false;
  }
  if (s.defaultPackage == it->second) s.defaultPackage.reset();
  s.packages.erase(it);
  return true;
}

std::shared_ptr<AssetHandle> AssetPackageManager::LoadAssetSync(const std::string& location, AssetType type) {
  auto package = DefaultPackage();
  if (!package) throw std::logic_error("no default package is set");
  return package->LoadAssetSync(location, type);
}

std::shared_ptr<AssetHandle> AssetPackageManager::LoadAssetAsync(const std::string& location, AssetType type, int priority) {
  auto package = DefaultPackage();
  if (!package) throw std::logic_error("no default package is set");
  return package->LoadAssetAsync(location, type, priority);
}

void AssetPackageManager::Shutdown() {
  auto& s = State();
  auto running = std::move(s.running);
  s.running.clear();
  for (auto& op : running)
    if (!op->IsDone()) op->Abort("the asset package manager was shut down");
  if (s.player && !s.token.expired() && Player::Exists() && &Player::Current() == s.player)
    s.player->RemoveFrameProcessor(s.processorId);
  s.token.reset();
  s.http.reset();
  s.packages.clear();
  s.defaultPackage.reset();
  s.initialized = false;
  s.player = nullptr;
  s.settings = AssetSettings{};
}

void AssetPackageManager::Run(const std::shared_ptr<PackageOperation>& operation) {
  operation->MarkProcessing();
  State().running.push_back(operation);
  EnsureProcessor();
}

HttpClient& AssetPackageManager::Http() {
  auto& s = State();
  if (!s.http) s.http = std::make_unique<HttpClient>();
  return *s.http;
}

void AssetPackageManager::Process() {
  auto& s = State();
  // Operations started during this frame's processing run from the next frame on.
  const auto running = s.running;
  auto tick = [&] {
    for (auto& op : running) {
      if (op->IsDone()) continue;
      // A step that throws ends its operation with that error rather than repeating every frame.
      try {
        op->Tick();
      } catch (const std::exception& e) {
        op->Fail(e.what());
      } catch (...) {
        op->Fail("unknown error");
      }
    }
  };
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration<double, std::milli>(s.settings.networkTimePerFrameMs);
  if (s.http) s.http->Poll();
  tick();
  while (s.http && s.http->ActiveCount() > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    s.http->Wait(static_cast<int>(left));
    s.http->Poll();
    tick();
  }
  std::erase_if(s.running, [](const std::shared_ptr<PackageOperation>& op) { return op->IsDone(); });
}
