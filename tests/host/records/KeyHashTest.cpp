// Keys a save or a JSON form can be made of, chosen so that a fixed hash puts them all in one slot,
// must still spread in the records' keyed containers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "host/records/KeyHash.h"
#include "host/records/OrderedMap.h"
#include "host/records/RecordSerializer.h"

struct OrderedMapIndexProbe {
  // The longest run of occupied index slots: a lookup that lands at its start probes all of it.
  template <class K, class V>
  static std::size_t LongestRun(const OrderedMap<K, V>& map) {
    const auto& slots = map._slots;
    std::size_t longest = 0, run = 0;
    // Twice round, for a run that wraps past the last slot.
    for (std::size_t i = 0; i < 2 * slots.size(); ++i) {
      run = slots[i % slots.size()] == OrderedMap<K, V>::kEmpty ? 0 : run + 1;
      longest = std::max(longest, run);
    }
    return std::min(longest, map.size());
  }
  template <class K, class V>
  static std::size_t SlotCount(const OrderedMap<K, V>& map) {
    return map._slots.size();
  }
};

namespace {

// Far above the longest run that n < slots/2 keys leave at random, far below n.
constexpr std::size_t kLongestSoundRun = 200;

// The index's former hash: a fixed multiplier, which a file can invert.
constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;
std::size_t FixedHash(std::int64_t key) {
  return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * kGolden) >> 32);
}
std::size_t FixedHash(std::int32_t key) { return FixedHash(static_cast<std::int64_t>(key)); }
std::size_t FixedHash(const std::string& key) { return std::hash<std::string>{}(key); }

// n keys of type K whose fixed hash lands in slot 0 of an index sized for n keys.
template <class K>
std::vector<K> CollidingKeys(std::size_t n, std::function<K(std::uint64_t)> candidate) {
  const std::size_t mask = [n] {
    OrderedMap<K, int> sized;
    sized.reserve(n);
    return OrderedMapIndexProbe::SlotCount(sized) - 1;
  }();
  std::vector<K> keys;
  for (std::uint64_t i = 0; keys.size() < n; ++i) {
    K key = candidate(i);
    if ((FixedHash(key) & mask) == 0) keys.push_back(std::move(key));
  }
  return keys;
}

// The inverse of the multiplier gives any number of int64 keys whose fixed hash is 0 outright.
std::vector<std::int64_t> InvertedKeys(std::size_t n) {
  std::uint64_t inverse = 1;  // Newton's iteration for the inverse modulo 2^64
  for (int i = 0; i < 6; ++i) inverse *= 2 - kGolden * inverse;
  std::vector<std::int64_t> keys;
  for (std::uint64_t t = 1; t <= n; ++t) keys.push_back(static_cast<std::int64_t>(inverse * t));
  return keys;
}

template <class K>
void ExpectSpreadOnInsert(const std::vector<K>& keys) {
  OrderedMap<K, std::int32_t> map;
  for (std::size_t i = 0; i < keys.size(); ++i)
    ASSERT_TRUE(map.insert(keys[i], static_cast<std::int32_t>(i)));
  EXPECT_LT(OrderedMapIndexProbe::LongestRun(map), kLongestSoundRun) << keys.size() << " keys";
  // Enumeration still follows insertion, and every key is found.
  std::size_t i = 0;
  for (const auto& [key, value] : map) {
    EXPECT_EQ(key, keys[i]);
    EXPECT_EQ(value, static_cast<std::int32_t>(i));
    ++i;
  }
  for (std::size_t j = 0; j < keys.size(); j += 97) EXPECT_EQ(map.at(keys[j]), static_cast<std::int32_t>(j));
}

}  // namespace

TEST(KeyHash, KeysAimedAtOneSlotSpreadInTheDictionaryIndex) {
  const auto inverted = InvertedKeys(4000);
  ASSERT_EQ(FixedHash(inverted[0]) | FixedHash(inverted[1234]) | FixedHash(inverted[3999]), 0u);
  ExpectSpreadOnInsert(inverted);
  ExpectSpreadOnInsert(
      CollidingKeys<std::int32_t>(2000, [](std::uint64_t i) { return static_cast<std::int32_t>(i); }));
  ExpectSpreadOnInsert(
      CollidingKeys<std::string>(1000, [](std::uint64_t i) { return "k" + std::to_string(i); }));
}

// The read of a stored dictionary (a game's load, a record decode) fills the index its own way.
TEST(KeyHash, AStoredDictionaryOfAimedKeysReadsIntoASpreadIndex) {
  const auto keys = InvertedKeys(4000);
  std::vector<std::uint8_t> bytes(4);
  const std::int32_t count = static_cast<std::int32_t>(keys.size());
  std::memcpy(bytes.data(), &count, 4);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::int32_t value = static_cast<std::int32_t>(i);
    bytes.insert(bytes.end(), reinterpret_cast<const std::uint8_t*>(&keys[i]),
                 reinterpret_cast<const std::uint8_t*>(&keys[i]) + 8);
    bytes.insert(bytes.end(), reinterpret_cast<const std::uint8_t*>(&value),
                 reinterpret_cast<const std::uint8_t*>(&value) + 4);
  }
  // Into a new dictionary, and refilled in place.
  auto read = RecordSerializer::DeserializeNew<Dictionary<std::int64_t, std::int32_t>>(bytes);
  ASSERT_TRUE(read);
  EXPECT_LT(OrderedMapIndexProbe::LongestRun(*read), kLongestSoundRun);
  ASSERT_EQ(RecordSerializer::Deserialize(bytes, read), bytes.size());
  EXPECT_LT(OrderedMapIndexProbe::LongestRun(*read), kLongestSoundRun);
  EXPECT_EQ(read->EntryAt(0).first, keys[0]);
  EXPECT_EQ(read->EntryAt(3999).first, keys[3999]);
  EXPECT_EQ(RecordSerializer::Serialize(read).ToVector(), bytes);
}

// The duplicate-key check of a streamed decode is a hash set: multiples of its bucket count all share
// a bucket under the identity hash of integers.
TEST(KeyHash, MultiplesOfTheBucketCountSpreadInAHashSet) {
  const std::size_t n = 2000;
  auto largestBucket = [n](auto set) {
    set.reserve(n);
    const auto buckets = static_cast<std::int64_t>(set.bucket_count());
    for (std::size_t i = 1; i <= n; ++i) set.insert(buckets * static_cast<std::int64_t>(i));
    std::size_t most = 0;
    for (std::size_t b = 0; b < set.bucket_count(); ++b) most = std::max(most, set.bucket_size(b));
    return most;
  };
  // The attack, as the standard hash allows it.
  EXPECT_EQ(largestBucket(std::unordered_set<std::int64_t>()), n);
  EXPECT_LT(largestBucket(std::unordered_set<std::int64_t, KeyHash>()), 30u);
}
