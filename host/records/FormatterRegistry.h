#pragma once

#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "host/records/RecordFormatter.h"

// The one registry of the process: which types can be written and read, and the formatter of each.
// The encoding itself dispatches at compile time and does not consult it on the hot path; the
// registry answers for callers that work with formatters by type, and records register themselves
// (and the collections their members use) once, when the library loads.
class FormatterRegistry {
 public:
  template <class T>
  static bool IsRegistered() {
    return Contains(typeid(SlotType<T>));
  }
  // Stores the formatter as T's, replacing an earlier one.
  template <class T>
  static void Register(std::shared_ptr<RecordFormatter<SlotType<T>>> formatter) {
    Store(typeid(SlotType<T>), RecordCodec<SlotType<T>>::Name(), std::move(formatter), true);
  }
  // Registers the formatter only when T has none yet; true if it was stored.
  template <class T>
  static bool RegisterIfAbsent(std::shared_ptr<RecordFormatter<SlotType<T>>> formatter) {
    return Store(typeid(SlotType<T>), RecordCodec<SlotType<T>>::Name(), std::move(formatter), false);
  }
  template <class T>
  static bool RegisterIfAbsent() {
    if (IsRegistered<T>()) return false;
    return RegisterIfAbsent<T>(std::make_shared<CodecFormatter<SlotType<T>>>());
  }
  // T's formatter, or null when T has none.
  template <class T>
  static RecordFormatter<SlotType<T>>* GetFormatter() {
    return static_cast<RecordFormatter<SlotType<T>>*>(Lookup(typeid(SlotType<T>)));
  }

  // Type names in the order they were first registered.
  static std::vector<std::string> RegisteredTypeNames();

 private:
  static bool Contains(std::type_index type);
  static bool Store(std::type_index type, std::string name, std::shared_ptr<void> formatter, bool replace);
  static void* Lookup(std::type_index type);
};
