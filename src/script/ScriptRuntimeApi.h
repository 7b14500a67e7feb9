// The one process-wide table of the script runtime's entry points. The player
// never links the runtime: the runtime library in the data folder is loaded
// at start-up by the platform layer (app/platform/ScriptRuntimeLibrary.h) and
// every slot below is resolved by its export name. Between that load and the
// unload the table is read-only and every thread may read it without a lock.
// The table lives with the script bridge, its main user; the binding layer
// and the platform layer read it too.
//
// The runtime serving the table is Mono's embedding API (libmonosgen-2.0), so
// the export names are Mono's and each slot's signature is the Mono
// function's, with our own opaque handle types. A slot whose role no Mono
// function plays has no export name: it is never resolved and stays null, and
// its callers must check it before calling.
//
// Object layouts are the runtime's own, for a 64-bit process: string, array
// and object offsets come from the accessor slots (ScriptApiStringLength,
// ScriptApiStringChars, ScriptApiArrayLength, ScriptApiArrayElementAddress,
// ScriptApiObjectUnbox), never from fixed numbers.
//
// Thread states (ScriptThreads.h): most entries enter the runtime's unsafe
// state for their call themselves. These do not, and are called only inside
// a ScriptUnsafeRegion: ScriptApiThreadSetMain, ScriptApiThreadCurrent,
// ScriptApiNewObjectFromRecord, ScriptApiArrayNewMultiDim,
// ScriptApiObjectClone and ScriptApiExceptionNullReference (each aborts the
// process when called collector-safe while a collection holds the runtime's
// lock).
//
// This header depends on nothing but the standard library so that any
// subsystem can read the table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orrery {

// Opaque runtime handles.
struct ScriptDomain;
struct ScriptAssembly;
struct ScriptAssemblyName;
struct ScriptImage;
struct ScriptClass;
struct ScriptClassAllocRecord;  // the runtime's per-class, per-domain record (its vtable)
struct ScriptMethod;
struct ScriptMethodDesc;
struct ScriptField;
struct ScriptProperty;
struct ScriptType;
struct ScriptSignature;
struct ScriptObject;
struct ScriptString;
struct ScriptArray;
struct ScriptException;
struct ScriptReflectionType;
struct ScriptThread;
struct ScriptAttributeInfo;

using ScriptBool = int32_t;          // the runtime's 32-bit boolean
using ScriptImageOpenStatus = int32_t;  // 0 = ok
using ScriptGcHandle = uint32_t;

// Callback shapes the runtime takes.
using ScriptEnumerateCallback = void (*)(void* item, void* userData);
using ScriptUnhandledExceptionCallback = void (*)(ScriptObject* exception, void* userData);
using ScriptLogCallback = void (*)(const char* logDomain, const char* logLevel, const char* message,
                                   ScriptBool fatal, void* userData);
using ScriptPrintCallback = void (*)(const char* text, ScriptBool isStdout);

inline constexpr int32_t kScriptRuntimeSlotCount = 177;

