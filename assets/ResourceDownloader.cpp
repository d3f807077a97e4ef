#include "assets/ResourceDownloader.h"

#include "assets/AssetPackageManager.h"
#include "assets/DownloadJob.h"
#include "assets/FormSink.h"
#include "assets/PackageState.h"
#include "assets/TransferThread.h"
#include "engine/EngineLog.h"

namespace {

ResourceDownloader::Fetched lastFetched;
std::string lastFailure;

DownloadForm Form(PackageState& state, DownloadForm::Kind kind, const ManifestForm& form) {
  DownloadForm f;
  f.kind = kind;
  f.form = form;
  if (state.remote) {
    f.mainUrl = state.remote->MainUrl(form.name);
    f.fallbackUrl = state.remote->FallbackUrl(form.name);
  }
  // The partial file is named after the form, not the content file, so a patch and the plain file
  // do not share one.
  if (state.cache) f.temp = state.cache->TempPath(form.name);
  return f;
}

// The cheapest patch whose starting file is here, then the compressed file, then the plain one.
std::vector<DownloadForm> ChooseForms(PackageState& state, const ManifestFile& file) {
  std::vector<DownloadForm> forms;
  if (state.cache && state.remote) {
    const ManifestPatch* best = nullptr;
    std::filesystem::path base;
    for (const auto& patch : file.patches) {
      if (best && patch.size >= best->size) continue;
      if (auto path = state.LocalPathOfContent(patch.fromSha256, patch.fromSize)) {
        best = &patch;
        base = *path;
      }
    }
    if (best) {
      // Both difference kinds go to the same patcher, which tells them apart by their magic.
      forms.push_back(Form(state, best->kind == PatchKind::ZstdReference ? DownloadForm::Kind::ZstdReference : DownloadForm::Kind::Difference,
                           *best));
      forms.back().base = base;
      forms.back().baseSha256 = best->fromSha256;
    }
    if (file.compressed && file.compressed->size < file.size)
      forms.push_back(Form(state, DownloadForm::Kind::Compressed, *file.compressed));
  }
  forms.push_back(Form(state, DownloadForm::Kind::Plain, {file.name, file.size, file.sha256}));
  return forms;
}

}  // namespace

// Limits below their minimum are raised: 0 concurrent files become 1, and -3 retries become 0. The
// list is a copy, so a manifest activated later does not change it.
ResourceDownloader::ResourceDownloader(std::shared_ptr<PackageState> package, int downloadingMaxNumber, int failedTryAgain)
    : _package(std::move(package)), _maxConcurrent(downloadingMaxNumber < 1 ? 1 : downloadingMaxNumber),
      _tryAgain(failedTryAgain < 0 ? 0 : failedTryAgain) {
  PackageState& state = *_package;
  if (!state.Usable() || !state.activeManifest) return;
  for (const auto& file : state.activeManifest->files) {
    if (state.IsAvailableLocally(file)) continue;
    _files.push_back(file);
    _forms.push_back(ChooseForms(state, file));
    _formAt.push_back(0);
    // The job's copy, made here rather than in the frame that starts the download.
    _items.emplace_back();
    _items.back().file = file;
    _items.back().forms = _forms.back();
    // Counts the first form only; a fall-back corrects the total later.
    _totalBytes += static_cast<std::int64_t>(_forms.back().front().form.size);
  }
  _totalCount = static_cast<std::int32_t>(_files.size());
}

ResourceDownloader::Fetched ResourceDownloader::LastFetched() { return lastFetched; }
std::string ResourceDownloader::LastFailure() { return lastFailure; }

ResourceDownloader::~ResourceDownloader() { LetGoOfJob(); }

void ResourceDownloader::LetGoOfJob() {
  if (!_job) return;
  // Every file reported: the thread has nothing left to do for the job, so there is nothing to wait for.
  TransferThread* transfers = AssetPackageManager::TransfersIfRunning();
  // Cancel needs the pointer, so it comes before Release, which moves it away. The reset below
  // covers the case where no transfer thread is running.
  if (transfers && _reported < _totalCount) transfers->Cancel(_job);
  if (transfers) transfers->Release(std::move(_job));
  _job.reset();
}

void ResourceDownloader::BeginDownload() {
  if (_begun) return;
  _begun = true;
  // shared_from_this requires that a shared_ptr already owns the downloader. Tracking lets the
  // package reach the operation, while Run has it ticked.
  _package->Track(std::static_pointer_cast<PackageOperation>(shared_from_this()));
  AssetPackageManager::Run(std::static_pointer_cast<PackageOperation>(shared_from_this()));
}

float ResourceDownloader::Progress() const {
  if (IsDone()) return 1.0f;
  // Stays at 0 when the total is 0 bytes, until the operation is done.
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
    Finish(!_anyFailed, _anyFailed ? "some files of " + _package->name + " could not be downloaded (the first, " + _firstFailure + ")" : "");
}

