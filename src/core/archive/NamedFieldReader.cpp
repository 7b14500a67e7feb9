/*
 * Reads an object's fields by name out of data whose shape is given by a stored layout tree, so
 * data written under a different class shape can still be read. BeginField finds a child of the
 * open frame, works out its byte position by stepping over the siblings before it, and pushes a
 * frame that EndField pops; arrays add a position of their own between BeginArray and EndArray.
 * Init must come before Open, which uses the range it sets. Walks over the layout draw on a step
 * budget, and once it is spent further fields count as absent.
 */
#include "core/archive/NamedFieldReader.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "core/log/Log.h"
#include "core/text/FormatString.h"

namespace orrery {

namespace {

// Positions are computed in 64 bits and kept below this, so no sum of
// stored sizes and counts can wrap.
constexpr uint64_t kPositionCap = uint64_t{1} << 40;

// An align mark rules a node out even when its byte size is known: the padding depends on where
// the value ends, so elements could not be found by multiplying.
bool HasFixedSize(const FieldLayoutNode& node) {
  return node.byteSize >= 0 && (node.metaFlags & (kMetaAlignAfter | kMetaContainsAlign)) == 0;
}

// Whether a stored name is `text`, without measuring `text` first: the
// stored name's length is known, and the walk stops at `text`'s end.
bool NameIs(const LabeledString& stored, const char* text) {
  const char* name = stored.CStr();
  const size_t size = stored.Size();
  // Stored "size" against text "sizes" passes the loop and fails on text[4]; against "si" it fails
  // at index 2, where text ends, so nothing past text's terminator is read.
  for (size_t i = 0; i < size; ++i) {
    if (text[i] != name[i] || text[i] == '\0') return false;
  }
  return text[size] == '\0';
}

// Kept out of line, so that the common path of Spend stays small enough to
// go inline in the searches.
[[gnu::noinline]] void ReportBudgetSpent(ArchivePageSource* source) {
  LabeledString path;
  if (source != nullptr) source->GetPathText(path);
  ORRERY_ERROR(FormatString("The stored field layout of an object in '%s' takes too long to follow; "
                            "the rest of the object keeps its default values", path.CStr()).CStr());
}

}  // namespace

// Clears the walking state left by an earlier object. The layout match is dropped as well, so it
// has to be set after this call.
void NamedFieldReader::Init(const FieldLayoutNode* storedRoot, uint32_t dataStart, uint32_t dataSize,
                            uint32_t flags) {
  storedRoot_ = storedRoot;
  dataStart_ = dataStart;
  dataSize_ = dataSize;
  flags_ = flags;
  frames_.clear();
  arrays_.clear();
  layoutMatch_ = nullptr;
  current_ = nullptr;
  currentArray_ = nullptr;
  probePosition_ = 0;
  rawBlockPosition_ = 0;
  rawBlockCount_ = 0;
  budget_ = BudgetForBytes(dataSize);
  budgetExhausted_ = false;
}

uint64_t NamedFieldReader::BudgetForBytes(uint64_t bytes) {
  // A sound layout needs a few steps per stored byte, and a small layout a
  // few hundred steps whatever its bytes; a hostile one is stopped here.
  constexpr uint64_t kStepsPerByte = 64;
  constexpr uint64_t kFloorSteps = 4096;
  // 100 stored bytes give 4096 + 64 * 100 = 10496 steps.
  return kFloorSteps + kStepsPerByte * bytes;
}

void NamedFieldReader::Open(ArchivePageSource& source) {
  source_ = &source;
  stream_.Open(source, dataStart_, dataSize_);
}

// Lets a converter read the outer reader's current value as a root of its own. The range runs to
// the end of the outer data, not of the value, whose end is not known without a walk. An outer
// position at or past the end gives a size of 0.
void NamedFieldReader::ConstructSubReader(NamedFieldReader& outer) {
  const uint32_t start = outer.CurrentPosition();
  const uint64_t end = outer.DataEnd();
  const uint32_t size = end > start ? static_cast<uint32_t>(end - start) : 0;
  // Init computes a fresh budget from size, so the outer limit has to be applied after it.
  Init(outer.CurrentNode(), start, size, outer.flags_);
  // A converted field is part of the outer read and shares its limit.
  budget_ = std::min(budget_, outer.budget_);
  userData_ = outer.userData_;
  if (outer.source_ != nullptr) Open(*outer.source_);
}

// A position beyond 32 bits becomes UINT32_MAX instead of wrapping to a small one that would look
// valid.
uint32_t NamedFieldReader::ClampPosition(uint64_t position) {
  return static_cast<uint32_t>(std::min<uint64_t>(position, UINT32_MAX));
}

// The flag is tested first and set before the report, so the error is logged once per Init however
// often the callers go on spending. Both paths return false.
bool NamedFieldReader::SpendPastBudget() {
  if (budgetExhausted_) return false;
  budgetExhausted_ = true;
  ReportBudgetSpent(source_);
  return false;
}

uint32_t NamedFieldReader::ReadCountAt(uint64_t position) { return ReadAt<uint32_t>(ClampPosition(position)); }

// Moves position past one stored value without reading it, apart from array counts, which decide
// how far to go. When the budget runs out position is left part-way, so callers must test
// budgetExhausted_ before using it.
void NamedFieldReader::StepOver(const FieldLayoutNode& node, uint64_t& position) {
  if (!Spend(1)) return;
  if (node.byteSize >= 0 && (node.metaFlags & kMetaContainsAlign) == 0) {
    // A fixed size; an align-after mark is applied below.
    position += static_cast<uint32_t>(node.byteSize);
  } else if (node.isArray != 0 && node.ChildCount() > 0) {
    const uint32_t count = ReadCountAt(position);
    position += 4;
    const FieldLayoutNode& element = *node.LastChild();
    if (HasFixedSize(element)) {
      // A count below 2^32 times a size below 2^31 stays below 2^63, so the 64-bit sum cannot
      // wrap. Three elements of 8 bytes move position 24 bytes past the count.
      position += static_cast<uint64_t>(count) * static_cast<uint32_t>(element.byteSize);
    } else {
      // Each element takes at least one byte unless it takes none at all, in
      // which case every one of them takes none: stop at the first.
      const uint64_t end = DataEnd();
      const uint64_t possible = position < end ? end - position : 0;
      const uint64_t steps = std::min<uint64_t>(count, possible);
      for (uint64_t i = 0; i < steps && !budgetExhausted_; ++i) {
        const uint64_t before = position;
        StepOver(element, position);
        if (position == before) break;
      }
    }
  } else {
    // A plain node's children lie one after another, so its length is the sum of theirs; a node of
    // unknown size without children takes no bytes.
    for (size_t i = 0; i < node.ChildCount() && !budgetExhausted_; ++i) StepOver(node.Child(i), position);
  }
  // Rounds up to the next multiple of 4: 13 becomes 16, and 16 stays.
  if ((node.metaFlags & kMetaAlignAfter) != 0) position = (position + 3) & ~uint64_t{3};
  position = std::min(position, kPositionCap);
}

// Returns the child's index, or the child count when there is none or the budget ran out. position
// belongs to the child at searchedFrom, not to the one found: the caller steps over the children
// between them. The frame's cache is left alone, so a failed search does not disturb later ones.
size_t NamedFieldReader::SearchChild(const char* name, size_t& searchedFrom, uint64_t& position) {
  const NamedFieldFrame& frame = *current_;
  const FieldLayoutNode& node = *frame.storedNode;
  const size_t childCount = node.ChildCount();
  searchedFrom = frame.cachedChildIndex;
  position = frame.cachedChildPosition;
  // This pass compares current names alone, so a later child under the current name is preferred
  // to an earlier one under a former name.
  for (size_t index = searchedFrom; index < childCount; ++index) {
    if (!Spend(1)) return childCount;
    if (NameIs(node.Child(index).fieldName, name)) return index;
  }
  // Again from the first child, also under the field's former names.
  const std::string_view fieldName(name);
  const std::vector<LabeledString>* formerNames = FindFormerFieldNames(frame.expectedType, fieldName);
  for (size_t index = 0; index < childCount; ++index) {
    if (!Spend(1)) return childCount;
    const FieldLayoutNode& child = node.Child(index);
    bool matches = child.fieldName.View() == fieldName;
    if (!matches && formerNames != nullptr) {
      matches = std::find(formerNames->begin(), formerNames->end(), child.fieldName) != formerNames->end();
    }
    if (matches) {
      // The first child starts where its parent's data starts, so the index and the position have
      // to go back together.
      searchedFrom = 0;
      position = frame.bytePosition;
      return index;
    }
  }
  return childCount;
}

// A result other than kFieldAbsent leaves a new frame open, also for kFieldConverted when no
// converter was found, and the caller owes it one EndField. With kFieldAbsent no frame was pushed
// and EndField would close the parent instead.
int32_t NamedFieldReader::BeginField(const char* name, const char* expectedType, StoredValueConverter* converter) {
  if (converter != nullptr) *converter = nullptr;
  if (budgetExhausted_) return kFieldAbsent;
  if (current_ == nullptr) {
    if (storedRoot_ == nullptr) return kFieldAbsent;
    // A different root name is logged, but reading goes on with the stored root. Its type is not
    // compared at all.
    if (!NameIs(storedRoot_->fieldName, name)) {
      ORRERY_ERROR(FormatString("The stored object's root field is named '%s', not '%s'",
                                storedRoot_->fieldName.CStr(), name).CStr());
    }
    NamedFieldFrame frame;
    frame.storedNode = storedRoot_;
    frame.expectedType = expectedType;
    frame.bytePosition = dataStart_;
    frame.cachedChildPosition = dataStart_;
    frame.cachedChildIndex = 0;
    frames_.push_back(frame);
    current_ = &frames_.back();
    return kFieldVariableSize;
  }

  NamedFieldFrame& frame = *current_;
  const FieldLayoutNode& node = *frame.storedNode;
  const size_t childCount = node.ChildCount();

  // From where the last search ended: in-order reading costs one comparison.
  // The names are compared first and the children before the one found
  // stepped over after, so that a field the stored object lacks (a field
  // added to the class since) costs no walk over the stored data.
  size_t searchedFrom = 0;
  uint64_t position = 0;
  const size_t found = SearchChild(name, searchedFrom, position);
  if (found == childCount) return kFieldAbsent;
  for (size_t index = searchedFrom; index < found && !budgetExhausted_; ++index) StepOver(node.Child(index), position);
  if (budgetExhausted_) return kFieldAbsent;
  // Kept before an element offset is added, so in an array the next search begins at the element's
  // description and matches at once, with the position of the first element.
  frame.cachedChildIndex = static_cast<uint32_t>(found);
  frame.cachedChildPosition = ClampPosition(position);

  const FieldLayoutNode& child = node.Child(found);
  if (node.isArray != 0 && found != 0) {
    // The child describes the elements: find element i.
    NamedArrayPosition* array = currentArray_;
    const int32_t index = array != nullptr ? array->nextIndex : 0;
    if (HasFixedSize(child)) {
      // With 12-byte elements, element 5 lies 60 bytes after the first.
      position += static_cast<uint64_t>(index) * static_cast<uint32_t>(child.byteSize);
    } else {
      int32_t at = 0;
      // Elements of varying size have to be walked. Going on from the last one located makes
      // in-order reading cost one StepOver for each element; an index before it starts again from
      // element 0.
      if (array != nullptr && index >= array->cachedElementIndex) {
        at = array->cachedElementIndex;
        position = array->cachedElementPosition;
      }
      for (; at < index && !budgetExhausted_; ++at) StepOver(child, position);
      if (budgetExhausted_) return kFieldAbsent;
      if (array != nullptr) {
        array->cachedElementIndex = index;
        array->cachedElementPosition = ClampPosition(position);
      }
    }
    // Advanced when an element is opened, not when it is closed, so repeating BeginField with the
    // element's name goes through the array in order.
    if (array != nullptr) array->nextIndex += 1;
    position = std::min(position, kPositionCap);
  }

  NamedFieldFrame childFrame;
  childFrame.storedNode = &child;
  childFrame.expectedType = expectedType;
  childFrame.bytePosition = ClampPosition(position);
  childFrame.cachedChildPosition = childFrame.bytePosition;
  childFrame.cachedChildIndex = 0;
  // frame refers to an entry of frames_, so its cache is written before this push, and current_ is
  // taken anew after it.
  frames_.push_back(childFrame);
  current_ = &frames_.back();

  // A type that differs is not an absent field: the frame stays open on the stored value so that a
  // converter can read it in its stored form.
  if (!NameIs(child.typeName, expectedType)) {
    const std::string_view expected(expectedType);
    if (!AreTypeNamesEquivalent(child.typeName.View(), expected)) {
      if (converter != nullptr) *converter = FindConverter(child.typeName.View(), expected);
      return kFieldConverted;
    }
  }
  return HasFixedSize(child) ? kFieldFixedSize : kFieldVariableSize;
}

// Compares whole subtrees with an explicit stack of node pairs. It also returns false when the
// budget runs out, so a caller must look at budgetExhausted_ before taking false to mean
// different.
bool NamedFieldReader::PairsStoredAlike(NodePairs& pending) {
  // Without recursion: the stored side's depth comes from the file.
  constexpr uint32_t kBytesBits = kMetaAlignAfter | kMetaContainsAlign;
  while (!pending.empty()) {
    const auto [a, b] = pending.back();
    pending.pop_back();
    if (!Spend(1)) return false;
    if (a->byteSize != b->byteSize || a->version != b->version || a->isArray != b->isArray ||
        (a->metaFlags & kBytesBits) != (b->metaFlags & kBytesBits) || a->ChildCount() != b->ChildCount() ||
        a->fieldName != b->fieldName || a->typeName != b->typeName)
      return false;
    // Pushed last to first, so the first child is popped next. The counts were found equal above,
    // which makes index i valid on both sides.
    for (size_t i = a->ChildCount(); i-- > 0;) pending.emplace_back(&a->Child(i), &b->Child(i));
  }
  return true;
}

// The caller must have checked that the stored node has expected's number of children from first
// on.
bool NamedFieldReader::StoredAlike(const FieldLayoutNode& stored, const FieldLayoutNode& expected, size_t first) {
  NodePairs pending;
  pending.reserve(64);
  for (size_t i = expected.ChildCount(); i-- > 0;) pending.emplace_back(&stored.Child(first + i), &expected.Child(i));
  return PairsStoredAlike(pending);
}

// On success the first of the wanted children starts at start, and end is the end of the whole
// data, not of the run. No frame is opened and the frame's cache is not moved, so the fields can
// still be read by name afterwards.
bool NamedFieldReader::FindChildrenStoredAs(const std::shared_ptr<const FieldLayoutNode>& expectedLayout,
                                            uint32_t& start, uint32_t& end) {
  if (current_ == nullptr || budgetExhausted_ || expectedLayout == nullptr) return false;
  const FieldLayoutNode& expected = *expectedLayout;
  const NamedFieldFrame& frame = *current_;
  const FieldLayoutNode& node = *frame.storedNode;
  const size_t childCount = node.ChildCount();
  const size_t wanted = expected.ChildCount();
  // An array node's children are its count and its element, not fields.
  if (node.isArray != 0 || wanted == 0 || wanted > childCount) return false;
  // Where a search by name for the first of them stops: it starts where
  // the last one ended (the later searches start from the first one's
  // child, so they find the others in order when they follow it as
  // expected's do). Children after them are stepped over by a walk in
  // expected's order as a search by name never asks for them.
  size_t first = frame.cachedChildIndex;
  uint64_t position = frame.cachedChildPosition;
  for (; first < childCount; ++first) {
    const FieldLayoutNode& child = node.Child(first);
    if (child.fieldName == expected.Child(0).fieldName) break;
    if (!Spend(1)) return false;
    StepOver(child, position);
  }
  // The last test keeps the comparison inside the stored children: with 10 of them, first at 7 and
  // 4 wanted, 4 > 3 fails.
  if (budgetExhausted_ || first >= childCount || wanted > childCount - first) return false;
  if (layoutMatch_ != nullptr && layoutMatch_->storedNode == &node && layoutMatch_->expected == expectedLayout &&
      layoutMatch_->firstChild == first) {
    if (!layoutMatch_->alike) return false;
  } else {
    const bool alike = StoredAlike(node, expected, first);
    // A comparison cut short by the budget must not be remembered as a difference, since the match
    // may be shared by other objects.
    if (budgetExhausted_) return false;
    if (layoutMatch_ != nullptr) {
      layoutMatch_->storedNode = &node;
      layoutMatch_->expected = expectedLayout;
      layoutMatch_->firstChild = first;
      layoutMatch_->alike = alike;
    }
    if (!alike) return false;
  }
  const uint64_t dataEnd = DataEnd();
  if (position > dataEnd) return false;
  start = ClampPosition(position);
  end = ClampPosition(dataEnd);
  return true;
}

// With stored children A B C D E and expected B C D whose B differs, D is found at stored index 3
// and the run is C D: length 2, firstExpected 3 - 2 = 1, firstStored 3 + 1 - 2 = 2. Children after
// the run, such as E, do not matter.
bool NamedFieldReader::FindTailStoredAs(const std::shared_ptr<const FieldLayoutNode>& expectedLayout,
                                        size_t& firstExpected, size_t& firstStored) {
  if (current_ == nullptr || budgetExhausted_ || expectedLayout == nullptr) return false;
  const FieldLayoutNode& expected = *expectedLayout;
  const FieldLayoutNode& node = *current_->storedNode;
  const size_t childCount = node.ChildCount();
  const size_t wanted = expected.ChildCount();
  if (node.isArray != 0 || wanted == 0 || childCount == 0) return false;
  // A remembered length of 0 answers too, so a layout without a common tail is not searched again.
  if (layoutMatch_ != nullptr && layoutMatch_->tailStoredNode == &node && layoutMatch_->tailExpected == expectedLayout) {
    if (layoutMatch_->tailLength == 0) return false;
    firstExpected = layoutMatch_->tailFirstExpected;
    firstStored = layoutMatch_->tailFirstStored;
    return true;
  }
  // The last stored child under the name of expected's last, then back
  // from it while the children before it are stored as expected's are.
  const FieldLayoutNode& last = expected.Child(wanted - 1);
  size_t lastStored = childCount;
  for (size_t index = childCount; index-- > 0;) {
    if (!Spend(1)) return false;
    if (node.Child(index).fieldName == last.fieldName) {
      lastStored = index;
      break;
    }
  }
  // One pair list for every child compared: PairsStoredAlike leaves it
  // empty when the pair is alike.
  size_t length = 0;
  if (lastStored < childCount) {
    NodePairs pending;
    pending.reserve(64);
    // The second bound stops the walk at stored child 0, before lastStored - length would wrap.
    while (length < wanted && length <= lastStored) {
      pending.clear();
      pending.emplace_back(&node.Child(lastStored - length), &expected.Child(wanted - 1 - length));
      if (!PairsStoredAlike(pending)) break;
      ++length;
    }
  }
  if (budgetExhausted_) return false;
  if (layoutMatch_ != nullptr) {
    layoutMatch_->tailStoredNode = &node;
    layoutMatch_->tailExpected = expectedLayout;
    layoutMatch_->tailLength = length;
    layoutMatch_->tailFirstExpected = wanted - length;
    layoutMatch_->tailFirstStored = length > 0 ? lastStored + 1 - length : 0;
  }
  if (length == 0) return false;
  firstExpected = wanted - length;
  firstStored = lastStored + 1 - length;
  return true;
}

// Gives the byte position of a child whose index is already known, for instance from
// FindTailStoredAs. Like that search, it opens no frame and leaves the cache as it was.
bool NamedFieldReader::LocateStoredChild(const char* name, size_t storedChild, uint32_t& start, uint32_t& end) {
  if (current_ == nullptr || budgetExhausted_ || name == nullptr) return false;
  const FieldLayoutNode& node = *current_->storedNode;
  if (node.isArray != 0 || storedChild >= node.ChildCount()) return false;
  size_t searchedFrom = 0;
  uint64_t position = 0;
  // The name search must arrive at this very child. If it stops at another one, reading by name
  // would take that one's data, so the call fails.
  if (SearchChild(name, searchedFrom, position) != storedChild || budgetExhausted_) return false;
  for (size_t index = searchedFrom; index < storedChild && !budgetExhausted_; ++index) StepOver(node.Child(index), position);
  const uint64_t dataEnd = DataEnd();
  if (budgetExhausted_ || position > dataEnd) return false;
  start = ClampPosition(position);
  end = ClampPosition(dataEnd);
  return true;
}

void NamedFieldReader::EndField() {
  if (!frames_.empty()) frames_.pop_back();
  current_ = frames_.empty() ? nullptr : &frames_.back();
}

// When this returns true the array's field stays open until EndArray; when it returns false
// nothing is open. If the size child is absent or cannot be converted, count keeps the value the
// caller passed in, so it should be set beforehand.
bool NamedFieldReader::BeginArray(const char* name, const char* expectedType, uint32_t& count) {
  if (BeginField(name, expectedType, nullptr) == kFieldAbsent) return false;
  const uint32_t arrayPosition = current_->bytePosition;
  const FieldLayoutNode& arrayNode = *current_->storedNode;
  StoredValueConverter converter = nullptr;
  const int32_t sizeResult = BeginField(kArraySizeFieldName, kInt32TypeName, &converter);
  if (sizeResult > 0) {
    count = ReadAt<uint32_t>(current_->bytePosition);
  } else if (sizeResult < 0 && converter != nullptr) {
    // The converter writes an int32_t, so the caller's count goes in as the starting value and
    // comes back through a cast.
    int32_t converted = static_cast<int32_t>(count);
    converter(&converted, *this);
    count = static_cast<uint32_t>(converted);
  }
  if (sizeResult != kFieldAbsent) EndField();

  // The count comes from the file: it may not claim more elements than the
  // bytes after it can hold.
  const FieldLayoutNode* element = arrayNode.ChildCount() > 1 ? arrayNode.LastChild() : nullptr;
  uint64_t minimumBytes = 1;
  // With 40 bytes available and 8-byte elements the limit is 5, so a count of 6 is reported and
  // becomes 0. Elements without a fixed positive size are taken as one byte each.
  if (element != nullptr && HasFixedSize(*element) && element->byteSize > 0) minimumBytes = element->byteSize;
  const uint64_t end = DataEnd();
  const uint64_t available = arrayPosition < end ? end - arrayPosition : 0;
  if (count > available / minimumBytes) {
    stream_.ReportDamage("an array count of", count, available / minimumBytes);
    count = 0;
  }

  // Pushed after the size field is closed, so the new position serves the elements alone. Nested
  // arrays stack theirs, and an inner EndArray brings the outer one back.
  arrays_.push_back(NamedArrayPosition{});
  currentArray_ = &arrays_.back();
  return true;
}

void NamedFieldReader::EndArray() {
  if (!arrays_.empty()) arrays_.pop_back();
  currentArray_ = arrays_.empty() ? nullptr : &arrays_.back();
  EndField();
}

// Opens the first element once to learn how it is stored, so the caller can choose between one
// block read and reading element by element. True means EndArray is owed, also for an empty array.
bool NamedFieldReader::BeginContainerElements(const char* elementType, uint32_t& count, int32_t& probe,
                                              int32_t& elementBytes) {
  count = 0;
  probe = kFieldAbsent;
  elementBytes = 0;
  if (!BeginArray(kArrayFieldName, kArrayTypeName, count)) return false;
  if (count != 0) {
    probe = BeginField(kArrayElementFieldName, elementType, nullptr);
    if (probe != kFieldAbsent) {
      elementBytes = current_->storedNode->byteSize;
      probePosition_ = current_->bytePosition;
      EndField();
    }
    // The probe moved the index on to 1; without this the caller's first element would be element
    // 1.
    if (currentArray_ != nullptr) currentArray_->nextIndex = 0;
  }
  return true;
}

// Reads from probePosition_, which the next container overwrites, so it must come before another
// BeginContainerElements. It suits elements probed as kFieldFixedSize whose stored size is
// elementBytes, as TransferString checks.
void NamedFieldReader::ReadElementsDirect(void* destination, uint32_t count, uint32_t elementBytes) {
  if (count == 0) return;
  stream_.Seek(probePosition_);
  stream_.ReadBytes(destination, count * elementBytes);
}

// An absent field leaves value as it was, while a stored empty string sets its size to 0. One-byte
// characters are read as a block, and others go one at a time through the type conversion.
void NamedFieldReader::TransferString(LabeledString& value, const char* name) {
  if (BeginField(name, kStringTypeName, nullptr) == kFieldAbsent) return;
  uint32_t count = 0;
  int32_t probe = 0;
  int32_t elementBytes = 0;
  if (BeginContainerElements(kCharTypeName, count, probe, elementBytes)) {
    value.Resize(count);
    // A size other than count means the resize did not take, so the text is emptied and no
    // characters are written into it.
    if (value.Size() != count) {
      value.Clear();
    } else if (probe == kFieldFixedSize && elementBytes == 1) {
      ReadElementsDirect(value.Data(), count, 1);
    } else {
      for (uint32_t i = 0; i < count && !budgetExhausted_; ++i) {
        char character = value[i];
        TransferPrimitive(character, kArrayElementFieldName);
        value[i] = character;
      }
    }
    EndArray();
  }
  EndField();
}

// Returns true when both parts were looked up under the expected type. A field that is absent or
// of a different type leaves id unchanged.
bool NamedFieldReader::TransferReference(InstanceId& id, const char* name) {
  const int32_t result = BeginField(name, kObjectRefTypeName, nullptr);
  if (result == kFieldAbsent) return false;
  bool read = false;
  if (result > 0) {
    int32_t fileIndex = 0;
    int32_t localId = 0;
    TransferPrimitive(fileIndex, kReferenceFileIndexFieldName);
    TransferPrimitive(localId, kReferenceLocalIdFieldName);
    // Without the file-reference flag the first number is the instance id itself, and the local id
    // read beside it is not used.
    id = (flags_ & kArchiveFileReferences) != 0 ? TranslateFileReferenceForRead(fileIndex, localId) : fileIndex;
    read = true;
  }
  EndField();
  return read;
}

// An absent field, or one of a different type without a converter, leaves the destination
// untouched.
void NamedFieldReader::TransferByteField(void* destination, const char* name, const char* expectedType) {
  StoredValueConverter converter = nullptr;
  const int32_t result = BeginField(name, expectedType, &converter);
  if (result > 0) {
    *static_cast<uint8_t*>(destination) = ReadAt<uint8_t>(current_->bytePosition);
  } else if (result < 0 && converter != nullptr) {
    converter(destination, *this);
  }
  if (result != kFieldAbsent) EndField();
}

// The version belongs to the open frame, so it is set after the object's BeginField and is gone
// after its EndField. StoredVersionIsCurrent compares the stored version with it.
void NamedFieldReader::SetCurrentVersion(int32_t version) {
  if (current_ != nullptr) current_->expectedVersion = version;
}

bool NamedFieldReader::StoredVersionIsCurrent() const {
  return current_ != nullptr && current_->storedNode->version == current_->expectedVersion;
}

bool NamedFieldReader::StoredVersionEquals(int32_t version) const {
  return current_ != nullptr && current_->storedNode->version == version;
}

bool NamedFieldReader::StoredVersionAtMost(int32_t version) const {
  return current_ != nullptr && current_->storedNode->version <= version;
}

// Changes the type under which SearchChild looks up former names for the fields still to be read
// from this frame.
void NamedFieldReader::SetCurrentExpectedType(std::string_view typeName) {
  if (current_ != nullptr) current_->expectedType = typeName;
}

// First half of a two-step read: it notes where the bytes lie and closes the array again, so
// TransferRawBytes can fetch them later without an open frame. Another call replaces the noted
// block.
void NamedFieldReader::TransferRawByteCount(uint32_t& count, const char* name) {
  count = 0;
  // Cleared first, so that a missing field cannot leave the previous block in place for
  // TransferRawBytes.
  rawBlockCount_ = 0;
  if (!BeginArray(name, kRawBytesTypeName, count)) return;
  if (count != 0) {
    if (BeginField(kArrayElementFieldName, kUInt8TypeName, nullptr) != kFieldAbsent) {
      rawBlockPosition_ = current_->bytePosition;
      EndField();
    } else {
      count = 0;
    }
  }
  rawBlockCount_ = count;
  EndArray();
}

void NamedFieldReader::TransferRawBytes(uint32_t count, void* buffer, const char* name, uint32_t metaFlags) {
  (void)name;
  (void)metaFlags;
  if (count == 0 || buffer == nullptr) return;
  // The caller may ask for more than is stored: with 10 wanted and 6 noted, 6 are read and the
  // last 4 are set to zero.
  const uint32_t available = std::min(count, rawBlockCount_);
  if (available != 0) {
    stream_.Seek(rawBlockPosition_);
    stream_.ReadBytes(buffer, available);
  }
  if (available < count) std::memset(static_cast<uint8_t*>(buffer) + available, 0, count - available);
}

}  // namespace orrery
