// The terrain of the sample that ./run.sh plays, read from the data folder
// the build made: level at the floor's top over the floor's 20 x 20 m (but
// for a shallow dip beside one of the falling balls' landing places, where
// that ball rolls), hills beyond; its grass, rock and sand layers where the
// ground's own height and steepness (computed here from the stored samples)
// put them; two tree prototypes whose prefabs carry a two-part mesh and a
// capsule collider, trees standing behind the cube near and far; grass near
// the camera; and a wind source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "TerrainTestSupport.h"
#include "content/ContentDumper.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreMemoryBlocks.h"
#include "texture/ImageTexture.h"

#ifdef ORRERY_TEST_SAMPLE_DATA
namespace orrery::terrain_test::sample_terrain_tests {
namespace {

constexpr int32_t kTerrainId = 9800000;
constexpr int32_t kWeightMapId = 9800020;
constexpr int32_t kTerrainEntityId = 9800200;
constexpr double kFloorHalfSide = 10.0;
// Where BallDropper drops its balls (x, z), in turn.
constexpr double kBallPlaces[6][2] = {{1.9, -0.6}, {-1.7, -1.6}, {2.4, 0.8}, {0.6, -2.0}, {1.5, 1.9}, {-0.9, -2.3}};
constexpr int kRollingBall = 1;
// The dip the rolling ball runs into: centre (x, z) and radius.
constexpr double kDip[3] = {-3.2, -1.2, 2.2};
// The level floor the balls land on and the walkers walk on.
constexpr double kFloorTop = -2.2;
constexpr int32_t kCameraTransform = 4001;

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The built file as the content tool dumps it, objects by local id.
struct DumpedFile {
  ContentJson dump;
  std::map<int64_t, const ContentJson*> objects;
  const ContentJson& Fields(int64_t localId) const {
    static const ContentJson none = ContentJson::object();
    auto found = objects.find(localId);
    return found != objects.end() ? (*found->second)["fields"] : none;
  }
  std::string Class(int64_t localId) const {
    auto found = objects.find(localId);
    return found != objects.end() ? (*found->second)["class"].get<std::string>() : "";
  }
};

bool Dump(const std::vector<uint8_t>& bytes, const char* name, DumpedFile& out) {
  std::string text;
  LabeledString error;
  if (!DumpObjectStoreBytes(bytes.data(), bytes.size(), name, text, error)) {
    ADD_FAILURE() << error.CStr();
    return false;
  }
  out.dump = ContentJson::parse(text);
  for (const ContentJson& object : out.dump["objects"]) out.objects[object["localId"].get<int64_t>()] = &object;
  return true;
}

// The component of `classId` on the dumped entity (its local id), or 0.
int64_t ComponentOf(const DumpedFile& file, int64_t entity, int classId) {
  for (const ContentJson& entry : file.Fields(entity)["components"])
    if (entry["classId"] == classId) return entry["component"]["localId"].get<int64_t>();
  return 0;
}

class SampleTerrain : public TerrainTest {
 protected:
  void SetUp() override {
    TerrainTest::SetUp();
    assets_ = ReadBytes(std::string(ORRERY_TEST_SAMPLE_DATA) + "/assets0");
    content_ = ReadBytes(std::string(ORRERY_TEST_SAMPLE_DATA) + "/content0");
    ASSERT_FALSE(assets_.empty());
    ASSERT_FALSE(content_.empty());
    ASSERT_TRUE(Dump(assets_, "assets0", assetsDump_));
    ASSERT_TRUE(Dump(content_, "content0", contentDump_));
    ASSERT_EQ(assetsDump_.Class(kTerrainId), "TerrainDataAsset");
    terrain_ = static_cast<TerrainDataAsset*>(ReadObject(kTerrainId, TerrainDataAsset::kClassId));
    ASSERT_NE(terrain_, nullptr);
    // The terrain entity's transform places the grid.
    const int64_t transform = ComponentOf(contentDump_, kTerrainEntityId, 4);
    ASSERT_NE(transform, 0);
    const ContentJson& position = contentDump_.Fields(transform)["position"];
    origin_[0] = position["x"].get<double>();
    origin_[1] = position["y"].get<double>();
    origin_[2] = position["z"].get<double>();
    const Heightfield& field = terrain_->GetHeightfield();
    width_ = field.GetWidth();
    scale_[0] = field.GetScale().x;
    scale_[1] = field.GetScale().y;
    scale_[2] = field.GetScale().z;
  }

