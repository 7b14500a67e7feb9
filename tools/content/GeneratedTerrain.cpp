/*
 * Fills a terrain asset from a JSON description: the height samples, placed instances, layer
 * weight maps and the detail grid. GenerateTerrain drives the steps in a fixed order, because the
 * later ones read the heightfield: instances are set on the ground, and weights and details follow
 * height and slope. Helpers report trouble through a `problem` text that each caller may prefix
 * with its own place, until Refuse turns it into the final error. Textures made for weight maps
 * are handed out through `made`, while the terrain keeps references to them. A refusal part of the
 * way through does not undo the steps already done.
 */
#include "GeneratedTerrain.h"

#include <png.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/archive/FileReferenceHooks.h"
#include "core/objects/ProduceObject.h"
#include "core/text/FormatString.h"
#include "terrain/GradientNoise.h"
#include "terrain/TerrainDataAsset.h"
#include "texture/ImageTexture.h"
#include "texture/TextureFormat.h"
#include "texture/TextureSamplingSettings.h"

namespace orrery {

namespace {

// Bounds of what one description can make.
constexpr int32_t kMaxNoiseOctaves = 16;
// This bounds the "instances" list alone; scattered instances are counted separately against the
// smaller limit below.
constexpr int64_t kMaxGeneratedInstances = int64_t{1} << 20;
// The most instances one scatter places (each try checks its neighbours in
// a grid of cells of the spacing's size).
constexpr int64_t kMaxScatteredInstances = int64_t{1} << 16;
// Scatter tries this many places per instance before it gives up.
constexpr int32_t kScatterTriesPerInstance = 30;
// The largest detail grid one description makes (samples a side) and the
// most density bytes of all its layers together.
constexpr int64_t kMaxGeneratedDetailResolution = 4096;
constexpr int64_t kMaxGeneratedDetailBytes = int64_t{1} << 26;
// Detail layer ids are stored as bytes.
constexpr size_t kMaxDetailLayers = 256;

// `what` starts with the path of the member at fault, which continues the prefix: with `where` as
// "objects[2]" and `what` as "size: must be ..." the text reads "objects[2].generated.size: must
// be ...".
bool Refuse(LabeledString& error, const std::string& where, const std::string& what) {
  error = FormatString("%s.generated.%s", where.c_str(), what.c_str());
  return false;
}

// An absent optional member returns true and leaves `value` untouched, so the caller's initial
// value is the default. A member that is present must pass the check whether it is required or
// not. `value` is written on success only.
bool ReadNumber(const ContentJson& object, const char* key, double low, double high, double& value, bool required,
                std::string& problem) {
  const auto it = object.find(key);
  if (it == object.end()) {
    if (required) problem = std::string("\"") + key + "\" is missing";
    return !required;
  }
  // The negated comparisons also refuse NaN. Both ends of the range are allowed.
  if (!it->is_number() || !(it->get<double>() >= low) || !(it->get<double>() <= high)) {
    problem = FormatString("\"%s\" must be a number from %g to %g", key, low, high).CStr();
    return false;
  }
  value = it->get<double>();
  return true;
}

// A pair [low, high] of numbers.
bool ReadRange(const ContentJson& object, const char* key, double& low, double& high, std::string& problem) {
  // As in ReadNumber, an absent member is no error and leaves the caller's defaults in place. Both
  // numbers are checked before either is written, so a refused pair changes neither.
  const auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_array() || it->size() != 2 || !(*it)[0].is_number() || !(*it)[1].is_number() ||
      !std::isfinite((*it)[0].get<double>()) || !std::isfinite((*it)[1].get<double>())) {
    problem = std::string("\"") + key + "\" must be [low, high]";
    return false;
  }
  low = (*it)[0].get<double>();
  high = (*it)[1].get<double>();
  return true;
}

// Each channel is checked as a 64-bit integer before it is narrowed, so 256 is refused and does
// not wrap to 0. `color` is written only after all four have passed, which lets callers preset a
// default.
bool ReadColor(const ContentJson& value, ColorRGBA32& color) {
  if (!value.is_array() || value.size() != 4) return false;
  uint8_t bytes[4];
  for (size_t i = 0; i < 4; ++i) {
    if (!value[i].is_number_integer() || value[i].get<int64_t>() < 0 || value[i].get<int64_t>() > 255) return false;
    bytes[i] = static_cast<uint8_t>(value[i].get<int64_t>());
  }
  color = ColorRGBA32(bytes[0], bytes[1], bytes[2], bytes[3]);
  return true;
}

// The picture's grey values, value / full scale, row after row.
bool ReadGreyPicture(const std::string& path, int32_t side, std::vector<float>& values, std::string& problem) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Once this call has succeeded the image holds libpng's read state, so each return after it has
  // to pass through png_image_free.
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    problem = "\"picture\": " + path + " is no PNG file that can be read";
    return false;
  }
  // A picture beyond the terrain limit gets its own message before the comparison with `side`,
  // since no choice of resolution could make it fit.
  if (image.width > static_cast<png_uint_32>(kLargestHeightfieldResolution) ||
      image.height > static_cast<png_uint_32>(kLargestHeightfieldResolution)) {
    png_image_free(&image);
    problem = FormatString("\"picture\": %ux%u pixels is more than the largest terrain (%d samples a side)",
                           image.width, image.height, kLargestHeightfieldResolution)
                  .CStr();
    return false;
  }
  if (image.width != static_cast<png_uint_32>(side) || image.height != static_cast<png_uint_32>(side)) {
    png_image_free(&image);
    problem = FormatString("\"picture\": %ux%u pixels, but the terrain has %d x %d samples", image.width,
                           image.height, side, side)
                  .CStr();
    return false;
  }
  // 16-bit pictures keep their precision (the simplified reader gives them
  // as linear 16-bit values); 8-bit ones are read as they are stored.
  const bool sixteen = (image.format & PNG_FORMAT_FLAG_LINEAR) != 0;
  // The format is set between the two libpng calls: the first reports what the file holds, and the
  // second converts to whatever stands here. Both choices give one channel, so a colour picture is
  // reduced to grey.
  image.format = sixteen ? PNG_FORMAT_LINEAR_Y : PNG_FORMAT_GRAY;
  const size_t count = static_cast<size_t>(side) * static_cast<size_t>(side);
  values.assign(count, 0.0f);
  bool read = false;
  if (sixteen) {
    std::vector<uint16_t> pixels(count);
    // A row stride of 0 asks for tightly packed rows, which matches the buffer of side x side
    // values.
    read = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    // The division maps full scale to exactly 1: 65535 gives 1.0 and 13107 gives 0.2. After a
    // failed read the values mean nothing, and the false result tells the caller to drop them.
    for (size_t i = 0; i < count; ++i) values[i] = static_cast<float>(pixels[i] / 65535.0);
  } else {
    std::vector<uint8_t> pixels(count);
    read = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    for (size_t i = 0; i < count; ++i) values[i] = static_cast<float>(pixels[i] / 255.0);
  }
  png_image_free(&image);
  if (!read) problem = "\"picture\": " + path + " could not be decoded";
  return read;
}

