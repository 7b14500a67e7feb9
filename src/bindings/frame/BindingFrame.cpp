/*
 * Provides what binding entries share: registering native functions, turning script wrappers into
 * native objects, building script arrays, refusing bad arguments, calling script delegates and
 * hashing names. Registration first compares the sizes of value types on both sides and registers
 * nothing after a mismatch, because the array builders copy raw bytes. Wrappers are resolved
 * through their instance ids and checked against a class. A delegate is held through a collector
 * handle tied to the script reload count. Calls made off the main thread wait in one locked queue,
 * which the main thread empties in order before it makes a call of its own.
 */
#include "bindings/frame/BindingFrame.h"

#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <stdexcept>

#include "core/archive/Crc32.h"
#include "core/log/Log.h"
#include "core/memory/LabeledAllocator.h"
#include "core/objects/InstanceIdTable.h"
#include "core/threads/ThreadIds.h"
#include "physics/FeatureModules.h"
#include "script/ScriptManager.h"
#include "script/ScriptRuntimeStartup.h"
#include "script/ScriptThreads.h"

namespace orrery {

// --- Registration ---

void RegisterBindingTable(const BindingRegistrationTable& table) {
  // Names and entries are parallel arrays matched by row, and a null name ends the table. A table
  // without that end would be read past its last row.
  for (size_t row = 0; table.names[row] != nullptr; ++row) RegisterScriptNativeFunction(table.names[row], table.entries[row]);
}

size_t CountBindingRows(const BindingRegistrationTable& table) {
  size_t rows = 0;
  while (table.names[rows] != nullptr) ++rows;
  return rows;
}

bool RegisterBindingModuleGroup(const BindingModule* modules, size_t count) {
  // The modules are all checked before the first one registers, so a group is registered whole or
  // not at all, and each mismatch in it gets its own report.
  size_t mismatches = 0;
  for (size_t index = 0; index < count; ++index)
    mismatches += CheckBindingValueLayouts(modules[index].valueLayouts, modules[index].valueLayoutCount);
  if (mismatches != 0) return false;
  for (size_t index = 0; index < count; ++index) modules[index].Register();
  return true;
}

void RegisterAllBindingModules() {
  // A value type whose two sides disagree in size would be read past its
  // end by every entry it crosses: then no entry is registered, and scripts
  // fail on their first internal call instead of corrupting memory.
  size_t mismatches = 0;
  // Does not stop at the first mismatch, so that a single start reports them all.
  for (size_t index = 0; index < kCoreBindingModuleCount; ++index) {
    const BindingModule& module = kCoreBindingModules[index];
    mismatches += CheckBindingValueLayouts(module.valueLayouts, module.valueLayoutCount);
  }
  // Returning here leaves out the optional modules below as well.
  if (mismatches != 0) return;
  for (size_t index = 0; index < kCoreBindingModuleCount; ++index) kCoreBindingModules[index].Register();
  // The optional modules (navigation) register after every core module.
  RegisterFeatureModuleBindings();
}

// --- Resolution ---

ObjectBase* ResolveInstanceIdOfClass(InstanceId id, int32_t classId) {
  ObjectBase* object = ResolveHandle(id);
  // An object of an unrelated class counts as not found, so a caller may cast a non-null result to
  // the type of classId.
  if (object == nullptr || !IsClassDerivedFrom(object->GetClassId(), classId)) return nullptr;
  return object;
}

ObjectBase* ResolveWrapperOfClass(ScriptObject* wrapper, int32_t classId, bool required) {
  // The wrapper holds an id and no pointer, so the object is looked up on each call. A null
  // wrapper, an id without an object and a wrong class all end as null here, and required decides
  // whether that raises.
  ObjectBase* object = wrapper != nullptr ? ResolveInstanceIdOfClass(ReadWrapperInstanceId(wrapper), classId) : nullptr;
  if (object == nullptr && required) RaiseScriptException();
  return object;
}

void* NativeFromScriptHandle(ScriptObject* handle, const char* invalidMessage) {
  void* native = nullptr;
  // These handles store the native pointer itself, so there is no id lookup and no class check. A
  // null handle and an empty slot raise the same message.
  if (handle != nullptr) native = ReadScriptField<void*>(handle, GetScriptObjectLayout().nativeRecordSlotOffset);
  if (native == nullptr) RaiseScriptExceptionFormatted("%s", invalidMessage != nullptr ? invalidMessage : "");
  return native;
}

// --- Arguments and results ---

const void* ScriptArrayElements(ScriptArray* array, size_t elementSize) {
  if (array == nullptr) return nullptr;
  // The address lies inside the script array, not in a copy. The runtime needs the element size to
  // find elements, so it must match the array's element type.
  return GetScriptRuntimeApi().ScriptApiArrayElementAddress(array, static_cast<int>(elementSize), 0);
}

ScriptString* ScriptStringResult(std::string_view text) {
  LabeledString copy(text);
  return NewScriptStringFromLabeledString(copy);
}

namespace {

ScriptClass* FindResultClass(const char* namespaceName, const char* className) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  // The engine's library is asked first, so a class found there wins over one of the same name in
  // the core library. Without a manager or an engine image, only the core library is asked.
  if (ScriptManager* manager = GetScriptManager()) {
    if (ScriptImage* engine = manager->GetEngineImage()) {
      if (ScriptClass* found = api.ScriptApiClassFromName(engine, namespaceName, className)) return found;
    }
  }
  return api.ScriptApiClassFromName(api.ScriptApiGetCoreImage(), namespaceName, className);
}

ScriptArray* NewEmptyOrSizedArray(ScriptClass* elementClass, size_t count) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  return api.ScriptApiArrayNew(api.ScriptApiDomainGet(), elementClass, count);
}