void ResourceDownloader::Start() {
  PackageState& state = *_package;
  // First step: nothing to do, nowhere to put it, or no room for it.
  if (_files.empty()) return Finish(true, {});
  if (!state.Usable()) return Finish(false, "package " + state.name + " is not initialised");
  if (!state.cache || !state.remote) return Finish(false, "package " + state.name + " has no cache to download into");
  // The transfer thread completes the items (addresses, paths) and checks the room for them, so that
  // this frame does not stat every partial file.
  DownloadPlan plan;
  plan.remote = state.remote;
  plan.cacheRoot = state.cache->Root();
  plan.freeSpaceMargin = AssetPackageManager::Settings().freeSpaceMargin;
  // Every file of one base address gets the same proxy decision.
  TransferThread::DecideProxy(state.remote->MainUrl(_files.front().name), plan.mainProxy, plan.mainRefusal);
  TransferThread::DecideProxy(state.remote->FallbackUrl(_files.front().name), plan.fallbackProxy, plan.fallbackRefusal);
  // The items are moved out, so this can run only once; _files stays behind to name the files in
  // events. The sink maker captures nothing and so does not depend on this downloader's lifetime.
  _job = std::make_shared<DownloadJob>(std::move(_items), _maxConcurrent, _tryAgain, AssetPackageManager::Limits(),
                                       [](const DownloadItem& item) -> std::unique_ptr<TransferSink> {
                                         return std::make_unique<FormSink>(item.file, item.forms, item.temp, item.target);
                                       });
  // Set before the start, because the thread completes the items from the plan.
  _job->SetPlan(std::move(plan));
  AssetPackageManager::Transfers().Start(_job);
}

void ResourceDownloader::TakeEvents() {
  if (!_job) return;
  PackageState& state = *_package;
  std::vector<CacheStore::PlacedFile> placed;
  for (auto& event : _job->TakeEvents()) {
    const ManifestFile& file = _files[event.item];
    switch (event.kind) {
      case DownloadJob::Event::Kind::Begun:
        if (DownloadFileBeginCallback) DownloadFileBeginCallback({state.name, file.name, static_cast<std::int64_t>(file.size)});
        break;
      case DownloadJob::Event::Kind::Done: {
        ++_reported;
        ++_currentCount;
        const DownloadForm::Kind kind = event.form;
        if (kind == DownloadForm::Kind::Plain) ++_fetched.plain;
        else if (kind == DownloadForm::Kind::Compressed) ++_fetched.compressed;
        else ++_fetched.patches;
        _fetched.contentBytes += static_cast<std::int64_t>(file.size);
        _progressDirty = true;
        placed.push_back({&file, event.size, event.mtime});
        break;
      }
      case DownloadJob::Event::Kind::FellBack: {
        EngineLog::Warning(event.error);
        // A checked patch that rebuilt other bytes was made from a damaged older file: it is no longer
        // taken for verified content, as a base or as the file.
        auto& at = _formAt[event.item];
        if (!event.damagedBase.empty() && state.SetAsideDamagedContent(event.damagedBase, _forms[event.item][at].baseSha256))
          _setAside = true;
        const std::uint64_t was = _forms[event.item][at].form.size;
        if (at + 1 < _forms[event.item].size()) ++at;
        _totalBytes += static_cast<std::int64_t>(event.size) - static_cast<std::int64_t>(was);
        _progressDirty = true;
        break;
      }
      case DownloadJob::Event::Kind::Failed:
        ++_reported;
        _anyFailed = true;
        if (_firstFailure.empty()) _firstFailure = file.name + ": " + event.error;
        _progressDirty = true;
        if (DownloadErrorCallback) DownloadErrorCallback({state.name, file.name, event.error});
        break;
      case DownloadJob::Event::Kind::Retried:
        // A try that failed and is made again is no failure of the file, but the log says why.
        EngineLog::Warning("Fetching " + file.name + " again: " + event.error);
        break;
      case DownloadJob::Event::Kind::Refused:
        if (DownloadErrorCallback) DownloadErrorCallback({state.name, "", event.error});
        return Finish(false, event.error);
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
  // After the finish the job is gone, and Finish has already taken the last count.
  if (_job && !_finished) _currentBytes = static_cast<std::int64_t>(_job->BytesSoFar());
  if (!DownloadUpdateCallback) return;
  DownloadUpdateData data;
  data.packageName = _package->name;
  // Without any bytes to count, files are used instead: 2 of 4 gives 0.5, and an empty list gives
  // 1.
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
  if (_job) {
    _currentBytes = static_cast<std::int64_t>(_job->BytesSoFar());
    _fetched.transferBytes = static_cast<std::int64_t>(_job->BytesReceived());
  }
  LetGoOfJob();
  lastFetched = _fetched;
  // A file set aside during the download (a patch's starting file found damaged) may be one this
  // version uses too: the version is then not complete, and the next update fetches it.
  if (succeed && _setAside) {
    std::string gone;
    for (const auto& file : _package->activeManifest->files)
      if (!_package->IsAvailableLocally(file)) gone += (gone.empty() ? "" : ", ") + file.name;
    if (!gone.empty()) {
      succeed = false;
      error = "found damaged during the download and set aside, so the version is not complete here: " + gone +
              "; the next update fetches it again";
      EngineLog::Error(error);
    }
  }
  if (succeed) {
    ReportProgress();
    // Content that came in but could not be recorded as accepted (a full disk) is no finished
    // download: the version is not taken, and the next run, with nothing left to fetch, records it.
    try {
      _package->AcceptActiveManifest();
    } catch (const std::exception& e) {
      succeed = false;
      error = std::string("the downloaded version could not be recorded as accepted: ") + e.what();
      EngineLog::Error(error);
    }
  }
  lastFailure = succeed ? std::string() : error;
  if (DownloadFinishCallback) DownloadFinishCallback({_package->name, succeed});
  if (succeed) Succeed();
  else Fail(std::move(error));
}

void ResourceDownloader::CancelDownload() {
  // Cancelling before the start also uses up the single start, so a later BeginDownload does
  // nothing.
  if (!_begun) _begun = true;
  Finish(false, "the download of " + _package->name + " was cancelled");
}

// Ends as a cancel does, with the given reason; a finished downloader ignores it.
void ResourceDownloader::Abort(const std::string& reason) { Finish(false, reason); }
