#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "engine/JsonUtility.h"

// Lets a dictionary pass through the JSON utility as two parallel lists, "keys" and "values".
// The wrapper refers to the caller's dictionary (no copy) until a read replaces it with a rebuilt one.
template <class TKey, class TValue>
class Serialization : public ISerializationCallbackReceiver {
 public:
  // Enumerates in insertion order, so the keys travel in the order the caller added them.
  using DictionaryType = nlohmann::ordered_map<TKey, TValue>;

  explicit Serialization(DictionaryType& target) : target(&target) {}
  Serialization(const Serialization&) = delete;
  Serialization& operator=(const Serialization&) = delete;
  // A move keeps a rebuilt dictionary where it is, so target stays valid.
  Serialization(Serialization&&) noexcept = default;
  Serialization& operator=(Serialization&&) noexcept = default;

  // The caller's dictionary, or the one rebuilt by the last read (which lives until the next read or
  // the wrapper's end).
  DictionaryType& ToDictionary() { return *target; }

  void OnBeforeSerialize() override {
    std::vector<TKey> newKeys;
    std::vector<TValue> newValues;
    newKeys.reserve(target->size());
    newValues.reserve(target->size());
    for (const auto& [key, value] : *target) {
      newKeys.push_back(key);
      newValues.push_back(value);
    }
    keys = std::move(newKeys);
    values = std::move(newValues);
  }

  // Pairs up to the shorter list. A repeated key stops the rebuild there; the pairs before it stay.
  void OnAfterDeserialize() override {
    if (!keys || !values)
      throw std::logic_error("Serialization: keys and values must both be read before a rebuild");
    std::size_t n = std::min(keys->size(), values->size());
    auto fresh = std::make_unique<DictionaryType>();
    fresh->reserve(n);
    _rebuilt = std::move(fresh);
    target = _rebuilt.get();
    for (std::size_t i = 0; i < n; ++i) {
      if (!target->emplace((*keys)[i], TValue((*values)[i])).second)
        throw std::invalid_argument(
            "Serialization: an item with the same key has already been added (entry " + std::to_string(i) +
            ")");
    }
  }

  static auto SerializedFields() {
    return std::make_tuple(JsonField{"keys", &Serialization::keys},
                           JsonField{"values", &Serialization::values});
  }

 private:
  // Absent until the first write or read.
  std::optional<std::vector<TKey>> keys;
  std::optional<std::vector<TValue>> values;
  DictionaryType* target;
  // Owns the dictionary a read rebuilt; the caller owns the first one.
  std::unique_ptr<DictionaryType> _rebuilt;
};
