#pragma once

#include <memory>
#include <optional>
#include <string>

#include "assets/Asset.h"
#include "assets/PackageManifest.h"
#include "assets/PackageOperation.h"

class PackageState;
class SceneObject;

// A load of one asset location. A synchronous load returns it finished; an asynchronous one finishes
// in a later frame. On success AssetObject() is the asset; on failure it is null and Error() says why.
class AssetHandle : public PackageOperation {
 public:
  AssetHandle(std::shared_ptr<PackageState> package, std::string location, AssetType type, int priority);

  const std::string& Location() const { return _location; }
  AssetType RequestedType() const { return _type; }
  int Priority() const { return _priority; }
  std::shared_ptr<const Asset> AssetObject() const { return _asset; }

  // Creates one copy of a loaded scene-object template in the running player's scene, under parent
  // or at the top level. Throws std::runtime_error when the load failed or the asset is no
  // template, and the template's own error when the copy cannot be made.
  SceneObject& InstantiateSync(SceneObject* parent = nullptr) const;

  // Reads and verifies the asset now (the synchronous load, and the asynchronous load's one step).
  void LoadNow();

  // Gives the loaded asset back to the package, which drops it once no other load holds it. Without
  // a release the asset stays loaded until the package is destroyed. This handle keeps its asset.
  void Release();

 protected:
  void Tick() override { LoadNow(); }

 private:
  std::shared_ptr<PackageState> _package;
  std::string _location;
  AssetType _type;
  int _priority;
  std::shared_ptr<const Asset> _asset;
  std::optional<ManifestFile> _keptFile;  // the file the package keeps this load's asset under
};
