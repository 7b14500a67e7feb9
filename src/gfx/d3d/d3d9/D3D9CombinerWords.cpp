#include "gfx/d3d/d3d9/D3D9CombinerWords.h"

#include <vector>

#include "gfx/d3d/d3d9/D3D9DeviceNames.h"

namespace orrery {

namespace {

// The fields of a word (render/device/TextureCombinerStage.h).
uint32_t FirstOperand(uint32_t word) { return (word >> 16) & 0xFF; }
uint32_t OperationByte(uint32_t word) { return (word >> 8) & 0xFF; }
uint32_t LastOperand(uint32_t word) { return word & 0xFF; }
uint32_t ScaleByte(uint32_t word) { return word >> 24; }
bool IsThreeOperand(uint32_t operation) { return (operation & 0x80) != 0; }
// Three-operand forms: 0 interpolate, 1 multiply-add, 2 multiply-add
// signed, 3 multiply-subtract.
uint32_t ThreeOperandForm(uint32_t operation) { return (operation >> 5) & 3; }
// The middle operand of a three-operand form (source and modifier bits).
uint32_t MiddleOperand(uint32_t operation) { return operation & 0x0F; }

constexpr uint32_t kOperandFieldBits = 0x0F;  // source (bits 0-1) and modifiers (2-3)
constexpr uint32_t kTwoOperandFunctions = 8;

// Scale 1, 2 or 4 as the index of the operation table (0 and 1 both mean
// no scale); -1 for any other value.
int32_t ScaleIndex(uint32_t word) {
  switch (ScaleByte(word)) {
    case 0:
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    default: return -1;
  }
}

// Direct3D's operation for (function + 8 x scale index); the disabling
// operation where Direct3D's stages have no such scaled form.
constexpr uint32_t kOperationTable[3 * kTwoOperandFunctions] = {
    // x1: replace, modulate, add, add signed, subtract, interpolate by the
    // constant's alpha, dot product, dot product into alpha too.
    d3d9::kTopSelectArg1, d3d9::kTopModulate, d3d9::kTopAdd, d3d9::kTopAddSigned, d3d9::kTopSubtract, d3d9::kTopBlendFactorAlpha, d3d9::kTopDotProduct3,
    d3d9::kTopDotProduct3,
    // x2
    d3d9::kTopDisable, d3d9::kTopModulate2x, d3d9::kTopDisable, d3d9::kTopAddSigned2x, d3d9::kTopDisable, d3d9::kTopDisable, d3d9::kTopDisable, d3d9::kTopDisable,
    // x4
    d3d9::kTopDisable, d3d9::kTopModulate4x, d3d9::kTopDisable, d3d9::kTopDisable, d3d9::kTopDisable, d3d9::kTopDisable, d3d9::kTopDisable, d3d9::kTopDisable};

// The argument of an operand byte.
uint32_t StageArgument(uint32_t operand, bool alpha, int32_t stage, uint32_t primary) {
  uint32_t argument = 0;
  switch (operand & 3) {
    case kCombinerPrevious: argument = stage == 0 ? primary : d3d9::kTaCurrent; break;
    case kCombinerTexture: argument = d3d9::kTaTexture; break;
    case kCombinerConstant: argument = d3d9::kTaTFactor; break;
    default: argument = primary; break;
  }
  if ((operand & kCombinerOneMinusBit) != 0) argument |= d3d9::kTaComplement;
  // The alpha half reads alpha whatever the operand says.
  if (!alpha && (operand & kCombinerAlphaBit) != 0) argument |= d3d9::kTaAlphaReplicate;
  return argument;
}

bool Offered(uint32_t operation, uint32_t textureOpCaps) {
  return operation >= 1 && operation <= 26 && (textureOpCaps & d3d9::TextureOpCapBit(operation)) != 0;
}

}  // namespace

const char* D3D9CombinerFaultName(D3D9CombinerFault fault) {
  switch (fault) {
    case D3D9CombinerFault::kNone: return "no fault";
    case D3D9CombinerFault::kBadStageCount: return "a stage count outside 0 to 8";
    case D3D9CombinerFault::kBadOperand: return "an unknown source or modifier";
    case D3D9CombinerFault::kBadOperation: return "an unknown operation";
    case D3D9CombinerFault::kBadScale: return "a scale other than 1, 2 or 4";
    case D3D9CombinerFault::kUnsupportedOperation: return "an operation the adapter does not offer";
    case D3D9CombinerFault::kDisabledResult: return "an operation Direct3D's stages have no form of";
    case D3D9CombinerFault::kTooManyStages: return "more stages than the adapter combines";
  }
  return "an unknown fault";
}

D3D9CombinerFault CheckD3D9CombinerWord(uint32_t word) {
  if ((FirstOperand(word) & ~kOperandFieldBits) != 0 || (LastOperand(word) & ~kOperandFieldBits) != 0)
    return D3D9CombinerFault::kBadOperand;
  const uint32_t operation = OperationByte(word);
  if (IsThreeOperand(operation)) {
    if ((operation & 0x10) != 0) return D3D9CombinerFault::kBadOperand;
  } else if (operation >= kTwoOperandFunctions) {
    return D3D9CombinerFault::kBadOperation;
  }
  if (ScaleIndex(word) < 0) return D3D9CombinerFault::kBadScale;
  return D3D9CombinerFault::kNone;
}

D3D9CombinerFault DecodeD3D9CombinerHalf(uint32_t word, bool alpha, int32_t stage, uint32_t primary,
                                         uint32_t textureOpCaps, uint32_t out[4]) {
  const D3D9CombinerFault fault = CheckD3D9CombinerWord(word);
  if (fault != D3D9CombinerFault::kNone) return fault;
  const uint32_t operation = OperationByte(word);
  const int32_t scale = ScaleIndex(word);
  const uint32_t a = StageArgument(FirstOperand(word), alpha, stage, primary);
  const uint32_t b = StageArgument(LastOperand(word), alpha, stage, primary);
  if (!IsThreeOperand(operation)) {
    const uint32_t op = kOperationTable[operation + kTwoOperandFunctions * static_cast<uint32_t>(scale)];
    if (op == d3d9::kTopDisable) return D3D9CombinerFault::kDisabledResult;
    if (!Offered(op, textureOpCaps)) return D3D9CombinerFault::kUnsupportedOperation;
    out[0] = op;
    out[1] = a;
    out[2] = operation == kCombinerReplace ? a : b;
    out[3] = d3d9::kTaCurrent;
    return D3D9CombinerFault::kNone;
  }
  // Direct3D's stages have no scaled three-operand forms, and no signed or
  // subtracting multiply-add.
  const uint32_t form = ThreeOperandForm(operation);
  if (scale != 0 || form > 1) return D3D9CombinerFault::kUnsupportedOperation;
  const uint32_t middle = MiddleOperand(operation);
  if (form == 0) {
    // a x t + b x (1 - t), t read as alpha: D3DTOP_LERP takes argument 0
    // as the weight of argument 1.
    if ((textureOpCaps & d3d9::kTextureOpCapsLerp) == 0) return D3D9CombinerFault::kUnsupportedOperation;
    out[0] = d3d9::kTopLerp;
    out[1] = a;
    out[2] = b;
    out[3] = StageArgument(middle | static_cast<uint32_t>(kCombinerAlphaBit), alpha, stage, primary);
    return D3D9CombinerFault::kNone;
  }
  // a x m + b: D3DTOP_MULTIPLYADD is argument 0 + argument 1 x argument 2.
  if ((textureOpCaps & d3d9::kTextureOpCapsMultiplyAdd) == 0) return D3D9CombinerFault::kUnsupportedOperation;
  out[0] = d3d9::kTopMultiplyAdd;
  out[1] = a;
  out[2] = StageArgument(middle, alpha, stage, primary);
  out[3] = b;
  return D3D9CombinerFault::kNone;
}

D3D9CombinerFault DecodeD3D9CombinerStages(int32_t count, const TextureCombinerStage* stages, bool useVertexColour,
                                           uint32_t textureOpCaps, D3D9StageEntry* entries,
                                           int32_t* failedStage) {
  if (failedStage != nullptr) *failedStage = -1;
  if (count < 0 || count > kD3D9CombinerStageLimit || (count > 0 && stages == nullptr))
    return D3D9CombinerFault::kBadStageCount;
  const uint32_t primary = useVertexColour ? d3d9::kTaDiffuse : d3d9::kTaTFactor;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t colour = stages[i].colorCombiner;
    uint32_t alphaWord = stages[i].alphaCombiner;
    if (failedStage != nullptr) *failedStage = i;
    D3D9CombinerFault fault = DecodeD3D9CombinerHalf(colour, false, i, primary, textureOpCaps, entries[i].values);
    if (fault != D3D9CombinerFault::kNone) return fault;
    // A dot product into colour: alpha is its first operand alone.
    if (!IsThreeOperand(OperationByte(colour)) && OperationByte(colour) == kCombinerDot3 &&
        CheckD3D9CombinerWord(alphaWord) == D3D9CombinerFault::kNone && !IsThreeOperand(OperationByte(alphaWord)))
      alphaWord &= ~0xFF00u;
    fault = DecodeD3D9CombinerHalf(alphaWord, true, i, primary, textureOpCaps, entries[i].values + 4);
    if (fault != D3D9CombinerFault::kNone) return fault;
  }
  if (failedStage != nullptr) *failedStage = -1;
  return D3D9CombinerFault::kNone;
}

