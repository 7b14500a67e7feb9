// The stored fields and layout of the particle effects of a level the
// content tool built. The tool repairs what it reads, so a test that needs
// damaged values edits these fields and writes them back through the layout
// (the description's "fieldLayouts"), as a file of another writer holds
// them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"
#include "content/ContentToolStartup.h"
#include "particles/ParticleEffectComponent.h"

namespace orrery::particle_test {

struct StoredEffects {
  nlohmann::json layout;               // {"typeId": 198, "layout": ...}
  std::vector<nlohmann::json> fields;  // each effect's stored fields, in file order
};

inline StoredEffects StoredEffectsOf(const std::string& descriptionText) {
  EnsureContentObjectModel();
  StoredEffects stored;
  std::vector<uint8_t> bytes;
  LabeledString error;
  EXPECT_TRUE(BuildObjectStoreBytesFromText(descriptionText, ContentBuildOverrides{}, bytes, error)) << error.CStr();
  std::string text;
  EXPECT_TRUE(DumpObjectStoreBytes(bytes.data(), bytes.size(), "level", text, error)) << error.CStr();
  const nlohmann::json dump = nlohmann::json::parse(text);
  for (const nlohmann::json& layout : dump["fieldLayouts"])
    if (layout["typeId"] == ParticleEffectComponent::kClassId)
      stored.layout = {{"typeId", ParticleEffectComponent::kClassId}, {"layout", layout["layout"]}};
  for (const nlohmann::json& object : dump["objects"])
    if (object["class"] == "ParticleEffectComponent") stored.fields.push_back(object["fields"]);
  return stored;
}

// Values later arithmetic cannot take, in every kind of damaged field the
// effect's reads repair.
inline void DamageEffectFields(nlohmann::json& fields) {
  fields["playback"]["cycleSeconds"] = "nan";
  fields["playback"]["delayBeforeStart"] = -1.0;
  fields["playback"]["speedFactor"] = "inf";
  fields["startValues"]["lifeSeconds"]["factor"] = "nan";
  fields["startValues"]["lifeSeconds"]["valueKind"] = 9;
  fields["startValues"]["birthColor"]["upperGradient"]["colorKeyCount"] = 12;
  fields["emissionCounter"]["amount"]["upperCurve"]["keys"][0]["value"] = "-inf";
  fields["emissionCounter"]["burstsUsed"] = 9;
}

// The fields DamageEffectFields damages, as the repair report names them.
inline const std::vector<std::string>& DamagedFieldNames() {
  static const std::vector<std::string> names = {"playback.cycleSeconds",      "playback.speedFactor",
                                                 "startValues.lifeSeconds",    "startValues.birthColor",
                                                 "emissionCounter.amount",     "emissionCounter.burstsUsed"};
  return names;
}

}  // namespace orrery::particle_test
