#include "host/records/KeyHash.h"

#include <sodium.h>

#include <cstdlib>
#include <mutex>

// Constant-initialised (zero, not ready), so that a use during static set-up still draws the key.
KeyHash::Key KeyHash::processKey{};
std::atomic<bool> KeyHash::processKeyReady{false};

const KeyHash::Key& KeyHash::DrawProcessKey() noexcept {
  static std::once_flag once;
  std::call_once(once, [] {
    // Without a random source there is no key to hand out; the library's random calls stop the
    // process then too.
    if (sodium_init() < 0) std::abort();
    randombytes_buf(&processKey, sizeof processKey);
    processKeyReady.store(true, std::memory_order_release);
  });
  return processKey;
}
