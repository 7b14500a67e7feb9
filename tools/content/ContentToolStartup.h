// Starts the object model for the content tool the way the player's
// start-up does, so that every registered class can be produced, laid out,
// read and written. Classes of later subsystems reach the tool through the
// class list (RegisterAllClasses) once their subsystem registers them there.
#pragma once

namespace orrery {

// Runs once per process. When classes are already registered (a test that
// set up its own), only what the tool needs besides is made sure of: the
// instance-id map and the named reader's converters.
void EnsureContentObjectModel();

}  // namespace orrery