// Entries run collector-safe, and the runtime's multi-dimensional array
// creation does not enter the unsafe state itself (unlike its
// one-dimensional one): an allocation that started a collection there
// aborted the runtime. The region is as short as the call.
ScriptArray* NewMultiDimensionalArray(ScriptClass* arrayClass, uintptr_t* lengths, intptr_t* lowerBounds) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptUnsafeRegion unsafe;
  return api.ScriptApiArrayNewMultiDim(api.ScriptApiDomainGet(), arrayClass, lengths, lowerBounds);
}

}  // namespace

ScriptArray* BuildScriptObjectArray(const std::vector<ObjectBase*>& objects, int32_t classId) {
  ScriptManager* manager = GetScriptManager();
  ScriptClass* elementClass = manager != nullptr ? manager->GetScriptClassForClassId(classId) : nullptr;
  // With no manager, or no script class for the id, the array gets the base class as its element
  // type.
  if (elementClass == nullptr) elementClass = FindResultClass("Orrery", "ObjectBase");
  return NewScriptObjectArray(objects, elementClass);
}

// Gives the array the element type the script asked for, when that type derives from the declared
// class, and otherwise the declared class. The objects are then filtered by the script class of
// their wrappers, so the result can be shorter than the input but keeps its order.
ScriptArray* BuildScriptObjectArrayOfType(const std::vector<ObjectBase*>& objects, ScriptObject* typeObject,
                                          int32_t classId) {
  ScriptManager* manager = GetScriptManager();
  ScriptClass* declared = manager != nullptr ? manager->GetScriptClassForClassId(classId) : nullptr;
  // Without a declared class there is nothing to check the requested type against, so the
  // unfiltered form is used.
  if (declared == nullptr) return BuildScriptObjectArray(objects, classId);
  ScriptType* type = typeObject != nullptr ? ReadTypeObjectRuntimeType(typeObject) : nullptr;
  ScriptClass* requested = type != nullptr ? ScriptTypeClass(type) : nullptr;
  ScriptClass* elementClass = requested != nullptr && IsScriptSubclassOf(requested, declared) ? requested : declared;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  std::vector<ObjectBase*> matching;
  matching.reserve(objects.size());
  for (ObjectBase* object : objects) {
    // The test needs the wrapper, which is created if there is none yet, because a script class
    // can be more specific than the native class id. An object that gets no wrapper is left out.
    ScriptObject* wrapper = GetOrCreateScriptObject(object);
    if (wrapper != nullptr && IsScriptSubclassOf(api.ScriptApiObjectGetClass(wrapper), elementClass)) {
      matching.push_back(object);
    }
  }
  return NewScriptObjectArray(matching, elementClass);
}

