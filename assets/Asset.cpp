/*
 * Builds an asset from bytes already in memory, all within the constructor: a malformed template
 * or atlas throws, so a half-parsed asset never exists.
 */
#include "assets/Asset.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "engine/SceneTemplate.h"

// The view is taken from _storage, not from the moved-from parameter; that needs _storage to stay
// declared before _bytes.
Asset::Asset(std::string location, AssetType type, Storage storage, std::size_t size)
    : _location(std::move(location)), _type(type), _storage(std::move(storage)), _bytes(_storage.get(), size) {
  if (_type == AssetType::SceneTemplate) {
    _template = std::make_shared<SceneTemplate>(SceneTemplate::FromText(Text(), _location));
    return;
  }
  if (_type != AssetType::SpriteAtlas) return;
  // An atlas file is JSON: {"sprites": ["name", ...], ...}; the pixels are the engine's business.
  auto doc = nlohmann::json::parse(_bytes.begin(), _bytes.end(), nullptr, false);
  // Parsing runs without exceptions, so broken JSON arrives as a discarded value and gets this
  // error, which names the location.
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("sprites") || !doc["sprites"].is_array()) {
    throw std::runtime_error("sprite atlas " + _location + " is not an atlas file");
  }
  for (const auto& sprite : doc["sprites"]) {
    if (!sprite.is_string()) throw std::runtime_error("sprite atlas " + _location + " has a sprite without a name");
    _spriteNames.push_back(sprite.get<std::string>());
  }
}
