/*
 * Draws a picture from a JSON description and stores it in an image texture or a cube texture.
 * GeneratePicture picks the path by the object's class: a cube goes to GenerateCubeFaces, while a
 * flat picture is drawn in memory by the branch for its "kind" and then copied into the texture.
 * Reader checks optional keys and words the errors; the small helpers turn distances into coverage
 * and colour. The description is checked before the texture is given its size, so a refused one
 * leaves the texture as it was. Pixel row 0 is the bottom row.
 */
#include "GeneratedPictures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "core/math/Color.h"
#include "core/text/FormatString.h"
#include "render/lighting/LightFalloff.h"
#include "texture/ImageBuffer.h"
#include "texture/ImageTexture.h"

namespace orrery {

namespace {

// Limits each side, and so the memory one description can ask for: 1024 x 1024 pixels of four
// bytes come to 4 MiB.
constexpr int kMaxSide = 1024;

// The tool's own 5 x 7 letters for codes 32-126: seven rows from the top,
// bit 4 the leftmost pixel.
constexpr uint8_t kGlyphRows[95][7] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04},
    {0x0A, 0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00}, {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A},
    {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04}, {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03},
    {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D}, {0x0C, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00},
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}, {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08},
    {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00}, {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}, {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}, {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00},
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}, {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x04, 0x08},
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}, {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00},
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}, {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04},
    {0x0E, 0x11, 0x01, 0x0D, 0x15, 0x15, 0x0E}, {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11},
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}, {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},
    {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}, {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}, {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}, {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}, {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}, {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A},
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}, {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}, {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E},
    {0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00}, {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E},
    {0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F},
    {0x08, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F},
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E}, {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E},
    {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F}, {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E},
    {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08}, {0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E},
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11}, {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E},
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0C}, {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12},
    {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11},
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}, {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E},
    {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10}, {0x00, 0x00, 0x0D, 0x13, 0x0F, 0x01, 0x01},
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}, {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E},
    {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}, {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D},
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04}, {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A},
    {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}, {0x00, 0x00, 0x11, 0x11, 0x0F, 0x01, 0x0E},
    {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F}, {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02},
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08},
    {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00},
};

// Pixels are stored row after row, so (x, y) sits at y * width + x: in a picture 16 wide, (3, 2)
// is element 35. At does not check its arguments, and `pixels` must have been sized to width *
// height before the first call.
struct Canvas {
  int width = 0;
  int height = 0;
  std::vector<ColorRGBA32> pixels;
  ColorRGBA32& At(int x, int y) { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
};

// Clamping comes first because a value outside 0..1 would not fit a byte. The result is rounded,
// not cut off: 0.5 gives 127.5 and so 128.
uint8_t ToByte(double value) { return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0)); }

// Blends all four channels, alpha included, from `a` at t = 0 to `b` at t = 1; t outside that
// range is clamped. From 200 to 100 at t = 0.25 a channel becomes 175.
ColorRGBA32 Mix(const ColorRGBA32& a, const ColorRGBA32& b, double t) {
  auto channel = [t](uint8_t x, uint8_t y) {
    return static_cast<uint8_t>(std::lround(x + (static_cast<double>(y) - x) * std::clamp(t, 0.0, 1.0)));
  };
  return ColorRGBA32(channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b), channel(a.a, b.a));
}

// Scales the alpha the colour already has instead of replacing it, so a half-transparent tint
// stays so: alpha 128 at coverage 0.5 gives 64. Red, green and blue are kept even at coverage 0.
ColorRGBA32 WithAlpha(ColorRGBA32 color, double coverage) {
  color.a = static_cast<uint8_t>(std::lround(color.a * std::clamp(coverage, 0.0, 1.0)));
  return color;
}

