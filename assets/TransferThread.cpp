/*
 * Runs transfers on one background thread that the main thread steers through a queue of commands.
 * Each pass of Loop takes the queued commands, lets the HTTP client work, drops finished jobs and
 * waits. Finished fetches travel back through _finished until Deliver runs their callbacks on the
 * caller's thread. The mutex guards the queue and the lists both sides touch, while _outstanding
 * belongs to the main thread and needs no lock.
 */
#include "assets/TransferThread.h"

#include <pthread.h>

#include <algorithm>

// _thread is declared last, so every member Loop uses is built before it starts.
TransferThread::TransferThread() : _hashing(HashPool::DefaultWorkers()), _thread([this] { Loop(); }) {
  pthread_setname_np(_thread.native_handle(), "vorpel-transfer");
}

TransferThread::~TransferThread() {
  {
    std::lock_guard lock(_mutex);
    _stopping = true;
  }
  _http.Wakeup();
  _thread.join();
}

void TransferThread::DecideProxy(const std::string& url, std::string& proxy, std::string& refusal) {
  proxy.clear();
  refusal.clear();
  // "https:" has an 's' where the colon is compared, so it leaves here with both strings empty.
  if (url.size() < 5 || (url.compare(0, 5, "http:") != 0 && url.compare(0, 5, "HTTP:") != 0)) return;
  HttpClient::PlainHttpProxy(url, proxy, refusal);
}

void TransferThread::Post(Command command) {
  {
    std::lock_guard lock(_mutex);
    _commands.push_back(std::move(command));
  }
  _http.Wakeup();
}

void TransferThread::Start(const std::shared_ptr<HttpFetch>& fetch) {
  DecideProxy(fetch->url, fetch->proxy, fetch->proxyRefusal);
  fetch->lastActivity = std::chrono::steady_clock::now().time_since_epoch().count();
  _outstanding.push_back(fetch);
  Post({Command::Kind::StartFetch, fetch, nullptr});
}

void TransferThread::Cancel(const std::shared_ptr<HttpFetch>& fetch) {
  if (!fetch) return;
  // Set even when the fetch is no longer outstanding: it may sit in the batch Deliver is working
  // through, which checks this flag.
  fetch->cancelled = true;
  if (std::erase(_outstanding, fetch) == 0) return;
  Post({Command::Kind::CancelFetch, fetch, nullptr});
}

void TransferThread::Start(const std::shared_ptr<DownloadJob>& job) {
  {
    // Listed before the command is posted, so Busy and Cancel see the job at once.
    std::lock_guard lock(_mutex);
    _jobs.push_back(job);
  }
  Post({Command::Kind::StartJob, nullptr, job});
}

void TransferThread::Cancel(const std::shared_ptr<DownloadJob>& job) {
  if (!job) return;
  std::unique_lock lock(_mutex);
  // A job that has finished is no longer listed, and there is nothing to wait for.
  if (std::find(_jobs.begin(), _jobs.end(), job) == _jobs.end()) return;
  _commands.push_back({Command::Kind::CancelJob, nullptr, job});
  lock.unlock();
  _http.Wakeup();
  lock.lock();
  _acknowledged.wait(lock, [&] { return std::find(_letGo.begin(), _letGo.end(), job.get()) != _letGo.end() || _stopping; });
  // _letGo holds bare addresses; one left behind could match a later job allocated at the same
  // place.
  std::erase(_letGo, job.get());
}

void TransferThread::Release(std::shared_ptr<DownloadJob> job) {
  if (!job) return;
  // No wakeup: the thread drops it whenever it next looks.
  std::lock_guard lock(_mutex);
  _commands.push_back({Command::Kind::ReleaseJob, nullptr, std::move(job)});
}

void TransferThread::Deliver() {
  std::vector<std::shared_ptr<HttpFetch>> finished;
  {
    std::lock_guard lock(_mutex);
    if (_finished.empty()) return;
    // Swapped out so that callbacks run without the lock and may start or cancel fetches
    // themselves.
    finished.swap(_finished);
  }
  for (auto& fetch : finished) {
    if (fetch->cancelled || std::erase(_outstanding, fetch) == 0) continue;
    if (fetch->onDone) fetch->onDone(*fetch);
  }
}

bool TransferThread::Busy() {
  if (!_outstanding.empty()) return true;
  std::lock_guard lock(_mutex);
  return !_jobs.empty();
}

std::vector<std::shared_ptr<DownloadJob>> TransferThread::Jobs() {
  std::lock_guard lock(_mutex);
  return _jobs;
}

void TransferThread::Loop() {
  HashPool::SetForThisThread(&_hashing);
  std::vector<std::shared_ptr<DownloadJob>> running;
  for (;;) {
    std::vector<Command> commands;
    bool stopping;
    {
      std::lock_guard lock(_mutex);
      commands.swap(_commands);
      stopping = _stopping;
    }
    for (auto& c : commands) {
      switch (c.kind) {
        case Command::Kind::StartFetch:
          c.fetch->onFinished = [this](HttpFetch& f) {
            auto self = f.shared_from_this();
            std::lock_guard lock(_mutex);
            _finished.push_back(std::move(self));
          };
          if (!c.fetch->cancelled) _http.Start(c.fetch);
          break;
        case Command::Kind::CancelFetch:
          _http.Cancel(c.fetch);
          break;
        case Command::Kind::StartJob:
          running.push_back(c.job);
          c.job->Advance(_http);
          break;
        case Command::Kind::ReleaseJob:
          // Nothing to do: the reference dies with `commands` at the end of this pass, on this
          // thread and outside the lock.
          break;
        case Command::Kind::CancelJob: {
          // Stopped before the address goes into _letGo, since that entry is what lets the waiting
          // Cancel return.
          c.job->Stop(_http);
          std::erase(running, c.job);
          std::lock_guard lock(_mutex);
          std::erase(_jobs, c.job);
          _letGo.push_back(c.job.get());
          break;
        }
      }
    }
    if (!commands.empty()) _acknowledged.notify_all();
    // Checked after the commands, so those taken along with the stop flag are still carried out.
    if (stopping) break;
    _http.Perform();
    if (std::any_of(running.begin(), running.end(), [](const auto& j) { return j->Finished(); })) {
      std::lock_guard lock(_mutex);
      for (auto& job : running)
        if (job->Finished()) std::erase(_jobs, job);
      std::erase_if(running, [](const auto& j) { return j->Finished(); });
    }
    _http.Wait(1000);
  }
  for (auto& job : running) job->Stop(_http);
  std::lock_guard lock(_mutex);
  _jobs.clear();
  _acknowledged.notify_all();
}
