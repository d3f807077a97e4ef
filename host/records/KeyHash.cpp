#include "host/records/KeyHash.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

// Constant-initialised (zero, not ready), so that a use during static set-up still draws the key.
KeyHash::Key KeyHash::processKey{};
std::atomic<bool> KeyHash::processKeyReady{false};

const KeyHash::Key& KeyHash::DrawProcessKey() noexcept {
  static_assert(crypto_shorthash_BYTES == sizeof(std::uint64_t) &&
                crypto_shorthash_KEYBYTES == sizeof Key::text);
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

std::size_t KeyHash::Text(std::string_view key) noexcept {
  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, reinterpret_cast<const unsigned char*>(key.data()), key.size(), ProcessKey().text);
  std::uint64_t h;
  std::memcpy(&h, out, sizeof h);
  return static_cast<std::size_t>(h);
}