// Reads optional keys. A missing key counts as success and leaves `value` alone, so callers put
// the default there beforehand; a key that is present but wrong sets the error and returns false.
// It keeps references to the object, the location text and the error, so all three must outlive
// it.
class Reader {
 public:
  Reader(const ContentJson& object, const std::string& where, LabeledString& error)
      : object_(object), where_(where), error_(error) {}
  bool Integer(const char* key, int minimum, int maximum, int& value) {
    auto it = object_.find(key);
    if (it == object_.end()) return true;
    // The type is tested before the value is read, so 4.0 is refused as a non-integer. The range
    // is tested at 64 bits, before the cast to int could cut a large number down to one that fits.
    if (!it->is_number_integer() || it->get<int64_t>() < minimum || it->get<int64_t>() > maximum) {
      return Fail(FormatString("\"%s\" must be an integer from %d to %d", key, minimum, maximum));
    }
    value = static_cast<int>(it->get<int64_t>());
    return true;
  }
  bool Number(const char* key, double minimum, double maximum, double& value) {
    auto it = object_.find(key);
    if (it == object_.end()) return true;
    // The range test is written as a negated "inside", so that a NaN, which fails both
    // comparisons, is refused too.
    if (!it->is_number() || !(it->get<double>() >= minimum && it->get<double>() <= maximum)) {
      return Fail(FormatString("\"%s\" must be a number from %g to %g", key, minimum, maximum));
    }
    value = it->get<double>();
    return true;
  }
  bool Color(const char* key, ColorRGBA32& value) {
    auto it = object_.find(key);
    if (it == object_.end()) return true;
    if (!it->is_array() || it->size() != 4) return Fail(FormatString("\"%s\" must be four bytes 0-255", key));
    uint8_t bytes[4];
    for (size_t i = 0; i < 4; ++i) {
      const ContentJson& item = (*it)[i];
      if (!item.is_number_integer() || item.get<int64_t>() < 0 || item.get<int64_t>() > 255) {
        return Fail(FormatString("\"%s\" must be four bytes 0-255", key));
      }
      // Bytes are gathered in a local array first, so `value` keeps its default if a later item
      // turns out to be bad.
      bytes[i] = static_cast<uint8_t>(item.get<int64_t>());
    }
    value = ColorRGBA32(bytes[0], bytes[1], bytes[2], bytes[3]);
    return true;
  }
  // Returns false so that a caller can report and leave in one statement. The message starts with
  // the description's location, followed by ".generated: ".
  bool Fail(const LabeledString& what) {
    error_ = FormatString("%s.generated: %s", where_.c_str(), what.CStr());
    return false;
  }

 private:
  const ContentJson& object_;
  const std::string& where_;
  LabeledString& error_;
};

// Distance of pixel centre (x, y) from the picture's centre, 1 at the
// nearest edge.
double RadialDistance(const Canvas& canvas, int x, int y) {
  // Each axis is divided by its own half size, so in a picture that is not square the line of
  // distance 1 is an ellipse touching all four edges. Corners lie beyond 1: pixel (15, 15) of a 16
  // x 16 picture has dx = dy = 0.9375 and a distance of about 1.33.
  const double cx = canvas.width * 0.5, cy = canvas.height * 0.5;
  const double dx = (x + 0.5 - cx) / cx, dy = (y + 0.5 - cy) / cy;
  return std::sqrt(dx * dx + dy * dy);
}

