#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "engine/JsonUtility.h"
#include "host/records/OrderedMap.h"

// Lets a dictionary pass through the JSON utility as two parallel lists, "keys" and "values".
// The wrapper refers to the caller's dictionary (no copy) until a read replaces it with a rebuilt one.
template <class TKey, class TValue>
class Serialization : public ISerializationCallbackReceiver {
 public:
  // Enumerates in insertion order, so the keys travel in the order the caller added them; lookups
  // are hashed, so a rebuild is linear in the entries.
  using DictionaryType = OrderedMap<TKey, TValue>;

  // Refers to the caller's dictionary, which must outlive the wrapper's use of it.
  explicit Serialization(DictionaryType& target) : target(std::shared_ptr<DictionaryType>(), &target) {}
  explicit Serialization(std::shared_ptr<DictionaryType> target) : target(std::move(target)) {}

  // The caller's dictionary, or the one rebuilt by the last read. A rebuilt one is shared with whoever
  // holds it: a later read drops the wrapper's hold, not the holder's.
  std::shared_ptr<DictionaryType> ToDictionary() const { return target; }

  void OnBeforeSerialize() override {
    if (!target) throw std::logic_error("Serialization: there is no dictionary to write");
    std::vector<std::optional<TKey>> newKeys;
    std::vector<TValue> newValues;
    newKeys.reserve(target->size());
    newValues.reserve(target->size());
    for (const auto& [key, value] : *target) {
      newKeys.emplace_back(key);
      newValues.push_back(value);
    }
    keys = std::move(newKeys);
    values = std::move(newValues);
  }

  // Pairs up to the shorter list. A repeated or null key stops the rebuild there; the new dictionary
  // keeps the pairs before it.
  void OnAfterDeserialize() override {
    if (!keys || !values)
      throw std::logic_error("Serialization: keys and values must both be read before a rebuild");
    const std::size_t n = std::min(keys->size(), values->size());
    auto fresh = std::make_shared<DictionaryType>();
    fresh->reserve(n);
    target = fresh;
    for (std::size_t i = 0; i < n; ++i) {
      const std::optional<TKey>& key = (*keys)[i];
      if (!key) throw std::invalid_argument("Serialization: a key is null (entry " + std::to_string(i) + ")");
      if (!fresh->insert(*key, (*values)[i]))
        throw std::invalid_argument(
            "Serialization: an item with the same key has already been added (entry " + std::to_string(i) + ")");
    }
  }

  static auto SerializedFields() {
    return std::make_tuple(JsonField{"keys", &Serialization::keys}, JsonField{"values", &Serialization::values});
  }

 private:
  // Absent until the first write or read. A key read from JSON may be null; a dictionary's never is.
  std::optional<std::vector<std::optional<TKey>>> keys;
  std::optional<std::vector<TValue>> values;
  std::shared_ptr<DictionaryType> target;
};