  ObjectBase* ReadObject(int32_t localId, int32_t classId) {
    std::vector<const uint8_t*> blocks;
    for (size_t offset = 0; offset < assets_.size(); offset += kObjectStoreMemoryBlockSize)
      blocks.push_back(assets_.data() + offset);
    ObjectStoreFile file;
    if (!file.OpenFromMemory("assets0", std::move(blocks), static_cast<uint32_t>(assets_.size()), 0, 0))
      return nullptr;
    ObjectBase* object = nullptr;
    const FieldLayoutNode* stored = nullptr;
    bool converted = false;
    if (!file.ReadObject(localId, 0, false, false, stored, converted, object)) return nullptr;
    owned_.push_back(object);
    return IsKindOf(object, classId) ? object : nullptr;
  }

  // World height of stored sample (x, z), straight from its 16-bit value
  // (the grid is stored column by column: x * width + z).
  double SampleHeight(int32_t x, int32_t z) const {
    const int16_t s = terrain_->GetHeightfield().GetSamples()[static_cast<size_t>(x) * width_ + z];
    return origin_[1] + s * scale_[1] / 32766.0;
  }
  double SampleX(int32_t x) const { return origin_[0] + x * scale_[0]; }
  double SampleZ(int32_t z) const { return origin_[2] + z * scale_[2]; }
  // Steepness in degrees at a sample from central differences of its
  // neighbours.
  double SampleSlope(int32_t x, int32_t z) const {
    const int32_t x0 = std::max(x - 1, 0), x1 = std::min(x + 1, width_ - 1);
    const int32_t z0 = std::max(z - 1, 0), z1 = std::min(z + 1, width_ - 1);
    const double dx = (SampleHeight(x1, z) - SampleHeight(x0, z)) / ((x1 - x0) * scale_[0]);
    const double dz = (SampleHeight(x, z1) - SampleHeight(x, z0)) / ((z1 - z0) * scale_[2]);
    return std::atan(std::hypot(dx, dz)) * 180.0 / 3.14159265358979323846;
  }
  // The player's own height between samples, at world (x, z).
  double HeightAt(double x, double z) const {
    const double u = (x - origin_[0]) / (scale_[0] * (width_ - 1)), v = (z - origin_[2]) / (scale_[2] * (width_ - 1));
    return origin_[1] + terrain_->GetHeightfield().GetInterpolatedHeight(static_cast<float>(u), static_cast<float>(v));
  }

