#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// Where the asset-package manager keeps and finds things, and what it trusts. The launcher fills these
// from its launch settings before it initialises the manager.
struct AssetSettings {
  // The folder of package files shipped with the app (the built-in file system's default root).
  std::filesystem::path builtInRoot;
  // The app's data folder; the cache file system lives in its "PackageCache" folder by default.
  std::filesystem::path dataRoot;
  // Editor simulation: the content source folder that a simulated build packs, and where it puts the
  // result (a folder in the data folder when empty).
  std::filesystem::path contentSourceRoot;
  std::filesystem::path simulatedBuildRoot;
  // The publisher's Ed25519 public key, 64 hex digits. Manifests are checked against it; with no key
  // set every manifest is refused.
  std::string manifestPublicKey;
  // A CA bundle for private content servers; the system's trust store when empty.
  std::filesystem::path caBundle;
  // The build of the app; a change between runs is an overwrite install (see INSTALL_CLEAR_MODE).
  std::string appVersion;
  // Kept free on the cache's disk on top of the bytes a download still has to fetch.
  std::uint64_t freeSpaceMargin = 16ull * 1024 * 1024;
  // Per-transfer limits of the downloader: the connect time-out, and a floor rate: a transfer that
  // stays below minimumBytesPerSecond for stallTimeoutSeconds is dropped (and tried again). 1 KB/s
  // over 30 s is far below any working mobile link (a poor 2G one still moves several KB/s), so only a
  // dead or deliberately trickling server falls under it.
  long connectTimeoutSeconds = 15;
  long stallTimeoutSeconds = 30;
  long minimumBytesPerSecond = 1024;
  // Error pages are read and thrown away up to this size; a longer one fails the file at once.
  std::uint64_t maxErrorBodyBytes = 64 * 1024;
  // Host mode: initialisation rehashes every cached and shipped file (not only those it has no record
  // of), setting the damaged ones aside so that the update fetches them again.
  bool verifyLocalFiles = false;
};
