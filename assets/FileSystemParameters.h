#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "assets/RemoteAddresses.h"

// How one file system of a package is made: its kind, root folder, remote addresses and named
// parameters. The file system reads them when the package is initialised.
class FileSystemParameters {
 public:
  enum class Kind { BuiltIn, Cache, Editor };
  using Value = std::variant<bool, int, std::string>;

  // Copy the manifest of the built-in package version into the cache while initialising (bool).
  static constexpr const char* CopyBuiltInManifest = "COPY_BUILDIN_PACKAGE_MANIFEST";
  // What an overwrite install of a newer app build does to the cache (int, see InstallClearMode;
  // cached manifests only when not given).
  static constexpr const char* InstallClearModeKey = "INSTALL_CLEAR_MODE";
  enum InstallClearMode : int {
    InstallClearNone = 0,           // the cache stays in place
    InstallClearAll = 1,            // cached files and manifests are removed
    InstallClearManifestsOnly = 2,  // cached manifests are removed, files stay
  };

  // The package files shipped with the app. An empty root means the settings' built-in root.
  static FileSystemParameters BuiltIn(std::filesystem::path root = {});
  // The downloaded-file cache, fetched through the given addresses. An empty root means the folder
  // "PackageCache" in the app's data folder.
  static FileSystemParameters Cache(std::shared_ptr<const RemoteAddresses> remote, std::filesystem::path root = {});
  // Simulated content: a package root folder made by a simulated build.
  static FileSystemParameters Editor(std::filesystem::path packageRoot);

  FileSystemParameters& AddParameter(const std::string& name, Value value);

  Kind GetKind() const { return _kind; }
  const std::filesystem::path& Root() const { return _root; }
  const std::shared_ptr<const RemoteAddresses>& Remote() const { return _remote; }
  const std::map<std::string, Value>& Parameters() const { return _parameters; }
  bool BoolParameter(const std::string& name, bool fallback) const;
  int IntParameter(const std::string& name, int fallback) const;

 private:
  FileSystemParameters(Kind kind, std::filesystem::path root) : _kind(kind), _root(std::move(root)) {}
  Kind _kind;
  std::filesystem::path _root;
  std::shared_ptr<const RemoteAddresses> _remote;
  std::map<std::string, Value> _parameters;
};
