// The navigation data asset: its stored form in every archive kind (the set
// image in the file's byte order, converted by the swapped reader), the
// runtime it builds, the triangulation export, the heights its provider
// gives, the queries for scripts, and the content tool's walkable member
// built, dumped and built again in both byte orders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "NavObjectTestSupport.h"
#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"
#include "core/archive/ArchiveTestSupport.h"
#include "core/archive/NamedFieldReader.h"
#include "core/archive/ReferenceRemapper.h"
#include "core/objects/ReportCapture.h"
#include "navigation/NavAreaTableManager.h"
#include "navigation/NavMeshHeightProvider.h"
#include "navigation/runtime/NavGeometry.h"

namespace orrery::navigation_data_asset_tests {
namespace {

using namespace nav_test;
using archive_test::Put;
using archive_test::ReadRecord;
using archive_test::WriteRecord;
using orrery::testing::ReportCapture;

// Fills navigation data assets from built set images or hand-written records, rebuilds their
// runtime, and asks the resulting mesh and query for paths, rays, samples, edges, heights and
// triangles. Expected bytes come from the set image builder or from words put one by one, so the
// asset's reading and writing are measured against something other than itself. Data given by a
// reader or by SetMeshData shows in the mesh and query after RebuildRuntime, which is why those
// calls come in that order. The last tests go through the content tool, which turns a text
// description into stored bytes and back.
constexpr float kInf = std::numeric_limits<float>::infinity();

class NavDataAsset : public ::testing::Test {
 protected:
  void SetUp() override { EnsureNavObjectModel(); }
  void TearDown() override {
    // Objects are destroyed in the order they were kept. A test that destroys an asset itself must
    // not pass it to Keep, or it would be destroyed a second time here.
    for (ObjectBase* object : made_) DestroyObjectAndFree(object);
  }
  // Hands the same pointer back, so that making an asset and registering it for TearDown fit in
  // one expression.
  NavigationMeshDataAsset* Keep(NavigationMeshDataAsset* asset) {
    made_.push_back(asset);
    return asset;
  }
  // An asset that was given no image and no RebuildRuntime call, for tests that fill it through a
  // reader or the setters.
  NavigationMeshDataAsset* Blank() { return Keep(ProduceObjectOfClass<NavigationMeshDataAsset>()); }
  std::vector<ObjectBase*> made_;
};

// The record of a name, a set image and height sources in either byte order,
// written here word by word (not by the asset).
std::vector<uint8_t> HandWrittenRecord(const std::string& name, const std::vector<uint8_t>& image,
                                       const std::vector<NavHeightSource>& sources, bool swapped) {
  std::vector<uint8_t> out;
  // The count is the name's length without a terminating zero. "Yard" takes 4 + 4 bytes and needs
  // no padding; "Court" takes 4 + 5 = 9 and is padded with three zeros to 12.
  Put(out, static_cast<uint32_t>(name.size()), swapped);
  out.insert(out.end(), name.begin(), name.end());
  while (out.size() % 4 != 0) out.push_back(0);
  // Padding is reckoned from the start of the record, so this count begins on a multiple of four
  // whatever the name's length.
  Put(out, static_cast<uint32_t>(image.size()), swapped);
  // The image is copied as it stands. The flag turns only the words put here, so the caller must
  // pass an image that is already in the record's byte order.
  out.insert(out.end(), image.begin(), image.end());
  while (out.size() % 4 != 0) out.push_back(0);
  Put(out, static_cast<uint32_t>(sources.size()), swapped);
  for (const NavHeightSource& s : sources) {
    Put(out, s.position.x, swapped);
    Put(out, s.position.y, swapped);
    Put(out, s.position.z, swapped);
    // A reference takes two words, the instance id and a zero, which brings a source to 12 + 8 =
    // 20 bytes.
    Put(out, static_cast<int32_t>(s.object.instanceId), swapped);
    Put(out, int32_t{0}, swapped);
  }
  return out;
}

// The coordinates are exact in binary floating point, so they can be compared with plain equality
// after a round trip. The two ids differ, which makes a change of order visible.
std::vector<NavHeightSource> TwoSources() {
  std::vector<NavHeightSource> sources(2);
  sources[0].position = Vector3(1.0f, 2.0f, 3.0f);
  sources[0].object.instanceId = 1234;
  sources[1].position = Vector3(-4.0f, 0.5f, 8.0f);
  sources[1].object.instanceId = 5678;
  return sources;
}

TEST_F(NavDataAsset, TheNativeRecordHoldsTheNameTheImageAndTheSourcesInOrder) {
  NavigationMeshDataAsset* asset = Keep(MakeAsset(FloorDescription(), "Yard"));
  asset->MutableHeightSources() = TwoSources();
  const std::vector<uint8_t> written = WriteRecord(*asset);
  // Comparing the whole record also catches an extra field, missing padding or a different order,
  // which checks of single fields would let through.
  EXPECT_EQ(written, HandWrittenRecord("Yard", asset->GetMeshData(), TwoSources(), false));
}

TEST_F(NavDataAsset, TheSwappedWriterStoresTheImageInTheOtherByteOrderAsTheBuilderWritesIt) {
  // Columns and rows differ, so exchanging the two would change the image.
  const NavBuildDescription d = FloorDescription(6, 5);
  NavigationMeshDataAsset* asset = Keep(MakeAsset(d, "Yard"));
  const std::vector<uint8_t> written = WriteRecord(*asset, kArchiveSwapped);
  // The second argument asks the builder for the image in big-endian order, the order the swapped
  // writer has to produce on a little-endian machine.
  const std::vector<uint8_t> bigImage = BuildSetImage(d, true);
  // Twelve bytes precede the image: the name's count, its four letters and the image's count. The
  // check also keeps the comparison below from running past the end of a record that came out too
  // short.
  ASSERT_GE(written.size(), 12 + bigImage.size());
  // Name "Yard" (4 + 4 bytes), then the image's count and bytes; the count
  // itself is turned later by the file's layout, the image is not.
  EXPECT_TRUE(std::equal(bigImage.begin(), bigImage.end(), written.begin() + 12));
  // The writer has to convert a copy. Turning the asset's bytes in place would leave it unable to
  // build its own runtime afterwards.
  EXPECT_EQ(asset->GetMeshData(), BuildSetImage(d, false)) << "the asset's own bytes stay native";
}

// One byte order to read from; the name becomes the suffix of the test's name.
struct ReadCase {
  const char* name;
  bool swapped;
};

class NavDataAssetRead : public NavDataAsset, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(NavDataAssetRead, ReadsTheImageNativeAndTheSourcesOneByOne) {
  const bool swapped = GetParam().swapped;
  const NavBuildDescription d = FloorDescription(5, 7);
  // Image and words are made in the same order, as in a real file of that order. A reader that
  // turned only one of the two would fail here.
  const std::vector<uint8_t> bytes = HandWrittenRecord("Court", BuildSetImage(d, swapped), TwoSources(), swapped);
  NavigationMeshDataAsset* asset = Blank();
  // Capturing starts before the read, so a report made while converting the image is counted.
  ReportCapture reports;
  // The returned count is held against the record's full size, which shows that the padding and
  // the second word of each reference were consumed too.
  const uint32_t used = swapped ? ReadRecord<SwappedBinaryObjectReader>(bytes, *asset, kArchiveSwapped)
                                : ReadRecord<BinaryObjectReader>(bytes, *asset);
  EXPECT_EQ(used, bytes.size());
  EXPECT_EQ(reports.Count(), 0u);
  EXPECT_STREQ(asset->GetName(), "Court");
  // The expected image is native in both cases: the plain reader takes it over and the swapped
  // reader has to convert it.
  EXPECT_EQ(asset->GetMeshData(), BuildSetImage(d, false));
  ASSERT_EQ(asset->GetHeightSources().size(), 2u);
  // The second source is the one examined, because it comes out right only if the first was read
  // with its full length.
  EXPECT_EQ(asset->GetHeightSources()[1].position, Vector3(-4.0f, 0.5f, 8.0f));
  EXPECT_EQ(asset->GetHeightSources()[1].object.instanceId, 5678);
  // Reading fills in the data only; this separate call makes the mesh, and so shows that the
  // converted image is usable and not merely equal.
  asset->RebuildRuntime();
  ASSERT_NE(asset->GetNavigationMesh(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, NavDataAssetRead,
                         ::testing::Values(ReadCase{"Native", false}, ReadCase{"Swapped", true}),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST_F(NavDataAsset, ABigEndianImageAnswersEveryQueryAsTheLittleEndianOne) {
  NavBuildDescription d = FloorDescription(8, 8);
  // The four middle cells are taken out, leaving a square gap from 3 to 5 on both axes. The path
  // from corner to corner must bend round it, and the ray further down has a wall in its way.
  d.tiles[0].cellRects[0].holes = {{3, 3}, {3, 4}, {4, 3}, {4, 4}};
  const std::vector<uint8_t> big = HandWrittenRecord("B", BuildSetImage(d, true), {}, true);
  NavigationMeshDataAsset* fromBig = Blank();
  ReadRecord<SwappedBinaryObjectReader>(big, *fromBig, kArchiveSwapped);
  fromBig->RebuildRuntime();
  // Built from the same description but without passing through a record, so any difference in the
  // answers comes from the stored form or its conversion.
  NavigationMeshDataAsset* native = Keep(MakeAsset(d));
  ASSERT_NE(fromBig->GetNavigationQuery(), nullptr);
  const nav::NavQueryFilter filter;
  NavPath a;
  NavPath b;
  EXPECT_EQ(native->CalculatePath(Vector3(0.5f, 0, 0.5f), Vector3(7.5f, 0, 7.5f), filter, a),
            fromBig->CalculatePath(Vector3(0.5f, 0, 0.5f), Vector3(7.5f, 0, 7.5f), filter, b));
  EXPECT_EQ(a.count, b.count);
  // Polygon references can be compared across the two assets because both meshes are built from
  // the same tile in the same slot.
  EXPECT_TRUE(std::equal(a.polygons, a.polygons + a.count, b.polygons));
  NavHit ha;
  NavHit hb;
  // The ray runs along z = 3.5 from x = 0.5 and meets the gap at x = 3, so the comparison covers a
  // real hit and not just two rays that reach their ends.
  EXPECT_EQ(native->Raycast(Vector3(0.5f, 0, 3.5f), Vector3(7.5f, 0, 3.5f), ha, filter),
            fromBig->Raycast(Vector3(0.5f, 0, 3.5f), Vector3(7.5f, 0, 3.5f), hb, filter));
  // Exact equality is meant here: the same numbers go through the same arithmetic, so even the
  // last bit has to agree.
  EXPECT_EQ(ha.position, hb.position);
  EXPECT_EQ(ha.distance, hb.distance);
}

// A script's surface ray exactly along an edge two cells share, out past
// the floor's end (4 x 4 unit cells): it hits the floor's edge, as a ray a
// centimetre beside it does.
TEST_F(NavDataAsset, ARayAlongASharedCellEdgeHitsTheFloorsEdge) {
  NavigationMeshDataAsset* asset = Keep(MakeAsset(FloorDescription(4, 4)));
  const nav::NavQueryFilter filter;
  struct Ray {
    // The across vector is the unit direction that moves the ray sideways off the shared edge;
    // wall is where the unmoved ray meets the floor's border.
    Vector3 start, end, across, wall;
  };
  const Ray rays[] = {
      {Vector3(0.5f, 0, 1), Vector3(10, 0, 1), Vector3(0, 0, 1), Vector3(4, 0, 1)},
      {Vector3(3.5f, 0, 2), Vector3(-6, 0, 2), Vector3(0, 0, 1), Vector3(0, 0, 2)},
      {Vector3(1, 0, 0.5f), Vector3(1, 0, 10), Vector3(1, 0, 0), Vector3(1, 0, 4)},
      {Vector3(3, 0, 3.5f), Vector3(3, 0, -6), Vector3(1, 0, 0), Vector3(3, 0, 0)},
  };
  // The four rays run towards +x, -x, +z and -z, and each is cast on the edge and to either side
  // of it, twelve casts in all.
  for (const Ray& r : rays) {
    for (float side : {-0.01f, 0.0f, 0.01f}) {
      // Start, end and expected point move together. The third ray shifted by 0.01 runs along x =
      // 1.01 and must hit at (1.01, 0, 4).
      const Vector3 shift = r.across * side;
      // A fresh hit for each cast, so that no result is carried over from the one before.
      NavHit hit;
      ASSERT_TRUE(asset->Raycast(r.start + shift, r.end + shift, hit, filter))
          << r.start.x << ", " << r.start.z << " shifted " << side;
      // The tolerance is a hundredth of the shift, so a hit that slid back onto the shared edge
      // would be noticed.
      EXPECT_NEAR(hit.position.x, r.wall.x + shift.x, 1e-4f) << r.start.x << ", " << r.start.z << " shifted " << side;
      EXPECT_NEAR(hit.position.z, r.wall.z + shift.z, 1e-4f) << r.start.x << ", " << r.start.z << " shifted " << side;
      EXPECT_EQ(hit.hit, 1);
    }
  }
}

TEST_F(NavDataAsset, ASwappedImageThatCannotBeConvertedIsReportedOnceAndKeptAsRead) {
  std::vector<uint8_t> image = BuildSetImage(FloorDescription(), true);
  image.resize(image.size() - 7);  // cut short: the last tile does not fit
  const std::vector<uint8_t> bytes = HandWrittenRecord("Cut", image, {}, true);
  NavigationMeshDataAsset* asset = Blank();
  ReportCapture reports;
  ReadRecord<SwappedBinaryObjectReader>(bytes, *asset, kArchiveSwapped);
  // Asserted, not just expected, because the next line indexes the first report.
  ASSERT_EQ(reports.Count(), 1u);
  // The name stands before the image in the record, so it is already there for the report when the
  // conversion fails.
  EXPECT_NE(reports.Reports()[0].text.find("Cut"), std::string::npos);
  // The bytes must be the cut image exactly, still big-endian. A conversion that gave up halfway
  // and left some words turned would show here.
  EXPECT_EQ(asset->GetMeshData(), image);
  // The kept bytes are still in the file's order: no mesh is made of them,
  // and that report stays the only one.
  asset->RebuildRuntime();
  EXPECT_EQ(asset->GetNavigationMesh(), nullptr);
  EXPECT_EQ(asset->GetNavigationQuery(), nullptr);
  EXPECT_EQ(reports.Count(), 1u);
  // Data given afterwards is this machine's again.
  asset->SetMeshData(BuildSetImage(FloorDescription()));
  asset->RebuildRuntime();
  EXPECT_NE(asset->GetNavigationMesh(), nullptr);
  EXPECT_EQ(reports.Count(), 1u);
}

// Answers each id with a different one and notes the order of the questions. Adding 2 lets a test
// tell a reference that was written back from one that was merely visited: 1234 becomes 1236.
class RecordingRemap final : public ReferenceRemapFunctor {
 public:
  InstanceId Remap(InstanceId id, uint32_t) override {
    seen.push_back(id);
    return id + 2;
  }
  std::vector<InstanceId> seen;
};

TEST_F(NavDataAsset, TheRemapperVisitsEveryHeightSource) {
  NavigationMeshDataAsset* asset = Blank();
  asset->MutableHeightSources() = TwoSources();
  RecordingRemap remap;
  ReferenceRemapper remapper(0, true);
  remapper.SetFunctor(&remap);
  // One Transfer does both parts of the work: it asks the functor for each reference and stores
  // the answer in its place. The ids need no living objects behind them.
  asset->Transfer(remapper);
  EXPECT_EQ(remap.seen, (std::vector<InstanceId>{1234, 5678}));
  EXPECT_EQ(asset->GetHeightSources()[0].object.instanceId, 1236);
  EXPECT_EQ(asset->GetHeightSources()[1].object.instanceId, 5680);
}

TEST_F(NavDataAsset, HeightSourcesNamingNothingOrAnotherClassAreReportedAndDropped) {
  NavigationMeshDataAsset* notTerrain = Blank();
  NavigationMeshDataAsset* asset = Blank();
  // The third source keeps the null reference it gets from resize. Naming nothing is allowed, so
  // three sources give only two reports.
  asset->MutableHeightSources().resize(3);
  // This id leads to a living object, so the lookup succeeds and the source must be turned down
  // for its class. The next one fails in the lookup itself.
  asset->MutableHeightSources()[0].object.instanceId = notTerrain->GetInstanceId();
  asset->MutableHeightSources()[1].object.instanceId = 999998;  // nothing there
  ReportCapture reports;
  asset->CheckHeightSources();
  EXPECT_EQ(reports.Count(), 2u);
  // A rejected source ends up with a null reference, so later height lookups do not meet the bad
  // id again.
  for (const NavHeightSource& source : asset->GetHeightSources()) EXPECT_TRUE(source.object.IsNull());
  for (const auto& report : reports.Reports())
    EXPECT_NE(report.text.find(kNavHeightSourcesField), std::string::npos) << report.text;
}

// --- The runtime ---

TEST_F(NavDataAsset, RebuildingBuildsAMeshAQueryOf2048NodesAndExtentsFromTileZero) {
  NavigationMeshDataAsset* asset = Keep(MakeAsset(FloorDescription()));
  ASSERT_NE(asset->GetNavigationMesh(), nullptr);
  ASSERT_NE(asset->GetNavigationQuery(), nullptr);
  EXPECT_EQ(asset->GetNavigationQuery()->GetNodePool()->GetMaxNodes(), 2048);
  EXPECT_EQ(asset->GetQueryExtents(), Vector3(0.5f, 2.0f, 0.5f));
}

TEST_F(NavDataAsset, EmptyDataGivesNoMeshAndKeepsTheExtents) {
  NavigationMeshDataAsset* asset = Keep(MakeAsset(FloorDescription()));
  // The asset already had a runtime and extents from MakeAsset. Starting from there shows what
  // emptying takes away and what it leaves.
  asset->SetMeshData({});
  ReportCapture reports;
  asset->RebuildRuntime();
  EXPECT_EQ(asset->GetNavigationMesh(), nullptr);
  EXPECT_EQ(asset->GetNavigationQuery(), nullptr);
  // These are the extents read from tile zero of the former mesh; with no tile to read from, the
  // old values stay.
  EXPECT_EQ(asset->GetQueryExtents(), Vector3(0.5f, 2.0f, 0.5f));
  // Having no data is an ordinary state and not an error, unlike the damaged images of the next
  // test.
  EXPECT_EQ(reports.Count(), 0u);
}

struct RefusedCase {
  const char* name;
  // Cut and corruption are separate; a case that uses only one gives 0 or -1 for the other.
  int cut;            // bytes taken off the end
  int corruptOffset;  // -1: none
  const char* says;   // what the report names
};

class NavDataAssetRefused : public NavDataAsset, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(NavDataAssetRefused, AnImageTheMeshRefusesGivesOneReportAndNoRuntime) {
  std::vector<uint8_t> image = BuildSetImage(FloorDescription());
  const RefusedCase& c = GetParam();
  // Cutting comes first, so a corrupt offset has to lie inside what is left of the image.
  image.resize(image.size() - static_cast<size_t>(c.cut));
  // Exclusive or with a value other than zero changes the byte whatever it held, so the case
  // cannot turn into a valid image by chance.
  if (c.corruptOffset >= 0) image[static_cast<size_t>(c.corruptOffset)] ^= 0x5A;
  NavigationMeshDataAsset* asset = Blank();
  asset->SetName("Broken");
  asset->SetMeshData(image);
  ReportCapture reports;
  asset->RebuildRuntime();
  EXPECT_EQ(asset->GetNavigationMesh(), nullptr);
  EXPECT_EQ(asset->GetNavigationQuery(), nullptr);
  ASSERT_EQ(reports.Count(), 1u);
  EXPECT_NE(reports.Reports()[0].text.find("Broken"), std::string::npos);
  EXPECT_NE(reports.Reports()[0].text.find(c.says), std::string::npos) << reports.Reports()[0].text;
}

// Each case fails at a different stage and the expected text tells which. WrongMagic turns the
// first byte from 0x54 into 0x0E, so the image is refused before its tiles matter.
INSTANTIATE_TEST_SUITE_P(
    Images, NavDataAssetRefused,
    ::testing::Values(RefusedCase{"ATileTheMeshRefuses", 0, 48, "tile"},
                      RefusedCase{"CutShort", 9, -1, "past the end"},
                      RefusedCase{"WrongMagic", 0, 0, "not a navigation set image"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST_F(NavDataAsset, AnImageCutInsideItsHeaderIsRefused) {
  NavigationMeshDataAsset* asset = Blank();
  asset->SetName("Stub");
  // These are the first three bytes of the little-endian magic without the fourth. The length has
  // to be tested before the magic is read, and the report must speak of the header's size.
  asset->SetMeshData({0x54, 0x45, 0x53});
  ReportCapture reports;
  asset->RebuildRuntime();
  EXPECT_EQ(asset->GetNavigationMesh(), nullptr);
  ASSERT_EQ(reports.Count(), 1u);
  EXPECT_NE(reports.Reports()[0].text.find("shorter than its header"), std::string::npos);
}

TEST_F(NavDataAsset, EmptyDataDetachesTheCrowdThatUsedTheFormerMesh) {
  NavigationMeshManager* manager = GetNavigationMeshManager();
  ASSERT_NE(manager, nullptr);
  NavigationMeshDataAsset* asset = Keep(MakeAsset(FloorDescription()));
  // The manager is handed the addresses of the asset's mesh and of its source list, so it depends
  // on the asset telling it when the mesh goes away.
  manager->AttachNavMesh(asset->GetNavigationMesh(), &asset->GetHeightSources());
  ASSERT_EQ(manager->GetCrowdNavMesh(), asset->GetNavigationMesh());
  asset->SetMeshData({});
  // The crowd is let go during the rebuild. If it were not, it would go on pointing at a mesh the
  // asset has given up.
  asset->RebuildRuntime();
  EXPECT_EQ(manager->GetCrowdQuery(), nullptr);
  EXPECT_EQ(manager->GetCrowdNavMesh(), nullptr);
}

TEST_F(NavDataAsset, DestroyingTheAssetDetachesItsMeshFirst) {
  NavigationMeshManager* manager = GetNavigationMeshManager();
  // Not passed to Keep, because the test destroys the asset itself.
  NavigationMeshDataAsset* asset = MakeAsset(FloorDescription());
  manager->AttachNavMesh(asset->GetNavigationMesh(), &asset->GetHeightSources());
  ASSERT_NE(manager->GetCrowdQuery(), nullptr);
  DestroyObjectAndFree(asset);
  // The manager outlives the asset, so a query still set at this point would refer to a destroyed
  // mesh.
  EXPECT_EQ(manager->GetCrowdQuery(), nullptr);
}

// --- Triangulation ---

TEST_F(NavDataAsset, APentagonGivesThreeTrianglesAndFiveVertices) {
  // A floor of 0 x 0 cells leaves the tile without polygons of its own, so the pentagon is the
  // only one to be triangulated.
  NavBuildDescription d = FloorDescription(0, 0);
  NavBuildPolygon pentagon;
  pentagon.verts = {{2, 0, 0}, {0, 0, 2}, {2, 0, 4}, {4, 0, 3}, {4, 0, 1}};
  d.tiles[0].polygons.push_back(pentagon);
  NavigationMeshDataAsset* asset = Keep(MakeAsset(d));
  // Both vectors start with sizes that do not fit the answer, which shows that the call sets their
  // length itself and does not append to them.
  std::vector<Vector3> vertices(3);
  std::vector<int32_t> indices(5);
  asset->BuildTriangulation(vertices, indices);
  EXPECT_EQ(vertices.size(), 5u);
  // A polygon is split as a fan from its first vertex: n corners give n - 2 triangles, here 3
  // triangles and 9 indices, each triangle starting at 0.
  EXPECT_EQ(indices, (std::vector<int32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4}));
}

TEST_F(NavDataAsset, PolygonsSharingAnEdgeGetTheirOwnVertexCopiesAndLinksAreLeftOut) {
  NavBuildDescription d = FloorDescription(2, 1);
  NavBuildOffMeshLink link;
  link.start = {0.5f, 0, 0.5f};
  link.end = {1.5f, 0, 0.5f};
  d.tiles[0].offMeshLinks.push_back(link);
  NavigationMeshDataAsset* asset = Keep(MakeAsset(d));
  std::vector<Vector3> vertices;
  std::vector<int32_t> indices;
  asset->BuildTriangulation(vertices, indices);
  // Two square cells with four corners each give 8 vertices, and two triangles for each cell give
  // 12 indices. The link would raise both numbers if it were counted as a polygon.
  EXPECT_EQ(vertices.size(), 8u);
  EXPECT_EQ(indices.size(), 12u);
  int onSharedEdge = 0;
  for (const Vector3& v : vertices) onSharedEdge += v.x == 1.0f;
  // The shared edge at x = 1 has two ends and both cells bring their own copy of each, hence four.
  // Merged vertices would give two.
  EXPECT_EQ(onSharedEdge, 4);
}

TEST_F(NavDataAsset, TriangulatedHeightsComeFromThePolygonHeights) {
  // A square whose detail surface rises to 1 at an inner vertex: its
  // corners keep their own heights from the detail surface.
  NavBuildDescription d = FloorDescription(0, 0);
  NavBuildPolygon square;
  square.verts = {{0, 0.5f, 0}, {0, 0.5f, 2}, {2, 0.5f, 2}, {2, 0.5f, 0}};
  d.tiles[0].polygons.push_back(square);
  NavigationMeshDataAsset* asset = Keep(MakeAsset(d));
  std::vector<Vector3> vertices;
  std::vector<int32_t> indices;
  asset->BuildTriangulation(vertices, indices);
  ASSERT_EQ(vertices.size(), 4u);
  const nav::NavigationQuery* query = asset->GetNavigationQuery();
  // A reference is the tile's base combined with the polygon's index. The square has index 0, so
  // the base itself names it.
  const nav::NavPolyRef ref = asset->GetNavigationMesh()->GetPolyRefBase(asset->GetNavigationMesh()->GetTile(0));
  for (const Vector3& v : vertices) {
    float h = -1.0f;
    // The vertex is passed by the address of its x, which relies on x, y and z lying next to each
    // other as three floats.
    EXPECT_EQ(query->GetPolyHeight(ref, &v.x, &h), nav::Success);
    EXPECT_FLOAT_EQ(v.y, h);
    EXPECT_FLOAT_EQ(v.y, 0.5f);
  }
}

// --- The height provider ---

struct HeightCase {
  const char* name;
  // When false, the provider is asked with reference 0, which names no polygon.
  bool detail;       // the query answers detail heights (the point lies on the floor)
  int sources;       // planes given: 0, 1 or 2
  float pointY;      // y of the asked point
  // Also filled in when the status is Failure, because the provider then writes the point's own
  // height.
  float expected;
  nav::NavStatus status;
};

class NavHeights : public NavDataAsset, public ::testing::WithParamInterface<HeightCase> {};

// The floor at y = 0 (climb tolerance 0.4, raise 0.4 x the factor); the
// planes at y = 0.3 + 0.0 x and y = -0.2.
TEST_P(NavHeights, TheNearerOfDetailAndSourceWinsFromTheRaisedPoint) {
  const HeightCase& c = GetParam();
  NavigationMeshDataAsset* asset = Keep(MakeAsset(FloorDescription(4, 4)));
  std::vector<NavHeightSource> sources;
  // For the plane terrain used here the source's position carries the plane: its x is the height,
  // 0.3 for the first source and -0.2 for the second.
  if (c.sources >= 1) sources.push_back(NavHeightSource{Vector3(0.3f, 0.0f, 0.0f), ObjectRef()});
  if (c.sources >= 2) sources.push_back(NavHeightSource{Vector3(-0.2f, 0.0f, 0.0f), ObjectRef()});
  PlaneTerrainQuery terrain;
  // The terrain is declared before the scope, so it is destroyed after it and the scope does not
  // outlast what it points to.
  TerrainQueryScope scope(&terrain);
  NavMeshHeightProvider provider;
  // The cases reckon with an offset of 0.5. A point at 0.1 is raised to 0.6, where the plane at
  // 0.3 is 0.3 away and the floor at 0 is 0.6 away, so the plane wins.
  const float offset = 0.4f * nav::kHeightOffsetFactor;
  // Init is given addresses, so the source list and the asset have to live as long as the provider
  // is asked.
  provider.Init(asset->GetNavigationQuery(), &sources, offset);
  const nav::NavPolyRef ref = c.detail ? asset->GetNavigationMesh()->GetPolyRefBase(asset->GetNavigationMesh()->GetTile(0)) : 0;
  const float pos[3] = {0.5f, c.pointY, 0.5f};
  // No case expects 123, so a height the provider did not write would be noticed.
  float h = 123.0f;
  EXPECT_EQ(provider.GetHeight(ref, pos, &h), c.status);
  EXPECT_FLOAT_EQ(h, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NavHeights,
    ::testing::Values(
        // Neither: the point's own height and Failure.
        HeightCase{"Neither", false, 0, 0.25f, 0.25f, nav::Failure},
        HeightCase{"DetailOnly", true, 0, 0.1f, 0.0f, nav::Success},
        // The plane at 0.3 lies below the raised point 0.3 + 0.5.
        HeightCase{"SourceOnly", false, 1, 0.3f, 0.3f, nav::Success},
        // Raised to 0.6: the plane at 0.3 is nearer than the floor.
        HeightCase{"SourceNearer", true, 1, 0.1f, 0.3f, nav::Success},
        // Raised to 0.5 - 0.5 = 0: the floor wins against the plane at 0.3.
        // Raised to 0.1: the floor is nearer than the plane at -0.2 (the
        // plane at 0.3 lies above the point and does not count).
        HeightCase{"DetailNearer", true, 2, -0.4f, 0.0f, nav::Success},
        // Of two planes below the raised point the higher one counts.
        HeightCase{"LargestSourceBelow", false, 2, 0.3f, 0.3f, nav::Success},
        // Raised to 0.1: only the plane at -0.2 is below it.
        HeightCase{"SourceAboveIsIgnored", false, 2, -0.4f, -0.2f, nav::Success}),
    [](const ::testing::TestParamInfo<HeightCase>& info) { return std::string(info.param.name); });

TEST_F(NavDataAsset, AHeightExactlyBetweenDetailAndSourceTakesTheSource) {
  // Raised by 0.25 the point lies at -0.5: the floor (0) above it and the
  // plane at -1 below it are both 0.5 away.
  NavigationMeshDataAsset* asset = Keep(MakeAsset(FloorDescription(4, 4)));
  std::vector<NavHeightSource> sources{NavHeightSource{Vector3(-1.0f, 0.0f, 0.0f), ObjectRef()}};
  PlaneTerrainQuery terrain;
  TerrainQueryScope scope(&terrain);
  NavMeshHeightProvider provider;
  // The offset and all heights here are exact in binary, so the two distances are truly equal.
  // With a value such as 0.1, rounding and not the tie rule would pick the winner.
  provider.Init(asset->GetNavigationQuery(), &sources, 0.25f);
  const nav::NavPolyRef ref = asset->GetNavigationMesh()->GetPolyRefBase(asset->GetNavigationMesh()->GetTile(0));
  const float pos[3] = {0.5f, -0.75f, 0.5f};
  float h = 123.0f;
  EXPECT_EQ(provider.GetHeight(ref, pos, &h), nav::Success);
  EXPECT_FLOAT_EQ(h, -1.0f);
  // One source means one question to the terrain.
  EXPECT_EQ(terrain.calls, 1);
}

TEST_F(NavDataAsset, AmongOverlappingDetailTrianglesTheOneNearestTheRaisedPointCounts) {
  // Two layers of detail surface for one polygon: a triangle pair at y = 0
  // and, through detail vertices, a second pair at y = 2 over the same area.
  NavBuildDescription d = FloorDescription(0, 0);
  NavBuildPolygon square;
  square.verts = {{0, 0, 0}, {0, 0, 2}, {2, 0, 2}, {2, 0, 0}};
  // Detail vertices are numbered on from the polygon's own corners, so these four become 4 to 7.
  square.detailVerts = {{0, 2, 0}, {0, 2, 2}, {2, 2, 2}, {2, 2, 0}};
  // The first two triangles use the corners 0 to 3 and lie at y = 0; the last two use 4 to 7 and
  // lie at y = 2.
  square.detailTris = {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}};
  d.tiles[0].polygons.push_back(square);
  d.tiles[0].tileFlags = nav::kTileFlagOverlappingDetail;
  NavigationMeshDataAsset* asset = Keep(MakeAsset(d));
  NavMeshHeightProvider provider;
  // Without a source list only the detail surface can answer, so the terrain has no part in the
  // choice.
  provider.Init(asset->GetNavigationQuery(), nullptr, 0.5f);
  const nav::NavPolyRef ref = asset->GetNavigationMesh()->GetPolyRefBase(asset->GetNavigationMesh()->GetTile(0));
  struct Case {
    float y;
    float expected;
  };
  // The answer changes where the raised point passes y = 1, halfway between the layers. From 0.4
  // it is raised to 0.9, nearer to 0; from 0.6 it is raised to 1.1, nearer to 2.
  for (const Case& c : {Case{0.0f, 0.0f}, Case{0.4f, 0.0f}, Case{0.6f, 2.0f}, Case{1.8f, 2.0f}, Case{3.0f, 2.0f}}) {
    // The point is off the diagonal x = z along which both squares are split, so it lies inside
    // one triangle of each layer and not on an edge.
    const float pos[3] = {0.7f, c.y, 1.1f};
    float h = -9.0f;
    EXPECT_EQ(provider.GetHeight(ref, pos, &h), nav::Success) << c.y;
    EXPECT_FLOAT_EQ(h, c.expected) << c.y;
  }
}

// --- Queries for scripts ---

TEST_F(NavDataAsset, APathToAnUnreachableIslandComesBackPartialToTheNearestReachablePolygon) {
  NavBuildDescription d = FloorDescription(3, 1);
  NavBuildCellRect island;
  // The floor ends at x = 3 and the island begins at x = 6, so no polygon of the one touches the
  // other.
  island.minX = 6.0f;
  island.columns = 2;
  island.rows = 1;
  d.tiles[0].cellRects.push_back(island);
  NavigationMeshDataAsset* asset = Keep(MakeAsset(d));
  NavPath path;
  const int32_t count = asset->CalculatePath(Vector3(0.5f, 0, 0.5f), Vector3(7.5f, 0, 0.5f), nav::NavQueryFilter(), path);
  EXPECT_EQ(count, 3);
  // A partial path has status 1; a complete one has 0.
  EXPECT_EQ(path.status, 1);
  EXPECT_EQ(path.count, 3);
  const nav::NavPolyRef base = asset->GetNavigationMesh()->GetPolyRefBase(asset->GetNavigationMesh()->GetTile(0));
  // Cells are numbered along x, so the path runs through the indices 0, 1 and 2 of the tile.
  EXPECT_EQ(path.polygons[0], base | 0u);
  EXPECT_EQ(path.polygons[2], base | 2u);  // the cell nearest to the island
  // The path keeps the mesh's change counter from the time of the search, which lets a later user
  // see whether the mesh has changed since.
  EXPECT_EQ(path.meshChangeCounter, asset->GetNavigationMesh()->GetChangeCounter());
  // The end stays the point the caller asked for, although the last polygon does not contain it.
  EXPECT_EQ(path.end, Vector3(7.5f, 0, 0.5f));
}

TEST_F(NavDataAsset, ARayThatReachesItsEndReportsNoHitAndTheWholeLength) {
  NavigationMeshDataAsset* asset = Keep(MakeAsset(FloorDescription(8, 8)));
  NavHit hit;
  const Vector3 start(0.5f, 0.3f, 0.5f);
  const Vector3 end(6.5f, 0.0f, 4.5f);
  EXPECT_FALSE(asset->Raycast(start, end, hit, nav::NavQueryFilter()));
  EXPECT_EQ(hit.hit, 0);
  EXPECT_EQ(hit.position, end);
  // The distance is measured in space, with the drop of 0.3 from start to end included:
  // sqrt(52.09), not the flat sqrt(52).
  EXPECT_FLOAT_EQ(hit.distance, std::sqrt(36.0f + 0.09f + 16.0f));
}

TEST_F(NavDataAsset, SamplingFartherThanTheLimitGivesTheInfinitePosition) {
  NavigationMeshDataAsset* asset = Keep(MakeAsset(FloorDescription(4, 4)));
  NavHit hit;
  // The floor ends at x = 4, so this point is 6 away with a limit of 2. The second point, at x =
  // 5, is 1 away and is found.
  EXPECT_FALSE(asset->SamplePosition(Vector3(10.0f, 0.0f, 2.0f), hit, nav::NavQueryFilter(), 2.0f));
  EXPECT_EQ(hit.position, Vector3(kInf, kInf, kInf));
  EXPECT_EQ(hit.distance, kInf);
  EXPECT_EQ(hit.hit, 0);
  // The same hit is used again, so success has to replace every infinity the failed call left in
  // it.
  EXPECT_TRUE(asset->SamplePosition(Vector3(5.0f, 0.0f, 2.0f), hit, nav::NavQueryFilter(), 2.0f));
  EXPECT_EQ(hit.position, Vector3(4.0f, 0.0f, 2.0f));
  EXPECT_FLOAT_EQ(hit.distance, 1.0f);
}

TEST_F(NavDataAsset, WithoutAQueryEveryScriptQueryFailsAndLeavesItsOutputs) {
  NavigationMeshDataAsset* asset = Blank();
  NavPath path;
  // The outputs are given odd values beforehand, which makes any write by a failing query visible.
  path.count = 7;
  path.status = 0;
  NavHit hit;
  hit.distance = 42.0f;
  Vector3 corners[4];
  corners[0] = Vector3(9, 9, 9);
  const nav::NavQueryFilter filter;
  EXPECT_EQ(asset->CalculatePath(Vector3(), Vector3(1, 0, 1), filter, path), 0);
  EXPECT_FALSE(asset->Raycast(Vector3(), Vector3(1, 0, 1), hit, filter));
  EXPECT_FALSE(asset->SamplePosition(Vector3(), hit, filter, 1.0f));
  EXPECT_FALSE(asset->FindClosestEdge(Vector3(), hit, filter));
  // The path claims seven polygons that no search put there; with no query the call must give up
  // before it relies on them.
  EXPECT_EQ(asset->GetPathCorners(path, corners, 4), 0);
  EXPECT_EQ(path.count, 7);
  EXPECT_EQ(path.status, 0);
  // A query that finds nothing writes infinity here, as sampling too far away does. With no query
  // at all even that is left out.
  EXPECT_EQ(hit.distance, 42.0f);
  EXPECT_EQ(corners[0], Vector3(9, 9, 9));
}

TEST_F(NavDataAsset, TheClosestEdgeIsMeasuredFromTheCallersPoint) {
  NavigationMeshDataAsset* asset = Keep(MakeAsset(FloorDescription(4, 4)));
  NavHit hit;
  EXPECT_TRUE(asset->FindClosestEdge(Vector3(0.75f, 0.4f, 2.0f), hit, nav::NavQueryFilter()));
  EXPECT_EQ(hit.hit, 1);
  EXPECT_NEAR(hit.position.x, 0.0f, 1e-5f);
  // The edge x = 0 is 0.75 away on the floor, and the point hangs 0.4 above it, so the distance is
  // about 0.85. Measuring from the point's projection would give 0.75.
  EXPECT_NEAR(hit.distance, std::sqrt(0.75f * 0.75f + 0.16f), 1e-4f);
}

// Raycast, FindClosestEdge and GetPathCorners take a status as success only
// when it carries no detail bit.
struct StatusCase {
  const char* name;
  nav::NavStatus status;
  bool plain;
};

// Tests a plain function of the status value, so it needs neither the object model nor an asset.
class NavPlainSuccess : public ::testing::TestWithParam<StatusCase> {};

TEST_P(NavPlainSuccess, CountsOnlySuccessWithoutDetailBits) {
  EXPECT_EQ(nav::StatusIsPlainSuccess(GetParam().status), GetParam().plain);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, NavPlainSuccess,
    ::testing::Values(StatusCase{"Success", nav::Success, true},
                      StatusCase{"PartialResult", nav::Success | nav::PartialResult, false},
                      StatusCase{"BufferTooSmall", nav::Success | nav::BufferTooSmall, false},
                      StatusCase{"OutOfNodes", nav::Success | nav::OutOfNodes, false},
                      StatusCase{"InvalidParam", nav::Success | nav::InvalidParam, false},
                      StatusCase{"Failure", nav::Failure, false},
                      StatusCase{"FailureInvalidParam", nav::Failure | nav::InvalidParam, false},
                      StatusCase{"InProgress", nav::InProgress, false}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

struct CornerRoomCase {
  const char* name;
  // How many corners the caller says fit; it must not exceed the eight the test provides.
  int32_t room;
  int32_t expected;
};

class NavPathCornerRoom : public NavDataAsset, public ::testing::WithParamInterface<CornerRoomCase> {};

// Round two holes: the corners are the start, the holes' two corners and
// the end. A search that fills its room succeeds with its buffer full (even
// when the end was the last corner to fit), which is no answer.
TEST_P(NavPathCornerRoom, CornersComeOnlyWhenTheSearchFoundThemAll) {
  NavBuildDescription d = FloorDescription(3, 3);
  // The holes take the first two cells of the middle row, so its last cell is the only way
  // through, and the path has to round the points (2, 1) and (2, 2).
  d.tiles[0].cellRects[0].holes = {{1, 1}, {0, 1}};
  NavigationMeshDataAsset* asset = Keep(MakeAsset(d));
  NavPath path;
  ASSERT_GT(asset->CalculatePath(Vector3(0.5f, 0, 0.5f), Vector3(0.5f, 0, 2.5f), nav::NavQueryFilter(), path), 0);
  // Only a complete path leads to the four corners listed below, so a partial one ends the test
  // here.
  ASSERT_EQ(path.status, 0);
  Vector3 corners[8];
  for (Vector3& c : corners) c = Vector3(-7, -7, -7);
  EXPECT_EQ(asset->GetPathCorners(path, corners, GetParam().room), GetParam().expected);
  if (GetParam().expected > 0) {
    EXPECT_EQ(corners[0], Vector3(0.5f, 0, 0.5f));
    EXPECT_EQ(corners[1], Vector3(2.0f, 0, 1.0f));
    EXPECT_EQ(corners[2], Vector3(2.0f, 0, 2.0f));
    EXPECT_EQ(corners[3], Vector3(0.5f, 0, 2.5f));
  }
}

// With four corners to find, a room of 4 gives nothing and a room of 5 gives all four. A caller
// has to offer at least one place more than the corners it expects.
INSTANTIATE_TEST_SUITE_P(Rooms, NavPathCornerRoom,
                         ::testing::Values(CornerRoomCase{"RoomToSpare", 8, 4}, CornerRoomCase{"OneToSpare", 5, 4},
                                           CornerRoomCase{"TheEndFillsTheRoom", 4, 0},
                                           CornerRoomCase{"OneShort", 3, 0}, CornerRoomCase{"RoomForOne", 1, 0}),
                         [](const ::testing::TestParamInfo<CornerRoomCase>& info) { return std::string(info.param.name); });

// --- The content tool ---

const char* kAssetDescription = R"({"format": 8, "objects": [
 {"localId": 2, "class": "NavigationMeshDataAsset",
  "fields": {"name": "Floor", "heightSources": [{"position": {"x": 1, "y": 0, "z": 2}, "terrain": {"localId": 7}}]},
  "walkable": {"tileWidth": 4, "tileDepth": 4, "maxTiles": 8, "maxPolys": 64, "tiles": [
    {"x": 0, "y": 0, "buildValue0": 2, "buildValue1": 0.5, "climbTolerance": 0.4,
     "cellRects": [{"columns": 4, "rows": 4, "holes": [[1, 1]]}],
     "offMeshLinks": [{"start": [0.5, 0, 0.5], "end": [2.5, 0, 2.5], "radius": 0.3, "area": 2, "flags": 4}]},
    {"x": 1, "y": 0, "cellRects": [{"minX": 4, "columns": 4, "rows": 4, "area": 3, "flags": 8}]},
    {"x": 0, "y": 1, "cellRects": [{"minZ": 4, "columns": 4, "rows": 4}]},
    {"x": 1, "y": 1, "cellRects": [{"minX": 4, "minZ": 4, "columns": 4, "rows": 4, "holes": [[2, 2]]}]},
    {"x": 0, "y": 0, "layer": 1, "cellRects": [{"height": 3, "cellSize": 2, "columns": 2, "rows": 1}]}]}},
 {"localId": 3, "class": "LevelNavigationMeshSettings", "fields": {"navigationData": {"localId": 2}}},
 {"localId": 4, "class": "NavAreaTableManager"},
 {"localId": 5, "class": "NavAgentComponent", "fields": {"radius": 0.25, "priority": 20, "areaMask": 5}},
 {"localId": 6, "class": "NavAgentComponent"},
 {"localId": 7, "class": "NavigationMeshDataAsset"}]})";

struct OrderCase {
  const char* name;
  // An int, not a bool, because it is copied straight into the override of the same name.
  int bigEndian;
};

class NavContentTool : public NavDataAsset, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(NavContentTool, BuildsDumpsAndBuildsTheSameBytesAgain) {
  ContentBuildOverrides overrides;
  overrides.bigEndian = GetParam().bigEndian;
  std::vector<uint8_t> first;
  LabeledString error;
  ASSERT_TRUE(BuildObjectStoreBytesFromText(kAssetDescription, overrides, first, error)) << error.CStr();
  std::string dump;
  ASSERT_TRUE(DumpObjectStoreBytes(first.data(), first.size(), "nav", dump, error)) << error.CStr();
  // The image is shown as stored: in a big-endian file it starts with the
  // magic's bytes in that order.
  const std::string magic = GetParam().bigEndian != 0 ? "\"setImage\": \"4d534554" : "\"setImage\": \"5445534d";
  // Looking for the first bytes of the image shows that the dump did not turn it to this machine's
  // order.
  EXPECT_NE(dump.find(magic), std::string::npos);
  // No byte order is asked for this time. The big-endian case can match only if the dump itself
  // carries the order along with the content.
  std::vector<uint8_t> second;
  ASSERT_TRUE(BuildObjectStoreBytesFromText(dump, ContentBuildOverrides{}, second, error)) << error.CStr();
  // Equal bytes for the whole store mean that nothing was lost, added or reordered on the way
  // through the text.
  EXPECT_EQ(first, second);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, NavContentTool,
                         ::testing::Values(OrderCase{"Little", 0}, OrderCase{"Big", 1}),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST_F(NavDataAsset, TheToolRefusesWalkableGeometryItsBuilderRefusesNamingThePlace) {
  // The polygon has only two corners, which enclose no area, so the builder turns it down and the
  // tool has to pass that on.
  const char* text = R"({"objects": [{"localId": 2, "class": "NavigationMeshDataAsset",
    "walkable": {"tiles": [{"polygons": [{"verts": [[0, 0, 0], [0, 0, 1]]}]}]}}]})";
  std::vector<uint8_t> bytes;
  LabeledString error;
  EXPECT_FALSE(BuildObjectStoreBytesFromText(text, ContentBuildOverrides{}, bytes, error));
  // The message gives the path to the member, so that an author with many objects can find the
  // faulty one.
  EXPECT_NE(std::string(error.CStr()).find("objects[0].walkable"), std::string::npos) << error.CStr();
}

}  // namespace
}  // namespace orrery::navigation_data_asset_tests
