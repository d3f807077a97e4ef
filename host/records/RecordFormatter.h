#pragma once

#include "host/records/RecordCodec.h"

// The formatter of the values held in slot type S (std::optional<X> for a record X), as the registry
// hands it out. A record's own formatter (PlayerDataFormatter and its kind) forwards to the record's
// static routines; collections and arrays use CodecFormatter.
template <class S>
class RecordFormatter {
 public:
  using Slot = S;
  virtual ~RecordFormatter() = default;
  virtual void Serialize(RecordWriter& writer, const Slot& value) = 0;
  virtual void Deserialize(RecordReader& reader, Slot& value) = 0;
};

template <class S>
class CodecFormatter final : public RecordFormatter<S> {
 public:
  using Slot = S;
  void Serialize(RecordWriter& writer, const Slot& value) override { RecordCodec<Slot>::Write(writer, value); }
  void Deserialize(RecordReader& reader, Slot& value) override { RecordCodec<Slot>::Read(reader, value, false); }
};

// The routines every header record carries: registration, the static write and read pair, its nested
// formatter (named after the record with Formatter appended) forwarding to them, and value equality.
#define VORPEL_RECORD_ROUTINES(X)                                                                   \
  static void RegisterFormatter();                                                                  \
  static void Serialize(RecordWriter& writer, const std::optional<X>& value) {                      \
    RecordCodec<std::optional<X>>::Write(writer, value);                                            \
  }                                                                                                 \
  static void Deserialize(RecordReader& reader, std::optional<X>& value) {                          \
    RecordCodec<std::optional<X>>::Read(reader, value, false);                                      \
  }                                                                                                 \
  class X##Formatter : public RecordFormatter<std::optional<X>> {                                                  \
   public:                                                                                          \
    void Serialize(RecordWriter& writer, const std::optional<X>& value) override {                  \
      X::Serialize(writer, value);                                                                  \
    }                                                                                               \
    void Deserialize(RecordReader& reader, std::optional<X>& value) override {                      \
      X::Deserialize(reader, value);                                                                \
    }                                                                                               \
  };                                                                                                \
  bool operator==(const X&) const = default;
