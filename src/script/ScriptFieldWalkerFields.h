// The field walk over single fields: primitives, strings, value records
// and enumerations, references to engine objects (checked against the
// field's class), curve, gradient and style records, and nested objects.
//
// Part of ScriptFieldWalker: included at the end of ScriptFieldWalker.h, not
// on its own.
#pragma once

namespace orrery::fieldwalk {

// Moves one plain value between the field and the archive. Plain reading starts from a zero value,
// the other modes from the field's current one. The remapper has nothing to do here.
template <class A>
template <class T>
void ScriptFieldWalker<A>::Primitive(ScriptObject* object, ScriptField* field, const char* name, uint32_t meta,
                                     uint32_t offset) {
  if constexpr (kRemap) return;
  T value{};
  if constexpr (!kReads || kNamed) value = GetPlainFieldValue<T>(object, field, offset);
  if constexpr (kNamed) {
    if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, int32_t>) {
      bool absent = false;
      // Bytes and 32-bit integers are tried first with clamping, which also stores the value. Only
      // a field that is present but not stored as a usable integer type goes on to the general
      // path below.
      if (NamedClampedInteger<T>(object, field, name, offset, absent) || absent) return;
    }
    // Returning here leaves the field's current value, as it was when the object was made or last
    // set.
    if (!NamedPresent(name, PrimitiveTypeName<T>())) return;
  }
  a_.Transfer(value, name, meta);
  if constexpr (kReads) SetPlainFieldValue(object, field, offset, value);
  (void)offset;
}

// Moves a string field through a labeled string. Reading stores a newly made script string; an
// absent or unreadable named field keeps the one it has.
template <class A>
void ScriptFieldWalker<A>::String(ScriptObject* object, ScriptField* field, const char* name) {
  if constexpr (kRemap) return;
  LabeledString text(kLabelString);
  if constexpr (!kReads || kNamed) ConvertScriptString(text, GetFieldValue<ScriptString*>(object, field));
  if constexpr (kNamed) {
    if (!NamedPresent(name, kStringTypeName)) return;
  }
  a_.Transfer(text, name, kMetaScriptField);
  if constexpr (kReads) SetFieldObject(object, field, NewScriptStringFromLabeledString(text));
}

// Moves one value record. A matrix is converted between the script's 16 floats and the record's
// order, and goes through the field calls instead of the offset; other records are copied as they
// are.
template <class A>
template <class R>
void ScriptFieldWalker<A>::Record(ScriptObject* object, ScriptField* field, const char* name, uint32_t offset) {
  if constexpr (kRemap) return;
  R record{};
  if constexpr (!kReads || kNamed) {
    if constexpr (std::is_same_v<R, MatrixRecord>) {
      // Zeroed because a walk without an object skips the read below and would otherwise convert
      // unset floats.
      float columns[16] = {};
      if (object != nullptr) Api().ScriptApiFieldGetValue(object, field, columns);
      record.FromColumns(columns);
    } else {
      record = GetPlainFieldValue<R>(object, field, offset);
    }
  }
  if constexpr (kNamed) {
    if (!NamedPresent(name, R::kStoredTypeName)) return;
  }
  a_.Transfer(record, name, kMetaScriptField);
  if constexpr (kReads) {
    if constexpr (std::is_same_v<R, MatrixRecord>) {
      float columns[16];
      record.ToColumns(columns);
      if (object != nullptr) Api().ScriptApiFieldSetValue(object, field, columns);
    } else {
      SetPlainFieldValue(object, field, offset, record);
    }
  }
}

// The alignment is asked for only because the call takes a place for it; the size alone decides.
template <class A>
bool ScriptFieldWalker<A>::ValueSizeIs(ScriptClass* k, size_t size) {
  uint32_t alignment = 0;
  return Api().ScriptApiClassValueSize(k, &alignment) == static_cast<int32_t>(size);
}

