// The working state of one parse of a shader-definition text: the scanner,
// the tree under construction, the render-state stack and the constructs
// that are open. The grammar's actions (ShaderGrammar.y) call the
// operations below; ParseShaderDefinition makes one parser per parse, so
// parses on different threads share nothing but the process-wide id tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/text/LabeledString.h"
#include "shader/language/ShaderParseTree.h"
#include "shader/language/ShaderScanner.h"

namespace orrery {

class ShaderParser {
 public:
  ShaderParser(int32_t rendererKind, int32_t textLength);
  ShaderParser(const ShaderParser&) = delete;
  ShaderParser& operator=(const ShaderParser&) = delete;
  ~ShaderParser();

  // Runs the generated parser over the scanner's text: 0 accepted, 1
  // aborted, 2 stack exhausted.
  int Run();
  // The finished tree (the caller owns it), or null.
  ShaderParseTree* ReleaseTree() { return tree_.release(); }

  ShaderScanner scanner;

  // Messages at the current line.
  void Error(const char* message) { scanner.ReportParseError(message); }

  // --- values --------------------------------------------------------------
  static int32_t Truncate(float number);
  static LabeledString Copy(ShaderTextView text) { return LabeledString(text.View()); }
  static LabeledString UpperCased(ShaderTextView text);
  static int32_t PropertyId(ShaderTextView name);
  static ShaderValueFloat Scalar(float number) { return ShaderValueFloat{number, -1}; }
  static ShaderValueFloat Scalar(ShaderTextView name) { return ShaderValueFloat{0.0f, PropertyId(name)}; }
  static ShaderValueVector Color(ShaderValueFloat x, ShaderValueFloat y, ShaderValueFloat z, ShaderValueFloat w) {
    return ShaderValueVector{{x, y, z, w}, -1};
  }
  // All four components literal 0, the whole vector from the property.
  static ShaderValueVector Color(ShaderTextView name);
  // The colour operand just read (kept here rather than on the parser's
  // value stack, whose entries stay small); the setting that contains it
  // takes it.
  void SetColor(const ShaderValueVector& color) { color_ = color; }
  const ShaderValueVector& Color() const { return color_; }
  static int32_t AttributeFlag(ShaderTextView name);

  // --- render state ----------------------------------------------------------
  ShaderStateDecl& CurrentShaderState() { return *shaderStateStack_.back(); }
  // Opens a scope with a copy of the current state; false (with a message)
  // when the copies of this parse have outgrown what the text justifies.
  bool PushShaderState();
  void PopShaderState();

  // --- the shader ----------------------------------------------------------------
  void SetShaderName(ShaderTextView name);
  void SetFallback(ShaderTextView name) { tree_->fallbackName = Copy(name); }
  void SetQuiet() { tree_->quietWhenUnsupported = 1; }
  void AddDependency(ShaderTextView dependency, ShaderTextView shader);

  void BeginProperties();
  void EndProperties();
  void BeginTextureProperty(int32_t dimension, ShaderTextView defaultTexture);
  void SetTextureMatrix(ShaderTextView name) { pendingTexture_.matrixPropertyName = Copy(name); }
  void SetTexGen(int32_t mode) { pendingTexture_.texGenMode = mode; }
  void AddFloatProperty(int32_t flags, ShaderTextView name, ShaderTextView description, float value);
  void AddVectorProperty(int32_t flags, ShaderTextView name, ShaderTextView description, int32_t kind,
                         const float value[4]);
  void AddRangeProperty(int32_t flags, ShaderTextView name, ShaderTextView description, float minimum,
                        float maximum, float value);
  void AddTextureProperty(int32_t flags, ShaderTextView name, ShaderTextView description);

  bool BeginAlternative();
  void EndAlternative();
  bool BeginPass();
  bool EndPass();
  void AddUsePass(ShaderTextView reference);
  void BeginScreenCopy();
  void SetScreenCopyName(ShaderTextView name);
  void SetScreenCopyTexture(ShaderTextView name);
  void EndScreenCopy();

