// The one place that says which classes the program has: RegisterAllClasses
// fills the ClassInitTable with one entry per class (ids 0 to 220, with
// holes), then lets the registered feature modules add theirs. Start-up and
// shutdown walk that table (ClassRegistry.h).
#pragma once

#include <cstdint>

namespace orrery {

class ClassInitTable;
struct ClassInitEntry;

// Class ids 0 to 220.
inline constexpr int32_t kClassCount = 221;
// Entries the built-in list adds (the feature modules add the rest).
inline constexpr uint32_t kBuiltInClassEntryCount = 129;

// Adds the built-in entries to a table.
void AddBuiltInClassEntries(ClassInitTable& table);

// SetClassCount(221), the built-in entries, then the feature modules'
// class registrations (see SetModuleClassRegistrationRunner).
void RegisterAllClasses();

// The feature-module list lives with the physics subsystem, above the
// core: it installs the function that runs every module's class
// registration (registering the default navigation module when no module is
// registered). RegisterAllClasses calls it last; without it no module class
// is registered.
using ModuleClassRegistrationRunner = void (*)();
void SetModuleClassRegistrationRunner(ModuleClassRegistrationRunner runner);

// Classes built by the layers above the core, which the class list cannot
// name (the core never includes a higher layer). A higher layer adds a
// source before RegisterAllClasses; for each placeholder id the sources are
// asked in the order they were added, and the first one that fills `entry`
// (with a registration function) and answers true gives the entry that takes
// the placeholder's place.
using ClassEntrySource = bool (*)(int32_t classId, ClassInitEntry& entry);
inline constexpr int kMaxClassEntrySources = 32;
// Adding a source that is already there changes nothing; false for null or
// when the list is full.
bool AddClassEntrySource(ClassEntrySource source);
void ClearClassEntrySources();

}  // namespace orrery
