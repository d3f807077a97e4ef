/*
 * Carries out the work of the asset-package manager as operations that share one PackageState:
 * initialising a package, asking for its version, activating a manifest, clearing its cache and
 * destroying it. Initialisation comes first, since it sets the mode, the built-in manifest, the
 * cache and the remote addresses that the others use. Version and manifest requests may need a
 * server, so they share a fetch that tries the main address and then the fallback, with Accept
 * judging each answer. Their result arrives in a callback rather than in Tick. Destruction aborts
 * the package's unfinished operations before it releases the shared state.
 */
#include "assets/PackageOperations.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "assets/AssetPackageManager.h"
#include "assets/TransferThread.h"
#include "assets/PackageState.h"
#include "engine/EngineLog.h"
#include "engine/WholeRead.h"
#include "text/TextCodec.h"

namespace fs = std::filesystem;

namespace {

// A version name has at most 255 bytes, so this leaves ample room for surrounding white space. It
// bounds both the file in a package folder and the server's answer.
constexpr std::uint64_t MaxVersionFileBytes = 4096;
constexpr std::uint64_t MaxManifestBytes = PackageManifest::MaxSignedBytes;

// The shipped manifest into the cache, as each start finds it: an app update ships a package of its
// own under the same version name, and the copy an older build made must not stand for it.
void CopyBuiltInManifest(PackageState& state) {
  // Needs state.cache and the built-in version to be set already.
  const std::string name = PackageManifest::ManifestFileName(state.name, state.builtInVersion);
  const auto shipped = ReadRegularFile(state.builtInRoot / name, MaxManifestBytes);
  // A cached copy that is absent also compares unequal and is stored, while an identical one saves
  // the write. If the shipped file cannot be read, the cache is left as it is.
  if (shipped && state.cache->ReadManifest(name) != shipped) state.cache->StoreManifest(name, *shipped);
}

// A file of a package folder, read only as a regular file of a bounded size: a pipe at the name would
// hold the boot before any of its limits, and a huge file its memory. Nothing where there is no file
// of that name; ManifestError naming `what` where it cannot be read.
std::optional<std::string> ReadFolderFile(const fs::path& file, std::uint64_t limit, const std::string& what) {
  std::string bytes;
  const int error = ReadWholeRegularFile(file, bytes, limit);
  // Only a missing name counts as absence. A permission error, for instance, goes on to throw, so
  // an unreadable version file is not taken for a folder without a version.
  if (error == ENOENT) return std::nullopt;
  if (error == EINVAL) throw ManifestError(what + " is not a file (" + file.string() + ")");
  if (error == EFBIG) throw ManifestError(what + " is larger than such a file can be (" + file.string() + ")");
  if (error) throw ManifestError(what + " cannot be read: " + std::strerror(error) + " (" + file.string() + ")");
  return bytes;
}

// A package whose initialisation failed is put back to the New phase, so it gets the second
// message, like one that was never initialised.
std::string NotUsable(const PackageState& state) {
  if (state.phase == PackageState::Phase::Destroyed) return "package " + state.name + " was destroyed";
  return "package " + state.name + " is not initialised";
}

// Reads the version and manifest of a package folder (shipped with the app or simulated); a folder
// without a version file holds no version of the package.
void LoadPackageFolder(PackageState& state, const fs::path& root, bool checkSignature) {
  // Returning without a built-in manifest is not an error here. Callers that need one test
  // state.builtInManifest afterwards.
  state.builtInRoot = root;
  auto versionText = ReadFolderFile(root / PackageManifest::VersionFileName(state.name), MaxVersionFileBytes,
                                    "the built-in version file of " + state.name);
  if (!versionText) return;
  auto parsed = PackageManifest::ParseVersionFile(*versionText);
  if (!parsed) throw ManifestError("the built-in version file of " + state.name + " is damaged");
  const std::string version = *parsed;
  const std::string manifestName = PackageManifest::ManifestFileName(state.name, version);
  auto manifestText = ReadFolderFile(root / manifestName, MaxManifestBytes, "the built-in manifest " + manifestName);
  if (!manifestText) throw ManifestError("the built-in manifest " + manifestName + " is missing");
  PackageManifest manifest =
      checkSignature ? PackageManifest::ParseSigned(*manifestText, AssetPackageManager::Settings().manifestPublicKey,
                                                    state.name, version)
                     : PackageManifest::ParseUnsigned(*manifestText);
  // ParseSigned already makes these two comparisons; without a signature check they have to be
  // made here.
  if (!checkSignature && (manifest.packageName != state.name || manifest.packageVersion != version))
    throw ManifestError("the simulated build in " + root.string() + " is not package " + state.name + " " + version);
  // Version and manifest are set together at the very end, so an exception above changes neither.
  state.builtInVersion = version;
  state.builtInManifest = std::make_shared<PackageManifest>(std::move(manifest));
}

// The changing number makes each address new, so a cache on the way does not answer with an old
// copy. An address without a query gets "?t=" and the milliseconds, one that already has a query
// gets "&t=".
std::string WithTimeQuery(const std::string& url) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return url + (url.find('?') == std::string::npos ? "?" : "&") + "t=" + std::to_string(ms);
}

