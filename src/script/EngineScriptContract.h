// The contract between native code and the engine's own script library
// (src/script/managed/, compiled into Scripts/OrreryEngine.dll): the one
// table that both sides are checked against (tests/script/ runs the
// library's classes, fields and methods against it, static_asserts below
// run the native value types against it).
//
//  - kEngineScriptEntries: the 105 entries of the engine class table that
//    the script manager fills after every assembly load; the entry numbers
//    are what native code and the other subsystems index.
//  - The fields of the engine root object class that native code reads and
//    writes (the binding of a wrapper to its native object), and the first
//    field of the other classes whose objects native code reads.
//  - kEngineValueFields: the native layout of the value types that cross
//    between the two sides by value.
//  - kBehaviourRoleMethodNames: the 20 role methods of a script behaviour.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orrery {

// --- The engine class table ------------------------------------------------

inline constexpr int32_t kEngineScriptEntryCount = 105;

enum class EngineEntryKind : uint8_t {
  kClass,         // a runtime class
  kMethod,        // a method record (methodName of class className)
  kArrayClass,    // the one-dimensional array class of another entry's class
  kRuntimeValue,  // a value the runtime hands over at start-up
  kUnused,        // stays zero
};

enum class EngineEntrySpace : uint8_t {
  kEngine,       // the engine namespace, any loaded image
  kEngineImage,  // the engine namespace of the engine's own image only
  kCore,         // the core library's namespace
  kCollections,  // the core library's collections namespace
  kNone,
};

struct EngineScriptEntry {
  int32_t index;
  EngineEntryKind kind;
  EngineEntrySpace space;
  const char* className;   // null for unused entries and runtime values
  const char* methodName;  // methods only
  bool required;           // a missing required entry is reported by name
  int32_t arrayOf;         // kArrayClass: the entry whose class is the element
};

// Named entries that native code reads.
enum EngineScriptIndex : int32_t {
  kEngineBehaviourBaseClass = 0,
  kEngineComponentClass = 1,
  kEngineStandaloneBaseClass = 2,
  kEngineVector2Class = 3,
  kEngineVector3Class = 4,
  kEngineVector4Class = 5,
  kEngineRectClass = 6,
  kEngineRectOffsetClass = 7,
  kEngineQuaternionClass = 8,
  kEngineMatrix4x4Class = 9,
  kEngineBoxClass = 10,
  kEngineColorClass = 13,
  kEngineColor32Class = 14,
  kEngineNativeRecordClass = 16,
  kEngineEntityClass = 18,
  kEngineCameraImageClass = 19,
  kEngineLayerMaskClass = 20,
  kEngineStoredFieldAttribute = 21,
  kEngineStartupValue = 22,
  kEngineEnumeratorInterface = 23,
  kEngineExcludedFieldBaseClass = 28,
  kEngineInt32Class = 30,
  kEngineSingleClass = 32,
  kEngineDoubleClass = 33,
  kEngineWaitSecondsClass = 34,
  kEngineWaitFixedStepClass = 35,
  kEngineWaitFrameEndClass = 36,
  kEngineFontRebuiltMethod = 38,
  kEngineDownloadClass = 40,
  kEngineCoroutineHandleClass = 43,
  kEngineContactRecordClass = 44,
  kEngineRootObjectClass = 48,
  kEngineStoreAllFieldsAttribute = 50,
  kEngineRemoteCallAttribute = 51,
  kEngineNetworkFirstParameterClass = 53,
  kEngineNetworkSecondParameterClass = 56,
  kEngineGuiStyleClass = 57,
  kEngineCurveClass = 58,
  kEngineArgumentMismatchMethod = 61,
  kEngineTypeLookupMethod = 63,
  kEngineStartMethod = 65,
  kEngineExceptionTextMethod = 66,
  kEngineStackRewriteMethod = 67,
  kEngineEnumeratorStepMethod = 69,
  kEngineEnumeratorCurrentMethod = 70,
  kEngineGuiBeginMethod = 72,
  kEngineGuiEndMethod = 73,
  kEngineCameraBeforeCullMethod = 75,
  kEngineAsyncOperationClass = 83,
  kEngineClipEventClass = 88,
  kEngineFirstImageAttribute = 87,
  kEngineSecondImageAttribute = 91,
  kEngineFrameMethod = 93,
  kEngineGradientClass = 94,
  kEngineFloatArrayClass = 104,
};

