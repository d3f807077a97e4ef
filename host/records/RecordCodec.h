#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/records/OrderedMap.h"
#include "host/records/RecordEncodingError.h"
#include "host/records/RecordReader.h"
#include "host/records/RecordValues.h"
#include "host/records/RecordWriter.h"

// The encoding of every member type, chosen at compile time. RecordCodec<S> handles a value held in
// slot type S: Write appends it; Read reads a stored value into it. `fresh` asks for the value to
// end as a newly read one would (unstored record members at zero) while still reusing the storage
// the slot already has, which is how collections refill their elements without allocating.
template <class S>
struct RecordCodec;

template <class S>
concept FixedCodec = RecordCodec<S>::Fixed;

template <class S>
struct ScalarCodec {
  static constexpr bool Fixed = true;
  static constexpr std::size_t Size = std::is_same_v<S, bool> ? 1 : sizeof(S);
  static constexpr std::size_t MinSize = Size;
  static void Put(RecordWriter& w, const S& v) { w.Put(v); }
  static void Get(RecordReader& r, S& v) { r.Get(v); }
  static void PutAt(std::uint8_t*& p, const S& v) {
    if constexpr (std::is_same_v<S, bool>) {
      *p++ = v ? 1 : 0;
    } else {
      std::memcpy(p, &v, sizeof(S));
      p += sizeof(S);
    }
  }
  static void GetAt(const std::uint8_t*& p, S& v) {
    if constexpr (std::is_same_v<S, bool>) {
      v = *p++ != 0;
    } else {
      std::memcpy(&v, p, sizeof(S));
      p += sizeof(S);
    }
  }
  static void Write(RecordWriter& w, const S& v) { w.WriteFixed(v); }
  static void Read(RecordReader& r, S& v, bool) { r.ReadFixed(v); }
};

template <>
struct RecordCodec<bool> : ScalarCodec<bool> {
  static std::string Name() { return "Boolean"; }
};
template <>
struct RecordCodec<std::int32_t> : ScalarCodec<std::int32_t> {
  static std::string Name() { return "Int32"; }
};
template <>
struct RecordCodec<std::int64_t> : ScalarCodec<std::int64_t> {
  static std::string Name() { return "Int64"; }
};

template <>
struct RecordCodec<Text> {
  static constexpr bool Fixed = false;
  static constexpr std::size_t MinSize = 4;
  static std::string Name() { return "String"; }
  static void Write(RecordWriter& w, const Text& v) { w.WriteText(v); }
  static void Read(RecordReader& r, Text& v, bool) { r.ReadText(v); }
};

// Dictionary keys: text that is never null.
template <>
struct RecordCodec<std::string> {
  static constexpr bool Fixed = false;
  static constexpr std::size_t MinSize = 4;
  static std::string Name() { return "String"; }
  static void Write(RecordWriter& w, const std::string& v) { w.WriteText(std::string_view(v)); }
  static void Read(RecordReader& r, std::string& v, bool) { r.ReadKeyText(v); }
};

// Fixed-layout records (MapCardData): a raw copy, no header, no null form.
template <class S>
  requires requires { S::FixedLayout; }
struct RecordCodec<S> {
  static_assert(std::is_trivially_copyable_v<S> && std::is_standard_layout_v<S>);
  static constexpr bool Fixed = true;
  static constexpr std::size_t Size = sizeof(S);
  static constexpr std::size_t MinSize = Size;
  static std::string Name() { return S::TypeName; }
  static void Put(RecordWriter& w, const S& v) { w.PutBytes(&v, sizeof(S)); }
  static void Get(RecordReader& r, S& v) { std::memcpy(&v, r.Take(sizeof(S)), sizeof(S)); }
  static void PutAt(std::uint8_t*& p, const S& v) {
    std::memcpy(p, &v, sizeof(S));
    p += sizeof(S);
  }
  static void GetAt(const std::uint8_t*& p, S& v) {
    std::memcpy(&v, p, sizeof(S));
    p += sizeof(S);
  }
  static void Write(RecordWriter& w, const S& v) { w.WriteBytes(&v, sizeof(S)); }
  static void Read(RecordReader& r, S& v, bool) { Get(r, v); }
};