// Sums octaves of gradient noise on top of `base`. Each octave has half the strength and twice the
// frequency of the one before: amplitude 0.4 and frequency 3 with three octaves add 0.4, 0.2 and
// 0.1 times the noise at 3, 6 and 12 lattice cells across the terrain.
bool NoiseHeights(const ContentJson& noise, int32_t side, std::vector<float>& values, std::string& problem) {
  if (!noise.is_object()) {
    problem = "\"noise\" must be an object";
    return false;
  }
  // An empty object is valid and gives one octave at full amplitude around 0. Fractions of `seed`
  // and `octaves` are cut off where they are used, so 2.9 octaves count as 2.
  double seed = 0, octaves = 1, frequency = 1, amplitude = 1, base = 0;
  if (!ReadNumber(noise, "seed", 0, 4294967295.0, seed, false, problem) ||
      !ReadNumber(noise, "octaves", 1, kMaxNoiseOctaves, octaves, false, problem) ||
      !ReadNumber(noise, "frequency", 0, 1024, frequency, false, problem) ||
      !ReadNumber(noise, "amplitude", -16, 16, amplitude, false, problem) ||
      !ReadNumber(noise, "base", -16, 16, base, false, problem)) {
    return false;
  }
  // The seed moves the noise to a place of its own on the lattice.
  const uint32_t s = static_cast<uint32_t>(seed);
  // The products wrap in unsigned arithmetic and are taken modulo 256: seed 0 shifts by (0.37,
  // 17.71) and seed 1 by (177.37, 72.71). The fractions matter because gradient noise is zero at
  // whole lattice points; without them, samples at whole cycles would show no noise in any octave.
  const float shiftX = static_cast<float>((s * 2654435761u) % 256u) + 0.37f;
  const float shiftY = static_cast<float>((s * 40503u + 17u) % 256u) + 0.71f;
  values.assign(static_cast<size_t>(side) * static_cast<size_t>(side), 0.0f);
  for (int32_t y = 0; y < side; ++y) {
    for (int32_t x = 0; x < side; ++x) {
      double sum = base;
      double scale = amplitude, cycles = frequency;
      for (int32_t o = 0; o < static_cast<int32_t>(octaves); ++o) {
        // Dividing by side - 1 puts the first and last samples on the terrain's edges. With side
        // 33 and 2 cycles, sample 16 lies at 16 * 2 / 32 = 1 before the shift.
        const float u = static_cast<float>(x * cycles / (side - 1)) + shiftX;
        const float v = static_cast<float>(y * cycles / (side - 1)) + shiftY;
        sum += scale * GradientNoise2D(u, v);
        scale *= 0.5;
        cycles *= 2.0;
      }
      // Heights are shares of the full height, so sums outside 0..1 are cut flat there. A large
      // amplitude therefore gives plateaus and level floors.
      values[static_cast<size_t>(y) * static_cast<size_t>(side) + static_cast<size_t>(x)] =
          static_cast<float>(std::clamp(sum, 0.0, 1.0));
    }
  }
  return true;
}

// A small deterministic generator of the scatter (xorshift32).
struct Scatter {
  // The state must never be 0, since xorshift maps 0 to itself and would then repeat it for ever.
  // From any other value it does not reach 0.
  uint32_t state;
  // Multiplying by an odd number and adding a constant maps the 32-bit seeds one to one onto
  // states, so exactly one seed lands on 0 and needs the replacement below.
  explicit Scatter(uint32_t seed) : state(seed * 2654435761u + 0x9E3779B9u) {
    if (state == 0) state = 1;
  }
  double Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // The state lies in 1 .. 2^32 - 1, so the result is above 0 and below 1. The choice of a
    // prototype by index relies on the upper bound.
    return static_cast<double>(state) / 4294967296.0;
  }
};

// Instance positions are shares of the terrain's size on each axis, so the ground height is
// divided by the full height: ground at 12 on a terrain 48 high gives y = 0.25. The heights and
// the size must be final before this is called, as the record is not adjusted afterwards.
void PlaceOnGround(TerrainDataAsset& terrain, TerrainInstanceRecord& record) {
  const Heightfield& field = terrain.GetHeightfield();
  record.position.y = field.GetInterpolatedHeight(record.position.x, record.position.z) / field.GetSize().y;
}

// Appends one record per list entry, checking each entry just before it is added. When an entry is
// refused, the ones before it are already in the instance set.
bool ReadInstances(TerrainDataAsset& terrain, const ContentJson& list, std::string& problem) {
  if (!list.is_array()) {
    problem = "\"instances\" must be a list";
    return false;
  }
  if (static_cast<int64_t>(list.size()) > kMaxGeneratedInstances) {
    problem = FormatString("\"instances\": more than %lld", static_cast<long long>(kMaxGeneratedInstances)).CStr();
    return false;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const ContentJson& item = list[i];
    const std::string at = FormatString("instances[%zu].", i).CStr();
    // The lookup may run before the object test because the JSON library's find returns end() on a
    // value that is not an object. The test below still comes first in its condition.
    const auto position = item.find("position");
    if (!item.is_object() || position == item.end() || !position->is_array() || position->size() != 2 ||
        !(*position)[0].is_number() || !(*position)[1].is_number()) {
      problem = at + "position must be [u, v]";
      return false;
    }
    TerrainInstanceRecord record;
    // A position outside the unit square is moved to the nearest edge, not refused: [1.2, 0.5]
    // becomes [1, 0.5]. The second number is the place along z; y stays 0 until PlaceOnGround sets
    // it.
    record.position = Vector3(std::clamp((*position)[0].get<float>(), 0.0f, 1.0f), 0.0f,
                              std::clamp((*position)[1].get<float>(), 0.0f, 1.0f));
    double prototype = 0, scaleXZ = 1, scaleY = 1;
    if (!ReadNumber(item, "prototype", 0, 1 << 20, prototype, false, problem) ||
        !ReadNumber(item, "scaleXZ", 0, 1e6, scaleXZ, false, problem) ||
        !ReadNumber(item, "scaleY", 0, 1e6, scaleY, false, problem)) {
      problem = at + problem;
      return false;
    }
    record.prototypeIndex = static_cast<int32_t>(prototype);
    record.scaleXZ = static_cast<float>(scaleXZ);
    record.scaleY = static_cast<float>(scaleY);
    // Both colours start as white, and ReadColor replaces them only when the entry gives its own.
    record.color = record.colorFactor = ColorRGBA32::White();
    if (item.contains("color") && !ReadColor(item["color"], record.color)) {
      problem = at + "color must be four bytes [r, g, b, a]";
      return false;
    }
    if (item.contains("colorFactor") && !ReadColor(item["colorFactor"], record.colorFactor)) {
      problem = at + "colorFactor must be four bytes [r, g, b, a]";
      return false;
    }
    PlaceOnGround(terrain, record);
    terrain.GetInstanceSet().instances.push_back(record);
  }
  return true;
}