// Record moves a value of fixed size, so a class whose values have another size must not reach it:
// for a matrix, the field call would fill a 64-byte buffer with a value of some other length. The
// field is then skipped in every mode alike, so the layout and the data still agree.
template <class A>
template <class R>
void ScriptFieldWalker<A>::CheckedRecord(ScriptObject* object, ScriptField* field, const char* name, ScriptClass* k,
                                         uint32_t offset) {
  if (!ValueSizeIs(k, sizeof(R))) return;
  Record<R>(object, field, name, offset);
}

// Chooses the record for a known value type, or the base integer for an enumeration.
template <class A>
void ScriptFieldWalker<A>::ValueTypeField(ScriptObject* object, ScriptField* field, const char* name, ScriptClass* k,
                                          uint32_t offset) {
  switch (classes_.ValueKindOf(k)) {
    case ValueKind::kVector2: return CheckedRecord<Vector2Record>(object, field, name, k, offset);
    case ValueKind::kVector3: return CheckedRecord<Vector3Record>(object, field, name, k, offset);
    case ValueKind::kVector4: return CheckedRecord<Vector4Record>(object, field, name, k, offset);
    case ValueKind::kQuaternion: return CheckedRecord<QuaternionRecord>(object, field, name, k, offset);
    case ValueKind::kRect: return CheckedRecord<RectRecord>(object, field, name, k, offset);
    case ValueKind::kRectOffset: return CheckedRecord<RectOffsetRecord>(object, field, name, k, offset);
    case ValueKind::kMatrix: return CheckedRecord<MatrixRecord>(object, field, name, k, offset);
    case ValueKind::kBox: return CheckedRecord<BoxRecord>(object, field, name, k, offset);
    case ValueKind::kColor: return CheckedRecord<ColorRecord>(object, field, name, k, offset);
    case ValueKind::kColor32: return CheckedRecord<Color32Record>(object, field, name, k, offset);
    case ValueKind::kLayerMask: return CheckedRecord<LayerMaskRecord>(object, field, name, k, offset);
    case ValueKind::kNone: break;
  }
  if (k != nullptr && Api().ScriptApiClassIsEnum(k)) {
    const int base = Api().ScriptApiTypeGetKind(Api().ScriptApiEnumBaseType(k));
    if (base == kKindByte) {
      Primitive<uint8_t>(object, field, name, kMetaScriptField, offset);
      // A single byte leaves the archive off its boundary, so the next field needs this step; the
      // 32-bit case does not.
      a_.Align();
    } else if (base == kKindInt32) {
      Primitive<int32_t>(object, field, name, kMetaScriptField, offset);
    } else {
      ReportField(name, "is an enumeration whose base type is neither a byte nor a 32-bit integer; it is not stored");
    }
  }
  // Structs of the script's own are not stored.
}

// Turns a stored instance id into the script object for a field of class k. Id 0, a missing
// target, a target with no script object and one of the wrong class all give null, and only the
// last is reported.
template <class A>
ScriptObject* ScriptFieldWalker<A>::ResolveReference(InstanceId id, ScriptClass* k, const char* name) {
  if (id == 0) return nullptr;
  // Either sign is enough: the archive's loader flag, or simply not being on the main thread. It
  // selects the lookup that works from any thread and rules out binding a script below.
  const bool loaderThread = (a_.GetFlags() & kArchiveLoaderThread) != 0 || !IsMainThread();
  ObjectBase* target = loaderThread ? ResolveHandleAnyThread(id) : ResolveHandle(id);
  if (target == nullptr) return nullptr;  // missing or destroyed: none
  ScriptObject* wrapper = nullptr;
  if (target->GetClassId() == ScriptBehaviourComponent::kClassId) {
    // A behaviour read in the same load binds its script on first need;
    // its own stored fields still wait for its after-load step.
    auto* behaviour = static_cast<ScriptBehaviourComponent*>(target);
    // On the loader thread the script is not bound here, so a behaviour that has no script object
    // yet reads as none.
    if (!loaderThread) behaviour->BindForReference();
    wrapper = behaviour->GetBoundScriptObject();
  } else {
    wrapper = GetOrCreateScriptObject(target);
  }
  if (wrapper == nullptr) return nullptr;
  // The id comes from stored data and may name an object of any class. Without this test a field
  // declared as k could hold an object that is no k.
  if (Api().ScriptApiObjectIsInstance(wrapper, k) == nullptr) {
    ReportField(name, FormatString("refers to object %d of class %s, which is no %s; it reads as none", id,
                                   Api().ScriptApiClassGetName(GetScriptObjectClass(wrapper)),
                                   Api().ScriptApiClassGetName(k)).CStr());
    return nullptr;
  }
  return wrapper;
}