// Raises the writer's nesting depth around one nested value.
template <class S>
struct NestedScope {
  explicit NestedScope(RecordWriter& w) : writer(w) {
    if (!w.EnterNested()) RecordEncodingError::DepthLimit(RecordCodec<S>::Name());
  }
  ~NestedScope() { writer.LeaveNested(); }
  RecordWriter& writer;
};

// Reads a collection's count into its slot: a null count empties the slot, a zero count the
// collection. Returns the collection to fill with `count` entries, or nullptr when nothing follows.
template <class C>
inline C* BeginCollectionRead(RecordReader& r, std::optional<C>& slot, std::size_t& count) {
  const std::int32_t stored = r.ReadCount();
  if (stored == RecordReader::NullCount) {
    slot.reset();
    return nullptr;
  }
  count = static_cast<std::size_t>(stored);
  if (!slot) slot.emplace();
  if (count == 0) {
    slot->clear();
    return nullptr;
  }
  return &*slot;
}

// Lists (and arrays) of E.
template <class E, class Vector>
struct ListCodec {
  using Slot = std::optional<Vector>;
  static constexpr bool Fixed = false;
  static constexpr std::size_t MinSize = 4;
  // Elements that are copied raw in one block, both ways.
  static constexpr bool Bulk = RecordCodec<E>::Fixed && !std::is_same_v<E, bool>;

  static void Write(RecordWriter& w, const Slot& v) {
    NestedScope<Slot> scope(w);
    WriteDirect(w, v);
  }
  // The list without a nesting step, as records write their lists of cards and of steps.
  static void WriteDirect(RecordWriter& w, const Slot& v) {
    if (!v) {
      w.WriteNullCount();
      return;
    }
    const Vector& list = *v;
    const std::int32_t count = CountOf(list.size());
    if constexpr (Bulk) {
      const std::size_t bytes = list.size() * sizeof(E);
      w.Ensure(4 + bytes);
      w.Put(count);
      w.PutBytes(list.data(), bytes);
    } else {
      w.WriteCount(count);
      for (const E& e : list) RecordCodec<E>::Write(w, e);
    }
  }
  static void Read(RecordReader& r, Slot& v, bool) {
    std::size_t c = 0;
    Vector* filling = BeginCollectionRead(r, v, c);
    if (!filling) return;
    Vector& list = *filling;
    if constexpr (Bulk) {
      const std::uint8_t* p = r.Take(c * sizeof(E));
      list.resize(c);
      if (c) std::memcpy(list.data(), p, c * sizeof(E));
    } else {
      // Never reserve more than the bytes left could fill, whatever the count claims.
      const std::size_t room = std::min(c, r.Remaining() / RecordCodec<E>::MinSize);
      if (list.size() > c) list.erase(list.begin() + static_cast<std::ptrdiff_t>(c), list.end());
      list.reserve(room);
      const std::size_t reused = list.size();
      for (std::size_t i = 0; i < c; ++i) {
        if (i >= reused) list.emplace_back();
        // Every element reads as a new one; an element already there only lends its storage.
        RecordCodec<E>::Read(r, list[i], true);
      }
    }
  }
  static std::int32_t CountOf(std::size_t n) {
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) RecordEncodingError::LengthTooLarge(
        static_cast<std::int64_t>(n));
    return static_cast<std::int32_t>(n);
  }
};

template <class E>
struct RecordCodec<std::optional<std::vector<E>>> : ListCodec<E, std::vector<E>> {
  static std::string Name() { return "List<" + RecordCodec<E>::Name() + ">"; }
};
template <class E>
struct RecordCodec<std::optional<RecordArray<E>>> : ListCodec<E, RecordArray<E>> {
  static std::string Name() { return RecordCodec<E>::Name() + "[]"; }
};

template <class K>
std::string KeyText(const K& key) {
  if constexpr (std::is_same_v<K, std::string>) {
    return key;
  } else {
    return std::to_string(key);
  }
}

