#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "engine/Color.h"
#include "engine/SceneObject.h"
#include "engine/TemplateError.h"
#include "engine/Vector2.h"

// The field values a template gives one component, read by the component type's configure step. A
// reference field, {"ref": "Panel/Bar"}, names an object of the same copy by its path from the copy's
// root ("" is the root itself), so components can point at their siblings before any of them wakes.
class ComponentFields {
 public:
  using Resolver = std::function<SceneObject*(std::string_view path)>;

  ComponentFields(const nlohmann::json& fields, Resolver resolve, std::string context);

  bool Has(std::string_view key) const;
  const nlohmann::json& Json() const { return _fields; }

  int Int(std::string_view key, int defaultValue = 0) const;
  float Float(std::string_view key, float defaultValue = 0.0f) const;
  bool Bool(std::string_view key, bool defaultValue = false) const;
  std::string String(std::string_view key, const std::string& defaultValue = "") const;
  // [x, y]
  Vector2 Vector(std::string_view key, Vector2 defaultValue = {}) const;
  // "#RRGGBB" or "#RRGGBBAA"
  Color Rgba(std::string_view key, Color defaultValue = {}) const;

  // The referenced object; null when the field is absent or null.
  SceneObject* Object(std::string_view key) const;
  // A component of the referenced object; null when the field is absent or null, an error when the
  // object lacks a component of that type.
  template <class T>
  T* Get(std::string_view key) const {
    SceneObject* object = Object(key);
    if (!object) return nullptr;
    if (T* found = object->GetComponent<T>()) return found;
    Fail(key, "the object it names has no component of the required type");
  }

  [[noreturn]] void Fail(std::string_view key, const std::string& why) const;

 private:
  const nlohmann::json* Find(std::string_view key) const;

  const nlohmann::json& _fields;
  Resolver _resolve;
  std::string _context;
};
