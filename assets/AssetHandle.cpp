#include "assets/AssetHandle.h"

#include <fstream>

#include "assets/PackageState.h"
#include "assets/Sha256.h"
#include "engine/SceneTemplate.h"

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
  auto path = state.LocalPath(*file);
  if (!path) return Fail("the file of " + _location + " (" + file->name + ") is not available locally");

  // The bytes handed out are the bytes hashed: read once, checked, then used.
  std::vector<std::uint8_t> bytes(file->size);
  std::ifstream in(*path, std::ios::binary);
  if (file->size > 0) in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in || static_cast<std::uint64_t>(in.gcount()) != file->size || in.peek() != std::char_traits<char>::eof())
    return Fail("the file of " + _location + " (" + file->name + ") does not have the size the manifest gives");
  Sha256 hasher;
  hasher.Update(bytes.data(), bytes.size());
  if (hasher.FinishHex() != file->sha256)
    return Fail("the file of " + _location + " (" + file->name + ") does not match the manifest's hash");
  try {
    _asset = std::make_shared<Asset>(_location, asset->type, std::move(bytes));
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  Succeed();
}

SceneObject& AssetHandle::InstantiateSync(SceneObject* parent) const {
  if (!_asset) throw std::runtime_error("cannot create a copy of " + _location + ": " + (Error().empty() ? "not loaded" : Error()));
  if (!_asset->Template()) throw std::runtime_error("cannot create a copy of " + _location + ": it is not a scene-object template");
  return _asset->Template()->Instantiate(parent);
}