ScriptArray* NewScriptValueArray(const char* namespaceName, const char* className, const void* elements, size_t count,
                                 size_t elementSize) {
  ScriptClass* elementClass = FindResultClass(namespaceName, className);
  if (elementClass == nullptr) return nullptr;
  ScriptArray* array = NewEmptyOrSizedArray(elementClass, count);
  // An empty result is still a real array, and elements may be null in that case since it is not
  // read.
  if (array == nullptr || count == 0) return array;
  void* destination = GetScriptRuntimeApi().ScriptApiArrayElementAddress(array, static_cast<int>(elementSize), 0);
  // The bytes are copied as they are: 3 elements of 16 bytes move 48. This holds only for value
  // types of equal size on both sides, which CheckBindingValueLayouts tests for the types listed
  // with it.
  std::memcpy(destination, elements, count * elementSize);
  return array;
}

// --- Forms of the grown tables ---

ScriptArray* NewScriptValueGrid(const char* namespaceName, const char* className, const void* elements,
                                int32_t rows, int32_t columns, size_t elementSize) {
  ScriptClass* elementClass = FindResultClass(namespaceName, className);
  if (elementClass == nullptr) return nullptr;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptClass* gridClass = api.ScriptApiArrayClassOf(elementClass, 2);
  if (gridClass == nullptr) return nullptr;
  // One negative side empties both, so -1 x 5 becomes 0 x 0. Cast to uintptr_t, the -1 would turn
  // into a huge length.
  if (rows < 0 || columns < 0) rows = columns = 0;
  uintptr_t lengths[2] = {static_cast<uintptr_t>(rows), static_cast<uintptr_t>(columns)};
  intptr_t lowerBounds[2] = {0, 0};
  ScriptArray* grid = NewMultiDimensionalArray(gridClass, lengths, lowerBounds);
  const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(columns);
  // With null elements the grid is returned at its full size, just as the runtime created it.
  if (grid == nullptr || count == 0 || elements == nullptr) return grid;
  // One copy from element 0 fills the whole grid, so the elements must already lie in the grid's
  // own storage order.
  std::memcpy(api.ScriptApiArrayElementAddress(grid, static_cast<int>(elementSize), 0), elements, count * elementSize);
  return grid;
}

// Tells whether count elements fill the three sides exactly. For 24 elements as 2 x 3 x 4,
// planeCount is 12, which is not above 24, and 2 * 12 equals 24, so the shape matches. A side of
// zero or less does not match, even when count is 0.
bool ScriptGrid3ShapeMatches(int64_t count, int32_t planes, int32_t rows, int32_t columns) {
  if (planes <= 0 || rows <= 0 || columns <= 0) return false;
  const int64_t planeCount = int64_t{rows} * columns;  // below 2^62
  // Has to come before the multiplication below, which could otherwise reach about 2^93 and
  // overflow 64 bits.
  if (planeCount > count) return false;
  return int64_t{planes} * planeCount == count;  // planes < 2^31, planeCount <= count < 2^31
}

ScriptArray* NewScriptValueGrid3(const char* namespaceName, const char* className, const void* elements,
                                 int32_t planes, int32_t rows, int32_t columns, size_t elementSize) {
  ScriptClass* elementClass = FindResultClass(namespaceName, className);
  if (elementClass == nullptr) return nullptr;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptClass* gridClass = api.ScriptApiArrayClassOf(elementClass, 3);
  if (gridClass == nullptr) return nullptr;
  // One negative side empties all three, for the same reason as in the two-dimensional form.
  if (planes < 0 || rows < 0 || columns < 0) planes = rows = columns = 0;
  uintptr_t lengths[3] = {static_cast<uintptr_t>(planes), static_cast<uintptr_t>(rows),
                          static_cast<uintptr_t>(columns)};
  intptr_t lowerBounds[3] = {0, 0, 0};
  ScriptArray* grid = NewMultiDimensionalArray(gridClass, lengths, lowerBounds);
  const size_t count = static_cast<size_t>(planes) * static_cast<size_t>(rows) * static_cast<size_t>(columns);
  if (grid == nullptr || count == 0 || elements == nullptr) return grid;
  std::memcpy(api.ScriptApiArrayElementAddress(grid, static_cast<int>(elementSize), 0), elements, count * elementSize);
  return grid;
}