// clang-format off
#define ORRERY_CLASS(i, space, name, req) {i, EngineEntryKind::kClass, EngineEntrySpace::space, name, nullptr, req, -1},
#define ORRERY_METHOD(i, space, cls, method, req) {i, EngineEntryKind::kMethod, EngineEntrySpace::space, cls, method, req, -1},
#define ORRERY_UNUSED(i) {i, EngineEntryKind::kUnused, EngineEntrySpace::kNone, nullptr, nullptr, false, -1},
inline constexpr EngineScriptEntry kEngineScriptEntries[kEngineScriptEntryCount] = {
  ORRERY_CLASS(0, kEngine, "ScriptBehaviourComponent", true)   // base of script behaviours
  ORRERY_CLASS(1, kEngine, "ComponentBase", true)
  ORRERY_CLASS(2, kEngine, "StandaloneScript", true)           // base of standalone script objects
  ORRERY_CLASS(3, kEngine, "Vector2", true)
  ORRERY_CLASS(4, kEngine, "Vector3", true)
  ORRERY_CLASS(5, kEngine, "Vector4", true)
  ORRERY_CLASS(6, kEngine, "Rect", true)
  ORRERY_CLASS(7, kEngine, "RectOffset", true)
  ORRERY_CLASS(8, kEngine, "Quaternion", true)
  ORRERY_CLASS(9, kEngine, "Matrix4x4", true)
  ORRERY_CLASS(10, kEngine, "CenterExtentBox", true)
  ORRERY_CLASS(11, kEngine, "Ray", true)
  ORRERY_CLASS(12, kEngine, "Plane", true)
  ORRERY_CLASS(13, kEngine, "ColorRGBA", true)
  ORRERY_CLASS(14, kEngine, "ColorRGBA32", true)
  ORRERY_CLASS(15, kEngine, "RayHit", false)
  ORRERY_CLASS(16, kEngine, "NativeRecord", false)             // wrapper of a plain native record
  ORRERY_CLASS(17, kEngine, "ContactSample", false)
  ORRERY_CLASS(18, kEngine, "EntityObject", true)
  ORRERY_CLASS(19, kEngine, "RenderTargetTexture", true)       // parameters of the camera image role
  ORRERY_CLASS(20, kEngine, "LayerMask", true)
  ORRERY_CLASS(21, kEngine, "StoredFieldAttribute", true)
  {22, EngineEntryKind::kRuntimeValue, EngineEntrySpace::kNone, nullptr, nullptr, false, -1},
  ORRERY_CLASS(23, kCollections, "IEnumerator", false)          // a method returning it starts a coroutine
  ORRERY_CLASS(24, kCore, "Object", false)
  ORRERY_CLASS(25, kCore, "String", false)
  ORRERY_CLASS(26, kCore, "Boolean", false)
  ORRERY_CLASS(27, kCore, "Byte", false)
  ORRERY_CLASS(28, kCore, "Delegate", false)                    // fields of it are never stored
  ORRERY_CLASS(29, kCore, "Int16", false)
  ORRERY_CLASS(30, kCore, "Int32", false)
  ORRERY_CLASS(31, kCore, "Int64", false)
  ORRERY_CLASS(32, kCore, "Single", false)
  ORRERY_CLASS(33, kCore, "Double", false)
  ORRERY_CLASS(34, kEngine, "WaitSeconds", true)               // coroutine waits
  ORRERY_CLASS(35, kEngine, "WaitFixedStep", true)
  ORRERY_CLASS(36, kEngine, "WaitFrameEnd", true)
  ORRERY_CLASS(37, kEngine, "TransformComponent", true)
  ORRERY_METHOD(38, kEngine, "FontAsset", "NotifyTextureRebuilt", true)
  ORRERY_CLASS(39, kEngine, "NamedAssetBase", true)
  ORRERY_CLASS(40, kEngine, "DownloadRequest", false)
  ORRERY_UNUSED(41)
  ORRERY_CLASS(42, kEngine, "MaterialAsset", false)
  ORRERY_CLASS(43, kEngine, "CoroutineHandle", true)
  ORRERY_CLASS(44, kEngine, "ContactRecord", false)
  ORRERY_CLASS(45, kEngine, "RigidBodyComponent", false)
  ORRERY_CLASS(46, kEngine, "ColliderBase", false)
  ORRERY_CLASS(47, kEngine, "BehaviourBase", true)
  ORRERY_CLASS(48, kEngine, "ObjectBase", true)                // the engine root object class
  ORRERY_CLASS(49, kEngineImage, "MeshAsset", true)
  ORRERY_CLASS(50, kEngineImage, "StoreAllFieldsAttribute", true)
  ORRERY_CLASS(51, kEngine, "RemoteCallAttribute", false)
  ORRERY_CLASS(52, kEngine, "NetworkPeerManager", false)
  ORRERY_CLASS(53, kEngine, "NetworkMessageDetails", false)
  ORRERY_CLASS(54, kEngine, "NetworkPeer", false)
  ORRERY_CLASS(55, kEngine, "NetworkSyncId", false)
  ORRERY_CLASS(56, kEngine, "NetworkStateStream", false)
  ORRERY_CLASS(57, kEngine, "GuiStyle", true)
  ORRERY_CLASS(58, kEngine, "KeyframeCurve", true)
  ORRERY_CLASS(59, kEngine, "ShaderAsset", true)
  ORRERY_CLASS(60, kEngine, "FontAsset", true)
  ORRERY_METHOD(61, kEngine, "EngineCalls", "ReportArgumentMismatch", true)
  ORRERY_METHOD(62, kEngine, "EngineCalls", "ApplicationQuitting", true)
  ORRERY_METHOD(63, kEngine, "EngineCalls", "TypeLookupKey", true)
  ORRERY_METHOD(64, kEngine, "EngineCalls", "LevelLoaded", true)
  ORRERY_METHOD(65, kEngine, "EngineCalls", "Start", true)
  ORRERY_METHOD(66, kEngine, "EngineCalls", "DescribeException", true)
  ORRERY_METHOD(67, kEngine, "EngineCalls", "RewriteStackText", true)
  ORRERY_METHOD(68, kEngine, "EngineCalls", "FocusChanged", true)
  ORRERY_METHOD(69, kCollections, "IEnumerator", "MoveNext", true)
  ORRERY_METHOD(70, kCollections, "IEnumerator", "get_Current", false)
  ORRERY_METHOD(71, kCore, "Object", "ToString", false)
  ORRERY_METHOD(72, kEngine, "GuiPass", "BeginBehaviour", true)
  ORRERY_METHOD(73, kEngine, "GuiPass", "EndBehaviour", true)
  ORRERY_METHOD(74, kEngine, "GuiPass", "StylesChanged", true)
  ORRERY_METHOD(75, kEngine, "CameraComponent", "BeforeCull", false)
  ORRERY_METHOD(76, kEngine, "CameraComponent", "AfterRender", false)
  ORRERY_CLASS(77, kEngine, "TextureBase", false)
  ORRERY_CLASS(78, kEngine, "CubeImageTexture", false)
  ORRERY_CLASS(79, kEngine, "VolumeTexture", false)
  ORRERY_CLASS(80, kEngine, "ProbeSet", false)
  ORRERY_CLASS(81, kEngine, "CameraComponent", true)
  ORRERY_CLASS(82, kEngine, "ImageTexture", true)
  ORRERY_CLASS(83, kEngine, "LoadOperation", true)             // asynchronous operations
  ORRERY_CLASS(84, kEngine, "SoundAsset", true)
  ORRERY_CLASS(85, kEngine, "VideoTexture", false)
  ORRERY_CLASS(86, kEngine, "KeyframeClipAsset", true)
  ORRERY_CLASS(87, kEngine, "BeforeTransparentsAttribute", false)
  ORRERY_CLASS(88, kEngine, "ClipEvent", false)               // the argument of clip event methods
  ORRERY_UNUSED(89)
  ORRERY_UNUSED(90)
  ORRERY_CLASS(91, kEngine, "KeepsImageFormatAttribute", false)
  ORRERY_METHOD(92, kEngine, "GuiPass", "Repaint", true)
  ORRERY_METHOD(93, kEngine, "EngineCalls", "FrameStarted", true)
  ORRERY_CLASS(94, kEngine, "ColorGradient", true)
  ORRERY_CLASS(95, kEngine, "GuiSkin", true)
  ORRERY_CLASS(96, kEngine, "TextDataAssetBase", true)
  ORRERY_UNUSED(97)
  ORRERY_UNUSED(98)
  ORRERY_UNUSED(99)
  ORRERY_CLASS(100, kEngine, "ScreenElementLayer", false)
  ORRERY_CLASS(101, kEngine, "LightComponent", true)
  ORRERY_CLASS(102, kEngine, "ScriptAsset", true)
  ORRERY_CLASS(103, kEngine, "PreloadListAsset", true)
  {104, EngineEntryKind::kArrayClass, EngineEntrySpace::kNone, nullptr, nullptr, false, kEngineSingleClass},
};
#undef ORRERY_CLASS
#undef ORRERY_METHOD
#undef ORRERY_UNUSED
// clang-format on

