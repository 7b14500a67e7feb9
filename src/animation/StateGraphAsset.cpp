/*
 * Stores and loads a state graph whose records live in the asset's own arena, and links the graph
 * to the clips it plays. Transfer moves the fields in stored order and, on reading, ends in
 * FinishRead, which reports and empties an asset whose data does not hold together. AfterLoad has
 * to follow a read: it puts the graph into the clips' user lists and informs the graph's own
 * users. From then on a clip's messages reach the two handlers, which pass them on through users_.
 */
#include "animation/StateGraphAsset.h"

#include <algorithm>

#include "animation/rig/StateGraphValidation.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/PageProviders.h"
#include "core/log/Log.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/text/FormatString.h"

namespace orrery {

MessageIdentifier kAnimationGraphChangedMessage(kStateGraphChangedMessageName, 0, kMessageArgumentNone);

StateGraphAsset::~StateGraphAsset() {
  // The message must go out before UnlinkAll: it travels along users_, and an emptied list would
  // reach nobody.
  NotifyUsers(kAnimationGraphChangedMessage);
  users_.UnlinkAll();
  UnlinkClips();
}

void StateGraphAsset::AfterLoad(int32_t mode) {
  NamedAssetBase::AfterLoad(mode);
  if (graph_ != nullptr) ResolveClipReferences();
  NotifyUsers(kAnimationGraphChangedMessage);
}

void StateGraphAsset::UnlinkClips() {
  // Each link leaves its clip's list before the array is freed; otherwise the clip would keep
  // pointers into released memory.
  for (size_t i = 0; i < clipLinkCount_; ++i) clipLinks_[i].Unlink();
  clipLinks_.reset();
  clipLinkCount_ = 0;
}

void StateGraphAsset::ResolveClipReferences() {
  UnlinkClips();
  if (clips_.empty()) return;
  clipLinks_ = std::make_unique<AssetUserLink[]>(clips_.size());
  clipLinkCount_ = clips_.size();
  for (size_t i = 0; i < clips_.size(); ++i) {
    clipLinks_[i].owner = this;
    if (clips_[i].IsNull()) continue;
    // A stored reference may name an object of any class: only an
    // animation source can carry the link.
    AnimationSourceBase* source = clips_[i].ResolveAs<AnimationSourceBase>(ReferenceSite{this, kStateGraphClipsField});
    if (source != nullptr) source->AddUser(clipLinks_[i]);
  }
}

void StateGraphAsset::NotifyUsers(const MessageIdentifier& message) { NotifyAssetUsers(users_, message); }

namespace {

int32_t HandleClipChanged(ObjectBase* receiver, int32_t, MessageArgument*) {
  static_cast<StateGraphAsset*>(receiver)->NotifyUsers(kAnimationGraphChangedMessage);
  return 1;
}

int32_t HandleClipDestroyed(ObjectBase* receiver, int32_t, MessageArgument*) {
  static_cast<StateGraphAsset*>(receiver)->NotifyUsers(kAnimationSourceDestroyedMessage);
  return 1;
}

}  // namespace

void StateGraphAsset::InitializeClass() {
  RegisterMessageHandler(kClassId, kAnimationSourceChangedMessage, &HandleClipChanged, kMessageArgumentNone);
  RegisterMessageHandler(kClassId, kAnimationSourceDestroyedMessage, &HandleClipDestroyed, kMessageArgumentNone);
}

template <class TransferFunction>
void StateGraphAsset::Transfer(TransferFunction& transfer) {
  using TF = TransferFunction;
  Super::Transfer(transfer);
  // Measured before the size field goes out, because that field precedes the graph in the stream
  // and a reader needs it to reserve its arena.
  if constexpr (TF::kIsWriting) constantSize_ = MeasureConstantSize();
  transfer.Transfer(constantSize_, kStateGraphConstantSizeField);
  if constexpr (!TF::kIsRemapping) TransferGraph(transfer);
  transfer.Transfer(names_, kStateGraphNamesField);
  transfer.Transfer(clips_, kStateGraphClipsField);
  transfer.Align();
  if constexpr (TF::kIsReading) FinishRead(transfer);
}

template <class TransferFunction>
void StateGraphAsset::TransferGraph(TransferFunction& transfer) {
  if constexpr (TransferFunction::kIsReading) {
    if (graph_ == nullptr) {
      // One block for the whole graph, but never more than the bytes that
      // remain could justify: the size is the file's word.
      const uint64_t bound = uint64_t{transfer.Stream().RemainingBytes()} * 4 + 4096;
      // With 1000 bytes remaining the bound is 8096: a stored size of 2000 reserves 2027 bytes,
      // one of 1000000 reserves 8096. The sum is made in 64 bits, so a size near the 32-bit limit
      // cannot wrap.
      arena_.Reserve(static_cast<size_t>(std::min<uint64_t>(uint64_t{constantSize_} + 27, bound)));
      graph_ = AllocateRigRecord<StateGraphConstant>(&arena_);
    }
    void* previous = transfer.GetUserData();
    // The user data is a void pointer, so the arena is converted to RigAllocator* first and must
    // be taken back as that type. The former value is restored after the graph.
    transfer.SetUserData(static_cast<RigAllocator*>(&arena_));
    if (graph_ != nullptr) {
      transfer.Transfer(*graph_, kStateGraphConstantField);
    } else {
      // Without a record from the arena the graph's fields are still read, into a local, so that
      // names and clips are then read from their right place; graph_ stays null.
      StateGraphConstant standIn;
      transfer.Transfer(standIn, kStateGraphConstantField);
    }
    transfer.SetUserData(previous);
  } else {
    if (graph_ != nullptr) {
      transfer.Transfer(*graph_, kStateGraphConstantField);
    } else {
      StateGraphConstant standIn;
      transfer.Transfer(standIn, kStateGraphConstantField);
    }
  }
}

template <class TransferFunction>
void StateGraphAsset::FinishRead(TransferFunction& transfer) {
  const char* problem = nullptr;
  if constexpr (!TransferFunction::kIsNamedReading) {
    if (transfer.Stream().IsOutOfRange()) problem = "its stored data ends early or holds a count that cannot be right";
  }
  if (problem == nullptr && graph_ != nullptr) problem = ValidateStateGraph(*graph_);
  if (problem == nullptr) return;
  ReportError(FormatString(kStateGraphRefusedText, GetName(), problem).CStr(), 0, __FILE__, __LINE__, kReportError,
              GetInstanceId());
  ResetContents();
}

StateGraphConstant* StateGraphAsset::MutableGraph() {
  if (graph_ == nullptr) graph_ = AllocateRigRecord<StateGraphConstant>(&arena_);
  return graph_;
}

std::string_view StateGraphAsset::NameOf(uint32_t id) const {
  // The first entry with the id wins. The returned view points into names_, so it must not outlive
  // a change to that table.
  for (const StateGraphName& entry : names_) {
    if (entry.id == id) return entry.name;
  }
  return {};
}

void StateGraphAsset::ResetContents() {
  UnlinkClips();
  // graph_ points into the arena, so it is cleared before the arena lets its blocks go. Users are
  // neither told nor unlinked here.
  graph_ = nullptr;
  arena_.ReleaseAll();
  constantSize_ = 0;
  names_.clear();
  clips_.clear();
}

// Finds the size by trial: writes the graph to memory, reads it back into a scratch arena and
// returns what that arena used, plus 15 bytes of alignment slack. A failed open, close or
// allocation yields 0, with which a reader still reserves 27 bytes.
uint32_t StateGraphAsset::MeasureConstantSize() const {
  StateGraphConstant standIn;
  StateGraphConstant& toStore = graph_ != nullptr ? *graph_ : standIn;
  ArchiveByteArray bytes(kLabelTempScratch);
  {
    ByteArrayPageSink sink(bytes);
    BinaryObjectWriter writer;
    if (!writer.Open(sink)) return 0;
    writer.Transfer(toStore, kStateGraphConstantField);
    if (!writer.Close()) return 0;
  }
  BlobArena scratch(static_cast<uint32_t>(std::min<size_t>(uint64_t{bytes.Size()} * 4 + 4096, UINT32_MAX)));
  StateGraphConstant* graph = AllocateRigRecord<StateGraphConstant>(&scratch);
  if (graph == nullptr) return 0;
  ByteArrayPageSource source(bytes);
  BinaryObjectReader reader;
  reader.Open(source, 0, bytes.Size());
  reader.SetUserData(static_cast<RigAllocator*>(&scratch));
  reader.Transfer(*graph, kStateGraphConstantField);
  reader.Close();
  return static_cast<uint32_t>(std::min<size_t>(scratch.BytesInUse() + 15, UINT32_MAX));
}

ORRERY_IMPLEMENT_TRANSFER(StateGraphAsset)

void StateGraphAsset::RegisterClass() { RegisterConcreteClass<StateGraphAsset>(); }

bool StateGraphAsset::GetClassEntry(int32_t classId, ClassInitEntry& entry) {
  if (classId != StateGraphAsset::kClassId) return false;
  entry = ClassInitEntry{&StateGraphAsset::RegisterClass, &StateGraphAsset::InitializeClass, nullptr, nullptr};
  return true;
}

void InstallStateGraphClassEntries() { AddClassEntrySource(&StateGraphAsset::GetClassEntry); }

}  // namespace orrery