bool ResolveScriptWrapperArray(ScriptArray* array, int32_t classId, bool nullsAllowed, std::vector<ObjectBase*>& out) {
  // Cleared first, so that a null or empty array succeeds with an empty list and no entries of an
  // earlier call remain.
  out.clear();
  const int32_t count = GetScriptArrayLength(array);
  if (count <= 0) return true;
  auto* const* wrappers = static_cast<ScriptObject* const*>(ScriptArrayElements(array, sizeof(ScriptObject*)));
  if (wrappers == nullptr) return true;
  out.reserve(static_cast<size_t>(count));
  for (int32_t index = 0; index < count; ++index) {
    ObjectBase* object = OptionalNativeFromScriptWrapperOfClass(wrappers[index], classId);
    if (object == nullptr && !nullsAllowed) {
      // A refused array leaves no partial list behind. The index in the message counts from 0.
      out.clear();
      RaiseScriptExceptionFormatted("Element %d of the array is null or destroyed.", index);
      return false;
    }
    // Permitted nulls are stored too, so out[index] stays in step with the script array's element
    // of the same index.
    out.push_back(object);
  }
  return true;
}

void StoreScriptOutReference(void* slot, void* scriptObject) {
  if (slot == nullptr) return;
  // Stored through the collector's own call so that it learns of the new reference; a plain
  // assignment would bypass it.
  GetScriptRuntimeApi().ScriptApiGcStoreReference(slot, static_cast<ScriptObject*>(scriptObject));
}

void* NativeFromOwnedHandle(void* handle, const char* className) {
  if (handle == nullptr) RaiseScriptExceptionFormatted("This %s has been released.", className != nullptr ? className : "object");
  // Null is returned even after the raise, so the caller must test the result before using it.
  return handle;
}

namespace {

void RefuseWithText(bool report, const char* text, void (*raise)(const char*, ...)) {
  if (report) {
    ReportError(text, 0, __FILE__, __LINE__, kReportError);
  } else {
    // The finished text is passed as an argument, because percent signs from a name or message in
    // it would be read as formats.
    raise("%s", text);
  }
}

}  // namespace

void RefuseIndexOutOfRange(bool report, const char* member, const char* name, int64_t index, int64_t count) {
  char text[512];
  // Shows the last valid index, not the count: index 4 with count 4 reads "4 is out of range (0 to
  // 3)". A text longer than the buffer is cut off, not overrun.
  std::snprintf(text, sizeof(text), "%s: %s %" PRId64 " is out of range (0 to %" PRId64 ").", member, name, index,
                count - 1);
  RefuseWithText(report, text, &RaiseIndexScriptException);
}

void RefuseMisuse(bool report, const char* member, const char* message) {
  char text[512];
  std::snprintf(text, sizeof(text), "%s: %s", member, message);
  RefuseWithText(report, text, &RaiseArgumentScriptException);
}

void RefuseOverLimit(const char* member, const char* name, int64_t value, int64_t limit) {
  RaiseArgumentScriptException("%s: %s %" PRId64 " is above the limit of %" PRId64 ".", member, name, value, limit);
}

void RefuseConstruction(const char* member, const char* message) {
  RaiseEngineScriptException("%s: %s", member, message);
}

void RefuseOffMainThread(const char* member) {
  char text[512];
  std::snprintf(text, sizeof(text), "%s can only be called from the main thread.", member);
  // Logged before it is raised, so the text is in the log even when the script catches the
  // exception.
  ReportError(text, 0, __FILE__, __LINE__, kReportError);
  RaiseEngineScriptException("%s", text);
}

bool IsScriptMainThread() { return IsMainThread(); }

namespace {

void RaiseOutOfMemory(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // Takes a va_list, which is why this wrapper is variadic.
  RaiseScriptExceptionByName("System", "OutOfMemoryException", format, arguments);
  va_end(arguments);
}

}  // namespace

void RaiseScriptExceptionForNativeFailure(const char* member) noexcept {
  try {
    // Rethrows the exception being handled so that the handlers below can sort it by type. This
    // may therefore only be called from inside a catch block: with no exception in flight, the
    // bare throw ends the program.
    throw;
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, which would otherwise take it and lose the
    // separate out-of-memory exception.
    RaiseOutOfMemory("%s ran out of memory.", member);
  } catch (const std::exception& failure) {
    RaiseEngineScriptException("%s failed: %s", member, failure.what());
  } catch (...) {
    RaiseEngineScriptException("%s failed.", member);
  }
}

