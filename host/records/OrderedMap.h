#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/records/KeyHash.h"

class RecordReader;
template <class T>
struct RecordCodec;

// A dictionary that enumerates in insertion order, as stored saves require. Entries live in one
// vector (so a copy is two vector copies) with an open-addressing index beside it; erasing is linear,
// which suits records that are filled, read and written far more often than trimmed.
template <class K, class V>
class OrderedMap {
 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<K, V>;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<value_type> entries) {
    reserve(entries.size());
    for (const auto& e : entries) insert(e.first, e.second);
  }

  std::size_t size() const { return _entries.size(); }
  bool empty() const { return _entries.empty(); }
  const_iterator begin() const { return _entries.begin(); }
  const_iterator end() const { return _entries.end(); }
  const value_type& EntryAt(std::size_t i) const { return _entries[i]; }
  V& ValueAt(std::size_t i) { return _entries[i].second; }

  void clear() {
    _entries.clear();
    std::fill(_slots.begin(), _slots.end(), kEmpty);
  }
  void reserve(std::size_t n) {
    _entries.reserve(n);
    if (SlotCountFor(n) > _slots.size()) Rehash(SlotCountFor(n));
  }

  bool contains(const K& key) const { return Find(key) != kEmpty; }
  V* find(const K& key) {
    const std::int32_t i = Find(key);
    return i == kEmpty ? nullptr : &_entries[i].second;
  }
  const V* find(const K& key) const {
    const std::int32_t i = Find(key);
    return i == kEmpty ? nullptr : &_entries[i].second;
  }
  V& at(const K& key) {
    V* v = find(key);
    if (!v) throw std::out_of_range("OrderedMap::at: no such key");
    return *v;
  }
  const V& at(const K& key) const { return const_cast<OrderedMap*>(this)->at(key); }
  V& operator[](const K& key) {
    if (V* v = find(key)) return *v;
    Append(key, V{});
    return _entries.back().second;
  }
  // Adds the entry at the end; false (and nothing changed) if the key is present.
  bool insert(K key, V value) {
    if (contains(key)) return false;
    Append(std::move(key), std::move(value));
    return true;
  }
  void insert_or_assign(K key, V value) {
    if (V* v = find(key)) {
      *v = std::move(value);
    } else {
      Append(std::move(key), std::move(value));
    }
  }
  bool erase(const K& key) {
    const std::int32_t i = Find(key);
    if (i == kEmpty) return false;
    _entries.erase(_entries.begin() + i);
    Rehash(_slots.size());
    return true;
  }

  bool operator==(const OrderedMap& other) const { return _entries == other._entries; }

 private:
  template <class T>
  friend struct RecordCodec;
  // Lets tests see how the index is filled.
  friend struct OrderedMapIndexProbe;

  static constexpr std::int32_t kEmpty = -1;

  static std::size_t SlotCountFor(std::size_t n) {
    std::size_t slots = 8;
    while (slots < 2 * n) slots *= 2;
    return slots;
  }
  // Linear probing is only as good as the spread of the keys, which are the player's: see KeyHash.
  static std::size_t Hash(const K& key) { return KeyHash{}(key); }
  std::int32_t Find(const K& key) const {
    if (_slots.empty()) return kEmpty;
    const std::size_t mask = _slots.size() - 1;
    for (std::size_t s = Hash(key) & mask;; s = (s + 1) & mask) {
      const std::int32_t i = _slots[s];
      if (i == kEmpty || _entries[i].first == key) return i;
    }
  }
  // Indexes entry i; false if an earlier entry has the same key.
  bool Index(std::size_t i) {
    const std::size_t mask = _slots.size() - 1;
    for (std::size_t s = Hash(_entries[i].first) & mask;; s = (s + 1) & mask) {
      const std::int32_t j = _slots[s];
      if (j == kEmpty) {
        _slots[s] = static_cast<std::int32_t>(i);
        return true;
      }
      if (_entries[j].first == _entries[i].first) return false;
    }
  }
  void Append(K key, V value) {
    if (SlotCountFor(_entries.size() + 1) > _slots.size()) Rehash(SlotCountFor(_entries.size() + 1));
    _entries.emplace_back(std::move(key), std::move(value));
    Index(_entries.size() - 1);
  }
  void Rehash(std::size_t slotCount) { Rehash(slotCount, _entries.size()); }
  void Rehash(std::size_t slotCount, std::size_t indexed) {
    _slots.assign(slotCount, kEmpty);
    for (std::size_t i = 0; i < indexed; ++i) Index(i);
  }

  // Refilling in place, for reading a stored dictionary into an existing one: entries are overwritten
  // where they stand so that their keys and values keep their storage.
  void BeginRefill(std::size_t count, std::size_t room) {
    if (_entries.size() > count) _entries.erase(_entries.begin() + count, _entries.end());
    _entries.reserve(room);
    // An empty dictionary needs no index; that keeps refilling an empty one free of allocation.
    const std::size_t slots = count == 0 ? 0 : SlotCountFor(room);
    if (slots > _slots.size()) {
      _slots.assign(slots, kEmpty);
    } else {
      std::fill(_slots.begin(), _slots.end(), kEmpty);
    }
  }
  value_type& RefillEntry(std::size_t i) {
    // Only entries before i are indexed; grow the index for them before it could fill up.
    if (SlotCountFor(i + 1) > _slots.size()) Rehash(SlotCountFor(i + 1), i);
    if (i == _entries.size()) _entries.emplace_back();
    return _entries[i];
  }
  bool CommitRefill(std::size_t i) { return Index(i); }
  // Drops entries from `filled` on; used when a refill ends early or fails.
  void TruncateRefill(std::size_t filled) {
    if (_entries.size() > filled) _entries.erase(_entries.begin() + filled, _entries.end());
    Rehash(_slots.size());
  }

  std::vector<value_type> _entries;
  std::vector<std::int32_t> _slots;
};
