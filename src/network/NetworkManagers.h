// What the application shell asks of the two network managers (manager
// slots 15 and 16).
#pragma once

namespace orrery {

// The quit hooks of both network managers, the peer manager's first: the
// shell calls it in the quit sequence once no handler refused the quit.
void DisconnectNetworkManagers();

}  // namespace orrery