size_t CheckBindingValueLayouts(const BindingValueLayout* layouts, size_t count) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  size_t mismatches = 0;
  for (size_t index = 0; index < count; ++index) {
    const BindingValueLayout& layout = layouts[index];
    ScriptClass* scriptClass = FindResultClass(layout.namespaceName, layout.className);
    // A class found in neither library is skipped and does not count as a mismatch, so it does not
    // stop registration.
    if (scriptClass == nullptr) continue;
    uint32_t alignment = 0;
    const int32_t scriptSize = api.ScriptApiClassValueSize(scriptClass, &alignment);
    // The sign is tested before the cast, which would turn a negative size into a huge one. A
    // script size of 12 against a native size of 16 falls through to the report; the alignment is
    // not compared.
    if (scriptSize >= 0 && static_cast<size_t>(scriptSize) == layout.nativeSize) continue;
    char text[512];
    std::snprintf(text, sizeof(text),
                  "The value type %s.%s is %d bytes in the script library but %zu bytes natively; "
                  "no binding entry is registered.",
                  layout.namespaceName, layout.className, scriptSize, layout.nativeSize);
    ReportError(text, 0, __FILE__, __LINE__, kReportError);
    ++mismatches;
  }
  return mismatches;
}

// --- Script delegates ---

struct ScriptCallback::Handle {
  // 0 means there is no handle to free. The record is shared by the callback and the calls queued
  // for it, so the collector handle is freed when the last of them goes.
  ScriptGcHandle gcHandle = 0;
  // The assemblies the delegate's code belongs to; a reload replaces them
  // and the delegate is no longer called.
  uint32_t reloadCount = 0;
  ~Handle() {
    // A callback kept past the runtime's shutdown has nothing left to free.
    if (gcHandle != 0 && IsScriptRuntimeRunning()) GetScriptRuntimeApi().ScriptApiGcHandleFree(gcHandle);
  }
};

namespace {

struct CallbackQueue {
  // Guards the list only; the calls themselves run without it.
  std::mutex mutex;
  std::deque<std::function<void()>> calls;
};

CallbackQueue& GetCallbackQueue() {
  // The language makes this first-use construction safe when several threads arrive at once.
  static CallbackQueue queue;
  return queue;
}

}  // namespace

ScriptCallback::ScriptCallback(ScriptObject* delegate) {
  // A null delegate leaves handle_ empty, and Target then gives null.
  if (delegate == nullptr) return;
  handle_ = std::make_shared<Handle>();
  // The 0 asks for an unpinned handle, in contrast to the 1 used for the exception in InvokeWith.
  // The delegate's address is therefore read through the handle for each use and not kept.
  handle_->gcHandle = GetScriptRuntimeApi().ScriptApiGcHandleNew(delegate, 0);
  handle_->reloadCount = GetScriptReloadCount();
}

ScriptObject* ScriptCallback::Target() const {
  // The reload count is compared before the handle is used, so a delegate from replaced assemblies
  // is not fetched at all.
  if (handle_ == nullptr || handle_->reloadCount != GetScriptReloadCount()) return nullptr;
  return GetScriptRuntimeApi().ScriptApiGcHandleGetTarget(handle_->gcHandle);
}

void ScriptCallback::InvokeWith(const Handle& handle, std::initializer_list<void*> arguments) {
  // Tested again at the moment of the call, because a queued call may have waited across a reload.
  if (handle.reloadCount != GetScriptReloadCount()) return;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptObject* delegate = api.ScriptApiGcHandleGetTarget(handle.gcHandle);
  if (delegate == nullptr) return;
  // The runtime takes the arguments as a writable array: a copy for this
  // call, on the thread's frame stack.
  LabeledVector<void*> slots = MakeLabeledVector<void*>(kLabelTempScratch);
  slots.assign(arguments.begin(), arguments.end());
  ScriptObject* exception = nullptr;
  ScriptGcHandle pinnedException = 0;
  {
    // Unlike the runtime's other entry points, the delegate call does not
    // put the thread into the unsafe state itself, and the delegate's code
    // must run in it. A call made from inside an engine entry (which the
    // runtime runs collector-safe) would otherwise run script code in the
    // safe state, and the first engine entry that code calls aborts the
    // runtime. Where the thread is unsafe already the region does nothing.
    ScriptUnsafeRegion unsafe;
    // An exception thrown by the delegate comes back through the last argument instead of
    // unwinding through this native code.
    api.ScriptApiInvokeDelegate(delegate, slots.empty() ? nullptr : slots.data(), &exception);
    // Held pinned while it is logged outside the region.
    if (exception != nullptr) pinnedException = api.ScriptApiGcHandleNew(exception, 1);
  }
  if (pinnedException == 0) return;
  // Read back through the handle, which also keeps the exception alive here. It must be freed only
  // after the logging.
  LogScriptException(api.ScriptApiGcHandleGetTarget(pinnedException), 0, LabeledString());
  api.ScriptApiGcHandleFree(pinnedException);
}

