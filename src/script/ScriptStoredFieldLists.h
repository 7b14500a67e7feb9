// The stored fields of each script class level, found once: the walk over
// stored script fields asks the runtime for a class's fields, their flags,
// types and names and its stored-field attributes for every object it
// reads or writes, and every one of those runtime calls enters and leaves
// the runtime's unsafe state. The answers depend on the class alone, so
// they are kept until the script assemblies are reloaded (the classes go
// then, and their addresses may come back for others).
//
// The same holds for the stored layout of a whole class, which the reader by
// name compares stored layouts with.
//
// Any thread: the loader thread reads objects with script fields too.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "script/ScriptRuntimeApi.h"

namespace orrery {
class FieldLayoutNode;
}

namespace orrery::fieldwalk {

struct StoredScriptField {
  ScriptField* field = nullptr;
  ScriptType* type = nullptr;
  // The runtime type kind of the field's type.
  int32_t kind = 0;
  const char* name = nullptr;
  // Where an instance field lies in its object (never 0).
  uint32_t offset = 0;
  // Arrays and lists: the element class (none when the field's type is not
  // one the walk stores) and, for a list, its class, its items field and
  // where its count lies in it.
  ScriptClass* elementClass = nullptr;
  ScriptClass* listClass = nullptr;
  ScriptField* listItems = nullptr;
  uint32_t listSizeOffset = 0;
};

// The fields of one class level that are stored, in declaration order.
using StoredScriptFieldList = std::vector<StoredScriptField>;

// The kept list of a class level; none when it was not kept since the last
// reload.
std::shared_ptr<const StoredScriptFieldList> FindStoredScriptFields(ScriptClass* levelClass);
// Keeps a list made for a class level (the first one kept stays).
void KeepStoredScriptFields(ScriptClass* levelClass, std::shared_ptr<const StoredScriptFieldList> fields);

// What the walk asks of a class itself, kept in the same way: its name
// (under which former field names are registered) and the levels whose
// fields it walks, the most distant storing ancestor first and the class
// last (the engine's behaviour bases and what lies above them store none),
// each with its kept list of stored fields.
struct StoredScriptClassLevels {
  const char* name = nullptr;
  std::vector<ScriptClass*> levels;
  std::vector<std::shared_ptr<const StoredScriptFieldList>> fields;
};
std::shared_ptr<const StoredScriptClassLevels> FindStoredScriptClassLevels(ScriptClass* scriptClass);
void KeepStoredScriptClassLevels(ScriptClass* scriptClass, std::shared_ptr<const StoredScriptClassLevels> levels);

// The stored layout a class's fields have today (a root whose children are
// the fields, as the layout builder's walk over the whole class makes them),
// kept in the same way; none when it was not kept since the last reload.
std::shared_ptr<const FieldLayoutNode> FindStoredScriptLayout(ScriptClass* scriptClass);
void KeepStoredScriptLayout(ScriptClass* scriptClass, std::shared_ptr<const FieldLayoutNode> layout);

}  // namespace orrery::fieldwalk
