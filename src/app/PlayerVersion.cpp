/*
 * Answers with a string literal, so callers must not free it.
 */
#include "app/PlayerVersion.h"

namespace orrery {

const char* GetPlayerVersion() { return "0.1.0"; }

}  // namespace orrery