namespace {

// One operand as ps_1_1 reads it.
struct ShaderOperand {
  std::string reg;       // t0, c1, v0, r0 ...
  bool oneMinus = false;
  bool alpha = false;    // replicated alpha (colour half only)
  std::string suffix;    // _bias or _bx2
  bool negate = false;
  bool IsConstant() const { return !reg.empty() && reg[0] == 'c'; }
  std::string Text() const {
    std::string out = negate ? "-" : oneMinus ? "1-" : "";
    out += reg + suffix;
    if (alpha) out += ".a";
    return out;
  }
};

struct ShaderHalf {
  std::string mnemonic;  // with its scale
  std::vector<ShaderOperand> operands;
  bool writesAlpha = false;  // a colour instruction that writes alpha too
  bool readsPrevious = false;
  std::string preamble;  // the line that fills the half's temporary
};

ShaderOperand Operand(uint32_t byte, bool alpha, int32_t stage, const std::string& primary) {
  ShaderOperand operand;
  switch (byte & 3) {
    case kCombinerPrevious: operand.reg = stage == 0 ? primary : "r0"; break;
    case kCombinerTexture: operand.reg = "t" + std::to_string(stage); break;
    case kCombinerConstant: operand.reg = "c" + std::to_string(stage); break;
    default: operand.reg = primary; break;
  }
  operand.oneMinus = (byte & kCombinerOneMinusBit) != 0;
  operand.alpha = !alpha && (byte & kCombinerAlphaBit) != 0;
  return operand;
}

// The instruction of one half; false for a word outside the tables.
bool WriteHalf(uint32_t word, bool alpha, int32_t stage, const std::string& primary, ShaderHalf* half) {
  if (CheckD3D9CombinerWord(word) != D3D9CombinerFault::kNone) return false;
  const uint32_t operation = OperationByte(word);
  ShaderOperand a = Operand(FirstOperand(word), alpha, stage, primary);
  ShaderOperand b = Operand(LastOperand(word), alpha, stage, primary);
  std::string mnemonic;
  if (!IsThreeOperand(operation)) {
    switch (operation) {
      case kCombinerReplace: mnemonic = "mov"; half->operands = {a}; break;
      case kCombinerModulate: mnemonic = "mul"; half->operands = {a, b}; break;
      case kCombinerAdd: mnemonic = "add"; half->operands = {a, b}; break;
      case kCombinerAddSigned:
        mnemonic = "add";
        b.suffix = "_bias";
        half->operands = {a, b};
        break;
      case kCombinerSubtract: mnemonic = "sub"; half->operands = {a, b}; break;
      case kCombinerInterpolate: {
        // By the stage constant's alpha, as the texture-stage path does by
        // the texture factor's.
        ShaderOperand weight;
        weight.reg = "c" + std::to_string(stage);
        weight.alpha = !alpha;
        mnemonic = "lrp";
        half->operands = {weight, a, b};
        break;
      }
      default:
        // Dot products: each operand as a signed vector.
        mnemonic = "dp3";
        a.suffix = b.suffix = "_bx2";
        half->operands = {a, b};
        half->writesAlpha = !alpha && operation == kCombinerDot3Rgba;
        break;
    }
  } else {
    const uint32_t form = ThreeOperandForm(operation);
    ShaderOperand middle = Operand(MiddleOperand(operation), alpha, stage, primary);
    if (form == 0) {
      middle.alpha = !alpha;
      mnemonic = "lrp";
      half->operands = {middle, a, b};
    } else {
      mnemonic = "mad";
      if (form == 2) b.suffix = "_bias";
      if (form == 3) b.negate = true;
      half->operands = {a, middle, b};
    }
  }
  const uint32_t scale = ScaleByte(word);
  if (scale == 2) mnemonic += "_x2";
  if (scale == 4) mnemonic += "_x4";
  half->mnemonic = mnemonic;
  return true;
}

// Moves operands the model cannot read as written into the half's one
// temporary (r1: its colour channels for the colour half, its alpha for
// the alpha half): a complemented constant, an operand with a modifier
// that cannot go with its complement or replicated alpha (the suffix
// modifiers take a plain register), or the second constant an instruction
// would read. False when more than one operand needs the temporary.
bool UseTemporary(ShaderHalf* half, bool alpha) {
  int32_t moved = -1;
  auto move = [&](size_t index) {
    if (moved >= 0) return false;
    ShaderOperand& operand = half->operands[index];
    ShaderOperand source = operand;
    source.suffix.clear();
    source.negate = false;
    half->preamble = std::string("mov r1") + (alpha ? ".a" : ".rgb") + ", " + source.Text();
    operand.reg = "r1";
    operand.oneMinus = false;
    operand.alpha = false;
    moved = static_cast<int32_t>(index);
    return true;
  };
  for (size_t i = 0; i < half->operands.size(); ++i) {
    const ShaderOperand& operand = half->operands[i];
    const bool complementedConstant = operand.IsConstant() && operand.oneMinus;
    const bool modifierClash = !operand.suffix.empty() && (operand.oneMinus || operand.alpha);
    if ((complementedConstant || modifierClash) && !move(i)) return false;
  }
  std::string firstConstant;
  for (size_t i = 0; i < half->operands.size(); ++i) {
    const ShaderOperand& operand = half->operands[i];
    if (!operand.IsConstant()) continue;
    if (firstConstant.empty()) {
      firstConstant = operand.reg;
    } else if (operand.reg != firstConstant && !move(i)) {
      return false;
    }
  }
  return true;
}

std::string Line(const ShaderHalf& half, const char* destination) {
  std::string line = half.mnemonic + " " + destination;
  for (const ShaderOperand& operand : half.operands) line += ", " + operand.Text();
  return line;
}

void Saturate(std::string& line) {
  if (line.empty() || line.find(d3d9::kCombinerSaturateModifier) != std::string::npos) return;
  const size_t blank = line.find(' ');
  line.insert(blank == std::string::npos ? line.size() : blank, d3d9::kCombinerSaturateModifier);
}

bool ReadsPrevious(const ShaderHalf& half, const std::string& preambleSource) {
  for (const ShaderOperand& operand : half.operands)
    if (operand.reg == "r0") return true;
  return preambleSource.find("r0") != std::string::npos;
}

}  // namespace

