#include "assets/PackageState.h"

#include <sys/stat.h>

#include <algorithm>

#include "assets/PackageOperation.h"

namespace {

bool BuiltInHas(const PackageState& state, const ManifestFile& file) {
  if (!state.builtInManifest) return false;
  const ManifestFile* shipped = state.builtInManifest->FindFile(file.name);
  if (!shipped || shipped->sha256 != file.sha256 || shipped->size != file.size) return false;
  struct stat st;
  const auto path = state.builtInRoot / file.name;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == file.size;
}

}  // namespace

std::optional<std::filesystem::path> PackageState::LocalPath(const ManifestFile& file) {
  if (cache && cache->HasVerified(file)) return cache->FilePath(file.name);
  if (BuiltInHas(*this, file)) return builtInRoot / file.name;
  return std::nullopt;
}

bool PackageState::IsAvailableLocally(const ManifestFile& file) {
  // The shipped copy first: it costs one stat and needs no record.
  if (BuiltInHas(*this, file)) return true;
  return cache && cache->HasVerified(file);
}

void PackageState::Track(const std::shared_ptr<PackageOperation>& operation) {
  std::erase_if(operations, [](const std::weak_ptr<PackageOperation>& w) { return w.expired(); });
  operations.push_back(operation);
}

Asset::Storage PackageState::VerifiedInMemory(const ManifestFile& file) {
  auto it = _verifiedInMemory.find(file.sha256);
  if (it == _verifiedInMemory.end() || it->second.size != file.size) return nullptr;
  return it->second.bytes.lock();
}

void PackageState::RememberVerified(const ManifestFile& file, const Asset::Storage& bytes) {
  std::erase_if(_verifiedInMemory, [](const auto& entry) { return entry.second.bytes.expired(); });
  _verifiedInMemory[file.sha256] = {bytes, file.size};
}
