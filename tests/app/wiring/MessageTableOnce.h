// The message dispatch table is built once per process (as the player builds
// it once at graphics start-up): building it again from the emptied
// registration table would leave no class hearing any message, so fixtures
// that need the table build it only when nothing has built it yet.
#pragma once

#include "core/objects/MessageHandlerTable.h"

namespace orrery::test {

inline void EnsureMessageDispatchTable() {
  if (GetMessageHandlerTable().GetClassStride() == 0) BuildMessageDispatchTable();
}

}  // namespace orrery::test
