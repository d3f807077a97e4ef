#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "assets/AssetPackageManager.h"
#include "assets/PackageBuilder.h"
#include "assets/PackageKeys.h"
#include "assets/RemoteAddresses.h"
#include "assets/ResourceDownloader.h"
#include "engine/Player.h"
#include "tests/support/TestFiles.h"

namespace httplib {
class Server;
}

namespace assets_test {

using vorpel_test::PatternBytes;
using vorpel_test::ReadFile;
using vorpel_test::TempDir;
using vorpel_test::WriteFile;

// A large JSON data file of cards, with one more edit in it at each step after the first.
std::string CardsJson(int cards, int step);

// Runs the vorpel command as a publisher does; answers its exit status and what it printed.
int Vorpel(const std::string& arguments, std::string* output);

// A content source folder: assets are added as files plus an entry in content.json.
class ContentSource {
 public:
  explicit ContentSource(std::filesystem::path root, std::string package = "VorpelAssetBundle");
  ContentSource& Add(const std::string& location, const std::string& path, const std::string& bytes,
                     const std::string& type = "bytes");
  void Write() const;
  const std::filesystem::path& Root() const { return _root; }

 private:
  std::filesystem::path _root;
  std::string _package;
  std::vector<std::tuple<std::string, std::string, std::string>> _assets;
};

// A static file server on 127.0.0.1 over a folder, answering ranges like an ordinary server, with
// faults on request.
class TestServer {
 public:
  // ResetFirst: a request without a range gets half the body, then the connection drops.
  // Oversize: 4 KB more than the file, announced; OversizeChunked: the same, sent without a length.
  enum class Fault { None, NotFound, WrongBytes, Oversize, OversizeChunked, IgnoreRange, Truncate, ResetFirst };
  struct Request {
    std::string path;
    std::string query;
    std::string range;
  };

  explicit TestServer(std::filesystem::path root);
  ~TestServer();
  std::string BaseUrl() const;
  void SetFault(const std::string& fileName, Fault fault);
  std::vector<Request> Requests() const;
  std::vector<Request> RequestsFor(const std::string& fileName) const;
  int MaxConcurrent() const { return _maxConcurrent; }
  void ClearRequests();
  // Holds each file answer for this long (to see concurrency).
  void SetDelayMs(int ms) { _delayMs = ms; }

 private:
  std::filesystem::path _root;
  std::unique_ptr<httplib::Server> _server;
  std::thread _thread;
  int _port = 0;
  mutable std::mutex _mutex;
  std::map<std::string, Fault> _faults;
  std::vector<Request> _requests;
  std::atomic<int> _inFlight{0};
  std::atomic<int> _maxConcurrent{0};
  std::atomic<int> _delayMs{0};
};

// Main and fallback bases, each + "/" + file name.
class Addresses : public RemoteAddresses {
 public:
  Addresses(std::string main, std::string fallback) : _main(std::move(main)), _fallback(std::move(fallback)) {}
  std::string MainUrl(const std::string& fileName) const override { return _main + "/" + fileName; }
  std::string FallbackUrl(const std::string& fileName) const override { return _fallback + "/" + fileName; }

 private:
  std::string _main;
  std::string _fallback;
};

// A player on the virtual clock and a fresh manager, configured with a key pair made for the test.
class AssetFixture {
 public:
  AssetFixture();
  ~AssetFixture();

  TempDir dir;
  PackageKeys keys;
  std::unique_ptr<Player> player;
  AssetSettings settings;

  void Configure();
  // Packs a content source into folder out as a version.
  PackageManifest Pack(const ContentSource& source, const std::string& version, const std::filesystem::path& out,
                       const PackageKeys* signer = nullptr);
  // The same, signed at a given time (0: now) with patches against this many older versions.
  PackageManifest PackAt(const ContentSource& source, const std::string& version, const std::filesystem::path& out,
                         std::int64_t signedAt, int patchVersions = 3, PackageBuilder::Report* report = nullptr);
  // Steps frames until the operation is done (bounded by wall time); true when it finished.
  bool Wait(const std::shared_ptr<AsyncOperation>& operation, double seconds = 20);
  std::shared_ptr<ResourcePackage> HostPackage(const std::string& mainBase, const std::string& fallbackBase,
                                               const std::filesystem::path& builtIn = {});
};

// What a downloader reported through its four callbacks.
struct DownloadRecord {
  std::vector<DownloadFileData> begun;
  std::vector<DownloadUpdateData> updates;
  std::vector<DownloadErrorData> errors;
  std::optional<bool> finished;
  void Attach(ResourceDownloader& downloader);
};

// A packed version served over loopback at <server>/PC/1.0.0/, the address layout the host uses,
// from a content source of a code module, a template and an atlas.
struct ServedPackage : AssetFixture {
  std::filesystem::path serverRoot = dir / "server";
  std::filesystem::path versionFolder = serverRoot / "PC" / "1.0.0";
  ContentSource source{dir / "src"};
  std::unique_ptr<TestServer> server = std::make_unique<TestServer>(serverRoot);
  std::string base = server->BaseUrl() + "/PC/1.0.0";

  ServedPackage();
  // Idle connections close before the server stops.
  ~ServedPackage();

  std::filesystem::path CacheRoot() const { return settings.dataRoot / "PackageCache" / "VorpelAssetBundle"; }
  // Version request and manifest update; fails the test when either fails.
  void UpdateTo(ResourcePackage& package, const std::string& expectedVersion);
  // Begins the downloader and waits for it.
  DownloadRecord Download(ResourceDownloader& downloader);
};

}  // namespace assets_test
