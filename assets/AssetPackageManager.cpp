/*
 * Keeps one process-wide registry of packages and steps their operations once per player frame.
 * Run queues an operation and makes sure the current player has a frame processor; that processor
 * calls Process, which delivers transfers, ticks the queued operations and drops the finished
 * ones. Packages can be created only after Initialize, while Configure works at any time. The
 * transfer thread is made on demand, and ends when found idle, at Shutdown, or when the player's
 * processor is destroyed.
 */
#include "assets/AssetPackageManager.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <vector>

#include "assets/TransferThread.h"
#include "assets/PackageState.h"
#include "engine/EngineLog.h"
#include "engine/Player.h"

namespace {

// Declared ahead because ManagerState holds a weak pointer to it, while its destructor needs
// State().
struct PlayerBinding;

struct ManagerState {
  AssetSettings settings;
  bool initialized = false;
  std::map<std::string, std::shared_ptr<ResourcePackage>> packages;
  std::shared_ptr<ResourcePackage> defaultPackage;
  // Shared ownership keeps a started operation alive until it is done, even if its caller drops
  // the handle.
  std::vector<std::shared_ptr<PackageOperation>> running;
  std::unique_ptr<TransferThread> transfers;
  // The player whose frames drive us. The registered processor holds the token, so it expires with
  // that player, and a new player (tests make many) gets a new registration.
  Player* player = nullptr;
  // Must stay weak: a strong pointer would keep the binding alive after its player, so the token
  // would never expire and the binding would not stop the thread.
  std::weak_ptr<PlayerBinding> token;
  int processorId = 0;
};

ManagerState& State() {
  static ManagerState state;
  return state;
}

// Held by the frame processor: when the player goes, so does the transfer thread.
struct PlayerBinding {
  ~PlayerBinding() { State().transfers.reset(); }
};

void EnsureProcessor() {
  auto& s = State();
  if (!Player::Exists()) return;
  Player& current = Player::Current();
  // The address alone is not enough, since a new player may be allocated where the old one was;
  // the expired token tells them apart.
  if (s.player == &current && !s.token.expired()) return;
  auto token = std::make_shared<PlayerBinding>();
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
    // A repeated call still registers with a player created since the first one.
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

// Null is accepted and leaves no default, after which LoadAssetSync and LoadAssetAsync throw.
void AssetPackageManager::SetDefaultPackage(const std::shared_ptr<ResourcePackage>& package) {
  State().defaultPackage = package;
}

std::shared_ptr<ResourcePackage> AssetPackageManager::DefaultPackage() { return State().defaultPackage; }

bool AssetPackageManager::RemovePackage(const std::string& name) {
  auto& s = State();
  auto it = s.packages.find(name);
  if (it == s.packages.end()) return false;
  auto phase = it->second->State()->phase;
  // Only these two phases block removal; a package in another phase is dropped from the registry.
  if (phase == PackageState::Phase::Initialized || phase == PackageState::Phase::Initializing) {
    EngineLog::Warning("Package " + name + " must be destroyed before it is removed.");
    return false;
  }
  // Otherwise the default would keep the removed package alive and loads would still reach it.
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
  // The list is taken out first, so an abort that starts another operation cannot change the
  // vector being walked.
  auto running = std::move(s.running);
  s.running.clear();
  for (auto& op : running)
    if (!op->IsDone()) op->Abort("the asset package manager was shut down");
  // The stored pointer may outlive its player, so it is used only once the token is alive and the
  // current player has the same address.
  if (s.player && !s.token.expired() && Player::Exists() && &Player::Current() == s.player)
    s.player->RemoveFrameProcessor(s.processorId);
  s.token.reset();
  // Needed for a thread started without a player, which no binding would stop.
  s.transfers.reset();
  s.packages.clear();
  s.defaultPackage.reset();
  s.initialized = false;
  s.player = nullptr;
  s.settings = AssetSettings{};
}

// Calls EnsureProcessor each time because the player may have appeared or changed since
// Initialize. Without a player the operation stays queued until Process runs.
void AssetPackageManager::Run(const std::shared_ptr<PackageOperation>& operation) {
  operation->MarkProcessing();
  State().running.push_back(operation);
  EnsureProcessor();
}

// Do not keep the reference across frames: the thread object can be destroyed when idle, and the
// next call then makes a new one.
TransferThread& AssetPackageManager::Transfers() {
  auto& s = State();
  if (!s.transfers) s.transfers = std::make_unique<TransferThread>();
  return *s.transfers;
}

TransferThread* AssetPackageManager::TransfersIfRunning() { return State().transfers.get(); }

TransferLimits AssetPackageManager::Limits() {
  const AssetSettings& settings = Settings();
  TransferLimits limits;
  limits.connectTimeoutSeconds = settings.connectTimeoutSeconds;
  limits.minimumBytesPerSecond = settings.minimumBytesPerSecond;
  limits.slowSeconds = settings.stallTimeoutSeconds;
  limits.maxErrorBodyBytes = settings.maxErrorBodyBytes;
  limits.caBundle = settings.caBundle.string();
  return limits;
}

void AssetPackageManager::StopTransfersWhenIdle() {
  auto& s = State();
  if (s.transfers && !s.transfers->Busy()) s.transfers.reset();
}

bool AssetPackageManager::TransfersRunning() { return State().transfers != nullptr; }

std::string AssetPackageManager::DescribeWaitingTransfers() {
  auto& s = State();
  if (!s.transfers) return {};
  std::string out;
  auto add = [&](const std::string& name, std::uint64_t received, const std::string& of, double idleSeconds) {
    char idle[32];
    std::snprintf(idle, sizeof idle, "%.1f", idleSeconds);
    if (!out.empty()) out += "; ";
    out += name + ": " + std::to_string(received) + of + " bytes, nothing received for " + idle + " s";
  };
  const auto now = std::chrono::steady_clock::now();
  for (const auto& fetch : s.transfers->Fetches()) {
    // The query is cut first, so a slash inside it cannot be taken for the last path separator:
    // "a/list.txt?p=x/y" gives "list.txt". Without a question mark or a slash, the whole text is
    // kept.
    std::string name = fetch->url.substr(0, fetch->url.find('?'));
    name = name.substr(name.rfind('/') + 1);
    // lastActivity holds a bare steady-clock tick count, so it can only be compared with that same
    // clock.
    const std::chrono::steady_clock::time_point last{std::chrono::steady_clock::duration(fetch->lastActivity.load())};
    add(name, fetch->bytesSeen.load(), "", std::chrono::duration<double>(now - last).count());
  }
  for (const auto& job : s.transfers->Jobs()) {
    DownloadJob::Waiting w = job->LongestWaiting();
    // An empty name means the job has no waiting file to report. Otherwise the entry reads like
    // "a.bin: 1024 of 4096 bytes, nothing received for 2.5 s".
    if (!w.fileName.empty()) add(w.fileName, w.received, " of " + std::to_string(w.size), w.idleSeconds);
  }
  return out;
}

void AssetPackageManager::Process() {
  auto& s = State();
  // Delivery precedes the ticks, so operations stepped in this frame already see its results.
  if (s.transfers) s.transfers->Deliver();
  // Operations started during this frame's processing run from the next frame on.
  const auto running = s.running;
  for (auto& op : running) {
    // An earlier operation's tick may have finished this one since the copy was made. The copy
    // also keeps the loop valid if a tick calls Shutdown.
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
  // Works on the live list, not the copy, so operations added during the loop stay queued.
  std::erase_if(s.running, [](const std::shared_ptr<PackageOperation>& op) { return op->IsDone(); });
}
