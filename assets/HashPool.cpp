#include "assets/HashPool.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr std::size_t PieceBytes = 256 * 1024;
// A stream is handed to a worker once this much waits; what is left below it when the digest is
// asked for is hashed by the caller, which costs less than a hand-over.
constexpr std::uint64_t ScheduleAt = 16 * 1024;

thread_local HashPool* currentPool = nullptr;

// A buffer per thread for reading pieces back.
char* PieceBuffer() {
  thread_local std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(PieceBytes);
  return buffer.get();
}

bool ReadAt(int fd, char* into, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, into, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

struct HashPool::Work {
  std::mutex mutex;
  std::condition_variable idle;
  Sha256 hasher;
  int fd = -1;
  // Bytes of the file hashed, and appended so far.
  std::uint64_t hashed = 0;
  std::uint64_t end = 0;
  // In the pool's queue or with a worker; the owner hashes inline only while it is not.
  bool queued = false;
  // A worker reads or hashes a piece of it right now.
  bool active = false;
  // The owner took the stream back: workers leave it alone.
  bool reclaimed = false;
  bool failed = false;
};

HashPool::HashPool(unsigned workers) {
  for (unsigned i = 0; i < workers; ++i) {
    _threads.emplace_back([this] { Run(); });
    pthread_setname_np(_threads.back().native_handle(), "vorpel-hash");
  }
}

HashPool::~HashPool() {
  {
    std::lock_guard lock(_mutex);
    _stopping = true;
  }
  _wake.notify_all();
  for (auto& t : _threads) t.join();
  // Streams still waiting go on inline with their owners.
  for (auto& work : _queue) {
    std::lock_guard lock(work->mutex);
    work->queued = false;
  }
}

HashPool* HashPool::OfThisThread() { return currentPool; }
void HashPool::SetForThisThread(HashPool* pool) { currentPool = pool; }

unsigned HashPool::DefaultWorkers() { return std::thread::hardware_concurrency() > 1 ? 2 : 0; }

bool HashPool::Schedule(const std::shared_ptr<Work>& work) {
  {
    std::lock_guard lock(_mutex);
    if (_stopping) return false;
    _queue.push_back(work);
  }
  _wake.notify_one();
  return true;
}

void HashPool::Run() {
  char* buffer = PieceBuffer();
  for (;;) {
    std::shared_ptr<Work> work;
    {
      std::unique_lock lock(_mutex);
      _wake.wait(lock, [&] { return _stopping || !_queue.empty(); });
      if (_stopping) return;
      work = std::move(_queue.front());
      _queue.pop_front();
    }
    Work& w = *work;
    std::unique_lock lock(w.mutex);
    while (!w.reclaimed && !w.failed && w.hashed < w.end && !_stopping.load(std::memory_order_relaxed)) {
      const std::uint64_t from = w.hashed;
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(w.end - from, PieceBytes));
      const int fd = w.fd;
      w.active = true;
      lock.unlock();
      // The hasher is this worker's alone while active is set.
      const bool read = ReadAt(fd, buffer, size, from);
      if (read) w.hasher.Update(buffer, size);
      lock.lock();
      w.active = false;
      if (read) w.hashed = from + size;
      else w.failed = true;
      w.idle.notify_all();
    }
    w.queued = false;
  }
}

HashPool::Stream::Stream(HashPool* pool) : _pool(pool), _work(std::make_shared<Work>()) {}

HashPool::Stream::~Stream() { Reclaim(); }

bool HashPool::Stream::AddFile(const std::filesystem::path& file, std::uint64_t limit) {
  Work& w = *_work;
  if (!Sha256::AddFile(w.hasher, file, limit)) return false;
  w.hashed = w.end = limit;
  return true;
}

void HashPool::Stream::Add(int fd, const char* data, std::size_t size) {
  Work& w = *_work;
  if (!_pool) {
    w.hasher.Update(data, size);
    w.hashed = w.end += size;
    return;
  }
  std::lock_guard lock(w.mutex);
  w.fd = fd;
  w.end += size;
  if (w.queued || w.end - w.hashed < ScheduleAt) return;
  w.queued = _pool->Schedule(_work);
  // A pool that is stopping takes nothing more.
  if (!w.queued) CatchUp();
}

void HashPool::Stream::Reclaim() {
  Work& w = *_work;
  std::unique_lock lock(w.mutex);
  w.reclaimed = true;
  w.idle.wait(lock, [&] { return !w.active; });
}

void HashPool::Stream::CatchUp() {
  Work& w = *_work;
  char* buffer = PieceBuffer();
  while (!w.failed && w.hashed < w.end) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(w.end - w.hashed, PieceBytes));
    if (!ReadAt(w.fd, buffer, size, w.hashed)) {
      w.failed = true;
      break;
    }
    w.hasher.Update(buffer, size);
    w.hashed += size;
  }
}

std::string HashPool::Stream::FinishHex() {
  Reclaim();
  // No worker touches the stream now, and none will.
  CatchUp();
  if (_work->failed) return {};
  return _work->hasher.FinishHex();
}
