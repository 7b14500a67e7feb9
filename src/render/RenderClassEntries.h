// The stored classes of the render pipeline that take the place of their
// placeholders in the class list (renderer base 25, camera 20, and the
// lights of the lighting folder), and the render pipeline's answers to the
// object world's hooks. The program's start-up, the content tool and tests
// install the entries before RegisterAllClasses.
#pragma once

#include <cstdint>

namespace orrery {

struct ClassInitEntry;
struct ObjectWorldHooks;

bool GetRenderClassEntry(int32_t classId, ClassInitEntry& entry);
// Adds GetRenderClassEntry to the class list's sources (once).
void InstallRenderClassEntries();

// Fills the object world's render entries: the pending renderers, the cull
// results, the renderers' lightmap indices.
void FillRenderObjectWorldHooks(ObjectWorldHooks& hooks);

}  // namespace orrery
