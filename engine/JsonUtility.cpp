/*
 * Turns the library's parse failure into JsonError and words the place for error messages; an
 * empty path means the whole text.
 */
#include "engine/JsonUtility.h"

JsonUtility::Json JsonUtility::Parse(std::string_view json) {
  try {
    return Json::parse(json);
  } catch (const nlohmann::json::parse_error& e) {
    throw JsonError(std::string("JSON text cannot be parsed: ") + e.what());
  }
}

std::string JsonUtility::Where(const std::string& path) {
  return path.empty() ? "text" : "field \"" + path + "\"";
}