// Describes a reference in the layout: a node named after the field's class, with two 32-bit
// children for the file index and the local id. Other archives compile this to nothing.
template <class A>
void ScriptFieldWalker<A>::LayoutReference(ObjectRef& ref, const char* name, ScriptClass* k, uint32_t meta) {
  if constexpr (kLayout) {
    LabeledString typeName(kLabelString);
    typeName.Append(kReferenceTypePrefix);
    typeName += Api().ScriptApiClassGetName(k);
    typeName.Append(kReferenceTypeSuffix);
    a_.BeginField(name, typeName.CStr(), &ref, meta);
    a_.BeginField(kReferenceFileIndexFieldName, kInt32TypeName, nullptr, kMetaPlain);
    // No value is transferred into these nodes, so their size has to be set by hand.
    a_.CurrentNode()->byteSize = 4;
    a_.EndField();
    a_.BeginField(kReferenceLocalIdFieldName, kInt32TypeName, nullptr, kMetaPlain);
    a_.CurrentNode()->byteSize = 4;
    a_.EndField();
    a_.EndField();
  }
  (void)ref;
  (void)name;
  (void)k;
  (void)meta;
}

// Moves one reference as an instance id. Layout describes it by class and stops there; the other
// modes transfer the id.
template <class A>
void ScriptFieldWalker<A>::Reference(ScriptObject* object, ScriptField* field, const char* name, ScriptClass* k) {
  ObjectRef ref;
  if constexpr (!kReads || kNamed) ref.instanceId = GetScriptObjectInstanceId(GetFieldValue<ScriptObject*>(object, field));
  if constexpr (kLayout) {
    LayoutReference(ref, name, k, kMetaScriptField);
    return;
  } else {
    if constexpr (kNamed) {
      if (!NamedPresent(name, kObjectRefTypeName)) return;
    }
    const InstanceId before = ref.instanceId;
    a_.Transfer(ref, name, kMetaScriptField);
    if constexpr (kReads) {
      // The result is stored even when it is null, so an id that cannot be resolved clears the
      // field instead of leaving the old reference.
      SetFieldObject(object, field, ResolveReference(ref.instanceId, k, name));
    } else if constexpr (kRemap) {
      // If id 7 becomes 12, the field gets the object for 12; an unchanged id leaves the field
      // alone.
      if (a_.IsWritingBack() && ref.instanceId != before)
        SetFieldObject(object, field, GetOrCreateScriptObjectForId(ref.instanceId));
    }
  }
}

// Gives the object to walk for a nested field. Without an owner it is a loose prototype; otherwise
// it is the field's own object, or a new one that is stored into the field before it is walked.
// Writing does the same, since the data has no mark for a null object.
template <class A>
ScriptObject* ScriptFieldWalker<A>::NestedObject(ScriptObject* object, ScriptField* field, ScriptClass* k) {
  if (object == nullptr) return NewObject(k, false);
  ScriptObject* nested = GetFieldValue<ScriptObject*>(object, field);
  if (nested == nullptr) {
    nested = NewObject(k, true);
    if (nested != nullptr) SetFieldObject(object, field, nested);
  }
  return nested;
}