// "timeout" and "not found" give "timeout; fallback: not found", while two equal errors are
// reported once.
std::string Combine(const std::string& mainError, const std::string& fallbackError) {
  if (fallbackError.empty() || fallbackError == mainError) return mainError;
  return mainError + "; fallback: " + fallbackError;
}

}  // namespace

// ---- initialisation ----

InitializePackageOperation::InitializePackageOperation(std::shared_ptr<PackageState> package, InitializeParameters parameters)
    : _package(std::move(package)), _parameters(std::move(parameters)) {}

// Finishes within a single call. Problems in any mode are thrown inside the block and end in one
// place, which undoes the partial setup and fails the operation.
void InitializePackageOperation::Tick() {
  PackageState& state = *_package;
  const AssetSettings& settings = AssetPackageManager::Settings();
  std::string error;
  try {
    switch (_parameters.mode) {
      case PlayMode::EditorSimulation:
        if (!_parameters.editor) throw std::runtime_error("editor simulation needs editor file-system parameters");
        LoadPackageFolder(state, _parameters.editor->Root(), false);
        if (!state.builtInManifest) throw std::runtime_error("no simulated build of " + state.name + " in " + _parameters.editor->Root().string());
        // Records that this manifest was loaded without verifying its signature.
        state.builtInUnchecked = true;
        break;
      case PlayMode::Offline: {
        if (!_parameters.builtIn) throw std::runtime_error("offline mode needs built-in file-system parameters");
        // An empty root in the parameters means the one from the settings.
        fs::path root = _parameters.builtIn->Root().empty() ? settings.builtInRoot : _parameters.builtIn->Root();
        LoadPackageFolder(state, root, true);
        if (!state.builtInManifest) throw std::runtime_error("no built-in version of " + state.name + " in " + root.string());
        break;
      }
      case PlayMode::Host: {
        if (!_parameters.builtIn || !_parameters.cache)
          throw std::runtime_error("host mode needs built-in and cache file-system parameters");
        if (!_parameters.cache->Remote()) throw std::runtime_error("the cache file system has no remote addresses");
        fs::path builtInRoot = _parameters.builtIn->Root().empty() ? settings.builtInRoot : _parameters.builtIn->Root();
        // In host mode a built-in version is optional, because content can come from the server. A
        // folder that names a version but has a damaged or missing manifest still fails the
        // initialisation.
        if (!builtInRoot.empty()) LoadPackageFolder(state, builtInRoot, true);
        fs::path cacheRoot = _parameters.cache->Root();
        if (cacheRoot.empty()) {
          if (settings.dataRoot.empty()) throw std::runtime_error("no data folder is set for the package cache");
          cacheRoot = settings.dataRoot / "PackageCache";
        }
        // The package name is part of the path, so packages do not share a cache folder.
        state.cache.emplace(cacheRoot / state.name, settings.appVersion,
                            _parameters.cache->IntParameter(FileSystemParameters::InstallClearModeKey,
                                                            FileSystemParameters::InstallClearManifestsOnly));
        state.remote = _parameters.cache->Remote();
        if (settings.verifyLocalFiles) state.verification = state.VerifyLocalFiles();
        // Has to follow the creation of the cache, which it writes to, and the loading of the
        // built-in manifest, which it copies.
        if (state.builtInManifest && _parameters.builtIn->BoolParameter(FileSystemParameters::CopyBuiltInManifest, false))
          CopyBuiltInManifest(state);
        break;
      }
      default:
        throw std::runtime_error("play mode " + std::to_string(static_cast<int>(_parameters.mode)) + " is not supported");
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) {
    // The failure may have come after the cache or the built-in manifest was set, so these are
    // released again and the package counts as not initialised.
    state.phase = PackageState::Phase::New;
    state.cache.reset();
    state.remote.reset();
    state.builtInManifest.reset();
    state.builtInVersion.clear();
    Fail("Failed to initialise package " + state.name + ": " + error);
    return;
  }
  // Reached only when nothing failed, so the phase never says Initialized over a half-built state.
  state.mode = _parameters.mode;
  state.phase = PackageState::Phase::Initialized;
  Succeed();
}

// ---- fetches with a fallback ----

FallbackFetchOperation::FallbackFetchOperation(std::shared_ptr<PackageState> package, int timeoutSeconds)
    : _package(std::move(package)), _timeoutSeconds(timeoutSeconds) {}

// An operation can be dropped while its transfer is still running; cancelling stops work whose
// result nobody would receive.
FallbackFetchOperation::~FallbackFetchOperation() {
  if (_fetch && !_fetch->done)
    if (TransferThread* transfers = AssetPackageManager::TransfersIfRunning()) transfers->Cancel(_fetch);
}

// Should the callback still run after this, it finds the operation done and leaves its outcome
// alone.
void FallbackFetchOperation::Abort(const std::string& reason) {
  if (TransferThread* transfers = AssetPackageManager::TransfersIfRunning()) transfers->Cancel(_fetch);
  Fail(reason);
}

// Makes one attempt. The callback of a main attempt calls this again with fallback set, and that
// of a fallback attempt does not, so there are at most two.
void FallbackFetchOperation::Fetch(const std::string& fileName, std::uint64_t maxBodyBytes, bool timeQuery, bool fallback) {
  PackageState& state = *_package;
  std::string url = fallback ? state.remote->FallbackUrl(fileName) : state.remote->MainUrl(fileName);
  _fetch = std::make_shared<HttpFetch>();
  _fetch->url = timeQuery ? WithTimeQuery(url) : url;
  _fetch->timeoutSeconds = _timeoutSeconds;
  _fetch->maxBodyBytes = maxBodyBytes;
  _fetch->limits = AssetPackageManager::Limits();
  // The operation owns the fetch and the fetch owns this callback, so a strong pointer would form
  // a cycle and neither would be freed.
  std::weak_ptr<PackageOperation> weak = std::static_pointer_cast<PackageOperation>(shared_from_this());
  _fetch->onDone = [this, weak, fileName, maxBodyBytes, timeQuery, fallback](HttpFetch& fetch) {
    auto alive = weak.lock();
    // The lock comes before any use of this and keeps the operation alive to the end of the
    // callback. IsDone covers an operation that was aborted in the meantime.
    if (!alive || IsDone()) return;
    // Starts as the transfer's own error, and Accept replaces it when a body arrived but was
    // refused. Such a refusal also leads to the fallback address.
    std::string error = fetch.error;
    if (fetch.ok && Accept(fetch, error)) return Succeed();
    if (!fallback) {
      // Kept so that the final message can give both reasons if the fallback fails too.
      _mainError = error;
      return Fetch(fileName, maxBodyBytes, timeQuery, true);
    }
    Fail(FailurePrefix() + Combine(_mainError, error));
  };
  AssetPackageManager::Transfers().Start(_fetch);
}

// ---- version request ----

RequestPackageVersionOperation::RequestPackageVersionOperation(std::shared_ptr<PackageState> package, bool appendTimeTicks,
                                                               int timeoutSeconds)
    : FallbackFetchOperation(std::move(package), timeoutSeconds), _appendTimeTicks(appendTimeTicks) {}

void RequestPackageVersionOperation::Tick() {
  // Tick keeps being called each frame until the callback finishes the operation, and without this
  // flag each call would start another fetch.
  if (_started) return;
  _started = true;
  PackageState& state = *_package;
  if (!state.Usable()) return Fail(NotUsable(state));
  // Outside host mode the only version is the built-in one, so no server is asked.
  if (state.mode != PlayMode::Host) {
    if (state.builtInVersion.empty()) return Fail("package " + state.name + " has no built-in version");
    _version = state.builtInVersion;
    return Succeed();
  }
  Fetch(PackageManifest::VersionFileName(state.name), MaxVersionFileBytes, _appendTimeTicks);
}

bool RequestPackageVersionOperation::Accept(const HttpFetch& fetch, std::string& error) {
  auto version = PackageManifest::ParseVersionFile(fetch.body);
  if (!version) {
    // Uses the same four characters as ParseVersionFile, so a blank file can be told from one
    // whose text is not a plain name.
    const bool empty = fetch.body.find_first_not_of(" \t\r\n") == std::string::npos;
    error = "the version file at " + fetch.url + (empty ? " is empty, so it holds no valid version" : " holds no valid version");
    return false;
  }
  _version = *version;
  return true;
}

std::string RequestPackageVersionOperation::FailurePrefix() const {
  return "Failed to request the version of package " + _package->name + ": ";
}

// ---- manifest update ----

UpdatePackageManifestOperation::UpdatePackageManifestOperation(std::shared_ptr<PackageState> package, std::string version,
                                                               int timeoutSeconds, bool recorded)
    : FallbackFetchOperation(std::move(package), timeoutSeconds), _version(std::move(version)), _recorded(recorded) {}

// In host mode the manifest is sought in the cache, then among the shipped content, then on the
// server. The first two finish within this call.
void UpdatePackageManifestOperation::Tick() {
  if (_started) return;
  _started = true;
  PackageState& state = *_package;
  if (!state.Usable()) return Fail(NotUsable(state));
  // The version has not been checked yet at this point, so messages show an excerpt of it.
  const std::string prefix = "Failed to update the manifest of " + state.name + " to version \"" + TextCodec::Excerpt(_version) + "\": ";
  // Must come before the version becomes part of a cache file name and an address.
  if (!PackageManifest::IsPlainName(_version)) return Fail(prefix + "not a valid version");

  if (state.mode != PlayMode::Host) {
    if (!state.builtInManifest || state.builtInVersion != _version)
      return Fail(prefix + "only the built-in version \"" + state.builtInVersion + "\" is available");
    state.activeManifest = state.builtInManifest;
    return Succeed();
  }

  // The device's recorded version is its own; any other was named by a server, the shipped one too
  // (which would take the device back to the app's first content).
  const bool shipped = state.builtInManifest && state.builtInVersion == _version;
  // An empty string means the manifest may be used. The recorded version passes without a
  // question, the shipped one and any other each go through their own check.
  const auto refusal = [&](const PackageManifest& manifest) {
    if (_recorded) return std::string();
    return shipped ? state.ShippedReplayRefusal(manifest) : state.ReplayRefusal(manifest);
  };
  const std::string name = PackageManifest::ManifestFileName(state.name, _version);
  if (auto text = state.cache->ReadManifest(name)) {
    try {
      auto manifest = PackageManifest::ParseSigned(*text, AssetPackageManager::Settings().manifestPublicKey, state.name, _version);
      // A copy that verifies but is refused ends the operation at once. Only a ManifestError from
      // reading the copy leads on to the steps below.
      if (const std::string why = refusal(manifest); !why.empty()) return Fail(prefix + why);
      Activate(std::make_shared<PackageManifest>(std::move(manifest)));
      return Succeed();
    } catch (const ManifestError& e) {
      // A damaged or foreign local copy is passed over and fetched again, which replaces it. It stays
      // until then: checked under another key (a mistyped --public-key), it may be good, and the
      // device's offline fallback needs it.
      EngineLog::Warning("Passing over the cached manifest " + name + ": " + e.what());
      // FailurePrefix adds this reason if the fetch fails as well.
      _passedOver = e.what();
    }
  }
  // Reached when the cache had no usable copy. The built-in manifest was already parsed during
  // initialisation, so no download is needed.
  if (shipped) {
    if (const std::string why = refusal(*state.builtInManifest); !why.empty()) return Fail(prefix + why);
    Activate(state.builtInManifest);
    return Succeed();
  }
  Fetch(name, MaxManifestBytes, false);
}

// The manifest becomes active at once, but it is accepted only when all its files are on the
// device. If the second of three files is missing, the loop returns there, and the manifest stays
// active without being accepted. A manifest that lists no files is accepted immediately.
void UpdatePackageManifestOperation::Activate(std::shared_ptr<const PackageManifest> manifest) {
  PackageState& state = *_package;
  state.activeManifest = std::move(manifest);
  for (const auto& file : state.activeManifest->files)
    if (!state.IsAvailableLocally(file)) return;
  state.AcceptActiveManifest();
}

// Catches any standard exception, not only ManifestError, so a failure to store the manifest also
// counts as a refused answer and is reported through error.
bool UpdatePackageManifestOperation::Accept(const HttpFetch& fetch, std::string& error) {
  PackageState& state = *_package;
  try {
    auto manifest = PackageManifest::ParseSigned(fetch.body, AssetPackageManager::Settings().manifestPublicKey, state.name, _version);
    // Checked even for the recorded version: a server's copy under that name may be another signing of
    // it, older than what the device holds (a version name is unique only in one publishing folder).
    error = state.ReplayRefusal(manifest);
    if (!error.empty()) return false;
    // Stored only after the signature and replay checks, and as the signed text exactly as
    // received, so that the copy can be verified again when it is next read.
    state.cache->StoreManifest(PackageManifest::ManifestFileName(state.name, _version), fetch.body);
    Activate(std::make_shared<PackageManifest>(std::move(manifest)));
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

std::string UpdatePackageManifestOperation::FailurePrefix() const {
  return "Failed to update the manifest of " + _package->name + " to version \"" + TextCodec::Excerpt(_version) + "\": " +
         (_passedOver.empty() ? "" : "the cached copy was passed over (" + _passedOver + "); from the server: ");
}

// ---- cache clearing ----

ClearCacheFilesOperation::ClearCacheFilesOperation(std::shared_ptr<PackageState> package, ClearCacheMode mode)
    : _package(std::move(package)), _mode(mode) {}

void ClearCacheFilesOperation::Tick() {
  PackageState& state = *_package;
  if (!state.Usable()) return Fail(NotUsable(state));
  if (!state.cache) return Succeed();  // nothing is cached outside host mode
  // Without an active manifest there is nothing to compare the cached files with.
  if (_mode == ClearCacheMode::UnusedFiles && !state.activeManifest)
    return Fail("package " + state.name + " has no active manifest, so no file can be told unused");
  // An unknown mode has to stop here: the call below would treat it like UnusedFiles, and with no
  // active manifest it would pass null, just as clearing everything does.
  if (_mode != ClearCacheMode::AllFiles && _mode != ClearCacheMode::UnusedFiles)
    return Fail("unknown clear mode " + std::to_string(static_cast<int>(_mode)));
  _removed = state.cache->ClearFiles(_mode == ClearCacheMode::AllFiles ? nullptr : state.activeManifest.get());
  Succeed();
}

// ---- destruction ----

DestroyPackageOperation::DestroyPackageOperation(std::shared_ptr<PackageState> package) : _package(std::move(package)) {}

// The unfinished operations are aborted while the cache and the remote addresses still exist; only
// then is the state taken apart.
void DestroyPackageOperation::Tick() {
  PackageState& state = *_package;
  // The list is moved out first, so that whatever an Abort sets off cannot alter the list being
  // walked.
  auto operations = std::move(state.operations);
  state.operations.clear();
  for (auto& weak : operations) {
    auto op = weak.lock();
    // This operation may be in the list itself and must not abort itself, or it would end as
    // failed. Entries whose operation is already gone lock to null and are passed over.
    if (op && op.get() != this && !op->IsDone()) op->Abort("package " + state.name + " was destroyed");
  }
  // From here on, NotUsable says that the package was destroyed rather than not initialised.
  state.phase = PackageState::Phase::Destroyed;
  state.ForgetVerified();
  state.ForgetLoaded();
  state.activeManifest.reset();
  state.builtInManifest.reset();
  state.cache.reset();
  state.remote.reset();
  // Comes after the aborts, which cancel the fetches of this package that were still running.
  AssetPackageManager::StopTransfersWhenIdle();
  Succeed();
}
