/*
 * Builds a ShaderParseTree step by step while a caller reports the pieces of a shader definition
 * in text order. Begin calls open an object in a holder member, the calls after them fill it, and
 * End calls hand it to its parent: variant to program, program to a pending stage slot, pass to
 * alternative, alternative to tree. Alternatives and passes also push a copy of the current render
 * state, so settings inside them vanish when they close. When a holder is empty, calls that would
 * fill it mostly drop their input. State copies and program text are charged against budgets set
 * by the text length, and false tells the caller that one ran out.
 */
#include "shader/language/ShaderParser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/text/FormatString.h"
#include "shader/language/ShaderCompileErrorList.h"
#include "shader/language/ShaderLanguageTexts.h"
#include "shader/language/ShaderParseEntry.h"
#include "shader/language/ShaderTagIds.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/runtime/ShaderKeywords.h"
#include "shader/vertex/VertexChannelNames.h"

namespace orrery {

namespace texts = language_texts;

namespace {

// A NUL-terminated copy of a token text for the lookups that take C strings;
// short texts stay on the stack.
class TerminatedText {
 public:
  // Texts up to 127 bytes fit the local buffer with their terminator; 128 bytes and more go to the
  // heap copy. The pointer refers into this object, so it is valid only while the object lives.
  explicit TerminatedText(ShaderTextView text) {
    if (text.size < sizeof(local_)) {
      // An empty view may have a null data pointer, which memcpy must not be given even for zero
      // bytes.
      if (text.size != 0) std::memcpy(local_, text.data, text.size);
      local_[text.size] = '\0';
      pointer_ = local_;
    } else {
      heap_ = text.View();
      pointer_ = heap_.CStr();
    }
  }
  const char* CStr() const { return pointer_; }

