/*
 * Turns the JSON of a "walkable" member into a NavBuildDescription, and that into the set image a
 * navigation data asset holds. A reader object walks the JSON downwards, from the set to its tiles
 * and on to their polygons, cell rectangles and links, carrying the path so far as text so that a
 * refusal can name its spot. Each step returns false at the first problem with the error already
 * filled in, and callers pass that straight up. Types and ranges of members are checked here;
 * BuildNavigationSetImage then receives the geometry and can refuse it with a message of its own.
 */
#include "WalkableGeometry.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "NavigationTileBuilder.h"
#include "core/text/FormatString.h"
#include "navigation/NavigationMeshDataAsset.h"

namespace orrery {

namespace {

using content::NavBuildCellRect;
using content::NavBuildDescription;
using content::NavBuildOffMeshLink;
using content::NavBuildPolygon;
using content::NavBuildTile;
using content::NavPoint;

// One reader per description, so that every refusal names its place.
class WalkableReader {
 public:
  WalkableReader(const std::string& where, LabeledString& error) : where_(where), error_(error) {}

  // Returns false in every case, so a check can set the error and leave in one return statement.
  // With where "Floor", at ".tiles" and what "expected a list", the error reads
  // "Floor.walkable.tiles: expected a list".
  bool Fail(const std::string& at, const char* what) {
    error_ = FormatString("%s.walkable%s: %s", where_.c_str(), at.c_str(), what);
    return false;
  }

  // Refuses a key that is not in keys, so a misspelt optional member is an error instead of
  // silently leaving a default in place. It also settles that the value is an object, which the
  // member readers below rely on when they call find.
  bool Known(const ContentJson& object, const std::string& at, std::initializer_list<const char*> keys) {
    if (!object.is_object()) return Fail(at, "expected an object");
    for (auto it = object.begin(); it != object.end(); ++it) {
      bool found = false;
      for (const char* key : keys) found = found || it.key() == key;
      if (!found) return Fail(at + "." + it.key(), "not a member here");
    }
    return true;
  }

  // An absent key succeeds and leaves out as it was, which is how the defaults of the builder's
  // structs survive. Int, Bool and PointMember work the same way.
  bool Float(const ContentJson& object, const std::string& at, const char* key, float& out) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    // Checked as a double before narrowing: 1e9 lies far inside the range of float, so the
    // conversion below cannot overflow to infinity.
    if (!it->is_number() || !std::isfinite(it->get<double>()) || std::fabs(it->get<double>()) > 1e9)
      return Fail(at + "." + key, "expected a finite number");
    out = it->get<float>();
    return true;
  }

  // The final cast is guarded by low and high alone, so a caller must pass bounds that fit in
  // Integer.
  template <class Integer>
  bool Int(const ContentJson& object, const std::string& at, const char* key, Integer& out, int64_t low,
           int64_t high) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    // A number written as 4.0 is held by the JSON library as floating point and is refused, even
    // though its value is whole. The formatted message is a temporary that lives until the return
    // expression ends, by which time Fail has used it.
    if (!it->is_number_integer() || it->get<int64_t>() < low || it->get<int64_t>() > high)
      return Fail(at + "." + key, FormatString("expected a whole number from %lld to %lld", static_cast<long long>(low),
                                               static_cast<long long>(high))
                                      .CStr());
    out = static_cast<Integer>(it->get<int64_t>());
    return true;
  }

