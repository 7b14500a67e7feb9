/*
 * Holds the single run state; a reset assigns in place, so references stay valid.
 */
#include "app/ApplicationState.h"

namespace orrery {

namespace {
ApplicationState gApplicationState;
}  // namespace

ApplicationState& GetApplicationState() { return gApplicationState; }

void ResetApplicationState() { gApplicationState = ApplicationState(); }

}  // namespace orrery