bool WriteD3D9CombinerShaderText(int32_t count, const TextureCombinerStage* stages, bool useVertexColour,
                                 bool addSpecular, std::string* text) {
  if (text == nullptr) return false;
  text->clear();
  if (count < 1 || count > kD3D9ShaderCombinerStages || stages == nullptr) return false;
  const std::string primary = useVertexColour ? "v0" : d3d9::kCombinerPrimaryConstant;
  struct StageLines {
    std::string preamble, colour, alpha;
    bool readsPrevious = false;
  };
  std::vector<StageLines> lines(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    ShaderHalf colour, alpha;
    uint32_t alphaWord = stages[i].alphaCombiner;
    if (!WriteHalf(stages[i].colorCombiner, false, i, primary, &colour)) return false;
    const uint32_t colourOperation = OperationByte(stages[i].colorCombiner);
    if (!IsThreeOperand(colourOperation) && colourOperation == kCombinerDot3 &&
        CheckD3D9CombinerWord(alphaWord) == D3D9CombinerFault::kNone && !IsThreeOperand(OperationByte(alphaWord)))
      alphaWord &= ~0xFF00u;  // as the texture-stage path: alpha is its first operand
    if (!colour.writesAlpha && !WriteHalf(alphaWord, true, i, primary, &alpha)) return false;
    if (!UseTemporary(&colour, false)) return false;
    if (!colour.writesAlpha && !UseTemporary(&alpha, true)) return false;
    StageLines& stage = lines[static_cast<size_t>(i)];
    if (!colour.preamble.empty()) stage.preamble += colour.preamble + "\n";
    if (!alpha.preamble.empty()) stage.preamble += (colour.preamble.empty() ? "" : "+") + alpha.preamble + "\n";
    stage.colour = Line(colour, colour.writesAlpha ? "r0" : "r0.rgb");
    if (!colour.writesAlpha) stage.alpha = Line(alpha, "r0.a");
    stage.readsPrevious = i > 0 && (ReadsPrevious(colour, colour.preamble) ||
                                    (!colour.writesAlpha && ReadsPrevious(alpha, alpha.preamble)));
  }
  // A stage result is clamped to 0..1 before the next stage reads it (or
  // the specular colour is added), as Direct3D's stages and the OpenGL
  // combiners clamp it; registers of this model hold -1..1 or more.
  for (int32_t i = 1; i < count; ++i) {
    if (!lines[static_cast<size_t>(i)].readsPrevious) continue;
    Saturate(lines[static_cast<size_t>(i - 1)].colour);
    Saturate(lines[static_cast<size_t>(i - 1)].alpha);
  }
  if (addSpecular) {
    Saturate(lines.back().colour);
    Saturate(lines.back().alpha);
  }
  std::string out = d3d9::kCombinerShaderVersionLine;
  for (int32_t i = 0; i < count; ++i) out += d3d9::kCombinerSamplePrefix + std::to_string(i) + "\n";
  for (const StageLines& stage : lines) {
    out += stage.preamble;
    out += stage.colour + "\n";
    if (!stage.alpha.empty()) out += "+" + stage.alpha + "\n";
  }
  if (addSpecular) out += std::string(d3d9::kCombinerSpecularLine) + "\n";
  *text = out;
  return true;
}

bool IsD3D9CombinerWordSupported(uint32_t word, uint32_t textureOpCaps, bool hasPixelShader11) {
  if (CheckD3D9CombinerWord(word) != D3D9CombinerFault::kNone) return false;
  if (hasPixelShader11) return true;
  uint32_t decoded[4];
  return DecodeD3D9CombinerHalf(word, false, 1, d3d9::kTaDiffuse, textureOpCaps, decoded) == D3D9CombinerFault::kNone;
}

}  // namespace orrery
