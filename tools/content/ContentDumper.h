// `orrery-content dump`: any object-store file as readable JSON, in the form
// the builder reads (ContentBuilder.h) plus what only a reader sees:
//   "file", "header" (sizes, format, data offset, byte order),
//   "format", "byteOrder", "layouts", "versionText", "targetPlatform", "wideLocalIds",
//   "fieldLayouts": [{"typeId", "readBy": "raw" | "name" | "no class", "layout"}],
//   "externalFiles": [{"path", "guid", "type"}],
//   "objects": [{"localId", "class", "classId", "typeId", "start", "size", "fields"}]
// Fields are decoded with the file's stored layouts; a file without layouts
// is decoded with the layouts of the registered classes. An object whose
// bytes do not fit its layout is shown with "error" and its bytes as hex.
#pragma once

#include <string>
#include <vector>

#include "core/text/LabeledString.h"
#include "ContentJson.h"

namespace orrery {

class ObjectStoreFile;

// False when anything could not be decoded (the dump then holds what could,
// and `error` says what could not).
bool DumpObjectStore(const ObjectStoreFile& file, ContentJson& dump, LabeledString& error);
// Opens the bytes or the file and dumps it as indented JSON text. False when
// the file cannot be opened (nothing is dumped) or was damaged.
bool DumpObjectStoreBytes(const uint8_t* data, size_t size, const LabeledString& name, std::string& text,
                          LabeledString& error);
bool DumpObjectStoreFile(const LabeledString& path, std::string& text, LabeledString& error);

}  // namespace orrery
