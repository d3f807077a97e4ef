#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "assets/DownloadData.h"
#include "assets/DownloadJob.h"
#include "assets/PackageManifest.h"
#include "assets/PackageOperation.h"

class PackageState;
class DownloadJob;

// Downloads every file of the package's active manifest that is not yet available locally, each in the
// cheapest form the device can use: a patch from an older file it holds, else the compressed file,
// else the plain one; a form that fails gives way to the next. Counts and bytes are transfer bytes,
// what the player downloads. The list, the total count and the total bytes are known as soon as it is
// created; nothing moves until
// BeginDownload(). Up to downloadingMaxNumber files at once; a failed file is tried again up to
// failedTryAgain times (main URL, then the fallback URL, alternately) before it is reported. The
// transfers run as one job on the transfer thread; each frame's Tick takes what it posted and makes
// the callbacks, on the main thread.
class ResourceDownloader : public PackageOperation {
 public:
  using FinishCallback = std::function<void(const DownloaderFinishData&)>;
  using ErrorCallback = std::function<void(const DownloadErrorData&)>;
  using UpdateCallback = std::function<void(const DownloadUpdateData&)>;
  using FileBeginCallback = std::function<void(const DownloadFileData&)>;

  ResourceDownloader(std::shared_ptr<PackageState> package, int downloadingMaxNumber, int failedTryAgain);
  ~ResourceDownloader() override;

  std::int32_t TotalDownloadCount() const { return _totalCount; }
  std::int64_t TotalDownloadBytes() const { return _totalBytes; }
  std::int32_t CurrentDownloadCount() const { return _currentCount; }
  std::int64_t CurrentDownloadBytes() const { return _currentBytes; }
  const std::vector<ManifestFile>& Files() const { return _files; }

  // What the files came in: the counts by form, the bytes that came over the network for them (not a
  // resumed transfer's kept part) and the content they gave. Set when the download ends.
  struct Fetched {
    int patches = 0;
    int compressed = 0;
    int plain = 0;
    std::int64_t transferBytes = 0;
    std::int64_t contentBytes = 0;
  };
  const Fetched& FetchedForms() const { return _fetched; }
  // Of the downloader that finished last in this process (main thread), for a command's summary.
  static Fetched LastFetched();
  // Why the downloader that finished last in this process failed (main thread): its error, with the
  // first failed file's where files failed; empty when it succeeded. For a command's stop line, since
  // the per-file lines are the host's debug log.
  static std::string LastFailure();

  FinishCallback DownloadFinishCallback;
  ErrorCallback DownloadErrorCallback;
  UpdateCallback DownloadUpdateCallback;
  FileBeginCallback DownloadFileBeginCallback;

  // Starts the transfers (once; later calls do nothing). With nothing to download it succeeds on the
  // next frame.
  void BeginDownload();
  // Stops every transfer; partial files stay for a later resume. The downloader fails.
  void CancelDownload();
  float Progress() const override;

 protected:
  void Tick() override;
  void Abort(const std::string& reason) override;

 private:
  void Start();
  void TakeEvents();
  void ReportProgress();
  void Finish(bool succeed, std::string error);
  void LetGoOfJob();

  std::shared_ptr<PackageState> _package;
  int _maxConcurrent;
  int _tryAgain;
  std::vector<ManifestFile> _files;
  // Per file, the forms to try (cheapest first) and the one under way.
  std::vector<std::vector<DownloadForm>> _forms;
  std::vector<std::size_t> _formAt;
  Fetched _fetched;
  std::int32_t _totalCount = 0;
  std::int64_t _totalBytes = 0;
  std::int32_t _currentCount = 0;
  std::int64_t _currentBytes = 0;
  std::int32_t _reported = 0;
  bool _begun = false;
  bool _prepared = false;
  bool _finished = false;
  bool _anyFailed = false;
  std::string _firstFailure;  // "NAME: why" of the first file that failed
  bool _setAside = false;     // a local file was found damaged and set aside during the download
  bool _progressDirty = false;
  std::shared_ptr<DownloadJob> _job;
  std::vector<DownloadItem> _items;  // handed to the job when it starts
};
