#include "assets/PackageState.h"

#include <sys/stat.h>

#include <algorithm>

#include "assets/AssetPackageManager.h"
#include "assets/PackageOperation.h"
#include "assets/Sha256.h"
#include "engine/EngineLog.h"

namespace {

// Compares hash and size with the shipped manifest's entry of the same name, then only stats the
// file, so no bytes are read here. A newer version's file under an old name fails on the hash.
bool BuiltInHas(const PackageState& state, const ManifestFile& file) {
  if (!state.builtInManifest) return false;
  const ManifestFile* shipped = state.builtInManifest->FindFile(file.name);
  if (!shipped || shipped->sha256 != file.sha256 || shipped->size != file.size) return false;
  struct stat st;
  const auto path = state.builtInRoot / file.name;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != file.size)
    return false;
  // The mark is looked up with the file's present size and modification time in nanoseconds: 5 s
  // and 20 ns are passed as 5000000020. Without a cache there are no marks to consult.
  return !state.cache ||
         !state.cache->IsShippedDamaged(file.name, file.size,
                                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
}

std::string Plural(std::uint64_t count, const char* one) {
  return std::to_string(count) + " " + one + (count == 1 ? "" : "s");
}

}  // namespace

std::optional<std::filesystem::path> PackageState::LocalPath(const ManifestFile& file) {
  if (cache && cache->HasVerified(file)) return cache->FilePath(file.name);
  if (BuiltInHas(*this, file)) return builtInRoot / file.name;
  return std::nullopt;
}

std::optional<std::filesystem::path> PackageState::LocalPathOfContent(const std::string& sha256, std::uint64_t size) {
  if (cache) {
    if (auto name = cache->VerifiedNameOf(sha256, size)) return cache->FilePath(*name);
  }
  if (builtInManifest) {
    if (builtInIndexed != builtInManifest) {
      builtInByContent.clear();
      for (const auto& file : builtInManifest->files) builtInByContent.emplace(file.sha256, &file);
      builtInIndexed = builtInManifest;
    }
    const auto [from, to] = builtInByContent.equal_range(sha256);
    for (auto it = from; it != to; ++it)
      if (it->second->size == size && BuiltInHas(*this, *it->second)) return builtInRoot / it->second->name;
  }
  return std::nullopt;
}

bool PackageState::IsAvailableLocally(const ManifestFile& file) {
  // The shipped copy first: it costs one stat and needs no record.
  if (BuiltInHas(*this, file)) return true;
  return cache && cache->HasVerified(file);
}

void PackageState::Track(const std::shared_ptr<PackageOperation>& operation) {
  // Finished operations leave expired entries behind; dropping them on each call keeps the list
  // from growing.
  std::erase_if(operations, [](const std::weak_ptr<PackageOperation>& w) { return w.expired(); });
  operations.push_back(operation);
}

namespace {
std::string LoadedKey(const std::string& location, const ManifestFile& file) { return file.sha256 + "/" + location; }
}  // namespace

// A hit counts as one more load, so it has to be paired with one ReleaseLoaded.
std::shared_ptr<const Asset> PackageState::LoadedAsset(const std::string& location, const ManifestFile& file) {
  auto it = _loaded.find(LoadedKey(location, file));
  if (it == _loaded.end()) return nullptr;
  ++it->second.loads;
  return it->second.asset;
}

void PackageState::KeepLoaded(const std::string& location, const ManifestFile& file,
                              const std::shared_ptr<const Asset>& asset) {
  // A new entry starts at 0 loads and leaves with 1. When two loads of the same key both end here,
  // the later asset replaces the earlier one and the count is 2.
  Loaded& loaded = _loaded[LoadedKey(location, file)];
  loaded.location = location;
  loaded.asset = asset;
  ++loaded.loads;
}

void PackageState::ReleaseLoaded(const std::string& location, const ManifestFile& file) {
  auto it = _loaded.find(LoadedKey(location, file));
  // With 2 loads the first release leaves 1 and the second erases the entry. An unknown key is
  // ignored.
  if (it != _loaded.end() && --it->second.loads <= 0) _loaded.erase(it);
}

