#pragma once

// A rectangle in screen pixels: origin at the top left corner of the screen, y growing downwards.
struct ScreenRect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;

  float Right() const { return x + width; }
  float Bottom() const { return y + height; }
  // The overlap; empty (zero sides) when there is none.
  ScreenRect Intersect(const ScreenRect& other) const {
    float left = x > other.x ? x : other.x;
    float top = y > other.y ? y : other.y;
    float right = Right() < other.Right() ? Right() : other.Right();
    float bottom = Bottom() < other.Bottom() ? Bottom() : other.Bottom();
    return {left, top, right > left ? right - left : 0.0f, bottom > top ? bottom - top : 0.0f};
  }
};