// Places instances by trial: a random spot in the region is drawn, then dropped if it is too steep
// or too near an earlier one. The same description over the same heights gives the same result,
// since all randomness comes from `seed`. Settings are read in full before the first instance is
// added, so a refusal here adds none.
bool ScatterInstances(TerrainDataAsset& terrain, const ContentJson& scatter, std::string& problem) {
  if (!scatter.is_object()) {
    problem = "\"scatter\" must be an object";
    return false;
  }
  double seed = 0, count = 0, spacing = 0, slope = 90;
  // Only "count" is required. With the other defaults there is no spacing, and a slope limit of 90
  // degrees keeps no spot out.
  if (!ReadNumber(scatter, "seed", 0, 4294967295.0, seed, false, problem) ||
      !ReadNumber(scatter, "count", 0, static_cast<double>(kMaxScatteredInstances), count, true, problem) ||
      !ReadNumber(scatter, "minSpacing", 0, 1e6, spacing, false, problem) ||
      !ReadNumber(scatter, "maxSlope", 0, 90, slope, false, problem)) {
    problem = "scatter: " + problem;
    return false;
  }
  double u0 = 0, v0 = 0, u1 = 1, v1 = 1;
  if (const auto region = scatter.find("region"); region != scatter.end()) {
    if (!region->is_array() || region->size() != 4 || !std::all_of(region->begin(), region->end(), [](const ContentJson& n) {
          return n.is_number() && n.get<double>() >= 0.0 && n.get<double>() <= 1.0;
        })) {
      problem = "scatter: \"region\" must be [u0, v0, u1, v1] within 0..1";
      return false;
    }
    // The two corners may come in either order, as the loop interpolates from the first to the
    // second.
    u0 = (*region)[0].get<double>(), v0 = (*region)[1].get<double>();
    u1 = (*region)[2].get<double>(), v1 = (*region)[3].get<double>();
  }
  double xzLow = 1, xzHigh = 1, yLow = 1, yHigh = 1;
  if (!ReadRange(scatter, "scaleXZ", xzLow, xzHigh, problem) || !ReadRange(scatter, "scaleY", yLow, yHigh, problem)) {
    problem = "scatter: " + problem;
    return false;
  }
  ColorRGBA32 colorLow = ColorRGBA32::White(), colorHigh = ColorRGBA32::White();
  if (const auto colors = scatter.find("colors"); colors != scatter.end()) {
    if (!colors->is_array() || colors->size() != 2 || !ReadColor((*colors)[0], colorLow) ||
        !ReadColor((*colors)[1], colorHigh)) {
      problem = "scatter: \"colors\" must be two colours [[r, g, b, a], [r, g, b, a]]";
      return false;
    }
  }
  // Without a list every scattered instance uses prototype 0. The list has to be cleared before
  // reading, or prototype 0 would mix into the one given.
  std::vector<int32_t> prototypes = {0};
  if (const auto listed = scatter.find("prototypes"); listed != scatter.end()) {
    prototypes.clear();
    if (!listed->is_array() || listed->empty() || listed->size() > 4096) {
      problem = "scatter: \"prototypes\" must list 1 to 4096 prototype indices";
      return false;
    }
    // An index may be listed more than once to raise its share: [0, 0, 1] picks prototype 0 about
    // twice as often as 1.
    for (const ContentJson& p : *listed) {
      if (!p.is_number_integer() || p.get<int64_t>() < 0 || p.get<int64_t>() > (1 << 20)) {
        problem = "scatter: \"prototypes\" holds indices from 0";
        return false;
      }
      prototypes.push_back(static_cast<int32_t>(p.get<int64_t>()));
    }
  }
  const Heightfield& field = terrain.GetHeightfield();
  const Vector3 size = field.GetSize();
  std::vector<TerrainInstanceRecord>& instances = terrain.GetInstanceSet().instances;
  // Instances already present, such as those of the "instances" list, are left out of the count by
  // this offset. They are not entered in the cells either, so the spacing holds among scattered
  // instances only.
  const size_t first = instances.size();
  Scatter random(static_cast<uint32_t>(seed));
  const int64_t wanted = static_cast<int64_t>(count);
  const double spacing2 = spacing * spacing;
  // Placed instances by cell of the spacing's size: a try looks at the 3 x 3
  // cells around it only.
  std::unordered_map<int64_t, std::vector<size_t>> cells;
  // Positions become world distances before they are divided into cells: at u = 0.5 on a terrain
  // 100 wide with spacing 4, the cell is floor(12.5) = 12. Both numbers are packed into one key;
  // if two cells shared a key, it would only cost extra distance tests, as the distance decides. A
  // spacing of 0 would divide by zero, so both uses are guarded by spacing2 > 0.
  const auto cellOf = [&](double u, double v, int64_t dx, int64_t dz) {
    const int64_t cx = static_cast<int64_t>(std::floor(u * size.x / spacing)) + dx;
    const int64_t cz = static_cast<int64_t>(std::floor(v * size.z / spacing)) + dz;
    return cx * 4194304 + cz;
  };
  // The limit on tries ends the loop when the region is too full or too steep: a count of 100
  // gives up after 3000 tries. Ending with fewer instances than wanted is not an error.
  for (int64_t tries = 0; static_cast<int64_t>(instances.size() - first) < wanted &&
                          tries < wanted * kScatterTriesPerInstance;
       ++tries) {
    // Each try draws six numbers before anything can reject it, so a rejected try uses up as much
    // of the sequence as a kept one. Adding, removing or reordering a draw changes the layout of
    // every scatter that already has a seed.
    const double u = u0 + (u1 - u0) * random.Next();
    const double v = v0 + (v1 - v0) * random.Next();
    const double pick = random.Next(), scaleA = random.Next(), scaleB = random.Next(), tint = random.Next();
    if (field.GetSteepness(static_cast<float>(u), static_cast<float>(v)) > slope) continue;
    bool crowded = false;
    // Two points closer than the spacing are at most one cell apart on each axis, so nine cells
    // are enough. With no spacing the outer condition fails at once, and cellOf is not called.
    for (int64_t dx = -1; dx <= 1 && !crowded && spacing2 > 0; ++dx) {
      for (int64_t dz = -1; dz <= 1 && !crowded; ++dz) {
        const auto cell = cells.find(cellOf(u, v, dx, dz));
        if (cell == cells.end()) continue;
        for (size_t i : cell->second) {
          // The shares are scaled to world units per axis, since a terrain may be longer one way
          // than the other. Height is left out: the spacing is measured on the map, not along the
          // slope.
          const double ex = (instances[i].position.x - u) * size.x, ez = (instances[i].position.z - v) * size.z;
          // Squares are compared to save the root. The test is strict, so two instances exactly
          // one spacing apart are both kept.
          if (ex * ex + ez * ez < spacing2) {
            crowded = true;
            break;
          }
        }
      }
    }
    if (crowded) continue;
    // The index stored is the one the new record gets when it is appended at the end of this pass,
    // so this must stay ahead of the push_back, with no `continue` between them.
    if (spacing2 > 0) cells[cellOf(u, v, 0, 0)].push_back(instances.size());
    TerrainInstanceRecord record;
    record.position = Vector3(static_cast<float>(u), 0.0f, static_cast<float>(v));
    record.scaleXZ = static_cast<float>(xzLow + (xzHigh - xzLow) * scaleA);
    record.scaleY = static_cast<float>(yLow + (yHigh - yLow) * scaleB);
    // One `tint` serves all four channels, so the colour lies on the line between the two given
    // and does not vary per channel: from 100 to 200 at 0.25 gives 125. The difference is taken as
    // int, so a falling channel works too.
    const auto mix = [tint](uint8_t a, uint8_t b) { return static_cast<uint8_t>(std::lround(a + (b - a) * tint)); };
    record.color = ColorRGBA32(mix(colorLow.r, colorHigh.r), mix(colorLow.g, colorHigh.g),
                               mix(colorLow.b, colorHigh.b), mix(colorLow.a, colorHigh.a));
    record.colorFactor = ColorRGBA32::White();
    // `pick` is below 1, so the product stays below the list's size: 0.7 with three prototypes
    // gives 2.1, index 2. The minimum guards the last index should the product round up to the
    // size.
    record.prototypeIndex =
        prototypes[std::min(prototypes.size() - 1, static_cast<size_t>(pick * static_cast<double>(prototypes.size())))];
    PlaceOnGround(terrain, record);
    instances.push_back(record);
  }
  return true;
}