void ScriptCallback::Dispatch(const std::shared_ptr<Handle>& handle, std::function<void(std::shared_ptr<Handle>)> call) {
  if (IsMainThread()) {
    // Calls queued earlier by other threads run first, so this one does not overtake them.
    RunQueuedScriptCallbacks();
    call(handle);
    return;
  }
  CallbackQueue& queue = GetCallbackQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  // Runs after Dispatch has returned, so call must own whatever it uses. The copied handle keeps
  // the delegate's record alive until then.
  queue.calls.push_back([handle, call = std::move(call)]() { call(handle); });
}

// True means the queue has been emptied and the caller may invoke the delegate directly without
// overtaking older calls. False means it is on another thread, and nothing was run.
bool ScriptCallback::PrepareCallOnThisThread() {
  if (!IsMainThread()) return false;
  RunQueuedScriptCallbacks();
  return true;
}

void RunQueuedScriptCallbacks() {
  CallbackQueue& queue = GetCallbackQueue();
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard<std::mutex> lock(queue.mutex);
      // The only way out of the loop, so calls added while others run are handled in the same
      // pass.
      if (queue.calls.empty()) return;
      next = std::move(queue.calls.front());
      queue.calls.pop_front();
    }
    // Runs with the lock released: the call may enter this function again or count the queue, and
    // locking the same mutex twice on one thread would deadlock. Taking calls one by one also lets
    // a nested run go on with the next one in order.
    next();
  }
}

size_t CountQueuedScriptCallbacks() {
  CallbackQueue& queue = GetCallbackQueue();
  // The count is right only at the moment of the lock, as other threads may add calls directly
  // afterwards.
  std::lock_guard<std::mutex> lock(queue.mutex);
  return queue.calls.size();
}

// --- Name hash ---

uint32_t NameHashOfCString(const char* text) {
  // Null gives 0 without any hashing; an empty string goes through the checksum.
  if (text == nullptr) return 0;
  return Crc32Finish(Crc32Update(0xFFFFFFFFu, text, std::strlen(text)));
}

uint32_t NameHashOfUtf16LowBytes(const char16_t* units, size_t count) {
  uint32_t value = 0xFFFFFFFFu;
  char chunk[256];
  size_t filled = 0;
  for (size_t index = 0; index < count; ++index) {
    // Keeps only the low byte of each unit, which loses nothing for ASCII. Text with larger units
    // must not come here.
    chunk[filled++] = static_cast<char>(units[index] & 0xFF);
    if (filled == sizeof(chunk)) {
      // The running value carries over between chunks, so the result equals one pass over all the
      // bytes: 600 units are hashed as 256, 256 and a last 88 after the loop.
      value = Crc32Update(value, chunk, filled);
      filled = 0;
    }
  }
  return Crc32Finish(Crc32Update(value, chunk, filled));
}

uint32_t NameHashOfScriptString(ScriptString* text) {
  if (text == nullptr) return 0;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  const char16_t* units = api.ScriptApiStringChars(text);
  const int length = api.ScriptApiStringLength(text);
  if (length <= 0) return NameHashOfCString("");
  // ASCII text has the same bytes in both forms, so it is hashed straight from the script string,
  // without the converted copy that other text needs below.
  if (IsAsciiUtf16(units, static_cast<size_t>(length))) return NameHashOfUtf16LowBytes(units, static_cast<size_t>(length));
  return NameHashOfCString(ScriptStringToLabeledString(text).CStr());
}

}  // namespace orrery
