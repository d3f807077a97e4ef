#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "host/records/RecordBuffer.h"
#include "host/records/RecordCodec.h"

// The root write and root read that the game calls. The value is any serializable slot (a nullable
// record such as std::optional<PlayerData>, MapCardData, a list or dictionary slot) or a record by
// itself, which is written as present.
class RecordSerializer {
 public:
  template <class T>
  static RecordBuffer Serialize(const T& value, StringEncoding encoding = StringEncoding::Utf8) {
    RecordBuffer out;
    Serialize(value, out, encoding);
    return out;
  }
  // Writes into `out`, replacing what it held and reusing its storage.
  template <class T>
  static void Serialize(const T& value, RecordBuffer& out, StringEncoding encoding = StringEncoding::Utf8) {
    out.Clear();
    try {
      RecordWriter writer(out, encoding);
      if constexpr (HeaderRecord<T>) {
        RecordIO<T>::Write(writer, &value);
      } else {
        RecordCodec<T>::Write(writer, value);
      }
    } catch (...) {
      out.Clear();  // no partial result
      throw;
    }
  }

  // Reads one stored value into `slot`: into the record it holds, or a new record when it is empty.
  // Returns the bytes consumed; bytes after the value are not read.
  template <class S>
  static std::size_t Deserialize(std::span<const std::uint8_t> bytes, S& slot) {
    RecordReader reader(bytes);
    if constexpr (requires { slot.has_value(); }) {
      const bool wasEmpty = !slot.has_value();
      try {
        RecordCodec<S>::Read(reader, slot, false);
      } catch (...) {
        if (wasEmpty) slot.reset();  // a read into an empty slot yields all or nothing
        throw;
      }
    } else {
      RecordCodec<S>::Read(reader, slot, false);
    }
    return reader.Consumed();
  }
  // Reads into a new value of T (a record type, or any slot type).
  template <class T>
  static SlotType<T> DeserializeNew(std::span<const std::uint8_t> bytes, std::size_t* consumed = nullptr) {
    SlotType<T> slot{};
    const std::size_t n = Deserialize(bytes, slot);
    if (consumed) *consumed = n;
    return slot;
  }
};
