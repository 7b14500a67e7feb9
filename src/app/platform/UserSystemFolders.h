// The per-user folders the system provides, found the freedesktop way: an
// XDG variable when it holds an absolute path, else the usual folder under
// the home folder. Every call reads the environment again, so a changed
// variable takes effect at once. Queries never fail loudly: a folder that
// cannot be found is the empty text. Results use '/' and have no trailing
// separator (the root folder excepted).
#pragma once

#include "core/text/LabeledString.h"

namespace orrery {

// $HOME when it is set (empty unless it is an absolute path), else the home
// folder of the user's account entry.
LabeledString GetHomeFolder();

// The folder for persistent per-user application data: $XDG_DATA_HOME, else
// <home>/.local/share.
LabeledString GetLocalAppDataFolder();

// The folder for temporary files: $TMPDIR, else /tmp.
LabeledString GetTempFolder();

// The folder for per-user settings: $XDG_CONFIG_HOME, else <home>/.config.
LabeledString GetUserConfigFolder();

// The folder for per-user cached data: $XDG_CACHE_HOME, else <home>/.cache.
LabeledString GetUserCacheFolder();

// The folder for per-user run-time files such as locks and sockets:
// $XDG_RUNTIME_DIR, else the local application-data folder.
LabeledString GetUserRuntimeFolder();

}  // namespace orrery
