// Contacts with a heightfield shape that Bullet finds on a triangle's edge
// or corner. Bullet collides a body with each triangle of the grid on its
// own: a sphere pressing into level ground reaches the edges of the
// neighbouring triangles, and each of those gives a contact whose normal
// leans from the edge towards the sphere's centre, though the ground there
// is flat. The leaning contacts push the body sideways: a ball bouncing on
// level ground rolls away. Where the triangles meeting at the contact's
// edge or corner lie in one plane, or bend upwards (a hollow), no leaning
// normal is real: the contact takes the normal of the nearest of those
// triangles, and its depth and points are found again along it from the
// other body's deepest point. On a ridge or a peak (every meeting triangle
// bends down) a leaning normal is real, but only between the meeting
// triangles' normals: one leaning further takes the nearest triangle's too.
#include "physics/sdk/SimBullet.h"

#include <algorithm>
#include <cmath>

#include "physics/sdk/SimHeightfield.h"
#include "physics/sdk/SimShape.h"

namespace orrery {

namespace {

// How near an edge or a corner (a fraction of a cell) a contact counts as
// lying on it.
constexpr float kOnFeatureFraction = 1e-3f;
// The triangles around a corner.
constexpr int kMostMeetingFaces = 6;

struct GridFace {
  btVector3 corners[3];
  btVector3 normal;
};

// Whether `normal` is one a body can meet a ridge or a peak with: between
// the two triangles' normals across a ridge's edge (along the edge it may
// lean either way), within the narrowest round cone about the triangles'
// mean normal that holds all of theirs at a peak. A hair-thin ridge has a
// hair-thin cone.
bool InsideNormalCone(const GridFace* faces, int count, const btVector3& normal) {
  if (count == 2) {
    btVector3 shared[2];
    int found = 0;
    for (const btVector3& p : faces[0].corners)
      for (const btVector3& q : faces[1].corners)
        if (found < 2 && p == q) shared[found++] = p;
    if (found != 2) return false;
    const btVector3 edge = (shared[1] - shared[0]).normalized();
    const btVector3 across = normal - edge * normal.dot(edge);
    const btVector3 span = faces[0].normal.cross(faces[1].normal);
    return faces[0].normal.cross(across).dot(span) >= 0.0f && across.cross(faces[1].normal).dot(span) >= 0.0f;
  }
  btVector3 mean(0.0f, 0.0f, 0.0f);
  for (int i = 0; i < count; ++i) mean += faces[i].normal;
  mean.normalize();
  float widest = 1.0f;
  for (int i = 0; i < count; ++i) widest = std::min(widest, faces[i].normal.dot(mean));
  return normal.normalized().dot(mean) >= widest;
}

}  // namespace

bool SimInternals::CorrectHeightfieldContact(btManifoldPoint& point, const SimShape& shape,
                                             const btTransform& innerWorld, bool fieldIsA,
                                             const btCollisionObjectWrapper* wrapperA,
                                             const btCollisionObjectWrapper* wrapperB) {
  const SimHeightfield* field = shape.heightfield_;
  if (field == nullptr || field->GetRows() < 2 || field->GetColumns() < 2) return false;
  const uint32_t rows = field->GetRows(), columns = field->GetColumns();
  const std::vector<int16_t>& heights = field->GetHeights();
  if (heights.size() < static_cast<size_t>(rows) * columns) return false;
  const float rowScale = shape.rowScale_, columnScale = shape.columnScale_, heightScale = shape.heightScale_;
  if (!(rowScale > 0.0f) || !(columnScale > 0.0f)) return false;

  // The shape's own frame: sample (r, c) at (r rowScale, h heightScale,
  // c columnScale).
  const btTransform shapeToWorld = innerWorld * ToBullet(shape.innerPlacement_).inverse();
  const btTransform worldToShape = shapeToWorld.inverse();
  const btVector3 onFieldWorld = fieldIsA ? point.m_positionWorldOnA : point.m_positionWorldOnB;
  const btVector3 outwardWorld = fieldIsA ? -point.m_normalWorldOnB : point.m_normalWorldOnB;
  const btVector3 at = worldToShape(onFieldWorld);
  const btVector3 outward = worldToShape.getBasis() * outwardWorld;
  const float row = at.x() / rowScale, column = at.z() / columnScale;
  if (!std::isfinite(row) || !std::isfinite(column)) return false;

  const auto corner = [&](uint32_t r, uint32_t c) {
    return btVector3(static_cast<float>(r) * rowScale,
                     static_cast<float>(heights[static_cast<size_t>(r) * columns + c]) * heightScale,
                     static_cast<float>(c) * columnScale);
  };
  // The triangles the contact point lies on (within the feature fraction).
  // A cell is split along its (r, c)-(r + 1, c + 1) diagonal: its first
  // triangle holds corner (r + 1, c), its second corner (r, c + 1). At the
  // grid's border the contact stays as Bullet made it.
  GridFace faces[kMostMeetingFaces];
  int count = 0;
  const float e = kOnFeatureFraction;
  const auto firstCell = [e](float at) { return static_cast<int64_t>(std::floor(at - e)); };
  const auto lastCell = [e](float at) { return static_cast<int64_t>(std::floor(at + e)); };
  for (int64_t r = firstCell(row); r <= lastCell(row); ++r) {
    for (int64_t c = firstCell(column); c <= lastCell(column); ++c) {
      if (r < 0 || c < 0 || r >= static_cast<int64_t>(rows) - 1 || c >= static_cast<int64_t>(columns) - 1) return false;
      const auto cr = static_cast<uint32_t>(r), cc = static_cast<uint32_t>(c);
      const float a = row - static_cast<float>(r), b = column - static_cast<float>(c);
      const bool inFirst = b >= -e && a <= 1.0f + e && b <= a + e;
      const bool inSecond = a >= -e && b <= 1.0f + e && a <= b + e;
      for (int second = 0; second < 2; ++second) {
        if (!(second == 0 ? inFirst : inSecond) || count == kMostMeetingFaces) continue;
        GridFace& face = faces[count++];
        face.corners[0] = corner(cr, cc);
        face.corners[1] = second == 0 ? corner(cr + 1, cc) : corner(cr, cc + 1);
        face.corners[2] = corner(cr + 1, cc + 1);
        btVector3 normal = (face.corners[1] - face.corners[0]).cross(face.corners[2] - face.corners[0]);
        if (normal.y() < 0.0f) normal = -normal;
        const float length = normal.length();
        if (!(length > 0.0f)) return false;
        face.normal = normal / length;
      }
    }
  }
  // Inside one triangle Bullet's normal is the triangle's.
  if (count < 2) return false;

  // A ridge or a peak: every corner of the meeting triangles lies under the
  // plane of every other one (some clearly under it). Half a height step is
  // the tolerance: the samples are whole steps.
  const float tolerance = 0.5f * std::fabs(heightScale) + 1e-5f * (rowScale + columnScale);
  bool bendsUp = false, bendsDown = false;
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < count; ++j) {
      if (i == j) continue;
      for (const btVector3& p : faces[j].corners) {
        const float above = (p - faces[i].corners[0]).dot(faces[i].normal);
        if (above > tolerance) bendsUp = true;
        if (above < -tolerance) bendsDown = true;
      }
    }
  }
  if (bendsDown && !bendsUp && InsideNormalCone(faces, count, outward)) return false;

  const GridFace* nearest = &faces[0];
  for (int i = 1; i < count; ++i)
    if (faces[i].normal.dot(outward) > nearest->normal.dot(outward)) nearest = &faces[i];
  if (nearest->normal.dot(outward) > 1.0f - 1e-6f) return false;

  // Along the new normal: the other body's deepest point (its support
  // point against the normal, margin included) and its depth under the
  // triangle's plane; a body that is not convex keeps its point and depth.
  const btVector3 normalWorld = (shapeToWorld.getBasis() * nearest->normal).normalized();
  const btCollisionObjectWrapper* other = fieldIsA ? wrapperB : wrapperA;
  btVector3 onOther = fieldIsA ? point.m_positionWorldOnB : point.m_positionWorldOnA;
  float distance = point.m_distance1;
  const btCollisionShape* otherShape = other != nullptr ? other->getCollisionShape() : nullptr;
  if (otherShape != nullptr && otherShape->isConvex()) {
    const btTransform& otherWorld = other->getWorldTransform();
    const btVector3 local = static_cast<const btConvexShape*>(otherShape)
                                ->localGetSupportingVertex(otherWorld.getBasis().transpose() * -normalWorld);
    onOther = otherWorld(local);
    distance = (onOther - shapeToWorld(nearest->corners[0])).dot(normalWorld);
  }
  if (!std::isfinite(distance)) return false;
  const btVector3 onField = onOther - normalWorld * distance;
  point.m_distance1 = distance;
  if (fieldIsA) {
    point.m_normalWorldOnB = -normalWorld;
    point.m_positionWorldOnA = onField;
    point.m_positionWorldOnB = onOther;
  } else {
    point.m_normalWorldOnB = normalWorld;
    point.m_positionWorldOnA = onOther;
    point.m_positionWorldOnB = onField;
  }
  point.m_localPointA = wrapperA->getCollisionObject()->getWorldTransform().invXform(point.m_positionWorldOnA);
  point.m_localPointB = wrapperB->getCollisionObject()->getWorldTransform().invXform(point.m_positionWorldOnB);
  return true;
}

}  // namespace orrery
