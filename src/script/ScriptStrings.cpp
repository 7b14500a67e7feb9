#include "script/ScriptStrings.h"

#include <cstring>
#include <string_view>

#include "core/memory/ScriptAllocationScope.h"
#include "core/text/UnicodeConversion.h"
#include "script/EngineScriptContract.h"
#include "script/ScriptExceptions.h"
#include "script/ScriptManager.h"
#include "script/ScriptNames.h"
#include "script/ScriptThreads.h"

namespace orrery {

namespace {

ScriptString* EmptyScriptString() { return GetScriptRuntimeApi().ScriptApiNewStringUtf8(""); }

}  // namespace

ScriptString* NewScriptStringOrEmpty(const char* utf8) {
  ScriptString* text = GetScriptRuntimeApi().ScriptApiNewStringUtf8(utf8 != nullptr ? utf8 : "");
  return text != nullptr ? text : EmptyScriptString();
}

ScriptString* NewScriptStringFromLabeledString(const LabeledString& text) {
  // Short ASCII text (most stored texts) is widened here and handed over as
  // UTF-16, which spares the runtime's UTF-8 decoding and its temporary
  // copy; the text ends at its first zero byte, as on the UTF-8 path. Empty
  // and other text takes the runtime's UTF-8 path.
  constexpr size_t kShortText = 128;
  const std::string_view view = text.View();
  if (!view.empty() && view.size() <= kShortText && view[0] != '\0') {
    char16_t wide[kShortText];
    size_t length = 0;
    for (; length < view.size(); ++length) {
      const auto c = static_cast<unsigned char>(view[length]);
      if (c == 0 || c >= 0x80) break;
      wide[length] = static_cast<char16_t>(c);
    }
    if (length == view.size() || view[length] == '\0') {
      return NewScriptStringUtf16NOrEmpty(wide, static_cast<int32_t>(length));
    }
  }
  return NewScriptStringOrEmpty(text.CStr());
}

ScriptString* NewScriptStringUtf16OrEmpty(const char16_t* text) {
  static const char16_t kEmpty[1] = {0};
  ScriptString* result = nullptr;
  {
    // The runtime's UTF-16 entries allocate without entering the unsafe
    // state themselves (ScriptThreads.h): a collection they start from the
    // safe state aborts the process.
    ScriptUnsafeRegion unsafe;
    result = GetScriptRuntimeApi().ScriptApiNewStringUtf16Z(const_cast<char16_t*>(text != nullptr ? text : kEmpty));
  }
  return result != nullptr ? result : EmptyScriptString();
}

ScriptString* NewScriptStringUtf16NOrEmpty(const char16_t* text, int32_t length) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptString* result = nullptr;
  if (length >= 0 && (text != nullptr || length == 0)) {
    ScriptDomain* domain = api.ScriptApiDomainGet();
    // Not wrapped by the runtime either (see above).
    ScriptUnsafeRegion unsafe;
    result = api.ScriptApiNewStringUtf16(domain, text, length);
  }
  return result != nullptr ? result : EmptyScriptString();
}

ScriptArray* NewScriptStringArray(const std::vector<LabeledString>& texts) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptArray* array = api.ScriptApiArrayNew(api.ScriptApiDomainGet(), api.ScriptApiGetStringClass(), texts.size());
  if (array == nullptr) return nullptr;
  for (size_t i = 0; i < texts.size(); ++i) {
    ScriptString* element = NewScriptStringFromLabeledString(texts[i]);
    void* address = api.ScriptApiArrayElementAddress(array, static_cast<int>(sizeof(void*)), i);
    api.ScriptApiGcStoreArrayElement(array, address, reinterpret_cast<ScriptObject*>(element));
  }
  return array;
}

bool IsAsciiUtf16(const char16_t* units, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (units[i] > 127) return false;
  return true;
}

bool CopyAsciiUtf16(char* destination, const char16_t* units, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (units[i] > 127) return false;
    destination[i] = static_cast<char>(units[i]);
  }
  return true;
}

