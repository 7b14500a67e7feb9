/*
 * Holds a list of points with widths and colours and draws them as one strip. The setters change
 * the stored values and mark the bounds dirty where the line's extent may change;
 * UpdateTransformAndBounds later derives both boxes from the points. Loading and SetVertexCount
 * cap the list and show the renderer only from two points up. RenderSubset brings the points into
 * world space, if they are not there already, and passes them to DrawStripNow.
 */
#include "mesh/LineRendererComponent.h"

#include <vector>

#include "core/archive/NamedFieldReader.h"
#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/transform/TransformComponent.h"
#include "mesh/MeshNames.h"
#include "mesh/MeshRendererComponent.h"
#include "mesh/StripRendering.h"
#include "render/CullingGeometry.h"

namespace orrery {

namespace {


void ReportLineError(const char* text, InstanceId id) { ReportError(text, 0, __FILE__, __LINE__, kReportError, id); }

// Rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128, and 1 gives 255.5, cut to 255. Clamping
// first keeps the result within a byte.
uint8_t UnitFloatToByte(float value) {
  const float clamped = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
  return static_cast<uint8_t>(clamped * 255.0f + 0.5f);
}

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(LineRendererComponent)

void LineRendererComponent::RegisterClass() { RegisterConcreteClass<LineRendererComponent>(); }

void LineRendererComponent::InitClass() {
  // Transfer names this field worldSpace; the alias lets data that calls it useWorldCoordinates
  // fill it too.
  NamedFieldReader::RegisterFieldNameAlias(GetTypeNameStatic(), "useWorldCoordinates", "worldSpace");
}

bool GetLineRendererClassEntry(int32_t classId, ClassInitEntry& entry) {
  // For another class id the entry is left untouched.
  if (classId != LineRendererComponent::kClassId) return false;
  entry = ClassInitEntry{&LineRendererComponent::RegisterClass, &LineRendererComponent::InitClass, nullptr, nullptr};
  return true;
}

LineRendererComponent::LineRendererComponent(AllocationLabel label, ObjectCreationMode mode)
    : RendererBase(label, mode, kRenderNodeLineRenderer) {
  // There are no points yet, so the line stays hidden until Reset, AfterLoad or SetVertexCount
  // provides at least two.
  SetShown(false);
}

void LineRendererComponent::Reset() {
  RendererBase::Reset();
  useWorldSpace_ = 1;
  // Two points one unit apart on z give a new line something to draw at once, which is why it is
  // shown below.
  positions_.assign({StoredLinePoint{Vector3(0, 0, 0)}, StoredLinePoint{Vector3(0, 0, 1)}});
  strip_.startColor = strip_.endColor = ColorRGBA32::White();
  SetShown(true);
}

void LineRendererComponent::AfterLoad(int32_t mode) {
  // A stored line longer than a line draws is cut to the most it draws.
  if (positions_.size() > static_cast<size_t>(kMaxStripPoints)) {
    ReportError(FormatString(kLineTooManyPointsText, static_cast<int32_t>(positions_.size()), kMaxStripPoints).CStr(), 0,
                __FILE__, __LINE__, kReportError, GetInstanceId());
    positions_.resize(kMaxStripPoints);
  }
  // Judged after the cut, by the same two-point rule as SetVertexCount.
  SetShown(positions_.size() > 1);
  RendererBase::AfterLoad(mode);
  if ((mode & 1) == 0) MarkBoundsDirty();
}

// Points that still fit keep their values: going from 5 to 3 drops the last two, and going back to
// 5 adds two at the origin. A count of -4 ends as 0 and hides the line. The clamp must precede the
// cast to size_t, which would make a negative count huge.
void LineRendererComponent::SetVertexCount(int32_t n) {
  if (n < 0) {
    ReportLineError(kLineNegativeCountText, GetInstanceId());
    n = 0;
  }
  if (n > kMaxStripPoints) {
    ReportError(FormatString(kLineTooManyPointsText, n, kMaxStripPoints).CStr(), 0, __FILE__, __LINE__, kReportError,
                GetInstanceId());
    n = kMaxStripPoints;
  }
  SetPendingSceneAdd(true);
  positions_.resize(static_cast<size_t>(n), StoredLinePoint{Vector3(0, 0, 0)});
  SetShown(n > 1);
  MarkBoundsDirty();
}

// Replaces an existing point and never grows the list, so SetVertexCount has to make room first.
void LineRendererComponent::SetPosition(int32_t index, const Vector3& position) {
  SetPendingSceneAdd(true);
  if (index >= 0 && static_cast<size_t>(index) < positions_.size()) {
    positions_[static_cast<size_t>(index)].value = position;
  } else {
    ReportError(FormatString(kLinePointIndexText, index, static_cast<int32_t>(positions_.size())).CStr(), 0,
                __FILE__, __LINE__, kReportError, GetInstanceId());
  }
  MarkBoundsDirty();
}

void LineRendererComponent::SetUseWorldSpace(bool value) {
  // The stored points are not converted; the same numbers are read in the other space from now on,
  // so the bounds have to be worked out again.
  useWorldSpace_ = value ? 1 : 0;
  SetPendingSceneAdd(true);
  MarkBoundsDirty();
}

void LineRendererComponent::SetWidth(float start, float end) {
  strip_.startWidth = start;
  strip_.endWidth = end;
  MarkBoundsDirty();
}

// Colours do not alter the line's extent, so the bounds are not marked dirty here.
void LineRendererComponent::SetColors(const ColorRGBA& start, const ColorRGBA& end) {
  strip_.startColor = ColorRGBA32(UnitFloatToByte(start.r), UnitFloatToByte(start.g), UnitFloatToByte(start.b),
                                  UnitFloatToByte(start.a));
  strip_.endColor =
      ColorRGBA32(UnitFloatToByte(end.r), UnitFloatToByte(end.g), UnitFloatToByte(end.b), UnitFloatToByte(end.a));
}

void LineRendererComponent::PreRenderUpdate() {
  RefreshSceneMembership();
  if (GetNode().boundsDirty != 0) MarkBoundsDirty();
}

// Empty because UpdateTransformAndBounds writes the local box together with the world box.
void LineRendererComponent::UpdateLocalBounds() {}

void LineRendererComponent::UpdateTransformAndBounds() {
  RenderNodeData& node = GetNode();
  TransformComponent* transform = GetRenderTransform();
  // Comes first because the local-space branch below reads the node's world matrix.
  PlaceStripNode(node, transform);
  MinMaxBox box;
  box.InitEmpty();
  for (const StoredLinePoint& point : positions_) box.Encapsulate(point.value);
  // Without points the box is still in its empty state, so a default box stands in. The two points
  // set by Reset give a box from (0,0,0) to (0,0,1).
  const CenterExtentBox points = box.IsValid() ? CenterExtentBoxFromMinMax(box) : CenterExtentBox();
  // The box is exact in the space the points are stored in, and the other one is derived from it:
  // through the inverse matrix here, through the world matrix in the other branch.
  if (useWorldSpace_ != 0) {
    node.worldBounds = points;
    Matrix4x4 worldToLocal = Matrix4x4::Identity();
    if (transform != nullptr) transform->GetWorldToLocalMatrix(worldToLocal);
    TransformCenterExtentBox(points, worldToLocal, node.localBounds);
  } else {
    node.localBounds = points;
    TransformCenterExtentBox(points, node.worldMatrix, node.worldBounds);
  }
}

void LineRendererComponent::RenderSubset(int32_t, const PassChannelSet* channels) {
  const int32_t n = static_cast<int32_t>(positions_.size());
  if (n < 2) return;
  std::vector<Vector3> points(static_cast<size_t>(n));
  // A null transform means the points are copied unchanged, which serves both world-space lines
  // and an entity without a transform.
  TransformComponent* transform = useWorldSpace_ != 0 ? nullptr : GetRenderTransform();
  for (int32_t i = 0; i < n; ++i) {
    const Vector3& p = positions_[static_cast<size_t>(i)].value;
    points[static_cast<size_t>(i)] = transform != nullptr ? transform->TransformPoint(p) : p;
  }
  DrawStripNow(strip_, points.data(), n, channels, GetNode(), nullptr);
}

}  // namespace orrery