constexpr bool EngineEntriesAreInOrder() {
  for (int32_t i = 0; i < kEngineScriptEntryCount; ++i)
    if (kEngineScriptEntries[i].index != i) return false;
  return true;
}
static_assert(EngineEntriesAreInOrder(), "the engine class table lists entries 0 to 104 in order");

// --- Classes outside the table that native code calls --------------------

// The engine's after-load method (static, no parameters), run after every
// assembly load, and the class holding the start method (entry 65).
inline constexpr const char* kEngineCallsClassName = "EngineCalls";
inline constexpr const char* kEngineAfterLoadMethodName = "AfterAssembliesLoaded";
inline constexpr const char* kEngineStartMethodName = "Start";
// (type, method name, out open delegate) -> the runtime method of the
// caller that runs that delegate: the native shortcut of a parameterless
// instance method (ScriptMethodCall.h).
inline constexpr const char* kShortcutMakerMethodName = "MakeCallShortcut";
// () -> nothing: cancels the calling thread's thread abort, if any
// (ScriptInterrupt.h).
inline constexpr const char* kEngineEndThreadAbortMethodName = "EndThreadAbort";
// The GUI pass's exit test: (exception) -> bool, in the class of entries 72
// and 73.
inline constexpr const char* kGuiPassClassName = "GuiPass";
inline constexpr const char* kGuiExitTestMethodName = "IsExitException";

