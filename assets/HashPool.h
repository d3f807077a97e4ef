#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "assets/Sha256.h"

// A few threads beside the transfer thread that hash what it writes, so that SHA-256 does not hold
// the network back. Each stream is one file's hash. The transfer thread only says how many bytes it
// has appended to the file; a free worker reads them back from the page cache and hashes them in
// order, so the transfer thread neither hashes nor copies. When the digest is asked for it waits for
// the worker's current piece at most and hashes what is left itself. Without a pool (or on a
// machine with one core) a stream hashes the bytes it is given inline.
class HashPool {
 public:
  explicit HashPool(unsigned workers);
  // Stops the workers; streams still alive go on inline.
  ~HashPool();
  HashPool(const HashPool&) = delete;
  HashPool& operator=(const HashPool&) = delete;

  // The pool of the calling thread (the transfer thread sets its own), or null.
  static HashPool* OfThisThread();
  static void SetForThisThread(HashPool* pool);
  // How many workers suit this machine: none on one core, else two.
  static unsigned DefaultWorkers();

  class Stream;

 private:
  friend class Stream;
  struct Work;
  // False when the pool is stopping.
  bool Schedule(const std::shared_ptr<Work>& work);
  void Run();

  std::mutex _mutex;
  std::condition_variable _wake;
  std::deque<std::shared_ptr<Work>> _queue;
  std::atomic<bool> _stopping{false};
  std::vector<std::thread> _threads;
};

// One file's SHA-256, fed in order from one thread. It must not outlive its pool.
class HashPool::Stream {
 public:
  // Null pool: hashes inline.
  explicit Stream(HashPool* pool);
  // Returns once no worker reads for the stream any more: the file may then be closed.
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Before any Add: the file's first bytes, hashed at once (a resumed partial file).
  bool AddFile(const std::filesystem::path& file, std::uint64_t limit);
  // These bytes were just appended to the file open as fd (readable, and open until the digest is
  // taken or the stream is dropped).
  void Add(int fd, const char* data, std::size_t size);
  // 64 lower-case hex digits of everything added, or empty when the file could not be read back; the
  // stream is spent afterwards.
  std::string FinishHex();

 private:
  // Takes the stream back from the pool: no worker touches it once this returns.
  void Reclaim();
  // Hashes what is still unhashed, here. Only while no worker has the stream.
  void CatchUp();

  HashPool* _pool;
  std::shared_ptr<Work> _work;
};