  bool Bool(const ContentJson& object, const std::string& at, const char* key, bool& out) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_boolean()) return Fail(at + "." + key, "expected true or false");
    out = it->get<bool>();
    return true;
  }

  // Takes the value itself and not a key, so it serves list elements as well as named members.
  // Components are written as they pass: a bad third number leaves the first two in out, so out
  // means nothing after false.
  bool Point(const ContentJson& value, const std::string& at, NavPoint& out) {
    if (!value.is_array() || value.size() != 3) return Fail(at, "expected [x, y, z]");
    for (size_t k = 0; k < 3; ++k) {
      if (!value[k].is_number() || !std::isfinite(value[k].get<double>()) || std::fabs(value[k].get<double>()) > 1e9)
        return Fail(at, "expected [x, y, z] of finite numbers");
      out[k] = value[k].get<float>();
    }
    return true;
  }

  bool PointMember(const ContentJson& object, const std::string& at, const char* key, NavPoint& out) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    return Point(*it, at + "." + key, out);
  }

  // Hands back a pointer into the caller's JSON, not a copy, so it holds only while that JSON
  // lives unchanged. An absent key is a success with null, which callers treat as no elements.
  bool List(const ContentJson& object, const std::string& at, const char* key, const ContentJson*& out) {
    // Callers reuse one pointer for several members. Without this reset, a polygon with verts but
    // no detailVerts would read its verts a second time as detail vertices.
    out = nullptr;
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_array()) return Fail(at + "." + key, "expected a list");
    out = &*it;
    return true;
  }

  // Appends to the polygon's lists, so it expects a freshly made one. On false the polygon is left
  // half filled, and Tile drops it.
  bool Polygon(const ContentJson& value, const std::string& at, NavBuildPolygon& polygon) {
    if (!Known(value, at, {"verts", "area", "flags", "detailVerts", "detailTris"})) return false;
    const ContentJson* list = nullptr;
    if (!List(value, at, "verts", list)) return false;
    if (list != nullptr) {
      for (size_t i = 0; i < list->size(); ++i) {
        NavPoint p{};
        if (!Point((*list)[i], at + ".verts[" + std::to_string(i) + "]", p)) return false;
        polygon.verts.push_back(p);
      }
    }
    if (!Int(value, at, "area", polygon.area, 0, 63) || !Int(value, at, "flags", polygon.flags, 0, 0xFFFFFFFFll))
      return false;
    if (!List(value, at, "detailVerts", list)) return false;
    if (list != nullptr) {
      for (size_t i = 0; i < list->size(); ++i) {
        NavPoint p{};
        if (!Point((*list)[i], at + ".detailVerts[" + std::to_string(i) + "]", p)) return false;
        polygon.detailVerts.push_back(p);
      }
    }
    if (!List(value, at, "detailTris", list)) return false;
    if (list != nullptr) {
      for (size_t i = 0; i < list->size(); ++i) {
        const ContentJson& tri = (*list)[i];
        const std::string here = at + ".detailTris[" + std::to_string(i) + "]";
        if (!tri.is_array() || tri.size() != 3) return Fail(here, "expected three vertex indices");
        std::array<uint16_t, 3> indices{};
        for (size_t k = 0; k < 3; ++k) {
          // Indices are held in 16 bits, so 65535 is the highest accepted; 65536 would become 0 in
          // the cast below and name another vertex.
          if (!tri[k].is_number_integer() || tri[k].get<int64_t>() < 0 || tri[k].get<int64_t>() > 0xFFFF)
            return Fail(here, "expected three vertex indices");
          indices[k] = static_cast<uint16_t>(tri[k].get<int64_t>());
        }
        polygon.detailTris.push_back(indices);
      }
    }
    return true;
  }

  bool CellRect(const ContentJson& value, const std::string& at, NavBuildCellRect& rect) {
    if (!Known(value, at, {"minX", "minZ", "height", "cellSize", "columns", "rows", "holes", "area", "flags"}))
      return false;
    if (!Float(value, at, "minX", rect.minX) || !Float(value, at, "minZ", rect.minZ) ||
        !Float(value, at, "height", rect.height) || !Float(value, at, "cellSize", rect.cellSize) ||
        !Int(value, at, "columns", rect.columns, 0, 4096) || !Int(value, at, "rows", rect.rows, 0, 4096) ||
        !Int(value, at, "area", rect.area, 0, 63) || !Int(value, at, "flags", rect.flags, 0, 0xFFFFFFFFll))
      return false;
    // Runs after the members are read, so it also tests the default when cellSize is left out. A
    // positive number too small for float, such as 1e-60, has become 0 by now and is refused as
    // well.
    if (!(rect.cellSize > 0.0f)) return Fail(at + ".cellSize", "must be above 0");
    // The limits on each side alone would allow 4096 by 4096, or 16777216 cells, so the product
    // has its own: 4096 by 16 is exactly 65536 and passes, 4096 by 17 is 69632 and fails.
    if (static_cast<int64_t>(rect.columns) * rect.rows > 65536) return Fail(at, "more than 65536 cells");
    const ContentJson* holes = nullptr;
    if (!List(value, at, "holes", holes)) return false;
    if (holes != nullptr) {
      for (size_t i = 0; i < holes->size(); ++i) {
        const ContentJson& hole = (*holes)[i];
        // The size test must stay ahead of hole[0] and hole[1], because indexing a constant JSON
        // array past its end is undefined.
        if (!hole.is_array() || hole.size() != 2 || !hole[0].is_number_integer() || !hole[1].is_number_integer())
          return Fail(at + ".holes[" + std::to_string(i) + "]", "expected [column, row]");
        rect.holes.push_back({static_cast<int32_t>(hole[0].get<int64_t>()), static_cast<int32_t>(hole[1].get<int64_t>())});
      }
    }
    return true;
  }

  bool Link(const ContentJson& value, const std::string& at, NavBuildOffMeshLink& link) {
    if (!Known(value, at, {"start", "end", "radius", "bothWays", "area", "flags", "linkType"})) return false;
    // The chain stops at the first member that fails, so a later failure cannot overwrite its
    // message.
    return PointMember(value, at, "start", link.start) && PointMember(value, at, "end", link.end) &&
           Float(value, at, "radius", link.radius) && Bool(value, at, "bothWays", link.bothWays) &&
           Int(value, at, "area", link.area, 0, 63) && Int(value, at, "flags", link.flags, 0, 0xFFFFFFFFll) &&
           Int(value, at, "linkType", link.linkType, 0, 0xFFFF);
  }

  bool Tile(const ContentJson& value, const std::string& at, NavBuildTile& tile, bool& refGiven) {
    if (!Known(value, at,
               {"x", "y", "layer", "polygons", "cellRects", "offMeshLinks", "buildValue0", "buildValue1",
                "climbTolerance", "userValue", "tileFlags", "tileRef", "withTree", "emptyEntry"}))
      return false;
    // Asks whether the key is present, not what it holds: an explicit 0 counts as given and stays
    // 0 in the description. Description needs the answer because the default depends on the tile's
    // place in the list, which is not known here.
    refGiven = value.contains("tileRef");
    if (!Int(value, at, "x", tile.x, -1000000, 1000000) || !Int(value, at, "y", tile.y, -1000000, 1000000) ||
        !Int(value, at, "layer", tile.layer, 0, 255) || !Float(value, at, "buildValue0", tile.buildValue0) ||
        !Float(value, at, "buildValue1", tile.buildValue1) || !Float(value, at, "climbTolerance", tile.climbTolerance) ||
        !Int(value, at, "userValue", tile.userValue, 0, 0xFFFFFFFFll) ||
        !Int(value, at, "tileFlags", tile.tileFlags, 0, 0xFFFFFFFFll) ||
        !Int(value, at, "tileRef", tile.tileRef, 0, 0xFFFFFFFFll) || !Bool(value, at, "withTree", tile.withTree) ||
        !Bool(value, at, "emptyEntry", tile.emptyEntry))
      return false;
    const ContentJson* list = nullptr;
    if (!List(value, at, "polygons", list)) return false;
    // The null test sits in the loop condition, so an absent list simply gives no passes.
    for (size_t i = 0; list != nullptr && i < list->size(); ++i) {
      NavBuildPolygon polygon;
      if (!Polygon((*list)[i], at + ".polygons[" + std::to_string(i) + "]", polygon)) return false;
      tile.polygons.push_back(std::move(polygon));
    }
    if (!List(value, at, "cellRects", list)) return false;
    for (size_t i = 0; list != nullptr && i < list->size(); ++i) {
      NavBuildCellRect rect;
      if (!CellRect((*list)[i], at + ".cellRects[" + std::to_string(i) + "]", rect)) return false;
      tile.cellRects.push_back(std::move(rect));
    }
    if (!List(value, at, "offMeshLinks", list)) return false;
    for (size_t i = 0; list != nullptr && i < list->size(); ++i) {
      NavBuildOffMeshLink link;
      if (!Link((*list)[i], at + ".offMeshLinks[" + std::to_string(i) + "]", link)) return false;
      tile.offMeshLinks.push_back(link);
    }
    return true;
  }

  bool Description(const ContentJson& value, NavBuildDescription& d) {
    if (!Known(value, "", {"origin", "tileWidth", "tileDepth", "maxTiles", "maxPolys", "tiles"})) return false;
    // Read before the tiles because d is handed to MakeNavigationTileRef during the tile loop, and
    // must by then hold the set's own values and not the defaults.
    if (!PointMember(value, "", "origin", d.origin) || !Float(value, "", "tileWidth", d.tileWidth) ||
        !Float(value, "", "tileDepth", d.tileDepth) || !Int(value, "", "maxTiles", d.maxTiles, 1, 1 << 20) ||
        !Int(value, "", "maxPolys", d.maxPolys, 1, 1 << 20))
      return false;
    const ContentJson* tiles = nullptr;
    if (!List(value, "", "tiles", tiles)) return false;
    for (size_t i = 0; tiles != nullptr && i < tiles->size(); ++i) {
      NavBuildTile tile;
      bool refGiven = false;
      if (!Tile((*tiles)[i], ".tiles[" + std::to_string(i) + "]", tile, refGiven)) return false;
      // The reference is made from the tile's position in the list: the third tile has i = 2 and
      // passes 3 and 2. Moving a tile therefore changes what is passed for it.
      if (!refGiven)
        tile.tileRef = content::MakeNavigationTileRef(d, static_cast<uint32_t>(i + 1), static_cast<uint32_t>(i));
      d.tiles.push_back(std::move(tile));
    }
    return true;
  }

 private:
  // Both members are references, so the caller's strings must outlive the reader.
  const std::string& where_;
  LabeledString& error_;
};

}  // namespace