// The picture's pixels as 8-bit RGBA (grey and colour pictures expanded as
// libpng expands them; a picture without alpha is opaque), row after row;
// refused unless it is side x side pixels.
bool ReadRgbaPicture(const std::string& path, int32_t side, std::vector<uint8_t>& rgba, std::string& problem) {
  // Follows the same libpng sequence as ReadGreyPicture, with a free on each path after a
  // successful begin. The text in `problem` names no member, since both weight maps and detail
  // layers use this and add their own prefix.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    problem = path + " is no PNG file that can be read";
    return false;
  }
  if (image.width != static_cast<png_uint_32>(side) || image.height != static_cast<png_uint_32>(side)) {
    png_image_free(&image);
    problem = FormatString("%s is %ux%u pixels, but %d x %d are needed", path.c_str(), image.width, image.height,
                           side, side)
                  .CStr();
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  // Four bytes per pixel with packed rows, so channel c of pixel t is at t * 4 + c. AddWeightMap
  // and the detail layers index the buffer that way.
  rgba.assign(static_cast<size_t>(side) * static_cast<size_t>(side) * 4, 0);
  const bool read = png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) != 0;
  png_image_free(&image);
  if (!read) problem = path + " could not be decoded";
  return read;
}

// Joins a relative name to the folder: "land" and "w.png" give "land/w.png". A name starting with
// a slash, an empty name or an empty folder leaves the name as it is.
std::string InFolder(const std::string& folder, const std::string& name) {
  return !name.empty() && name[0] != '/' && !folder.empty() ? folder + "/" + name : name;
}

// Weight map k of the terrain, made from RGBA bytes (row after row) and
// written beside it under the local id; the reference is added to `maps`.
bool AddWeightMap(size_t k, int32_t side, const std::vector<uint8_t>& rgba, const ContentJson& id,
                  std::vector<GeneratedTerrainObject>& made, std::vector<ObjectRef>& maps, std::string& problem) {
  // The range is tested on the 64-bit value, so that the cast to 32 bits below cannot turn a large
  // id into another one.
  if (!id.is_number_integer() || id.get<int64_t>() == 0 || id.get<int64_t>() < INT32_MIN ||
      id.get<int64_t>() > INT32_MAX) {
    problem = "localId: must be a non-zero local id";
    return false;
  }
  auto* texture =
      static_cast<ImageTexture*>(ProduceObject(ProduceObjectRequest{ImageTexture::kClassId, 0, kLabelStoredObjects}));
  if (texture == nullptr) {
    problem = "no texture could be made";
    return false;
  }
  const int32_t localId = static_cast<int32_t>(id.get<int64_t>());
  // The texture is listed before it is filled, so the caller learns of it even if a later step
  // refuses.
  made.push_back(GeneratedTerrainObject{localId, texture});
  texture->Reset();
  texture->SetName(FormatString(kWeightMapNamePattern, static_cast<int>(k)).CStr());
  if (!texture->InitTexture(side, side, kFormatARGB32, kInitMipMaps, 1)) {
    problem = "no memory for the weight map";
    return false;
  }
  // With clamping, a filtered sample at one edge does not mix in weights from the opposite edge,
  // as repeating would.
  texture->SetWrapMode(kWrapClamp);
  std::vector<ColorRGBA32> texels(static_cast<size_t>(side) * static_cast<size_t>(side));
  for (size_t t = 0; t < texels.size(); ++t)
    texels[t] = ColorRGBA32(rgba[t * 4], rgba[t * 4 + 1], rgba[t * 4 + 2], rgba[t * 4 + 3]);
  // The full-size level is written first, because the smaller levels are then rebuilt from it.
  texture->SetPixels32(0, texels.data(), static_cast<int64_t>(texels.size()));
  texture->RebuildMipMaps();
  ResolveFileReferenceFunction resolve = nullptr;
  GetFileReferenceFunction get = nullptr;
  GetFileReferenceHooks(resolve, get);
  // The reference is obtained from the local id through the installed hook. With no hook installed
  // it is 0, so the map is still made and listed but the terrain does not refer to it.
  maps.push_back(ObjectRef(resolve != nullptr ? resolve(0, localId) : 0));
  return true;
}