// Transfers a native record held by a script object. The transfer works directly on the holder's
// record, so no store step follows it.
template <class A>
void ScriptFieldWalker<A>::RecordField(ScriptObject* object, ScriptField* field, const char* name, ScriptClass* k, int32_t kind) {
  const ScriptRecordOps* ops = classes_.recordOps[kind];
  // Without an owner there is no holder to take a record from, so nothing is transferred, in the
  // layout either.
  if (ops == nullptr || object == nullptr) return;
  const ScriptRecordTransfer<A> transfer = ops->template One<A>();
  if (transfer == nullptr) return;
  ScriptObject* holder = GetFieldValue<ScriptObject*>(object, field);
  if (holder == nullptr) {
    holder = NewObject(k, true);
    if (holder == nullptr) return;
    // The new holder is attached before the named check, so a field that was null keeps an empty
    // holder even when the stored data lacks it.
    SetFieldObject(object, field, holder);
  }
  void* record = classes_.RecordOf(holder, kind);
  if (record == nullptr) return;
  if constexpr (kNamed) {
    if (!NamedPresent(name, ops->storedTypeName)) return;
  }
  transfer(a_, record, name, kMetaScriptField);
}

// Sorts a class field into a reference, a record or a nested object; the first test that matches
// decides. It returns false only when the depth limit stops a nested object. A field that is
// merely not stored returns true.
template <class A>
bool ScriptFieldWalker<A>::ClassField(ScriptObject* object, ScriptClass* levelClass, ScriptField* field, const char* name,
                                      ScriptClass* k, int32_t depth) {
  if (k == nullptr) return true;
  if (classes_.excludedBase != nullptr && Api().ScriptApiClassIsSubclassOf(k, classes_.excludedBase, 0)) return true;
  // References are tested before nested classes, so that engine objects are stored by id and not
  // written out in place.
  if (GetNativeClassIdForScriptClass(k) != -1) {
    Reference(object, field, name, k);
    return true;
  }
  if (const int32_t recordKind = classes_.RecordKindOf(k); recordKind >= 0) {
    RecordField(object, field, name, k, recordKind);
    return true;
  }
  if (k == levelClass) return true;  // a field of the class's own type is never followed
  if (!classes_.IsNestedClass(k)) return true;
  // The test above stops only a class that holds itself directly. Two classes that hold each other
  // would go on for ever, because NestedObject fills null fields, so the depth has to end it.
  if (depth + 1 > kMaxStoredScriptFieldDepth) return false;
  const char* className = Api().ScriptApiClassGetName(k);
  if constexpr (kNamed) {
    StoredValueConverter converter = nullptr;
    const int32_t result = a_.BeginField(name, className, &converter);
    if (result == NamedFieldReader::kFieldAbsent) return true;
    if (result < 0) {
      // Copied while the node is still current, before EndField leaves it.
      const LabeledString stored = a_.CurrentNode() != nullptr ? a_.CurrentNode()->typeName : LabeledString();
      a_.EndField();
      ReportField(name, FormatString("is stored as %s, which does not read as %s; it keeps its value",
                                     stored.CStr(), className).CStr());
      return true;
    }
    // The object is made only once the field is known to be stored, so an absent field that was
    // null stays null.
    ScriptObject* nested = NestedObject(object, field, k);
    if (nested != nullptr) WalkObject(nested, k, depth + 1);
    a_.EndField();
  } else if constexpr (kLayout) {
    ScriptObject* nested = NestedObject(object, field, k);
    a_.BeginField(name, className, nullptr, kMetaScriptField);
    if (nested != nullptr) WalkObject(nested, k, depth + 1);
    a_.EndField();
  } else {
    // Plain archives put no frame around a nested object: its fields follow directly in the data.
    ScriptObject* nested = NestedObject(object, field, k);
    if (nested != nullptr) WalkObject(nested, k, depth + 1);
  }
  return true;
}

}  // namespace orrery::fieldwalk
