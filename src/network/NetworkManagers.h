// SEAM (not the networking subsystem): what the application shell asks of
// the two network managers (manager slots 15 and 16). Until the networking
// subsystem exists the slots hold no manager of its own and no connection
// exists, so there is nothing to close. Its own implementation replaces
// this file.
#pragma once

namespace orrery {

// Both network managers close their connections (the quit sequence).
void DisconnectNetworkManagers();

}  // namespace orrery