// The weight-map side the description asks for, checked.
bool WeightMapSide(const TerrainLayerSet& set, const char* key, int32_t& side, std::string& problem) {
  // `side` is set even when the size is refused, because the message reports it; callers use it
  // only after true. `key` serves the message alone.
  side = set.weightMapSize;
  if (side >= kMinLayerMapSize && side <= kMaxLayerMapSize) return true;
  problem = FormatString("%s: fields.layers.weightMapSize is %d, outside %d..%d", key, side, kMinLayerMapSize,
                         kMaxLayerMapSize)
                .CStr();
  return false;
}

// One weight map per four layers, each from an RGBA picture of the terrain's
// weight-map size: channel c (red, green, blue, alpha) of picture k weights
// layer 4k + c. The maps are image textures of their own, written into the
// file under the local ids given; the terrain's weight-map list names them.
bool ReadWeightPictures(TerrainDataAsset& terrain, const ContentJson& list, const std::string& folder,
                        std::vector<GeneratedTerrainObject>& made, std::string& problem) {
  // The layers come from the asset's fields, which must have been read by now, as their number
  // decides how many pictures are needed: five layers need two, the second using its red channel
  // only.
  TerrainLayerSet& set = terrain.GetLayerSet();
  const size_t needed = set.GetNeededWeightMapCount();
  if (!list.is_array()) {
    problem = "weights: must be a list of {\"localId\", \"picture\"}";
    return false;
  }
  if (list.size() != needed) {
    problem = FormatString("weights: %zu pictures, but the %zu layers of fields.layers.layerList need %zu (one per "
                           "four layers)",
                           list.size(), set.layers.size(), needed)
                  .CStr();
    return false;
  }
  int32_t side = 0;
  if (!WeightMapSide(set, "weights", side, problem)) return false;
  // References gather here and replace the terrain's list only after the last picture has passed.
  // A refusal leaves the former list in place, though textures made up to then stay in `made`.
  std::vector<ObjectRef> maps;
  for (size_t k = 0; k < list.size(); ++k) {
    const ContentJson& item = list[k];
    const std::string at = FormatString("weights[%zu]", k).CStr();
    const auto id = item.is_object() ? item.find("localId") : item.end();
    const auto picture = item.is_object() ? item.find("picture") : item.end();
    // The size test together with the two lookups means exactly these two members and no others.
    if (!item.is_object() || item.size() != 2 || id == item.end() || picture == item.end()) {
      problem = at + " must be {\"localId\", \"picture\"}";
      return false;
    }
    if (!picture->is_string()) {
      problem = at + ".picture: must name a PNG file";
      return false;
    }
    std::vector<uint8_t> rgba;
    std::string why;
    if (!ReadRgbaPicture(InFolder(folder, picture->get<std::string>()), side, rgba, why)) {
      problem = at + ".picture: " + why + " (fields.layers.weightMapSize)";
      return false;
    }
    if (!AddWeightMap(k, side, rgba, *id, made, maps, why)) {
      problem = at + "." + why;
      return false;
    }
  }
  set.weightMaps = std::move(maps);
  return true;
}

// How much of a value lies in a band [low, high] whose edges fade out over
// `blend` on each side: 1 inside, falling linearly to 0 at low - blend and
// high + blend.
double InBand(double value, double low, double high, double blend) {
  // With a band of 0.2 to 0.5 and a blend of 0.1, a value of 0.4 gives 1, 0.55 gives 0.5 and 0.65
  // gives 0. A blend of 0 makes a hard edge and has to return before the division.
  if (value >= low && value <= high) return 1.0;
  if (!(blend > 0.0)) return 0.0;
  const double distance = value < low ? low - value : value - high;
  return std::max(0.0, 1.0 - distance / blend);
}

