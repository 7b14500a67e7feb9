// The texture-combiner scenes (DeviceScenes.h): a table of combiner setups
// drawn through CreateTextureCombiners and ApplyResolvedTextureCombiners,
// one per cell, on recorded quads.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "DeviceScenes.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderStateCodes.h"
#include "render/device/TextureCombinerStage.h"

namespace orrery::test {

namespace {

// Draws each row of one table of combiner setups into its own cell of a 4 x 4 grid, and works out
// in plain arithmetic the colour that cell should show. DrawCombinerScene turns each row into
// stages, applies them and records one quad. ExpectedCombinerCells runs the same words through
// Combine, chaining the stages on the CPU. Both sides take the table, the byte colours and
// CellRect from here, so a change to any of them moves the drawing and the expectation together.
// The expectation uses kFirstTexel and so describes the flat scene, not the gradient one.
constexpr int32_t kTex = kCombinerTexture;
constexpr int32_t kPrev = kCombinerPrevious;
constexpr int32_t kConst = kCombinerConstant;
constexpr int32_t kPrim = kCombinerPrimary;
constexpr int32_t kAlpha = kCombinerAlphaBit;
constexpr int32_t kOneMinus = kCombinerOneMinusBit;

// The scene's values, multiples of 1/255 so that every device starts from
// the same bytes: the two stage textures, the vertex colour and the
// constant colour.
constexpr uint8_t kFirstTexel[4] = {200, 120, 40, 160};
constexpr uint8_t kSecondTexel[4] = {30, 90, 150, 255};
// The colour bytes are 0.4, 0.6 and 0.8 of 255, so modulating kFirstTexel by them gives the whole
// bytes 80, 72 and 32.
constexpr uint8_t kVertexColour[4] = {102, 153, 204, 128};
constexpr uint8_t kConstantColour[4] = {64, 128, 192, 96};
constexpr int32_t kColumns = 4, kRows = 4;

struct CombinerCase {
  const char* name;
  // 1 or 2: the word arrays here and the stage, record and texture arrays of the scene hold two
  // entries.
  int32_t stageCount;
  TextureCombinerWord colour[2];
  TextureCombinerWord alpha[2];
  bool vertexColour;  // else the primary colour is SetColor's
};

// In the first stage kPrev stands for the primary colour, as ExpectedCombinerCells starts its
// chain with the vertex colour.
constexpr TextureCombinerWord kModulate = MakeCombinerWord(1, kTex, kCombinerModulate, kPrev);
constexpr TextureCombinerWord Word(int32_t scale, int32_t first, int32_t operation, int32_t last) {
  return MakeCombinerWord(scale, first, operation, last);
}

// Words left out of a row are zero and are not read, as the loops stop at stageCount. Worked
// example, twoStages: the first stage gives 80, 72, 32, and adding kSecondTexel gives 110, 162,
// 182.
const CombinerCase kCases[] = {
    {"replace", 1, {Word(1, kTex, kCombinerReplace, 0)}, {kModulate}, true},
    {"modulate", 1, {kModulate}, {kModulate}, true},
    {"add", 1, {Word(1, kTex, kCombinerAdd, kPrim)}, {kModulate}, true},
    {"addSigned", 1, {Word(1, kTex, kCombinerAddSigned, kPrim)}, {kModulate}, true},
    {"subtract", 1, {Word(1, kTex, kCombinerSubtract, kConst)}, {kModulate}, true},
    {"interpolateByAlpha", 1, {Word(1, kTex, kCombinerInterpolateMark | kConst, kPrim)}, {kModulate}, true},
    {"dot3", 1, {Word(1, kTex, kCombinerDot3, kPrim)}, {kModulate}, true},
    {"dot3Rgba", 1, {Word(1, kTex, kCombinerDot3Rgba, kPrim)}, {kModulate}, true},
    {"multiplyAdd", 1, {Word(1, kTex, kCombinerMultiplyAddMark | kConst, kPrim)}, {kModulate}, true},
    {"modulateTwice", 1, {Word(2, kTex, kCombinerModulate, kPrim)}, {kModulate}, true},
    {"modulateFourTimes", 1, {Word(4, kTex, kCombinerModulate, kPrim)}, {kModulate}, true},
    {"oneMinusTextureAlpha", 1, {Word(1, kTex | kAlpha | kOneMinus, kCombinerModulate, kPrim)}, {kModulate}, true},
    {"constantAlpha", 1, {Word(1, kConst | kAlpha, kCombinerModulate, kTex)}, {kModulate}, true},
    {"textureFactor", 1, {Word(1, kTex, kCombinerModulate, kPrim)}, {kModulate}, false},
    {"twoStages", 2, {kModulate, Word(1, kTex, kCombinerAdd, kPrev)}, {kModulate, kModulate}, true},
    {"twoStagesOneMinus", 2, {Word(1, kTex, kCombinerAdd, kPrim), Word(1, kTex, kCombinerModulate, kPrev | kOneMinus)},
     {kModulate, kModulate}, true},
};
// The sixteen rows fill the grid, so another case needs a larger kRows or kColumns; without it
// CellRect would place the cell below the target.
static_assert(sizeof(kCases) / sizeof(kCases[0]) <= kColumns * kRows, "one case per cell");

float Unit(uint8_t byte) { return static_cast<float>(byte) / 255.0f; }

// The cell's rectangle in pixels (rows top first).
void CellRect(int32_t index, int32_t width, int32_t height, int32_t rect[4]) {
  // The far edges are computed as the next cell's near edges, so the integer divisions leave no
  // gap or overlap when the size is no multiple of 4. At 96 x 64, index 5 is column 1, row 1 and
  // gives 24, 16, 48, 32.
  const int32_t column = index % kColumns, row = index / kColumns;
  rect[0] = column * width / kColumns;
  rect[1] = row * height / kRows;
  rect[2] = (column + 1) * width / kColumns;
  rect[3] = (row + 1) * height / kRows;
}

void DrawCombinerScene(RenderDevice& device, bool gradient) {
  // Comes first: it sets the viewport that SetDeviceSceneProjection reads for its half-pixel
  // shift, and an all-channel blend state that the one below replaces.
  BeginDeviceSceneFrame(device);
  // The colour channels only: the alpha of dot products differs between
  // the devices' combiners by design.
  const BlendStateDesc colourOnly{kBlendOne,   kBlendZero, kBlendOne, kBlendZero,
                                  kBlendOpAdd, kBlendOpAdd, kColorWriteRed | kColorWriteGreen | kColorWriteBlue,
                                  kCompareOff, 0};
  // With alpha masked out, the target keeps the alpha that the frame's clear wrote.
  device.SetBlendState(device.CreateBlendState(&colourOnly), 0.0f);
  constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  device.SetViewMatrix(kIdentity);
  SetDeviceSceneProjection(device, kIdentity);
  device.SetWorldMatrix(kIdentity);
  // Two textures of one colour each (2 x 2), or a gradient on the first
  // (8 x 8: red along s, green along t), filtered bilinearly and clamped.
  std::vector<uint8_t> first;
  const int32_t side = gradient ? 8 : 2;
  for (int32_t y = 0; y < side; ++y) {
    for (int32_t x = 0; x < side; ++x) {
      if (gradient) {
        // With 8 texels a side, red runs 20 to 230, green 230 down to 34 and alpha 40 to 215. A
        // ninth column would reach 260 and wrap in the byte.
        first.insert(first.end(), {static_cast<uint8_t>(20 + x * 30), static_cast<uint8_t>(230 - y * 28),
                                   static_cast<uint8_t>(90), static_cast<uint8_t>(40 + y * 25)});
      } else {
        first.insert(first.end(), kFirstTexel, kFirstTexel + 4);
      }
    }
  }
  std::vector<uint8_t> second;
  for (int32_t i = 0; i < 4; ++i) second.insert(second.end(), kSecondTexel, kSecondTexel + 4);
  int32_t ids[2] = {0, 0};
  const std::vector<uint8_t>* texels[2] = {&first, &second};
  const int32_t sides[2] = {side, 2};
  const uint8_t colourSpace = 0;
  for (int32_t i = 0; i < 2; ++i) {
    device.CreateTextureId(&ids[i]);
    device.LoadTexture2DData(ids[i], 2, texels[i]->data(), static_cast<int32_t>(texels[i]->size()), sides[i], sides[i],
                             4, 1, 0, 0, 0, 0);
    device.ApplySamplerSettings(ids[i], 2, 1, 1, 1, false, &colourSpace);
  }
  DeviceTextureRecord records[2] = {};
  for (int32_t i = 0; i < 2; ++i) {
    records[i].textureId = ids[i];
    records[i].flags = 2u | kTextureRecordIdentityBit;
    // Elements 0, 5, 10 and 15 are the diagonal; the rest are already zero, so the matrix agrees
    // with the identity bit in the flags.
    for (int32_t k = 0; k < 4; ++k) records[i].matrix[k * 5] = 1.0f;
  }
  CombinerExtraValue colours[2];
  for (CombinerExtraValue& colour : colours)
    for (int32_t c = 0; c < 4; ++c) colour.color[c] = Unit(kConstantColour[c]);
  const float vertex[4] = {Unit(kVertexColour[0]), Unit(kVertexColour[1]), Unit(kVertexColour[2]),
                           Unit(kVertexColour[3])};
  // The fallback size must equal the one BeginSceneFrame uses for the viewport, or the cells would
  // not line up with the pixels.
  const int32_t width = device.GetTargetWidth() > 0 ? device.GetTargetWidth() : 96;
  const int32_t height = device.GetTargetHeight() > 0 ? device.GetTargetHeight() : 64;
  int32_t index = 0;
  for (const CombinerCase& c : kCases) {
    TextureCombinerStage stages[2];
    for (int32_t s = 0; s < c.stageCount; ++s) {
      stages[s].colorCombiner = c.colour[s];
      stages[s].alphaCombiner = c.alpha[s];
      // The constant colour feeds the texture factor on Direct3D 9's
      // texture stages, which is the primary colour of a pass without
      // vertex colours: only stages reading it have one.
      const auto reads = [](TextureCombinerWord word) {
        // Tests the source bits of the first and last operands, and of the middle one only when
        // bit 0x80 marks a three-operand word. Otherwise the low bits belong to a plain operation
        // code and could pass for a source.
        return ((word >> 16) & 3) == static_cast<uint32_t>(kConst) || (word & 3) == static_cast<uint32_t>(kConst) ||
               (((word >> 8) & 0x80) != 0 && ((word >> 8) & 3) == static_cast<uint32_t>(kConst));
      };
      stages[s].hasConstantColor = reads(c.colour[s]) || reads(c.alpha[s]) ? 1 : 0;
    }
    TextureCombinerHandle handle = nullptr;
    device.CreateTextureCombiners(&handle, c.stageCount, stages, nullptr, c.vertexColour, false);
    // A setup that yields no handle leaves its cell in the background colour; the index still
    // advances, so later cases keep their cells.
    if (handle != nullptr) {
      // The same values as the vertex colour, so one expectation formula serves cases with and
      // without vertex colours.
      if (!c.vertexColour) device.SetColor(vertex);
      device.ApplyResolvedTextureCombiners(handle, records, colours);
      int32_t rect[4];
      CellRect(index, width, height, rect);
      const float x0 = -1.0f + 2.0f * static_cast<float>(rect[0]) / static_cast<float>(width);
      const float x1 = -1.0f + 2.0f * static_cast<float>(rect[2]) / static_cast<float>(width);
      // Pixel rows count downwards and clip space upwards, so the rectangle's bottom edge gives
      // y0. Cell 5 at 96 x 64 spans x -0.5 to 0 and y 0 to 0.5.
      const float y0 = 1.0f - 2.0f * static_cast<float>(rect[3]) / static_cast<float>(height);
      const float y1 = 1.0f - 2.0f * static_cast<float>(rect[1]) / static_cast<float>(height);
      device.BeginRecordedPrimitives(kTopologyQuads);
      const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      for (const auto& corner : corners) {
        device.SetRecordedColor(vertex[0], vertex[1], vertex[2], vertex[3]);
        device.SetRecordedTexCoord(0, corner[0], corner[1], 0.0f);
        // Both texture units get the same coordinates, so a second stage samples its texture over
        // the same quad.
        device.SetRecordedTexCoord(1, corner[0], corner[1], 0.0f);
        device.AddRecordedVertex(x0 + (x1 - x0) * corner[0], y0 + (y1 - y0) * corner[1], 0.5f);
      }
      device.EndRecordedPrimitives();
      device.DestroyTextureCombiners(&handle);
    }
    ++index;
  }
  device.EndFrame();
  // Released only after the frame has ended, since every cell draws with these two textures.
  for (int32_t id : ids) device.ReleaseTexture(id);
}

// The scene table takes functions of the device alone, so these two wrappers fix the gradient
// flag.
void DrawCombinersFlatScene(RenderDevice& device) { DrawCombinerScene(device, false); }
void DrawCombinersGradientScene(RenderDevice& device) { DrawCombinerScene(device, true); }

// The combiners' formulas, per channel (c 0-2 colour, 3 alpha).
struct Rgba {
  double v[4];
};
Rgba FromBytes(const uint8_t bytes[4]) { return {{bytes[0] / 255.0, bytes[1] / 255.0, bytes[2] / 255.0, bytes[3] / 255.0}}; }
double Clamp(double x) { return std::min(1.0, std::max(0.0, x)); }

// Decodes one operand byte: the low two bits pick the source in the order of the array, the alpha
// bit spreads its alpha over all channels, and the one-minus bit inverts the result. An alpha of
// 160 read with both bits gives 95/255 in each channel.
Rgba Operand(uint32_t byte, const Rgba& previous, const Rgba& texture, const Rgba& constant, const Rgba& primary) {
  const Rgba* sources[4] = {&previous, &texture, &constant, &primary};
  Rgba out = *sources[byte & 3];
  if ((byte & kCombinerAlphaBit) != 0) out = {{out.v[3], out.v[3], out.v[3], out.v[3]}};
  if ((byte & kCombinerOneMinusBit) != 0)
    for (double& x : out.v) x = 1.0 - x;
  return out;
}

// One word's result, channels 0-2 (the scene writes colour only).
Rgba Combine(uint32_t word, const Rgba& previous, const Rgba& texture, const Rgba& constant, const Rgba& primary) {
  // A word holds, from the top byte down, the scale, the first operand, the operation and the last
  // operand.
  const Rgba a = Operand((word >> 16) & 0xFF, previous, texture, constant, primary);
  const Rgba b = Operand(word & 0xFF, previous, texture, constant, primary);
  const uint32_t operation = (word >> 8) & 0xFF;
  Rgba out{};
  for (int c = 0; c < 3; ++c) {
    double x = 0;
    if (operation >= 0x80) {
      const Rgba m = Operand(operation & 0x0F, previous, texture, constant, primary);
      // Bits 5 and 6 clear mean interpolation, weighted by the middle operand's alpha alone. For
      // interpolateByAlpha the weight is 96/255, so red is 200 * 0.376 + 102 * 0.624, about 139.
      if (((operation >> 5) & 3) == 0) {
        x = a.v[c] * m.v[3] + b.v[c] * (1.0 - m.v[3]);
      } else {
        // Otherwise the middle operand multiplies the first channel by channel and the last is
        // added.
        x = a.v[c] * m.v[c] + b.v[c];
      }
    } else {
      switch (operation) {
        case kCombinerReplace: x = a.v[c]; break;
        case kCombinerModulate: x = a.v[c] * b.v[c]; break;
        case kCombinerAdd: x = a.v[c] + b.v[c]; break;
        case kCombinerAddSigned: x = a.v[c] + b.v[c] - 0.5; break;
        case kCombinerSubtract: x = a.v[c] - b.v[c]; break;
        // Both dot-product operations land here, as would any code without a case of its own, so a
        // new operation needs its own case.
        default:
          // Subtracting 0.5 makes the channels signed and the factor 4 restores their range: two
          // operands of (1, 0.5, 0.5) give 1. The sum does not depend on c, so all three channels
          // come out equal.
          x = 4.0 * ((a.v[0] - 0.5) * (b.v[0] - 0.5) + (a.v[1] - 0.5) * (b.v[1] - 0.5) +
                     (a.v[2] - 0.5) * (b.v[2] - 0.5));
          break;
      }
    }
    const uint32_t scale = word >> 24;
    // The scale comes before the clamp, and a scale byte of 0 counts as 1. In modulateFourTimes
    // red 80 becomes 320 and is cut to 255, while blue 32 becomes 128. Each stage is clamped, so
    // the next one starts from values within 0 to 1.
    out.v[c] = Clamp(x * (scale == 0 ? 1 : scale));
  }
  // A placeholder: ExpectedCombinerCells puts the previous alpha here before the next stage reads
  // it.
  out.v[3] = 0;
  return out;
}

}  // namespace

// The list is static because FindDeviceScene hands out pointers to its elements.
const std::vector<DeviceScene>& CombinerScenes() {
  // Tolerance: the devices round the products of byte values differently
  // by a unit or two, four times that after a scale of 4.
  static const std::vector<DeviceScene> scenes = {{"combinersFlat", &DrawCombinersFlatScene, 6, 0, true, false},
                                                  {"combinersGradient", &DrawCombinersGradientScene, 6, 0, true, false}};
  return scenes;
}

// Width and height must be those of the drawn picture, or the rectangles will not match its cells.
// The cells come back in table order.
std::vector<CombinerCellExpectation> ExpectedCombinerCells(int32_t width, int32_t height) {
  std::vector<CombinerCellExpectation> cells;
  const Rgba texture[2] = {FromBytes(kFirstTexel), FromBytes(kSecondTexel)};
  const Rgba vertex = FromBytes(kVertexColour), constant = FromBytes(kConstantColour);
  int32_t index = 0;
  for (const CombinerCase& c : kCases) {
    Rgba previous = vertex;
    for (int32_t s = 0; s < c.stageCount; ++s) {
      // Stage s samples texture s, while the constant and primary colours are the same for every
      // stage.
      Rgba result = Combine(c.colour[s], previous, texture[s], constant, vertex);
      result.v[3] = previous.v[3];  // alpha is not written: previous alpha keeps for .alpha reads
      previous = result;
    }
    CombinerCellExpectation cell{};
    cell.name = c.name;
    int32_t rect[4];
    CellRect(index++, width, height, rect);
    cell.x0 = rect[0];
    cell.y0 = rect[1];
    cell.x1 = rect[2];
    cell.y1 = rect[3];
    // Combine has clamped the channels to 0 to 1, so the rounded value fits a byte.
    for (int32_t k = 0; k < 3; ++k) cell.rgb[k] = static_cast<uint8_t>(std::lround(previous.v[k] * 255.0));
    cells.push_back(cell);
  }
  return cells;
}

}  // namespace orrery::test