  std::vector<uint8_t> assets_, content_;
  DumpedFile assetsDump_, contentDump_;
  TerrainDataAsset* terrain_ = nullptr;
  double origin_[3] = {0, 0, 0}, scale_[3] = {0, 0, 0};
  int32_t width_ = 0;
  // The level floor's height, where the balls land and the walkers walk
  // (the navigation data's "walkable" top).
  const double floorTop_ = kFloorTop;
};

TEST_F(SampleTerrain, IsLevelWithTheFloorOverItsSquareButForTheDip) {
  // Centred under the floor, reaching well past it.
  const double sideX = scale_[0] * (width_ - 1), sideZ = scale_[2] * (width_ - 1);
  EXPECT_NEAR(origin_[0] + 0.5 * sideX, 0.0, 1e-6);
  EXPECT_NEAR(origin_[2] + 0.5 * sideZ, 0.0, 1e-6);
  EXPECT_GE(sideX, 100.0);
  EXPECT_GE(sideZ, 100.0);
  int level = 0, dipped = 0;
  double deepest = 0.0;
  for (int32_t x = 0; x < width_; ++x) {
    for (int32_t z = 0; z < width_; ++z) {
      const double wx = SampleX(x), wz = SampleZ(z);
      if (std::fabs(wx) > kFloorHalfSide + 1e-6 || std::fabs(wz) > kFloorHalfSide + 1e-6) continue;
      const double h = SampleHeight(x, z) - floorTop_;
      if (std::hypot(wx - kDip[0], wz - kDip[1]) >= kDip[2]) {
        ASSERT_NEAR(h, 0.0, 1e-4) << "sample at " << wx << ", " << wz;
        ++level;
      } else {
        EXPECT_LE(h, 1e-4) << "sample at " << wx << ", " << wz;
        deepest = std::min(deepest, h);
        ++dipped;
      }
    }
  }
  EXPECT_GT(level, 1500);
  EXPECT_GT(dipped, 20);
  // A gentle dip, a few tenths of a metre deep.
  EXPECT_LT(deepest, -0.2);
  EXPECT_GT(deepest, -0.5);
  // The balls land on level ground, all but the one beside the dip.
  for (int i = 0; i < 6; ++i) {
    if (i == kRollingBall) continue;
    EXPECT_NEAR(HeightAt(kBallPlaces[i][0], kBallPlaces[i][1]), floorTop_, 1e-4) << "ball place " << i;
  }
}

TEST_F(SampleTerrain, ItsHeightfieldColliderIsTheGroundWithTreeCapsules) {
  const int64_t collider = ComponentOf(contentDump_, kTerrainEntityId, 154);
  ASSERT_NE(collider, 0);
  ASSERT_EQ(contentDump_.Class(collider), "HeightfieldCollider");
  const ContentJson& fields = contentDump_.Fields(collider);
  EXPECT_EQ(fields["enabled"], 1);
  EXPECT_EQ(fields["isTrigger"], 0);
  EXPECT_EQ(fields["owner"]["localId"], kTerrainEntityId);
  EXPECT_EQ(fields["terrainData"]["file"], "assets0");
  EXPECT_EQ(fields["terrainData"]["localId"], kTerrainId);
  EXPECT_EQ(fields["createTreeColliders"], 1);
  // The terrain's collider is the only ground: every other collider of the
  // level stands on it (a block's box), none lies under the balls' places.
  for (const auto& [localId, object] : contentDump_.objects) {
    const std::string kind = (*object)["class"].get<std::string>();
    if (kind.find("Collider") == std::string::npos || localId == collider) continue;
    SCOPED_TRACE(localId);
    EXPECT_NE(kind, "HeightfieldCollider");
    const int64_t owner = (*object)["fields"]["owner"]["localId"].get<int64_t>();
    const ContentJson& at = contentDump_.Fields(ComponentOf(contentDump_, owner, 4))["position"];
    ASSERT_TRUE(at.is_object());
    for (const auto& place : kBallPlaces)
      EXPECT_GT(std::hypot(at["x"].get<double>() - place[0], at["z"].get<double>() - place[1]), 1.0)
          << contentDump_.Fields(owner)["name"];
  }
}

TEST_F(SampleTerrain, SlopesGentlyTowardsTheDipWhereOneBallLands) {
  const double x = kBallPlaces[kRollingBall][0], z = kBallPlaces[kRollingBall][1];
  // Downhill from the stored samples around the place (a half-metre step).
  const double step = 0.5;
  const double gx = (HeightAt(x + step, z) - HeightAt(x - step, z)) / (2 * step);
  const double gz = (HeightAt(x, z + step) - HeightAt(x, z - step)) / (2 * step);
  const double slope = std::atan(std::hypot(gx, gz)) * 180.0 / 3.14159265358979323846;
  EXPECT_GT(slope, 4.0);
  EXPECT_LT(slope, 20.0);
  const double towardX = kDip[0] - x, towardZ = kDip[1] - z;
  const double cosine = (-gx * towardX - gz * towardZ) / (std::hypot(gx, gz) * std::hypot(towardX, towardZ));
  EXPECT_GT(cosine, 0.9) << "downhill points into the dip";
  EXPECT_LT(HeightAt(x, z), floorTop_ - 0.02);
  // The player's own normal there leans the same way.
  const double u = (x - origin_[0]) / (scale_[0] * (width_ - 1)), v = (z - origin_[2]) / (scale_[2] * (width_ - 1));
  const Vector3 normal = terrain_->GetHeightfield().GetInterpolatedNormal(static_cast<float>(u), static_cast<float>(v));
  EXPECT_GT(normal.x * towardX + normal.z * towardZ, 0.0);
}

TEST_F(SampleTerrain, HasHillsAndAHollowBeyondTheFloor) {
  double highest = -1e9, lowest = 1e9;
  for (int32_t x = 0; x < width_; ++x) {
    for (int32_t z = 0; z < width_; ++z) {
      if (std::max(std::fabs(SampleX(x)), std::fabs(SampleZ(z))) <= kFloorHalfSide + 1.0) continue;
      highest = std::max(highest, SampleHeight(x, z));
      lowest = std::min(lowest, SampleHeight(x, z));
    }
  }
  EXPECT_GT(highest, floorTop_ + 5.0);
  EXPECT_LT(lowest, floorTop_ - 2.0);
  // Inside the grid's range, not clipped flat at its top or bottom.
  EXPECT_LT(highest, origin_[1] + scale_[1] - 0.5);
  EXPECT_GT(lowest, origin_[1] + 0.5);
}

TEST_F(SampleTerrain, LayersLieWhereTheGroundsHeightAndSteepnessPutThem) {
  const TerrainLayerSet& layers = terrain_->GetLayerSet();
  ASSERT_EQ(layers.layers.size(), 3u);
  const ContentJson& stored = assetsDump_.Fields(kTerrainId)["layers"];
  for (const ContentJson& layer : stored["layerList"])
    EXPECT_EQ(assetsDump_.Class(layer["texture"]["localId"].get<int64_t>()), "ImageTexture");
  ASSERT_EQ(stored["weightMaps"].size(), 1u);
  EXPECT_EQ(stored["weightMaps"][0]["localId"], kWeightMapId);
  auto* map = static_cast<ImageTexture*>(ReadObject(kWeightMapId, ImageTexture::kClassId));
  ASSERT_NE(map, nullptr);
  const int32_t side = map->GetDataWidth();
  ASSERT_EQ(side, 256);
  std::vector<ColorRGBA32> texels(static_cast<size_t>(side) * side);
  ASSERT_TRUE(map->GetPixels32(0, texels.data()));
  // Layer 0 grass, 1 rock on steep ground, 2 sand in hollows.
  int grass = 0, rock = 0, sand = 0;
  for (int32_t j = 0; j < side; ++j) {
    for (int32_t i = 0; i < side; ++i) {
      const ColorRGBA32 t = texels[static_cast<size_t>(j) * side + i];
      const double wx = origin_[0] + (i + 0.5) * scale_[0] * (width_ - 1) / side;
      const double wz = origin_[2] + (j + 0.5) * scale_[2] * (width_ - 1) / side;
      // The nearest sample's height and steepness.
      const auto sx = static_cast<int32_t>(std::lround((wx - origin_[0]) / scale_[0]));
      const auto sz = static_cast<int32_t>(std::lround((wz - origin_[2]) / scale_[2]));
      const double h = SampleHeight(sx, sz) - floorTop_, slope = SampleSlope(sx, sz);
      if (std::fabs(wx) < kFloorHalfSide && std::fabs(wz) < kFloorHalfSide &&
          std::hypot(wx - kDip[0], wz - kDip[1]) > kDip[2]) {
        ASSERT_EQ(t.r, 255) << "floor texel " << i << "," << j;
        ++grass;
      } else if (slope > 40.0) {
        EXPECT_GE(t.g, 200) << "steep texel " << i << "," << j << " slope " << slope;
        ++rock;
      } else if (h < -1.0 && slope < 20.0) {
        EXPECT_GE(t.b, 200) << "hollow texel " << i << "," << j << " height " << h;
        ++sand;
      }
      EXPECT_EQ(t.r + t.g + t.b + t.a, 255) << i << "," << j;
    }
  }
  EXPECT_GT(grass, 1400) << "the floor's 40 x 40 texels but the dip";
  EXPECT_GT(rock, 20);
  EXPECT_GT(sand, 20);
}

TEST_F(SampleTerrain, TreesOfTwoPrototypesWithCapsulesStandBehindTheCubeNearAndFar) {
  const ContentJson& detail = assetsDump_.Fields(kTerrainId)["detail"];
  const ContentJson& prototypes = detail["instancePrototypes"];
  ASSERT_EQ(prototypes.size(), 2u);
  for (const ContentJson& prototype : prototypes) {
    const int64_t entity = prototype["prototype"]["localId"].get<int64_t>();
    SCOPED_TRACE(entity);
    ASSERT_EQ(assetsDump_.Class(entity), "EntityObject");
    const int64_t capsule = ComponentOf(assetsDump_, entity, 136);
    ASSERT_NE(capsule, 0);
    EXPECT_EQ(assetsDump_.Class(capsule), "CapsuleColliderComponent");
    const ContentJson& c = assetsDump_.Fields(capsule);
    EXPECT_EQ(c["enabled"], 1);
    EXPECT_EQ(c["direction"], 1);
    EXPECT_GT(c["radius"].get<double>(), 0.1);
    EXPECT_GT(c["height"].get<double>(), 2.0 * c["radius"].get<double>());
    // Standing on the ground: the capsule's foot is at the entity's origin.
    EXPECT_NEAR(c["center"]["y"].get<double>() - 0.5 * c["height"].get<double>(), 0.0, 1e-6);
    const int64_t holder = ComponentOf(assetsDump_, entity, 33);
    ASSERT_NE(holder, 0);
    const int64_t mesh = assetsDump_.Fields(holder)["mesh"]["localId"].get<int64_t>();
    ASSERT_EQ(assetsDump_.Class(mesh), "MeshAsset");
    EXPECT_EQ(assetsDump_.Fields(mesh)["subMeshes"].size(), 2u) << "a trunk and a crown";
    const int64_t renderer = ComponentOf(assetsDump_, entity, 23);
    ASSERT_NE(renderer, 0);
    const ContentJson& materials = assetsDump_.Fields(renderer)["materials"];
    ASSERT_EQ(materials.size(), 2u);
    // Bark first, then leaves: the built-in vegetation shaders.
    const int64_t expectedShaders[2] = {201, 200};
    for (int m = 0; m < 2; ++m) {
      const int64_t material = materials[m]["localId"].get<int64_t>();
      ASSERT_EQ(assetsDump_.Class(material), "MaterialAsset");
      EXPECT_EQ(assetsDump_.Fields(material)["shader"]["localId"], expectedShaders[m]);
    }
  }
  const ContentJson& camera = contentDump_.Fields(kCameraTransform)["position"];
  const double cx = camera["x"].get<double>(), cy = camera["y"].get<double>(), cz = camera["z"].get<double>();
  const ContentJson& instances = detail["instances"];
  ASSERT_GE(instances.size(), 40u);
  int near = 0, far = 0, ofPrototype[2] = {0, 0};
  for (const ContentJson& tree : instances) {
    const double u = tree["position"]["x"].get<double>(), v = tree["position"]["z"].get<double>();
    const double x = origin_[0] + u * scale_[0] * (width_ - 1), z = origin_[2] + v * scale_[2] * (width_ - 1);
    const double y = origin_[1] + tree["position"]["y"].get<double>() * scale_[1];
    // Behind the cube, off the floor (clear of the balls and the walkers),
    // on the ground under it.
    EXPECT_GT(z, kFloorHalfSide);
    EXPECT_GT(std::max(std::fabs(x), std::fabs(z)), kFloorHalfSide + 0.5);
    EXPECT_NEAR(y, HeightAt(x, z), 1e-3) << x << ", " << z;
    const int index = tree["prototypeIndex"].get<int>();
    ASSERT_GE(index, 0);
    ASSERT_LT(index, 2);
    ++ofPrototype[index];
    const double distance = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz));
    if (distance < 25.0) ++near;
    if (distance > 55.0) ++far;
  }
  EXPECT_GE(near, 2);
  EXPECT_GE(far, 10) << "far enough to be drawn as cards";
  EXPECT_GE(ofPrototype[0], 10);
  EXPECT_GE(ofPrototype[1], 10);
}