// Weights from rules, one per layer: a height band (a share of the full
// height) and a slope band (degrees), each with a blend width. At every
// weight texel the layers' shares (the product of the two bands) are made
// bytes that add up to exactly 255 (largest remainders first); where no rule
// holds, the first layer takes all.
bool WeightsFromRules(TerrainDataAsset& terrain, const ContentJson& rules, std::vector<GeneratedTerrainObject>& made,
                      std::string& problem) {
  TerrainLayerSet& set = terrain.GetLayerSet();
  // Both members must be known to exist before they are read with [] below, because that operator
  // on a constant JSON object does not allow a missing key.
  if (!rules.is_object() || !rules.contains("localIds") || !rules.contains("layers")) {
    problem = "weightRules: must be {\"localIds\": [...], \"layers\": [...]}";
    return false;
  }
  for (auto it = rules.begin(); it != rules.end(); ++it) {
    if (it.key() != "localIds" && it.key() != "layers") {
      problem = "weightRules." + it.key() + ": not a member (localIds, layers)";
      return false;
    }
  }
  const ContentJson& ids = rules["localIds"];
  const ContentJson& layers = rules["layers"];
  const size_t count = set.layers.size();
  // At least one layer is needed, since share[0] is the fallback where no rule holds.
  if (count == 0 || count > static_cast<size_t>(kMaxTerrainLayers)) {
    problem = FormatString("weightRules: fields.layers.layerList gives %zu layers; rules weight 1 to %d", count,
                           kMaxTerrainLayers)
                  .CStr();
    return false;
  }
  if (!layers.is_array() || layers.size() != count) {
    problem = FormatString("weightRules.layers: must give one rule per layer of fields.layers.layerList (%zu)", count)
                  .CStr();
    return false;
  }
  if (!ids.is_array() || ids.size() != set.GetNeededWeightMapCount()) {
    problem = FormatString("weightRules.localIds: must give one local id per four layers (%zu)",
                           set.GetNeededWeightMapCount())
                  .CStr();
    return false;
  }
  int32_t side = 0;
  if (!WeightMapSide(set, "weightRules", side, problem)) return false;
  // The defaults cover the full height and every slope, so an empty rule {} gives its layer a
  // share of 1 everywhere. Heights are shares from 0 to 1, slopes are degrees.
  struct Rule {
    double heightLow = 0, heightHigh = 1, slopeLow = 0, slopeHigh = 90, blend = 0, slopeBlend = 0;
  };
  std::vector<Rule> parsed(count);
  for (size_t l = 0; l < count; ++l) {
    const ContentJson& rule = layers[l];
    const std::string at = FormatString("weightRules.layers[%zu]", l).CStr();
    if (!rule.is_object()) {
      problem = at + ": must be {\"height\", \"slope\", \"blend\", \"slopeBlend\"}";
      return false;
    }
    for (auto it = rule.begin(); it != rule.end(); ++it) {
      if (it.key() != "height" && it.key() != "slope" && it.key() != "blend" && it.key() != "slopeBlend") {
        problem = at + "." + it.key() + ": not a rule member (height, slope, blend, slopeBlend)";
        return false;
      }
    }
    Rule& r = parsed[l];
    if (!ReadRange(rule, "height", r.heightLow, r.heightHigh, problem) ||
        !ReadRange(rule, "slope", r.slopeLow, r.slopeHigh, problem) ||
        !ReadNumber(rule, "blend", 0, 1, r.blend, false, problem) ||
        !ReadNumber(rule, "slopeBlend", 0, 90, r.slopeBlend, false, problem)) {
      problem = at + ": " + problem;
      return false;
    }
  }
  const Heightfield& field = terrain.GetHeightfield();
  const float fullHeight = field.GetSize().y;
  const size_t maps = set.GetNeededWeightMapCount();
  // The buffers start at zero, so channels beyond the last layer stay 0: with five layers, green,
  // blue and alpha of the second map carry no weight.
  std::vector<std::vector<uint8_t>> rgba(maps, std::vector<uint8_t>(static_cast<size_t>(side) * side * 4, 0));
  std::vector<double> share(count);
  std::vector<size_t> order(count);
  std::vector<uint32_t> bytes(count);
  for (int32_t row = 0; row < side; ++row) {
    for (int32_t column = 0; column < side; ++column) {
      // The texel's middle in the terrain's unit square: column along x,
      // row along z.
      const float u = (static_cast<float>(column) + 0.5f) / static_cast<float>(side);
      const float v = (static_cast<float>(row) + 0.5f) / static_cast<float>(side);
      // Dividing by the full height gives the same unit as the rules' height bands, so they do not
      // depend on the terrain's size.
      const double h = field.GetInterpolatedHeight(u, v) / fullHeight;
      const double slope = field.GetSteepness(u, v);
      double total = 0.0;
      for (size_t l = 0; l < count; ++l) {
        const Rule& r = parsed[l];
        // The product makes both bands count: a layer half faded by height and half by slope has a
        // share of 0.25, and either band at 0 removes it.
        share[l] = InBand(h, r.heightLow, r.heightHigh, r.blend) * InBand(slope, r.slopeLow, r.slopeHigh, r.slopeBlend);
        total += share[l];
      }
      if (!(total > 0.0)) {
        std::fill(share.begin(), share.end(), 0.0);
        // Setting the total to 1 as well keeps the division below valid and gives the first layer
        // 255.
        share[0] = total = 1.0;
      }
      uint32_t given = 0;
      for (size_t l = 0; l < count; ++l) {
        // Scaled to 255 and rounded down, the shares sum to 255 or a little less. Four equal
        // shares are 63.75 each, so the bytes are 63 and add up to 252, with 3 left to give out.
        share[l] = share[l] / total * 255.0;
        bytes[l] = static_cast<uint32_t>(std::floor(share[l]));
        given += bytes[l];
        order[l] = l;
      }
      // The bytes left over go to the largest remainders (lower layer first
      // on ties), so that the texel's weights add up to 255.
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        // A stable sort keeps equal remainders in layer order. In the case of four equal shares
        // the result is 64, 64, 64, 63, and the same on every run.
        return share[a] - std::floor(share[a]) > share[b] - std::floor(share[b]);
      });
      // Rounding down loses less than 1 per layer, so fewer bytes are missing than there are
      // layers and one pass is enough.
      for (size_t i = 0; given < 255 && i < count; ++i, ++given) ++bytes[order[i]];
      const size_t texel = static_cast<size_t>(row) * static_cast<size_t>(side) + static_cast<size_t>(column);
      // Layer l goes to map l / 4, channel l % 4: layer 6 is the blue channel of map 1. This is
      // the layout that the weight pictures use too.
      for (size_t l = 0; l < count; ++l) rgba[l / 4][texel * 4 + l % 4] = static_cast<uint8_t>(bytes[l]);
    }
  }
  std::vector<ObjectRef> references;
  for (size_t k = 0; k < maps; ++k) {
    if (!AddWeightMap(k, side, rgba[k], ids[k], made, references, problem)) {
      problem = FormatString("weightRules.localIds[%zu].", k).CStr() + problem;
      return false;
    }
  }
  // The list is replaced only after each map has been made, as in ReadWeightPictures.
  set.weightMaps = std::move(references);
  return true;
}

// The world box of the part of the terrain that detail patch (px, py) of n
// a side covers: its x and z span, and the lowest and highest samples of
// the heightfield cells under it (the surface lies between the samples of
// a cell).
CenterExtentBox DetailPatchBox(const Heightfield& field, int64_t px, int64_t py, int64_t n) {
  const Vector3 size = field.GetSize();
  const int64_t cellsX = field.GetWidth() - 1, cellsY = field.GetHeight() - 1;
  // The start is rounded down and the end up, so cells that the patch only partly covers are
  // included. With 32 cells and 5 patches, patch 1 spans 6.4 to 12.8 and reads samples 6 to 13.
  // For the last patch the end is exactly the last sample, so the loops stay inside the field.
  const int64_t x0 = px * cellsX / n, x1 = ((px + 1) * cellsX + n - 1) / n;
  const int64_t y0 = py * cellsY / n, y1 = ((py + 1) * cellsY + n - 1) / n;
  float low = field.GetHeight(static_cast<int32_t>(x0), static_cast<int32_t>(y0)), high = low;
  for (int64_t x = x0; x <= x1; ++x) {
    for (int64_t y = y0; y <= y1; ++y) {
      const float h = field.GetHeight(static_cast<int32_t>(x), static_cast<int32_t>(y));
      low = std::min(low, h);
      high = std::max(high, h);
    }
  }
  // The x and z span is the patch's exact share of the terrain, not widened to whole cells as the
  // height samples are, so neighbouring boxes meet without overlap.
  const float u0 = static_cast<float>(px) / static_cast<float>(n) * size.x;
  const float u1 = static_cast<float>(px + 1) / static_cast<float>(n) * size.x;
  const float v0 = static_cast<float>(py) / static_cast<float>(n) * size.z;
  const float v1 = static_cast<float>(py + 1) / static_cast<float>(n) * size.z;
  // The box is given as its centre and half its size on each axis; on level ground its half height
  // is 0.
  return CenterExtentBox(Vector3((u0 + u1) * 0.5f, (low + high) * 0.5f, (v0 + v1) * 0.5f),
                         Vector3((u1 - u0) * 0.5f, (high - low) * 0.5f, (v1 - v0) * 0.5f));
}

