#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "assets/AssetType.h"

// A loaded asset: its location, what it holds and its verified bytes. A scene-object template's bytes
// are what the engine's template type is made from; a sprite atlas also names its sprites.
class Asset {
 public:
  Asset(std::string location, AssetType type, std::vector<std::uint8_t> bytes);

  const std::string& Location() const { return _location; }
  AssetType Type() const { return _type; }
  const std::vector<std::uint8_t>& Bytes() const { return _bytes; }
  std::string Text() const { return {_bytes.begin(), _bytes.end()}; }
  // Sprite atlas only: the names of its sprites, in the atlas's order.
  const std::vector<std::string>& SpriteNames() const { return _spriteNames; }

 private:
  std::string _location;
  AssetType _type;
  std::vector<std::uint8_t> _bytes;
  std::vector<std::string> _spriteNames;
};