double Smooth(double edge0, double edge1, double x) {
  const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// Coverage of a rounded rectangle inset by `inset` pixels, with corner
// radius `radius`, at pixel centre (x, y); one pixel of smoothing.
double RoundedCoverage(const Canvas& canvas, int x, int y, double inset, double radius) {
  const double px = x + 0.5, py = y + 0.5;
  const double left = inset, right = canvas.width - inset, bottom = inset, top = canvas.height - inset;
  // The radius shrinks with the inset so that the inner and outer arcs share a centre: radius 3
  // gives an outer arc of 3 and, at inset 1, an inner arc of 2, both centred 3 pixels from the
  // sides. An inset larger than the radius gives square corners.
  const double r = std::max(0.0, radius - inset);
  // How far the point lies past the straight span between the corner centres, on each axis; 0
  // within the span.
  const double qx = std::max({left + r - px, px - (right - r), 0.0});
  const double qy = std::max({bottom + r - py, py - (top - r), 0.0});
  double outside;
  // With both parts above 0 the point is in a corner and is measured from the arc's centre; with
  // one above 0 this reduces to the distance from that straight side. Otherwise the point is deep
  // inside, and the largest of the four signed distances, that of the nearest side, is used.
  if (qx > 0.0 || qy > 0.0) {
    outside = std::sqrt(qx * qx + qy * qy) - r;
  } else {
    outside = std::max({left - px, px - right, bottom - py, py - top});
  }
  // `outside` is negative inside the shape. A pixel centre right on the outline gets 0.5; one half
  // a pixel or more inside gets 1, and one half a pixel or more outside gets 0.
  return std::clamp(0.5 - outside, 0.0, 1.0);
}

// Writes only the lit pixels of the letters, so the caller must have filled the background first.
// The 95 glyphs take six rows of 16 cells, the last cell staying empty.
bool DrawGlyphs(Canvas& canvas, int cell) {
  for (int code = 0; code < 95; ++code) {
    const int column = code % 16, row = code / 16;
    // Cells counted from the top of the picture; y = 0 is the bottom row.
    const int left = column * cell + (cell - 5) / 2;
    // The letter is centred in its cell, with an odd spare pixel going to the right and the
    // bottom. For "A", code 65, the index is 33, so column 1 and row 2; with cells of 8 in a
    // picture 48 high, left is 9 and top is 31, and the seven rows run down from y = 31 to y = 25.
    const int top = canvas.height - 1 - row * cell - (cell - 7) / 2;
    for (int gy = 0; gy < 7; ++gy) {
      for (int gx = 0; gx < 5; ++gx) {
        if ((kGlyphRows[code][gy] & (0x10 >> gx)) == 0) continue;
        const int x = left + gx, y = top - gy;
        if (x >= 0 && x < canvas.width && y >= 0 && y < canvas.height) canvas.At(x, y) = ColorRGBA32(255, 255, 255, 255);
      }
    }
  }
  return true;
}

// A CubeImageTexture's six pictures, each a solid colour, in the cube's
// face order (+x, -x, +y, -y, +z, -z): "faces" holds six colours; a
// "marker" colour, when given, fills the top-left quarter of every face, so
// that a picture shown turned or mirrored gives itself away.
bool GenerateCubeFaces(CubeImageTexture& texture, const ContentJson& generated, Reader& read) {
  static const std::set<std::string> kKeys = {"kind", "width", "height", "faces", "marker", "mipMaps"};
  for (auto it = generated.begin(); it != generated.end(); ++it) {
    // A misspelled key is reported here; otherwise it would be ignored and a default used in its
    // place without notice.
    if (kKeys.count(it.key()) == 0) return read.Fail(FormatString("unknown key \"%s\" for a cube", it.key().c_str()));
  }
  if (generated["kind"] != "cube-faces") return read.Fail("a CubeImageTexture is generated only as \"cube-faces\"");
  int side = 16;
  if (!read.Integer("width", 1, kMaxSide, side)) return false;
  // Height defaults to the width just read, so "width" alone is enough; a "height" that is given
  // must agree with it.
  int height = side;
  if (!read.Integer("height", 1, kMaxSide, height)) return false;
  // A power of two has a single bit set, so clearing its lowest bit leaves 0: 16 & 15 is 0, while
  // 12 & 11 is 8. Zero would pass this test too, but the minimum of 1 above rules it out.
  if (height != side || (side & (side - 1)) != 0) return read.Fail("cube faces must be square with a power-of-two side");
  auto faces = generated.find("faces");
  if (faces == generated.end() || !faces->is_array() || faces->size() != 6) {
    return read.Fail("\"faces\" must list six colours (+x, -x, +y, -y, +z, -z)");
  }
  ColorRGBA32 colors[6];
  for (size_t face = 0; face < 6; ++face) {
    const ContentJson& item = (*faces)[face];
    if (!item.is_array() || item.size() != 4) return read.Fail("\"faces\" must list six colours of four bytes 0-255");
    uint8_t bytes[4];
    for (size_t i = 0; i < 4; ++i) {
      if (!item[i].is_number_integer() || item[i].get<int64_t>() < 0 || item[i].get<int64_t>() > 255) {
        return read.Fail("\"faces\" must list six colours of four bytes 0-255");
      }
      bytes[i] = static_cast<uint8_t>(item[i].get<int64_t>());
    }
    colors[face] = ColorRGBA32(bytes[0], bytes[1], bytes[2], bytes[3]);
  }
  // Presence is remembered separately because Color also succeeds for a missing key, and `marker`
  // has no default worth drawing.
  bool hasMarker = generated.contains("marker");
  ColorRGBA32 marker;
  if (hasMarker && !read.Color("marker", marker)) return false;
  bool mipMaps = false;
  if (auto it = generated.find("mipMaps"); it != generated.end()) {
    if (!it->is_boolean()) return read.Fail("\"mipMaps\" must be true or false");
    mipMaps = it->get<bool>();
  }
  // Comes after all checks of the description, since from here on the texture itself is changed.
  if (!texture.InitCubeTexture(side, side, kFormatRGBA32, mipMaps ? kInitMipMaps : 0)) {
    return read.Fail("no memory for the cube texture");
  }
  // One buffer serves all six faces; each pass overwrites every pixel of it before it is copied.
  std::vector<ColorRGBA32> pixels(static_cast<size_t>(side) * static_cast<size_t>(side));
  for (int face = 0; face < 6; ++face) {
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        // y = 0 is the bottom row: the top-left quarter is x < side / 2,
        // y >= side / 2.
        const bool inMarker = hasMarker && 2 * x < side && 2 * y >= side;
        // With a side of 1 no marker shows, since y = 0 fails 2 * y >= side; with a side of 2 it
        // is the single pixel (0, 1).
        pixels[static_cast<size_t>(y) * side + x] = inMarker ? marker : colors[face];
      }
    }
    ImageReference level;
    if (!texture.GetImageReference(level, face, 0)) return read.Fail("the cube texture has no storage");
    ImageReference from;
    // Describes the buffer as an image with rows of side * 4 bytes. This relies on ColorRGBA32
    // being four packed bytes in the order of the RGBA32 format.
    from.Init(side, side, side * 4, kFormatRGBA32, reinterpret_cast<uint8_t*>(pixels.data()));
    level.BlitFrom(from, kConvertCopy);
  }
  // Must follow the copying of all six faces, because the smaller levels are made from level 0.
  if (mipMaps) texture.RebuildMipMaps();
  return true;
}

}  // namespace

