// Vector, segment, triangle and polygon tests shared by every navigation
// query. Points are three floats (x, y, z) with y up; the "2D" tests work in
// the horizontal xz plane. All arithmetic is single precision.
//
// Ground polygons wind so that TriArea2D of consecutive vertices is
// positive: that is the winding PointInConvexPoly2D calls inside.
#pragma once

namespace orrery::nav {

void VecCopy(float* out, const float* a);
void VecMin(float* a, const float* b);
void VecMax(float* a, const float* b);
void VecMultiplyAdd(float* out, const float* a, const float* d, float s);
float VecDistanceSq(const float* a, const float* b);
float VecDistance(const float* a, const float* b);
void VecNormalize(float* v);
bool VecNearlyEqual(const float* a, const float* b);
float Clamp(float v, float lo, float hi);
int Clamp(int v, int lo, int hi);
float TriArea2D(const float* a, const float* b, const float* c);

float SegmentParam2D(const float* a, const float* b, const float* p);
float DistancePtSegSqr2D(const float* p, const float* a, const float* b, float* outT);
void NearestPointOnTriangle(float* out, const float* p, const float* a, const float* b, const float* c);
bool TriangleHeightAt(const float* p, const float* a, const float* b, const float* c, float* outH);

// verts: n points of three floats each.
bool PointInConvexPoly2D(const float* p, const float* verts, int n);
bool PolygonEdgeDistancesSq(const float* p, const float* verts, int n, float* outDist, float* outT);
bool IntersectSegmentPoly2D(const float* p0, const float* p1, const float* verts, int n, float* outTmin,
                            float* outTmax, int* outSegMin, int* outSegMax);
void ProjectPoly(const float* axis, const float* verts, int n, float* outMin, float* outMax);
bool OverlapPolyPoly2D(const float* a, int na, const float* b, int nb);

// Slab points are (u, y): u runs along the border the edge lies on.
void ComputeEdgeSlab(const float* va, const float* vb, float* outMin, float* outMax, int side);
bool EdgeSlabsOverlap(const float* amin, const float* amax, const float* bmin, const float* bmax, float px,
                      float py);

}  // namespace orrery::nav
