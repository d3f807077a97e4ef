#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/records/OrderedMap.h"

// How record members are held in memory. Every text, list, dictionary and nested record may be null,
// and null stays distinct from empty; std::optional keeps the value inline, so a record and all it
// owns copies, compares and reads in place as one value.
using Text = std::optional<std::string>;
template <class T>
using List = std::optional<std::vector<T>>;
template <class K, class V>
using Dictionary = std::optional<OrderedMap<K, V>>;

// Constructs a record with every member at its zero value (0, false, null), which is what a record
// read into an empty slot starts from, whatever its ordinary constructor sets.
struct RecordZero {};

// An array of records, kept apart from a list of them only so that the formatter registry can hold
// the two kinds separately; both store the same bytes.
template <class E>
class RecordArray : public std::vector<E> {
 public:
  using std::vector<E>::vector;
};

// A member of a record: its name (the key of the record's JSON form) and where it lives.
template <class X, class M>
struct MemberInfo {
  using Type = M;
  const char* Name;
  M X::*Pointer;
};
template <class X, class M>
constexpr MemberInfo<X, M> Member(const char* name, M X::*pointer) {
  return {name, pointer};
}

// A record with a member-count header: it names its type and lists its members in wire order.
template <class T>
concept HeaderRecord = requires {
  { T::TypeName } -> std::convertible_to<const char*>;
  T::Members();
} && !requires { T::FixedLayout; };

// What a value of T is held in: a nullable slot for a record, T itself for anything else.
template <class T>
struct SlotOf {
  using Type = T;
};
template <HeaderRecord T>
struct SlotOf<T> {
  using Type = std::optional<T>;
};
template <class T>
using SlotType = typename SlotOf<T>::Type;

// The slot of an array of T.
template <class T>
using ArrayOf = std::optional<RecordArray<SlotType<T>>>;