TEST_F(SampleTerrain, GrassGrowsNearTheCameraAroundWhereTheBallsFall) {
  const TerrainDetailGrid& grid = terrain_->GetDetailGridConst();
  ASSERT_EQ(grid.prototypes.size(), 1u);
  EXPECT_EQ(grid.prototypes[0].meshMode, 0) << "camera-facing grass quads";
  const ContentJson& stored = assetsDump_.Fields(kTerrainId)["detail"];
  const int64_t texture = stored["prototypes"][0]["quadTexture"]["localId"].get<int64_t>();
  EXPECT_EQ(assetsDump_.Class(texture), "ImageTexture");
  ASSERT_EQ(stored["detailTextures"].size(), 1u);
  EXPECT_EQ(stored["detailTextures"][0]["localId"], texture);
  const int32_t perPatch = grid.samplesPerPatch, patches = grid.patchesPerSide;
  ASSERT_GT(patches, 0);
  const int32_t samples = perPatch * patches;
  const double side = scale_[0] * (width_ - 1);
  const auto density = [&](double x, double z) {
    const auto sx = static_cast<int32_t>((x - origin_[0]) / side * samples);
    const auto sz = static_cast<int32_t>((z - origin_[2]) / side * samples);
    const DetailPatch& patch = grid.patches[static_cast<size_t>((sz / perPatch) * patches + sx / perPatch)];
    for (size_t l = 0; l < patch.layerIds.size(); ++l) {
      if (patch.layerIds[l] != 0) continue;
      return static_cast<int>(
          patch.densities[l * perPatch * perPatch + static_cast<size_t>((sz % perPatch) * perPatch + sx % perPatch)]);
    }
    return 0;
  };
  // In view of the camera: right of the walkers, left of the cube, and
  // behind it.
  for (const auto& place : {std::pair{4.5, -2.0}, std::pair{4.0, 2.0}, std::pair{-5.0, 2.0}, std::pair{0.0, 6.0},
                            std::pair{-6.0, 8.0}}) {
    EXPECT_GT(density(place.first, place.second), 0) << place.first << ", " << place.second;
  }
  // Not where the balls land, nor in the dip, nor past the floor.
  for (const auto& place : kBallPlaces) EXPECT_EQ(density(place[0], place[1]), 0) << place[0] << ", " << place[1];
  EXPECT_EQ(density(kDip[0], kDip[1]), 0);
  EXPECT_EQ(density(0.0, 20.0), 0);
}