// --- Fields native code reads and writes ---------------------------------

// The engine root object class (entry 48): every wrapper of a native object
// holds, in this order, the object's instance id (32-bit) and its address
// (pointer-sized; 0 once the native object is gone).
inline constexpr const char* kRootInstanceIdField = "instanceId";
inline constexpr const char* kRootNativeObjectField = "nativeObject";
// The first field of: a coroutine handle (entry 43: its native record), a
// wait in seconds (entry 34: the delay), a native record wrapper (entry 16:
// the address of the record's handle slot), an asynchronous operation and a
// download (entries 83 and 40: the native operation).
inline constexpr const char* kCoroutineRecordField = "record";
inline constexpr const char* kWaitSecondsField = "seconds";
inline constexpr const char* kNativeRecordSlotField = "slot";
inline constexpr const char* kNativeOperationField = "operation";
// The clip event class (entry 88): the address of the event it stands for,
// 0 once the method it was handed to has returned.
inline constexpr const char* kClipEventNativeField = "nativeEvent";
// The runtime's own type object keeps its runtime type in this field of the
// core library's type class.
inline constexpr const char* kCoreTypeClassName = "Type";
inline constexpr const char* kCoreTypeHandleField = "_impl";

// --- Value types with native layouts ---------------------------------------

struct EngineValueField {
  const char* typeName;   // an engine class of the table
  const char* fieldName;  // its field
  uint32_t offset;        // byte offset in the value
  uint32_t size;          // byte size of the field
};

