// What the object-store manager's tests share: a scratch data folder that
// object-store paths are taken relative to (through the archive's path
// hook), fixtures built from JSON descriptions with the content tool, and a
// fixture that owns a fresh player object store for one test.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "content/ContentBuilder.h"
#include "core/archive/FieldLayoutNode.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectBase.h"
#include "objectstore/PlayerObjectStoreManager.h"
#include "core/archive/ArchivePathHook.h"
#include "ObjectStoreTestClasses.h"

namespace orrery::store_test {

// A layout whose root holds `children` 4-byte fields, all named "f".
inline FieldLayoutNode WideLayout(size_t children) {
  FieldLayoutNode root;
  root.fieldName = "object";
  root.typeName = "Wide";
  for (size_t i = 0; i < children; ++i) {
    FieldLayoutNode* child = root.AddChild();
    child->fieldName = "f";
    child->typeName = "Int32";
    child->byteSize = 4;
  }
  return root;
}

// The bytes of an object-store file described in JSON (the content tool's
// form); fails the test when the description is refused.
inline std::vector<uint8_t> BuildStoreBytes(const std::string& description) {
  std::vector<uint8_t> bytes;
  LabeledString error;
  EXPECT_TRUE(BuildObjectStoreBytesFromText(description, ContentBuildOverrides{}, bytes, error)) << error.CStr();
  return bytes;
}

// A folder of its own for one test; relative object-store paths lead into
// it while it lives.
class ScratchDataFolder {
 public:
  ScratchDataFolder() {
    static int serial = 0;
    root_ = std::filesystem::temp_directory_path() /
            ("orrery-store-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    std::filesystem::create_directories(root_);
    Root() = root_.string();
    SetArchivePathResolver(&Resolve);
  }
  ~ScratchDataFolder() {
    SetArchivePathResolver(nullptr);
    std::error_code error;
    std::filesystem::remove_all(root_, error);
  }
  ScratchDataFolder(const ScratchDataFolder&) = delete;
  ScratchDataFolder& operator=(const ScratchDataFolder&) = delete;

  void Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::filesystem::path path = root_ / name;
    std::filesystem::create_directories(path.parent_path());
    FILE* file = std::fopen(path.string().c_str(), "wb");
    ASSERT_NE(file, nullptr);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  void WriteDescribed(const std::string& name, const std::string& description) const {
    Write(name, BuildStoreBytes(description));
  }
  const std::filesystem::path& Path() const { return root_; }

 private:
  static std::string& Root() {
    static std::string root;
    return root;
  }
  static LabeledString Resolve(const LabeledString& path) {
    if (!path.Empty() && path[0] == '/') return path;
    return LabeledString(std::string_view(Root() + "/" + std::string(path.View())));
  }

  std::filesystem::path root_;
};

// A fresh process-wide store for one test; objects the test got through it
// are destroyed (while the store still exists) at the end.
class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureStoreTestClasses();
    store_ = new PlayerObjectStoreManager(0, 2);
  }
  void TearDown() override {
    for (InstanceId id : owned_) DestroyObjectAndFree(FindObjectByIdLocked(id));
    delete store_;
  }
  // Destroyed at the end of the test.
  template <class T = ObjectBase>
  T* Own(ObjectBase* object) {
    if (object != nullptr) owned_.push_back(object->GetInstanceId());
    return static_cast<T*>(object);
  }
  InstanceId IdOf(const char* path, int32_t localId) { return store_->InstanceIdForFileObject(path, localId); }

  ScratchDataFolder folder_;
  PlayerObjectStoreManager* store_ = nullptr;
  std::vector<InstanceId> owned_;
};

}  // namespace orrery::store_test
