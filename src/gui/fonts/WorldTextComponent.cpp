/*
 * Turns a text string into a mesh in world units and gives that mesh to the renderer of the same
 * entity. A setter that changes a value calls Rebuild, which has RebuildMesh convert the text,
 * fetch a cached layout, place its quads and refill the one mesh the component owns. All texts
 * share gRebuildDepth and gRefreshPending: a refresh of all texts that arrives during a rebuild is
 * only noted, and the outermost Rebuild carries it out afterwards. Loading and added components
 * lead to AttachMeshToRenderer, which links mesh and renderer without laying anything out.
 */
#include "gui/fonts/WorldTextComponent.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/log/Log.h"
#include "core/math/Matrix4x4.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/text/FormatString.h"
#include "core/text/UnicodeConversion.h"
#include "gui/fonts/FontAsset.h"
#include "gui/fonts/TextLayout.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshRendererComponent.h"
#include "objectstore/content/BuiltinResources.h"

namespace orrery {

namespace {

// The text mesh is a run-time object with these object flags.
constexpr uint32_t kWorldTextMeshObjectFlags = 13;

// The lookup runs once and its result is kept, a null one included, because looked is set before
// the search. Later calls cost only the test.
FontAsset* DefaultFont() {
  static FontAsset* font = nullptr;
  static bool looked = false;
  if (!looked) {
    looked = true;
    font = dynamic_cast<FontAsset*>(GetBuiltinResources().Find(FontAsset::kClassId, kBuiltinFontName));
  }
  return font;
}

// Null when the entity is null or has no such renderer, so callers can pass GetEntity() unchecked.
// The class id is tested before the static_cast, which does no check of its own.
MeshRendererComponent* RendererOf(EntityObject* entity) {
  if (entity == nullptr) return nullptr;
  ComponentBase* component = entity->FindComponentExactClass(MeshRendererComponent::kClassId);
  return component != nullptr && component->GetClassId() == MeshRendererComponent::kClassId
             ? static_cast<MeshRendererComponent*>(component)
             : nullptr;
}

// Lets a renderer that is added after the text still receive the mesh. InitClass registers this
// for the text's own class id, which is what makes the cast of the receiver valid.
int32_t HandleComponentAdded(ObjectBase* receiver, int32_t, MessageArgument*) {
  static_cast<WorldTextComponent*>(receiver)->AttachMeshToRenderer();
  return 1;
}

// An atlas rebuild inside a layout request asks every world text to rebuild;
// while one is rebuilding that request waits until it is done, so the text
// layout cache is never entered twice.
int32_t gRebuildDepth = 0;
bool gRefreshPending = false;

// Two tests for equality, because each covers a case the other misses with floats. Identical bytes
// catch a NaN that is set again, which == would call different each time and so rebuild; ==
// catches 0.0 against -0.0, whose bytes differ.
template <class T>
bool StoreIfDifferent(T& field, T value) {
  if (std::memcmp(&field, &value, sizeof(T)) == 0 || field == value) return false;
  field = value;
  return true;
}

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(WorldTextComponent)

void WorldTextComponent::RegisterClass() { RegisterConcreteClass<WorldTextComponent>(); }

void WorldTextComponent::InitClass() {
  RegisterMessageHandler(kClassId, kComponentAddedMessage, &HandleComponentAdded, kComponentAddedMessage.argumentKind);
}

WorldTextComponent::WorldTextComponent(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {}

// The mesh belongs to this component, so it goes with it. The renderer refers to it by instance
// id, not by pointer.
WorldTextComponent::~WorldTextComponent() {
  if (mesh_ != nullptr) {
    DestroyObjectAndFree(mesh_);
    mesh_ = nullptr;
  }
}

// Touches only placement and spacing; text, font, font size, style and the layout flag keep their
// values. No rebuild happens here.
void WorldTextComponent::Reset() {
  ComponentBase::Reset();
  offsetZ_ = 0.0f;
  alignment_ = 0;
  anchor_ = 0;
  characterSize_ = 1.0f;
  lineSpacing_ = 1.0f;
  tabSize_ = kWorldTextTabSize;
}

// Without an active entity no mesh is made at this point.
void WorldTextComponent::AfterLoad(int32_t mode) {
  ComponentBase::AfterLoad(mode);
  EntityObject* entity = GetEntity();
  if (entity == nullptr || !entity->IsActiveInHierarchy()) return;
  AttachMeshToRenderer();
  Rebuild();
}

void WorldTextComponent::SetText(const char* text) {
  // Null counts as the empty text, so strcmp gets a valid string and clearing an already empty
  // text costs no rebuild.
  if (text == nullptr) text = "";
  if (std::strcmp(text_.CStr(), text) == 0) return;
  text_ = text;
  Rebuild();
}

void WorldTextComponent::SetFont(InstanceId font) {
  // The check comes before the store, so a refused id leaves both the font and the mesh untouched.
  // Id 0 skips the check, since it names no object.
  if (font != 0 && dynamic_cast<FontAsset*>(ObjectRef(font).Resolve()) == nullptr) {
    ReportErrorString(FormatString("World text \"%s\": object %d is not a font; the font stays as it was",
                                   GetEntity() != nullptr ? GetEntity()->GetName() : "", font),
                      0, __FILE__, __LINE__, kReportError, GetInstanceId());
    return;
  }
  if (fontRef_.instanceId == font) return;
  fontRef_ = ObjectRef(font);
  Rebuild();
}

// The fallback is chosen anew on each call and fontRef_ is not changed, so a stored font that
// resolves again later is used by the next rebuild.
FontAsset* WorldTextComponent::GetFont() {
  if (auto* font = dynamic_cast<FontAsset*>(fontRef_.Resolve())) return font;
  return DefaultFont();
}

void WorldTextComponent::SetFontSize(int32_t size) {
  if (StoreIfDifferent(fontSize_, size)) Rebuild();
}
void WorldTextComponent::SetFontStyle(int32_t style) {
  if (StoreIfDifferent(fontStyle_, style)) Rebuild();
}
// The 16-bit fields compare the value they would store.
void WorldTextComponent::SetAlignment(int32_t alignment) {
  // The cast comes before the comparison: 65536 becomes 0, so with 0 stored it causes no rebuild.
  if (StoreIfDifferent(alignment_, static_cast<int16_t>(alignment))) Rebuild();
}
void WorldTextComponent::SetAnchor(int32_t anchor) {
  if (StoreIfDifferent(anchor_, static_cast<int16_t>(anchor))) Rebuild();
}
void WorldTextComponent::SetOffsetZ(float offset) {
  if (StoreIfDifferent(offsetZ_, offset)) Rebuild();
}
void WorldTextComponent::SetCharacterSize(float size) {
  if (StoreIfDifferent(characterSize_, size)) Rebuild();
}
void WorldTextComponent::SetLineSpacing(float spacing) {
  if (StoreIfDifferent(lineSpacing_, spacing)) Rebuild();
}
void WorldTextComponent::SetTabSize(float size) {
  if (StoreIfDifferent(tabSize_, size)) Rebuild();
}
void WorldTextComponent::SetTextLayoutFlag(bool flag) {
  if (StoreIfDifferent(textLayoutFlag_, static_cast<uint8_t>(flag ? 1 : 0))) Rebuild();
}

// The mesh is stored only after its set-up is complete. If none could be produced mesh_ stays
// null, and the next call tries again.
MeshAsset* WorldTextComponent::GetOrCreateMesh() {
  if (mesh_ != nullptr) return mesh_;
  MeshAsset* mesh = ProduceObjectOfClass<MeshAsset>();
  if (mesh == nullptr) return nullptr;
  mesh->Reset();
  mesh->AfterLoad(kAfterLoadCreatedAtRuntime);
  mesh->SetObjectFlags(kWorldTextMeshObjectFlags);
  mesh_ = mesh;
  return mesh_;
}

void WorldTextComponent::AttachMeshToRenderer() {
  EntityObject* entity = GetEntity();
  if (entity == nullptr || !entity->IsActiveInHierarchy()) return;
  MeshRendererComponent* renderer = RendererOf(entity);
  if (renderer == nullptr) return;
  MeshAsset* mesh = GetOrCreateMesh();
  // The id comparison avoids setting the same mesh again when unrelated components are added.
  if (mesh != nullptr && renderer->GetMeshRef() != mesh->GetInstanceId()) renderer->SetMesh(mesh->GetInstanceId());
}

// The raised depth makes RebuildAllWorldTextMeshes defer while RebuildMesh is inside the layout
// code. Only the outermost call, back at depth 0, enters the refresh loop.
void WorldTextComponent::Rebuild() {
  ++gRebuildDepth;
  RebuildMesh();
  --gRebuildDepth;
  // A few rounds at most: a refresh whose own layouts rebuild the atlas again
  // waits for the next request.
  for (int32_t round = 0; gRebuildDepth == 0 && gRefreshPending && round < 4; ++round) {
    // Cleared before the layouts run, so that a request made during this round stays set and
    // starts the next one.
    gRefreshPending = false;
    // This loop calls RebuildMesh and not Rebuild, and holds the depth up itself, so a refresh
    // cannot start another one inside it.
    ++gRebuildDepth;
    std::vector<ObjectBase*> objects;
    FindObjectsOfClass(kClassId, &objects, false);
    for (ObjectBase* object : objects) {
      if (auto* text = dynamic_cast<WorldTextComponent*>(object)) text->RebuildMesh();
    }
    --gRebuildDepth;
  }
}

void WorldTextComponent::RebuildMesh() {
  // Counted before the early exits, so an attempt that finds no font counts too, as does each pass
  // of a refresh round.
  ++rebuildCount_;
  MeshAsset* mesh = GetOrCreateMesh();
  FontAsset* font = GetFont();
  // An early return here or after the layout request leaves the mesh with its former contents.
  if (mesh == nullptr || font == nullptr) return;

  WideString wide;
  Utf8ToWide(text_.CStr(), wide);
  TextLayoutRequest request;
  request.font = font;
  // Out-of-range anchors and alignments lay out as the first one, as the
  // screen text does.
  request.anchor = static_cast<uint16_t>(anchor_) <= 8 ? static_cast<uint32_t>(anchor_) : 0u;
  request.alignment = static_cast<uint16_t>(alignment_) <= 3 ? static_cast<uint32_t>(alignment_) : 0u;
  request.tabSize = tabSize_;
  request.lineSpacing = lineSpacing_;
  request.markupEnabled = textLayoutFlag_ != 0;
  request.snapToPixels = false;
  request.fontSize = fontSize_;
  request.fontStyle = fontStyle_;
  TextLayout* layout = GetCachedTextLayout(reinterpret_cast<const uint16_t*>(wide.data()),
                                           static_cast<int32_t>(wide.size()), request);
  if (layout == nullptr) return;

  const float w = layout->rect.width, h = layout->rect.height;
  Vector2 origin = layout->AnchorOrigin(Rect(0.0f, 0.0f, -w, 2.0f * h));
  // With a layout 40 pixels wide, alignment 1 moves the origin by 20 and alignment 2 by 40. Other
  // values add nothing, so an out-of-range alignment matches the 0 that was put in the request.
  if (alignment_ == 1) origin.x += w * 0.5f;
  if (alignment_ == 2) origin.x += w;
  const float k = font->worldUnitsPerPixel;
  // Worked example: character size 2 and 0.1 units per pixel give the scale (0.2, -0.2, 0.2). An
  // origin of (5, 10) then translates by (1, 2), the second minus sign keeping y positive, and a
  // vertex at layout y 10 ends at -2 + 2 = 0. offsetZ_ is added unscaled, in world units.
  const Vector3 scale(characterSize_ * k, -characterSize_ * k, characterSize_ * k);
  Matrix4x4 matrix;
  matrix.SetTranslate(Vector3(scale.x * origin.x, -scale.y * origin.y, offsetZ_));
  matrix.Scale(scale);

  // The layout's quads with the placement applied; one sub-mesh per
  // material the layout uses.
  const uint32_t count = static_cast<uint32_t>(layout->vertices.size());
  std::vector<Vector3> positions(count);
  std::vector<Vector2> uvs(count);
  std::vector<ColorRGBA32> colors(count);
  for (uint32_t i = 0; i < count; ++i) {
    const TextGlyphVertex& v = layout->vertices[i];
    positions[i] = matrix.MultiplyPoint3(Vector3(v.x, v.y, v.z));
    uvs[i] = Vector2(v.u, v.v);
    colors[i] = v.color;
  }
  int32_t materials = layout->materialCount;
  // An empty text still gets one sub-mesh, and the upper limit bounds the index into
  // materialIndices below.
  if (materials < 1) materials = 1;
  if (materials > kMaxTextMaterials) materials = kMaxTextMaterials;
  // The old contents go first, then the vertices arrive before the indices that refer to them.
  mesh->Clear(false);
  mesh->SetVertices(positions.data(), count);
  mesh->SetUV(0, uvs.data(), count);
  mesh->SetColors32(colors.data(), count);
  mesh->SetSubMeshCount(static_cast<uint32_t>(materials));
  for (int32_t m = 0; m < materials; ++m) {
    const std::vector<uint16_t>& indices = layout->materialIndices[m];
    mesh->SetIndices(indices.data(), static_cast<uint32_t>(indices.size()), static_cast<uint32_t>(m), kMeshTriangles,
                     MeshAsset::kIndices16Bit);
  }
  mesh->RecalculateBounds();
  // Unlike AttachMeshToRenderer, this sets the mesh without testing for an active entity or an
  // unchanged id.
  if (MeshRendererComponent* renderer = RendererOf(GetEntity())) renderer->SetMesh(mesh->GetInstanceId());
}

// At depth 0 each text goes through the full Rebuild. If one of them makes an atlas rebuild, the
// nested call lands in the branch above, and that text's Rebuild refreshes all texts before this
// loop moves on.
void RebuildAllWorldTextMeshes() {
  if (gRebuildDepth > 0) {
    gRefreshPending = true;
    return;
  }
  std::vector<ObjectBase*> objects;
  FindObjectsOfClass(WorldTextComponent::kClassId, &objects, false);
  for (ObjectBase* object : objects) {
    if (auto* text = dynamic_cast<WorldTextComponent*>(object)) text->Rebuild();
  }
}

}  // namespace orrery
