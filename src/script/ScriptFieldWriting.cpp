// Writing stored script fields, and copying one script object's stored
// fields into another through a write and a read.
#include "script/ScriptFieldTransfer.h"

#include "core/archive/BinaryObjectReader.h"
#include "core/archive/BinaryObjectWriter.h"
#include "script/ScriptFieldWalker.h"

namespace orrery {

using namespace fieldwalk;

void TransferScriptFields(BinaryObjectWriter& archive, ScriptObject* object, ScriptClass* scriptClass,
                          const ScriptFieldOwner& owner) {
  Run(archive, object, scriptClass, owner);
}

// False means the target is untouched, because every early return comes before the read pass
// starts.
bool CopyScriptFields(ScriptObject* source, ScriptObject* target, ScriptClass* scriptClass,
                      const ScriptFieldOwner& owner) {
  if (source == nullptr || target == nullptr || scriptClass == nullptr) return false;
  ArchiveByteArray bytes(kLabelTempScratch);
  {
    // The writer and its sink live only in this block, so both are destroyed before `bytes` is
    // read back.
    ByteArrayPageSink sink(bytes);
    BinaryObjectWriter writer(0);
    if (!writer.Open(sink)) return false;
    Run(writer, source, scriptClass, owner);
    if (!writer.Close()) return false;
  }
  ByteArrayPageSource input(bytes);
  BinaryObjectReader reader(0);
  reader.Open(input, 0, bytes.Size());
  // The read uses the same class and owner as the write, so both passes are driven by the same
  // description of the fields.
  Run(reader, target, scriptClass, owner);
  reader.Close();
  return true;
}

}  // namespace orrery
