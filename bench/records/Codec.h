#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/records/PlainSave.h"

namespace bench {

// One serializer under test. It keeps the save in its own in-memory form (the form a program using that
// serializer would hold) and the save's encoding, which the reads decode.
class Codec {
 public:
  virtual ~Codec() = default;
  virtual std::string Name() const = 0;
  // Takes the save into the in-memory form and encodes it once. Peers have one text form and ignore utf16.
  virtual void Load(const plain::PlayerData& save, bool utf16) = 0;
  // Encodes into a buffer kept across calls, and into one made for the call; both return the size.
  virtual std::size_t WriteReused() = 0;
  virtual std::size_t WriteFresh() = 0;
  // Decodes the encoding into a record made for the call (the previous one is released), and into a
  // record kept across calls that already has the save's shape after the first call.
  virtual void ReadNew() = 0;
  virtual void ReadExisting() = 0;
  virtual std::size_t EncodedSize() const = 0;
  // What the last ReadNew or ReadExisting produced, in plain form, for the round-trip check.
  virtual plain::PlayerData Result(bool existing) const = 0;
};

// Ours. It also provides the floors of the comparison: its bytes, to copy with memcpy, and a deep copy
// of its in-memory record, which allocates the same objects that a read into a new record must.
class RecordsCodec : public Codec {
 public:
  virtual const std::uint8_t* EncodedBytes() const = 0;
  // Whether the last read gave exactly the record that was written (null and empty kept apart).
  virtual bool SameAsSave(bool existing) const = 0;
  virtual void DeepCopy() = 0;
  // The bytes of the last WriteReused, to compare with the encoding.
  virtual std::vector<std::uint8_t> Written() const = 0;
};

std::unique_ptr<RecordsCodec> MakeRecordsCodec();

// The peers, each in its own source file.
std::unique_ptr<Codec> MakeCerealCodec();
std::unique_ptr<Codec> MakeMsgpackCodec();
std::unique_ptr<Codec> MakeProtobufCodec();
std::unique_ptr<Codec> MakeFlatbuffersCodec();

}  // namespace bench