bool GeneratePicture(ObjectBase& object, const ContentJson& generated, const std::string& where, LabeledString& error) {
  Reader read(generated, where, error);
  // The casts further down rest on this test of the class, so it has to stay ahead of them.
  if (object.GetClassId() != ImageTexture::kClassId && object.GetClassId() != CubeImageTexture::kClassId) {
    return read.Fail("only an ImageTexture or a CubeImageTexture is generated");
  }
  // Later code indexes the const object with "kind", which nlohmann::json allows only for a key
  // that exists, and reads it as a string. Both are settled here, for the cube path as well.
  if (!generated.is_object() || !generated.contains("kind") || !generated["kind"].is_string()) {
    return read.Fail("expected an object with a \"kind\"");
  }
  if (object.GetClassId() == CubeImageTexture::kClassId) {
    return GenerateCubeFaces(static_cast<CubeImageTexture&>(object), generated, read);
  }
  // One list for all the flat kinds: a key that belongs to another kind, such as "cell" for
  // "solid", is accepted and has no effect. A new kind's own keys must be added here, or they are
  // refused.
  static const std::set<std::string> kKeys = {"kind",   "width",   "height",   "format", "mipMaps",     "color",
                                              "color2", "inner",   "outer",    "cell",   "fill",        "fill2",
                                              "border", "radius",  "borderWidth", "direction"};
  for (auto it = generated.begin(); it != generated.end(); ++it) {
    if (kKeys.count(it.key()) == 0) return read.Fail(FormatString("unknown key \"%s\"", it.key().c_str()));
  }
  Canvas canvas;
  canvas.width = 16;
  canvas.height = 16;
  if (!read.Integer("width", 1, kMaxSide, canvas.width) || !read.Integer("height", 1, kMaxSide, canvas.height)) {
    return false;
  }
  TextureFormat format = kFormatRGBA32;
  if (auto it = generated.find("format"); it != generated.end()) {
    // A value that is not a string equals none of the three names, so it ends in the same error as
    // an unknown name.
    if (*it == "alpha8") {
      format = kFormatAlpha8;
    } else if (*it == "rgb24") {
      format = kFormatRGB24;
    } else if (*it != "rgba32") {
      return read.Fail("\"format\" must be \"rgba32\", \"alpha8\" or \"rgb24\"");
    }
  }
  bool mipMaps = false;
  if (auto it = generated.find("mipMaps"); it != generated.end()) {
    if (!it->is_boolean()) return read.Fail("\"mipMaps\" must be true or false");
    mipMaps = it->get<bool>();
  }
  ColorRGBA32 color(255, 255, 255, 255), color2(0, 0, 0, 255), fill(255, 255, 255, 255), fill2(255, 255, 255, 255),
      border(0, 0, 0, 255);
  // Colours are read whatever the kind, so a malformed "border" is refused even for a kind that
  // draws no border.
  if (!read.Color("color", color) || !read.Color("color2", color2) || !read.Color("fill", fill) ||
      !read.Color("border", border)) {
    return false;
  }
  // "fill2" defaults to the "fill" just read, so this must stay after that read; a panel given
  // only "fill" then has one even colour.
  fill2 = fill;
  if (!read.Color("fill2", fill2)) return false;
  canvas.pixels.assign(static_cast<size_t>(canvas.width) * static_cast<size_t>(canvas.height), ColorRGBA32(0, 0, 0, 0));

  const std::string& kind = generated["kind"].get_ref<const std::string&>();
  if (kind == "solid") {
    std::fill(canvas.pixels.begin(), canvas.pixels.end(), color);
  } else if (kind == "soft-disc") {
    for (int y = 0; y < canvas.height; ++y) {
      for (int x = 0; x < canvas.width; ++x) {
        // The distance is held at 1 because the formula would rise again beyond it: at a corner of
        // a 16 x 16 picture d is about 1.33, which would give an alpha of about 0.57 instead of 0.
        // Halfway out, at d = 0.5, the alpha factor is 0.5625.
        const double d = std::min(RadialDistance(canvas, x, y), 1.0);
        const double a = (1.0 - d * d) * (1.0 - d * d);
        canvas.At(x, y) = WithAlpha(color, a);
      }
    }
  } else if (kind == "spot-mask") {
    double inner = 0.7, outer = 0.95;
    if (!read.Number("inner", 0.0, 1.0, inner) || !read.Number("outer", 0.0, 1.0, outer)) return false;
    // Keeps the divisor in Smooth above zero.
    if (!(inner < outer)) return read.Fail("\"inner\" must be less than \"outer\"");
    for (int y = 0; y < canvas.height; ++y) {
      for (int x = 0; x < canvas.width; ++x) {
        // Distance alone would not darken the whole border: pixel (15, 8) of a 16 x 16 picture
        // lies at about 0.94, just short of the default "outer" of 0.95, so border pixels are set
        // to 0 outright.
        const bool edge = x == 0 || y == 0 || x == canvas.width - 1 || y == canvas.height - 1;
        const double value = edge ? 0.0 : 1.0 - Smooth(inner, outer, RadialDistance(canvas, x, y));
        const uint8_t v = ToByte(value);
        // The value goes into alpha as well as the colours, so the mask is also there when the
        // format is "alpha8".
        canvas.At(x, y) = ColorRGBA32(v, v, v, v);
      }
    }
  } else if (kind == "falloff") {
    for (int y = 0; y < canvas.height; ++y) {
      for (int x = 0; x < canvas.width; ++x) {
        // Divides by the width, not by width - 1, so the last texel stays short of 1: in a strip
        // of 16 it holds the attenuation at 15 / 16 = 0.9375. All rows are alike.
        const uint8_t v = ToByte(ComputeLightAttenuation(static_cast<float>(x) / static_cast<float>(canvas.width)));
        canvas.At(x, y) = ColorRGBA32(v, v, v, v);
      }
    }
  } else if (kind == "flat-normal") {
    std::fill(canvas.pixels.begin(), canvas.pixels.end(), ColorRGBA32(128, 128, 255, 255));
  } else if (kind == "checker") {
    int cell = 4;
    if (!read.Integer("cell", 1, kMaxSide, cell)) return false;
    for (int y = 0; y < canvas.height; ++y) {
      // Cell numbers are added and their parity picks the colour. With cells of 4, pixel (5, 2)
      // has 1 + 0, odd, and takes "color2"; pixel (5, 6) has 1 + 1, even, and takes "color". The
      // minimum of 1 on "cell" keeps the division valid.
      for (int x = 0; x < canvas.width; ++x) canvas.At(x, y) = ((x / cell + y / cell) % 2 == 0) ? color : color2;
    }
  } else if (kind == "gradient") {
    for (int y = 0; y < canvas.height; ++y) {
      // Dividing by height - 1 makes the top row exactly 1: of 5 rows, row 1 gets 0.25. A single
      // row would divide by zero, so it takes t = 0, the bottom colour.
      const double t = canvas.height > 1 ? static_cast<double>(y) / (canvas.height - 1) : 0.0;
      for (int x = 0; x < canvas.width; ++x) canvas.At(x, y) = Mix(color, color2, t);
    }
  } else if (kind == "panel") {
    int radius = 3, borderWidth = 1;
    if (!read.Integer("radius", 0, kMaxSide / 2, radius) || !read.Integer("borderWidth", 0, kMaxSide / 2, borderWidth)) {
      return false;
    }
    for (int y = 0; y < canvas.height; ++y) {
      const double t = canvas.height > 1 ? static_cast<double>(y) / (canvas.height - 1) : 0.0;
      const ColorRGBA32 inside = Mix(fill, fill2, t);
      for (int x = 0; x < canvas.width; ++x) {
        // `outer` covers the whole frame and becomes the alpha; `inner` covers the part within the
        // border and blends from the border colour to the fill. Where `outer` is 1 and `inner` is
        // 0, the plain border shows. With a border width of 0 the two are equal, so fully covered
        // pixels take the fill.
        const double outer = RoundedCoverage(canvas, x, y, 0.0, radius);
        const double inner = borderWidth > 0 ? RoundedCoverage(canvas, x, y, borderWidth, radius) : outer;
        const ColorRGBA32 mixed = Mix(border, inside, inner);
        canvas.At(x, y) = WithAlpha(mixed, outer);
      }
    }
  } else if (kind == "check-mark") {
    // Two strokes: down from the left third to the bottom middle, then up
    // to the top right.
    const double w = canvas.width, h = canvas.height;
    // Stroke ends are fractions of the size, with y upwards: in a 100 x 100 picture they are (20,
    // 55), (42, 22) and (82, 80).
    const double ax = 0.2 * w, ay = 0.55 * h, bx = 0.42 * w, by = 0.22 * h, cx = 0.82 * w, cy = 0.8 * h;
    const double thickness = std::max(1.0, 0.09 * std::min(w, h));
    // Distance from (px, py) to a line segment. The point is projected onto the line and t clamped
    // to 0..1, so past an end the distance is taken to the end point, which rounds the stroke's
    // ends. The two ends must differ, or the division is by zero.
    auto segment = [](double px, double py, double x0, double y0, double x1, double y1) {
      const double vx = x1 - x0, vy = y1 - y0;
      const double t = std::clamp(((px - x0) * vx + (py - y0) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
      const double dx = px - (x0 + t * vx), dy = py - (y0 + t * vy);
      return std::sqrt(dx * dx + dy * dy);
    };
    for (int y = 0; y < canvas.height; ++y) {
      for (int x = 0; x < canvas.width; ++x) {
        const double px = x + 0.5, py = y + 0.5;
        const double d = std::min(segment(px, py, ax, ay, bx, by), segment(px, py, bx, by, cx, cy));
        // `thickness` is half the stroke's width. In a 16 x 16 picture it is 1.44: coverage is
        // full up to d = 0.94, 0.5 at d = 1.44 and 0 from d = 1.94. Taking the smaller of the two
        // distances joins the strokes without a seam.
        canvas.At(x, y) = WithAlpha(color, std::clamp(thickness - d + 0.5, 0.0, 1.0));
      }
    }
  } else if (kind == "arrow") {
    std::string direction = "down";
    if (auto it = generated.find("direction"); it != generated.end()) {
      if (!it->is_string() || (*it != "up" && *it != "down" && *it != "left" && *it != "right")) {
        return read.Fail("\"direction\" must be \"up\", \"down\", \"left\" or \"right\"");
      }
      direction = it->get<std::string>();
    }
    for (int y = 0; y < canvas.height; ++y) {
      for (int x = 0; x < canvas.width; ++x) {
        // Coordinates across (a) and along (b) the arrow, both -1..1; the
        // point is at b = +1.
        const double u = (x + 0.5) / canvas.width * 2.0 - 1.0, v = (y + 0.5) / canvas.height * 2.0 - 1.0;
        // These starting values serve "up"; the other directions flip or swap the axes.
        double a = u, b = v;
        if (direction == "down") b = -v;
        if (direction == "left") {
          a = v;
          b = -u;
        }
        if (direction == "right") {
          a = v;
          b = u;
        }
        // The triangle has its base at b = -0.5 and its tip at b = 0.5. Its half width shrinks
        // from 0.6 at the base through 0.3 at b = 0 to nothing at the tip. The test is yes or no,
        // so the edges are not smoothed.
        const bool inside = b > -0.5 && b < 0.5 && std::fabs(a) < (0.5 - b) * 0.6;
        // Pixels outside keep the arrow's colour with alpha 0, so that filtering across the edge
        // does not bring in another colour.
        canvas.At(x, y) = inside ? color : ColorRGBA32(color.r, color.g, color.b, 0);
      }
    }
  } else if (kind == "glyphs") {
    int cell = 8;
    // The minimum of 7 is the height of a letter, so a glyph fits its cell and the margins in
    // DrawGlyphs do not go negative.
    if (!read.Integer("cell", 7, 64, cell)) return false;
    // The default cell of 8 needs at least 128 x 48 pixels, so the default size of 16 x 16 is
    // refused and the description must give a larger one.
    if (canvas.width < 16 * cell || canvas.height < 6 * cell) {
      return read.Fail("the picture must hold 16 x 6 cells for the glyphs");
    }
    // Transparent white first, since DrawGlyphs leaves unlit pixels untouched.
    std::fill(canvas.pixels.begin(), canvas.pixels.end(), ColorRGBA32(255, 255, 255, 0));
    DrawGlyphs(canvas, cell);
  } else {
    return read.Fail(FormatString("unknown kind \"%s\"", kind.c_str()));
  }

  // Cube textures have returned by now, so the class test at the top leaves only ImageTexture for
  // this cast.
  auto* texture = static_cast<ImageTexture*>(&object);
  if (!texture->InitTexture(canvas.width, canvas.height, format, mipMaps ? kInitMipMaps : 0, 1)) {
    return read.Fail("no memory for the texture");
  }
  texture->SetPixels32(0, canvas.pixels.data(), static_cast<int64_t>(canvas.pixels.size()));
  // Runs after the pixels are set, as the smaller levels are made from them.
  if (mipMaps) texture->RebuildMipMaps();
  return true;
}

}  // namespace orrery
