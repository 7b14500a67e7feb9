/*
 * Compiles shader texts into ShaderObjects and hands these to materials, with one shared fallback
 * object standing in where a text gives nothing usable. Compile replaces the object and
 * CachePasses then selects a sub-shader and finds the two cached passes, so the second must follow
 * the first. Unload and ReleaseIfFallback leave no object and mark the shader, and
 * RecompileIfNeeded builds it again. Before an object of its own is deleted, a shader tells its
 * users, because their sheets and recorded passes point into it. The free functions at the end
 * apply these steps to all shaders and manage the shared objects.
 */
#include "shader/assets/ShaderAsset.h"

#include <cstring>
#include <string>

#include "core/objects/BuiltinObjectFlags.h"
#include "core/log/Log.h"
#include "shader/assets/CheckedReference.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "render/loop/RenderLoopServices.h"
#include "core/text/FormatString.h"
#include "objectstore/content/BuiltinResources.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/language/ShaderCompileErrorList.h"
#include "shader/language/ShaderParseEntry.h"
#include "shader/language/ShaderParseTree.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/language/ShaderTagIds.h"
#include "shader/runtime/ShaderKeywords.h"
#include "shader/runtime/ShaderObject.h"
#include "shader/runtime/ShaderRuntimeNames.h"
#include "shader/runtime/ShaderSourceCompiler.h"

