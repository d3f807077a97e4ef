#pragma once

#include <optional>
#include <string_view>

// What an asset location holds, as the manifest records it. Any accepts whatever is there.
enum class AssetType { Any, RawBytes, SceneTemplate, SpriteAtlas };

// The manifest's and the content source's spelling: "bytes", "template", "atlas".
std::string_view AssetTypeName(AssetType type);
std::optional<AssetType> ParseAssetType(std::string_view name);