// clang-format off
inline constexpr EngineValueField kEngineValueFields[] = {
  {"Vector2", "x", 0, 4}, {"Vector2", "y", 4, 4},
  {"Vector3", "x", 0, 4}, {"Vector3", "y", 4, 4}, {"Vector3", "z", 8, 4},
  {"Vector4", "x", 0, 4}, {"Vector4", "y", 4, 4}, {"Vector4", "z", 8, 4}, {"Vector4", "w", 12, 4},
  {"Quaternion", "x", 0, 4}, {"Quaternion", "y", 4, 4}, {"Quaternion", "z", 8, 4}, {"Quaternion", "w", 12, 4},
  {"Rect", "x", 0, 4}, {"Rect", "y", 4, 4}, {"Rect", "width", 8, 4}, {"Rect", "height", 12, 4},
  {"ColorRGBA", "r", 0, 4}, {"ColorRGBA", "g", 4, 4}, {"ColorRGBA", "b", 8, 4}, {"ColorRGBA", "a", 12, 4},
  {"ColorRGBA32", "r", 0, 1}, {"ColorRGBA32", "g", 1, 1}, {"ColorRGBA32", "b", 2, 1}, {"ColorRGBA32", "a", 3, 1},
  {"LayerMask", "bits", 0, 4},
  {"CenterExtentBox", "center", 0, 12}, {"CenterExtentBox", "extent", 12, 12},
  // Column-major: element (row r, column c) at 4 * (4 * c + r).
  {"Matrix4x4", "m00", 0, 4}, {"Matrix4x4", "m10", 4, 4}, {"Matrix4x4", "m20", 8, 4}, {"Matrix4x4", "m30", 12, 4},
  {"Matrix4x4", "m01", 16, 4}, {"Matrix4x4", "m11", 20, 4}, {"Matrix4x4", "m21", 24, 4}, {"Matrix4x4", "m31", 28, 4},
  {"Matrix4x4", "m02", 32, 4}, {"Matrix4x4", "m12", 36, 4}, {"Matrix4x4", "m22", 40, 4}, {"Matrix4x4", "m32", 44, 4},
  {"Matrix4x4", "m03", 48, 4}, {"Matrix4x4", "m13", 52, 4}, {"Matrix4x4", "m23", 56, 4}, {"Matrix4x4", "m33", 60, 4},
  {"RectOffset", "left", 0, 4}, {"RectOffset", "right", 4, 4}, {"RectOffset", "top", 8, 4}, {"RectOffset", "bottom", 12, 4},
  {"Ray", "origin", 0, 12}, {"Ray", "direction", 12, 12},
  {"Plane", "normal", 0, 12}, {"Plane", "distance", 12, 4},
};
// clang-format on

