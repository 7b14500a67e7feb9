/*
 * Builds the default quality levels from a constant table and brings a level's values into their
 * allowed ranges. MakeDefaultQualityLevel copies one table row into a fresh record;
 * ValidateQualityLevelRecord passes an existing record's ranged fields through the Valid
 * functions. Those functions also serve setters that change one field, so both routes share one
 * set of limits. Nothing here keeps state.
 */
#include "app/settings/QualityLevelRecord.h"

namespace orrery {

namespace {

// The rows below fill this by position, so member order and column order must change together: two
// swapped int32_t columns would still compile. shadowProjection and maxLodLevel have no column
// because the six levels share one value for each.
struct DefaultLevelRow {
  int32_t lightCount;
  int32_t shadowMode;
  int32_t shadowResolution;
  int32_t shadowCascades;
  float shadowDistance;
  int32_t skinQuality;
  int32_t mipLevelSkip;
  int32_t anisotropyMode;
  int32_t antiAliasingSamples;
  int32_t vSyncCount;
  bool cameraKeywordFlag;
  bool renderVariantFlag;
  float lodBias;
  int32_t particleBudget;
};

// The distance and bias arrays hold five entries for six rows, so their indices drift from the row
// number. Rows 1 and 2 share distance 20, and row 3 writes its bias of 1 directly, which leaves
// row 4 with kDefaultLodBiases[3], 1.5.
constexpr DefaultLevelRow kDefaultLevelRows[kDefaultQualityLevelCount] = {
    {0, 0, 0, 1, kDefaultShadowDistances[0], 1, 1, 0, 0, 0, false, false, kDefaultLodBiases[0], 4},
    {0, 0, 0, 1, kDefaultShadowDistances[1], 2, 0, 0, 0, 0, false, false, kDefaultLodBiases[1], 16},
    {1, 1, 0, 1, kDefaultShadowDistances[1], 2, 0, 1, 0, 0, false, false, kDefaultLodBiases[2], 64},
    {2, 2, 1, 2, kDefaultShadowDistances[2], 2, 0, 1, 0, 1, false, true, 1.0f, 256},
    {3, 2, 2, 2, kDefaultShadowDistances[3], 4, 0, 2, 2, 1, true, true, kDefaultLodBiases[3], 1024},
    {4, 2, 2, 4, kDefaultShadowDistances[4], 4, 0, 2, 2, 1, true, true, kDefaultLodBiases[4], 4096},
};

int32_t ClampInt(int32_t value, int32_t low, int32_t high) { return value < low ? low : (value > high ? high : value); }

}  // namespace

QualityLevelRecord MakeDefaultQualityLevel(int32_t index) {
  QualityLevelRecord record;
  // A fresh record already equals row 0, so an index such as -1 or 6 yields the lowest level. This
  // holds only while row 0 and the record's member defaults are changed together.
  if (index < 0 || index >= kDefaultQualityLevelCount) return record;
  const DefaultLevelRow& row = kDefaultLevelRows[index];
  record.name = kDefaultQualityLevelNames[index];
  record.lightCount = row.lightCount;
  record.shadowMode = row.shadowMode;
  record.shadowResolution = row.shadowResolution;
  record.shadowProjection = 1;
  record.shadowCascades = row.shadowCascades;
  record.shadowDistance = row.shadowDistance;
  record.skinQuality = row.skinQuality;
  record.mipLevelSkip = row.mipLevelSkip;
  record.anisotropyMode = row.anisotropyMode;
  record.antiAliasingSamples = row.antiAliasingSamples;
  record.vSyncCount = row.vSyncCount;
  record.cameraKeywordFlag = row.cameraKeywordFlag;
  record.renderVariantFlag = row.renderVariantFlag;
  record.lodBias = row.lodBias;
  record.maxLodLevel = 0;
  record.particleBudget = row.particleBudget;
  return record;
}

int32_t ValidLightCount(int32_t value) { return value < 0 ? 0 : value; }
int32_t ValidShadowMode(int32_t value) { return ClampInt(value, 0, 2); }
int32_t ValidShadowResolution(int32_t value) { return ClampInt(value, 0, 3); }
int32_t ValidShadowProjection(int32_t value) { return ClampInt(value, 0, 1); }

int32_t ValidShadowCascades(int32_t value) {
  value = ClampInt(value, 1, 4);
  return value == 3 ? 2 : value;
}

// The test is phrased so that NaN, which fails the comparison, gives 0; testing for value < 0
// instead would let NaN through.
float ValidShadowDistance(float value) { return value >= 0.0f ? value : 0.0f; }

int32_t ValidSkinQuality(int32_t value) {
  value = ClampInt(value, 1, 4);
  return value == 3 ? 2 : value;
}

int32_t ValidMipLevelSkip(int32_t value) { return ClampInt(value, 0, 10); }
int32_t ValidAnisotropyMode(int32_t value) { return ClampInt(value, 0, 3); }

int32_t ValidAntiAliasingSamples(int32_t value) {
  if (value < 2) return 0;
  if (value < 4) return 2;
  if (value < 8) return 4;
  return 8;
}

int32_t ValidVSyncCount(int32_t value) { return ClampInt(value, 0, 2); }
float ValidLodBias(float value) { return value > 0.0f ? value : 0.0f; }
int32_t ValidMaxLodLevel(int32_t value) { return ClampInt(value, 0, 7); }

// The fields are checked independently, so their order is free, and a second pass changes nothing
// because each Valid function leaves its own results as they are.
void ValidateQualityLevelRecord(QualityLevelRecord& record) {
  record.lightCount = ValidLightCount(record.lightCount);
  record.shadowMode = ValidShadowMode(record.shadowMode);
  record.shadowResolution = ValidShadowResolution(record.shadowResolution);
  record.shadowProjection = ValidShadowProjection(record.shadowProjection);
  record.shadowCascades = ValidShadowCascades(record.shadowCascades);
  record.antiAliasingSamples = ValidAntiAliasingSamples(record.antiAliasingSamples);
  record.shadowDistance = ValidShadowDistance(record.shadowDistance);
  record.skinQuality = ValidSkinQuality(record.skinQuality);
  record.mipLevelSkip = ValidMipLevelSkip(record.mipLevelSkip);
  record.anisotropyMode = ValidAnisotropyMode(record.anisotropyMode);
  record.vSyncCount = ValidVSyncCount(record.vSyncCount);
  record.lodBias = ValidLodBias(record.lodBias);
  record.maxLodLevel = ValidMaxLodLevel(record.maxLodLevel);
}

}  // namespace orrery
