/*
 * Holds the process-wide table from type to formatter that the header's templates use, with the
 * formatter type erased. A map answers lookups and a vector remembers the order of first
 * registration; one mutex guards both.
 */
#include "host/records/FormatterRegistry.h"

#include <mutex>
#include <unordered_map>

namespace {
struct Entry {
  std::string name;
  // A shared_ptr<void> keeps the deleter it was created with, so the erased formatter is still
  // destroyed as its real type.
  std::shared_ptr<void> formatter;
};
struct Registry {
  std::mutex mutex;
  std::unordered_map<std::type_index, Entry> entries;
  std::vector<std::type_index> order;
};
// Built on first use: records register from static initialisers in other files.
Registry& Instance() {
  static Registry registry;
  return registry;
}
}  // namespace

bool FormatterRegistry::Contains(std::type_index type) {
  auto& r = Instance();
  std::lock_guard lock(r.mutex);
  return r.entries.count(type) != 0;
}

bool FormatterRegistry::Store(std::type_index type, std::string name, std::shared_ptr<void> formatter,
                              bool replace) {
  auto& r = Instance();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(type);
  if (it != r.entries.end()) {
    // Check and insert share one lock, so when two threads register a type without replace, one of
    // them stores and the other gets false.
    if (!replace) return false;
    // A replacement keeps the type's name and its place in the order.
    it->second.formatter = std::move(formatter);
    return true;
  }
  r.entries.emplace(type, Entry{std::move(name), std::move(formatter)});
  r.order.push_back(type);
  return true;
}

void* FormatterRegistry::Lookup(std::type_index type) {
  auto& r = Instance();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(type);
  return it == r.entries.end() ? nullptr : it->second.formatter.get();
}

std::vector<std::string> FormatterRegistry::RegisteredTypeNames() {
  auto& r = Instance();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> names;
  // at() finds every type, because Store fills the map before the vector and nothing is removed.
  for (const auto& type : r.order) names.push_back(r.entries.at(type).name);
  return names;
}
