#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "assets/DownloadJob.h"
#include "assets/HashPool.h"
#include "assets/HttpClient.h"

// The asset layer's transfer thread: it owns the HTTP client and does all the byte work of fetches and
// download jobs. The main thread hands work over and takes results back through short critical
// sections only; nothing here holds the lock across I/O. SHA-256 of what arrives runs on a small
// hashing pool beside it, so that hashing does not hold the network back. Destroying it stops the thread: running
// transfers are dropped (partial files stay for a resume), and no file is ever left half-moved.
class TransferThread {
 public:
  TransferThread();
  ~TransferThread();
  TransferThread(const TransferThread&) = delete;
  TransferThread& operator=(const TransferThread&) = delete;

  // Main thread. The fetch's onDone runs in a later Deliver(); the plain-http proxy is decided here.
  void Start(const std::shared_ptr<HttpFetch>& fetch);
  // onDone of a cancelled fetch never runs.
  void Cancel(const std::shared_ptr<HttpFetch>& fetch);
  void Start(const std::shared_ptr<DownloadJob>& job);
  // Returns once the thread no longer works on the job's files.
  void Cancel(const std::shared_ptr<DownloadJob>& job);
  // A finished job the main thread is done with: the thread lets go of it last, so that freeing its
  // files' records costs the main thread nothing.
  void Release(std::shared_ptr<DownloadJob> job);
  // Runs onDone of the fetches finished since the last call.
  void Deliver();
  // Something was started and has not finished yet.
  bool Busy();
  // The jobs and plain fetches still running (for a message about what a run is waiting for).
  std::vector<std::shared_ptr<DownloadJob>> Jobs();
  const std::vector<std::shared_ptr<HttpFetch>>& Fetches() const { return _outstanding; }

  // The proxy decision for a plain-http address, as Start makes it.
  static void DecideProxy(const std::string& url, std::string& proxy, std::string& refusal);

 private:
  struct Command {
    enum class Kind { StartFetch, CancelFetch, StartJob, CancelJob, ReleaseJob } kind;
    std::shared_ptr<HttpFetch> fetch;
    std::shared_ptr<DownloadJob> job;
  };
  void Post(Command command);
  void Loop();

  HttpClient _http;  // the transfer thread's alone once it runs
  std::mutex _mutex;
  std::condition_variable _acknowledged;
  std::vector<Command> _commands;
  std::vector<std::shared_ptr<HttpFetch>> _finished;
  std::vector<std::shared_ptr<HttpFetch>> _outstanding;  // main thread: started, not yet delivered
  std::vector<std::shared_ptr<DownloadJob>> _jobs;       // guarded: what the thread runs
  std::vector<DownloadJob*> _letGo;                      // guarded: jobs the thread stopped on request
  bool _stopping = false;
  HashPool _hashing;  // outlives the thread's every sink
  std::thread _thread;
};
