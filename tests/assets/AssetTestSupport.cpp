/*
 * Builds the surroundings for asset package tests: content folders packed with a generated key, a
 * loopback HTTP server that logs requests and misbehaves by file name, and a player stepped by
 * hand. Content goes from a ContentSource through Pack or PackAt into a folder the server can
 * serve, and comes back through package operations that Wait drives by stepping the player. Server
 * threads and the test share the fault map and request log under one mutex, while the counters and
 * delay are atomic.
 */
#include "AssetTestSupport.h"

#include <sys/wait.h>

#include <cstdio>

#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "assets/PackageBuilder.h"

namespace fs = std::filesystem;

namespace assets_test {

std::string CardsJson(int cards, int step) {
  std::string json = "{\"cards\":[";
  for (int i = 0; i < cards; ++i) json += "{\"id\":" + std::to_string(i) + ",\"suit\":\"hearts\",\"rank\":" + std::to_string(i % 13) + "},";
  // Turns the last entry's comma into the closing bracket, which relies on there being at least
  // one card.
  json.back() = ']';
  json += "}";
  // Six bytes replace six, so the length and all other offsets stay the same. The edits add up:
  // step 3 also carries the edit of step 2.
  if (step > 1) json.replace(json.size() / 3, 6, "spades");
  if (step > 2) json.replace(json.size() * 2 / 3, 6, "clubs!");
  return json;
}

// The command line goes through the shell, with error output merged into the rest. Output is
// appended to what the string already holds, and -1 means the command could not be started or did
// not exit normally.
int Vorpel(const std::string& arguments, std::string* output) {
  std::string command = std::string(VORPEL_BIN) + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
  int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ContentSource::ContentSource(fs::path root, std::string package) : _root(std::move(root)), _package(std::move(package)) {}

ContentSource& ContentSource::Add(const std::string& location, const std::string& path, const std::string& bytes,
                                  const std::string& type) {
  // The file is written at once, but its content.json entry waits in memory until Write.
  WriteFile(_root / path, bytes);
  _assets.emplace_back(location, path, type);
  return *this;
}

void ContentSource::Write() const {
  nlohmann::json doc;
  doc["package"] = _package;
  doc["assets"] = nlohmann::json::array();
  for (const auto& [location, path, type] : _assets)
    doc["assets"].push_back({{"location", location}, {"path", path}, {"type", type}});
  WriteFile(_root / PackageBuilder::ContentFileName, doc.dump(1));
}

TestServer::TestServer(fs::path root) : _root(std::move(root)), _server(std::make_unique<httplib::Server>()) {
  // Sixteen workers also cap what MaxConcurrent can show.
  _server->new_task_queue = [] { return new httplib::ThreadPool(16); };
  // An idle kept-alive connection occupies a worker, so a short timeout keeps shutdown quick.
  _server->set_keep_alive_timeout(1);
  _server->Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
    int now = ++_inFlight;
    int seen = _maxConcurrent.load();
    // A failed exchange reloads seen. If now is 3, seen is 2 and another thread stores 4 first,
    // seen becomes 4 and the loop ends without lowering the maximum.
    while (now > seen && !_maxConcurrent.compare_exchange_weak(seen, now)) {
    }
    // Lowers the count on every way out of the handler, early returns included.
    struct Leave {
      std::atomic<int>& n;
      ~Leave() { --n; }
    } leave{_inFlight};
    std::string path = req.matches[1];
    std::string query;
    for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
    std::string range = req.has_header("Range") ? req.get_header_value("Range") : "";
    std::string name = fs::path(path).filename().string();
    Fault fault = Fault::None;
    {
      // Logged before any fault applies, so requests answered with 404 are recorded too. The lock
      // ends before the delay; sleeping under it would make requests run one at a time.
      std::lock_guard lock(_mutex);
      _requests.push_back({path, query, range});
      if (auto it = _faults.find(name); it != _faults.end()) fault = it->second;
    }
    if (int delay = _delayMs.load(); delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    fs::path file = _root / path;
    if (fault == Fault::NotFound || path.find("..") != std::string::npos || !fs::is_regular_file(file)) {
      res.status = 404;
      return;
    }
    std::string bytes = ReadFile(file);
    // Changes every byte but keeps the length, so a size check alone cannot notice.
    if (fault == Fault::WrongBytes)
      for (auto& c : bytes) c = static_cast<char>(c ^ 0x5a);
    if (fault == Fault::Oversize || fault == Fault::OversizeChunked) bytes += std::string(4096, 'x');
    if (fault == Fault::OversizeChunked) {
      // The provider runs after the handler has returned, so it holds its own copy of the bytes. A
      // 300000-byte file grows to 304096 and goes out as four pieces of 65536 and one of 41952.
      res.set_chunked_content_provider("application/octet-stream", [bytes](std::size_t offset, httplib::DataSink& sink) {
        if (offset < bytes.size()) sink.write(bytes.data() + offset, std::min<std::size_t>(65536, bytes.size() - offset));
        else sink.done();
        return true;
      });
      return;
    }
    // The announced length is that of the shortened body, so the transfer itself looks complete,
    // unlike ResetFirst, which announces the full size.
    if (fault == Fault::Truncate) bytes.resize(bytes.size() / 2);
    if (fault == Fault::ResetFirst && range.empty()) {
      // Half the body, then the connection drops.
      auto half = bytes.size() / 2;
      auto total = bytes.size();
      res.set_content_provider(total, "application/octet-stream",
                               [bytes, half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // Returning false makes the library give up the connection. For
                                 // 1000 bytes, the first call sends 500 and the next, at offset
                                 // 500, stops.
                                 if (offset >= half) return false;
                                 sink.write(bytes.data() + offset, half - offset);
                                 return true;
                               });
      return;
    }
    // The library answers a range itself (206 and the part, or 416); a server that ignores ranges
    // sends everything.
    if (fault == Fault::IgnoreRange) {
      // The library cuts the body to the parsed ranges after the handler returns; with none left,
      // the full body goes out.
      const_cast<httplib::Request&>(req).ranges.clear();
      res.status = 200;
    }
    res.set_content(bytes, "application/octet-stream");
  });
  // Binding before the thread starts fixes the port first, and the wait below lets a test connect
  // as soon as the constructor returns.
  _port = _server->bind_to_any_port("127.0.0.1");
  _thread = std::thread([this] { _server->listen_after_bind(); });
  while (!_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
  // Stopping makes the listening call return; joining first would wait forever.
  _server->stop();
  _thread.join();
}

std::string TestServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(_port); }

void TestServer::SetFault(const std::string& fileName, Fault fault) {
  std::lock_guard lock(_mutex);
  _faults[fileName] = fault;
}

std::vector<TestServer::Request> TestServer::Requests() const {
  // Returns a copy, since server threads may append while the caller reads.
  std::lock_guard lock(_mutex);
  return _requests;
}

std::vector<TestServer::Request> TestServer::RequestsFor(const std::string& fileName) const {
  std::vector<Request> out;
  for (auto& r : Requests())
    if (fs::path(r.path).filename() == fileName) out.push_back(r);
  return out;
}

void TestServer::ClearRequests() {
  std::lock_guard lock(_mutex);
  _requests.clear();
  // The in-flight count is left alone because running handlers will still lower it.
  _maxConcurrent = 0;
}

AssetFixture::AssetFixture() : keys(PackageKeys::Generate()), player(std::make_unique<Player>()) {
  // Starts from a shut-down manager even if an earlier test left it running.
  AssetPackageManager::Shutdown();
  settings.dataRoot = dir / "data";
  settings.builtInRoot = dir / "builtin";
  settings.manifestPublicKey = keys.PublicKeyHex();
  settings.appVersion = "1.0.0";
  Configure();
  AssetPackageManager::Initialize();
}

AssetFixture::~AssetFixture() {
  AssetPackageManager::Shutdown();
  player.reset();
}

void AssetFixture::Configure() { AssetPackageManager::Configure(settings); }

PackageManifest AssetFixture::Pack(const ContentSource& source, const std::string& version, const fs::path& out,
                                   const PackageKeys* signer) {
  source.Write();
  PackageBuilder::Options options;
  options.source = source.Root();
  options.version = version;
  options.out = out;
  // Another signer gives a package whose signature does not match the public key in settings.
  options.secretKey = (signer ? signer : &keys)->secretKey;
  return PackageBuilder::Build(options);
}

PackageManifest AssetFixture::PackAt(const ContentSource& source, const std::string& version, const fs::path& out,
                                     std::int64_t signedAt, int patchVersions, PackageBuilder::Report* report) {
  source.Write();
  PackageBuilder::Options options;
  options.source = source.Root();
  options.version = version;
  options.out = out;
  options.secretKey = keys.secretKey;
  options.signedAt = signedAt;
  options.patchVersions = patchVersions;
  return PackageBuilder::Build(options, report);
}

// True means done, not successful, so callers also ask Succeeded. The limit runs on the real
// clock, and the short sleep gives server and other threads time to work between frames.
bool AssetFixture::Wait(const std::shared_ptr<AsyncOperation>& operation, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!operation->IsDone()) {
    if (std::chrono::steady_clock::now() > until) return false;
    player->Step();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

std::shared_ptr<ResourcePackage> AssetFixture::HostPackage(const std::string& mainBase, const std::string& fallbackBase,
                                                           const fs::path& builtIn) {
  // The same name is ContentSource's default and part of CacheRoot, so the three change together.
  auto package = AssetPackageManager::CreatePackage("VorpelAssetBundle");
  auto params = InitializeParameters::Host(
      FileSystemParameters::BuiltIn(builtIn).AddParameter(FileSystemParameters::CopyBuiltInManifest, true),
      FileSystemParameters::Cache(std::make_shared<Addresses>(mainBase, fallbackBase))
          .AddParameter(FileSystemParameters::InstallClearModeKey, 0));
  auto op = package->InitializeAsync(params);
  if (!Wait(op) || !op->Succeeded()) throw std::runtime_error("host init failed: " + op->Error());
  return package;
}

// The callbacks hold this record's address, so it must stay in place while the downloader can
// still call them. An empty finished means the finish callback never came.
void DownloadRecord::Attach(ResourceDownloader& downloader) {
  downloader.DownloadFileBeginCallback = [this](const DownloadFileData& d) { begun.push_back(d); };
  downloader.DownloadUpdateCallback = [this](const DownloadUpdateData& d) { updates.push_back(d); };
  downloader.DownloadErrorCallback = [this](const DownloadErrorData& d) { errors.push_back(d); };
  downloader.DownloadFinishCallback = [this](const DownloaderFinishData& d) { finished = d.succeed; };
}

// Only fills the source folder; the test still has to pack it into versionFolder before the server
// has files to send.
ServedPackage::ServedPackage() {
  source.Add("HotUpdate.dll", "code/HotUpdate.dll", PatternBytes(300000, 1))
      .Add("GameEntry", "GameEntry.template", R"({"name":"GameEntry","children":[{"name":"Board"}]})", "template")
      .Add("Assets/CustomAssets/SpriteAtlas/Common", "atlas/Common.atlas", R"({"sprites":["a","b"]})", "atlas");
}

// Runs before the members are destroyed, so the manager shuts down while the server is still up;
// the base destructor's own Shutdown would come after the server is gone.
ServedPackage::~ServedPackage() { AssetPackageManager::Shutdown(); }

void ServedPackage::UpdateTo(ResourcePackage& package, const std::string& expectedVersion) {
  auto version = package.RequestPackageVersionAsync(true, 60);
  if (!Wait(version) || !version->Succeeded()) throw std::runtime_error("version request failed: " + version->Error());
  if (version->PackageVersion() != expectedVersion) throw std::runtime_error("server version is " + version->PackageVersion());
  auto update = package.UpdatePackageManifestAsync(expectedVersion, 60);
  if (!Wait(update) || !update->Succeeded()) throw std::runtime_error("manifest update failed: " + update->Error());
}

DownloadRecord ServedPackage::Download(ResourceDownloader& downloader) {
  DownloadRecord record;
  // Attached before the start so that no early callback is missed.
  record.Attach(downloader);
  downloader.BeginDownload();
  // Needs a downloader that is owned by a shared_ptr.
  auto op = std::static_pointer_cast<AsyncOperation>(downloader.shared_from_this());
  if (!Wait(op, 60)) throw std::runtime_error("the download did not finish");
  return record;
}

}  // namespace assets_test
