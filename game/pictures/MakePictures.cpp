// Draws the sample game's pictures at build time: the loading screen's background, logo, bar and glow,
// the desktop splash, and one sheet per sprite atlas. Shapes are signed distances, anti-aliased by
// sampling each pixel 4 x 4 times, and written as PNG with libpng.
//
//   vorpel_make_pictures loading OUTDIR
//   vorpel_make_pictures atlases OUTDIR ATLAS.json...
//
// An atlas source names its sprites ({"sprites": [...]}); what goes into the package is the same file with
// its sheet, one 128-pixel tile a sprite in a row, as PNG in base64 (a package asset is one file, and an
// atlas file stays JSON), and where each sprite sits on it:
//   {"sprites": [...], "sheet": {"format": "png", "width": W, "height": H, "data": "iVBOR..."},
//    "frames": {"NAME": [x, y, w, h], ...}}
#include <png.h>
#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
};

Rgba Mix(Rgba x, Rgba y, float t) {
  return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
}

Rgba Hex(std::uint32_t rgb, float alpha = 1.0f) {
  return {((rgb >> 16) & 255) / 255.0f, ((rgb >> 8) & 255) / 255.0f, (rgb & 255) / 255.0f, alpha};
}

// A distance field: negative inside the shape, in pixels.
using Shape = std::function<float(float x, float y)>;
// The colour a layer paints at a point (a gradient, or one colour).
using Paint = std::function<Rgba(float x, float y)>;

Paint Solid(Rgba c) {
  return [c](float, float) { return c; };
}

Shape RoundedBox(float cx, float cy, float halfW, float halfH, float radius) {
  return [=](float x, float y) {
    float qx = std::fabs(x - cx) - halfW + radius;
    float qy = std::fabs(y - cy) - halfH + radius;
    float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
    return outside + std::min(std::max(qx, qy), 0.0f) - radius;
  };
}

Shape Circle(float cx, float cy, float r) {
  return [=](float x, float y) { return std::hypot(x - cx, y - cy) - r; };
}

Shape Union(Shape a, Shape b) {
  return [=](float x, float y) { return std::min(a(x, y), b(x, y)); };
}

// Card suits in a box of side s centred on (cx, cy); y grows downwards.
Shape Heart(float cx, float cy, float s) {
  float r = s * 0.26f;
  Shape lobes = Union(Circle(cx - r * 0.95f, cy - s * 0.12f, r), Circle(cx + r * 0.95f, cy - s * 0.12f, r));
  Shape point = [=](float x, float y) {
    // A downward triangle below the lobes.
    float dx = std::fabs(x - cx);
    float top = cy - s * 0.1f;
    float tip = cy + s * 0.42f;
    if (y < top) return top - y + 0.0f * dx + 1.0f;
    float half = (tip - y) / (tip - top) * (r * 1.95f);
    return std::max(dx - half, y - tip);
  };
  return Union(lobes, point);
}

Shape Diamond(float cx, float cy, float s) {
  return [=](float x, float y) { return (std::fabs(x - cx) * 1.35f + std::fabs(y - cy) - s * 0.45f) * 0.6f; };
}

Shape Spade(float cx, float cy, float s) {
  Shape body = Heart(cx, cy, s);
  // The heart upside down, with a stem.
  Shape flipped = [=](float x, float y) { return body(x, 2 * cy - y); };
  return Union(flipped, RoundedBox(cx, cy + s * 0.36f, s * 0.06f, s * 0.14f, s * 0.03f));
}

Shape Club(float cx, float cy, float s) {
  float r = s * 0.2f;
  Shape leaves = Union(Circle(cx, cy - s * 0.2f, r),
                       Union(Circle(cx - s * 0.22f, cy + s * 0.06f, r), Circle(cx + s * 0.22f, cy + s * 0.06f, r)));
  return Union(leaves, RoundedBox(cx, cy + s * 0.3f, s * 0.06f, s * 0.18f, s * 0.03f));
}

class Picture {
 public:
  Picture(int width, int height) : _width(width), _height(height), _pixels(std::size_t(width) * height) {}

  void Fill(const Paint& paint) {
    for (int y = 0; y < _height; ++y)
      for (int x = 0; x < _width; ++x) _pixels[std::size_t(y) * _width + x] = paint(x + 0.5f, y + 0.5f);
  }

