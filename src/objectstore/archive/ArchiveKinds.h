// The six archive kinds through which every stored class transfers its
// fields: native and byte-swapped binary reading, binary writing, named
// reading with conversion, field-layout building and reference remapping.
#pragma once

#include "objectstore/archive/BinaryObjectReader.h"
#include "objectstore/archive/BinaryObjectWriter.h"
#include "objectstore/archive/FieldLayoutBuilder.h"
#include "objectstore/archive/NamedFieldReader.h"
#include "objectstore/archive/ReferenceRemapper.h"
#include "objectstore/archive/SwappedBinaryObjectReader.h"
