#pragma once

#include <concepts>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Objects that want to hear from the JSON utility: just before it writes them, and just after it has
// filled their serialized fields from JSON text. Having the two methods is enough; deriving from this
// interface says so in the type.
class ISerializationCallbackReceiver {
 public:
  virtual ~ISerializationCallbackReceiver() = default;
  virtual void OnBeforeSerialize() = 0;
  virtual void OnAfterDeserialize() = 0;
};

// One serialized field: its JSON name and the member it lives in.
template <class Owner, class Member>
struct JsonField {
  const char* name;
  Member Owner::*member;
};

// A type is serializable when it lists its serialized fields, in declaration order:
//   static auto SerializedFields() { return std::make_tuple(JsonField{"keys", &T::keys}, ...); }
// Declared inside the class, the list may name private members.
template <class T>
concept JsonSerializable = requires {
  T::SerializedFields();
};

// The engine's JSON utility: writes an object's serialized fields as a JSON object and reads them back.
// Fields hold JSON-convertible values, optionals (null when absent), vectors, or serializable objects,
// which are handled (and notified) in turn.
class JsonUtility {
 public:
  // Objects keep their members in the order written, so a text shows fields in declaration order.
  using Json = nlohmann::ordered_json;

  JsonUtility() = delete;

  // Compact unless prettyPrint. Text that is not valid UTF-8 is written with U+FFFD in place of each
  // bad sequence, as text handed to the Java side is.
  template <JsonSerializable T>
  static std::string ToJson(T& object, bool prettyPrint = false) {
    return ToJsonValue(object).dump(prettyPrint ? 4 : -1, ' ', false, Json::error_handler_t::replace);
  }

  // A new object (default-constructed) filled from the text.
  template <JsonSerializable T>
  requires std::default_initializable<T>
  static T FromJson(std::string_view json) {
    T object{};
    FromJsonOverwrite(json, object);
    return object;
  }

  // Fills the fields that the text holds; the others keep their values.
  template <JsonSerializable T>
  static void FromJsonOverwrite(std::string_view json, T& object) {
    ReadObject(Parse(json), object, "");
  }

  template <class T>
  static Json ToJsonValue(T& value) {
    if constexpr (JsonSerializable<T>) {
      if constexpr (requires { value.OnBeforeSerialize(); }) value.OnBeforeSerialize();
      Json out = Json::object();
      std::apply([&](auto... field) { ((out[field.name] = ToJsonValue(value.*(field.member))), ...); },
                 T::SerializedFields());
      return out;
    } else if constexpr (IsOptional<T>::value) {
      return value ? ToJsonValue(*value) : Json(nullptr);
    } else if constexpr (IsVector<T>::value && !std::is_same_v<T, std::vector<bool>>) {
      Json out = Json::array();
      for (auto& element : value) out.push_back(ToJsonValue(element));
      return out;
    } else {
      return Json(value);
    }
  }

 private:
  template <class T>
  struct IsOptional : std::false_type {};
  template <class T>
  struct IsOptional<std::optional<T>> : std::true_type {};
  template <class T>
  struct IsVector : std::false_type {};
  template <class T, class A>
  struct IsVector<std::vector<T, A>> : std::true_type {};

  template <class T>
  static void ReadObject(const Json& in, T& object, const std::string& path) {
    if (!in.is_object())
      throw JsonError("JSON " + Where(path) + " is " + std::string(in.type_name()) +
                      ", an object was expected");
    std::apply(
        [&](auto... field) {
          (([&] {
             auto it = in.find(field.name);
             if (it != in.end())
               Read(*it, object.*(field.member), path.empty() ? field.name : path + "." + field.name);
           }()),
           ...);
        },
        T::SerializedFields());
    if constexpr (requires { object.OnAfterDeserialize(); }) object.OnAfterDeserialize();
  }

  template <class T>
  static void Read(const Json& in, T& value, const std::string& path) {
    if constexpr (JsonSerializable<T>) {
      ReadObject(in, value, path);
    } else if constexpr (IsOptional<T>::value) {
      if (in.is_null()) {
        value.reset();
      } else {
        typename T::value_type inner{};
        Read(in, inner, path);
        value = std::move(inner);
      }
    } else if constexpr (IsVector<T>::value && !std::is_same_v<T, std::vector<bool>>) {
      if (!in.is_array())
        throw JsonError("JSON " + Where(path) + " is " + std::string(in.type_name()) +
                        ", an array was expected");
      T out;
      out.reserve(in.size());
      for (std::size_t i = 0; i < in.size(); ++i) {
        typename T::value_type element{};
        Read(in[i], element, path + "[" + std::to_string(i) + "]");
        out.push_back(std::move(element));
      }
      value = std::move(out);
    } else if constexpr (std::is_same_v<T, Json> || std::is_same_v<T, nlohmann::json>) {
      value = T(in);
    } else {
      try {
        in.get_to(value);
      } catch (const nlohmann::json::exception& e) {
        throw JsonError("JSON " + Where(path) + " cannot be read: " + e.what());
      }
    }
  }

  static Json Parse(std::string_view json);
  static std::string Where(const std::string& path);
};