// The densities of one detail layer over the whole detail grid, sample
// (x, y) at y x side + x.
bool DetailLayerDensities(const Heightfield& field, const ContentJson& layer, const std::string& folder,
                          int32_t side, std::vector<uint8_t>& densities, std::string& problem) {
  // Exactly one member is allowed, so a layer cannot give both a picture and a rule.
  if (!layer.is_object() || layer.size() != 1 || (!layer.contains("picture") && !layer.contains("rule"))) {
    problem = "must be {\"picture\": file} or {\"rule\": {...}}";
    return false;
  }
  // Starting from zero lets the rule below skip a sample by leaving it alone.
  densities.assign(static_cast<size_t>(side) * static_cast<size_t>(side), 0);
  if (const auto picture = layer.find("picture"); picture != layer.end()) {
    if (!picture->is_string()) {
      problem = "picture: must name a PNG file";
      return false;
    }
    std::vector<uint8_t> rgba;
    std::string why;
    if (!ReadRgbaPicture(InFolder(folder, picture->get<std::string>()), side, rgba, why)) {
      problem = "picture: " + why + " (the detail resolution)";
      return false;
    }
    // A grey picture: the red channel is its grey value.
    for (size_t i = 0; i < densities.size(); ++i) densities[i] = rgba[i * 4];
    return true;
  }
  const ContentJson& rule = layer["rule"];
  if (!rule.is_object()) {
    problem = "rule: must be an object";
    return false;
  }
  for (auto it = rule.begin(); it != rule.end(); ++it) {
    if (it.key() != "density" && it.key() != "height" && it.key() != "maxSlope") {
      problem = "rule." + it.key() + ": not a rule member (density, height, maxSlope)";
      return false;
    }
  }
  double density = 0, slope = 90, low = 0, high = 1;
  if (!ReadNumber(rule, "density", 0, 255, density, true, problem) ||
      !ReadNumber(rule, "maxSlope", 0, 90, slope, false, problem) || !ReadRange(rule, "height", low, high, problem)) {
    problem = "rule: " + problem;
    return false;
  }
  // The density is rounded to the nearest whole number, so 2.5 becomes 3 and 0.4 becomes 0, which
  // leaves the layer empty. The range check above keeps it within a byte.
  const uint8_t value = static_cast<uint8_t>(std::lround(density));
  const float fullHeight = field.GetSize().y;
  for (int32_t y = 0; y < side; ++y) {
    for (int32_t x = 0; x < side; ++x) {
      // The sample's middle, in the terrain's unit square.
      const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(side);
      const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(side);
      const double h = field.GetInterpolatedHeight(u, v) / fullHeight;
      // The limits are hard edges: a sample gets the full density or none. Both ends of the height
      // range and the slope limit itself still count as inside.
      if (h < low || h > high || field.GetSteepness(u, v) > slope) continue;
      densities[static_cast<size_t>(y) * static_cast<size_t>(side) + static_cast<size_t>(x)] = value;
    }
  }
  return true;
}

// The detail grid: `resolution` samples a side in patches of
// `samplesPerPatch` (as the detail grid's own resolution setting divides
// them), one density layer per detail prototype given in the fields, each
// patch holding the layers present in it and the box of its part of the
// terrain.
bool MakeDetail(TerrainDataAsset& terrain, const ContentJson& detail, const std::string& folder,
                std::string& problem) {
  if (!detail.is_object()) {
    problem = "detail: must be an object";
    return false;
  }
  for (auto it = detail.begin(); it != detail.end(); ++it) {
    if (it.key() != "resolution" && it.key() != "samplesPerPatch" && it.key() != "layers") {
      problem = "detail." + it.key() + ": not a detail member (resolution, samplesPerPatch, layers)";
      return false;
    }
  }
  double resolution = 0, perPatch = kDefaultDetailSamplesPerPatch;
  if (!ReadNumber(detail, "resolution", 0, static_cast<double>(kMaxGeneratedDetailResolution), resolution, true,
                  problem) ||
      !ReadNumber(detail, "samplesPerPatch", kMinDetailSamplesPerPatch, kMaxDetailSamplesPerPatch, perPatch, false,
                  problem)) {
    problem = "detail." + problem;
    return false;
  }
  TerrainDetailGrid& grid = terrain.GetDetailGrid();
  const int32_t s = static_cast<int32_t>(perPatch);
  // Only whole patches are made, so samples that do not fill one are dropped: a resolution of 100
  // with 16 samples per patch gives 6 patches and a side of 96. Pictures must match this side, not
  // the resolution asked for. A resolution below one patch gives an empty grid.
  const int32_t n = std::min(static_cast<int32_t>(resolution) / s, kMaxDetailPatchesPerSide);
  const int32_t side = n * s;
  // An absent "layers" is treated as an empty list: the patches and their boxes are still made,
  // without densities. The named value keeps the reference below valid.
  const ContentJson empty = ContentJson::array();
  const auto given = detail.find("layers");
  const ContentJson& layers = given != detail.end() ? *given : empty;
  if (!layers.is_array()) {
    problem = "detail.layers: must be a list";
    return false;
  }
  // Layer l belongs to prototype l, so there may be fewer layers than prototypes but not more. The
  // second limit keeps l within the byte it is stored in.
  if (layers.size() > grid.prototypes.size() || layers.size() > kMaxDetailLayers) {
    problem = FormatString("detail.layers: %zu layers, but fields.detail.prototypes gives %zu prototypes (and ids "
                           "are bytes: at most %zu)",
                           layers.size(), grid.prototypes.size(), kMaxDetailLayers)
                  .CStr();
    return false;
  }
  // The product is formed in 64 bits so that it cannot overflow before the test. A grid of 4096
  // samples a side reaches the limit with exactly four layers.
  if (static_cast<int64_t>(side) * side * static_cast<int64_t>(layers.size()) > kMaxGeneratedDetailBytes) {
    problem = FormatString("detail: %d x %d samples of %zu layers is more than %lld density bytes", side, side,
                           layers.size(), static_cast<long long>(kMaxGeneratedDetailBytes))
                  .CStr();
    return false;
  }
  const Heightfield& field = terrain.GetHeightfield();
  // Densities of every layer are worked out before the grid is changed, so a refused layer leaves
  // the grid as it was.
  std::vector<std::vector<uint8_t>> all(layers.size());
  for (size_t l = 0; l < layers.size(); ++l) {
    if (!DetailLayerDensities(field, layers[l], folder, side, all[l], problem)) {
      problem = FormatString("detail.layers[%zu].", l).CStr() + problem;
      return false;
    }
  }
  grid.patchesPerSide = n;
  grid.samplesPerPatch = s;
  // Earlier patches are discarded. Patch (px, py) stands at py * n + px, the order the loops below
  // use.
  grid.patches.assign(static_cast<size_t>(n) * static_cast<size_t>(n), DetailPatch{});
  const size_t square = static_cast<size_t>(s) * static_cast<size_t>(s);
  for (int32_t py = 0; py < n; ++py) {
    for (int32_t px = 0; px < n; ++px) {
      DetailPatch& patch = grid.patches[static_cast<size_t>(py) * static_cast<size_t>(n) + static_cast<size_t>(px)];
      patch.bounds = DetailPatchBox(field, px, py, n);
      for (size_t l = 0; l < all.size(); ++l) {
        std::vector<uint8_t> bytes(square);
        bool any = false;
        for (int32_t sy = 0; sy < s; ++sy) {
          for (int32_t sx = 0; sx < s; ++sx) {
            // Finds the patch's sample in the row order of the whole grid: with s = 16 and a side
            // of 96, sample (2, 1) of patch (1, 0) is at 1 * 96 + 18 = 114. The copy in `bytes` is
            // in the patch's own row order.
            const size_t at = static_cast<size_t>(py * s + sy) * static_cast<size_t>(side) +
                              static_cast<size_t>(px * s + sx);
            bytes[static_cast<size_t>(sy) * static_cast<size_t>(s) + static_cast<size_t>(sx)] = all[l][at];
            any = any || all[l][at] != 0;
          }
        }
        // Only the layers present in a patch are stored in it.
        if (!any) continue;
        // The two lists run in parallel: the k-th id in layerIds owns the s * s bytes starting at
        // k * s * s in `densities`. They must be extended together, or later blocks would go with
        // the wrong layer.
        patch.layerIds.push_back(static_cast<uint8_t>(l));
        patch.densities.insert(patch.densities.end(), bytes.begin(), bytes.end());
      }
    }
  }
  return true;
}
}  // namespace