template <class K, class V>
struct RecordCodec<std::optional<OrderedMap<K, V>>> {
  using Map = OrderedMap<K, V>;
  using Slot = std::optional<Map>;
  static constexpr bool Fixed = false;
  static constexpr std::size_t MinSize = 4;
  static std::string Name() { return "Dictionary<" + RecordCodec<K>::Name() + ", " + RecordCodec<V>::Name() + ">"; }

  static void Write(RecordWriter& w, const Slot& v) {
    NestedScope<Slot> scope(w);
    if (!v) {
      w.WriteNullCount();
      return;
    }
    w.WriteCount(ListCodec<V, std::vector<V>>::CountOf(v->size()));
    for (const auto& [key, value] : *v) {
      RecordCodec<K>::Write(w, key);
      RecordCodec<V>::Write(w, value);
    }
  }
  static void Read(RecordReader& r, Slot& v, bool) {
    std::size_t c = 0;
    Map* filling = BeginCollectionRead(r, v, c);
    if (!filling) return;
    Map& map = *filling;
    constexpr std::size_t entryMin = RecordCodec<K>::MinSize + RecordCodec<V>::MinSize;
    map.BeginRefill(c, std::min(c, r.Remaining() / entryMin));
    // A failure part-way leaves the entries read so far, consistently indexed.
    struct Guard {
      Map& map;
      std::size_t filled = 0;
      bool done = false;
      ~Guard() {
        if (!done) map.TruncateRefill(filled);
      }
    } guard{map};
    for (std::size_t i = 0; i < c; ++i) {
      auto& entry = map.RefillEntry(i);
      RecordCodec<K>::Read(r, entry.first, true);
      RecordCodec<V>::Read(r, entry.second, true);
      if (!map.CommitRefill(i)) RecordEncodingError::DuplicateKey(KeyText(entry.first));
      guard.filled = i + 1;
    }
    guard.done = true;
  }
};

// Records with a member-count header. Members are visited through X::Members(); consecutive
// fixed-width members form runs whose room (writing) or presence (reading) is checked once.
template <HeaderRecord X>
struct RecordLayout {
  using Members = decltype(X::Members());
  static constexpr std::size_t N = std::tuple_size_v<Members>;
  static_assert(N <= RecordWriter::MaxMemberCount);
  template <std::size_t I>
  using MemberType = typename std::tuple_element_t<I, Members>::Type;

  template <std::size_t... I>
  static constexpr std::array<std::size_t, N + 1> SizesOf(std::index_sequence<I...>) {
    return {FixedSize<MemberType<I>>()..., 0};
  }
  template <class M>
  static constexpr std::size_t FixedSize() {
    if constexpr (RecordCodec<M>::Fixed) {
      return RecordCodec<M>::Size;
    } else {
      return 0;
    }
  }
  static constexpr std::array<std::size_t, N + 1> Sizes = SizesOf(std::make_index_sequence<N>{});
  // Bytes of the fixed run that starts at member I (0 where member I is not fixed).
  static constexpr std::array<std::size_t, N + 1> RunBytes = [] {
    std::array<std::size_t, N + 1> run{};
    for (std::size_t i = N; i-- > 0;) run[i] = Sizes[i] ? Sizes[i] + run[i + 1] : 0;
    return run;
  }();
  template <std::size_t I>
  static constexpr bool RunStart = Sizes[I] != 0 && (I == 0 || Sizes[I - 1] == 0);
  template <std::size_t I>
  static constexpr bool RunEnd = Sizes[I] != 0 && Sizes[I + 1] == 0;
};

template <HeaderRecord X>
struct RecordIO {
  using Layout = RecordLayout<X>;
  static constexpr std::size_t N = Layout::N;
  static_assert(!requires { X::MemberCount; } || X::MemberCount == static_cast<int>(N));

  static void Write(RecordWriter& w, const X* value) {
    NestedScope<std::optional<X>> scope(w);
    if (!value) {
      w.WriteNullHeader();
      return;
    }
    w.Ensure(1 + Layout::RunBytes[0]);
    std::uint8_t* p = w.Cursor();
    *p++ = static_cast<std::uint8_t>(N);
    w.SetCursor(p);
    WriteMembers(w, *value, p, std::make_index_sequence<N>{});
  }

