// Feeds arbitrary bytes to the navigation loader as a set image: the bytes
// as given and converted to the other byte order are each loaded into a
// navigation mesh, and whatever loaded is asked every lookup and tile-local
// query: tiles by position, references of every polygon, off-mesh link
// state, polygon queries over each tile's bounds and nearest polygons.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "navigation/runtime/NavByteOrder.h"
#include "navigation/runtime/NavigationMesh.h"

using namespace orrery::nav;

namespace {

void Exercise(NavigationMesh& mesh) {
  const int32_t slots = mesh.GetMaxTiles();
  for (int32_t i = 0; i < slots; ++i) {
    const NavMeshTile* tile = mesh.GetTile(i);
    if (tile == nullptr || tile->header == nullptr) continue;
    const NavTileHeader& header = *tile->header;
    const NavMeshTile* column[8];
    mesh.GetTilesAt(header.x, header.y, column, 8);
    mesh.GetTileAt(header.x, header.y, header.layer);
    int32_t x, y;
    mesh.CalcTileLocation(header.bmin, &x, &y);
    const NavPolyRef base = mesh.GetPolyRefBase(tile);
    const int32_t polys = header.polyCount < 256 ? header.polyCount : 256;
    for (int32_t p = 0; p <= polys; ++p) {
      const NavPolyRef ref = base | static_cast<NavPolyRef>(p);
      const NavMeshTile* t;
      const NavPolygon* poly;
      mesh.GetTileAndPolyByRef(ref, &t, &poly);
      mesh.IsValidPolyRef(ref ^ 0x10000u);
      uint16_t bits;
      uint32_t value;
      float a[3], b[3];
      if (StatusSucceeded(mesh.GetOffMeshLinkState(ref, &bits))) {
        mesh.SetOffMeshLinkActivated(ref, (bits & 1) == 0);
        mesh.SetOffMeshLinkOccupied(ref, true);
        mesh.SetOffMeshLinkUserValue(ref, 5);
        mesh.GetOffMeshLinkUserValue(ref, &value);
        mesh.SetOffMeshLinkCostOverride(ref, 2.0f);
        mesh.GetOffMeshLinkType(ref, &bits);
        mesh.GetOffMeshLinkEndPoints(base, ref, a, b);
        mesh.GetOffMeshLinkByRef(ref);
      }
      // Walk the links the mesh built, as the searches will.
      if (p < header.polyCount) {
        int steps = 0;
        for (uint32_t l = tile->polygons[p].firstLink; l != kNullLink && steps < 64; l = tile->links[l].next, ++steps)
          mesh.IsValidPolyRef(tile->links[l].ref);
        if (tile->polygons[p].GetType() == kPolyTypeGround) {
          float point[3];
          mesh.ClosestPointOnPolyInTile(tile, p, header.bmin, point);
        }
      }
    }
    NavPolyRef found[64];
    mesh.QueryPolygonsInTile(tile, header.bmin, header.bmax, found, 64);
    const float outside[3] = {header.bmin[0] - 1e6f, header.bmin[1], header.bmax[2] + 1e6f};
    mesh.QueryPolygonsInTile(tile, outside, header.bmax, found, 64);
    float center[3], extents[3], point[3];
    for (int k = 0; k < 3; ++k) {
      center[k] = 0.5f * (header.bmin[k] + header.bmax[k]);
      extents[k] = 0.5f * (header.bmax[k] - header.bmin[k]) + 0.5f;
    }
    mesh.FindNearestPolyInTile(tile, center, extents, point);
    mesh.FindNearestPolyInTile(tile, header.bmax, extents, point);
  }
  mesh.GetTileAndPolyByRef(0, nullptr, nullptr);
  mesh.IsValidPolyRef(0xFFFFFFFFu);
}

void Load(const uint8_t* data, size_t size) {
  NavigationMesh* mesh = CreateNavigationMesh();
  if (mesh == nullptr) return;
  if (StatusSucceeded(mesh->InitFromSetImage(data, size))) Exercise(*mesh);
  DestroyNavigationMesh(mesh);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Word-aligned copies, as the asset hands them over.
  std::vector<uint32_t> words((size + 3) / 4 + 1);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(words.data());
  if (size > 0) std::memcpy(bytes, data, size);
  Load(bytes, size);
  if (SwapSetImageByteOrder(bytes, size)) Load(bytes, size);
  // A refused conversion may leave the image partly converted: load that
  // too.
  else Load(bytes, size);
  return 0;
}