// The slots in their fixed order. ENTRY(slot, field, result, (parameters),
// export) is a slot resolved by name; EMPTY(slot, field, result, (parameters))
// is a slot that no runtime function serves (always null).
// clang-format off
#define ORRERY_SCRIPT_RUNTIME_ENTRIES(ENTRY, EMPTY) \
  /* Shutdown steps, run 4, 3, 2, 1 before ScriptApiCleanupDomain. Steps 1  */ \
  /* and 2 have no separate function: the runtime's domain clean-up does    */ \
  /* that work itself. Step 3 (running the pending finalisers) is left to   */ \
  /* the clean-up too: the runtime's own function for it may only run on    */ \
  /* its finalizer thread (another thread running it at the same time       */ \
  /* aborts the runtime), and the clean-up lets that thread finish. */ \
  EMPTY(1, ScriptApiShutdownStep1, void, ()) \
  EMPTY(2, ScriptApiShutdownStep2, void, ()) \
  EMPTY(3, ScriptApiShutdownStep3, int32_t, ()) \
  ENTRY(4, ScriptApiShutdownStep4, void, (), mono_runtime_set_shutting_down) \
  ENTRY(5, ScriptApiDomainAssemblyOpen, ScriptAssembly*, (ScriptDomain*, const char*), mono_domain_assembly_open) \
  ENTRY(6, ScriptApiAssemblyOpen, ScriptAssembly*, (const char*, ScriptImageOpenStatus*), mono_assembly_open) \
  ENTRY(7, ScriptApiAssemblyClose, void, (ScriptAssembly*), mono_assembly_close) \
  ENTRY(8, ScriptApiResolveVirtualMethod, ScriptMethod*, (ScriptObject*, ScriptMethod*), mono_object_get_virtual_method) \
  /* The runtime has no reload switches of its own. */ \
  EMPTY(9, ScriptApiReloadFlagB, void, (int32_t)) \
  EMPTY(10, ScriptApiReloadFlagA, void, (int32_t)) \
  ENTRY(11, ScriptApiRegisterNativeMethod, void, (const char*, const void*), mono_add_internal_call) \
  ENTRY(12, ScriptApiCleanupDomain, void, (ScriptDomain*), mono_jit_cleanup) \
  ENTRY(13, ScriptApiDomainCreate, ScriptDomain*, (char*, char*), mono_domain_create_appdomain) \
  ENTRY(14, ScriptApiInitRuntime, ScriptDomain*, (const char*, const char*), mono_jit_init_version) \
  ENTRY(15, ScriptApiDomainSet, ScriptBool, (ScriptDomain*, ScriptBool), mono_domain_set) \
  ENTRY(16, ScriptApiClassFromName, ScriptClass*, (ScriptImage*, const char*, const char*), mono_class_from_name) \
  ENTRY(17, ScriptApiClassGetFieldByName, ScriptField*, (ScriptClass*, const char*), mono_class_get_field_from_name) \
  ENTRY(18, ScriptApiClassGetPropertyByName, ScriptProperty*, (ScriptClass*, const char*), mono_class_get_property_from_name) \
  ENTRY(19, ScriptApiPropertyGetGetter, ScriptMethod*, (ScriptProperty*), mono_property_get_get_method) \
  ENTRY(20, ScriptApiObjectNew, ScriptObject*, (ScriptDomain*, ScriptClass*), mono_object_new) \
  ENTRY(21, ScriptApiPropertyGetSetter, ScriptMethod*, (ScriptProperty*), mono_property_get_set_method) \
  ENTRY(22, ScriptApiInvokeMethod, ScriptObject*, (ScriptMethod*, void*, void**, ScriptObject**), mono_runtime_invoke) \
  ENTRY(23, ScriptApiFieldSetValue, void, (ScriptObject*, ScriptField*, void*), mono_field_set_value) \
  ENTRY(24, ScriptApiFieldGetValue, void, (ScriptObject*, ScriptField*, void*), mono_field_get_value) \
  ENTRY(25, ScriptApiFieldGetOffset, uint32_t, (ScriptField*), mono_field_get_offset) \
  ENTRY(26, ScriptApiClassNextField, ScriptField*, (ScriptClass*, void**), mono_class_get_fields) \
  ENTRY(27, ScriptApiClassNextMethod, ScriptMethod*, (ScriptClass*, void**), mono_class_get_methods) \
  ENTRY(28, ScriptApiDomainGet, ScriptDomain*, (), mono_domain_get) \
  ENTRY(29, ScriptApiGetRootDomain, ScriptDomain*, (), mono_get_root_domain) \
  ENTRY(30, ScriptApiDomainUnload, void, (ScriptDomain*), mono_domain_unload) \
  ENTRY(31, ScriptApiDomainGetById, ScriptDomain*, (int32_t), mono_domain_get_by_id) \
  ENTRY(32, ScriptApiDomainGetId, int32_t, (ScriptDomain*), mono_domain_get_id) \
  EMPTY(33, ScriptApiReloadFlagC, void, (int32_t)) \
  ENTRY(34, ScriptApiObjectUnbox, void*, (ScriptObject*), mono_object_unbox) \
  ENTRY(35, ScriptApiGetRootObjectClass, ScriptClass*, (), mono_get_object_class) \
  /* 1 before initialisation: faults outside script code are passed on to */ \
  /* the handlers installed before the runtime (the crash handler). */ \
  ENTRY(36, ScriptApiSetStartupFlag, void, (ScriptBool), mono_set_signal_chaining) \
  ENTRY(37, ScriptApiValueBox, ScriptObject*, (ScriptDomain*, ScriptClass*, void*), mono_value_box) \
  ENTRY(38, ScriptApiObjectGetSize, unsigned int, (ScriptObject*), mono_object_get_size) \
  /* (argument count, UTF-8 arguments): what scripts see as the command line. */ \
  ENTRY(39, ScriptApiSetRuntimeOptions, int, (int, char**), mono_runtime_set_main_args) \
  ENTRY(40, ScriptApiObjectIsInstance, ScriptObject*, (ScriptObject*, ScriptClass*), mono_object_isinst) \
  ENTRY(41, ScriptApiFieldGetName, const char*, (ScriptField*), mono_field_get_name) \
  ENTRY(42, ScriptApiFieldGetType, ScriptType*, (ScriptField*), mono_field_get_type) \
  ENTRY(43, ScriptApiTypeGetKind, int, (ScriptType*), mono_type_get_type) \
  ENTRY(44, ScriptApiMethodGetName, const char*, (ScriptMethod*), mono_method_get_name) \
  ENTRY(45, ScriptApiAssemblyGetImage, ScriptImage*, (ScriptAssembly*), mono_assembly_get_image) \
  ENTRY(46, ScriptApiMethodGetClass, ScriptClass*, (ScriptMethod*), mono_method_get_class) \
  ENTRY(47, ScriptApiObjectGetClass, ScriptClass*, (ScriptObject*), mono_object_get_class) \
  ENTRY(48, ScriptApiObjectGetDomain, ScriptDomain*, (ScriptObject*), mono_object_get_domain) \
  ENTRY(49, ScriptApiSignatureParamCount, uint32_t, (ScriptSignature*), mono_signature_get_param_count) \
  /* Released through ScriptApiFree. */ \
  ENTRY(50, ScriptApiStringToUtf8, char*, (ScriptString*), mono_string_to_utf8) \
  ENTRY(51, ScriptApiNewStringUtf8, ScriptString*, (const char*), mono_string_new_wrapper) \
  ENTRY(52, ScriptApiNewStringUtf16, ScriptString*, (ScriptDomain*, const char16_t*, int32_t), mono_string_new_utf16) \
  ENTRY(53, ScriptApiNewStringUtf16Z, ScriptString*, (char16_t*), mono_string_from_utf16) \
  ENTRY(54, ScriptApiClassGetParent, ScriptClass*, (ScriptClass*), mono_class_get_parent) \
  ENTRY(55, ScriptApiClassGetNamespace, const char*, (ScriptClass*), mono_class_get_namespace) \
  ENTRY(56, ScriptApiClassIsSubclassOf, ScriptBool, (ScriptClass*, ScriptClass*, ScriptBool), mono_class_is_subclass_of) \
  ENTRY(57, ScriptApiClassGetName, const char*, (ScriptClass*), mono_class_get_name) \
  /* Released through ScriptApiFree. */ \
  ENTRY(58, ScriptApiTypeGetName, char*, (ScriptType*), mono_type_get_name) \
  ENTRY(59, ScriptApiTypeGetClass, ScriptClass*, (ScriptType*), mono_type_get_class) \
  ENTRY(60, ScriptApiExceptionFromName, ScriptException*, (ScriptImage*, const char*, const char*, const char*), mono_exception_from_name_msg) \
  /* Raising into script code: the exception becomes the calling thread's */ \
  /* pending exception, thrown in the calling script when the native      */ \
  /* function returns, so native frames unwind normally. (exception,      */ \
  /* overwrite) -> whether it was set. */ \
  ENTRY(61, ScriptApiRaiseException, ScriptBool, (ScriptException*, ScriptBool), mono_runtime_set_pending_exception) \
  ENTRY(62, ScriptApiExceptionNullReference, ScriptException*, (), mono_get_exception_null_reference) \
  ENTRY(63, ScriptApiExceptionArgumentNull, ScriptException*, (const char*), mono_get_exception_argument_null) \
  ENTRY(64, ScriptApiGetStringClass, ScriptClass*, (), mono_get_string_class) \
  ENTRY(65, ScriptApiStringLength, int, (ScriptString*), mono_string_length) \
  ENTRY(66, ScriptApiStringChars, char16_t*, (ScriptString*), mono_string_chars) \
  ENTRY(67, ScriptApiNewStringUtf8InDomain, ScriptString*, (ScriptDomain*, const char*), mono_string_new) \
  ENTRY(68, ScriptApiNewStringUtf8Length, ScriptString*, (ScriptDomain*, const char*, unsigned int), mono_string_new_len) \
  ENTRY(69, ScriptApiStringToUtf16, char16_t*, (ScriptString*), mono_string_to_utf16) \
  ENTRY(70, ScriptApiArrayLength, uintptr_t, (ScriptArray*), mono_array_length) \
  ENTRY(71, ScriptApiArrayElementAddress, char*, (ScriptArray*, int, uintptr_t), mono_array_addr_with_size) \
  ENTRY(72, ScriptApiGetArrayClass, ScriptClass*, (), mono_get_array_class) \
  ENTRY(73, ScriptApiArrayNew, ScriptArray*, (ScriptDomain*, ScriptClass*, uintptr_t), mono_array_new) \
  ENTRY(74, ScriptApiArrayNewMultiDim, ScriptArray*, (ScriptDomain*, ScriptClass*, uintptr_t*, intptr_t*), mono_array_new_full) \
  ENTRY(75, ScriptApiArrayClassOf, ScriptClass*, (ScriptClass*, uint32_t), mono_array_class_get) \
  ENTRY(76, ScriptApiArrayElementSize, int32_t, (ScriptClass*), mono_array_element_size) \
  ENTRY(77, ScriptApiTypeGetReflectionObject, ScriptReflectionType*, (ScriptDomain*, ScriptType*), mono_type_get_object) \
  /* Value types and delegates cannot be components. */ \
  ENTRY(78, ScriptApiClassRejectTestA, ScriptBool, (ScriptClass*), mono_class_is_valuetype) \
  ENTRY(79, ScriptApiClassRejectTestB, ScriptBool, (ScriptClass*), mono_class_is_delegate) \
  ENTRY(80, ScriptApiThreadAttach, ScriptThread*, (ScriptDomain*), mono_thread_attach) \
  ENTRY(81, ScriptApiThreadDetach, void, (ScriptThread*), mono_thread_detach) \
  ENTRY(82, ScriptApiThreadGetMain, ScriptThread*, (), mono_thread_get_main) \
  ENTRY(83, ScriptApiThreadCurrent, ScriptThread*, (), mono_thread_current) \
  ENTRY(84, ScriptApiThreadSetMain, void, (ScriptThread*), mono_thread_set_main) \
  /* The runtime has no manager or reload hooks. */ \
  EMPTY(85, ScriptApiInstallManagerHook, void, (void*)) \
  ENTRY(86, ScriptApiSetUnhandledExceptionHook, void, (ScriptUnhandledExceptionCallback, void*), mono_install_unhandled_exception_hook) \
  EMPTY(87, ScriptApiSetReloadCallback, void, (void*)) \
  /* The runtime has no end-of-start-up switch. */ \
  EMPTY(88, ScriptApiSetStartupFlag2, void, (int32_t)) \
  ENTRY(89, ScriptApiThreadAttachJit, ScriptDomain*, (ScriptDomain*), mono_jit_thread_attach) \
  ENTRY(90, ScriptApiClassAllocRecord, ScriptClassAllocRecord*, (ScriptDomain*, ScriptClass*), mono_class_vtable) \
  ENTRY(91, ScriptApiClassRunStaticInit, void, (ScriptClassAllocRecord*), mono_runtime_class_init) \
  ENTRY(92, ScriptApiMethodSignature, ScriptSignature*, (ScriptMethod*), mono_method_signature) \
  ENTRY(93, ScriptApiSignatureNextParam, ScriptType*, (ScriptSignature*, void**), mono_signature_get_params) \
  ENTRY(94, ScriptApiSignatureReturnType, ScriptType*, (ScriptSignature*), mono_signature_get_return_type) \
  ENTRY(95, ScriptApiClassGetType, ScriptType*, (ScriptClass*), mono_class_get_type) \
  ENTRY(96, ScriptApiClassGetElementClass, ScriptClass*, (ScriptClass*), mono_class_get_element_class) \
  ENTRY(97, ScriptApiClassGetRank, int, (ScriptClass*), mono_class_get_rank) \
  ENTRY(98, ScriptApiClassGetNestingType, ScriptClass*, (ScriptClass*), mono_class_get_nesting_type) \
  ENTRY(99, ScriptApiFieldGetFlags, uint32_t, (ScriptField*), mono_field_get_flags) \
  ENTRY(100, ScriptApiFieldGetParent, ScriptClass*, (ScriptField*), mono_field_get_parent) \
  ENTRY(101, ScriptApiImageOpenFromData, ScriptImage*, (char*, uint32_t, ScriptBool, ScriptImageOpenStatus*, ScriptBool, const char*), mono_image_open_from_data_with_name) \
  ENTRY(102, ScriptApiImageOpen, ScriptImage*, (const char*, ScriptImageOpenStatus*), mono_image_open) \
  /* (image, record from ScriptApiParseAssemblyName) -> filled. */ \
  ENTRY(103, ScriptApiImageGetAssemblyName, ScriptBool, (ScriptImage*, ScriptAssemblyName*), mono_assembly_fill_assembly_name) \
  /* Released through ScriptApiFree. */ \
  ENTRY(104, ScriptApiAssemblyNameText, char*, (ScriptAssemblyName*), mono_stringify_assembly_name) \
  /* (name text) -> a new record holding the parsed name, or null; released */ \
  /* through ScriptApiAssemblyNameFree (records are the runtime's, opaque). */ \
  ENTRY(105, ScriptApiParseAssemblyName, ScriptAssemblyName*, (const char*), mono_assembly_name_new) \
  ENTRY(106, ScriptApiFindLoadedAssembly, ScriptAssembly*, (ScriptAssemblyName*), mono_assembly_loaded) \
  ENTRY(107, ScriptApiImageClose, void, (ScriptImage*), mono_image_close) \
  ENTRY(108, ScriptApiImageGetName, const char*, (ScriptImage*), mono_image_get_name) \
  ENTRY(109, ScriptApiImageGetFileName, const char*, (ScriptImage*), mono_image_get_filename) \
  ENTRY(110, ScriptApiImageGetAssembly, ScriptAssembly*, (ScriptImage*), mono_image_get_assembly) \
  ENTRY(111, ScriptApiClassGetImage, ScriptImage*, (ScriptClass*), mono_class_get_image) \
  ENTRY(112, ScriptApiSignatureIsInstance, ScriptBool, (ScriptSignature*), mono_signature_is_instance) \
  ENTRY(113, ScriptApiSignatureDescribe, char*, (ScriptSignature*, ScriptBool), mono_signature_get_desc) \
  /* The runtime keeps no such value. */ \
  EMPTY(114, ScriptApiStartupValue114, void*, ()) \
  ENTRY(115, ScriptApiMethodFullName, char*, (ScriptMethod*, ScriptBool), mono_method_full_name) \
  ENTRY(116, ScriptApiMethodGetFlags, uint32_t, (ScriptMethod*, uint32_t*), mono_method_get_flags) \
  /* The runtime's configuration file (where the framework finds its */ \
  /* native helpers). */ \
  ENTRY(117, ScriptApiSetStartupText, void, (const char*), mono_config_parse) \
  /* The folders the runtime searches for assemblies, joined with ':'. */ \
  ENTRY(118, ScriptApiLoadRuntimeConfig, void, (const char*), mono_set_assemblies_path) \
  ENTRY(119, ScriptApiGcHandleNew, ScriptGcHandle, (ScriptObject*, ScriptBool), mono_gchandle_new) \
  ENTRY(120, ScriptApiGcHandleGetTarget, ScriptObject*, (ScriptGcHandle), mono_gchandle_get_target) \
  ENTRY(121, ScriptApiGcHandleNewWeak, ScriptGcHandle, (ScriptObject*, ScriptBool), mono_gchandle_new_weakref) \
  ENTRY(122, ScriptApiGcStoreField, void, (ScriptObject*, void*, ScriptObject*), mono_gc_wbarrier_set_field) \
  ENTRY(123, ScriptApiGcStoreArrayElement, void, (ScriptArray*, void*, ScriptObject*), mono_gc_wbarrier_set_arrayref) \
  ENTRY(124, ScriptApiGcHandleFree, void, (ScriptGcHandle), mono_gchandle_free) \
  ENTRY(125, ScriptApiGcStoreReference, void, (void*, ScriptObject*), mono_gc_wbarrier_generic_store) \
  /* The script method at a code address, or null; released through ScriptApiFree. */ \
  ENTRY(126, ScriptApiDescribeCodeAddress, char*, (void*), mono_pmip) \
  ENTRY(127, ScriptApiGcHeapSize, int64_t, (), mono_gc_get_heap_size) \
  ENTRY(128, ScriptApiGcUsedSize, int64_t, (), mono_gc_get_used_size) \
  ENTRY(129, ScriptApiGcCollectionCount, int, (int), mono_gc_collection_count) \
  ENTRY(130, ScriptApiNewObjectFromRecord, ScriptObject*, (ScriptClassAllocRecord*), mono_object_new_specific) \
  ENTRY(131, ScriptApiObjectRunConstructor, void, (ScriptObject*), mono_runtime_object_init) \
  ENTRY(132, ScriptApiGcCollect, void, (int), mono_gc_collect) \
  ENTRY(133, ScriptApiGcMaxGeneration, int, (), mono_gc_max_generation) \
  ENTRY(134, ScriptApiObjectClone, ScriptObject*, (ScriptObject*), mono_object_clone) \
  ENTRY(135, ScriptApiObjectToString, ScriptString*, (ScriptObject*, ScriptObject**), mono_object_to_string) \
  ENTRY(136, ScriptApiInvokeMethodArray, ScriptObject*, (ScriptMethod*, void*, ScriptArray*, ScriptObject**), mono_runtime_invoke_array) \
  ENTRY(137, ScriptApiInvokeDelegate, ScriptObject*, (ScriptObject*, void**, ScriptObject**), mono_runtime_delegate_invoke) \
  ENTRY(138, ScriptApiClassIsEnum, ScriptBool, (ScriptClass*), mono_class_is_enum) \
  ENTRY(139, ScriptApiEnumBaseType, ScriptType*, (ScriptClass*), mono_class_enum_basetype) \
  ENTRY(140, ScriptApiClassInstanceSize, int32_t, (ScriptClass*), mono_class_instance_size) \
  ENTRY(141, ScriptApiClassValueSize, int32_t, (ScriptClass*, uint32_t*), mono_class_value_size) \
  ENTRY(142, ScriptApiClassInit, ScriptBool, (ScriptClass*), mono_class_init) \
  ENTRY(143, ScriptApiAssemblyLoadFromImage, ScriptAssembly*, (ScriptImage*, const char*, ScriptImageOpenStatus*, ScriptBool), mono_assembly_load_from_full) \
  ENTRY(144, ScriptApiAssemblyGetName, ScriptAssemblyName*, (ScriptAssembly*), mono_assembly_get_name) \
  ENTRY(145, ScriptApiAssemblyNameGetName, const char*, (ScriptAssemblyName*), mono_assembly_name_get_name) \
  ENTRY(146, ScriptApiAssemblyNameFree, void, (ScriptAssemblyName*), mono_assembly_name_free) \
  ENTRY(147, ScriptApiClassGetMethod, ScriptMethod*, (ScriptClass*, const char*, int), mono_class_get_method_from_name) \
  ENTRY(148, ScriptApiClassFromType, ScriptClass*, (ScriptType*), mono_class_from_mono_type) \
  ENTRY(149, ScriptApiImageStatusText, const char*, (ScriptImageOpenStatus), mono_image_strerror) \
  ENTRY(150, ScriptApiClassNextInterface, ScriptClass*, (ScriptClass*, void**), mono_class_get_interfaces) \
  ENTRY(151, ScriptApiClassNextNestedType, ScriptClass*, (ScriptClass*, void**), mono_class_get_nested_types) \
  ENTRY(152, ScriptApiClassNextProperty, ScriptProperty*, (ScriptClass*, void**), mono_class_get_properties) \
  ENTRY(153, ScriptApiMethodDescNew, ScriptMethodDesc*, (const char*, ScriptBool), mono_method_desc_new) \
  ENTRY(154, ScriptApiMethodDescFindInClass, ScriptMethod*, (ScriptMethodDesc*, ScriptClass*), mono_method_desc_search_in_class) \
  ENTRY(155, ScriptApiMethodDescFree, void, (ScriptMethodDesc*), mono_method_desc_free) \
  ENTRY(156, ScriptApiMethodGetNativeThunk, void*, (ScriptMethod*), mono_method_get_unmanaged_thunk) \
  ENTRY(157, ScriptApiGetCoreImage, ScriptImage*, (), mono_get_corlib) \
  ENTRY(158, ScriptApiGetExceptionClass, ScriptClass*, (), mono_get_exception_class) \
  ENTRY(159, ScriptApiClassGetFlags, uint32_t, (ScriptClass*), mono_class_get_flags) \
  /* The runtime has no such value to carry across start-up. */ \
  EMPTY(160, ScriptApiGetStartupValue, void*, (int32_t)) \
  EMPTY(161, ScriptApiApplyStartupValue, void, (int32_t, void*)) \
  /* (assembly root folder, configuration folder). */ \
  ENTRY(162, ScriptApiSetDirectories, void, (const char*, const char*), mono_set_dirs) \
  /* Before initialisation: source files and lines of script code are */ \
  /* kept (format 1: the runtime's own symbol files). */ \
  ENTRY(163, ScriptApiDebugInit, void, (int32_t), mono_debug_init) \
  ENTRY(164, ScriptApiTraceSetLogHandler, void, (ScriptLogCallback, void*), mono_trace_set_log_handler) \
  ENTRY(165, ScriptApiTraceSetPrintErrHandler, void, (ScriptPrintCallback), mono_trace_set_printerr_handler) \
  ENTRY(166, ScriptApiAttributesHas, ScriptBool, (ScriptAttributeInfo*, ScriptClass*), mono_custom_attrs_has_attr) \
  ENTRY(167, ScriptApiAttributesOfField, ScriptAttributeInfo*, (ScriptClass*, ScriptField*), mono_custom_attrs_from_field) \
  ENTRY(168, ScriptApiAttributesOfMethod, ScriptAttributeInfo*, (ScriptMethod*), mono_custom_attrs_from_method) \
  ENTRY(169, ScriptApiAttributesOfClass, ScriptAttributeInfo*, (ScriptClass*), mono_custom_attrs_from_class) \
  ENTRY(170, ScriptApiAttributesFree, void, (ScriptAttributeInfo*), mono_custom_attrs_free) \
  ENTRY(171, ScriptApiFree, void, (void*), mono_free) \
  ENTRY(172, ScriptApiIsDebuggerAttached, ScriptBool, (), mono_is_debugger_attached) \
  /* Released through ScriptApiFree. */ \
  ENTRY(173, ScriptApiRuntimeBuildInfo, char*, (), mono_get_runtime_build_info) \
  /* The thread states (ScriptThreads.h): an attached program thread */ \
  /* stays collector-safe, where a collection need not wait for it, and */ \
  /* enters the unsafe state only around a call that the runtime does not */ \
  /* wrap itself (the cookie and the stack marker go back to the leaving */ \
  /* call). */ \
  ENTRY(174, ScriptApiEnterBlockingRegion, void*, (void**), mono_threads_enter_gc_safe_region_unbalanced) \
  ENTRY(175, ScriptApiLeaveBlockingRegion, void, (void*, void**), mono_threads_exit_gc_safe_region_unbalanced) \
  ENTRY(176, ScriptApiEnterUnsafeRegion, void*, (void**), mono_threads_enter_gc_unsafe_region_unbalanced) \
  ENTRY(177, ScriptApiLeaveUnsafeRegion, void, (void*, void**), mono_threads_exit_gc_unsafe_region_unbalanced)
