#include "assets/ResourceDownloader.h"

#include <sys/statvfs.h>

#include <map>

#include "assets/AssetPackageManager.h"
#include "assets/DownloadJob.h"
#include "assets/PackageState.h"
#include "assets/TransferThread.h"

namespace {

std::string Bytes(std::uint64_t n) { return std::to_string(n) + " bytes"; }

// The proxy decision for every address of one folder is the same; decide it once per folder.
struct ProxyDecisions {
  std::map<std::string, std::pair<std::string, std::string>> byFolder;
  void For(const std::string& url, std::string& proxy, std::string& refusal) {
    const std::string folder = url.substr(0, url.rfind('/') + 1);
    auto it = byFolder.find(folder);
    if (it == byFolder.end()) {
      std::string p, r;
      TransferThread::DecideProxy(url, p, r);
      it = byFolder.emplace(folder, std::make_pair(p, r)).first;
    }
    proxy = it->second.first;
    refusal = it->second.second;
  }
};

}  // namespace

ResourceDownloader::ResourceDownloader(std::shared_ptr<PackageState> package, int downloadingMaxNumber, int failedTryAgain)
    : _package(std::move(package)), _maxConcurrent(downloadingMaxNumber < 1 ? 1 : downloadingMaxNumber),
      _tryAgain(failedTryAgain < 0 ? 0 : failedTryAgain) {
  PackageState& state = *_package;
  if (!state.Usable() || !state.activeManifest) return;
  for (const auto& file : state.activeManifest->files) {
    if (state.IsAvailableLocally(file)) continue;
    _files.push_back(file);
    _totalBytes += static_cast<std::int64_t>(file.size);
  }
  _totalCount = static_cast<std::int32_t>(_files.size());
}

ResourceDownloader::~ResourceDownloader() { LetGoOfJob(); }

void ResourceDownloader::LetGoOfJob() {
  if (!_job) return;
  if (TransferThread* transfers = AssetPackageManager::TransfersIfRunning()) transfers->Cancel(_job);
  _job.reset();
}

void ResourceDownloader::BeginDownload() {
  if (_begun) return;
  _begun = true;
  _package->Track(std::static_pointer_cast<PackageOperation>(shared_from_this()));
  AssetPackageManager::Run(std::static_pointer_cast<PackageOperation>(shared_from_this()));
}

float ResourceDownloader::Progress() const {
  if (IsDone()) return 1.0f;
  return _totalBytes > 0 ? static_cast<float>(_currentBytes) / static_cast<float>(_totalBytes) : 0.0f;
}

void ResourceDownloader::Tick() {
  if (_finished) return;
  if (!_prepared) {
    _prepared = true;
    return Start();
  }
  TakeEvents();
  if (_finished) return;
  if (_progressDirty) ReportProgress();
  if (_reported == _totalCount)
    Finish(!_anyFailed, _anyFailed ? "some files of " + _package->name + " could not be downloaded" : "");
}

