// The player's own version text, shown in the log and in crash reports.
#pragma once

namespace orrery {

const char* GetPlayerVersion();

}  // namespace orrery
