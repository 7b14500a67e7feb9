/*
 * Decides which registration function and hooks stand behind each class id and fills the class
 * init table with them. RegisterAllClasses is the entry point: it adds the core classes, then for
 * each id of the higher layers the entry a source offers or else a placeholder, and last calls the
 * module runner. Sources and runner sit in process-wide atomics and must be set before that call
 * to affect it. EnsureClassRegistered is the second path, by which a placeholder pulls in a
 * missing parent, recursively, whatever the order of the ids.
 */
#include "core/objects/ClassList.h"

#include <atomic>

#include "core/log/Log.h"
#include "core/objects/BehaviourBase.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/DatalessCoreBehaviour.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ManagerBase.h"
#include "core/objects/NameListManager.h"
#include "core/objects/NamedAssetBase.h"
#include "core/objects/PlaceholderClass.h"
#include "core/objects/TextDataAssetBase.h"
#include "core/objects/TimerScheduler.h"
#include "core/time/FrameTimeManager.h"
#include "core/transform/TransformComponent.h"

namespace orrery {

namespace {

// Null means that no runner is set, and RegisterAllClasses then skips the call. The release store
// in the setter pairs with the acquire load there, so whatever the setting thread wrote beforehand
// is visible to the thread that calls the runner.
std::atomic<ModuleClassRegistrationRunner> gModuleRunner{nullptr};
// Slots are filled from the front and emptied all together, so the first null slot marks the end
// of the used ones. The slot order is also the priority: AddPlaceholderEntry asks the sources in
// this order and takes the first usable answer.
std::atomic<ClassEntrySource> gEntrySources[kMaxClassEntrySources] = {};

// The classes the higher layers define: (id, parent id, name, nearest base
// the core has, abstract). Each is the class a higher layer's entry source
// gives for its id, or a placeholder of that base where no source gives one
// (the core on its own, as in its tests).
#define ORRERY_BUILT_IN_PLACEHOLDERS(X)                                     \
  X(11, 6, SoundSystemManager, GlobalManagerBase, false)                    \
  X(12, 2, LegacyParticleAnimationComponent, ComponentBase, false)          \
  X(13, 6, InputAxisManager, GlobalManagerBase, false)                      \
  X(15, 88, LegacyVolumeEmitterComponent, ComponentBase, false)             \
  X(17, 2, DatalessParticleComponent, ComponentBase, false)                 \
  X(20, 8, CameraComponent, BehaviourBase, false)                           \
  X(21, 130, MaterialAsset, NamedAssetBase, false)                          \
  X(23, 25, MeshRendererComponent, ComponentBase, false)                    \
  X(25, 2, RendererBase, ComponentBase, true)                               \
  X(26, 25, EmitterParticleRenderer, ComponentBase, false)                  \
  X(27, 130, TextureBase, NamedAssetBase, true)                             \
  X(28, 27, ImageTexture, NamedAssetBase, false)                            \
  X(29, 3, LevelVisibilityManager, LevelManagerBase, false)                 \
  X(30, 6, CameraRegistry, GlobalManagerBase, false)                        \
  X(33, 2, MeshHolderComponent, ComponentBase, false)                       \
  X(41, 2, VisibilityAreaBox, ComponentBase, false)                         \
  X(43, 130, MeshAsset, NamedAssetBase, false)                              \
  X(45, 8, SkyMaterialBehaviour, BehaviourBase, false)                      \
  X(47, 6, QualityLevelManager, GlobalManagerBase, false)                   \
  X(48, 49, ShaderAsset, NamedAssetBase, false)                             \
  X(52, 6, PendingCallManager, GlobalManagerBase, false)                    \
  X(54, 2, RigidBodyComponent, ComponentBase, false)                        \
  X(55, 6, PhysicsWorld, GlobalManagerBase, false)                          \
  X(56, 2, ColliderBase, ComponentBase, true)                               \
  X(57, 2, JointBase, ComponentBase, true)                                  \
  X(59, 57, HingeJointComponent, ComponentBase, false)                      \
  X(64, 56, MeshColliderComponent, ComponentBase, false)                    \
  X(65, 56, BoxColliderComponent, ComponentBase, false)                     \
  X(71, 6, ClipPlayerRegistry, GlobalManagerBase, false)                    \
  X(72, 130, ShaderProgramSet, NamedAssetBase, false)                       \
  X(74, 207, KeyframeClipAsset, NamedAssetBase, false)                      \
  X(75, 8, ContinuousForceBehaviour, BehaviourBase, false)                  \
  X(76, 2, EmitterParticleCollider, ComponentBase, false)                   \
  X(81, 180, SoundReceiverComponent, BehaviourBase, false)                  \
  X(82, 180, SoundEmitterComponent, BehaviourBase, false)                   \
  X(83, 130, SoundAsset, NamedAssetBase, false)                             \
  X(84, 27, RenderTargetTexture, NamedAssetBase, false)                     \
  X(87, 88, MeshSurfaceEmitter, ComponentBase, false)                       \
  X(88, 2, EmitterBase, ComponentBase, true)                                \
  X(89, 28, CubeImageTexture, NamedAssetBase, false)                        \
  X(90, 130, SkeletonMapAsset, NamedAssetBase, false)                       \
  X(91, 130, StateGraphAsset, NamedAssetBase, false)                        \
  X(92, 8, ScreenElementLayer, BehaviourBase, false)                        \
  X(94, 6, ShaderNameRegistry, GlobalManagerBase, false)                    \
  X(95, 8, PoseDriverComponent, BehaviourBase, false)                       \
  X(96, 25, TrailRendererComponent, ComponentBase, false)                   \
  X(102, 2, WorldTextComponent, ComponentBase, false)                       \
  X(104, 3, LevelRenderEnvironment, LevelManagerBase, false)                \
  X(108, 8, LightComponent, BehaviourBase, false)                           \
  X(109, 49, ProgramTextDataAsset, NamedAssetBase, false)                   \
  X(111, 8, ClipPlayerComponent, BehaviourBase, false)                      \
  X(114, 8, ScriptBehaviourComponent, BehaviourBase, false)                 \
  X(115, 49, ScriptAsset, NamedAssetBase, false)                            \
  X(116, 6, ScriptManager, GlobalManagerBase, false)                        \
  X(117, 27, VolumeTexture, NamedAssetBase, false)                          \
  X(119, 8, TextureProjector, BehaviourBase, false)                         \
  X(120, 25, LineRendererComponent, ComponentBase, false)                   \
  X(121, 130, FlareAsset, NamedAssetBase, false)                            \
  X(122, 8, GlowSprite, BehaviourBase, false)                               \
  X(123, 8, ScreenFlare, BehaviourBase, false)                              \
  X(124, 8, FlareLayerBehaviour, BehaviourBase, false)                      \
  X(125, 8, GlowLayerBehaviour, BehaviourBase, false)                       \
  X(127, 3, LevelGlowManager, LevelManagerBase, false)                      \
  X(128, 130, FontAsset, NamedAssetBase, false)                             \
  X(129, 6, AppSettingsManager, GlobalManagerBase, false)                   \
  X(131, 133, ScreenImageElement, BehaviourBase, false)                     \
  X(132, 133, ScreenTextElement, BehaviourBase, false)                      \
  X(133, 8, ScreenElementBase, BehaviourBase, true)                         \
  X(134, 130, SurfaceMaterial, NamedAssetBase, false)                       \
  X(135, 56, SphereColliderComponent, ComponentBase, false)                 \
  X(136, 56, CapsuleColliderComponent, ComponentBase, false)                \
  X(137, 25, SkinnedRendererComponent, ComponentBase, false)                \
  X(138, 57, FixedJointComponent, ComponentBase, false)                     \
  X(140, 56, RayColliderComponent, ComponentBase, false)                    \
  X(141, 6, BuildListManager, GlobalManagerBase, false)                     \
  X(142, 130, BundleAsset, NamedAssetBase, false)                           \
  X(143, 56, CharacterMoverComponent, ComponentBase, false)                 \
  X(144, 57, SwingTwistJointComponent, ComponentBase, false)                \
  X(145, 57, SpringJointComponent, ComponentBase, false)                    \
  X(146, 56, WheelColliderComponent, ComponentBase, false)                  \
  X(147, 6, BundleManager, GlobalManagerBase, false)                        \
  X(148, 8, NetworkSyncComponent, BehaviourBase, false)                     \
  X(149, 6, NetworkPeerManager, GlobalManagerBase, false)                   \
  X(150, 130, PreloadListAsset, NamedAssetBase, false)                      \
  X(152, 27, VideoTexture, NamedAssetBase, false)                           \
  X(153, 57, SixAxisJointComponent, ComponentBase, false)                   \
  X(154, 56, HeightfieldCollider, ComponentBase, false)                     \
  X(155, 6, NetworkServiceManager, GlobalManagerBase, false)                \
  X(156, 130, TerrainDataAsset, NamedAssetBase, false)                      \
  X(157, 3, LightmapSetManager, LevelManagerBase, false)                    \
  X(158, 27, CaptureDeviceTexture, NamedAssetBase, false)                   \
  X(160, 183, SimulatedClothComponent, BehaviourBase, false)                \
  X(161, 25, ClothRendererComponent, ComponentBase, false)                  \
  X(163, 183, SkinnedClothComponent, BehaviourBase, false)                  \
  X(164, 181, ReverbFilterComponent, BehaviourBase, false)                  \
  X(165, 181, HighPassFilterComponent, BehaviourBase, false)                \
  X(166, 181, ChorusFilterComponent, BehaviourBase, false)                  \
  X(167, 8, SoundZoneComponent, BehaviourBase, false)                       \
  X(168, 181, EchoFilterComponent, BehaviourBase, false)                    \
  X(169, 181, LowPassFilterComponent, BehaviourBase, false)                 \
  X(170, 181, DistortionFilterComponent, BehaviourBase, false)              \
  X(180, 8, SoundComponentBase, BehaviourBase, true)                        \
  X(181, 8, SoundFilterBase, BehaviourBase, true)                           \
  X(182, 8, WindSourceBehaviour, BehaviourBase, false)                      \
  X(183, 8, ClothComponentBase, BehaviourBase, true)                        \
  X(184, 130, GeneratorPackageAsset, NamedAssetBase, false)                 \
  X(185, 21, GeneratedMaterial, NamedAssetBase, false)                      \
  X(186, 27, GeneratedTexture, NamedAssetBase, false)                       \
  X(192, 2, VisibilityVolumeBox, ComponentBase, false)                      \
  X(193, 2, WindReceiverComponent, ComponentBase, false)                    \
  X(197, 130, ProbeSet, NamedAssetBase, false)                              \
  X(198, 2, ParticleEffectComponent, ComponentBase, false)                  \
  X(199, 25, ParticleRenderComponent, ComponentBase, false)                 \
  X(205, 2, DetailLevelGroup, ComponentBase, false)                         \
  X(207, 130, AnimationSourceBase, NamedAssetBase, true)

// The parent id and the base type are separate inputs, because Base must be a C++ type known here.
// Row 89, for example, names parent 28 but is built on NamedAssetBase, since 28 is itself just a
// row of the list.
#define ORRERY_PLACEHOLDER_ROW(id, parent, Name, Base, abstract) \
  MakePlaceholderInfo<id, Base, abstract>(parent, #Name),
// A constant built at compile time, so the rows can be searched before any start-up code has run,
// and pointers to them stay valid for the whole program. Each id may appear in one row only: the
// search returns the first match, and a second table entry for the same id is reported.
constexpr PlaceholderClassInfo kBuiltInPlaceholders[] = {ORRERY_BUILT_IN_PLACEHOLDERS(ORRERY_PLACEHOLDER_ROW)};
#undef ORRERY_PLACEHOLDER_ROW

// Scans from the first row, since the ids have gaps and the array index is not the id. Null means
// that the id has no placeholder, which is also the answer for core classes such as BehaviourBase
// (8).
const PlaceholderClassInfo* FindBuiltInPlaceholder(int32_t classId) {
  for (const PlaceholderClassInfo& info : kBuiltInPlaceholders)
    if (info.classId == classId) return &info;
  return nullptr;
}

// A ClassHook takes no arguments, so the id is baked in as a template argument and each row gets a
// function of its own to put in the table.
template <int32_t kId>
void RegisterBuiltInPlaceholder() {
  if (const PlaceholderClassInfo* info = FindBuiltInPlaceholder(kId)) RegisterPlaceholderClass(*info);
}

// A placeholder's entry, or the entry of the real class that a higher layer's
// source gives for that id.
void AddPlaceholderEntry(ClassInitTable& table, int32_t classId, ClassHook placeholderRegistration) {
  for (const std::atomic<ClassEntrySource>& slot : gEntrySources) {
    ClassEntrySource source = slot.load(std::memory_order_acquire);
    // A fresh entry for each source, so that hooks written by a source that then declines cannot
    // end up in the next one's answer.
    ClassInitEntry entry;
    // An answer counts only when the source returns true and also gives a registration function.
    // One with hooks alone is passed over, as the class would then have hooks but nothing to
    // register it.
    if (source != nullptr && source(classId, entry) && entry.registration != nullptr) {
      table.Add(static_cast<uint32_t>(classId), entry.registration, entry.initHook, entry.postDeviceHook,
                entry.cleanupHook);
      // Leaving here keeps one entry per id. Adding the placeholder as well would be reported as a
      // duplicate, overwrite the real class and drop its hooks.
      return;
    }
  }
  // Reached when each slot is empty or its source declines. Placeholders have no set-up or
  // clean-up of their own, hence the three null hooks.
  table.Add(static_cast<uint32_t>(classId), placeholderRegistration, nullptr, nullptr, nullptr);
}

}  // namespace

void RegisterPlaceholderClass(const PlaceholderClassInfo& info) {
  // The parent goes in before the child, because a row may name a parent with a higher id. Row 74
  // names 207, which an ascending walk has not reached yet: 207 is registered now, and on the way
  // it asks for its own parent 130 in the same manner. The recursion ends at a class that is
  // already registered or that the switch below handles.
  if (FindClassInfo(info.parentId) == nullptr) EnsureClassRegistered(info.parentId);
  RegisterClassRecord(
      ClassRecord{info.classId, info.parentId, info.name, info.size, info.factory, info.isAbstract, true});
}

// Tries the core classes in the switch, then the placeholder rows, then the class init table. The
// first two work even while the table is still empty, so a class can ask for its parent at any
// time; ids known only to the table need it filled first.
bool EnsureClassRegistered(int32_t classId) {
  // Makes repeated requests cheap and harmless: a parent shared by many children, such as 130, is
  // registered for the first child and simply found for the others.
  if (FindClassInfo(classId) != nullptr) return true;
  switch (classId) {
    // The root class is reachable here although AddBuiltInClassEntries gives it no table entry. A
    // core class that has an entry there but no case here would be found only once the table is
    // filled.
    case ObjectBase::kClassId: ObjectBase::RegisterClass(); break;
    case EntityObject::kClassId: EntityObject::RegisterClass(); break;
    case ComponentBase::kClassId: ComponentBase::RegisterClass(); break;
    case LevelManagerBase::kClassId: LevelManagerBase::RegisterClass(); break;
    case GlobalManagerBase::kClassId: GlobalManagerBase::RegisterClass(); break;
    case BehaviourBase::kClassId: BehaviourBase::RegisterClass(); break;
    case TransformComponent::kClassId: TransformComponent::RegisterClass(); break;
    case FrameTimeManager::kClassId: FrameTimeManager::RegisterClass(); break;
    case TimerScheduler::kClassId: TimerScheduler::RegisterClass(); break;
    case ManagerBase::kClassId: ManagerBase::RegisterClass(); break;
    case ContentObjectBase::kClassId: ContentObjectBase::RegisterClass(); break;
    case NameListManager::kClassId: NameListManager::RegisterClass(); break;
    case NamedAssetBase::kClassId: NamedAssetBase::RegisterClass(); break;
    case TextDataAssetBase::kClassId: TextDataAssetBase::RegisterClass(); break;
    case DatalessCoreBehaviour::kClassId: DatalessCoreBehaviour::RegisterClass(); break;
    default:
      if (const PlaceholderClassInfo* info = FindBuiltInPlaceholder(classId)) {
        RegisterPlaceholderClass(*info);
      } else if (classId >= 0) {
        // Negative ids do not get this far, as the cast would turn -1 into 4294967295. For an id
        // past the end GetEntry returns an empty entry, so the registration is null and nothing is
        // called.
        if (ClassHook registration = GetClassInitTable().GetEntry(static_cast<uint32_t>(classId)).registration)
          registration();
      }
      break;
  }
  // The registry is asked again instead of assuming success: for an unknown id nothing has run,
  // and the caller gets false.
  return FindClassInfo(classId) != nullptr;
}

// Stores function addresses only; no class is registered by this. The calls may stand in any
// order, since the table indexes by id and its walks go by index. The table must not hold these
// ids yet: a second pass over the same table would report each of them as a duplicate.
void AddBuiltInClassEntries(ClassInitTable& table) {
  // The object model's own classes.
  table.Add(EntityObject::kClassId, &EntityObject::RegisterClass, nullptr, nullptr, nullptr);
  table.Add(ComponentBase::kClassId, &ComponentBase::RegisterClass, nullptr, nullptr, nullptr);
  table.Add(LevelManagerBase::kClassId, &LevelManagerBase::RegisterClass, nullptr, nullptr, nullptr);
  table.Add(GlobalManagerBase::kClassId, &GlobalManagerBase::RegisterClass, nullptr, nullptr, nullptr);
  // The call registries exist between the init walk and the clean-up walk. The clean-up hook also
  // clears the list pointer of nodes that are still linked, so a node that outlives its registry
  // does not write into a freed list when it is destroyed.
  table.Add(BehaviourBase::kClassId, &BehaviourBase::RegisterClass, &CreateBehaviourRegistries, nullptr,
            &DestroyBehaviourRegistries);
  table.Add(ManagerBase::kClassId, &ManagerBase::RegisterClass, nullptr, nullptr, nullptr);
  table.Add(ContentObjectBase::kClassId, &ContentObjectBase::RegisterClass, nullptr, nullptr, nullptr);
  table.Add(NameListManager::kClassId, &NameListManager::RegisterClass, nullptr, nullptr, nullptr);
  table.Add(NamedAssetBase::kClassId, &NamedAssetBase::RegisterClass, nullptr, nullptr, nullptr);
  table.Add(TextDataAssetBase::kClassId, &TextDataAssetBase::RegisterClass, nullptr, nullptr, nullptr);
  // The transform, the frame time manager and the timer scheduler.
  table.Add(TransformComponent::kClassId, &TransformComponent::RegisterClass, &TransformComponent::InitializeClass,
            nullptr, &TransformComponent::CleanupClass);
  table.Add(FrameTimeManager::kClassId, &FrameTimeManager::RegisterClass, nullptr, nullptr, nullptr);
  table.Add(TimerScheduler::kClassId, &TimerScheduler::RegisterClass, nullptr, nullptr, nullptr);
  // The behaviour without data of its own that stored content may hold.
  table.Add(DatalessCoreBehaviour::kClassId, &DatalessCoreBehaviour::RegisterClass, nullptr, nullptr, nullptr);
  // The classes of the higher layers: from their entry sources, else placeholders.
#define ORRERY_PLACEHOLDER_ENTRY(id, parent, Name, Base, abstract) \
  AddPlaceholderEntry(table, id, &RegisterBuiltInPlaceholder<id>);
  // Expands to one call per row, with that id's own placeholder function as the fallback. The
  // sources are asked here and not when the classes are registered, so a source added later does
  // not change entries already made.
  ORRERY_BUILT_IN_PLACEHOLDERS(ORRERY_PLACEHOLDER_ENTRY)
#undef ORRERY_PLACEHOLDER_ENTRY
}

// Fills the process-wide table and leaves it to RunRegistrations or EnsureClassRegistered to call
// the registration functions stored in it. The module runner comes last, when the built-in entries
// are in place; an id it adds that is already taken would be reported and would replace the
// built-in entry.
void RegisterAllClasses() {
  SetClassCount(kClassCount);
  AddBuiltInClassEntries(GetClassInitTable());
  if (ModuleClassRegistrationRunner runner = gModuleRunner.load(std::memory_order_acquire)) runner();
}

// Replaces any runner set before; null removes it. It takes effect at the next RegisterAllClasses.
void SetModuleClassRegistrationRunner(ModuleClassRegistrationRunner runner) {
  gModuleRunner.store(runner, std::memory_order_release);
}

// True means that the source holds a slot, from this call or an earlier one. False means that it
// was null or that all kMaxClassEntrySources slots hold other sources.
bool AddClassEntrySource(ClassEntrySource source) {
  if (source == nullptr) return false;
  for (std::atomic<ClassEntrySource>& slot : gEntrySources) {
    ClassEntrySource current = slot.load(std::memory_order_acquire);
    // Tested before the empty slot: used slots lie in front of the free ones, so a source added
    // earlier is met first and does not take a second slot.
    if (current == source) return true;
    if (current == nullptr) {
      slot.store(source, std::memory_order_release);
      return true;
    }
  }
  ORRERY_ERROR("The class list has no room for another class entry source; its classes stay placeholders");
  return false;
}

// Entries already made from the sources stay in the table; the next fill is the first to use
// placeholders for those ids again. Emptying the slots together also keeps the used ones at the
// front without gaps, which AddClassEntrySource relies on to spot a repeated source.
void ClearClassEntrySources() {
  for (std::atomic<ClassEntrySource>& slot : gEntrySources) slot.store(nullptr, std::memory_order_release);
}

}  // namespace orrery
