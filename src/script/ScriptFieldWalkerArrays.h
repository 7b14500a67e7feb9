// The field walk over arrays and the core library's lists: the array a
// field holds or is given, and arrays of values, records, strings,
// references and nested objects.
//
// Part of ScriptFieldWalker: included at the end of ScriptFieldWalker.h, not
// on its own.
#pragma once

namespace orrery::fieldwalk {

// Counts the elements in use. A plain array has no sizeWord and counts in full; a list counts what
// its size field says, held between 0 and the length of its items array. With 4 items allocated, a
// size of 3 gives 3, 9 gives 4 and -1 gives 0, so the loops that index by this count stay inside
// the array.
template <class A>
uint32_t ScriptFieldWalker<A>::CurrentCount(const ArrayTarget& t, ScriptArray* array) {
  const int32_t length = GetScriptArrayLength(array);
  if (t.sizeWord == nullptr) return static_cast<uint32_t>(length);
  return static_cast<uint32_t>(std::clamp(*t.sizeWord, 0, length));
}

// Gives the array that the elements are stored into. With keep set, the current array is reused if
// its length equals count exactly; in every other case a new one is made and put into the owner's
// field at once, and no old elements are copied over. The length is compared, not the list's size:
// a list using 3 of 8 items gets a new array of 3.
template <class A>
ScriptArray* ScriptFieldWalker<A>::ArrayForCount(const ArrayTarget& t, ScriptArray* current, uint32_t count, bool keep) {
  ScriptArray* array = current;
  if (array == nullptr || !keep || static_cast<uint32_t>(GetScriptArrayLength(array)) != count) {
    array = Api().ScriptApiArrayNew(Api().ScriptApiDomainGet(), t.elementClass, count);
    // A failed allocation returns before the field or the list's count is touched, so both keep
    // their old values and the callers have nothing to fill.
    if (array == nullptr) return nullptr;
    SetFieldObject(t.owner, t.field, array);
  }
  // The count is written even when the array is reused, because a list's size may have been
  // smaller than the items array it already had.
  if (t.sizeWord != nullptr) *t.sizeWord = static_cast<int32_t>(count);
  return array;
}

// Records what ResolveArray needs later: the element class and, for a list, its class, items field
// and size offset. Each early return leaves elementClass unset, and ResolveArray refuses a field
// whose elementClass is null.
template <class A>
void ScriptFieldWalker<A>::FindArrayShape(StoredScriptField& stored) {
  if (stored.kind == kKindArray) {
    ScriptClass* arrayClass = Api().ScriptApiClassFromType(stored.type);
    // Arrays of more than one dimension stop here; the rest of the walk addresses elements by a
    // single index.
    if (arrayClass == nullptr || Api().ScriptApiClassGetRank(arrayClass) != 1) return;
    stored.elementClass = Api().ScriptApiClassGetElementClass(arrayClass);
    return;
  }
  // Only the core library's generic list: its items array and count.
  ScriptClass* listClass = Api().ScriptApiClassFromType(stored.type);
  // The image is compared as well as the name and namespace, so a script's own class that carries
  // the same full name is not taken for the core list and read through fields it may not have.
  if (listClass == nullptr || Api().ScriptApiClassGetImage(listClass) != classes_.coreImage) return;
  if (std::string_view(Api().ScriptApiClassGetName(listClass)) != kScriptListClassName) return;
  if (std::string_view(Api().ScriptApiClassGetNamespace(listClass)) != kScriptListNamespace) return;
  ScriptField* items = Api().ScriptApiClassGetFieldByName(listClass, kScriptListItemsFieldName);
  ScriptField* size = Api().ScriptApiClassGetFieldByName(listClass, kScriptListSizeFieldName);
  if (items == nullptr || size == nullptr) return;
  ScriptClass* itemsClass = Api().ScriptApiClassFromType(Api().ScriptApiFieldGetType(items));
  if (itemsClass == nullptr) return;
  // The list's details are filled in only once both fields and the items class are found, so a
  // list with an elementClass also has its listItems and listSizeOffset.
  stored.elementClass = Api().ScriptApiClassGetElementClass(itemsClass);
  stored.listClass = listClass;
  stored.listItems = items;
  stored.listSizeOffset = Api().ScriptApiFieldGetOffset(size);
}

// Points the target at the place that holds the array. For an array field that is the object
// itself, and sizeWord stays as ArrayField's fresh target has it. For a list the owner becomes the
// list object and the field its items field, so the array methods work on both forms without
// telling them apart.
template <class A>
bool ScriptFieldWalker<A>::ResolveArray(ScriptObject* object, const StoredScriptField& stored, ArrayTarget& t) {
  t.owner = object;
  t.field = stored.field;
  t.elementClass = stored.elementClass;
  if (t.elementClass == nullptr) return false;
  if (stored.kind == kKindArray) return true;
  ScriptObject* list = GetFieldValue<ScriptObject*>(object, stored.field);
  // A null list field gets a new list here, but it is not attached yet. ArrayField attaches it
  // only after ArrayBody accepts the elements.
  if (list == nullptr) list = NewObject(stored.listClass, object != nullptr);
  if (list == nullptr) return false;
  t.list = list;
  t.owner = list;
  t.field = stored.listItems;
  // This points straight into the list object, so ArrayForCount changes the list's own count
  // through it.
  t.sizeWord = reinterpret_cast<int32_t*>(reinterpret_cast<char*>(list) + stored.listSizeOffset);
  return true;
}

// Walks one array or list field: ResolveArray finds the array, ArrayBody transfers its elements.
// When ArrayBody returns false, a list made for the walk is dropped and the field stays null. When
// it returns true, the list is attached in every mode but layout, so writing or remapping an
// object with a null list also leaves a list in the field.
template <class A>
void ScriptFieldWalker<A>::ArrayField(ScriptObject* object, const StoredScriptField& stored, int32_t depth) {
  ScriptField* field = stored.field;
  const char* name = stored.name;
  ArrayTarget t;
  if (!ResolveArray(object, stored, t)) return;
  if (!ArrayBody(t, name, depth)) return;
  // A list (made here when there was none) is stored into its field.
  if (t.list != nullptr && object != nullptr && !kLayout) SetFieldObject(object, field, t.list);
}

// Picks the element method by the element's type: primitive kinds first, then known value types,
// enumerations, and last the classes. False means that the elements are not stored or, in named
// reading, that their stored type does not read into them. Layout, writing and reading all choose
// here, which keeps the three in step.
template <class A>
bool ScriptFieldWalker<A>::ArrayBody(ArrayTarget& t, const char* name, int32_t depth) {
  ScriptClass* e = t.elementClass;
  const int elementKind = Api().ScriptApiTypeGetKind(Api().ScriptApiClassGetType(e));
  switch (elementKind) {
    case kKindInt32: return ValueArray<int32_t>(t, name);
    case kKindFloat: return ValueArray<float>(t, name);
    case kKindByte: return ValueArray<uint8_t>(t, name);
    // Booleans travel as bytes. The flag matters only when named reading converts from another
    // integer type: a stored 256 then becomes 1 instead of being clamped to 255.
    case kKindBoolean: return ValueArray<uint8_t>(t, name, true);
    case kKindString: return StringArray(t, name);
    default: break;
  }
  switch (classes_.ValueKindOf(e)) {
    case ValueKind::kVector2: return ValueArray<Vector2Record>(t, name);
    case ValueKind::kVector3: return ValueArray<Vector3Record>(t, name);
    case ValueKind::kVector4: return ValueArray<Vector4Record>(t, name);
    case ValueKind::kQuaternion: return ValueArray<QuaternionRecord>(t, name);
    case ValueKind::kMatrix: return ValueArray<MatrixRecord>(t, name);
    case ValueKind::kColor: return ValueArray<ColorRecord>(t, name);
    case ValueKind::kColor32: return ValueArray<Color32Record>(t, name);
    case ValueKind::kRect: return ValueArray<RectRecord>(t, name);
    case ValueKind::kLayerMask: return ValueArray<LayerMaskRecord>(t, name);
    case ValueKind::kRectOffset: return ValueArray<RectOffsetRecord>(t, name);
    case ValueKind::kBox: return false;  // arrays of boxes are not stored
    case ValueKind::kNone: break;
  }
  // An enumeration is stored as its base integer, so only the two base types that have a matching
  // element method are taken.
  if (elementKind == kKindValueType && Api().ScriptApiClassIsEnum(e)) {
    const int base = Api().ScriptApiTypeGetKind(Api().ScriptApiEnumBaseType(e));
    if (base == kKindByte) return ValueArray<uint8_t>(t, name);
    if (base == kKindInt32) return ValueArray<int32_t>(t, name);
    ReportField(name, "is an array of an enumeration whose base type is neither a byte nor a 32-bit integer; it is "
                      "not stored");
    return false;
  }
  if (elementKind != kKindClass) return false;
  if (const int32_t recordKind = classes_.RecordKindOf(e); recordKind >= 0) return RecordArray(t, name, recordKind);
  if (classes_.excludedBase != nullptr && Api().ScriptApiClassIsSubclassOf(e, classes_.excludedBase, 0)) return false;
  if (GetNativeClassIdForScriptClass(e) != -1) return ReferenceArray(t, name);
  // Elements are walked one level deeper. A class may hold an array of its own class, and the
  // layout walk makes a prototype for each level, so this limit is what ends such a recursion.
  if (depth + 1 <= kMaxStoredScriptFieldDepth && classes_.IsNestedClass(e)) return NestedArray(t, name, depth);
  return false;
}

// Copies one element out of script memory. A matrix is held there as 16 floats and goes through
// FromColumns, because the record's own order need not match; other records are copied byte for
// byte. The caller must have checked that the element size equals sizeof(R).
template <class A>
template <class R>
void ScriptFieldWalker<A>::CopyElementOut(const char* address, R& value) {
  if constexpr (std::is_same_v<R, MatrixRecord>) {
    float columns[16];
    std::memcpy(columns, address, sizeof(columns));
    value.FromColumns(columns);
  } else {
    std::memcpy(&value, address, sizeof(R));
  }
}

// The reverse of CopyElementOut: a matrix is turned back with ToColumns before its 64 bytes are
// written.
template <class A>
template <class R>
void ScriptFieldWalker<A>::CopyElementIn(char* address, const R& value) {
  if constexpr (std::is_same_v<R, MatrixRecord>) {
    float columns[16];
    value.ToColumns(columns);
    std::memcpy(address, columns, sizeof(columns));
  } else {
    std::memcpy(address, &value, sizeof(R));
  }
}

// Transfers the elements through a mirror vector of R. Writing, layout and named reading fill the
// mirror from the current array first; plain reading starts empty and takes its size from the
// data. Reading then copies the mirror into the array from ArrayForCount. The remapper returns at
// once, since plain values hold no references.
template <class A>
template <class R>
bool ScriptFieldWalker<A>::ValueArray(ArrayTarget& t, const char* name, bool booleans) {
  if constexpr (kRemap) return true;
  const int32_t elementSize = ElementSizeOf(t.elementClass);
  // The copies move sizeof(R) bytes per element, so an element class of any other size would be
  // read and written at the wrong places.
  if (elementSize != static_cast<int32_t>(sizeof(R))) return false;
  ScriptArray* current = CurrentArray(t);
  std::vector<R> mirror;
  if constexpr (!kReads || kNamed) {
    const uint32_t count = CurrentCount(t, current);
    mirror.resize(count);
    char* first = count > 0 ? ElementAddress(current, elementSize, 0) : nullptr;
    for (uint32_t i = 0; i < count; ++i) CopyElementOut(ElementAddressAfter(first, elementSize, i), mirror[i]);
  }
  bool read = false;
  if constexpr (kNamed) {
    // True here means handled: an absent field leaves the array as it is, and ArrayField still
    // attaches a list that it made.
    if (!NamedPresent(name, kVectorTypeName)) return true;
    const char* expected = StoredTypeNameOf<R, NamedFieldReader>();
    if (!NamedElementsRead(name, expected)) return false;
    if constexpr (std::is_same_v<R, uint8_t> || std::is_same_v<R, int32_t>) {
      const LabeledString stored = StoredElementType(name);
      if (!stored.Empty() && stored.View() != expected && WidensToInt64(stored.View())) {
        // Integers of another type: clamped into the elements' range, or
        // for bools non-zero or zero.
        std::vector<int64_t> wide(mirror.begin(), mirror.end());
        a_.Transfer(wide, name, kMetaScriptField);
        mirror.resize(wide.size());
        // Into bytes, a stored 300 becomes 255 and -5 becomes 0, and both are counted. The count
        // goes into one report for the whole array rather than one for each element. Booleans
        // never add to it.
        size_t clampedCount = 0;
        for (size_t i = 0; i < wide.size(); ++i) {
          bool clamped = false;
          mirror[i] = booleans ? static_cast<R>(wide[i] != 0 ? 1 : 0) : ClampToRange<R>(wide[i], clamped);
          if (clamped) ++clampedCount;
        }
        if (clampedCount != 0) {
          ReportField(name, FormatString("holds %zu elements of %s beyond what its elements hold; they are clamped",
                                         clampedCount, stored.CStr()).CStr());
        }
        read = true;
      }
    }
  }
  if (!read) a_.Transfer(mirror, name, kMetaScriptField);
  if constexpr (kReads) {
    // Named reading may keep the current array when the length fits; plain reading replaces it
    // each time, so other holders of the old array do not see the new values.
    ScriptArray* array = ArrayForCount(t, current, static_cast<uint32_t>(mirror.size()), kNamed);
    if (array == nullptr) return true;
    // An empty array has no element 0, so no address is asked for.
    char* first = mirror.empty() ? nullptr : ElementAddress(array, elementSize, 0);
    for (uint32_t i = 0; i < mirror.size(); ++i) CopyElementIn(ElementAddressAfter(first, elementSize, i), mirror[i]);
  }
  return true;
}

// Transfers an array whose elements are script objects that each hold a native record. The records
// are copied into a vector made by the record's ops, transferred together, and copied back into
// the elements' own records. The vector's type is known only to the ops, so making, indexing,
// sizing and freeing it all go through them.
template <class A>
bool ScriptFieldWalker<A>::RecordArray(ArrayTarget& t, const char* name, int32_t kind) {
  const ScriptRecordOps* ops = classes_.recordOps[kind];
  if (ops == nullptr || !ops->storedInArrays) return false;
  const ScriptRecordTransfer<A> transfer = ops->template Vector<A>();
  if (transfer == nullptr) return false;
  const int32_t elementSize = ElementSizeOf(t.elementClass);
  // Each slot must be one object reference, since the loops below copy a pointer out of it.
  if (elementSize != static_cast<int32_t>(sizeof(ScriptObject*))) return false;
  ScriptArray* current = CurrentArray(t);
  const uint32_t currentCount = (!kReads || kNamed) ? CurrentCount(t, current) : 0;
  // Owns the vector, so that every return below frees it.
  struct Mirror {
    const ScriptRecordOps* ops;
    void* vector;
    ~Mirror() {
      if (vector != nullptr) ops->freeVector(vector);
    }
  } mirror{ops, ops->newVector(currentCount)};
  if (mirror.vector == nullptr) return true;
  for (uint32_t i = 0; i < currentCount; ++i) {
    ScriptObject* element = nullptr;
    std::memcpy(&element, ElementAddress(current, elementSize, i), sizeof(element));
    // An element that is null or has no record leaves its slot as newVector made it, which keeps
    // the later indices in line.
    if (const void* record = classes_.RecordOf(element, kind)) ops->copyRecord(ops->vectorAt(mirror.vector, i), record);
  }
  bool present = true;
  if constexpr (kNamed) present = NamedPresent(name, kVectorTypeName);
  // An absent field skips only the transfer. The mirror then still holds the current records, and
  // the store step below writes the same values back, making objects for null elements on the way.
  if (present) transfer(a_, mirror.vector, name, kMetaScriptField);
  bool store = kReads;
  // The remapper stores only when it is writing back; a pass that just looks at the references
  // leaves the elements alone.
  if constexpr (kRemap) store = a_.IsWritingBack();
  if (!store) return true;
  const uint32_t count = ops->vectorSize(mirror.vector);
  ScriptArray* array = ArrayForCount(t, current, count, kNamed || kRemap);
  for (uint32_t i = 0; array != nullptr && i < count; ++i) {
    ScriptObject* element = NestedElement(array, elementSize, i, t.elementClass);
    if (void* record = classes_.RecordOf(element, kind)) ops->copyRecord(record, ops->vectorAt(mirror.vector, i));
  }
  return true;
}

// Transfers strings through a vector of labeled strings. Reading makes a new script string for
// each element, even where the text is the same as before.
template <class A>
bool ScriptFieldWalker<A>::StringArray(ArrayTarget& t, const char* name) {
  if constexpr (kRemap) return true;
  const int32_t elementSize = ElementSizeOf(t.elementClass);
  ScriptArray* current = CurrentArray(t);
  std::vector<LabeledString> mirror;
  if constexpr (!kReads || kNamed) {
    const uint32_t count = CurrentCount(t, current);
    mirror.resize(count, LabeledString(kLabelString));
    for (uint32_t i = 0; i < count; ++i) {
      ScriptString* text = nullptr;
      std::memcpy(&text, ElementAddress(current, elementSize, i), sizeof(text));
      ConvertScriptString(mirror[i], text);
    }
  }
  if constexpr (kNamed) {
    // Both checks come before the transfer, so an absent field or one with unreadable elements
    // leaves the current strings in place.
    if (!NamedPresent(name, kVectorTypeName)) return true;
    if (!NamedElementsRead(name, kStringTypeName)) return false;
  }
  a_.Transfer(mirror, name, kMetaScriptField);
  if constexpr (kReads) {
    ScriptArray* array = ArrayForCount(t, current, static_cast<uint32_t>(mirror.size()), kNamed);
    if (array == nullptr) return true;
    for (uint32_t i = 0; i < mirror.size(); ++i) {
      ScriptString* text = NewScriptStringFromLabeledString(mirror[i]);
      // The slots hold object references, so they are set through the collector's store call
      // rather than by a plain copy as in ValueArray.
      Api().ScriptApiGcStoreArrayElement(array, ElementAddress(array, elementSize, i),
                                         reinterpret_cast<ScriptObject*>(text));
    }
  }
  return true;
}

// Transfers references as instance ids. Reading turns each id back into a script object of the
// element class; the remapper lets the transfer change the ids and stores only if that changed
// one.
template <class A>
bool ScriptFieldWalker<A>::ReferenceArray(ArrayTarget& t, const char* name) {
  const int32_t elementSize = ElementSizeOf(t.elementClass);
  ScriptArray* current = CurrentArray(t);
  std::vector<ObjectRef> mirror;
  if constexpr (!kReads || kNamed) {
    const uint32_t count = CurrentCount(t, current);
    mirror.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      ScriptObject* element = nullptr;
      std::memcpy(&element, ElementAddress(current, elementSize, i), sizeof(element));
      mirror[i].instanceId = GetScriptObjectInstanceId(element);
    }
  }
  if constexpr (kNamed) {
    if (!NamedPresent(name, kVectorTypeName)) return true;
    if (!NamedElementsRead(name, kObjectRefTypeName)) return false;
  }
  // Only the remapper needs the old ids. The comparison below indexes both vectors by the mirror's
  // size, so a remapping transfer must not change the number of elements.
  const std::vector<ObjectRef> before = kRemap ? mirror : std::vector<ObjectRef>();
  a_.Transfer(mirror, name, kMetaScriptField);
  bool store = kReads;
  if constexpr (kRemap) {
    store = a_.IsWritingBack();
    if (store) {
      bool changed = false;
      for (size_t i = 0; i < mirror.size(); ++i) changed = changed || mirror[i].instanceId != before[i].instanceId;
      // With ids 5 and 8 remapped to 5 and 9, both elements are stored again; with no id changed,
      // the array is not touched at all.
      store = changed;
    }
  }
  if (store) {
    ScriptArray* array = ArrayForCount(t, current, static_cast<uint32_t>(mirror.size()), kNamed || kRemap);
    if (array == nullptr) return true;
    for (uint32_t i = 0; i < mirror.size(); ++i) {
      // Only reading checks the object against the element class. The remapper takes whatever
      // script object belongs to the new id.
      ScriptObject* element = kReads ? ResolveReference(mirror[i].instanceId, t.elementClass, name)
                                     : GetOrCreateScriptObjectForId(mirror[i].instanceId);
      Api().ScriptApiGcStoreArrayElement(array, ElementAddress(array, elementSize, i), element);
    }
  }
  return true;
}

