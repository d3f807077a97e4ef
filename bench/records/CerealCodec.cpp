/*
 * Runs cereal's binary archives over the plain save record, using stream buffers that sit directly
 * on a std::string. Encode chains an archive to an ostream to an AppendBuffer, and Decode mirrors
 * that with a SpanBuffer over the stored encoding. Load must come first, since the writes
 * serialize the save it keeps and the reads decode the bytes it made.
 */
#include <cereal/archives/binary.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/utility.hpp>
#include <cereal/types/vector.hpp>
#include <istream>
#include <ostream>
#include <streambuf>
#include <tuple>

#include "bench/records/Codec.h"

namespace bench::plain {

// Every plain type lists its members; cereal walks them in that order.
template <class Archive, class T>
  requires requires(T& t) { t.Members(); }
// Serves both directions: an output archive writes the members and an input archive fills them, so
// the order of Members() is also the byte layout.
void serialize(Archive& archive, T& value) {
  std::apply([&](auto&... member) { archive(member...); }, value.Members());
}

}  // namespace bench::plain

namespace bench {
namespace {

// cereal speaks streams; these keep the bytes in our own buffer without a copy.
class AppendBuffer : public std::streambuf {
 public:
  explicit AppendBuffer(std::string& out) : _out(out) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    _out.append(s, static_cast<std::size_t>(n));
    return n;
  }
  // No put area is set, so single characters put to the stream land here one at a time.
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) _out.push_back(static_cast<char>(c));
    return c;
  }

 private:
  std::string& _out;
};

class SpanBuffer : public std::streambuf {
 public:
  SpanBuffer(const std::string& in) {
    // setg takes non-const pointers, but the get area is only read. The string must outlive this
    // buffer.
    char* begin = const_cast<char*>(in.data());
    setg(begin, begin, begin + in.size());
  }
};

class CerealCodec : public Codec {
 public:
  std::string Name() const override { return "cereal"; }

  void Load(const plain::PlayerData& save, bool) override {
    _save = save;
    Encode(_encoded);
    _existing = {};
  }
  std::size_t WriteReused() override {
    _buffer.clear();
    Encode(_buffer);
    return _buffer.size();
  }
  std::size_t WriteFresh() override {
    std::string out;
    Encode(out);
    return out.size();
  }
  void ReadNew() override {
    // The new record is built before the assignment releases the old one, so both exist for a
    // moment.
    _fresh = std::make_unique<plain::PlayerData>();
    Decode(*_fresh);
  }
  void ReadExisting() override { Decode(_existing); }
  std::size_t EncodedSize() const override { return _encoded.size(); }
  // _fresh is null until the first ReadNew, so asking for the new record requires that call first.
  plain::PlayerData Result(bool existing) const override { return existing ? _existing : *_fresh; }

 private:
  void Encode(std::string& out) const {
    AppendBuffer buffer(out);
    std::ostream stream(&buffer);
    cereal::BinaryOutputArchive archive(stream);
    archive(_save);
  }
  void Decode(plain::PlayerData& into) const {
    SpanBuffer buffer(_encoded);
    std::istream stream(&buffer);
    cereal::BinaryInputArchive archive(stream);
    archive(into);
  }

  plain::PlayerData _save;
  std::string _encoded;
  std::string _buffer;
  std::unique_ptr<plain::PlayerData> _fresh;
  plain::PlayerData _existing;
};

}  // namespace

std::unique_ptr<Codec> MakeCerealCodec() { return std::make_unique<CerealCodec>(); }

}  // namespace bench
