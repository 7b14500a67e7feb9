// Scene ids of the synchronised objects of a described file: the player
// never assigns them while it runs, so the build does. A sync component
// whose description leaves its id out (or gives the empty id) gets the next
// free scene id (one more than the largest in the file); one whose id is no
// scene id, is 0 or repeats an earlier one's gets the next free id too, with
// a note naming the object.
#pragma once

#include <string>
#include <vector>

#include "ContentJson.h"

namespace orrery {

// Changes the objects' fields in place; the notes of replaced ids.
void AssignSceneIds(ContentJson& objects, std::vector<std::string>& notes);

}  // namespace orrery