// Gives the object in a slot, making and storing one when the slot is null. It returns null only
// if the object cannot be made.
template <class A>
ScriptObject* ScriptFieldWalker<A>::NestedElement(ScriptArray* array, int32_t elementSize, uint32_t index, ScriptClass* k) {
  char* address = ElementAddress(array, elementSize, index);
  ScriptObject* element = nullptr;
  std::memcpy(&element, address, sizeof(element));
  if (element == nullptr) {
    element = NewObject(k, true);
    if (element != nullptr) Api().ScriptApiGcStoreArrayElement(array, address, element);
  }
  return element;
}

// Walks an array of nested objects, with one branch for each kind of archive. Elements are walked
// in place rather than through a mirror, so the array has to exist before its elements are read.
template <class A>
bool ScriptFieldWalker<A>::NestedArray(ArrayTarget& t, const char* name, int32_t depth) {
  ScriptClass* k = t.elementClass;
  const int32_t elementSize = ElementSizeOf(k);
  ScriptArray* current = CurrentArray(t);
  if constexpr (kLayout) {
    a_.BeginField(name, kVectorTypeName, nullptr, kMetaScriptField);
    a_.BeginArray(kArrayFieldName, kArrayTypeName, nullptr, kMetaPlain);
    a_.BeginField(kArrayElementFieldName, Api().ScriptApiClassGetName(k), nullptr, 0);
    // The element's layout comes from walking a prototype that is never stored anywhere, so it
    // does not depend on what the array holds.
    if (ScriptObject* prototype = NewObject(k, false)) WalkObject(prototype, k, depth + 1);
    a_.EndField();
    a_.EndArray();
    a_.EndField();
  } else if constexpr (kNamed) {
    const int32_t result = a_.BeginField(name, kVectorTypeName, nullptr);
    // An absent field is not closed, while one that was found but does not match must be closed
    // before the return.
    if (result == NamedFieldReader::kFieldAbsent) return true;
    if (result < 0) {
      a_.EndField();
      ReportField(name, "is stored as something other than an array; it keeps its value");
      return true;
    }
    uint32_t count = 0;
    if (a_.BeginArray(kArrayFieldName, kArrayTypeName, count)) {
      // When the length matches, the elements are kept, and fields missing from the stored data
      // keep their values. Otherwise the array is new and its elements start fresh.
      ScriptArray* array = ArrayForCount(t, current, count, true);
      const char* className = Api().ScriptApiClassGetName(k);
      // The budget check ends the loop early on a large stored count.
      for (uint32_t i = 0; array != nullptr && i < count && !a_.IsBudgetExhausted(); ++i) {
        ScriptObject* element = NestedElement(array, elementSize, i, k);
        const int32_t elementResult = a_.BeginField(kArrayElementFieldName, className, nullptr);
        if (elementResult > 0 && element != nullptr) WalkObject(element, k, depth + 1);
        if (elementResult != NamedFieldReader::kFieldAbsent) a_.EndField();
      }
      a_.EndArray();
    }
    a_.EndField();
  } else if constexpr (kReads) {
    uint32_t count = 0;
    a_.Transfer(count, name, kMetaScriptField);
    ArchiveReadStream& stream = a_.Stream();
    // The count comes from the data and would size an allocation, so it is checked first. A count
    // above the remaining bytes is refused only if it also exceeds kMaxCountBeyondBytes; smaller
    // ones go on and are stopped by the range check in the loop. A refused count becomes 0, which
    // gives the field an empty array.
    if (count > stream.RemainingBytes() && count > kMaxCountBeyondBytes) {
      stream.ReportDamage("an array of script objects longer than its stored bytes:", count, stream.RemainingBytes());
      count = 0;
    }
    ScriptArray* array = ArrayForCount(t, current, count, false);
    for (uint32_t i = 0; array != nullptr && i < count && !stream.IsOutOfRange(); ++i) {
      if (ScriptObject* element = NestedElement(array, elementSize, i, k)) WalkObject(element, k, depth + 1);
    }
  } else {
    // Writer and remapper: every counted element (none made anew).
    uint32_t count = CurrentCount(t, current);
    // The remapper walks the elements only to reach the references inside them, so it has no count
    // to transfer.
    if constexpr (A::kIsWriting) a_.Transfer(count, name, kMetaScriptField);
    for (uint32_t i = 0; i < count; ++i) {
      // Elements follow one another with no mark for null, so a null slot is given an object here,
      // which then stays in the array. Skipping it would leave fewer elements in the data than the
      // count says.
      if (ScriptObject* element = NestedElement(current, elementSize, i, k)) WalkObject(element, k, depth + 1);
    }
  }
  return true;
}

}  // namespace orrery::fieldwalk
