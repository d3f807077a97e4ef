/*
 * Reads typed values out of one component's JSON fields. The typed readers rest on Find: a missing
 * field yields the default, while a value of the wrong kind goes to Fail, which throws a
 * TemplateError with the context and key. Object also passes its path through the resolver given
 * at construction.
 */
#include "engine/ComponentFields.h"

// The JSON is held by reference and must outlive this object; the resolver and context are stored
// here.
ComponentFields::ComponentFields(const nlohmann::json& fields, Resolver resolve, std::string context)
    : _fields(fields), _resolve(std::move(resolve)), _context(std::move(context)) {}

const nlohmann::json* ComponentFields::Find(std::string_view key) const {
  if (!_fields.is_object()) return nullptr;
  auto it = _fields.find(key);
  // An explicit null counts as absent, so it selects the default instead of failing a type check.
  if (it == _fields.end() || it->is_null()) return nullptr;
  return &*it;
}

bool ComponentFields::Has(std::string_view key) const { return Find(key) != nullptr; }

void ComponentFields::Fail(std::string_view key, const std::string& why) const {
  throw TemplateError(_context + ": field \"" + std::string(key) + "\": " + why);
}

int ComponentFields::Int(std::string_view key, int defaultValue) const {
  const auto* v = Find(key);
  if (!v) return defaultValue;
  if (!v->is_number_integer()) Fail(key, "an integer is required");
  // Read wider than int so the range can be tested before narrowing: 3000000000 fails here rather
  // than wrapping to a negative number.
  auto value = v->get<long long>();
  if (value < INT32_MIN || value > INT32_MAX) Fail(key, "out of the 32-bit range");
  return static_cast<int>(value);
}

float ComponentFields::Float(std::string_view key, float defaultValue) const {
  const auto* v = Find(key);
  if (!v) return defaultValue;
  if (!v->is_number()) Fail(key, "a number is required");
  return v->get<float>();
}

bool ComponentFields::Bool(std::string_view key, bool defaultValue) const {
  const auto* v = Find(key);
  if (!v) return defaultValue;
  if (!v->is_boolean()) Fail(key, "true or false is required");
  return v->get<bool>();
}

std::string ComponentFields::String(std::string_view key, const std::string& defaultValue) const {
  const auto* v = Find(key);
  if (!v) return defaultValue;
  if (!v->is_string()) Fail(key, "a string is required");
  return v->get<std::string>();
}

Vector2 ComponentFields::Vector(std::string_view key, Vector2 defaultValue) const {
  const auto* v = Find(key);
  if (!v) return defaultValue;
  // The size test comes first because indexing a const JSON array past its end is undefined.
  if (!v->is_array() || v->size() != 2 || !(*v)[0].is_number() || !(*v)[1].is_number())
    Fail(key, "a pair of numbers [x, y] is required");
  return {(*v)[0].get<float>(), (*v)[1].get<float>()};
}

SceneObject* ComponentFields::Object(std::string_view key) const {
  const auto* v = Find(key);
  if (!v) return nullptr;
  // Likewise, contains must precede the lookup: a const JSON object cannot be indexed by a missing
  // key.
  if (!v->is_object() || !v->contains("ref") || !(*v)["ref"].is_string())
    Fail(key, "a reference {\"ref\": \"path\"} is required");
  auto path = (*v)["ref"].get<std::string>();
  // Without a resolver every reference fails as not found.
  SceneObject* found = _resolve ? _resolve(path) : nullptr;
  if (!found) Fail(key, "no object \"" + path + "\" in this template");
  return found;
}

Color ComponentFields::Rgba(std::string_view key, Color defaultValue) const {
  if (!Has(key)) return defaultValue;
  auto color = Color::Parse(String(key));
  if (!color) Fail(key, "\"#RRGGBB\" or \"#RRGGBBAA\" is required");
  return *color;
}
