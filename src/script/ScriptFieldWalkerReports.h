// The field walk's reports and the checks of named reading: the source a
// report names, whether a field or an array's elements are stored under a
// type that reads into the field, and integers of other types clamped into
// the field's range.
//
// Part of ScriptFieldWalker: included at the end of ScriptFieldWalker.h, not
// on its own.
#pragma once

namespace orrery::fieldwalk {

// Finds the path that a report names: the override if there is one, else the stream's source.
// Archives that do not read have no such stream, and the path stays empty.
template <class A>
LabeledString ScriptFieldWalker<A>::SourcePath() {
  LabeledString path;
  if constexpr (kReads) {
    if (!pathOverride_.Empty()) return pathOverride_;
    if (ArchivePageSource* source = a_.Stream().Source()) source->GetPathText(path);
  }
  return path;
}

// Builds the message around what, which must continue the sentence after the field's name, as in
// "is stored as ...". A quiet walker returns before the path is looked up or any text is made.
template <class A>
void ScriptFieldWalker<A>::ReportField(const char* name, const char* what) {
  if (quiet_) return;
  ReportErrorString(FormatString("Script behaviour %s (%d): field '%s' %s; in '%s'", owner_.className,
                                 owner_.instanceId, name, what, SourcePath().CStr()),
                    0, __FILE__, __LINE__, kReportError, owner_.instanceId);
}

// Tells whether a named field can be read as typeName. It opens the field and closes it again, so
// the caller's Transfer has to find it anew. A different stored type still passes if a converter
// was found; without one it is reported and the field keeps its value. For other archives the
// answer is always true.
template <class A>
bool ScriptFieldWalker<A>::NamedPresent(const char* name, const char* typeName) {
  if constexpr (kNamed) {
    StoredValueConverter converter = nullptr;
    const int32_t result = a_.BeginField(name, typeName, &converter);
    if (result == NamedFieldReader::kFieldAbsent) return false;
    // The stored layout outlives the read: its type name needs no copy.
    const FieldLayoutNode* node = a_.CurrentNode();
    a_.EndField();
    if (result < 0 && converter == nullptr) {
      ReportField(name, FormatString("is stored as %s, which does not read as %s; it keeps its value",
                                     node != nullptr ? node->typeName.CStr() : "", typeName).CStr());
      return false;
    }
  }
  (void)name;
  (void)typeName;
  return true;
}

// Gives the stored type name of an array's elements. The expected shape is a field with a single
// array child, which itself has two children, the element last. An absent field or any other shape
// gives an empty name.
template <class A>
LabeledString ScriptFieldWalker<A>::StoredElementType(const char* name) {
  LabeledString type;
  if constexpr (kNamed) {
    if (a_.BeginField(name, kVectorTypeName, nullptr) == NamedFieldReader::kFieldAbsent) return type;
    const FieldLayoutNode* node = a_.CurrentNode();
    if (node != nullptr && node->ChildCount() == 1 && node->Child(0).isArray != 0 &&
        node->Child(0).ChildCount() == 2)
      type = node->Child(0).LastChild()->typeName;
    a_.EndField();
  }
  (void)name;
  return type;
}

// Passes elements whose type is the same, equivalent or convertible. An empty name passes too:
// only a type that is known and does not fit is refused and reported.
template <class A>
bool ScriptFieldWalker<A>::NamedElementsRead(const char* name, const char* expected) {
  const LabeledString stored = StoredElementType(name);
  if (stored.Empty() || stored.View() == expected || NamedFieldReader::AreTypeNamesEquivalent(stored.View(), expected) ||
      NamedFieldReader::FindConverter(stored.View(), expected) != nullptr)
    return true;
  ReportField(name, FormatString("is stored as an array of %s, which does not read as an array of %s; it keeps its "
                                 "value",
                                 stored.CStr(), expected).CStr());
  return false;
}

// The 64-bit type is named on its own because it is read directly, without a converter.
template <class A>
bool ScriptFieldWalker<A>::WidensToInt64(std::string_view storedType) {
  return storedType == kInt64TypeName || NamedFieldReader::FindConverter(storedType, kInt64TypeName) != nullptr;
}

// Clamps in 64 bits before narrowing, so the cast cannot wrap: for a byte, 300 gives 255 and -1
// gives 0, both with clamped set, while 200 passes unchanged.
template <class A>
template <class T>
T ScriptFieldWalker<A>::ClampToRange(int64_t wide, bool& clamped) {
  const int64_t low = static_cast<int64_t>(std::numeric_limits<T>::min());
  const int64_t high = static_cast<int64_t>(std::numeric_limits<T>::max());
  clamped = wide < low || wide > high;
  return static_cast<T>(std::clamp(wide, low, high));
}

// Reads a stored integer of any width into a byte or 32-bit field. True means that the value is
// already stored in the field. False with absent set means there is nothing to read; false without
// it sends the caller to the general path.
template <class A>
template <class T>
bool ScriptFieldWalker<A>::NamedClampedInteger(ScriptObject* object, ScriptField* field, const char* name,
                                               uint32_t offset, bool& absent) {
  absent = false;
  if constexpr (kNamed) {
    StoredValueConverter converter = nullptr;
    const int32_t result = a_.BeginField(name, PrimitiveTypeName<T>(), &converter);
    if (result == NamedFieldReader::kFieldAbsent) {
      absent = true;
      return false;
    }
    if (result > 0) {
      // Stored as the field's own type: read here rather than found again.
      T value = a_.template ReadAt<T>(a_.CurrentPosition());
      a_.EndField();
      SetPlainFieldValue(object, field, offset, value);
      return true;
    }
    // Static, so that the reference below has something lasting to refer to when there is no
    // current node.
    static const LabeledString kNoType;
    const LabeledString& stored = a_.CurrentNode() != nullptr ? a_.CurrentNode()->typeName : kNoType;
    const StoredValueConverter widen =
        result < 0 && WidensToInt64(stored.View()) ? NamedFieldReader::FindConverter(stored.View(), kInt64TypeName)
                                                   : nullptr;
    int64_t wide = 0;
    if (widen != nullptr) {
      widen(&wide, a_);
    } else if (result < 0 && stored.View() == kInt64TypeName) {
      wide = a_.ReadInt64At();
    } else {
      // The stored type is not one that widens, so the field is closed and left as it is for
      // NamedPresent to open and judge.
      a_.EndField();
      return false;
    }
    a_.EndField();
    bool clamped = false;
    T value = ClampToRange<T>(wide, clamped);
    // A stored 3000000000 read into a 32-bit field becomes 2147483647, and the report gives both
    // numbers.
    if (clamped) {
      ReportField(name, FormatString("holds %lld as %s, beyond what the field holds; it reads as %lld",
                                     static_cast<long long>(wide), stored.CStr(),
                                     static_cast<long long>(value)).CStr());
    }
    SetPlainFieldValue(object, field, offset, value);
    return true;
  }
  (void)object;
  (void)field;
  (void)name;
  (void)offset;
  return false;
}

}  // namespace orrery::fieldwalk
