#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "assets/HttpClient.h"
#include "assets/PackageManifest.h"
#include "assets/RemoteAddresses.h"
#include "assets/TransferSink.h"

// One way of fetching a file: its own bytes, or a form that decodes to them.
struct DownloadForm {
  enum class Kind { Plain, Compressed, Difference, ZstdReference };
  Kind kind = Kind::Plain;
  ManifestForm form;  // what is transferred: name, size and hash as signed
  std::string mainUrl;
  std::string fallbackUrl;
  std::filesystem::path temp;  // the transfer's partial file, kept for a resume
  std::filesystem::path base;  // a patch's older file, verified locally
  std::string baseSha256;      // and the content the patch starts from
};

// One file a download job brings into the cache, with everything the transfer thread needs decided on
// the main thread beforehand.
struct DownloadItem {
  ManifestFile file;
  std::string mainUrl;
  std::string fallbackUrl;
  // The body the server sends: the file itself unless a sink decodes another form.
  std::uint64_t bodyBytes = 0;
  std::filesystem::path temp;
  std::filesystem::path target;
  // Plain http only: the proxy of each address, or why it is refused.
  std::string mainProxy, fallbackProxy;
  std::string mainRefusal, fallbackRefusal;
  // The forms to try in order, the plain file last; empty: the plain file at the addresses above.
  std::vector<DownloadForm> forms;
};

// What the transfer thread fills in of items left without addresses, paths or proxies, and the room the
// cache's disk must have; decided on the main thread.
struct DownloadPlan {
  std::shared_ptr<const RemoteAddresses> remote;
  std::filesystem::path cacheRoot;
  // Kept free on top of what the job still has to fetch and rebuild.
  std::uint64_t freeSpaceMargin = 0;
  // Plain http only: the proxy of each base address, or why it is refused.
  std::string mainProxy, fallbackProxy;
  std::string mainRefusal, fallbackRefusal;
};

// The files of one downloader, run on the transfer thread: with a plan, first the items are completed
// and the free space checked; then up to maxConcurrent at once, each through
// its sink, a failed try followed at once by the next (main address, then fallback, alternately) up
// to tryAgain more. What happens is posted as events for the main thread, in order.
class DownloadJob {
 public:
  struct Event {
    // FellBack: a form could not be used; error says why, size is the next form's transfer size.
    // Refused: with a plan, too little free space for the download (error says how much is needed);
    // nothing else follows. Retried: a try failed (error says why) and the same form is tried again.
    enum class Kind { Begun, Done, Failed, Stopped, FellBack, Refused, Retried };
    Kind kind;
    std::size_t item = 0;
    std::string error;
    std::uint64_t size = 0;  // Done: the file in place
    std::int64_t mtime = -1;
    DownloadForm::Kind form = DownloadForm::Kind::Plain;  // Done: the form it came in
    std::filesystem::path damagedBase = {};  // FellBack: the patch's older file, shown damaged (TransferSink::DamagedBase)
  };
  using SinkFactory = std::function<std::unique_ptr<TransferSink>(const DownloadItem& item)>;

  // Without a factory every file is fetched in its plain form through a FileSink.
  DownloadJob(std::vector<DownloadItem> items, int maxConcurrent, int tryAgain, TransferLimits limits,
              SinkFactory makeSink = {});
  ~DownloadJob();
  DownloadJob(const DownloadJob&) = delete;
  DownloadJob& operator=(const DownloadJob&) = delete;

  // Main thread, before the job starts.
  void SetPlan(DownloadPlan plan) { _plan = std::move(plan); }
  std::vector<Event> TakeEvents();
  // Bytes held of the files done and under way (a partial file from before counts as held).
  std::uint64_t BytesSoFar() const { return _bytes.load(std::memory_order_relaxed); }
  // The body bytes that came over the network: a resumed transfer's kept part not counted, a try that
  // failed after some bytes counted (they were downloaded all the same).
  std::uint64_t BytesReceived() const { return _received.load(std::memory_order_relaxed); }
  // The file under way that has gone longest without a byte, for a message about what a run waits
  // for: its name, bytes so far and seconds since its last byte. Empty name when none is under way.
  struct Waiting {
    std::string fileName;
    std::uint64_t received = 0;
    std::uint64_t size = 0;
    double idleSeconds = 0;
  };
  Waiting LongestWaiting() const;

  // Transfer thread.
  void Advance(HttpClient& http);
  // Drops every transfer (partial files stay for a resume); posts Stopped when files were left.
  void Stop(HttpClient& http);
  bool Finished() const { return _prepared && (_reported == _items.size() || _stopped); }

 private:
  struct Slot {
    std::size_t item = 0;
    int attempts = 0;
    std::unique_ptr<TransferSink> sink;
    std::shared_ptr<HttpFetch> fetch;
    std::uint64_t counted = 0;
  };
  // The plan's part; false when the download cannot start.
  bool Prepare();
  void StartTry(HttpClient& http, Slot& slot);
  void EndTry(HttpClient& http, Slot& slot, bool ok, std::string error, bool keepPartial);
  void Release(HttpClient& http, Slot& slot);
  void Count(Slot& slot);
  void Post(Event event);

  std::vector<DownloadItem> _items;
  int _maxConcurrent;
  int _tryAgain;
  TransferLimits _limits;
  SinkFactory _makeSink;
  std::optional<DownloadPlan> _plan;

  // Transfer thread only.
  std::size_t _next = 0;
  std::size_t _reported = 0;
  std::vector<std::unique_ptr<Slot>> _slots;
  bool _advancing = false;
  bool _stopped = false;
  bool _prepared = false;

  std::atomic<std::uint64_t> _bytes{0};
  std::atomic<std::uint64_t> _received{0};
  mutable std::mutex _mutex;  // guards the two below; never held across I/O
  std::vector<Event> _events;
  struct Activity {
    std::size_t item;
    std::uint64_t received;
    std::chrono::steady_clock::time_point lastByte;
    // The transfer under way: the form's name and size where a form is fetched (a patch's bytes are
    // not the file's), empty and 0 for the file itself.
    std::string form = {};
    std::uint64_t size = 0;
  };
  std::vector<Activity> _activity;
};