  // Paints the shape over what is there, its edge anti-aliased.
  void Draw(const Shape& shape, const Paint& paint) {
    for (int y = 0; y < _height; ++y) {
      for (int x = 0; x < _width; ++x) {
        float centre = shape(x + 0.5f, y + 0.5f);
        if (centre > 2.0f) continue;
        float covered = 1.0f;
        if (centre > -2.0f) {
          int inside = 0;
          for (int sy = 0; sy < 4; ++sy)
            for (int sx = 0; sx < 4; ++sx) inside += shape(x + (sx + 0.5f) / 4, y + (sy + 0.5f) / 4) < 0 ? 1 : 0;
          covered = inside / 16.0f;
        }
        if (covered <= 0) continue;
        Rgba src = paint(x + 0.5f, y + 0.5f);
        src.a *= covered;
        Rgba& dst = _pixels[std::size_t(y) * _width + x];
        float a = src.a + dst.a * (1 - src.a);
        if (a <= 0) continue;
        dst = {(src.r * src.a + dst.r * dst.a * (1 - src.a)) / a, (src.g * src.a + dst.g * dst.a * (1 - src.a)) / a,
               (src.b * src.a + dst.b * dst.a * (1 - src.a)) / a, a};
      }
    }
  }

  int Width() const { return _width; }
  int Height() const { return _height; }

  void Save(const fs::path& file) const {
    const std::vector<unsigned char> bytes = Png();
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file.string());
  }

  std::vector<unsigned char> Png() const {
    std::vector<unsigned char> bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      throw std::runtime_error("cannot encode a picture");
    }
    png_set_write_fn(
        png, &bytes,
        [](png_structp p, png_bytep data, png_size_t size) {
          auto* to = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(p));
          to->insert(to->end(), data, data + size);
        },
        nullptr);
    png_set_IHDR(png, info, _width, _height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    std::vector<png_byte> row(std::size_t(_width) * 4);
    auto channel = [](float v) { return static_cast<png_byte>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    for (int y = 0; y < _height; ++y) {
      for (int x = 0; x < _width; ++x) {
        const Rgba& p = _pixels[std::size_t(y) * _width + x];
        row[x * 4] = channel(p.r);
        row[x * 4 + 1] = channel(p.g);
        row[x * 4 + 2] = channel(p.b);
        row[x * 4 + 3] = channel(p.a);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
  }

 private:
  int _width;
  int _height;
  std::vector<Rgba> _pixels;
};

const Rgba kFeltDark = Hex(0x0b3d2e);
const Rgba kFeltLight = Hex(0x1f7a56);
const Rgba kGold = Hex(0xf2c14e);
const Rgba kGoldDeep = Hex(0xd9822b);
const Rgba kCard = Hex(0xfbf7ee);
const Rgba kRed = Hex(0xc8323c);
const Rgba kInk = Hex(0x1d1f2b);

// The felt of a card table: a radial gradient with a faint diamond lattice.
Picture Background() {
  const int side = 768;
  Picture p(side, side);
  p.Fill([&](float x, float y) {
    float d = std::hypot(x - side / 2.0f, y - side / 2.0f) / (side * 0.7f);
    Rgba c = Mix(kFeltLight, kFeltDark, std::clamp(d, 0.0f, 1.0f));
    float u = std::fabs(std::fmod(x + y, 64.0f) - 32.0f);
    float v = std::fabs(std::fmod(x - y + 4096.0f, 64.0f) - 32.0f);
    if (std::min(u, v) < 1.2f) c = Mix(c, Hex(0x2e9a6c), 0.25f);
    return c;
  });
  return p;
}

void DrawCard(Picture& p, float cx, float cy, float w, float h, const std::function<Shape(float, float, float)>& suit,
              Rgba colour, float tilt) {
  // A tilted card: the shapes are drawn in the card's own frame.
  float c = std::cos(tilt), s = std::sin(tilt);
  auto local = [=](const Shape& shape) {
    return Shape([=](float x, float y) {
      float dx = x - cx, dy = y - cy;
      return shape(cx + dx * c + dy * s, cy - dx * s + dy * c);
    });
  };
  p.Draw(local(RoundedBox(cx + 6, cy + 8, w / 2, h / 2, w * 0.1f)), Solid(Hex(0x000000, 0.35f)));
  p.Draw(local(RoundedBox(cx, cy, w / 2, h / 2, w * 0.1f)), Solid(kCard));
  p.Draw(local(RoundedBox(cx, cy, w / 2 - 8, h / 2 - 8, w * 0.07f)), Solid(Hex(0xefe6d2)));
  p.Draw(local(suit(cx, cy, w * 0.6f)), Solid(colour));
}

// Three fanned cards, the logo above the bar.
Picture Logo() {
  Picture p(640, 320);
  DrawCard(p, 220, 170, 150, 210, Club, kInk, -0.35f);
  DrawCard(p, 420, 170, 150, 210, Diamond, kRed, 0.35f);
  DrawCard(p, 320, 150, 160, 224, Heart, kRed, 0.0f);
  return p;
}

Picture BarTrack() {
  Picture p(600, 40);
  p.Draw(RoundedBox(300, 20, 300, 20, 20), Solid(Hex(0x08241b, 0.85f)));
  p.Draw(RoundedBox(300, 20, 297, 17, 17), Solid(Hex(0x123a2c)));
  return p;
}

Picture Bar() {
  Picture p(600, 40);
  p.Draw(RoundedBox(300, 20, 300, 20, 20), [](float, float y) { return Mix(kGold, kGoldDeep, y / 40.0f); });
  p.Draw(RoundedBox(300, 12, 290, 5, 5), Solid(Hex(0xffffff, 0.3f)));
  return p;
}

Picture Glow() {
  Picture p(64, 64);
  p.Fill([](float x, float y) {
    float d = std::hypot(x - 32, y - 32) / 32.0f;
    float a = std::clamp(1.0f - d, 0.0f, 1.0f);
    return Rgba{1.0f, 0.96f, 0.8f, a * a};
  });
  return p;
}

Picture Splash() {
  Picture p(512, 512);
  p.Draw(Circle(256, 256, 230), [](float, float y) { return Mix(kFeltLight, kFeltDark, y / 512.0f); });
  p.Draw(Circle(256, 256, 230), Solid(Hex(0x000000, 0.0f)));
  p.Draw([](float x, float y) { return std::fabs(std::hypot(x - 256, y - 256) - 215) - 5; }, Solid(kGold));
  p.Draw(Spade(256, 250, 260), Solid(kCard));
  return p;
}

constexpr int kTile = 128;

// One tile a sprite: a rounded face in a colour taken from the name, with a suit.
Picture AtlasSheet(const std::vector<std::string>& sprites) {
  const int tile = kTile;
  Picture p(tile * static_cast<int>(std::max<std::size_t>(1, sprites.size())), tile);
  const std::function<Shape(float, float, float)> suits[] = {Heart, Spade, Diamond, Club};
  for (std::size_t i = 0; i < sprites.size(); ++i) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char ch : sprites[i]) hash = (hash ^ ch) * 16777619u;
    float cx = tile * (i + 0.5f), cy = tile / 2.0f;
    Rgba face = Hex(0x404040 | (hash & 0xbfbfbf));
    p.Draw(RoundedBox(cx, cy, 56, 56, 18), Solid(face));
    p.Draw(RoundedBox(cx, cy - 20, 50, 20, 14), Solid(Hex(0xffffff, 0.18f)));
    p.Draw(suits[hash % 4](cx, cy, 70), Solid(kCard));
  }
  return p;
}

