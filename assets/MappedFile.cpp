#include "assets/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

#include "engine/WholeRead.h"

namespace {

// The mappings open now, for the handler of the bus errors a read past a shrunken file's end raises.
constexpr int Slots = 64;
struct Slot {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> faulted{false};
  std::atomic<bool> taken{false};
};
Slot slots[Slots];
struct sigaction previousBus {};
std::uintptr_t pageSize = 4096;
std::once_flag handlerInstalled;

// A fault in one of the mappings gets a page of zeros in place of the page that cannot be read, and
// the read goes on. Any other is handled as it would have been without this handler.
void OnBusError(int signal, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  // Only a fault the kernel raised for a read: a signal sent by a process carries no address.
  for (Slot& slot : info->si_code > 0 ? slots : std::span<Slot>{}) {
    const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    if (begin == 0 || at < begin || at >= slot.end.load(std::memory_order_acquire)) continue;
    void* page = reinterpret_cast<void*>(at & ~(pageSize - 1));
    if (::mmap(page, pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      slot.faulted.store(true, std::memory_order_release);
      return;
    }
    break;
  }
  if (previousBus.sa_flags & SA_SIGINFO) {
    previousBus.sa_sigaction(signal, info, context);
  } else if (previousBus.sa_handler != SIG_DFL && previousBus.sa_handler != SIG_IGN) {
    previousBus.sa_handler(signal);
  } else {
    // Raised again with the default action, pending until this handler returns: it ends the process
    // as it would have, a signal that was sent as well as a fault.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(SIGBUS, &fallback, nullptr);
    ::raise(SIGBUS);
  }
}

void InstallHandler() {
  pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &previousBus);
}

int Register(const char* data, std::size_t size) {
  std::call_once(handlerInstalled, InstallHandler);
  for (int i = 0; i < Slots; ++i) {
    bool expected = false;
    if (!slots[i].taken.compare_exchange_strong(expected, true)) continue;
    slots[i].faulted.store(false);
    slots[i].end.store(reinterpret_cast<std::uintptr_t>(data) + size, std::memory_order_release);
    slots[i].begin.store(reinterpret_cast<std::uintptr_t>(data), std::memory_order_release);
    return i;
  }
  return -1;  // more mappings at once than are watched: this one is read unguarded
}

// The mapping faults in as it is read: each fault maps the pages around it that the page cache
// holds, which costs less than mapping every page up front (10 to 20% less on 0.7 and 1.7 MB files,
// copied whole, here). Above this the kernel is told the reads go forwards, so that a huge older
// file does not occupy memory all at once.
constexpr std::size_t SequentialFrom = std::size_t{256} << 20;

}  // namespace

bool MappedFile::Open(const std::filesystem::path& file) {
  Close();
  struct stat st {};
  const int fd = OpenRegularToRead(file, st);
  if (fd < 0) return false;
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size > 0) {
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      ::close(fd);
      return false;
    }
    if (size > SequentialFrom) ::madvise(p, size, MADV_SEQUENTIAL);
    _data = static_cast<const char*>(p);
    _size = size;
    _slot = Register(_data, _size);
  }
  ::close(fd);
  return true;
}

bool MappedFile::Changed() const { return _slot >= 0 && slots[_slot].faulted.load(std::memory_order_acquire); }

void MappedFile::Close() {
  if (_slot >= 0) {
    slots[_slot].begin.store(0, std::memory_order_release);
    slots[_slot].taken.store(false, std::memory_order_release);
    _slot = -1;
  }
  if (_data) ::munmap(const_cast<char*>(_data), _size);
  _data = nullptr;
  _size = 0;
}