// Text equality usable in constant expressions.
constexpr bool ContractTextEquals(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// The whole size of a value type of the table (0 for other names).
constexpr uint32_t EngineValueSize(const char* typeName) {
  uint32_t size = 0;
  for (const EngineValueField& field : kEngineValueFields)
    if (ContractTextEquals(field.typeName, typeName) && field.offset + field.size > size)
      size = field.offset + field.size;
  return size;
}

// The offset of a field of a value type of the table (-1 when absent).
constexpr int32_t EngineValueFieldOffset(const char* typeName, const char* fieldName) {
  for (const EngineValueField& field : kEngineValueFields)
    if (ContractTextEquals(field.typeName, typeName) && ContractTextEquals(field.fieldName, fieldName))
      return static_cast<int32_t>(field.offset);
  return -1;
}

// --- The role methods of a script behaviour --------------------------------

// Index = role (the method table of a script asset); names are looked up
// among the script class's instance methods.
inline constexpr int32_t kBehaviourRoleCount = 20;
inline constexpr const char* kBehaviourRoleMethodNames[kBehaviourRoleCount] = {
    "OnFrame",             // 0 per-frame update
    "OnLateFrame",         // 1 late update
    "OnFixedStep",         // 2 fixed-step update
    "OnCreated",           // 3 awake: once, before anything else
    "OnVisible",           // 4 validated, not called by the bridge
    "OnHidden",            // 5 validated, not called by the bridge
    "OnBeforeCull",        // 6 camera call
    "OnEnabled",           // 7 enable
    "OnDisabled",          // 8 disable
    "OnAfterDisabled",     // 9 second disable call, right after 8
    "OnFirstFrame",        // 10 start pair: runs second; may be a coroutine
    "OnBeforeFirstFrame",  // 11 start pair: runs first; may be a coroutine
    "OnCameraImage",       // 12 camera image callback (two render targets)
    "OnAfterRender",       // 13 validated, not called by the bridge
    "OnGuiPass",           // 14 GUI
    "OnLoaded",            // 15 after-load call
    "OnNetworkCreated",    // 16 network callbacks
    "OnNetworkState",      // 17
    "OnDestroyed",         // 18 destroy
    "OnAudioSamples",      // 19 audio filter (float[] samples, int channels)
};
// Called by a behaviour's reset when the runtime is not playing.
inline constexpr const char* kBehaviourResetMethodName = "OnResetToDefaults";

// --- Physics messages a script behaviour hears --------------------------------

// A behaviour declares a method of one of these names to hear of its
// entity's collisions (the parameter, when there is one, a ContactRecord)
// and trigger overlaps (a ColliderBase: the other collider), and of a joint
// that broke (a float: the force). The physics world sends them after its
// fixed step; the first three also decide which contacts physics reports for
// the entity (the entity's event mask).
inline constexpr const char* kContactBeganMessageName = "OnContactBegan";
inline constexpr const char* kContactContinuesMessageName = "OnContactContinues";
inline constexpr const char* kContactEndedMessageName = "OnContactEnded";
inline constexpr const char* kOverlapBeganMessageName = "OnOverlapBegan";
inline constexpr const char* kOverlapContinuesMessageName = "OnOverlapContinues";
inline constexpr const char* kOverlapEndedMessageName = "OnOverlapEnded";
inline constexpr const char* kJointBrokenMessageName = "OnJointBroken";
// A behaviour declares a method of this name to hear of each shape a
// character mover on its entity touched during a move (the parameter, when
// there is one, a MoverTouch), before the move returns.
inline constexpr const char* kMoverTouchedMessageName = "OnMoverTouched";

// --- Pose driver messages a script behaviour hears ----------------------------

// A behaviour declares a method of this name (no parameter) to move its
// entity by the root motion of each advance of the entity's pose driver
// itself: the driver then leaves the entity where the method put it.
inline constexpr const char* kPoseRootMotionMessageName = "OnPoseRootMotion";
// A behaviour declares a method of this name (no parameter or an int: the
// layer) to set the limb goals, look-at and body pose of the entity's pose
// driver for the frame being posed, once per layer that asks for it.
inline constexpr const char* kPoseGoalsMessageName = "OnPoseGoals";
// The entity event-mask bits of the two messages' methods.
inline constexpr uint32_t kPoseRootMotionEventBit = 0x40;
inline constexpr uint32_t kPoseGoalsEventBit = 0x80;

}  // namespace orrery
