#include "assets/ResourceDownloader.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "assets/AssetPackageManager.h"
#include "assets/HttpClient.h"
#include "assets/PackageState.h"
#include "assets/Sha256.h"

namespace fs = std::filesystem;

struct DownloadTask {
  ManifestFile file;
  int attempts = 0;
  bool begun = false;
  int out = -1;
  std::unique_ptr<Sha256> hasher;
  std::uint64_t written = 0;
  bool oversize = false;
  bool discardPartial = false;
  std::shared_ptr<HttpFetch> fetch;

  void Close() {
    if (out >= 0) ::close(out);
    out = -1;
  }
};

namespace {

std::string Bytes(std::uint64_t n) { return std::to_string(n) + " bytes"; }

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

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

ResourceDownloader::~ResourceDownloader() {
  for (auto& task : _running) {
    if (task->fetch && AssetPackageManager::IsInitialized()) AssetPackageManager::Http().Cancel(task->fetch);
    task->Close();
  }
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
  PackageState& state = *_package;
  if (!_prepared) {
    _prepared = true;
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
    for (const auto& f : _files) {
      auto task = std::make_shared<DownloadTask>();
      task->file = f;
      _queue.push_back(task);
    }
  }
  while (!_finished && static_cast<int>(_running.size()) < _maxConcurrent && !_queue.empty()) {
    auto task = _queue.front();
    _queue.pop_front();
    _running.push_back(task);
    StartTask(*task);
  }
  if (_finished) return;
  if (_progressDirty) ReportProgress();
  if (_queue.empty() && _running.empty()) Finish(!_anyFailed, _anyFailed ? "some files of " + state.name + " could not be downloaded" : "");
}

void ResourceDownloader::StartTask(DownloadTask& task) {
  PackageState& state = *_package;
  CacheStore& cache = *state.cache;
  const fs::path temp = cache.TempPath(task.file.name);
  if (!task.begun) {
    task.begun = true;
    if (DownloadFileBeginCallback)
      DownloadFileBeginCallback({state.name, task.file.name, static_cast<std::int64_t>(task.file.size)});
  }
  std::error_code ec;
  std::uint64_t partial = cache.PartialBytes(task.file.name);
  task.hasher = std::make_unique<Sha256>();
  task.oversize = false;
  task.discardPartial = false;
  if (partial > 0 && partial <= task.file.size && !Sha256::AddFile(*task.hasher, temp, partial)) partial = 0;
  if (partial == task.file.size && partial > 0) {
    // A complete earlier transfer that was never moved into place.
    task.written = partial;
    auto fetch = std::make_shared<HttpFetch>();
    fetch->ok = true;
    task.fetch = fetch;
    OnTaskDone(task, true, {});
    return;
  }
  if (partial > task.file.size) partial = 0;
  if (partial == 0) task.hasher = std::make_unique<Sha256>();
  // Plain write(2): curl's chunks are large, a stdio buffer would only add a copy.
  task.out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (partial > 0 ? O_APPEND : O_TRUNC), 0644);
  if (task.out < 0) {
    task.fetch = std::make_shared<HttpFetch>();
    OnTaskDone(task, false, "cannot write " + temp.string());
    return;
  }
  task.written = partial;
  _progressDirty = true;

  const std::string url = task.attempts % 2 == 0 ? state.remote->MainUrl(task.file.name) : state.remote->FallbackUrl(task.file.name);
  auto fetch = std::make_shared<HttpFetch>();
  fetch->url = url;
  fetch->resumeFrom = partial;
  fetch->maxBodyBytes = task.file.size;
  DownloadTask* t = &task;
  fetch->onBody = [this, t](HttpFetch& f, const char* data, std::size_t size) {
    if (f.resumeFrom > 0 && !f.partialContent && t->written == f.resumeFrom && f.received == size) {
      // The server sent the whole file instead of the rest: start over.
      // O_APPEND writes go to the new end after the truncation.
      if (::ftruncate(t->out, 0) != 0) return false;
      t->hasher = std::make_unique<Sha256>();
      t->written = 0;
    }
    if (t->written + size > t->file.size) {
      t->oversize = true;
      f.error = "the server sent more than the " + Bytes(t->file.size) + " the manifest gives for " + t->file.name;
      return false;
    }
    if (!WriteAll(t->out, data, size)) {
      f.error = "cannot write " + t->file.name + " to the cache (disk full?)";
      t->discardPartial = true;
      return false;
    }
    t->hasher->Update(data, size);
    t->written += size;
    _progressDirty = true;
    return true;
  };
  fetch->onDone = [this, t](HttpFetch& f) { OnTaskDone(*t, f.ok, f.error); };
  task.fetch = fetch;
  AssetPackageManager::Http().Start(fetch);
}

void ResourceDownloader::OnTaskDone(DownloadTask& task, bool ok, const std::string& transferError) {
  PackageState& state = *_package;
  bool closedOk = true;
  if (task.out >= 0) closedOk = ::close(task.out) == 0;
  task.out = -1;
  const fs::path temp = state.cache->TempPath(task.file.name);
  std::string error = transferError;
  bool keepPartial = true;
  bool done = false;

  if (ok && !closedOk) {
    error = "cannot write " + task.file.name + " to the cache (disk full?)";
    keepPartial = false;
  } else if (ok && task.written == task.file.size) {
    std::string digest = task.hasher->FinishHex();
    if (digest == task.file.sha256) {
      try {
        state.cache->Commit(task.file, temp);
        done = true;
      } catch (const std::exception& e) {
        error = std::string("cannot move ") + task.file.name + " into the cache: " + e.what();
      }
    } else {
      error = task.file.name + " does not match the manifest's hash (got " + digest + ")";
      keepPartial = false;
    }
  } else if (ok) {
    error = task.file.name + " ended after " + Bytes(task.written) + " of " + Bytes(task.file.size);
  } else if (task.oversize || task.discardPartial || (task.fetch && task.fetch->cutOff) || (task.fetch && task.fetch->status == 416)) {
    keepPartial = false;
  }
  if (!keepPartial) {
    std::error_code ignored;
    fs::remove(temp, ignored);
  }

  std::shared_ptr<DownloadTask> self;
  for (auto it = _running.begin(); it != _running.end(); ++it) {
    if (it->get() == &task) {
      self = *it;
      _running.erase(it);
      break;
    }
  }
  _progressDirty = true;
  if (done) {
    ++_currentCount;
    _completedBytes += static_cast<std::int64_t>(task.file.size);
    return;
  }
  ++task.attempts;
  if (task.attempts <= _tryAgain && self) {
    _queue.push_back(self);
    return;
  }
  _anyFailed = true;
  if (DownloadErrorCallback) DownloadErrorCallback({state.name, task.file.name, error});
}

void ResourceDownloader::ReportProgress() {
  _progressDirty = false;
  std::int64_t current = _completedBytes;
  for (const auto& task : _running) current += static_cast<std::int64_t>(task->written);
  _currentBytes = current;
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
  for (auto& task : _running) {
    if (task->fetch) AssetPackageManager::Http().Cancel(task->fetch);
    task->Close();
  }
  _running.clear();
  _queue.clear();
  if (succeed) ReportProgress();
  if (DownloadFinishCallback) DownloadFinishCallback({_package->name, succeed});
  if (succeed) Succeed();
  else Fail(std::move(error));
}

void ResourceDownloader::CancelDownload() {
  if (!_begun) _begun = true;
  Finish(false, "the download of " + _package->name + " was cancelled");
}

void ResourceDownloader::Abort(const std::string& reason) { Finish(false, reason); }
