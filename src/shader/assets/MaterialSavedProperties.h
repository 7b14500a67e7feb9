// The values an author gave to a material's texture, float and colour
// properties: the part of a material that is stored and that survives a
// change of shader. In files properties are named; in memory they are keyed
// by property id. Colours are held as authored (sRGB-encoded).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/archive/ArchiveKinds.h"
#include "core/objects/ObjectRef.h"
#include "core/archive/StoredNames.h"
#include "core/text/LabeledString.h"
#include "shader/assets/ShaderAssetNames.h"
#include "shader/properties/PropertyNameId.h"

namespace orrery {

class MaterialPropertySheet;

struct SavedTextureProperty {
  float scale[2] = {1.0f, 1.0f};
  float offset[2] = {0.0f, 0.0f};
  // Run-time values only; never stored.
  float pivot[2] = {0.0f, 0.0f};
  float rotation = 0.0f;
  ObjectRef texture;
};

struct SavedColor {
  float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// Stored forms of the pair values.
struct StoredFloat2 {
  static constexpr const char* kStoredTypeName = kVector2TypeName;
  float x = 0.0f;
  float y = 0.0f;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(x, "x");
    transfer.Transfer(y, "y");
  }
};

struct StoredColor4 {
  static constexpr const char* kStoredTypeName = kColorRGBATypeName;
  float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(r, "r");
    transfer.Transfer(g, "g");
    transfer.Transfer(b, "b");
    transfer.Transfer(a, "a");
  }
};

struct StoredTextureValue {
  static constexpr const char* kStoredTypeName = shader_asset_names::kTextureValueTypeName;
  ObjectRef texture;
  StoredFloat2 scale{1.0f, 1.0f};
  StoredFloat2 offset;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(texture, shader_asset_names::kTextureRefField);
    transfer.Transfer(scale, shader_asset_names::kTextureScaleField);
    transfer.Transfer(offset, shader_asset_names::kTextureOffsetField);
  }
};

// One stored (name, value) pair; Names supplies the pair's type name.
template <class Value, class Names>
struct StoredNamedValue {
  static constexpr const char* kStoredTypeName = Names::kTypeName;
  LabeledString name;
  Value value{};
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(name, shader_asset_names::kPairFirstField);
    transfer.Transfer(value, shader_asset_names::kPairSecondField);
  }
};

// Whether the record being read by name stores the field.
template <class NamedReader>
bool HasNamedField(NamedReader& reader, const char* name) {
  const int32_t result = reader.BeginField(name, kVectorTypeName, nullptr);
  if (result != NamedReader::kFieldAbsent) reader.EndField();
  return result != NamedReader::kFieldAbsent;
}

class MaterialSavedProperties {
 public:
  static constexpr const char* kStoredTypeName = shader_asset_names::kSavedPropertiesTypeName;

  std::map<int32_t, SavedTextureProperty> textures;
  std::map<int32_t, float> floats;
  std::map<int32_t, SavedColor> colors;

  void Assign(const MaterialSavedProperties& other) { *this = other; }
  void Clear();
  // Adds a shader's default values for the properties not yet saved.
  void CopyFromShaderDefaults(const MaterialPropertySheet& shaderDefaults);
  // Adds each entry of other whose id is missing here.
  void MergeFrom(const MaterialSavedProperties& other);
  // Writes the saved values of the properties the sheet already has.
  void ApplyTo(MaterialPropertySheet& sheet) const;
  SavedTextureProperty& FindOrAddTexture(int32_t id) { return textures[id]; }

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer);

  struct TexturePairNames {
    static constexpr const char* kTypeName = shader_asset_names::kTexturePairTypeName;
  };
  struct FloatPairNames {
    static constexpr const char* kTypeName = shader_asset_names::kFloatPairTypeName;
  };
  struct ColorPairNames {
    static constexpr const char* kTypeName = shader_asset_names::kColorPairTypeName;
  };
  using TexturePair = StoredNamedValue<StoredTextureValue, TexturePairNames>;
  using FloatPair = StoredNamedValue<float, FloatPairNames>;
  using ColorPair = StoredNamedValue<StoredColor4, ColorPairNames>;

 private:
  template <class TransferFunction, class Pair, class MapType, class ToStored, class FromStored>
  static void TransferMap(TransferFunction& transfer, MapType& map, const char* fieldName, ToStored toStored,
                          FromStored fromStored);
};

template <class TransferFunction, class Pair, class MapType, class ToStored, class FromStored>
void MaterialSavedProperties::TransferMap(TransferFunction& transfer, MapType& map, const char* fieldName,
                                          ToStored toStored, FromStored fromStored) {
  std::vector<Pair> pairs;
  if constexpr (!TransferFunction::kIsReading) {
    pairs.reserve(map.size());
    for (const auto& [id, value] : map) {
      Pair pair;
      pair.name = LabeledString(PropertyNameId::GetName(id));
      pair.value = toStored(value);
      pairs.push_back(pair);
    }
  }
  if constexpr (TransferFunction::kIsNamedReading) {
    // A named read of a record that lacks the field leaves the map as it is.
    if (!HasNamedField(transfer, fieldName)) return;
  }
  transfer.Transfer(pairs, fieldName);
  if constexpr (TransferFunction::kIsReading) {
    map.clear();
    for (const Pair& pair : pairs) {
      const int32_t id = MakePropertyNameId(pair.name.CStr());
      map.emplace(id, fromStored(pair.value, typename MapType::mapped_type{}));  // the first of a repeated name stays
    }
  } else if constexpr (TransferFunction::kIsRemapping) {
    size_t index = 0;
    for (auto& entry : map) {
      const typename MapType::mapped_type remapped = fromStored(pairs[index++].value, entry.second);
      entry.second = remapped;
    }
  }
}

template <class TransferFunction>
void MaterialSavedProperties::Transfer(TransferFunction& transfer) {
  transfer.SetVersion(shader_asset_names::kSavedPropertiesVersion);
  TransferMap<TransferFunction, TexturePair>(
      transfer, textures, shader_asset_names::kTexturesField,
      [](const SavedTextureProperty& p) {
        StoredTextureValue stored;
        stored.texture = p.texture;
        stored.scale = {p.scale[0], p.scale[1]};
        stored.offset = {p.offset[0], p.offset[1]};
        return stored;
      },
      [](const StoredTextureValue& stored, SavedTextureProperty p) {
        p.texture = stored.texture;
        p.scale[0] = stored.scale.x;
        p.scale[1] = stored.scale.y;
        p.offset[0] = stored.offset.x;
        p.offset[1] = stored.offset.y;
        return p;
      });
  TransferMap<TransferFunction, FloatPair>(
      transfer, floats, shader_asset_names::kFloatsField, [](float value) { return value; },
      [](float stored, float) { return stored; });
  TransferMap<TransferFunction, ColorPair>(
      transfer, colors, shader_asset_names::kColorsField,
      [](const SavedColor& c) { return StoredColor4{c.v[0], c.v[1], c.v[2], c.v[3]}; },
      [](const StoredColor4& stored, SavedColor) { return SavedColor{{stored.r, stored.g, stored.b, stored.a}}; });
}

}  // namespace orrery