bool PackageState::IsLoaded(const std::string& location) const {
  // Keys begin with the hash, so a location alone needs a scan; a file of any version under it
  // counts.
  return std::any_of(_loaded.begin(), _loaded.end(), [&](const auto& entry) { return entry.second.location == location; });
}

Asset::Storage PackageState::VerifiedInMemory(const ManifestFile& file) {
  auto it = _verifiedInMemory.find(file.sha256);
  if (it == _verifiedInMemory.end() || it->second.size != file.size) return nullptr;
  // Gives null once the last holder of the bytes has let go, as the entry itself keeps nothing
  // alive.
  return it->second.bytes.lock();
}

void PackageState::RememberVerified(const ManifestFile& file, const Asset::Storage& bytes) {
  std::erase_if(_verifiedInMemory, [](const auto& entry) { return entry.second.bytes.expired(); });
  _verifiedInMemory[file.sha256] = {bytes, file.size};
}

std::string PackageState::SetAsideDamaged(const ManifestFile& file, const std::filesystem::path& path) {
  if (!cache) return "";
  // The path tells which copy was read, so pass the one the lookup returned. The answers start
  // with a semicolon because they are appended to an error message.
  if (path == cache->FilePath(file.name)) {
    auto aside = cache->SetAside(file.name);
    return aside ? "; it was moved to " + aside->string() + " and the next update fetches it again"
                 : "; it was dropped and the next update fetches it again";
  }
  cache->MarkShippedDamaged(file.name, path);
  return "; the next update fetches it from the content server in place of the shipped copy";
}

bool PackageState::SetAsideDamagedContent(const std::filesystem::path& path, const std::string& sha256) {
  if (!cache) return false;
  const std::string name = path.filename().string();
  // A file of that name that holds other content now (the same download placed it) is not the one
  // the patch read.
  if (path == cache->FilePath(name)) {
    if (const auto recorded = cache->RecordedSha256(name); recorded && *recorded != sha256) return false;
    cache->SetAside(name);
  } else if (builtInManifest && path == builtInRoot / name) {
    if (const ManifestFile* shipped = builtInManifest->FindFile(name); shipped && shipped->sha256 != sha256) return false;
    cache->MarkShippedDamaged(name, path);
  } else {
    return false;
  }
  EngineLog::Warning("the file " + name + " is damaged (a patch from it rebuilt other bytes); it is no longer used");
  return true;
}

std::string PackageState::WhyNotLocal(const ManifestFile& file) {
  if (!builtInManifest || !builtInManifest->FindFile(file.name))
    return cache ? "was not downloaded" : "is not in the built-in package";
  const auto path = builtInRoot / file.name;
  struct stat st;
  // lstat looks at a link itself, so a link to nowhere is not called missing here; the stat below
  // reports it as not a regular file.
  if (::lstat(path.c_str(), &st) != 0) return "is missing from the built-in folder (" + path.string() + ")";
  if (S_ISDIR(st.st_mode)) return "is a folder, not a file, in the built-in folder (" + path.string() + ")";
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return "is not a regular file in the built-in folder (" + path.string() + ")";
  if (static_cast<std::uint64_t>(st.st_size) != file.size)
    return "has " + Plural(static_cast<std::uint64_t>(st.st_size), "byte") + " in the built-in folder where the manifest gives " +
           Plural(file.size, "byte") + " (" + path.string() + ")";
  return "was found damaged in the built-in folder (" + path.string() + ")";
}