namespace orrery {

namespace names = shader_asset_names;

namespace {

// Compiles nest when a text names a shader that must be compiled first
// (fallbacks, pass references); a chain longer than this stops there, so
// content cannot drive the call stack.
constexpr int32_t kMaxNestedCompiles = 16;
// The longest error text about one shader.
constexpr size_t kMaxShaderErrorLength = 255;

// Shared by all shaders that have no usable object of their own. No ShaderAsset owns it, which is
// why each delete of compiled_ is guarded against this pointer.
ShaderObject* gFallbackObject = nullptr;
ShaderAsset* gDefaultShader = nullptr;
ShaderAsset* gClearQuadShader = nullptr;
// Counts the Compile calls now on the stack, over all shaders together.
int32_t gNestedCompiles = 0;

// Without a device the null renderer is reported, so texts can still be compiled.
RendererKind CurrentRendererKind() {
  RenderDevice* device = GetRenderDevice();
  return device != nullptr ? device->GetRendererKind() : kRendererNull;
}

// Materials hold a copy of the queue, so it has to be written again when another sub-shader may
// have become active. Materials with a negative raw queue are left alone.
void StoreFollowingQueues(ShaderAsset& shader) {
  const ShaderObject* compiled = shader.GetCompiled();
  if (compiled == nullptr) return;
  shader.ForEachUser([compiled](MaterialAsset* material) {
    if (material->GetRawRenderQueue() >= 0)
      material->SetRawRenderQueue(static_cast<int32_t>(MaterialAsset::kExplicitQueueBit |
                                                       static_cast<uint32_t>(compiled->GetRenderQueue())));
  });
}

// Every message of a compile goes to the log, named after the shader.
void ReportCompileMessages(const ShaderCompileErrorList& errors, const char* shaderName, InstanceId asset) {
  for (const ShaderCompileError& entry : errors) {
    const LabeledString message =
        FormatString(names::kShaderCompileMessageFormat, shaderName, entry.line, entry.message.CStr());
    ReportErrorString(message, 0, __FILE__, __LINE__, entry.warning != 0 ? kReportWarning : kReportError, asset);
  }
}

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(ShaderAsset)

void ShaderAsset::RegisterClass() { RegisterConcreteClass<ShaderAsset>(); }

ShaderAsset::ShaderAsset(AllocationLabel label, ObjectCreationMode mode) : TextDataAssetBase(label, mode) {
  NoteMaterialsChanged();
  // On the loader thread the fallback object already exists (graphics
  // start-up made it) and is left alone: the main thread may be using it.
  if (mode == ObjectCreationMode::kFromLoaderThread) {
    compiled_ = gFallbackObject;
    return;
  }
  // Gives the new asset something to draw with before its text has been compiled.
  EnsureFallbackShaderObject();
  compiled_ = gFallbackObject;
  CachePasses();
}

ShaderAsset::~ShaderAsset() {
  // The users' sheets and recorded passes point into the compiled object
  // (programs, combiners, vertex layouts): they hear of its destruction as of
  // a recompile, before it goes, and then leave the list.
  ForEachUser([](MaterialAsset* material) { material->OnShaderRecompiled(); });
  NoteMaterialsChanged();
  users_.UnlinkAll();
  if (compiled_ != gFallbackObject) delete compiled_;
  compiled_ = nullptr;
  // The shared pointers are dropped with the object they name, so GetDefaultShader makes a new
  // shader instead of returning a destroyed one.
  if (gDefaultShader == this) gDefaultShader = nullptr;
  if (gClearQuadShader == this) gClearQuadShader = nullptr;
}

void ShaderAsset::AfterLoad(int32_t mode) {
  TextDataAssetBase::AfterLoad(mode);
  const LabeledString& text = GetText();
  Compile(text.CStr(), static_cast<int32_t>(text.Size()));
  // Needed even when the compile fell back, since Compile clears the pass pointers and does not
  // look them up again.
  CachePasses();
}

// Replaces the compiled object with one made from the text. An empty text, a failed compile and a
// result without sub-shaders all end with the fallback object. The caller has to run CachePasses
// afterwards.
void ShaderAsset::Compile(const char* text, int32_t length) {
  NoteMaterialsChanged();
  needsCompile_ = 0;
  // The users' sheets and pass caches were made from the object that goes.
  ForEachUser([](MaterialAsset* material) { material->OnShaderRecompiled(); });
  if (compiled_ != gFallbackObject) delete compiled_;
  compiled_ = nullptr;
  // Both point into the object just deleted.
  lightMode8Pass_ = nullptr;
  lightMode9Pass_ = nullptr;
  // Makes RecompileIfNeeded return at once if this shader is reached again while its own text is
  // being compiled.
  compiling_ = 1;
  ++gNestedCompiles;
  ShaderParseTree* tree = nullptr;
  ShaderObject* result = nullptr;
  ShaderCompileErrorList errors;
  // An asset without a text (a placeholder) simply draws with the fallback.
  const bool hasText = text != nullptr && length > 0;
  // Beyond the nesting limit the text is not parsed: the last parsed name
  // is the caller's, so the name stays as it was, and the shader is left
  // marked for compiling, which its next use does from a shallower depth.
  const bool tooDeep = hasText && gNestedCompiles > kMaxNestedCompiles;
  // The counter already includes this call: the 16th nested compile still parses, as 16 > 16 is
  // false, and the 17th does not.
  if (hasText && !tooDeep) {
    result = ShaderSourceCompiler(text != nullptr ? text : "", length, dependencies_, resolveFromDependencies_ != 0,
                                  &tree, &errors, CurrentRendererKind());
    DestroyShaderParseTree(tree);
  }
  --gNestedCompiles;
  compiling_ = 0;
  compiled_ = result;
  if (tooDeep) {
    compiled_ = gFallbackObject;
    needsCompile_ = 1;
    LogPrintf(names::kShaderNestedTooDeepLogFormat, shaderName_.Empty() ? GetName() : shaderName_.CStr());
    return;
  }
  if (hasText) {
    // The parser leaves the name in a global that the next parse overwrites, so it is read here
    // before anything else can compile.
    shaderName_.Assign(LastParsedShaderName().View());
  } else {
    shaderName_.Clear();
  }
  ReportCompileMessages(errors, shaderName_.Empty() ? GetName() : shaderName_.CStr(), GetInstanceId());

  // Where the device has no fixed-function passes, a sub-shader that kept unsupported ones gets
  // the fallback's first pass put in front. Selecting comes first, because only then is there an
  // active sub-shader to examine.
  if (GetGraphicsCapabilities().fixedFunctionPasses == 0 && compiled_ != nullptr && gFallbackObject != nullptr) {
    compiled_->SelectSubShader();
    SubShader* active = compiled_->GetActiveSubShader();
    const SubShader* fallbackActive = gFallbackObject->GetActiveSubShader();
    if (active != nullptr && active->keptUnsupportedPasses != 0 && fallbackActive != nullptr &&
        fallbackActive->GetPass(0) != nullptr) {
      LogPrintf(names::kFixedFunctionPassAddedFormat, shaderName_.CStr());
      active->PrependPass(fallbackActive->GetPass(0));
    }
  }
  if (compiled_ == nullptr) {
    // An asset without a text also arrives here with no result, but that is normal and is not
    // logged.
    if (hasText) LogPrintf(names::kShaderUnsupportedLogFormat, shaderName_.CStr());
    compiled_ = gFallbackObject;
  } else if (compiled_->GetSubShaderCount() == 0) {
    LabeledString message = FormatString(names::kShaderNoSubShaderFormat, shaderName_.CStr());
    // The name comes from the shader text and can be of any length; a message of 300 characters is
    // cut to 255.
    if (message.Size() > kMaxShaderErrorLength) message.Resize(kMaxShaderErrorLength);
    ReportErrorString(message, 0, __FILE__, __LINE__, kReportError, GetInstanceId());
    delete compiled_;
    compiled_ = gFallbackObject;
  }
}

// Returns false when the shader ended up on the fallback object. A null text counts as an empty
// one and so gives false as well.
bool ShaderAsset::SetTextAndCompile(const char* text) {
  SetText(text != nullptr ? text : "");
  lightMode8Pass_ = nullptr;
  lightMode9Pass_ = nullptr;
  const LabeledString& source = GetText();
  Compile(source.CStr(), static_cast<int32_t>(source.Size()));
  CachePasses();
  return IsSupported();
}

void ShaderAsset::CachePasses() {
  lightMode8Pass_ = nullptr;
  lightMode9Pass_ = nullptr;
  if (compiled_ == nullptr) return;
  // Selects the active sub-shader for drawing. The two searches below do not depend on it, since
  // they walk all sub-shaders.
  compiled_->SelectSubShader();
  lightMode8Pass_ = FindPassOfLightMode(compiled_, 8);
  lightMode9Pass_ = FindPassOfLightMode(compiled_, 9);
}

// Does the work that Unload, ReleaseIfFallback or a compile nested too deeply put off.
void ShaderAsset::RecompileIfNeeded() {
  if (needsCompile_ == 0 || compiling_ != 0) return;
  // This can run in the middle of another shader's compile, whose Compile still has to read its
  // own name from the global. The name is therefore put back at the end.
  const LabeledString saved = LastParsedShaderName();
  const LabeledString& source = GetText();
  Compile(source.CStr(), static_cast<int32_t>(source.Size()));
  CachePasses();
  SetLastParsedShaderName(saved);
}

// A shader with its own object returns it unchanged. One on the fallback lets go of it, is marked
// for compiling and returns null.
ShaderObject* ShaderAsset::ReleaseIfFallback() {
  if (compiled_ != gFallbackObject) return compiled_;
  NoteMaterialsChanged();
  compiled_ = nullptr;
  lightMode8Pass_ = nullptr;
  lightMode9Pass_ = nullptr;
  needsCompile_ = 1;
  return nullptr;
}

// Takes ownership: a later compile, unload or the destructor deletes the object. Null selects the
// fallback.
void ShaderAsset::AdoptCompiled(ShaderObject* shader) {
  NoteMaterialsChanged();
  ForEachUser([](MaterialAsset* material) { material->OnShaderRecompiled(); });
  // Adopting the object already held must not delete it.
  if (compiled_ != gFallbackObject && compiled_ != shader) delete compiled_;
  compiled_ = shader != nullptr ? shader : gFallbackObject;
  needsCompile_ = 0;
  CachePasses();
}

void ShaderAsset::Unload() {
  // The fallback is shared, so there is nothing of this shader's own to free, and it stays in use
  // without a compile mark.
  if (compiled_ == gFallbackObject) return;
  NoteMaterialsChanged();
  ForEachUser([](MaterialAsset* material) { material->OnShaderRecompiled(); });
  delete compiled_;
  compiled_ = nullptr;
  lightMode8Pass_ = nullptr;
  lightMode9Pass_ = nullptr;
  needsCompile_ = 1;
}

// Only compares pointers, so the answer is also true while compiled_ is null, between an unload
// and the next compile.
bool ShaderAsset::IsSupported() const { return compiled_ != gFallbackObject; }

// The caller owns the new sheet. It is a copy of the shader's defaults, so changes to it do not
// reach other materials, and it is empty when there are no defaults.
MaterialPropertySheet* ShaderAsset::CreatePropertySheet() const {
  if (compiled_ == nullptr || compiled_->GetDefaultProperties() == nullptr) return new MaterialPropertySheet;
  return new MaterialPropertySheet(*compiled_->GetDefaultProperties());
}

int32_t ShaderAsset::CountUsers() {
  int32_t count = 0;
  ForEachUser([&count](MaterialAsset*) { ++count; });
  return count;
}

// Null means that nothing was applied: no compiled object, sub-shader or pass was found.
const VertexBatchLayout* ShaderAsset::ApplyPass(int32_t subShader, int32_t pass, const MaterialPropertySheet* sheet) {
  if (compiled_ == nullptr) return nullptr;
  const SubShader* sub = compiled_->GetSubShader(subShader);
  ShaderPass* shaderPass = sub != nullptr ? sub->GetPass(pass) : nullptr;
  return shaderPass != nullptr ? shaderPass->Apply(sheet) : nullptr;
}

const VertexBatchLayout* ShaderAsset::ApplyLightMode8Pass(const MaterialPropertySheet* sheet) {
  return lightMode8Pass_ != nullptr ? lightMode8Pass_->Apply(sheet) : nullptr;
}

const VertexBatchLayout* ShaderAsset::ApplyLightMode9Pass(const MaterialPropertySheet* sheet) {
  return lightMode9Pass_ != nullptr ? lightMode9Pass_->Apply(sheet) : nullptr;
}

bool ShaderAsset::IsScreenCopyPass(int32_t subShader, int32_t pass) const {
  if (compiled_ == nullptr) return false;
  const SubShader* sub = compiled_->GetSubShader(subShader);
  const ShaderPass* shaderPass = sub != nullptr ? sub->GetPass(pass) : nullptr;
  return shaderPass != nullptr && shaderPass->kind == kPassScreenCopy;
}

// The first match in sub-shader order wins; a tag that is present with a different value does not
// count.
int32_t ShaderAsset::FindSubShaderWithTag(int32_t tagId, int32_t valueId) const {
  if (compiled_ == nullptr) return -1;
  for (int32_t i = 0; i < compiled_->GetSubShaderCount(); ++i) {
    const ShaderTagMap& tags = compiled_->GetSubShader(i)->tags;
    auto found = tags.find(tagId);
    if (found != tags.end() && found->second == valueId) return i;
  }
  return -1;
}

// The compiled object knows a dependency only by shader name, which is then resolved through this
// asset's reference list.
ShaderAsset* ShaderAsset::FindDependencyShader(const char* name) {
  if (compiled_ == nullptr) return nullptr;
  const LabeledString* shaderName = compiled_->FindDependency(name);
  if (shaderName == nullptr || shaderName->Empty()) return nullptr;
  return ResolveShaderReference(shaderName->CStr(), dependencies_, resolveFromDependencies_ != 0);
}

int32_t ShaderAsset::GetMaximumLod() const { return compiled_ != nullptr ? compiled_->GetMaximumLod() : -1; }

void ShaderAsset::SetMaximumLod(int32_t lod) {
  if (compiled_ == nullptr || compiled_->GetMaximumLod() == lod) return;
  compiled_->SetMaximumLod(lod);
  // The new limit can lead to another sub-shader with a different queue.
  StoreFollowingQueues(*this);
}

// Searches sub-shaders in order and the passes within each, active or not, and returns the first
// match. Passes without a light mode tag are skipped.
ShaderPass* FindPassOfLightMode(const ShaderObject* shader, int32_t index) {
  if (shader == nullptr || index < 0 || index >= shader_names::kLightModeCount) return nullptr;
  // The id is looked up on the first call only and kept from then on.
  static const int32_t lightModeTag = ShaderTagId(shader_names::kLightModeTag);
  for (const SubShader* subShader : shader->subShaders) {
    for (ShaderPass* pass : subShader->passes) {
      auto found = pass->tags.find(lightModeTag);
      if (found != pass->tags.end() && LightModeIndexOfName(ShaderTagText(found->second)) == index) return pass;
    }
  }
  return nullptr;
}

// ------------------------------------------------------------- shared ones

void EnsureFallbackShaderObject() {
  if (gFallbackObject != nullptr) return;
  // The property globals have to exist before the first compile, and this can be the earliest one.
  if (GetGlobalPropertySheet() == nullptr) InitializeShaderPropertyGlobals();
  std::vector<ObjectRef> noDependencies;
  ShaderParseTree* tree = nullptr;
  ShaderCompileErrorList errors;
  const char* source = GetFallbackShaderSource();
  gFallbackObject = ShaderSourceCompiler(source, static_cast<int32_t>(std::strlen(source)), noDependencies, false,
                                         &tree, &errors, CurrentRendererKind());
  DestroyShaderParseTree(tree);
  // Whatever came out is used, so that shaders always have something.
  if (gFallbackObject == nullptr) gFallbackObject = new ShaderObject;
  if (!errors.Empty()) ReportError(names::kFallbackShaderErrorMessage, 0, __FILE__, __LINE__, kReportError);
  // Compile reads the fallback's active sub-shader when it puts a pass in front, so one is
  // selected here.
  gFallbackObject->SelectSubShader();
}

ShaderObject* GetFallbackShaderObject() { return gFallbackObject; }

ShaderAsset* GetDefaultShader() {
  if (gDefaultShader != nullptr) return gDefaultShader;
  ShaderAsset* shader = ProduceObjectOfClass<ShaderAsset>(0, kLabelStoredObjects);
  if (shader == nullptr) return nullptr;
  shader->Reset();
  // Null puts the shader on the fallback object, which is all that the default shader draws with.
  shader->AdoptCompiled(nullptr);
  shader->SetObjectFlags(kHiddenBuiltinFlags);
  gDefaultShader = shader;
  return gDefaultShader;
}

void InitializeDefaultShaders() {
  GetDefaultShader();
  RenderDevice* device = GetRenderDevice();
  // With any other renderer, or no device, the pointer stays null and ApplyClearQuadShaderPass
  // returns false for it.
  if (device != nullptr && device->GetRendererKind() == kRendererD3D11)
    gClearQuadShader = GetBuiltinResources().FindOfClass<ShaderAsset>(names::kClearQuadShaderName);
}

ShaderAsset* GetClearQuadShader() { return gClearQuadShader; }

bool ApplyClearQuadShaderPass(const ShaderAsset* shader, int32_t pass) {
  const ShaderObject* compiled = shader != nullptr ? shader->GetCompiled() : nullptr;
  const SubShader* subShader = compiled != nullptr ? compiled->GetActiveSubShader() : nullptr;
  if (subShader == nullptr || subShader->GetPassCount() != 4) return false;
  // The mask wraps the index into 0 to 3, so pass 5 applies pass 1. This fits only a sub-shader
  // with exactly four passes, hence the check above.
  ShaderPass* chosen = subShader->GetPass(pass & 3);
  if (chosen == nullptr) return false;
  chosen->Apply(nullptr);
  return true;
}

void ChangeGlobalMaximumShaderLod(int32_t lod) {
  if (lod == GetGlobalMaximumShaderLod()) return;
  // The limit has to be stored before the loop, as the shaders choose their sub-shaders again
  // under it.
  SetGlobalMaximumShaderLod(lod);
  std::vector<InstanceId> ids;
  FindObjectIdsOfClass(ShaderAsset::kClassId, &ids, true);
  for (InstanceId id : ids) {
    ObjectRef reference(id);
    ShaderAsset* shader = ResolveReferenceAs<ShaderAsset>(reference);
    if (shader == nullptr || shader->GetCompiled() == nullptr) continue;
    shader->GetCompiled()->SelectSubShader();
    StoreFollowingQueues(*shader);
  }
}

// Leaves the ids of the shaders in the caller's list, so that CompileShaderList can bring the same
// ones back.
void UnloadAllShaders(std::vector<InstanceId>& ids) {
  FindObjectIdsOfClass(ShaderAsset::kClassId, &ids, true);
  for (InstanceId id : ids) {
    ObjectRef reference(id);
    ShaderAsset* shader = ResolveReferenceAs<ShaderAsset>(reference);
    if (shader == nullptr) continue;
    shader->ForEachUser([](MaterialAsset* material) { material->ClearPassCache(); });
    shader->Unload();
  }
}

void CompileShaderList(const std::vector<InstanceId>& ids) {
  for (InstanceId id : ids) {
    ObjectRef reference(id);
    ShaderAsset* shader = ResolveReferenceAs<ShaderAsset>(reference);
    // The default shader stands for the fallback object and is not built from a text.
    if (shader == nullptr || shader == gDefaultShader) continue;
    const LabeledString& source = shader->GetText();
    shader->Compile(source.CStr(), static_cast<int32_t>(source.Size()));
    shader->CachePasses();
  }
}

// All unloading is done before the first compile, so a text that names another shader does not
// pick up an object about to be replaced.
void ReloadAllShaders() {
  std::vector<InstanceId> ids;
  UnloadAllShaders(ids);
  CompileShaderList(ids);
}

// Shaders still on the fallback must be gone by now: their destructor recognises it by comparing
// with this pointer, and once that is null they would delete the object again.
void ShutdownShaderGlobals() {
  delete gFallbackObject;
  gFallbackObject = nullptr;
  gDefaultShader = nullptr;
  gClearQuadShader = nullptr;
  ReleaseShaderPropertyGlobals();
  ReleaseShaderKeywordTable();
}

}  // namespace orrery
