// Feeds arbitrary bytes to the input axis manager as stored in a
// global-managers file: every object of the file is read every way the
// program reads it (see ObjectStoreFuzzReading.h); each input axis manager
// that comes out is then used as a frame uses it: keys and joystick values
// set, the axes updated, queried by name and by key, shown as the launch
// dialog shows them, and written again.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ObjectStoreFuzzReading.h"
#include "app/input/InputAxisManager.h"
#include "content/ContentToolStartup.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/PageProviders.h"

using namespace orrery;

namespace {

constexpr size_t kMaxObjectsPerInput = 8;

bool Start() {
  std::freopen("/dev/null", "w", stdout);
  EnsureContentObjectModel();
  return true;
}

void UseInputAxes(ObjectBase& object) {
  auto* input = dynamic_cast<InputAxisManager*>(&object);
  if (input == nullptr) return;
  for (const InputAxisRecord& axis : input->axes) {
    input->SetKeyState(axis.positiveKey, true);
    input->SetKeyState(axis.altNegativeKey, true);
    input->SetJoystickAxis(axis.joystickNumber, axis.axisIndex, 0.75f);
  }
  input->mouseDelta = Vector2(3.0f, -2.0f);
  input->wheelDelta = 1.0f;
  input->UpdateAxes(0.02f);
  input->UpdateAxes(0.5f);
  for (const InputAxisRecord& axis : input->axes) {
    input->GetAxisValue(axis.name.View());
    input->GetAxisRawValue(axis.name.View());
    input->IsAxisButtonHeld(axis.name.View());
    input->IsAxisButtonPressed(axis.name.View());
    input->IsAxisButtonReleased(axis.name.View());
    axis.GetDisplayName(true);
    axis.GetDisplayName(false);
  }
  int32_t code = 0;
  input->GetFirstPressedKey(code);
  input->EndFrame();
  input->ClearFrameState();
  ArchiveByteArray array;
  ByteArrayPageSink sink(array);
  BinaryObjectWriter writer;
  writer.Open(sink);
  input->TransferWrite(writer);
  writer.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  (void)started;
  ObjectStoreFile file;
  fuzz::ReadStoredObjects(file, data, size, kMaxObjectsPerInput, &UseInputAxes);
  return 0;
}
