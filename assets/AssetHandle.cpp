#include "assets/AssetHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "assets/PackageState.h"
#include "assets/Sha256.h"
#include "engine/SceneTemplate.h"
#include "engine/WholeRead.h"

namespace {

// Reads the whole file into storage that is not zero-filled first, hashing each chunk while it is
// still in the cache. The bytes handed out are the bytes hashed: they are read once into private
// memory, so a later change to the file cannot reach them. damaged: the file is there but is not the
// one the manifest names (as opposed to one that cannot be opened or read).
Asset::Storage ReadVerified(const std::filesystem::path& path, const ManifestFile& file, std::string& error,
                            bool& damaged) {
  // A pipe swapped in after the caller's check must not hold the open.
  struct stat st {};
  const int fd = OpenRegularToRead(path, st);
  if (fd < 0) {
    error = errno == EINVAL ? "is not a regular file" : "cannot be opened";
    return nullptr;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (static_cast<std::uint64_t>(st.st_size) != file.size) {
    error = "does not have the size the manifest gives";
    damaged = true;
    return nullptr;
  }
  std::shared_ptr<std::uint8_t[]> bytes(new std::uint8_t[std::max<std::uint64_t>(file.size, 1)]);
  constexpr std::size_t Chunk = 256 * 1024;
  Sha256 hasher;
  std::uint64_t done = 0;
  while (done < file.size) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(Chunk, file.size - done));
    ssize_t got = ::read(fd, bytes.get() + done, want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = got == 0 ? "does not have the size the manifest gives" : "cannot be read";
      damaged = got == 0;
      return nullptr;
    }
    hasher.Update(bytes.get() + done, static_cast<std::size_t>(got));
    done += static_cast<std::uint64_t>(got);
  }
  // Grown since the size check: not the file the manifest names.
  std::uint8_t extra;
  if (::read(fd, &extra, 1) != 0) {
    error = "does not have the size the manifest gives";
    damaged = true;
    return nullptr;
  }
  if (hasher.FinishHex() != file.sha256) {
    error = "does not match the manifest's hash";
    damaged = true;
    return nullptr;
  }
  return bytes;
}

}  // namespace

AssetHandle::AssetHandle(std::shared_ptr<PackageState> package, std::string location, AssetType type, int priority)
    : _package(std::move(package)), _location(std::move(location)), _type(type), _priority(priority) {}

void AssetHandle::LoadNow() {
  if (IsDone()) return;
  PackageState& state = *_package;
  if (!state.Usable()) return Fail("cannot load " + _location + ": package " + state.name + " is not initialised");
  auto manifest = state.activeManifest;
  if (!manifest) return Fail("cannot load " + _location + ": package " + state.name + " has no active manifest");
  const ManifestAsset* asset = manifest->FindAsset(_location);
  if (!asset) return Fail("no asset at " + _location + " in package " + state.name);
  if (_type != AssetType::Any && asset->type != _type)
    return Fail("the asset at " + _location + " is " + std::string(AssetTypeName(asset->type)) + ", not " +
                std::string(AssetTypeName(_type)));
  const ManifestFile* file = manifest->FindFile(asset->file);
  // KeepLoaded is not called on this path, yet the kept file is recorded, so Release hands this
  // load back like a fresh one.
  if (auto loaded = state.LoadedAsset(_location, *file)) {
    _asset = std::move(loaded);
    _keptFile = *file;
    return Succeed();
  }
  auto path = state.LocalPath(*file);
  if (!path) return Fail("the file of " + _location + " (" + file->name + ") is not available locally");

  Asset::Storage bytes = state.VerifiedInMemory(*file);
  if (!bytes) {
    std::string error;
    bool damaged = false;
    bytes = ReadVerified(*path, *file, error, damaged);
    if (!bytes) {
      // Only a file proven wrong is set aside; one that could not be opened or read stays where it
      // is.
      if (damaged) error += state.SetAsideDamaged(*file, *path);
      return Fail("the file of " + _location + " (" + file->name + ") " + error);
    }
    // This has to precede the construction below, which moves the bytes away. It also means that
    // bytes with the right hash are handed over even if parsing them then fails.
    state.RememberVerified(*file, bytes);
  }
  try {
    // The manifest's type is passed, not the requested one, so an atlas loaded as Any still gets
    // its sprite names.
    _asset = std::make_shared<Asset>(_location, asset->type, std::move(bytes), file->size);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  state.KeepLoaded(_location, *file, _asset);
  _keptFile = *file;
  Succeed();
}

// Does nothing for a load that never succeeded. Clearing the record makes a second call harmless,
// so one load is never given back twice.
void AssetHandle::Release() {
  if (!_keptFile) return;
  _package->ReleaseLoaded(_location, *_keptFile);
  _keptFile.reset();
}

SceneObject& AssetHandle::InstantiateSync(SceneObject* parent) const {
  // An empty Error() here means the load has not finished, and the message then says "not loaded".
  if (!_asset) throw std::runtime_error("cannot create a copy of " + _location + ": " + (Error().empty() ? "not loaded" : Error()));
  if (!_asset->Template()) throw std::runtime_error("cannot create a copy of " + _location + ": it is not a scene-object template");
  return _asset->Template()->Instantiate(parent);
}
