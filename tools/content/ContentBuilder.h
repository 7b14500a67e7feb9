// `orrery-content build`: an object-store file from a readable JSON
// description of its objects.
//
//   {
//     "format": 9,                  5 to 9 (default 9)
//     "byteOrder": "little",        or "big"
//     "layouts": true,              store field layouts (default true)
//     "versionText": "Orrery1",     "targetPlatform": 5,   "wideLocalIds": false
//     "externalFiles": [{"path": "shared.assets", "guid": [0, 0, 0, 0], "type": 0}],
//     "resourceFile": false,        true: every streamed clip's audio goes to
//                                   the resource file beside the written file
//                                   (its name + ".image2"), the clip stores
//                                   where it lies there
//     "fieldLayouts": [{"typeId": 240, "layout": {...}}],      (optional, see below)
//     "objects": [
//       {"localId": 1, "class": "EntityObject", "fields": {"name": "Door", "layer": 3,
//        "components": [{"classId": 4, "component": {"localId": 2}}]}},
//       {"localId": 2, "class": "...", "typeId": 7, "skip": false, "fields": {...}},
//       {"localId": 3, "class": "ImageTexture", "fields": {"name": "Sky"}, "picture": {"file": "sky.png"}},
//       {"localId": 4, "class": "FontAsset", "fields": {"characterMode": -2}, "fontFile": "Body.ttf"}
//     ]
//   }
//
// Each object is produced through its class factory, reset to its
// defaults, given the described field values through a named read (a layout
// made of the described fields is read by the class's own TransferNamedRead,
// so every value goes through the same conversions a file's would), and
// written by the class's own TransferWrite; the layout stored for it is the
// class's own. So the tool never writes bytes that the program's reader would
// read differently; after writing, every object is read back through the
// program's reader and compared.
//
// "fieldLayouts" (the form `dump` prints) writes the objects of those type
// ids with the given layouts instead of their classes' (older layouts, or
// classes this program does not register): their fields are encoded straight
// from the description by the layout (ContentLayoutJson.h,
// StoredValueCodec.h). Values: StoredValueCodec.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/LabeledString.h"
#include "ContentJson.h"

namespace orrery {

// Command-line choices that override the description.
struct ContentBuildOverrides {
  int32_t format = 0;        // 0: as described
  int32_t bigEndian = -1;    // -1: as described, 0 little, 1 big
  int32_t writeLayouts = -1; // -1: as described, 0 no, 1 yes
  bool verify = true;        // read every object back through the program's reader
  // Shader texts read from files declare the program-text pieces their
  // variants repeat once and name them (SharedProgramTexts.h); false keeps
  // every variant's whole text in place.
  bool shareProgramTexts = true;
};

bool BuildObjectStoreBytes(const ContentJson& description, const ContentBuildOverrides& overrides,
                           std::vector<uint8_t>& bytes, LabeledString& error);
// The same, with picture files (ContentPictures.h) named relative to
// `pictureFolder` (the current folder when empty); BuildObjectStoreFile
// takes them relative to the description.
bool BuildObjectStoreBytesWithPictures(const ContentJson& description, const ContentBuildOverrides& overrides,
                                       const std::string& pictureFolder, std::vector<uint8_t>& bytes,
                                       LabeledString& error);
// The same, with the resource file a description with "resourceFile" fills
// (empty when no clip went there); the other entries refuse a description
// that fills one.
bool BuildObjectStoreBytesWithResourceFile(const ContentJson& description, const ContentBuildOverrides& overrides,
                                           const std::string& pictureFolder, std::vector<uint8_t>& bytes,
                                           std::vector<uint8_t>& resourceBytes, LabeledString& error);
// Where a text that is not JSON goes wrong: "line L, column C: ..." (both
// counted from 1, columns in bytes), at the last character of the token the
// parser could not take.
LabeledString DescribeJsonSyntaxError(std::string_view text);
bool BuildObjectStoreBytesFromText(std::string_view descriptionText, const ContentBuildOverrides& overrides,
                                   std::vector<uint8_t>& bytes, LabeledString& error);
bool BuildObjectStoreFile(const LabeledString& descriptionPath, const LabeledString& outputPath,
                          const ContentBuildOverrides& overrides, LabeledString& error);

}  // namespace orrery
