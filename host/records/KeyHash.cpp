#include "host/records/KeyHash.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

// Constant-initialised (zero, not ready), so that a use during static set-up still draws the key.
KeyHash::Key KeyHash::processKey{};
std::atomic<bool> KeyHash::processKeyReady{false};

std::size_t KeyHash::Text(std::string_view key) noexcept {
  static_assert(sizeof(Key::text) == crypto_shorthash_KEYBYTES && crypto_shorthash_BYTES == sizeof(std::uint64_t));
  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, reinterpret_cast<const unsigned char*>(key.data()), key.size(), ProcessKey().text);
  std::uint64_t value;
  std::memcpy(&value, out, sizeof value);
  return static_cast<std::size_t>(value);
}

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