  // --- tag blocks and channel-binding blocks ----------------------------------
  void BeginTags() { pendingTags_.clear(); }
  void AddTag(ShaderTextView name, ShaderTextView value);
  void MergeTagsIntoState() { MergeShaderTags(CurrentShaderState().tags, pendingTags_); }
  void MergeTagsIntoScreenCopy();
  void BeginBindings() { pendingBindings_.clear(); }
  void AddBinding(ShaderTextView source, int32_t target);
  // Validated, into a new table merged with the state's bindings.
  void ApplyBindingsToState();
  // Unvalidated, into the open variant.
  void ApplyBindingsToVariant();

  // --- texture stages ------------------------------------------------------------
  void AddPlainStage(ShaderTextView texture);
  void BeginStage() { pendingStage_ = TextureCombinerStage(); }
  void SetStageCombiners(uint32_t color, uint32_t alpha);
  void SetStageConstantColor(const ShaderValueVector& color);
  void SetStageMatrix(ShaderTextView name) { pendingStage_.matrixProperty = PropertyId(name); }
  void EndStage(ShaderTextView texture);

  // --- programs ---------------------------------------------------------------------
  void BeginProgram();
  void EndProgram(ShaderTextView stageName);
  void BeginVariant(ShaderTextView tag);
  void EndVariant();
  // The open variant, or null while the variant is left out for the device.
  ProgramVariantDecl* Variant() { return variant_.get(); }
  void SetVariantKeywords();
  void AddVariantKeyword(ShaderTextView name);
  void AddShortTextureParam(ShaderTextView name, int32_t dimension);

  // --- program texts ------------------------------------------------------------------
  // A shader-level `text name `...`;` declares a text that variants of the
  // shader name in their own text items instead of repeating it; a
  // variant's text is the concatenation of its parts, in order.
  void DeclareSharedText(ShaderTextView name, ShaderTextView text);
  void BeginProgramText() { pendingText_.Clear(); }
  // False (with a message) when the texts assembled by this parse have
  // outgrown what the definition's length allows.
  bool AppendProgramText(ShaderTextView text);
  bool AppendSharedText(ShaderTextView name);
  // The open variant's text becomes the assembled one (the last item wins).
  void EndProgramText();

 private:
  // Budget of state copies: record bytes and tag entries copied so far, and
  // the most this parse may copy of each.
  bool ChargeStateCopy(const ShaderStateDecl& state);
  bool ChargeProgramText(size_t bytes);

  int32_t rendererKind_;
  std::unique_ptr<ShaderParseTree> tree_;
  ShaderStateDecl bottomState_;
  std::vector<ShaderStateDecl*> shaderStateStack_;
  size_t stateBytesCopied_ = 0;
  size_t stateBytesAllowed_;
  size_t tagCopies_ = 0;
  size_t tagCopiesAllowed_;

  // Constructs being read (owned until they are handed to the tree).
  std::unique_ptr<ShaderPropertyList> properties_;
  TextureDefaultDecl pendingTexture_;
  std::unique_ptr<SubShaderDecl> subShader_;
  GrowableArray<TextureCombinerStage> stages_;
  TextureCombinerStage pendingStage_;
  std::unique_ptr<ProgramStageDecl> pendingStages_[kProgramStageSlotCount];
  std::unique_ptr<ProgramStageDecl> program_;
  std::unique_ptr<ProgramVariantDecl> variant_;
  bool variantExcluded_ = false;
  std::unique_ptr<ScreenCopyPassDecl> screenCopy_;
  ShaderValueVector color_ = {};
  ShaderTagMap pendingTags_;
  std::vector<std::pair<int32_t, int32_t>> pendingBindings_;  // (source, target)
  std::vector<LabeledString> pendingKeywords_;

  // Shared texts by name, and the variant text being assembled.
  std::map<std::string, LabeledString, std::less<>> sharedTexts_;
  LabeledString pendingText_;
  size_t programTextBytes_ = 0;
  size_t programTextBytesAllowed_;
};

}  // namespace orrery
