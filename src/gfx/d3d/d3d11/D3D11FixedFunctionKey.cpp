/*
 * Orders, edits and decodes the value that identifies a pair of generated programs. Keys compare
 * field by field down to the first difference, which gives an ordered map a consistent order, and
 * coordinate sources sit packed four bits to a unit behind a getter and a setter. Combiner words
 * stay packed in the key and are unpacked into an operation, its operands and a scale when asked;
 * a word that does not fit is refused with the caller's output left as it was.
 */
#include "gfx/d3d/d3d11/D3D11FixedFunctionKey.h"

#include <type_traits>

namespace orrery::d3d11 {

namespace {

// Signed values compare by their bits, so -1 becomes 0xFFFFFFFF and sorts after 1; the result is
// still a total order, which is what a map needs.
template <typename T>
int32_t CompareUnsigned(T a, T b) {
  using U = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
  const U ua = static_cast<U>(a), ub = static_cast<U>(b);
  return ua < ub ? -1 : ua > ub ? 1 : 0;
}

// An operand byte of the project's words: source in bits 0-1, alpha bit 2,
// one minus bit 3.
bool DecodeOperand(uint32_t byte, FixedOperand* out) {
  if ((byte & ~0x0Fu) != 0) return false;
  out->source = static_cast<int32_t>(byte & 3);
  out->flags = static_cast<int32_t>((byte >> 2) & 3);
  return true;
}

}  // namespace

int32_t CompareFixedFunctionKeys(const FixedFunctionKey& a, const FixedFunctionKey& b) {
  int32_t order = 0;
  if ((order = CompareUnsigned(a.lighting, b.lighting)) != 0) return order;
  if ((order = CompareUnsigned(a.separateSpecular, b.separateSpecular)) != 0) return order;
  if ((order = CompareUnsigned(a.lightCount, b.lightCount)) != 0) return order;
  if ((order = CompareUnsigned(a.unitCount, b.unitCount)) != 0) return order;
  if ((order = CompareUnsigned(a.coordSources, b.coordSources)) != 0) return order;
  if ((order = CompareUnsigned(a.cubeBits, b.cubeBits)) != 0) return order;
  if ((order = CompareUnsigned(a.volumeBits, b.volumeBits)) != 0) return order;
  if ((order = CompareUnsigned(a.projectedBits, b.projectedBits)) != 0) return order;
  if ((order = CompareUnsigned(a.alphaFunction, b.alphaFunction)) != 0) return order;
  // Equal unit counts here; words of units beyond them are leftovers.
  const uint32_t units = static_cast<uint32_t>(a.unitCount);
  // The second bound keeps the loop inside the arrays for counts above 16 and for negative ones,
  // which turn into huge unsigned numbers.
  for (uint32_t i = 0; i < units && i < static_cast<uint32_t>(kFixedKeyUnits); ++i) {
    if ((order = CompareUnsigned(a.colorCombiners[i], b.colorCombiners[i])) != 0) return order;
    if ((order = CompareUnsigned(a.alphaCombiners[i], b.alphaCombiners[i])) != 0) return order;
  }
  if ((order = CompareUnsigned(a.vertexColourMissing, b.vertexColourMissing)) != 0) return order;
  if ((order = CompareUnsigned(a.colorMaterialMode, b.colorMaterialMode)) != 0) return order;
  return CompareUnsigned(a.fogMode, b.fogMode);
}

void ResetFixedFunctionKey(FixedFunctionKey* key) {
  *key = FixedFunctionKey{};
  key->vertexColourMissing = 1;
}

int32_t FixedCoordSource(const FixedFunctionKey& key, int32_t unit) {
  if (unit < 0 || unit >= kFixedKeyUnits) return 0;
  return static_cast<int32_t>((key.coordSources >> (4 * unit)) & 0xF);
}

void SetFixedCoordSource(FixedFunctionKey* key, int32_t unit, int32_t source) {
  if (unit < 0 || unit >= kFixedKeyUnits) return;
  // The mask is built in 64 bits because unit 15 shifts by 60; unit 3 owns bits 12-15. A source
  // above 15 loses its upper bits instead of spilling into the next unit.
  const uint64_t mask = uint64_t{0xF} << (4 * unit);
  key->coordSources = (key->coordSources & ~mask) | ((static_cast<uint64_t>(source) & 0xF) << (4 * unit));
}

// Word 0x01018200 has scale 1, a = texture, b = previous and operation byte 0x82: bit 7 set, form
// 0, middle operand 2. It decodes to texture x constant alpha + previous x (1 - constant alpha).
bool DecodeFixedCombiner(uint32_t word, FixedCombiner* out) {
  FixedCombiner decoded;
  switch (word >> 24) {
    case 0:
    case 1: decoded.scale = 1; break;
    case 2: decoded.scale = 2; break;
    case 4: decoded.scale = 4; break;
    default: return false;
  }
  if (!DecodeOperand((word >> 16) & 0xFF, &decoded.a) || !DecodeOperand(word & 0xFF, &decoded.b)) return false;
  const uint32_t operation = (word >> 8) & 0xFF;
  if ((operation & 0x80) != 0) {
    // Three-operand form: the middle operand in bits 0-3, the form in 5-6.
    if ((operation & 0x10) != 0) return false;
    decoded.operation = kFixedThreeOperandOperations[(operation >> 5) & 3];
    DecodeOperand(operation & 0x0F, &decoded.c);
    // Interpolation weighs by the middle operand's alpha.
    if (decoded.operation == kFixedOpBlend) decoded.c.flags |= kOperandAlpha;
  } else {
    if (operation > static_cast<uint32_t>(kFixedOpDot3Rgba)) return false;
    decoded.operation = static_cast<int32_t>(operation);
    // The two-operand interpolation weighs by this unit's constant alpha.
    if (decoded.operation == kFixedOpBlend) decoded.c = FixedOperand{kOperandConstant, kOperandAlpha};
  }
  *out = decoded;
  return true;
}

bool FixedKeyCombinersDecode(const FixedFunctionKey& key) {
  FixedCombiner ignored;
  // Words of units 8-15 are not looked at, since the programs do not draw those units.
  for (int32_t i = 0; i < DrawnUnitCount(key); ++i) {
    if (!DecodeFixedCombiner(key.colorCombiners[i], &ignored) || !DecodeFixedCombiner(key.alphaCombiners[i], &ignored))
      return false;
  }
  return true;
}

}  // namespace orrery::d3d11