// Compares the exact class id; the static_cast in BuildWalkableGeometry depends on this test
// having passed.
bool IsWalkableGeometryObject(const ObjectBase& object) {
  return object.GetClassId() == NavigationMeshDataAsset::kClassId;
}

// Starts from a fresh description because the reader appends tiles, which would otherwise pile up
// on those of an earlier call. After false, the description holds whatever was read before the
// failure.
bool ReadWalkableGeometry(const ContentJson& walkable, const std::string& where,
                          content::NavBuildDescription& description, LabeledString& error) {
  WalkableReader reader(where, error);
  description = NavBuildDescription();
  return reader.Description(walkable, description);
}

bool BuildWalkableGeometry(ObjectBase& object, const ContentJson& walkable, const std::string& where,
                           LabeledString& error) {
  // Used here just for Fail, so that this refusal has the same form as the others;
  // ReadWalkableGeometry makes its own reader.
  WalkableReader reader(where, error);
  if (!IsWalkableGeometryObject(object)) return reader.Fail("", "only a navigation data asset has walkable geometry");
  NavBuildDescription description;
  if (!ReadWalkableGeometry(walkable, where, description, error)) return false;
  std::vector<uint8_t> image;
  std::string problem;
  // The builder's message carries no JSON path, so only the asset's place is put in front of it.
  // The image is built in a local, which leaves the object untouched on failure.
  if (!content::BuildNavigationSetImage(description, false, image, problem)) {
    error = FormatString("%s.walkable: %s", where.c_str(), problem.c_str());
    return false;
  }
  static_cast<NavigationMeshDataAsset&>(object).SetMeshData(std::move(image));
  return true;
}

}  // namespace orrery