// The atlas with its sheet and the sprites' places on it.
void WithSheet(nlohmann::json& atlas) {
  const auto sprites = atlas.at("sprites").get<std::vector<std::string>>();
  const Picture sheet = AtlasSheet(sprites);
  const std::vector<unsigned char> png = sheet.Png();
  std::string base64(sodium_base64_ENCODED_LEN(png.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(base64.data(), base64.size(), png.data(), png.size(), sodium_base64_VARIANT_ORIGINAL);
  base64.resize(std::strlen(base64.c_str()));
  atlas["sheet"] = {{"format", "png"}, {"width", sheet.Width()}, {"height", sheet.Height()}, {"data", base64}};
  nlohmann::json frames = nlohmann::json::object();
  for (std::size_t i = 0; i < sprites.size(); ++i) frames[sprites[i]] = {kTile * static_cast<int>(i), 0, kTile, kTile};
  atlas["frames"] = frames;
}

int Usage() {
  std::fprintf(stderr, "usage: vorpel_make_pictures loading OUTDIR | atlases OUTDIR ATLAS.json...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string what = argv[1];
  const fs::path out = argv[2];
  try {
    fs::create_directories(out);
    if (what == "loading") {
      Background().Save(out / "LoadingBg.png");
      Logo().Save(out / "Logo.png");
      BarTrack().Save(out / "BarTrack.png");
      Bar().Save(out / "Bar.png");
      Glow().Save(out / "ProcessEffect.png");
      Splash().Save(out / "Splash.png");
      return 0;
    }
    if (what == "atlases") {
      for (int i = 3; i < argc; ++i) {
        const fs::path source = argv[i];
        std::ifstream in(source);
        auto atlas = nlohmann::json::parse(in);
        WithSheet(atlas);
        std::ofstream file(out / source.filename());
        file << atlas.dump() << '\n';
        file.close();
        if (!file) throw std::runtime_error("cannot write " + (out / source.filename()).string());
      }
      return 0;
    }
    return Usage();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vorpel_make_pictures: %s\n", e.what());
    return 1;
  }
}
