// What the script bridge asks of the application shell and its platform
// layer, which sit above it: the data folder and its files, full paths,
// the background loader, a message box, the resolver of native libraries
// and the objects kept across level loads. The shell installs them at start-up (and tests install their
// own); an entry left empty answers as noted.
#pragma once

#include <string_view>

#include "core/text/LabeledString.h"

namespace orrery {

class ObjectBase;

struct ScriptPlatformServices {
  // The data folder (empty: none).
  LabeledString (*getBaseFolder)() = nullptr;
  // A relative path joined onto the data folder. Empty: the path as given.
  LabeledString (*toAbsolutePath)(std::string_view path) = nullptr;
  // Empty: false.
  bool (*isExistingFile)(std::string_view path) = nullptr;
  // The whole file; false unless every byte was read. Empty: false.
  bool (*readWholeFile)(LabeledString& out, std::string_view path) = nullptr;
  // The operating system's full form of a path ('/' separators); empty when
  // it cannot be had. Empty entry: the path as given.
  LabeledString (*getFullPath)(std::string_view path) = nullptr;
  // Waits until no content load is queued or pending, then stops the
  // background loader's thread (it starts again with the next load).
  void (*finishBackgroundLoads)() = nullptr;
  // Shows a message box and waits until it is dismissed.
  void (*showMessageBox)(const char* caption, const char* text) = nullptr;
  // Resolves a native library the runtime asks for (native plug-ins).
  const char* (*resolveNativeLibrary)(const char* name) = nullptr;
  // Adds the object to those a level load keeps (null: nothing). Empty:
  // nothing is kept.
  void (*keepAcrossLevelLoads)(ObjectBase* object) = nullptr;
};

void SetScriptPlatformServices(const ScriptPlatformServices& services);
const ScriptPlatformServices& GetScriptPlatformServices();

// The entries, with their empty answers.
LabeledString ScriptDataFolder();
LabeledString ScriptAbsolutePath(std::string_view path);
bool ScriptFileExists(std::string_view path);
bool ReadScriptFile(LabeledString& out, std::string_view path);
LabeledString ScriptFullPath(std::string_view path);
void KeepObjectAcrossLevelLoads(ObjectBase* object);

}  // namespace orrery