  // Reads one stored X into the slot: into the record it holds (unstored members keep their values,
  // unless `fresh`), or into a new zero record when it is empty.
  static void Read(RecordReader& r, std::optional<X>& slot, bool fresh) {
    const int h = r.ReadMemberCountHeader();
    if (h == RecordReader::NullHeader) {
      slot.reset();
      return;
    }
    if (h > static_cast<int>(N)) RecordEncodingError::MemberCount(X::TypeName, static_cast<int>(N), h);
    if (!slot) {
      slot.emplace(RecordZero{});
      fresh = true;
    }
    if (static_cast<std::size_t>(h) == N) {
      ReadAll(r, *slot, fresh, std::make_index_sequence<N>{});
    } else {
      ReadSome(r, *slot, static_cast<std::size_t>(h), fresh, std::make_index_sequence<N>{});
    }
  }

 private:
  template <std::size_t I>
  static constexpr auto PointerTo() {
    return std::get<I>(X::Members()).Pointer;
  }

  // Fixed-width members go through the local cursor p, which is taken up at the start of their run
  // and handed back at its end.
  template <std::size_t... I>
  static void WriteMembers(RecordWriter& w, const X& v, std::uint8_t* p, std::index_sequence<I...>) {
    (WriteMember<I>(w, v, p), ...);
  }
  template <std::size_t I>
  static void WriteMember(RecordWriter& w, const X& v, std::uint8_t*& p) {
    using M = typename Layout::template MemberType<I>;
    const M& m = v.*PointerTo<I>();
    if constexpr (RecordCodec<M>::Fixed) {
      if constexpr (I != 0 && Layout::template RunStart<I>) {
        w.Ensure(Layout::RunBytes[I]);
        p = w.Cursor();
      }
      RecordCodec<M>::PutAt(p, m);
      if constexpr (Layout::template RunEnd<I>) w.SetCursor(p);
    } else {
      RecordCodec<M>::Write(w, m);
    }
  }

  template <std::size_t... I>
  static void ReadAll(RecordReader& r, X& v, bool fresh, std::index_sequence<I...>) {
    const std::uint8_t* p = nullptr;
    (ReadMember<I>(r, v, fresh, p), ...);
  }
  template <std::size_t I>
  static void ReadMember(RecordReader& r, X& v, bool fresh, const std::uint8_t*& p) {
    using M = typename Layout::template MemberType<I>;
    M& m = v.*PointerTo<I>();
    if constexpr (RecordCodec<M>::Fixed) {
      if constexpr (Layout::template RunStart<I>) {
        r.Require(Layout::RunBytes[I]);
        p = r.Cursor();
      }
      RecordCodec<M>::GetAt(p, m);
      if constexpr (Layout::template RunEnd<I>) r.SetCursor(p);
    } else {
      RecordCodec<M>::Read(r, m, fresh);
    }
  }

  // A record stored by an older build with only its first h members.
  template <std::size_t... I>
  static void ReadSome(RecordReader& r, X& v, std::size_t h, bool fresh, std::index_sequence<I...>) {
    (ReadOrZero<I>(r, v, h, fresh), ...);
  }
  template <std::size_t I>
  static void ReadOrZero(RecordReader& r, X& v, std::size_t h, bool fresh) {
    using M = typename Layout::template MemberType<I>;
    M& m = v.*PointerTo<I>();
    if (I < h) {
      RecordCodec<M>::Read(r, m, fresh);
    } else if (fresh) {
      m = M{};
    }
  }
};

template <HeaderRecord X>
struct RecordCodec<std::optional<X>> {
  static constexpr bool Fixed = false;
  static constexpr std::size_t MinSize = 1;
  static std::string Name() { return X::TypeName; }
  static void Write(RecordWriter& w, const std::optional<X>& v) { RecordIO<X>::Write(w, v ? &*v : nullptr); }
  static void Read(RecordReader& r, std::optional<X>& v, bool fresh) { RecordIO<X>::Read(r, v, fresh); }
};
