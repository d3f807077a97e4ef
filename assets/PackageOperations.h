#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "assets/InitializeParameters.h"
#include "assets/PackageOperation.h"

class PackageManifest;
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

// Fetches one small file of the package's version folder from the main address and, when that fails
// or its body is refused, from the fallback address.
class FallbackFetchOperation : public PackageOperation {
 public:
  ~FallbackFetchOperation() override;

 protected:
  FallbackFetchOperation(std::shared_ptr<PackageState> package, int timeoutSeconds);
  void Abort(const std::string& reason) override;

  void Fetch(const std::string& fileName, std::uint64_t maxBodyBytes, bool timeQuery, bool fallback = false);
  // Takes a fetched body; on refusal says why.
  virtual bool Accept(const HttpFetch& fetch, std::string& error) = 0;
  // Starts the message of the failure of both addresses.
  virtual std::string FailurePrefix() const = 0;

  std::shared_ptr<PackageState> _package;
  int _timeoutSeconds;
  bool _started = false;

 private:
  std::shared_ptr<HttpFetch> _fetch;
  std::string _mainError;
};

// Asks for the package version the content server publishes (host mode), or answers the built-in
// package's version (offline, editor simulation).
class RequestPackageVersionOperation : public FallbackFetchOperation {
 public:
  RequestPackageVersionOperation(std::shared_ptr<PackageState> package, bool appendTimeTicks, int timeoutSeconds);

  const std::string& PackageVersion() const { return _version; }

 protected:
  void Tick() override;
  bool Accept(const HttpFetch& fetch, std::string& error) override;
  std::string FailurePrefix() const override;

 private:
  bool _appendTimeTicks;
  std::string _version;
};

// Makes a version's manifest the package's active manifest: the copy in the cache or the built-in
// folder when there is a valid one, else fetched (main URL, then fallback) and stored in the cache.
// `recorded`: the version is the one the app recorded as this device's own, not one a server named;
// its cached copy is then not refused for having been signed before content that came in after the
// record was written (a run that stopped between accepting new content and recording its version).
class UpdatePackageManifestOperation : public FallbackFetchOperation {
 public:
  UpdatePackageManifestOperation(std::shared_ptr<PackageState> package, std::string version, int timeoutSeconds,
                                 bool recorded = false);

  const std::string& PackageVersion() const { return _version; }

 protected:
  void Tick() override;
  bool Accept(const HttpFetch& fetch, std::string& error) override;
  std::string FailurePrefix() const override;

 private:
  // Makes the manifest active; one whose content is already all here is accepted at once.
  void Activate(std::shared_ptr<const PackageManifest> manifest);
  std::string _version;
  bool _recorded;
  std::string _passedOver;  // why the cached copy was not taken, for the failure of the fetch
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