std::vector<PackageState::Verified> PackageState::VerifyLocalFiles() {
  std::vector<Verified> found;
  if (cache) {
    for (auto& [name, check] : cache->VerifyRecorded()) found.push_back({name, false, check});
  }
  if (builtInManifest) {
    for (const ManifestFile& file : builtInManifest->files) {
      const auto path = builtInRoot / file.name;
      struct stat st;
      if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        found.push_back({file.name, true, CacheStore::Check::Missing});
        continue;
      }
      // A file of the wrong size is damaged without being hashed, which spares reading it.
      auto digest = static_cast<std::uint64_t>(st.st_size) == file.size ? Sha256::OfFile(path) : std::nullopt;
      const bool good = digest && *digest == file.sha256;
      // A missing file has already been skipped above and gets no mark. Without a cache the damage
      // is reported but not remembered.
      if (!good && cache) cache->MarkShippedDamaged(file.name, path);
      found.push_back({file.name, true, good ? CacheStore::Check::Good : CacheStore::Check::Damaged});
    }
  }
  return found;
}

// The shipped version sets no floor: the app's package is signed when the app is built, which may be
// after versions that the server still has to hand out.
void PackageState::AcceptActiveManifest() {
  if (!cache || !activeManifest) return;
  if (builtInManifest && activeManifest->packageVersion == builtInVersion) return;
  cache->RecordAcceptedSigningTime(activeManifest->signedAt, activeManifest->packageVersion, AssetPackageManager::Settings().manifestPublicKey);
}

namespace {

std::string Refusal(const PackageManifest& manifest, std::int64_t accepted) {
  if (manifest.signedAt >= accepted) return {};
  return "the manifest of version \"" + manifest.packageVersion + "\" was signed " +
         (manifest.signedAt == 0 ? std::string("before signing times were recorded")
                                 : "at " + PackageManifest::SigningTimeText(manifest.signedAt)) +
         ", earlier than content this device already holds (signed at " + PackageManifest::SigningTimeText(accepted) +
         "); a server cannot move a device back to older content, so an older version must be published again as a new version";
}

}  // namespace

std::string PackageState::ReplayRefusal(const PackageManifest& manifest) {
  if (!cache) return {};
  // A record lost or damaged (a crash, a hand in the cache folder) takes no floor away: the newest
  // manifest the cache still holds, where it verifies, stands in for it. Where the record is there it
  // alone counts: the cache also holds the copies of earlier app builds' packages, signed when those
  // were built, maybe after versions the server has yet to hand out. A record is never taken for less
  // than it says: one that holds the shipped package's time may be a server version's too.
  const auto recorded = cache->AcceptedSigningTime(AssetPackageManager::Settings().manifestPublicKey);
  return Refusal(manifest, recorded ? *recorded : NewestCachedSigningTime());
}

std::string PackageState::ShippedReplayRefusal(const PackageManifest& manifest) {
  if (!cache) return {};
  // The same version as the newest this build took is no way back (the app ships what the server
  // served, signed again when the app was built).
  if (const auto inThisApp = cache->AcceptedInThisApp(AssetPackageManager::Settings().manifestPublicKey))
    return inThisApp->version == manifest.packageVersion ? std::string() : Refusal(manifest, inThisApp->signedAt);
  return ReplayRefusal(manifest);  // recorded by no build: as any other version
}

std::int64_t PackageState::NewestCachedSigningTime() {
  std::int64_t newest = 0;
  const std::string prefix = name + "_", suffix = ".manifest";
  for (const auto& file : cache->ManifestFileNames()) {
    if (file.size() <= prefix.size() + suffix.size() || !file.starts_with(prefix) || !file.ends_with(suffix)) continue;
    const std::string version = file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
    // The shipped version's copy: trusted as it is, it sets no floor for a server's versions.
    if (builtInManifest && version == builtInVersion) continue;
    const auto text = cache->ReadManifest(file);
    if (!text) continue;
    try {
      const auto manifest = PackageManifest::ParseSigned(*text, AssetPackageManager::Settings().manifestPublicKey, name, version);
      // Only content held complete counts, as for the record: a version whose download failed is not.
      if (std::all_of(manifest.files.begin(), manifest.files.end(), [&](const ManifestFile& f) { return IsAvailableLocally(f); }))
        newest = std::max(newest, manifest.signedAt);
    } catch (const ManifestError&) {
    }
  }
  return newest;
}
