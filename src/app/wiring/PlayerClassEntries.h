// Every stored class of the player above the core takes the place of its
// placeholder in the class list through an entry source. The program's
// start-up, the content tool and tests call this once, before
// RegisterAllClasses, so that all of them know the same classes.
#pragma once

namespace orrery {

void InstallPlayerClassEntrySources();

}  // namespace orrery
