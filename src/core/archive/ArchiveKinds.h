// The six archive kinds through which every stored class transfers its
// fields: native and byte-swapped binary reading, binary writing, named
// reading with conversion, field-layout building and reference remapping.
#pragma once

#include "core/archive/BinaryObjectReader.h"
#include "core/archive/BinaryObjectWriter.h"
#include "core/archive/FieldLayoutBuilder.h"
#include "core/archive/NamedFieldReader.h"
#include "core/archive/ReferenceRemapper.h"
#include "core/archive/SwappedBinaryObjectReader.h"
