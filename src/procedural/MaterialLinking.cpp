/*
 * Links the packages of several generated materials into one engine stream and gives the materials
 * a shared, counted handle to it. Each package is pushed into one linker, whose callback reports
 * renumbered uids back to the material being pushed; then its texture outputs are declared,
 * outputs are selected and the whole is linked. Afterwards each input's engine index is looked up
 * again by its linked uid. A material that fails on its own is flagged and left out, while a
 * failure of the shared steps flags all that were still in the link. The worker's batch and
 * re-link turns at the end drive this under the batch lock and then request generation.
 */
#include "procedural/MaterialLinking.h"

#include <algorithm>

#include "core/log/Log.h"
#include "core/objects/RuntimePlayState.h"
#include "core/text/FormatString.h"
#include "procedural/GeneratedMaterial.h"
#include "procedural/GeneratedTexture.h"
#include "procedural/GeneratorEntryPoints.h"
#include "procedural/GeneratorPackageAsset.h"
#include "procedural/JobManager.h"
#include "texture/TextureFormat.h"

namespace orrery {

using namespace procedural_names;

namespace {

// The material whose package is being pushed (the renumbering callback's);
// links run on the generation worker only.
GeneratedMaterial* linkingMaterial = nullptr;

// With a null material the text is logged as it stands, so formats passed that way must not expect
// a name.
void ReportNamed(const char* format, const GeneratedMaterial* material) {
  if (material == nullptr) {
    ORRERY_ERROR(format);
    return;
  }
  ORRERY_ERROR_OBJECT(FormatString(format, material->GetName()).CStr(), material->GetInstanceId());
}

void Fail(GeneratedMaterial* material) { material->SetFlagBits(kMaterialFailed); }

// Runs inside a package push, when the linker gives a uid a new number: kind 1 is an input, kind 0
// a texture output. Matching uses the original uid, which is left alone so that a later link can
// match it again. If input 7 becomes 12, uid stays 7 and linkedUid becomes 12. With no linking
// material set, the call is ignored.
void OnUidRenumbered(linker::LinkerHandle*, int32_t kind, uint32_t oldUid, uint32_t newUid) {
  GeneratedMaterial* material = linkingMaterial;
  if (material == nullptr) return;
  if (kind == 1) {
    PlatformMutexLock hold(GeneratedInputLock());
    for (GeneratedMaterialInput& input : material->Inputs()) {
      if (input.uid == oldUid) {
        input.linkedUid = newUid;
        return;
      }
    }
  } else if (kind == 0) {
    for (GeneratedTexture* texture : material->Textures()) {
      if (texture != nullptr && texture->OriginalUid() == oldUid) {
        texture->SetEngineUid(newUid);
        return;
      }
    }
  }
}

bool IsReservedName(std::string_view name) { return name == kReservedInputSeed || name == kReservedInputSize; }

// A linker over a fresh context with the renumbering callback.
bool OpenLinker(linker::LinkerContext*& context, linker::LinkerHandle*& handle) {
  context = nullptr;
  handle = nullptr;
  if (linker::LinkerContextCreate(&context, 0x10001, 19) != 0) return false;
  if (linker::LinkerContextSetCallback(context, linker::kRenumberSlot,
                                       reinterpret_cast<linker::LinkerCallback>(&OnUidRenumbered)) != 0 ||
      linker::LinkerHandleCreate(&handle, context) != 0) {
    // On failure the handle is released before its context and both come back null, so the caller
    // has nothing to close.
    if (handle != nullptr) linker::LinkerHandleRelease(handle);
    linker::LinkerContextRelease(context);
    context = nullptr;
    handle = nullptr;
    return false;
  }
  return true;
}

void CloseLinker(linker::LinkerContext*& context, linker::LinkerHandle*& handle) {
  if (handle != nullptr) linker::LinkerHandleRelease(handle);
  if (context != nullptr) linker::LinkerContextRelease(context);
  handle = nullptr;
  context = nullptr;
}

// Uids of a material whose records do not know them yet: from a temporary
// handle of its package linked alone. False when that link fails.
bool ReadInputUids(GeneratedMaterial& material, const uint8_t* data, uint32_t size) {
  linker::LinkerContext* context = nullptr;
  linker::LinkerHandle* handle = nullptr;
  if (!OpenLinker(context, handle)) return false;
  GeneratedMaterial* outer = linkingMaterial;
  linkingMaterial = nullptr;  // the alone-link renumbers nothing of the batch
  const uint8_t* linked = nullptr;
  uint32_t length = 0;
  const bool ok = linker::LinkerHandlePushPackage(handle, data, size) == 0 &&
                  linker::LinkerHandleLink(handle, &linked, &length) == 0 && linked != nullptr;
  linkingMaterial = outer;
  if (ok) {
    if (SharedEngineHandle* temporary = CreateSharedEngineHandle(linked, length, JobManager::EngineContext())) {
      PlatformMutexLock hold(GeneratedInputLock());
      for (GeneratedMaterialInput& input : material.Inputs()) {
        uint32_t uid = 0;
        // engineIndex is used here as an index into the package linked alone.
        // LinkGeneratedMaterials later overwrites it with the index in the shared stream, so the
        // uid has to be read first.
        if (Generator().handleGetInputUid(temporary->handle, static_cast<uint32_t>(input.engineIndex), &uid) == 0) {
          input.uid = uid;
        }
      }
      DestroySharedEngineHandle(temporary);
    }
  }
  CloseLinker(context, handle);
  return ok;
}

}  // namespace

// Chooses which source uid and channel feed each of the four channels of a declared output. The
// entries are built in red, green, blue, alpha order and reordered at the end for the texture
// format. Example: source 9, alpha source 12, an ordinary usage mode and ARGB32 give 12 channel 0,
// then 9 channels 0, 1 and 2.
void TextureChannelSet(int32_t usageMode, int32_t usage, int32_t textureFormat, uint32_t sourceUid,
                       uint32_t alphaSourceUid, linker::OutputChannelSet& set, int32_t& linkerFormat) {
  linker::OutputChannelSource rgba[4];
  for (linker::OutputChannelSource& entry : rgba) entry = linker::OutputChannelSource{sourceUid, 0, 0.0f, 0.0f};
  set.flag = 0;
  if (usageMode == 4) {
    rgba[0] = {sourceUid, 0, 0.0f, 1.0f};
    rgba[1] = {sourceUid, 1, 1.0f, 0.0f};
    rgba[2] = {sourceUid, 2, 0.0f, 1.0f};
    rgba[3] = {sourceUid, 3, 0.0f, 1.0f};
    set.flag = 1;
  } else if (usageMode == 3) {
    // Mode 3 repeats source channel 1 in the first three entries and puts channel 0 in the fourth;
    // like mode 4, it ignores the alpha source.
    for (int c = 0; c < 3; ++c) rgba[c] = {sourceUid, 1, 1.0f, 0.0f};
    rgba[3] = {sourceUid, 0, 0.0f, 1.0f};
    set.flag = 1;
  } else {
    for (uint32_t c = 0; c < 3; ++c) rgba[c].channel = c;
    // Usage 5 takes its fourth entry from channel 0 instead of 3; a separate alpha source, when
    // given, replaces either choice.
    rgba[3].channel = usage == 5 ? 0 : 3;
    if (alphaSourceUid != 0) rgba[3] = {alphaSourceUid, 0, 0.0f, 0.0f};
  }
  // ARGB32 wants alpha first, so the fourth entry moves to the front and the others shift by one.
  if (textureFormat == kFormatARGB32) {
    set.sources[0] = rgba[3];
    set.sources[1] = rgba[0];
    set.sources[2] = rgba[1];
    set.sources[3] = rgba[2];
  } else {
    for (int c = 0; c < 4; ++c) set.sources[c] = rgba[c];
  }
  linkerFormat = textureFormat == kFormatDXT5 ? 17 : 0;
}

// Creates one linker output per texture and must run after the package push, when EngineUid holds
// the possibly renumbered uid. That uid is kept as the source uid, and EngineUid then takes the
// uid of the new output. It stops with false at the first output refused.
bool DeclareTextureOutputs(linker::LinkerHandle* handle, GeneratedMaterial& material) {
  const std::vector<GeneratedTexture*>& textures = material.Textures();
  for (GeneratedTexture* texture : textures) {
    if (texture == nullptr) continue;
    texture->SetSourceUid(texture->EngineUid());
    const GeneratedTexture* alphaSource = nullptr;
    // Modes 3 and 4 fill all four channels from their own source, so no sibling is looked up for
    // them.
    if (texture->GetUsageMode() != 3 && texture->GetUsageMode() != 4 && texture->AlphaSourceUsage() != 0) {
      for (GeneratedTexture* sibling : textures) {
        if (sibling != nullptr && sibling->Usage() == texture->AlphaSourceUsage()) {
          alphaSource = sibling;
          break;
        }
      }
    }
    linker::OutputChannelSet set;
    int32_t format = 0;
    // Must come before Format() is read below, as the channel order and the linker format depend
    // on it.
    texture->RefreshFormat();
    TextureChannelSet(texture->GetUsageMode(), texture->Usage(), texture->Format(), texture->SourceUid(),
                      alphaSource != nullptr ? alphaSource->EngineUid() : 0, set, format);
    uint32_t uid = 0;
    if (linker::LinkerHandleCreateOutput(handle, &uid, format, 0, 2, &set) != 0) return false;
    texture->SetEngineUid(uid);
    if (alphaSource != nullptr) {
      // Changing an input of the alpha source regenerates this texture too.
      PlatformMutexLock hold(GeneratedInputLock());
      for (GeneratedMaterialInput& input : material.Inputs()) {
        auto& affected = input.affectedOutputs;
        // affectedOutputs has to stay sorted for these searches; inserting at the lower bound
        // keeps it so and the second search prevents duplicates. With {3, 9}, alpha source 9 and
        // texture 5, the list becomes {3, 5, 9}. Original uids are used, so linking again adds
        // nothing twice.
        if (std::binary_search(affected.begin(), affected.end(), alphaSource->OriginalUid()) &&
            !std::binary_search(affected.begin(), affected.end(), texture->OriginalUid())) {
          affected.insert(std::lower_bound(affected.begin(), affected.end(), texture->OriginalUid()),
                          texture->OriginalUid());
        }
      }
    }
  }
  return true;
}

// Links the given materials into a single stream. Success shows as an engine handle record on the
// material, failure as the failed flag; a material already flagged is skipped. The materials that
// succeed share one record, whose user count is raised once for each.
void LinkGeneratedMaterials(const std::vector<GeneratedMaterial*>& materials) {
  if (materials.empty()) return;
  linker::LinkerContext* context = nullptr;
  linker::LinkerHandle* handle = nullptr;
  if (!OpenLinker(context, handle)) {
    ReportNamed(kReportLinkerSetUp, nullptr);
    for (GeneratedMaterial* material : materials) Fail(material);
    return;
  }
  std::vector<GeneratedMaterial*> linked;
  for (GeneratedMaterial* material : materials) {
    if (material->IsFailed()) continue;
    GeneratorPackageAsset* package = material->Package();
    if (package == nullptr) {
      Fail(material);
      continue;
    }
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    package->GetData(data, size);
    // Set before the push, because the renumbering callback has no other way to know which
    // material it concerns.
    linkingMaterial = material;
    for (GeneratedTexture* texture : material->Textures()) {
      // Starts again from the original uids, since an earlier link left output uids here and the
      // callback changes only the textures it is called for.
      if (texture != nullptr) texture->SetEngineUid(texture->OriginalUid());
    }
    bool uidsUnknown = false;
    {
      PlatformMutexLock hold(GeneratedInputLock());
      // The first input stands for all of them: a uid of 0 there means the uids have not been read
      // yet.
      uidsUnknown = !material->Inputs().empty() && material->Inputs()[0].uid == 0;
    }
    if (uidsUnknown && !ReadInputUids(*material, data, size)) {
      ReportNamed(kReportUidsUnknown, material);
      Fail(material);
      continue;
    }
    {
      PlatformMutexLock hold(GeneratedInputLock());
      // The default for inputs the push does not renumber. It must precede the push, or it would
      // overwrite what the callback stored.
      for (GeneratedMaterialInput& input : material->Inputs()) input.linkedUid = input.uid;
    }
    if (linker::LinkerHandlePushPackage(handle, data, size) != 0) {
      ReportNamed(kReportPackageRefused, material);
      Fail(material);
      continue;
    }
    if (!DeclareTextureOutputs(handle, *material)) {
      ReportNamed(kReportOutputsRefused, material);
      Fail(material);
      continue;
    }
    // Pinned reserved inputs get their values, truncated to integers, before the link. The linked
    // result may then no longer offer them as inputs, which the check after the link allows for.
    if ((material->Flags() & kMaterialPinnedReservedInputs) != 0) {
      PlatformMutexLock hold(GeneratedInputLock());
      for (const GeneratedMaterialInput& input : material->Inputs()) {
        if (!IsReservedName(input.name.View())) continue;
        int32_t values[4];
        for (int k = 0; k < 4; ++k) values[k] = SaturatingTruncate(input.value[k]);
        if (linker::LinkerHandleSetInputValue(handle, input.linkedUid, values) != 0) break;
      }
    }
    linked.push_back(material);
  }
  linkingMaterial = nullptr;
  // A refusal here concerns the handle as a whole, so every material pushed so far is failed.
  if (!linked.empty() && linker::LinkerHandleSelectOutputs(handle, 2, 0) != 0) {
    ReportNamed(kReportSelectAllFailed, nullptr);
    for (GeneratedMaterial* material : linked) Fail(material);
    CloseLinker(context, handle);
    return;
  }
  // Walks backwards so that erasing an entry does not shift those still to be visited: with three
  // materials, erasing index 1 leaves index 0 next.
  for (size_t i = linked.size(); i-- > 0;) {
    GeneratedMaterial* material = linked[i];
    for (GeneratedTexture* texture : material->Textures()) {
      if (texture == nullptr) continue;
      if (linker::LinkerHandleSelectOutputs(handle, 1, texture->SourceUid()) != 0) {
        ReportNamed(kReportSelectFailed, material);
        Fail(material);
        linked.erase(linked.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  if (linked.empty()) {
    CloseLinker(context, handle);
    return;
  }
  const uint8_t* stream = nullptr;
  uint32_t size = 0;
  if (linker::LinkerHandleLink(handle, &stream, &size) != 0 || stream == nullptr) {
    // The stream is common to all, so all fail, but the report names only the first.
    ReportNamed(kReportLinkFailed, linked.front());
    for (GeneratedMaterial* material : linked) Fail(material);
    CloseLinker(context, handle);
    return;
  }
  // The handle record copies the linked bytes; the linker goes first.
  SharedEngineHandle* record = CreateSharedEngineHandle(stream, size, JobManager::EngineContext());
  CloseLinker(context, handle);
  if (record == nullptr) {
    ReportNamed(kReportHandleRefused, linked.front());
    for (GeneratedMaterial* material : linked) Fail(material);
    return;
  }
  for (GeneratedMaterial* material : linked) {
    bool missing = false;
    {
      PlatformMutexLock hold(GeneratedInputLock());
      const bool pinned = (material->Flags() & kMaterialPinnedReservedInputs) != 0;
      for (GeneratedMaterialInput& input : material->Inputs()) {
        input.engineIndex = -1;
        // Scans the engine's inputs from 0 until the uid matches or the engine refuses the index,
        // which marks the end of the list.
        for (uint32_t index = 0;; ++index) {
          uint32_t uid = 0;
          if (Generator().handleGetInputUid(record->handle, index, &uid) != 0) break;
          if (uid == input.linkedUid) {
            input.engineIndex = static_cast<int32_t>(index);
            break;
          }
        }
        // A pinned reserved input may be absent and keeps index -1. For other inputs absence is an
        // error, and the loop goes on so that each missing one is reported.
        if (input.engineIndex == -1 && !(pinned && IsReservedName(input.name.View()))) {
          ORRERY_ERROR_OBJECT(FormatString(kReportInputMissing, material->GetName(), input.name.CStr(), input.linkedUid)
                                  .CStr(),
                              material->GetInstanceId());
          missing = true;
        }
      }
    }
    if (missing) {
      Fail(material);
      continue;
    }
    material->SetEngineHandleRecord(record);
    // Counted only for materials that took the record, so a failed one holds no share of it.
    record->users += 1;
  }
  // If every material had a missing input, nobody owns the record and it is destroyed here.
  if (record->users == 0) DestroySharedEngineHandle(record);
}

// --- The worker's batches -------------------------------------------------------------

namespace {

// After a link: the generation the material's load behaviour asks for.
void RequestAfterLink(GeneratedMaterial* material, std::atomic<GeneratedMaterial*>& trimAfter) {
  // Requests generation outside play, for load behaviours other than 0, or when the generation
  // flag is set. A playing material of behaviour 0 without the flag is linked and then left alone.
  // A failed material, or one without a handle, has nothing to generate from.
  if (material->IsFailed() || material->GetEngineHandleRecord() == nullptr) return;
  if ((material->Flags() & kMaterialGenerationRequested) != 0 || !IsRuntimePlaying() || material->LoadBehaviour() != 0) {
    JobManager::RequestGeneration(material);
    trimAfter.store(material);
  }
}

}  // namespace

// Takes one timed batch from the pending list. The list lock is held only to look, copy and erase,
// so other threads can register materials while the link runs; the batch lock keeps re-links out
// for the whole batch.
void JobManager::LinkPendingBatch() {
  JobManager* m = Get();
  if (m == nullptr) return;
  if (m->linkTimer_.load() < kLinkTimerThresholdSeconds) return;
  {
    // This lock is released before batchLock is taken, because the lock order puts batchLock
    // first.
    PlatformMutexLock pending(m->pendingLinkLock_);
    if (m->pendingLink_.empty()) return;
  }
  m->linkTimer_.store(0.0);
  PlatformMutexLock batch(m->batchLock_);
  std::vector<GeneratedMaterial*> copy;
  {
    PlatformMutexLock pending(m->pendingLinkLock_);
    copy = m->pendingLink_;
  }
  // Materials beyond the limit stay in the pending list for a later batch.
  if (copy.size() > kMaxMaterialsPerBatch) copy.resize(kMaxMaterialsPerBatch);
  // A material linked meanwhile (a re-link) keeps its handle.
  std::vector<GeneratedMaterial*> toLink;
  for (GeneratedMaterial* material : copy) {
    if (material->GetEngineHandleRecord() == nullptr) toLink.push_back(material);
  }
  LinkGeneratedMaterials(toLink);
  LogDetailPrintf(kDetailBatchLinked, toLink.size());
  // Goes over the copy and not toLink, so materials that already had a handle are also requested
  // and delisted. The request comes before the erase, so a material is not dropped from the list
  // before its generation has been asked for.
  for (GeneratedMaterial* material : copy) {
    RequestAfterLink(material, m->trimAfter_);
    PlatformMutexLock pending(m->pendingLinkLock_);
    m->pendingLink_.erase(std::remove(m->pendingLink_.begin(), m->pendingLink_.end(), material), m->pendingLink_.end());
  }
}

// Links queued materials one at a time, under the batch lock throughout, until the list is empty;
// materials queued meanwhile are picked up in the same run. The list lock is not held during a
// link, so QueueRelink need not wait for one.
void JobManager::RunQueuedRelinks() {
  JobManager* m = Get();
  if (m == nullptr) return;
  PlatformMutexLock batch(m->batchLock_);
  for (;;) {
    GeneratedMaterial* material = nullptr;
    {
      PlatformMutexLock relinks(m->relinkLock_);
      if (m->relinks_.empty()) return;
      material = m->relinks_.front();
    }
    // The material stays listed (busy) until it is linked.
    if (material->GetEngineHandleRecord() == nullptr) LinkGeneratedMaterials({material});
    RequestAfterLink(material, m->trimAfter_);
    {
      PlatformMutexLock pending(m->pendingLinkLock_);
      // Also taken off the timed list, so the next batch does not handle it a second time.
      m->pendingLink_.erase(std::remove(m->pendingLink_.begin(), m->pendingLink_.end(), material),
                            m->pendingLink_.end());
    }
    PlatformMutexLock relinks(m->relinkLock_);
    // Removes every entry of this material, so one queued twice is linked once.
    m->relinks_.erase(std::remove(m->relinks_.begin(), m->relinks_.end(), material), m->relinks_.end());
  }
}

}  // namespace orrery
