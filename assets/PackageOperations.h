#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "assets/InitializeParameters.h"
#include "assets/PackageOperation.h"

class PackageState;
struct HttpFetch;

// Initialising a package in a play mode: opens its file systems (copying the built-in manifest, the
// overwrite-install clear) and, offline and in editor simulation, loads the built-in manifest.
class InitializePackageOperation : public PackageOperation {
 public:
  InitializePackageOperation(std::shared_ptr<PackageState> package, InitializeParameters parameters);

 protected:
  void Tick() override;

 private:
  std::shared_ptr<PackageState> _package;
  InitializeParameters _parameters;
};

// Asks for the package version the content server publishes (host mode), or answers the built-in
// package's version (offline, editor simulation).
class RequestPackageVersionOperation : public PackageOperation {
 public:
  RequestPackageVersionOperation(std::shared_ptr<PackageState> package, bool appendTimeTicks, int timeoutSeconds);
  ~RequestPackageVersionOperation() override;

  const std::string& PackageVersion() const { return _version; }

 protected:
  void Tick() override;
  void Abort(const std::string& reason) override;

 private:
  void Fetch(bool fallback);

  std::shared_ptr<PackageState> _package;
  bool _appendTimeTicks;
  int _timeoutSeconds;
  bool _started = false;
  std::shared_ptr<HttpFetch> _fetch;
  bool _triedFallback = false;
  std::string _mainError;
  std::string _version;
};

// Makes a version's manifest the package's active manifest: the copy in the cache or the built-in
// folder when there is a valid one, else fetched (main URL, then fallback) and stored in the cache.
class UpdatePackageManifestOperation : public PackageOperation {
 public:
  UpdatePackageManifestOperation(std::shared_ptr<PackageState> package, std::string version, int timeoutSeconds);
  ~UpdatePackageManifestOperation() override;

  const std::string& PackageVersion() const { return _version; }

 protected:
  void Tick() override;
  void Abort(const std::string& reason) override;

 private:
  void Fetch(bool fallback);
  void Accept(const std::string& signedText, bool store);

  std::shared_ptr<PackageState> _package;
  std::string _version;
  int _timeoutSeconds;
  bool _started = false;
  std::shared_ptr<HttpFetch> _fetch;
  bool _triedFallback = false;
  std::string _mainError;
};

// Which cached content files a clear removes; cached manifests are never touched.
enum class ClearCacheMode : int {
  AllFiles = 0,     // every cached content file of the package
  UnusedFiles = 1,  // the cached content files that the active manifest does not list
};

class ClearCacheFilesOperation : public PackageOperation {
 public:
  ClearCacheFilesOperation(std::shared_ptr<PackageState> package, ClearCacheMode mode);

  int RemovedCount() const { return _removed; }

 protected:
  void Tick() override;

 private:
  std::shared_ptr<PackageState> _package;
  ClearCacheMode _mode;
  int _removed = 0;
};

// Stops the package's operations and releases its file systems and loaded assets; the package can then
// be removed from the manager.
class DestroyPackageOperation : public PackageOperation {
 public:
  explicit DestroyPackageOperation(std::shared_ptr<PackageState> package);

 protected:
  void Tick() override;

 private:
  std::shared_ptr<PackageState> _package;
};
