#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "assets/AssetType.h"

class SceneTemplate;

// A loaded asset: its location, what it holds and its verified bytes. A scene-object template is also
// parsed into the engine's template type (a broken one fails its load); a sprite atlas names its
// sprites. The bytes are immutable and may be shared with other loads of the same verified file.
class Asset {
 public:
  using Storage = std::shared_ptr<const std::uint8_t[]>;

  Asset(std::string location, AssetType type, Storage storage, std::size_t size);

  const std::string& Location() const { return _location; }
  AssetType Type() const { return _type; }
  // A reference to a member, so that a shared_ptr aliasing the asset can hand the view out.
  const std::span<const std::uint8_t>& Bytes() const { return _bytes; }
  std::string Text() const { return {_bytes.begin(), _bytes.end()}; }
  // Sprite atlas only: the names of its sprites, in the atlas's order.
  const std::vector<std::string>& SpriteNames() const { return _spriteNames; }
  // Scene-object template only (null otherwise).
  std::shared_ptr<const SceneTemplate> Template() const { return _template; }

 private:
  std::string _location;
  AssetType _type;
  Storage _storage;
  std::span<const std::uint8_t> _bytes;
  std::vector<std::string> _spriteNames;
  std::shared_ptr<const SceneTemplate> _template;
};
