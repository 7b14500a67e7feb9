#include "network/NetworkManagers.h"

namespace orrery {

void DisconnectNetworkManagers() {}

}  // namespace orrery
