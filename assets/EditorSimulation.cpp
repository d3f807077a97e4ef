/*
 * Checks the settings, then packs the content source folder into a folder of the package's own and
 * returns its path. Missing settings throw before anything is built.
 */
#include "assets/EditorSimulation.h"

#include <stdexcept>

#include "assets/AssetPackageManager.h"
#include "assets/PackageBuilder.h"
#include "assets/PackageKeys.h"

std::filesystem::path EditorSimulation::SimulateBuild(const std::string& packageName) {
  const AssetSettings& settings = AssetPackageManager::Settings();
  if (settings.contentSourceRoot.empty()) throw std::runtime_error("no content source folder is set for a simulated build");
  std::filesystem::path out = settings.simulatedBuildRoot;
  if (out.empty()) {
    if (settings.dataRoot.empty()) throw std::runtime_error("no folder is set for the simulated build");
    out = settings.dataRoot / "SimulatedBuild";
  }
  // With no simulatedBuildRoot, a dataRoot of /data and a package named Main give
  // /data/SimulatedBuild/Main.
  out /= packageName;
  PackageBuilder::Options options;
  options.source = settings.contentSourceRoot;
  options.version = SimulatedVersion;
  options.out = out;
  options.packageName = packageName;
  options.secretKey = PackageKeys::Generate().secretKey;
  PackageBuilder::Build(options);
  return out;
}
