/*
 * Converts asset types to their spelling and back by exact match, though "any" is only written:
 * parsing it gives nullopt, like an unknown name.
 */
#include "assets/AssetType.h"

std::string_view AssetTypeName(AssetType type) {
  switch (type) {
    case AssetType::Any: return "any";
    case AssetType::RawBytes: return "bytes";
    case AssetType::SceneTemplate: return "template";
    case AssetType::SpriteAtlas: return "atlas";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "any";
}

std::optional<AssetType> ParseAssetType(std::string_view name) {
  if (name == "bytes") return AssetType::RawBytes;
  if (name == "template") return AssetType::SceneTemplate;
  if (name == "atlas") return AssetType::SpriteAtlas;
  return std::nullopt;
}