LabeledString ScriptStringToLabeledString(ScriptString* text, AllocationLabel label) {
  if (text == nullptr) return LabeledString(label);
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  const int length = api.ScriptApiStringLength(text);
  if (length <= kDirectCopyLimit) {
    char buffer[kDirectCopyLimit];
    if (CopyAsciiUtf16(buffer, api.ScriptApiStringChars(text), static_cast<size_t>(length)))
      return LabeledString(buffer, static_cast<size_t>(length), label);
  }
  // Converted here, not by the runtime: the runtime refuses a string with an
  // unpaired surrogate as a whole, and a log line or an exception message
  // must never be lost for one bad character. Such a unit becomes U+FFFD.
  LabeledString result(label);
  if (length > 0) WideToUtf8(WideStringView(api.ScriptApiStringChars(text), static_cast<size_t>(length)), result);
  return result;
}

int32_t GetScriptArrayLength(ScriptArray* array) { return array != nullptr ? GetScriptArrayLengthUnchecked(array) : 0; }

int32_t GetScriptArrayLengthUnchecked(ScriptArray* array) {
  return static_cast<int32_t>(GetScriptRuntimeApi().ScriptApiArrayLength(array));
}

ScriptArray* NewScriptArray2D(uintptr_t length0, uintptr_t length1, ScriptClass* elementClass) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  uintptr_t lengths[2] = {length0, length1};
  ScriptClass* arrayClass = api.ScriptApiArrayClassOf(elementClass, 2);
  // The runtime does not wrap this call (ScriptThreads.h).
  ScriptUnsafeRegion unsafe;
  return api.ScriptApiArrayNewMultiDim(api.ScriptApiDomainGet(), arrayClass, lengths, nullptr);
}

ScriptArray* NewScriptArray3D(uintptr_t length0, uintptr_t length1, uintptr_t length2, ScriptClass* elementClass) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  uintptr_t lengths[3] = {length0, length1, length2};
  ScriptClass* arrayClass = api.ScriptApiArrayClassOf(elementClass, 3);
  // The runtime does not wrap this call (ScriptThreads.h).
  ScriptUnsafeRegion unsafe;
  return api.ScriptApiArrayNewMultiDim(api.ScriptApiDomainGet(), arrayClass, lengths, nullptr);
}

ScriptClass* ScriptTypeClass(ScriptType* type) { return GetScriptRuntimeApi().ScriptApiTypeGetClass(type); }

bool IsNativeEngineClass(ScriptClass* scriptClass) {
  ScriptManager* manager = GetScriptManager();
  if (scriptClass == nullptr || manager == nullptr || manager->GetEngineImage() == nullptr) return false;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  if (api.ScriptApiClassGetImage(scriptClass) != manager->GetEngineImage()) return false;
  ScriptClass* behaviourBase = manager->GetEngineClass(kEngineBehaviourBaseClass);
  return behaviourBase == nullptr || api.ScriptApiClassIsSubclassOf(scriptClass, behaviourBase, 1) == 0;
}

void RunParameterlessConstructor(ScriptObject* object, ScriptObject** exceptionSlot) {
  *exceptionSlot = nullptr;
  if (object == nullptr) return;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptClass* objectClass = api.ScriptApiObjectGetClass(object);
  void* iterator = nullptr;
  while (ScriptMethod* method = api.ScriptApiClassNextMethod(objectClass, &iterator)) {
    const char* name = api.ScriptApiMethodGetName(method);
    if (name == nullptr || std::strcmp(name, kScriptConstructorName) != 0) continue;
    ScriptSignature* signature = api.ScriptApiMethodSignature(method);
    if (signature == nullptr || api.ScriptApiSignatureParamCount(signature) != 0) continue;
    const ScriptCallOutOfAllocationScope scriptCode;
    api.ScriptApiInvokeMethod(method, object, nullptr, exceptionSlot);
    return;
  }
}

void ConstructScriptObject(ScriptObject* object) {
  ScriptObject* exception = nullptr;
  RunParameterlessConstructor(object, &exception);
  if (exception != nullptr) LogScriptException(exception, 0, LabeledString());
}

}  // namespace orrery