// clang-format on

struct ScriptRuntimeApi {
#define ORRERY_SCRIPT_API_FIELD(slot, field, result, parameters, ...) result(*field) parameters = nullptr;
  ORRERY_SCRIPT_RUNTIME_ENTRIES(ORRERY_SCRIPT_API_FIELD, ORRERY_SCRIPT_API_FIELD)
#undef ORRERY_SCRIPT_API_FIELD
  // The loaded library (null when not loaded).
  void* moduleHandle = nullptr;
};

static_assert(sizeof(ScriptRuntimeApi) == (kScriptRuntimeSlotCount + 1) * sizeof(void*),
              "one pointer per slot, then the module handle");

// One slot's fixed facts.
struct ScriptRuntimeSlotInfo {
  int32_t slot;             // 1 to 177
  const char* fieldName;    // the slot's name in ScriptRuntimeApi
  const char* exportName;   // the runtime's export, or null when no function serves the slot
  size_t offset;            // byte offset of the slot in ScriptRuntimeApi
};

// The 177 slots in slot order.
const ScriptRuntimeSlotInfo* GetScriptRuntimeSlots();

namespace script_runtime_detail {
extern ScriptRuntimeApi gScriptRuntimeApi;
}  // namespace script_runtime_detail

// The table. Filled by RuntimeLibraryLoader, cleared by UnloadRuntimeLibrary.
inline const ScriptRuntimeApi& GetScriptRuntimeApi() { return script_runtime_detail::gScriptRuntimeApi; }
// For the loader only (and tests that install fakes): the writable table.
inline ScriptRuntimeApi& GetMutableScriptRuntimeApi() { return script_runtime_detail::gScriptRuntimeApi; }
// Stores one slot's address (null clears it).
void SetScriptRuntimeSlotAddress(ScriptRuntimeApi& api, const ScriptRuntimeSlotInfo& slot, void* address);

// The address held by a slot (null when unresolved).
const void* GetScriptRuntimeSlotAddress(const ScriptRuntimeApi& api, int32_t slot);

}  // namespace orrery
