// The object model's start once every class is known.
#pragma once

namespace orrery {

// InitObjectModelTables (the registrations of the ClassInitTable and the
// derivation tables), then the message ids, the manager table's expected
// classes and the name lists. Class init hooks are not run: callers may
// prepare tables of their own first.
void BuildObjectModelTables();

}  // namespace orrery
