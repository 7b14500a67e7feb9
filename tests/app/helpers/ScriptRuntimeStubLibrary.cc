// A stand-in for the script runtime library: it exports every entry point the
// table resolves, as functions that do nothing, so that loading and resolving
// can be tested without starting a runtime. Built twice: complete, and with
// ORRERY_STUB_LACKS_THREE_ENTRIES lacking three exports.
#include <cstdlib>
#include <cstring>

#include "script/ScriptRuntimeApi.h"

// Renamed exports are missing under their real names.
#ifdef ORRERY_STUB_LACKS_THREE_ENTRIES
#define mono_object_new stub_hidden_mono_object_new
#define mono_gc_collect stub_hidden_mono_gc_collect
#define mono_custom_attrs_free stub_hidden_mono_custom_attrs_free
#endif
// These two do real work below.
#define mono_pmip stub_unused_mono_pmip
#define mono_free stub_unused_mono_free

#define ORRERY_STUB_EXPORT(slot, field, result, parameters, exportName) \
  extern "C" __attribute__((visibility("default"))) void exportName() {}
#define ORRERY_STUB_NONE(...)
ORRERY_SCRIPT_RUNTIME_ENTRIES(ORRERY_STUB_EXPORT, ORRERY_STUB_NONE)

#undef mono_pmip
#undef mono_free

// Every code address is script code named "StubScript.Method".
extern "C" __attribute__((visibility("default"))) char* mono_pmip(void*) {
  const char kName[] = " StubScript.Method (0x1)\n";
  char* text = static_cast<char*>(std::malloc(sizeof(kName)));
  if (text != nullptr) std::memcpy(text, kName, sizeof(kName));
  return text;
}

extern "C" __attribute__((visibility("default"))) void mono_free(void* pointer) { std::free(pointer); }
