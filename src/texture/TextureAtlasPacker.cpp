/*
 * Packs textures in a fixed order: the arguments are checked, the inputs are reduced to the
 * distinct textures that have a size, the layout places those, the atlas is re-initialised, the
 * pixels are copied in and the rectangles are given out. A texture's index among the distinct ones
 * ties together its layout input, its placement and the rectangles of its inputs. The atlas is not
 * touched before the layout has succeeded, and the rectangles are filled last.
 */
#include "texture/TextureAtlasPacker.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "core/log/Log.h"
#include "core/math/Color.h"
#include "core/objects/ObjectRef.h"
#include "core/text/FormatString.h"
#include "render/TextureAtlasLayout.h"
#include "render/device/GraphicsCapabilities.h"
#include "texture/ImageTexture.h"
#include "texture/TextureFormat.h"

namespace orrery {

namespace {

void Report(const LabeledString& message, ObjectBase* object) {
  ReportErrorString(message, 0, __FILE__, __LINE__, kReportError, object != nullptr ? object->GetInstanceId() : 0);
}

// The code handed to the layout: 1 for DXT1, 2 for DXT5 and 0 for the rest, which includes DXT3
// and textures that are not an ImageTexture.
int32_t BlockFormatOf(TextureBase& texture) {
  auto* image = ObjectCast<ImageTexture>(&texture);
  if (image == nullptr) return 0;
  if (image->GetFormat() == kFormatDXT1) return 1;
  if (image->GetFormat() == kFormatDXT5) return 2;
  return 0;
}

bool IsReadable(TextureBase& texture) {
  auto* image = ObjectCast<ImageTexture>(&texture);
  return image != nullptr && image->IsReadable() && image->GetPixelData() != nullptr;
}

// Copies the source into (x, y) of the atlas at the placed size, resampled
// when the sizes differ; the rectangle is clipped to the atlas.
void CopyInto(ImageTexture& atlas, ImageTexture& source, const AtlasPlacement& place) {
  // In an atlas 256 wide, a place at x = 250 with width 16 is cut to 6. The lower bound of 1 keeps
  // the product below positive; places that start outside the atlas return before anything is
  // allocated.
  const int32_t width = std::max(1, std::min(place.width, atlas.GetDataWidth() - place.x));
  const int32_t height = std::max(1, std::min(place.height, atlas.GetDataHeight() - place.y));
  if (place.x < 0 || place.y < 0 || place.x >= atlas.GetDataWidth() || place.y >= atlas.GetDataHeight()) return;
  std::vector<ColorRGBA> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  if (width == source.GetDataWidth() && height == source.GetDataHeight()) {
    if (!source.GetPixels(0, 0, width, height, 0, pixels.data(), 0)) return;
  } else {
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        // Samples at pixel centres: for width 4, u runs 0.125, 0.375, 0.625, 0.875, so the samples
        // spread evenly and none sits on the source's edge.
        const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width);
        const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(height);
        pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
            source.GetPixelBilinear(0, u, v);
      }
    }
  }
  atlas.SetPixels(place.x, place.y, width, height, pixels.data(), static_cast<int64_t>(pixels.size()), 0, 0);
}

}  // namespace

ImageTexture* AtlasPacker::PackTextures(ImageTexture* atlas, int32_t maxSize, int32_t count,
                                        TextureBase* const* textures, Rect* rects, int32_t padding, bool flag) {
  // A count of 0 may come with null lists; it passes here and returns the atlas unchanged further
  // down.
  if (atlas == nullptr || count < 0 || (count > 0 && (textures == nullptr || rects == nullptr))) {
    Report(FormatString(kAtlasBadInputText, atlas == nullptr ? "no atlas texture"
                                            : count < 0     ? "a negative texture count"
                                                            : "no texture or rectangle list"),
           atlas);
    return nullptr;
  }
  const int32_t deviceMax = GetGraphicsCapabilities().maxTextureSize;
  // A device maximum of 0 or less sets no limit here; kMaxTextureSide still does.
  if (deviceMax > 0) maxSize = std::min(maxSize, deviceMax);
  maxSize = std::min(maxSize, kMaxTextureSide);
  if (padding < 0) padding = 0;

  // Each input to its first occurrence; nulls and empty textures to -1.
  std::vector<int32_t> mapping(static_cast<size_t>(count), -1);
  std::vector<TextureBase*> distinct;
  // Texture to its index in `distinct`, or -1 when it has no size. Inputs A, B, A, null give
  // distinct {A, B} and mapping {0, 1, 0, -1}.
  std::unordered_map<TextureBase*, int32_t> seen;
  for (int32_t i = 0; i < count; ++i) {
    // Cleared up front, so skipped inputs and a later failed return leave an empty rectangle.
    rects[i] = Rect();
    TextureBase* texture = textures[i];
    if (texture == nullptr) continue;
    if (auto found = seen.find(texture); found != seen.end()) {
      mapping[static_cast<size_t>(i)] = found->second;
      continue;
    }
    if (texture->GetDataWidth() < 1 || texture->GetDataHeight() < 1) {
      Report(FormatString(kAtlasNoSizeText, texture->GetName(), texture->GetDataWidth(), texture->GetDataHeight()),
             texture);
      // Remembered as -1, so the same texture passed again is not reported twice.
      seen.emplace(texture, -1);
      continue;
    }
    const int32_t index = static_cast<int32_t>(distinct.size());
    seen.emplace(texture, index);
    mapping[static_cast<size_t>(i)] = index;
    distinct.push_back(texture);
  }
  if (distinct.empty()) return atlas;

  std::vector<AtlasInput> inputs;
  inputs.reserve(distinct.size());
  for (TextureBase* texture : distinct) {
    // Pushed in the order of `distinct`, because placements are read back by the same index.
    inputs.push_back({texture->GetDataWidth(), texture->GetDataHeight(), BlockFormatOf(*texture), IsReadable(*texture)});
  }
  AtlasLayout layout;
  if (!LayoutAtlas(inputs, maxSize, padding, layout)) {
    Report(FormatString(kAtlasPackFailedText, static_cast<int32_t>(distinct.size()), std::max(maxSize, 8),
                        std::max(maxSize, 8)),
           atlas);
    return nullptr;
  }
  if (!atlas->InitTexture(layout.width, layout.height, kFormatARGB32, flag ? 0 : kInitMipMaps, 1)) return nullptr;
  for (size_t i = 0; i < distinct.size(); ++i) {
    auto* image = ObjectCast<ImageTexture>(distinct[i]);
    if (image == nullptr || !IsReadable(*image)) {
      Report(FormatString(kAtlasUnreadableText, distinct[i]->GetName()), distinct[i]);
      // The texture's mapping stays, so its inputs still receive the rectangle of the place left
      // unfilled.
      continue;
    }
    CopyInto(*atlas, *image, layout.placements[i]);
  }
  // Must follow the last copy, since the smaller levels are made from the copied pixels.
  if (!flag) atlas->RebuildMipMaps();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t index = mapping[static_cast<size_t>(i)];
    if (index >= 0) rects[i] = layout.placements[static_cast<size_t>(index)].rect;
  }
  return atlas;
}

}  // namespace orrery