TEST_F(SampleTerrain, AWindSourceBlowsAcrossTheScene) {
  int sources = 0;
  for (const auto& [localId, object] : contentDump_.objects) {
    if ((*object)["class"] != "WindSourceBehaviour") continue;
    ++sources;
    const ContentJson& wind = (*object)["fields"];
    EXPECT_EQ(wind["enabled"], 1);
    EXPECT_EQ(wind["mode"], 0) << "directional: it reaches the trees and the grass alike";
    EXPECT_GT(wind["strength"].get<double>(), 0.0);
    const int64_t entity = wind["owner"]["localId"].get<int64_t>();
    EXPECT_EQ(contentDump_.Fields(entity)["activeSelf"], 1);
    // Its forward axis (the rotation applied to +z) lies across the ground.
    const ContentJson& q = contentDump_.Fields(ComponentOf(contentDump_, entity, 4))["rotation"];
    const double qx = q["x"].get<double>(), qy = q["y"].get<double>(), qz = q["z"].get<double>(),
                 qw = q["w"].get<double>();
    const double forwardY = 2.0 * (qy * qz - qw * qx);
    EXPECT_LT(std::fabs(forwardY), 0.3);
  }
  EXPECT_EQ(sources, 1);
}

}  // namespace
}  // namespace orrery::terrain_test::sample_terrain_tests
#endif