 private:
  char local_[128];
  LabeledString heap_;
  const char* pointer_;
};

// Every scope and every normal pass copies the render state in force, tags
// included, so tags written once can be copied into thousands of passes.
// A text may copy records and pass names worth a fixed share per byte, and
// tag entries about one per byte: far above what written shaders need (a
// few tags copied two or three times per pass of hundreds of bytes), but
// bounded by the text's length.
constexpr size_t kStateBytesBase = size_t{4} << 20;
// A text of 1000 bytes may copy 4194304 + 256000 = 4450304 bytes of state and 65536 + 1000 = 66536
// tag entries.
constexpr size_t kStateBytesPerTextByte = 256;
constexpr size_t kTagCopiesBase = 65536;
constexpr size_t kTagCopiesPerTextByte = 1;
// Variants name shared texts instead of repeating them, so the texts a
// definition assembles outgrow the definition itself: a lit surface of
// about 40 KB assembles about 1 MB (a few dozen variants of one 20 KB
// program). The budget is a fixed share plus a multiple of the length,
// well above that, so that a short text cannot name a large shared text
// without end. The multiple alone would let a long text (the content tool
// parses texts of up to 16 MB expanded from a few small files) assemble a
// gigabyte, so the budget also has a ceiling, still 64 times what the
// largest written shader assembles.
constexpr size_t kProgramTextBytesBase = size_t{16} << 20;
constexpr size_t kProgramTextBytesPerTextByte = 64;
constexpr size_t kProgramTextBytesMost = size_t{64} << 20;

size_t ProgramTextBytesAllowed(int32_t textLength) {
  const size_t length = static_cast<size_t>(textLength > 0 ? textLength : 0);
  // A text of 40 KB gets 16 MB + 2.5 MB = 18.5 MB. The ceiling takes over at 786432 bytes, where
  // 64 times the length adds 48 MB to the base.
  return std::min(kProgramTextBytesBase + kProgramTextBytesPerTextByte * length, kProgramTextBytesMost);
}

}  // namespace

// A negative length counts as zero, so the conversion to size_t cannot turn it into a huge budget.
ShaderParser::ShaderParser(int32_t rendererKind, int32_t textLength)
    : rendererKind_(rendererKind),
      tree_(new ShaderParseTree),
      stateBytesAllowed_(kStateBytesBase + kStateBytesPerTextByte * static_cast<size_t>(textLength > 0 ? textLength : 0)),
      tagCopiesAllowed_(kTagCopiesBase + kTagCopiesPerTextByte * static_cast<size_t>(textLength > 0 ? textLength : 0)),
      programTextBytesAllowed_(ProgramTextBytesAllowed(textLength)) {
  // The bottom entry points at a member, while those above it are allocated by PushShaderState. It
  // stays on the stack for the parser's whole life, so CurrentShaderState has a state to return
  // even outside all scopes.
  shaderStateStack_.push_back(&bottomState_);
}

ShaderParser::~ShaderParser() {
  // Scopes left open by a parse that stopped inside them.
  while (shaderStateStack_.size() > 1) PopShaderState();
}

// ---------------------------------------------------------------------------
// Values

int32_t ShaderParser::Truncate(float number) {
  // Converting NaN or an out-of-range float to an integer is undefined in C++, so these cases are
  // settled before the cast.
  if (std::isnan(number)) return 0;
  // The constant rounds to 2147483648.0f, the first float that does not fit. The next smaller one,
  // 2147483520, passes and converts exactly.
  if (number >= 2147483647.0f) return INT32_MAX;
  if (number <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(number);
}

LabeledString ShaderParser::UpperCased(ShaderTextView text) {
  LabeledString upper(text.View());
  for (size_t i = 0; i < upper.Size(); ++i) {
    // Only the ASCII letters change, so the result does not depend on the locale, and bytes of
    // multi-byte characters stay as they are.
    if (upper[i] >= 'a' && upper[i] <= 'z') upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
  }
  return upper;
}

int32_t ShaderParser::PropertyId(ShaderTextView name) {
  const TerminatedText text(name);
  return MakePropertyNameId(text.CStr());
}

// The literal is a placeholder of zeros; the id for the whole vector names the property that
// supplies the colour.
ShaderValueVector ShaderParser::Color(ShaderTextView name) {
  ShaderValueVector color = MakeLiteralShaderVector(0, 0, 0, 0);
  color.vectorPropertyId = PropertyId(name);
  return color;
}

int32_t ShaderParser::AttributeFlag(ShaderTextView name) {
  const std::string_view word(texts::kHiddenAttributeWord);
  // Equal lengths are required first, which keeps the loop inside the name's bytes. Any other
  // attribute gives 0 and so has no effect.
  if (name.size != word.size()) return 0;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = name.data[i];
    // Only the text's side is lowered, so the word in the table must itself be in lower case.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return 0;
  }
  return texts::kPropertyFlagHidden;
}

// ---------------------------------------------------------------------------
// Render state

bool ShaderParser::ChargeStateCopy(const ShaderStateDecl& state) {
  // The totals only grow: closing a scope gives nothing back. Once a budget is exceeded, each
  // later charge fails too and reports again.
  stateBytesCopied_ += sizeof(ShaderStateDecl) + state.passName.Size();
  tagCopies_ += state.tags.size();
  if (stateBytesCopied_ <= stateBytesAllowed_ && tagCopies_ <= tagCopiesAllowed_) return true;
  Error(texts::kTooManyStatesMessage);
  return false;
}

bool ShaderParser::PushShaderState() {
  // The charge comes before the copy, so a refused scope allocates nothing and leaves the stack as
  // it was.
  if (!ChargeStateCopy(CurrentShaderState())) return false;
  shaderStateStack_.push_back(new ShaderStateDecl(CurrentShaderState()));
  return true;
}

void ShaderParser::PopShaderState() {
  // The bottom state is a member and must not be deleted. The check also makes a surplus pop
  // harmless to it.
  if (shaderStateStack_.size() <= 1) return;  // the bottom holds the defaults
  delete shaderStateStack_.back();
  shaderStateStack_.pop_back();
}

// ---------------------------------------------------------------------------
// The shader

void ShaderParser::SetShaderName(ShaderTextView name) {
  tree_->name = Copy(name);
  SetLastParsedShaderName(tree_->name);
}

void ShaderParser::AddDependency(ShaderTextView dependency, ShaderTextView shader) {
  tree_->dependencies.push_back(ShaderDependencyDecl{Copy(dependency), Copy(shader)});
}

void ShaderParser::BeginProperties() { properties_ = std::make_unique<ShaderPropertyList>(); }

void ShaderParser::EndProperties() {
  // The list reaches the tree only when its block closes, and it replaces the tree's list instead
  // of adding to it.
  if (properties_ != nullptr) tree_->properties = std::move(*properties_);
  properties_.reset();
}

void ShaderParser::BeginTextureProperty(int32_t dimension, ShaderTextView defaultTexture) {
  // Starts from a fresh record so that nothing carries over from the previous texture.
  // AddTextureProperty reads this record, so it has to be called afterwards.
  pendingTexture_ = TextureDefaultDecl();
  pendingTexture_.defaultTextureName = Copy(defaultTexture);
  pendingTexture_.dimension = dimension;
}

void ShaderParser::AddFloatProperty(int32_t flags, ShaderTextView name, ShaderTextView description, float value) {
  if (properties_ != nullptr) AddFloatPropertyDecl(*properties_, name.View(), description.View(), flags, value);
}

void ShaderParser::AddVectorProperty(int32_t flags, ShaderTextView name, ShaderTextView description, int32_t kind,
                                     const float value[4]) {
  if (properties_ != nullptr) {
    AddVectorPropertyDecl(*properties_, name.View(), description.View(), kind, flags, value);
  }
}

void ShaderParser::AddRangeProperty(int32_t flags, ShaderTextView name, ShaderTextView description, float minimum,
                                    float maximum, float value) {
  if (properties_ != nullptr) {
    // The order changes here: the parser gets minimum, maximum, default, and the declaration takes
    // the default first. A range 0 to 1 with default 0.5 is stored as {0.5, 0, 1, 0}.
    AddRangePropertyDecl(*properties_, name.View(), description.View(), flags, value, minimum, maximum);
  }
}

void ShaderParser::AddTextureProperty(int32_t flags, ShaderTextView name, ShaderTextView description) {
  if (properties_ != nullptr) {
    AddTexturePropertyDecl(*properties_, name.View(), description.View(), flags, pendingTexture_);
  }
}

bool ShaderParser::BeginAlternative() {
  if (!PushShaderState()) return false;
  subShader_ = std::make_unique<SubShaderDecl>();
  return true;
}

void ShaderParser::EndAlternative() {
  if (subShader_ != nullptr) {
    // Tags and level written directly in the alternative sit in the top state, so they are read
    // before the pop below discards it.
    subShader_->tags = CurrentShaderState().tags;
    subShader_->lod = CurrentShaderState().lod;
    // The unique_ptr gives up ownership only after the array has taken the pointer. If PushBack
    // fails, the reset below frees the alternative. Passes and variants are handed over the same
    // way.
    if (tree_->subShaders.PushBack(subShader_.get())) subShader_.release();
    subShader_.reset();
  }
  PopShaderState();
}

bool ShaderParser::BeginPass() {
  if (!PushShaderState()) return false;
  // Programs and texture stages are collected outside the pass object, which is not made until
  // EndPass, so both collections must start empty.
  for (auto& stage : pendingStages_) stage.reset();
  stages_.Clear();
  return true;
}

bool ShaderParser::EndPass() {
  // A pass costs two state copies: one when its scope was pushed and this one for the finished
  // pass. If the charge fails, no pass is added, but the cleanup and the pop still run, so the
  // stack stays balanced.
  bool charged = ChargeStateCopy(CurrentShaderState());
  if (charged && subShader_ != nullptr) {
    auto pass = std::make_unique<NormalPassDecl>();
    pass->state = CurrentShaderState();
    if (!stages_.Empty() && pass->textureStages.Reserve(stages_.Size())) {
      for (const TextureCombinerStage& stage : stages_) pass->textureStages.PushBack(stage);
    }
    for (int32_t slot = 0; slot < kProgramStageSlotCount; ++slot) {
      // The pass takes over the stages, null slots included. Should it not be added to the
      // alternative, its destructor frees them.
      pass->programStages[slot] = pendingStages_[slot].release();
    }
    if (subShader_->passes.PushBack(pass.get())) pass.release();
  }
  for (auto& stage : pendingStages_) stage.reset();
  stages_.Clear();
  PopShaderState();
  return charged;
}

void ShaderParser::AddUsePass(ShaderTextView reference) {
  if (subShader_ == nullptr) return;
  auto pass = std::make_unique<UsePassDecl>();
  pass->reference = Copy(reference);
  if (subShader_->passes.PushBack(pass.get())) pass.release();
}

void ShaderParser::BeginScreenCopy() { screenCopy_ = std::make_unique<ScreenCopyPassDecl>(); }

void ShaderParser::SetScreenCopyName(ShaderTextView name) {
  if (screenCopy_ != nullptr) screenCopy_->name = UpperCased(name);
}

void ShaderParser::SetScreenCopyTexture(ShaderTextView name) {
  if (screenCopy_ != nullptr) screenCopy_->textureName = Copy(name);
}

void ShaderParser::MergeTagsIntoScreenCopy() {
  // Tags merged from an earlier block keep their values here, because merging does not overwrite.
  if (screenCopy_ != nullptr) MergeShaderTags(screenCopy_->tags, pendingTags_);
}

void ShaderParser::EndScreenCopy() {
  if (screenCopy_ != nullptr && subShader_ != nullptr) {
    // Screen copies share one list with the other passes, so their place in the text is kept.
    if (subShader_->passes.PushBack(screenCopy_.get())) screenCopy_.release();
  }
  screenCopy_.reset();
}

// ---------------------------------------------------------------------------
// Tag and channel-binding blocks

void ShaderParser::AddTag(ShaderTextView name, ShaderTextView value) {
  // A tag the text may no longer add to the tag table is dropped.
  const int32_t nameId = ShaderTagId(name.View());
  // The value is looked up only when the name got an id, so a dropped name does not use up a table
  // entry for its value.
  const int32_t valueId = nameId >= 0 ? ShaderTagId(value.View()) : -1;
  // Within one block the last value for a name wins, as the assignment overwrites.
  if (nameId >= 0 && valueId >= 0) pendingTags_[nameId] = valueId;
}

void ShaderParser::AddBinding(ShaderTextView source, int32_t target) {
  // Pairs are held back because the block may belong to the render state or to a variant, and only
  // the state's pairs are validated.
  pendingBindings_.emplace_back(VertexChannelNameIndex(Copy(source)), target);
}

void ShaderParser::ApplyBindingsToState() {
  // Collecting into an empty table first means a rejected pair adds an error but leaves the
  // inherited binding of its target in place.
  ChannelBindingDecl table;
  for (const auto& [source, target] : pendingBindings_) {
    SetChannelBinding(table, source, target, true, scanner.Errors());
  }
  MergeChannelBindings(CurrentShaderState().channelBindings, table);
  pendingBindings_.clear();
}

void ShaderParser::ApplyBindingsToVariant() {
  if (variant_ != nullptr) {
    for (const auto& [source, target] : pendingBindings_) {
      // No validation and no errors here: source 1 into target 2 is stored, though
      // ApplyBindingsToState would refuse it.
      SetChannelBinding(variant_->channelBindings, source, target, false, nullptr);
    }
  }
  // Cleared even when the variant was left out; otherwise its pairs would join the next block.
  pendingBindings_.clear();
}

// ---------------------------------------------------------------------------
// Texture stages

void ShaderParser::AddPlainStage(ShaderTextView texture) {
  // A local stage is used, so settings held in pendingStage_ do not leak into a plain one.
  TextureCombinerStage stage;
  stage.textureProperty = PropertyId(texture);
  stages_.PushBack(stage);
}

void ShaderParser::SetStageCombiners(uint32_t color, uint32_t alpha) {
  pendingStage_.colorCombiner = color;
  pendingStage_.alphaCombiner = alpha;
}

void ShaderParser::SetStageConstantColor(const ShaderValueVector& color) {
  pendingStage_.constantColor = color;
  // The flag distinguishes a colour that was written from one left at its initial value.
  pendingStage_.hasConstantColor = 1;
}

void ShaderParser::EndStage(ShaderTextView texture) {
  pendingStage_.textureProperty = PropertyId(texture);
  // Stores a copy, so combiners and constant colour must be set before this call to be part of the
  // stage.
  stages_.PushBack(pendingStage_);
}

// ---------------------------------------------------------------------------
// Programs

void ShaderParser::BeginProgram() { program_ = std::make_unique<ProgramStageDecl>(); }

void ShaderParser::EndProgram(ShaderTextView stageName) {
  // Moving the program out first leaves program_ empty on both ways out. For an unknown stage name
  // the program is freed on return.
  std::unique_ptr<ProgramStageDecl> program = std::move(program_);
  int32_t slot = 0;
  for (int32_t i = 0; i < texts::kProgramStageNameCount; ++i) {
    // Slot 0 means that no name matched, so the name at index 0 fills slot 1, and so on.
    if (stageName.View() == texts::kProgramStageNames[i]) slot = i + 1;
  }
  if (slot == 0) {
    Error(texts::kUnknownProgramStageMessage);
    return;
  }
  if (pendingStages_[slot] != nullptr) {
    const LabeledString name = Copy(stageName);
    Error(FormatString(texts::kDuplicateProgramStageFormat, name.CStr()).CStr());
  }
  // After a duplicate has been reported, the later program still replaces the earlier one.
  pendingStages_[slot] = std::move(program);
}

void ShaderParser::BeginVariant(ShaderTextView tag) {
  variant_.reset();
  // A null pointer means no tag was given. A tag that is present but empty still goes through the
  // device check.
  if (tag.data != nullptr) {
    const TerminatedText text(tag);
    variantExcluded_ = IsVariantExcludedForDevice(rendererKind_, text.CStr());
  } else {
    variantExcluded_ = false;
  }
  // A null variant_ is how the calls that follow recognise an excluded variant; they go on parsing
  // but store nothing.
  if (!variantExcluded_) variant_ = std::make_unique<ProgramVariantDecl>();
}

void ShaderParser::EndVariant() {
  if (variant_ != nullptr && program_ != nullptr) {
    if (program_->variants.PushBack(variant_.get())) variant_.release();
  }
  variant_.reset();
  variantExcluded_ = false;
}

bool ShaderParser::ChargeProgramText(size_t bytes) {
  programTextBytes_ += bytes;
  if (programTextBytes_ <= programTextBytesAllowed_) return true;
  Error(texts::kTooMuchProgramTextMessage);
  return false;
}

void ShaderParser::DeclareSharedText(ShaderTextView name, ShaderTextView text) {
  auto [entry, added] = sharedTexts_.try_emplace(std::string(name.View()));
  if (!added) Error(FormatString(texts::kSharedTextTwiceFormat, entry->first.c_str()).CStr());
  // A repeated name is reported, yet the later text takes over, so uses from here on get that one.
  entry->second = Copy(text);
}

bool ShaderParser::AppendProgramText(ShaderTextView text) {
  // Text of an excluded variant is neither stored nor charged.
  if (variant_ == nullptr) return true;
  if (!ChargeProgramText(text.size)) return false;
  pendingText_.Append(text.View());
  return true;
}

bool ShaderParser::AppendSharedText(ShaderTextView name) {
  const auto entry = sharedTexts_.find(name.View());
  if (entry == sharedTexts_.end()) {
    // Checked also in variants left out for the device, so that a text
    // reports the same faults on every device.
    const TerminatedText terminated(name);
    Error(FormatString(texts::kUnknownSharedTextFormat, terminated.CStr()).CStr());
    // An unknown name is reported but does not stop the parse; false is kept for an exhausted
    // budget.
    return true;
  }
  if (variant_ == nullptr) return true;
  // The full size is charged at each use: a 20 KB text named by 50 variants counts as 1000 KB.
  if (!ChargeProgramText(entry->second.Size())) return false;
  pendingText_.Append(entry->second.View());
  return true;
}

void ShaderParser::EndProgramText() {
  if (variant_ != nullptr) variant_->text = std::move(pendingText_);
  // A moved-from string has no dependable content, so it is cleared to let the next variant start
  // empty.
  pendingText_.Clear();
}

void ShaderParser::AddVariantKeyword(ShaderTextView name) { pendingKeywords_.push_back(Copy(name)); }

void ShaderParser::SetVariantKeywords() {
  if (variant_ != nullptr) {
    std::vector<const char*> names;
    names.reserve(pendingKeywords_.size());
    // These pointers refer into pendingKeywords_, so the list may be cleared only after the mask
    // has been computed.
    for (const LabeledString& name : pendingKeywords_) names.push_back(name.CStr());
    variant_->keywordMask = KeywordMaskFromNames(names.data(), static_cast<int32_t>(names.size()));
  }
  pendingKeywords_.clear();
}

void ShaderParser::AddShortTextureParam(ShaderTextView name, int32_t dimension) {
  if (variant_ == nullptr) return;
  // The unit is the number of textures already in the variant, and the sampler gets the same
  // number: after three textures the next takes 3 and 3.
  const int32_t unit = static_cast<int32_t>(variant_->textureParams.size());
  AddProgramTextureParam(*variant_, unit, name.View(), dimension, unit);
}

}  // namespace orrery
