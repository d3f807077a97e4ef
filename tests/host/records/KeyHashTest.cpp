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

// Pairs of 8-byte blocks, each block valid UTF-8, whose images under the standard text hash's block
// step differ in the top bit alone. Its state is xored with that image and multiplied by an odd
// number, which keeps a top-bit difference as it is, so the second pair of a chunk of two cancels
// the first: whatever the seed and the length before, every choice of one block pair or the other in
// each chunk gives the same hash. Found by a search of random blocks through the step's inverse.
const char* const kTopBitPairs[][2] = {
    {"\x67\x4e\xed\x80\xbe\x2c\x7a\x3d", "\x67\x4e\x30\x67\x23\x47\xd2\xae"},
    {"\x3a\x5e\x79\x23\xd7\x94\x2b\x2a", "\x3a\x5e\x36\x3d\x72\x7a\xd3\xb8"},
    {"\xd7\x96\x64\x65\xc5\x83\xc8\x93", "\xd7\x96\x21\x7f\x60\x69\x70\x22"},
    {"\x32\x74\x6f\x44\xcc\x88\x24\x2e", "\x32\x74\x2c\x5e\x67\x6e\xcc\xbc"},
    {"\x2e\x3c\x64\x48\xd8\x8e\xd2\xb9", "\x2e\x3c\x21\x62\x73\x74\x7a\x48"},
    {"\x4c\x58\x78\x3b\xc3\x8a\x2d\x30", "\x4c\x58\x35\x55\x5e\x70\xd5\xbe"},
    {"\x57\x32\x30\x65\x64\x7e\x7a\x21", "\x57\x32\x73\x4b\xc9\x98\xd2\x92"},
    {"\x6c\x54\x65\x43\xcb\x99\xd3\x92", "\x6c\x54\x22\x5d\x66\x7f\x7b\x21"},
    {"\x4b\x52\x75\x28\xd4\x88\xd4\x9d", "\x4b\x52\x32\x42\x6f\x6e\x7c\x2c"},
    {"\x65\x75\x2e\x6f\xf4\x8b\x87\xb5", "\x65\x75\xeb\x88\x8f\x71\x2f\x44"},
    {"\x25\x4b\x30\x5d\x6d\x69\x7a\x45", "\x25\x4b\x73\x43\xd2\x83\xd2\xb6"},
    {"\x7a\x38\x67\x48\xd3\x87\xd7\x9b", "\x7a\x38\x24\x62\x6e\x6d\x7f\x2a"},
    {"\xdd\xaf\x63\x45\xcb\x8f\xc2\xbf", "\xdd\xaf\x20\x5f\x66\x75\x6a\x4e"},
    {"\x38\x74\x76\x5c\xcb\x8b\xd7\xa9", "\x38\x74\x33\x76\x66\x71\x7f\x38"},
    {"\x66\x20\x20\x43\x7a\x6d\xc9\xbe", "\x66\x20\x63\x29\xdf\x87\x21\x30"},
    {"\xdd\xb0\xec\x91\x8d\x76\x43\x3e", "\xdd\xb0\x2f\x78\xf2\x90\x9b\xaf"},
    {"\x76\x40\x66\x2f\xcc\x97\xcb\xa9", "\x76\x40\x23\x49\x67\x7d\x73\x38"},
    {"\x4e\x4f\x29\x71\x63\x67\x75\x4c", "\x4e\x4f\x6c\x57\xc8\x81\xcd\xbd"},
    {"\x69\x43\xdd\x91\x75\x7d\xde\xb6", "\x69\x43\x20\x78\xda\x97\x36\x28"},
    {"\x7a\x31\x33\x64\x7a\x66\x7b\x23", "\x7a\x31\x76\x4a\xdf\x80\xd3\x94"},
    {"\x58\x6a\x22\x45\x6b\x6c\xd1\xbc", "\x58\x6a\x65\x2b\xd0\x86\x29\x2e"},
    {"\x64\x51\x38\x3d\x7a\x68\xd6\xb4", "\x64\x51\x7b\x23\xdf\x82\x2e\x26"},
};

// 2^11 keys of 176 bytes of valid UTF-8, every one with the same standard hash.
std::vector<std::string> SeedlessCollisions() {
  constexpr std::size_t chunks = std::size(kTopBitPairs) / 2;
  std::vector<std::string> keys;
  for (std::size_t choice = 0; choice < (std::size_t{1} << chunks); ++choice) {
    std::string key;
    for (std::size_t c = 0; c < chunks; ++c) {
      const std::size_t side = (choice >> c) & 1;
      key += std::string(kTopBitPairs[2 * c][side], 8) + std::string(kTopBitPairs[2 * c + 1][side], 8);
    }
    keys.push_back(key);
  }
  return keys;
}

TEST(KeyHash, TextKeysThatShareTheStandardHashWhateverItsSeedSpreadInTheIndex) {
  const auto keys = SeedlessCollisions();
  // The attack, as the standard hash allows it: no key or mixer applied after it can tell these apart.
  for (const auto& key : keys) ASSERT_EQ(FixedHash(key), FixedHash(keys[0]));
  ExpectSpreadOnInsert(keys);
  // And in the duplicate-key check of a streamed decode.
  std::unordered_set<std::string, KeyHash> set(keys.begin(), keys.end());
  std::size_t most = 0;
  for (std::size_t b = 0; b < set.bucket_count(); ++b) most = std::max(most, set.bucket_size(b));
  EXPECT_LT(most, 30u);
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