bool IsGeneratedTerrainObject(const ObjectBase& object) { return object.GetClassId() == TerrainDataAsset::kClassId; }

// The steps run in the order the data needs: resolution and size, heights, then what is placed or
// weighted by the ground. The asset's own fields, such as layers and detail prototypes, must
// already be read, since weights and details are checked against them. On false the asset may hold
// part of the result, and `made` may list textures.
bool GenerateTerrain(ObjectBase& object, const ContentJson& generated, const std::string& folder,
                     const std::string& where, std::vector<GeneratedTerrainObject>& made, LabeledString& error) {
  if (!IsGeneratedTerrainObject(object)) return Refuse(error, where, "kind: not a terrain data asset");
  TerrainDataAsset& terrain = static_cast<TerrainDataAsset&>(object);
  if (!generated.is_object()) return Refuse(error, where, "kind: expected an object with a \"kind\"");
  for (auto it = generated.begin(); it != generated.end(); ++it) {
    static const char* const kKnown[] = {"kind", "resolution", "size", "heights", "instances", "scatter",
                                         "weights", "weightRules", "detail"};
    if (std::none_of(std::begin(kKnown), std::end(kKnown), [&](const char* k) { return it.key() == k; }))
      return Refuse(error, where, it.key() + ": not a terrain member (kind, resolution, size, heights, instances, scatter, weights, "
                                     "weightRules, detail)");
  }
  const auto kind = generated.find("kind");
  if (kind == generated.end() || !kind->is_string() || *kind != "terrain")
    return Refuse(error, where, "kind: a terrain's \"kind\" must be \"terrain\"");
  std::string problem;
  double resolution = 33;
  if (!ReadNumber(generated, "resolution", 0, kLargestHeightfieldResolution, resolution, false, problem))
    return Refuse(error, where, problem);
  Heightfield& field = terrain.GetHeightfield();
  field.SetResolution(static_cast<int32_t>(resolution));
  // The side is read back from the field and not taken from the description, so the steps below
  // follow the resolution the field really has.
  const int32_t side = field.GetWidth();
  // Without "size" a cell is one unit wide and the full height is 1: a side of 33 gives 32 x 1 x
  // 32.
  Vector3 size(static_cast<float>(side - 1), 1.0f, static_cast<float>(side - 1));
  if (const auto given = generated.find("size"); given != generated.end()) {
    // Each extent must be above 0 because heights are later divided by size.y, and the slope and
    // spacing tests measure in world units.
    if (!given->is_array() || given->size() != 3 || !std::all_of(given->begin(), given->end(), [](const ContentJson& n) {
          return n.is_number() && n.get<double>() > 0.0 && n.get<double>() < 1e7;
        }))
      return Refuse(error, where, "size: must be [x, y, z], each above 0");
    size = Vector3((*given)[0].get<float>(), (*given)[1].get<float>(), (*given)[2].get<float>());
  }
  field.SetSize(size);
  if (const auto heights = generated.find("heights"); heights != generated.end()) {
    // Exactly one source is accepted, so a picture and noise cannot both be given and one be
    // silently ignored.
    if (!heights->is_object() || heights->size() != 1)
      return Refuse(error, where, "heights: give one of \"picture\" or \"noise\"");
    std::vector<float> rows;  // row y holds samples x = 0 .. side - 1
    if (const auto picture = heights->find("picture"); picture != heights->end()) {
      if (!picture->is_string()) return Refuse(error, where, "heights.picture: must name a PNG file");
      std::string path = picture->get<std::string>();
      if (!path.empty() && path[0] != '/' && !folder.empty()) path = folder + "/" + path;
      if (!ReadGreyPicture(path, side, rows, problem)) return Refuse(error, where, "heights." + problem);
    } else if (const auto noise = heights->find("noise"); noise != heights->end()) {
      if (!NoiseHeights(*noise, side, rows, problem)) return Refuse(error, where, "heights." + problem);
    } else {
      return Refuse(error, where, "heights: give one of \"picture\" or \"noise\"");
    }
    // This has to come before the steps below, which read heights and slopes back from the field.
    // Without "heights" they work on whatever the field holds after its resolution was set.
    field.SetHeights(0, 0, side, side, rows.data(), false);
  }
  if (const auto list = generated.find("instances"); list != generated.end()) {
    if (!ReadInstances(terrain, *list, problem)) return Refuse(error, where, problem);
  }
  if (const auto scatter = generated.find("scatter"); scatter != generated.end()) {
    if (!ScatterInstances(terrain, *scatter, problem)) return Refuse(error, where, problem);
  }
  // Both would fill the same weight-map list, and the second would replace the first. The test
  // stands ahead of both so that no texture is made for a description that is refused here.
  if (generated.contains("weights") && generated.contains("weightRules"))
    return Refuse(error, where, "weights: give \"weights\" (pictures) or \"weightRules\", not both");
  if (const auto weights = generated.find("weights"); weights != generated.end()) {
    if (!ReadWeightPictures(terrain, *weights, folder, made, problem)) return Refuse(error, where, problem);
  }
  if (const auto rules = generated.find("weightRules"); rules != generated.end()) {
    if (!WeightsFromRules(terrain, *rules, made, problem)) return Refuse(error, where, problem);
  }
  if (const auto detail = generated.find("detail"); detail != generated.end()) {
    // The detail grid depends on the heightfield and its prototypes but not on instances or
    // weights, so it needs only the height step before it.
    if (!MakeDetail(terrain, *detail, folder, problem)) return Refuse(error, where, problem);
  }
  return true;
}

}  // namespace orrery
