/*
 * Packs and unpacks a save with msgpack, using two adaptor specialisations that walk the tuple
 * from Members(), so nested types are handled by the same pair. The codec keeps the loaded save,
 * its encoded bytes and both read targets between calls. Load has to run first, because the writes
 * pack the save it copied and the reads decode the bytes it made.
 */
#include <msgpack.hpp>
#include <tuple>
#include <type_traits>

#include "bench/records/Codec.h"

namespace bench::plain {
template <class T>
concept HasMembers = requires(T& t) { t.Members(); };
}  // namespace bench::plain

// A plain type travels as an array of its members, the shape msgpack's own member macro gives.
namespace msgpack {
MSGPACK_API_VERSION_NAMESPACE(MSGPACK_DEFAULT_API_NS) {
  namespace adaptor {

  template <class T>
  struct pack<T, std::enable_if_t<bench::plain::HasMembers<T>>> {
    template <class Stream>
    packer<Stream>& operator()(packer<Stream>& out, const T& value) const {
      auto members = value.Members();
      out.pack_array(std::tuple_size_v<decltype(members)>);
      // The comma fold runs left to right, so array position follows the order in the member list.
      std::apply([&](const auto&... member) { (out.pack(member), ...); }, members);
      return out;
    }
  };

  template <class T>
  struct convert<T, std::enable_if_t<bench::plain::HasMembers<T>>> {
    const msgpack::object& operator()(const msgpack::object& in, T& value) const {
      auto members = value.Members();
      constexpr std::size_t count = std::tuple_size_v<decltype(members)>;
      // The exact length check keeps the indexing below in range: a MapCardData is accepted only
      // from an array of 4.
      if (in.type != msgpack::type::ARRAY || in.via.array.size != count) throw msgpack::type_error();
      std::size_t i = 0;
      // The tuple holds references, so converting into its elements fills value itself.
      std::apply([&](auto&... member) { (in.via.array.ptr[i++].convert(member), ...); }, members);
      return in;
    }
  };

  }  // namespace adaptor
}
}  // namespace msgpack

namespace bench {
namespace {

class MsgpackCodec : public Codec {
 public:
  std::string Name() const override { return "msgpack-cxx"; }

  void Load(const plain::PlayerData& save, bool) override {
    _save = save;
    _encoded.clear();
    msgpack::pack(_encoded, _save);
    // After a Load the first ReadExisting starts from a default save; later ones decode over the
    // previous result.
    _existing = {};
  }
  std::size_t WriteReused() override {
    _buffer.clear();
    msgpack::pack(_buffer, _save);
    return _buffer.size();
  }
  std::size_t WriteFresh() override {
    msgpack::sbuffer out;
    msgpack::pack(out, _save);
    return out.size();
  }
  void ReadNew() override {
    _fresh = std::make_unique<plain::PlayerData>();
    Decode(*_fresh);
  }
  void ReadExisting() override { Decode(_existing); }
  std::size_t EncodedSize() const override { return _encoded.size(); }
  // Asking for the fresh result needs an earlier ReadNew, since _fresh is null until then.
  plain::PlayerData Result(bool existing) const override { return existing ? _existing : *_fresh; }

 private:
  void Decode(plain::PlayerData& into) const {
    // The handle owns the memory behind the unpacked object, so it must outlive the conversion.
    msgpack::object_handle handle = msgpack::unpack(_encoded.data(), _encoded.size());
    handle.get().convert(into);
  }

  plain::PlayerData _save;
  msgpack::sbuffer _encoded;
  msgpack::sbuffer _buffer;
  std::unique_ptr<plain::PlayerData> _fresh;
  plain::PlayerData _existing;
};

}  // namespace

std::unique_ptr<Codec> MakeMsgpackCodec() { return std::make_unique<MsgpackCodec>(); }

}  // namespace bench