void ResourceDownloader::Start() {
  PackageState& state = *_package;
  // First step: nothing to do, nowhere to put it, or no room for it.
  if (_files.empty()) return Finish(true, {});
  if (!state.Usable()) return Finish(false, "package " + state.name + " is not initialised");
  if (!state.cache || !state.remote) return Finish(false, "package " + state.name + " has no cache to download into");
  std::uint64_t toFetch = 0;
  for (const auto& f : _files) {
    std::uint64_t partial = state.cache->PartialBytes(f.name);
    toFetch += partial < f.size ? f.size - partial : 0;
  }
  struct statvfs vfs;
  if (::statvfs(state.cache->Root().c_str(), &vfs) == 0) {
    const std::uint64_t available = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    const std::uint64_t margin = AssetPackageManager::Settings().freeSpaceMargin;
    if (available < toFetch + margin) {
      std::string error = "not enough free space for the download: " + Bytes(toFetch + margin) + " needed (" +
                          Bytes(toFetch) + " to fetch and a margin of " + Bytes(margin) + "), " + Bytes(available) +
                          " available";
      if (DownloadErrorCallback) DownloadErrorCallback({state.name, "", error});
      return Finish(false, error);
    }
  }
  std::vector<DownloadItem> items;
  items.reserve(_files.size());
  ProxyDecisions proxies;
  for (const auto& f : _files) {
    DownloadItem item;
    item.file = f;
    item.mainUrl = state.remote->MainUrl(f.name);
    item.fallbackUrl = state.remote->FallbackUrl(f.name);
    item.bodyBytes = f.size;
    item.temp = state.cache->TempPath(f.name);
    item.target = state.cache->FilePath(f.name);
    proxies.For(item.mainUrl, item.mainProxy, item.mainRefusal);
    proxies.For(item.fallbackUrl, item.fallbackProxy, item.fallbackRefusal);
    items.push_back(std::move(item));
  }
  _job = std::make_shared<DownloadJob>(std::move(items), _maxConcurrent, _tryAgain, AssetPackageManager::Limits());
  AssetPackageManager::Transfers().Start(_job);
}

void ResourceDownloader::TakeEvents() {
  if (!_job) return;
  PackageState& state = *_package;
  std::vector<CacheStore::PlacedFile> placed;
  for (auto& event : _job->TakeEvents()) {
    const ManifestFile& file = _job->Item(event.item).file;
    switch (event.kind) {
      case DownloadJob::Event::Kind::Begun:
        if (DownloadFileBeginCallback) DownloadFileBeginCallback({state.name, file.name, static_cast<std::int64_t>(file.size)});
        break;
      case DownloadJob::Event::Kind::Done:
        ++_reported;
        ++_currentCount;
        _progressDirty = true;
        placed.push_back({&file, event.size, event.mtime});
        break;
      case DownloadJob::Event::Kind::Failed:
        ++_reported;
        _anyFailed = true;
        _progressDirty = true;
        if (DownloadErrorCallback) DownloadErrorCallback({state.name, file.name, event.error});
        break;
      case DownloadJob::Event::Kind::Stopped:
        if (state.cache) state.cache->RecordPlaced(placed);
        return Finish(false, "the transfers of " + state.name + " were stopped");
    }
  }
  if (state.cache && !placed.empty()) state.cache->RecordPlaced(placed);
  const auto bytes = static_cast<std::int64_t>(_job->BytesSoFar());
  if (bytes != _currentBytes) _progressDirty = true;
}

void ResourceDownloader::ReportProgress() {
  _progressDirty = false;
  if (_job && !_finished) _currentBytes = static_cast<std::int64_t>(_job->BytesSoFar());
  if (!DownloadUpdateCallback) return;
  DownloadUpdateData data;
  data.packageName = _package->name;
  data.progress = _totalBytes > 0 ? static_cast<float>(_currentBytes) / static_cast<float>(_totalBytes)
                                  : (_totalCount > 0 ? static_cast<float>(_currentCount) / static_cast<float>(_totalCount) : 1.0f);
  data.totalDownloadCount = _totalCount;
  data.currentDownloadCount = _currentCount;
  data.totalDownloadBytes = _totalBytes;
  data.currentDownloadBytes = _currentBytes;
  DownloadUpdateCallback(data);
}

void ResourceDownloader::Finish(bool succeed, std::string error) {
  if (_finished) return;
  _finished = true;
  if (_job) _currentBytes = static_cast<std::int64_t>(_job->BytesSoFar());
  LetGoOfJob();
  if (succeed) {
    ReportProgress();
    _package->AcceptActiveManifest();
  }
  if (DownloadFinishCallback) DownloadFinishCallback({_package->name, succeed});
  if (succeed) Succeed();
  else Fail(std::move(error));
}

void ResourceDownloader::CancelDownload() {
  if (!_begun) _begun = true;
  Finish(false, "the download of " + _package->name + " was cancelled");
}

void ResourceDownloader::Abort(const std::string& reason) { Finish(false, reason); }
