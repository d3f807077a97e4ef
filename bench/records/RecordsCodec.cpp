#include <optional>
#include <span>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

#include "bench/records/Codec.h"
#include "host/records/PlayerData.h"
#include "host/records/RecordSerializer.h"

namespace bench {
namespace {

// The records and the plain save list the same members in the same order, so a save moves between
// them member by member. A scalar only pairs with the same scalar type, so a slip in order or type
// fails to compile instead of passing the round trip.
template <class T>
concept Scalar = std::is_arithmetic_v<T>;

template <Scalar T>
void ToRecord(const T& in, T& out) {
  out = in;
}
void ToRecord(const std::string& in, std::string& out) { out = in; }
void ToRecord(const std::string& in, Text& out) { out = in; }
template <class P, class R>
void ToRecord(const std::vector<P>& in, List<R>& out);
template <class PK, class PV, class K, class V>
void ToRecord(const std::vector<std::pair<PK, PV>>& in, Dictionary<K, V>& out);
template <class P, class R>
  requires HeaderRecord<R>
void ToRecord(const P& in, std::optional<R>& out);
template <class P, class R>
  requires requires { R::Members(); }
void ToRecord(const P& in, R& out);

template <class P, class R>
void ToRecord(const std::vector<P>& in, List<R>& out) {
  out.emplace();
  if (!in.empty()) out->reserve(in.size());
  for (const P& element : in) ToRecord(element, out->emplace_back());
}
template <class PK, class PV, class K, class V>
void ToRecord(const std::vector<std::pair<PK, PV>>& in, Dictionary<K, V>& out) {
  out.emplace();
  // Reserving builds the key index, which a newly constructed record's empty dictionaries lack.
  if (!in.empty()) out->reserve(in.size());
  for (const auto& [plainKey, plainValue] : in) {
    K key{};
    V value{};
    ToRecord(plainKey, key);
    ToRecord(plainValue, value);
    if (!out->insert(std::move(key), std::move(value))) throw std::runtime_error("records: duplicate key");
  }
}
template <class P, class R>
  requires HeaderRecord<R>
void ToRecord(const P& in, std::optional<R>& out) {
  out.emplace(RecordZero{});
  ToRecord(in, *out);
}
template <class P, class R>
  requires requires { R::Members(); }
void ToRecord(const P& in, R& out) {
  constexpr auto members = R::Members();
  auto fields = in.Members();
  static_assert(std::tuple_size_v<decltype(members)> == std::tuple_size_v<decltype(fields)>);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (ToRecord(std::get<I>(fields), out.*(std::get<I>(members).Pointer)), ...);
  }(std::make_index_sequence<std::tuple_size_v<decltype(fields)>>{});
}

// And back, for the round-trip check. The plain save has no null text: the constructor's null texts
// are empty strings there, and ours are also compared exactly, record to record.
template <class T>
const T& Present(const std::optional<T>& value) {
  if (!value) throw std::runtime_error("records: a member read back as null");
  return *value;
}

template <Scalar T>
void ToPlain(const T& in, T& out) {
  out = in;
}
void ToPlain(const std::string& in, std::string& out) { out = in; }
void ToPlain(const Text& in, std::string& out) { out = in.value_or(std::string()); }
template <class R, class P>
void ToPlain(const List<R>& in, std::vector<P>& out);
template <class K, class V, class PK, class PV>
void ToPlain(const Dictionary<K, V>& in, std::vector<std::pair<PK, PV>>& out);
template <class R, class P>
  requires HeaderRecord<R>
void ToPlain(const std::optional<R>& in, P& out);
template <class R, class P>
  requires requires { R::Members(); }
void ToPlain(const R& in, P& out);

template <class R, class P>
void ToPlain(const List<R>& in, std::vector<P>& out) {
  out.clear();
  for (const R& element : Present(in)) ToPlain(element, out.emplace_back());
}
template <class K, class V, class PK, class PV>
void ToPlain(const Dictionary<K, V>& in, std::vector<std::pair<PK, PV>>& out) {
  out.clear();
  for (const auto& [key, value] : Present(in)) {
    auto& entry = out.emplace_back();
    ToPlain(key, entry.first);
    ToPlain(value, entry.second);
  }
}
template <class R, class P>
  requires HeaderRecord<R>
void ToPlain(const std::optional<R>& in, P& out) {
  ToPlain(Present(in), out);
}
template <class R, class P>
  requires requires { R::Members(); }
void ToPlain(const R& in, P& out) {
  constexpr auto members = R::Members();
  auto fields = out.Members();
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (ToPlain(in.*(std::get<I>(members).Pointer), std::get<I>(fields)), ...);
  }(std::make_index_sequence<std::tuple_size_v<decltype(fields)>>{});
}

class OurCodec final : public RecordsCodec {
 public:
  std::string Name() const override { return "records"; }

  void Load(const plain::PlayerData& save, bool utf16) override {
    _encoding = utf16 ? StringEncoding::Utf16 : StringEncoding::Utf8;
    if (save == plain::NewSave()) {
      // The new save is the constructor's record itself, with its null texts.
      _save.emplace();
      plain::PlayerData back;
      ToPlain(*_save, back);
      if (!(back == save)) throw std::runtime_error("records: the plain new save differs from PlayerData()");
    } else {
      _save.emplace(RecordZero{});
      ToRecord(save, *_save);
    }
    _encoded = RecordSerializer::Serialize(*_save, _encoding);
    _existing.reset();
    RecordSerializer::Deserialize(_encoded.Span(), _existing);
  }
  std::size_t WriteReused() override {
    RecordSerializer::Serialize(*_save, _buffer, _encoding);
    return _buffer.size();
  }
  std::size_t WriteFresh() override { return RecordSerializer::Serialize(*_save, _encoding).size(); }
  // The root read into an empty slot. The record made by the previous call is released first, as
  // the deep copy does.
  void ReadNew() override {
    _fresh.reset();
    RecordSerializer::Deserialize(_encoded.Span(), _fresh);
  }
  void ReadExisting() override { RecordSerializer::Deserialize(_encoded.Span(), _existing); }
  std::size_t EncodedSize() const override { return _encoded.size(); }
  plain::PlayerData Result(bool existing) const override {
    plain::PlayerData out;
    ToPlain(existing ? _existing : _fresh, out);
    return out;
  }

  bool SameAsSave(bool existing) const override { return (existing ? _existing : _fresh) == _save; }
  const std::uint8_t* EncodedBytes() const override { return _encoded.data(); }
  void DeepCopy() override {
    _fresh.reset();
    _fresh.emplace(*_save);
  }
  std::vector<std::uint8_t> Written() const override { return _buffer.ToVector(); }

 private:
  StringEncoding _encoding = StringEncoding::Utf8;
  std::optional<::PlayerData> _save;
  RecordBuffer _encoded;
  RecordBuffer _buffer;
  std::optional<::PlayerData> _fresh;
  std::optional<::PlayerData> _existing;
};

}  // namespace

std::unique_ptr<RecordsCodec> MakeRecordsCodec() { return std::make_unique<OurCodec>(); }

}  // namespace bench
