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
  // Per-transfer limits of the downloader: connect time-out, and a transfer below 1 byte/s for this
  // long is dropped (and tried again).
  long connectTimeoutSeconds = 15;
  long stallTimeoutSeconds = 30;
  // Each frame may spend this long moving transfers on (waiting for the network, not spinning), so
  // that many small files are not held to one start per slot per frame.
  double networkTimePerFrameMs = 6.0;
  // Host mode: initialisation rehashes every cached and shipped file (not only those it has no record
  // of), setting the damaged ones aside so that the update fetches them again.
  bool verifyLocalFiles = false;
};
