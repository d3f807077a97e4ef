#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <type_traits>

// The hash of the records' keyed containers. Their keys come from saves and JSON forms that anyone can
// write, and under a fixed hash such a file can put every key in one slot, so that each insert scans all
// the keys before it. Keyed by random bytes drawn once per process, the hash leaves nothing to aim at.
// Nothing stored depends on it: dictionaries enumerate in insertion order.
struct KeyHash {
  template <class K>
  std::size_t operator()(const K& key) const noexcept {
    if constexpr (std::is_integral_v<K>) {
      return Integer(static_cast<std::uint64_t>(key));
    } else if constexpr (std::is_convertible_v<const K&, std::string_view>) {
      return Text(key);
    } else {
      return Integer(std::hash<K>{}(key));
    }
  }

  // The key, xored in and multiplied by a random odd number, through a full 64-bit mixer: every bit of
  // the slot depends on the secret, at about the cost of one more multiply than an unkeyed hash.
  static std::size_t Integer(std::uint64_t key) noexcept {
    const Key& k = ProcessKey();
    return static_cast<std::size_t>(Mix((key ^ k.first) * (k.second | 1)));
  }
  // A keyed hash of the bytes themselves (SipHash). The standard hash has collisions that hold
  // whatever its seed, and so whatever any mixing after it: whole families of valid text keys share
  // one value, and would share one slot.
  static std::size_t Text(std::string_view key) noexcept;

 private:
  struct Key {
    std::uint64_t first, second;
    unsigned char text[16];  // the text hash's own
  };
  // One for the whole process, so that the host and the game module index a shared dictionary alike.
  // Drawn on first use, which may come before this library's own statics are set up.
  static inline const Key& ProcessKey() noexcept {
    return processKeyReady.load(std::memory_order_acquire) ? processKey : DrawProcessKey();
  }
  static const Key& DrawProcessKey() noexcept;
  static Key processKey;
  static std::atomic<bool> processKeyReady;

  static std::uint64_t Mix(std::uint64_t x) noexcept {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
  }
};
