// The package linker through its flat interface: argument checks and
// statuses, uid renumbering, selections, composed outputs, pinned inputs,
// messages and callbacks, and archive intake of archives written by
// libarchive's 7z writer and by 7-Zip's own archiver (7zz). Streams are
// read back by the independent parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <functional>
#include <thread>
#include <tuple>
#include <vector>

#include <stdlib.h>

#include "content/MaterialArchiveWriter.h"
#include "procedural/linker/ArchiveReader.h"
#include "procedural/linker/LinkTestSupport.h"
#include "procedural/linker/PackageTestSupport.h"
#include "procedural/linker/Linker.h"
#include "procedural/linker/LinkerHandle.h"
#include "procedural/linker/LinkerNames.h"

namespace orrery::linker::linker_interface_tests {
namespace {

using test::MaterialSpec;

// What the callbacks saw, per thread.
struct Recorder {
  // Each entry is kind, old uid, new uid. Kind is 0 for an output and 1 for an input, as the
  // double push test spells out.
  std::vector<std::tuple<int32_t, uint32_t, uint32_t>> renumbered;
  std::vector<std::pair<int32_t, std::string>> messages;
  std::vector<std::pair<std::u16string, std::string>> texts;
  // The bytes are copied inside the callback, so a test can compare them after the push has
  // returned without relying on how long the linker keeps its buffer.
  std::vector<std::pair<std::u16string, std::vector<uint8_t>>> packages;
};
// The callbacks take no user pointer, so this is how they find the recorder. The youngest Session
// built on a thread owns it: with two sessions alive on one thread, finish the pushes and the link
// of the first before building the second, or its events land in the wrong recorder.
thread_local Recorder* gRecorder = nullptr;

void OnRenumber(LinkerHandle*, int32_t kind, uint32_t oldUid, uint32_t newUid) {
  gRecorder->renumbered.push_back({kind, oldUid, newUid});
}
void OnMessage(LinkerHandle*, int32_t severity, const char* text) { gRecorder->messages.push_back({severity, text}); }
void OnText(LinkerHandle*, const char16_t* name, const char* text) { gRecorder->texts.push_back({name, text}); }
void OnPackage(LinkerHandle*, const char16_t* name, const uint8_t* bytes, uint32_t size) {
  gRecorder->packages.push_back({name, std::vector<uint8_t>(bytes, bytes + size)});
}

// The slots hold one generic function pointer type although the callbacks have different
// signatures. The cast switches off the compiler's check, so a function must go into the slot
// whose signature it has; calling it through another type is undefined.
template <typename F>
LinkerCallback Slot(F function) {
  return reinterpret_cast<LinkerCallback>(function);
}

// One context with one handle, wired to the recording callbacks. The destructor body runs before
// the members are destroyed, so the recorder and the pushed images still exist while the handle
// and the context are released.
struct Session {
  Recorder recorder;
  LinkerContext* context = nullptr;
  LinkerHandle* handle = nullptr;
  // When the outer vector grows it moves the inner ones, and a moved vector keeps its heap buffer.
  // Pointers handed to earlier pushes therefore stay good. Storing the bytes inline in the
  // elements would break that.
  std::vector<std::vector<uint8_t>> images;  // pushed bytes live as long as the session
  // Set by a successful Link and owned by the handle. It stays readable until the next link. A
  // failed link leaves the old value here and sets only the size to 0.
  const uint8_t* data = nullptr;
  uint32_t size = 0;

  // With renumberSlot false the renumber slot stays empty, and renumberings are then reported as
  // messages instead. The type is passed straight to the context; the tests here use 19 and 5,
  // which differ in the byte order of the stream.
  explicit Session(bool renumberSlot = true, int32_t type = 19) {
    // Comes before the first interface call, so that a callback never meets a null or an earlier
    // test's recorder.
    gRecorder = &recorder;
    EXPECT_EQ(LinkerContextCreate(&context, 0x10001, type), 0);
    if (renumberSlot) LinkerContextSetCallback(context, kRenumberSlot, Slot(OnRenumber));
    LinkerContextSetCallback(context, kMessageSlot, Slot(OnMessage));
    LinkerContextSetCallback(context, kArchiveTextSlot, Slot(OnText));
    LinkerContextSetCallback(context, kArchivePackageSlot, Slot(OnPackage));
    EXPECT_EQ(LinkerHandleCreate(&handle, context), 0);
  }
  ~Session() {
    // The reverse of creation: the handle was made from the context, so it goes first.
    LinkerHandleRelease(handle);
    LinkerContextRelease(context);
  }
  int32_t Push(const std::vector<uint8_t>& bytes) {
    images.push_back(bytes);
    // Passes the stored copy, not the argument, because callers often push a temporary that is
    // gone when this call returns.
    return LinkerHandlePushPackage(handle, images.back().data(), static_cast<uint32_t>(images.back().size()));
  }
  int32_t Push(const MaterialSpec& spec) { return Push(test::MaterialImage(spec)); }
  int32_t Link() { return LinkerHandleLink(handle, &data, &size); }
  // Copies the linked bytes, so the result outlives the next link, which ends the life of what
  // data points to. Before any link data is null and the result is empty.
  std::vector<uint8_t> Stream() const { return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>(); }
  std::string Described() const { return test::Describe(Stream()); }
};

// Fills only the first source and leaves the others at their defaults. One filled source is enough
// for a composed output, while a set with none is refused with 12.
OutputChannelSet OneSource(uint32_t uid) {
  OutputChannelSet set;
  set.sources[0] = {uid, 0, 0, 1};
  return set;
}

// --- Argument checks and statuses, one table ---------------------------------

struct ArgumentCase {
  const char* name;
  // Holds the whole call with its setup, run only when the test runs, not when the table is built.
  // The name beside it becomes part of the test name, so it must be unique and made of letters,
  // digits or underscores.
  std::function<int32_t()> call;
  int32_t status;
};

class LinkerArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(LinkerArguments, GiveTheirStatus) { EXPECT_EQ(GetParam().call(), GetParam().status); }

std::vector<ArgumentCase> ArgumentCases() {
  // These are static because the rows run long after this function has returned, and because a
  // lambda without captures may name a static local. Every row using emptyHandle expects 3, a
  // refused argument; rows that get past that check make a handle of their own, so the shared one
  // stays fresh.
  static LinkerContext context;
  static LinkerHandle emptyHandle(&context);
  // A lone '7' is judged as a package image and gives 9, while bytes starting with '7' and 'z' are
  // judged as an archive and give 15. The first byte alone does not make an archive.
  static const uint8_t seven = '7';
  static OutputChannelSet channels = OneSource(1);
  static uint32_t uid = 0;
  // Some rows carry two faults to fix the order of the checks. The first passes a null out
  // pointer, a refused version and a refused type, and 3 wins over 6 and 7. Level 4 on a handle
  // that has no linker gives 3, not 12, so arguments are checked before the handle's state.
  return {
      {"CreateNullOutBeforeVersion", [] { return LinkerContextCreate(nullptr, 0x20000, 2); }, 3},
      {"Version10001", [] { LinkerContext* c = nullptr; int32_t s = LinkerContextCreate(&c, 0x10001, 19);
                            // The status is kept before the release, so the release cannot replace
                            // the value under test.
                            LinkerContextRelease(c); return s; }, 0},
      {"Version1FFFF", [] { LinkerContext* c = nullptr; int32_t s = LinkerContextCreate(&c, 0x1FFFF, 19);
                            LinkerContextRelease(c); return s; }, 0},
      {"Version20000", [] { LinkerContext* c = nullptr; return LinkerContextCreate(&c, 0x20000, 19); }, 6},
      {"Type2", [] { LinkerContext* c = nullptr; return LinkerContextCreate(&c, 0x10001, 2); }, 7},
      {"Type20", [] { LinkerContext* c = nullptr; return LinkerContextCreate(&c, 0x10001, 20); }, 7},
      {"ReleaseNullContext", [] { return LinkerContextRelease(nullptr); }, 3},
      {"CallbackNullContext", [] { return LinkerContextSetCallback(nullptr, 1, nullptr); }, 3},
      {"CallbackSlot5", [] { return LinkerContextSetCallback(&context, 5, Slot(OnMessage)); }, 3},
      {"CallbackSlotMinus1", [] { return LinkerContextSetCallback(&context, -1, Slot(OnMessage)); }, 3},
      {"CallbackSlot4Emptied", [] { LinkerContextSetCallback(&context, 4, Slot(OnRenumber));
                                    // The slot is filled first, since a slot that was empty all
                                    // along would prove nothing. The return value folds the status
                                    // and the look into the slot into one number: 0 only if both
                                    // are as wanted.
                                    int32_t s = LinkerContextSetCallback(&context, 4, nullptr);
                                    return s == 0 && context.slots[4] == nullptr ? 0 : 1; }, 0},
      {"HandleNullOut", [] { return LinkerHandleCreate(nullptr, &context); }, 3},
      {"HandleNullContext", [] { LinkerHandle* h = nullptr; return LinkerHandleCreate(&h, nullptr); }, 3},
      {"ReleaseNullHandle", [] { return LinkerHandleRelease(nullptr); }, 3},
      {"PushNullHandle", [] { return LinkerHandlePushPackage(nullptr, &seven, 1); }, 3},
      {"PushNullBytes", [] { return LinkerHandlePushPackage(&emptyHandle, nullptr, 1); }, 3},
      {"SelectNullHandle", [] { return LinkerHandleSelectOutputs(nullptr, 0, 1); }, 3},
      {"SelectOperation3", [] { return LinkerHandleSelectOutputs(&emptyHandle, 3, 1); }, 3},
      {"SelectWithoutLinker", [] { LinkerHandle h(&context); return LinkerHandleSelectOutputs(&h, 0, 1); }, 12},
      {"CreateOutputNullOut", [] { return LinkerHandleCreateOutput(&emptyHandle, nullptr, 0, 0, 0, &channels); }, 3},
      {"CreateOutputNullChannels", [] { return LinkerHandleCreateOutput(&emptyHandle, &uid, 0, 0, 0, nullptr); }, 3},
      {"CreateOutputLevel4", [] { return LinkerHandleCreateOutput(&emptyHandle, &uid, 0, 0, 4, &channels); }, 3},
      {"CreateOutputWithoutLinker", [] { LinkerHandle h(&context);
                                         return LinkerHandleCreateOutput(&h, &uid, 0, 0, 3, &channels); }, 12},
      {"InputNullHandle", [] { return LinkerHandleSetInputValue(nullptr, 1, nullptr); }, 3},
      {"InputUid0", [] { return LinkerHandleSetInputValue(&emptyHandle, 0, nullptr); }, 3},
      {"InputWithoutLinker", [] { LinkerHandle h(&context); return LinkerHandleSetInputValue(&h, 1, nullptr); }, 12},
      {"LinkNullHandle", [] { const uint8_t* d; return LinkerHandleLink(nullptr, &d, nullptr); }, 3},
      {"LinkNullData", [] { return LinkerHandleLink(&emptyHandle, nullptr, nullptr); }, 3},
      {"LinkFreshHandle", [] { LinkerHandle h(&context); return LinkerHandleLink(&h, nullptr, nullptr); }, 3},
      {"PushOfTheByte7IsAPackageImage", [] { LinkerHandle h(&context); return LinkerHandlePushPackage(&h, &seven, 1); },
       9},
  };
}

INSTANTIATE_TEST_SUITE_P(Table, LinkerArguments, ::testing::ValuesIn(ArgumentCases()),
                         [](const ::testing::TestParamInfo<ArgumentCase>& info) { return info.param.name; });

// The marker is a real address, so an untouched pointer can be told from one set to null. The size
// starts at 77 for the same reason and must come back as 0. Status 10 is for a handle that has
// seen no push; after a refused push the link gives 0, as the next test shows.
TEST(LinkerInterface, LinkOnAFreshHandleGives10AndLeavesTheDataPointer) {
  Session s;
  const uint8_t marker = 0;
  s.data = &marker;
  s.size = 77;
  EXPECT_EQ(s.Link(), 10);
  EXPECT_EQ(s.data, &marker);
  EXPECT_EQ(s.size, 0u);
}

TEST(LinkerInterface, RefusedPushLeavesTheHandleCollecting) {
  Session s;
  const uint8_t marker = 0;
  s.data = &marker;
  // One byte is tried as a package image and refused with 9; the next push starts like an archive
  // and is refused with 15. Even a refused push takes the handle out of its fresh state, which is
  // why the link below succeeds.
  EXPECT_EQ(s.Push(std::vector<uint8_t>{'x'}), 9);
  EXPECT_EQ(s.Push(std::vector<uint8_t>{'7', 'z', 1, 2, 3}), 15);
  // Nothing accepted: the link links nothing, a stream of no outputs and no
  // nodes.
  EXPECT_EQ(s.Link(), 0);
  test::LinkedStreamParser parser;
  ASSERT_TRUE(parser.Parse(s.Stream())) << parser.Error();
  EXPECT_EQ(parser.NodeCount(), 0u);
  // The refusals' messages arrive once each at link time, in order.
  ASSERT_FALSE(s.recorder.messages.empty());
  // Severity 2 marks a refusal; renumbering messages use 0 and 1. The text is put together as
  // prefix, number, separator, text and suffix, and the first message belongs to the one-byte
  // push.
  EXPECT_EQ(s.recorder.messages[0].first, 2);
  EXPECT_EQ(s.recorder.messages[0].second, std::string(kMessagePrefix) + std::to_string(kMessageContainerTooSmall) +
                                               kMessageSeparator + kTextContainerTooSmall + kMessageSuffix);
}

TEST(LinkerInterface, FailedLinkLeavesTheDataPointerAndSizeZero) {
  Session s;
  content::PackageDescription description = test::MaterialDescription(MaterialSpec{});
  description.records[0].graphs[0].nodeRecords[2][1] = 999;  // an input no package declares
  std::vector<uint8_t> image;
  std::string error;
  ASSERT_TRUE(content::BuildMaterialPackage(description, image, nullptr, error)) << error;
  // The push accepts the image although uid 999 is unknown. Input uids are looked up only at the
  // link, which then gives 11, so both statuses have to be checked.
  ASSERT_EQ(s.Push(image), 0);
  const uint8_t marker = 0;
  s.data = &marker;
  s.size = 5;
  EXPECT_EQ(s.Link(), 11);
  EXPECT_EQ(s.data, &marker);
  EXPECT_EQ(s.size, 0u);
  ASSERT_FALSE(s.recorder.messages.empty());
  // Looks at the last message, so messages before it would not disturb the test.
  EXPECT_NE(s.recorder.messages.back().second.find(kReasonUnknownInput), std::string::npos);
}

TEST(LinkerInterface, ProgramReadingComponentsItsInputDoesNotHaveFailsTheLink) {
  // The amount input has one component; the program reads it as four.
  Session s;
  MaterialSpec spec;
  // The push does not notice the mismatch. It comes out at the link with the same status and the
  // same reason text as an input that is not declared at all.
  spec.amountType = 7;
  ASSERT_EQ(s.Push(spec), 0);
  EXPECT_EQ(s.Link(), 11);
  EXPECT_EQ(s.size, 0u);
  ASSERT_FALSE(s.recorder.messages.empty());
  EXPECT_NE(s.recorder.messages.back().second.find(kReasonUnknownInput), std::string::npos);
}

TEST(LinkerInterface, AcceptedPushThenRefusedOneLinksWhatWasAccepted) {
  Session s;
  EXPECT_EQ(s.Push(MaterialSpec{}), 0);
  EXPECT_EQ(s.Push(std::vector<uint8_t>{'n', 'o'}), 9);
  EXPECT_EQ(s.Link(), 0);
  test::LinkedStreamParser parser;
  ASSERT_TRUE(parser.Parse(s.Stream())) << parser.Error();
  // One default material links to four nodes. The refused bytes add none, and the refusal does not
  // undo the push before it.
  EXPECT_EQ(parser.NodeCount(), 4u);
}

TEST(LinkerInterface, DoublePushRenumbersTheSecondCopysUidsAndTellsSlot4) {
  Session s;
  MaterialSpec spec;
  // Adds the input with the reserved uid 0x80000000, which both copies share. It also raises the
  // highest input uid, which is why the renamed inputs start at 0x80000002 and not at 203.
  spec.reservedInput = true;
  ASSERT_EQ(s.Push(spec), 0);
  ASSERT_EQ(s.Push(spec), 0);
  using R = std::tuple<int32_t, uint32_t, uint32_t>;
  // Outputs 100-102 become 103-105; inputs 200-202 come above both reserved
  // uids (0x80000000 stays shared; 0x80000001 is never handed out).
  EXPECT_EQ(s.recorder.renumbered,
            (std::vector<R>{{0, 100, 103}, {0, 101, 104}, {0, 102, 105}, {1, 200, 0x80000002u},
                            {1, 201, 0x80000003u}, {1, 202, 0x80000004u}}));
  ASSERT_EQ(s.Link(), 0);
  const std::string text = s.Described();
  // The second copy's program and bitmap read the renamed inputs.
  // With the context's merge bits on, the second copy's fill merges into
  // the first; everything reading a renamed input stays its own.
  EXPECT_NE(text.find("output 103 format 1 flags 128 node 4"), std::string::npos) << text;
  // The description prints uids in decimal: 2147483650 is 0x80000002, the new name of input 200,
  // and 2147483651 is 0x80000003, the new name of 201. Index 23 in this line is the same 23 that
  // the program of node 4 loads below.
  EXPECT_NE(text.find("input 2147483650 type 0 index 23"), std::string::npos) << text;
  EXPECT_NE(text.find("input 2147483651 type 5 index 24 users 5"), std::string::npos) << text;
  EXPECT_NE(text.find("input 2147483648 type 0 index 0"), std::string::npos) << text;
  EXPECT_NE(text.find("node 4 op 21 size 51 flags 2/8: in 0 prog [load 23 end]"), std::string::npos) << text;
  // With the renumber slot filled, the callback replaces the messages; a renumbering is not
  // reported twice.
  EXPECT_TRUE(s.recorder.messages.empty());
}

TEST(LinkerInterface, DoublePushWithoutSlot4RecordsOneMessagePerRenumbering) {
  Session s(false);
  ASSERT_EQ(s.Push(MaterialSpec{}), 0);
  ASSERT_EQ(s.Push(MaterialSpec{}), 0);
  ASSERT_EQ(s.Link(), 0);
  // Three outputs and three inputs collide, outputs first. The texts carry no uid, so the three
  // messages of a kind are equal, and only the severity, number and text tell outputs from inputs.
  std::vector<std::pair<int32_t, std::string>> expected;
  for (int i = 0; i < 3; ++i) {
    expected.push_back({0, std::string(kMessagePrefix) + "12290" + kMessageSeparator + kTextOutputRenumbered +
                               kMessageSuffix});
  }
  for (int i = 0; i < 3; ++i) {
    expected.push_back({1, std::string(kMessagePrefix) + "12291" + kMessageSeparator + kTextInputRenumbered +
                               kMessageSuffix});
  }
  EXPECT_EQ(s.recorder.messages, expected);
  // Pins the length of the fixed texts. The comparison above builds its expectation from the same
  // constants, so it could not notice a changed text.
  EXPECT_EQ(std::string(kTextOutputRenumbered).size(), 32u);
  EXPECT_EQ(std::string(kTextInputRenumbered).size(), 31u);
}

TEST(LinkerInterface, MessagesWithoutSlot1AreDropped) {
  Session s(false);
  // The slot is emptied after the handle was created, and the link must still respect it. With the
  // renumber slot empty too, the six renumberings of the second push have nowhere to go, yet the
  // link has to give 0.
  LinkerContextSetCallback(s.context, kMessageSlot, nullptr);
  s.Push(MaterialSpec{});
  s.Push(MaterialSpec{});
  EXPECT_EQ(s.Link(), 0);
  EXPECT_TRUE(s.recorder.messages.empty());
}

TEST(LinkerInterface, SelectionOperations) {
  {
    Session s;
    s.Push(MaterialSpec{});
    // Operation 2 clears the selection, 1 adds an output and 0 takes one away. Clearing and then
    // adding 101 must leave exactly that one of 100, 101 and 102.
    EXPECT_EQ(LinkerHandleSelectOutputs(s.handle, 2, 0), 0);
    EXPECT_EQ(LinkerHandleSelectOutputs(s.handle, 1, 101), 0);
    // An unknown uid gives 12 and leaves the selection alone: output 101 is still linked below.
    EXPECT_EQ(LinkerHandleSelectOutputs(s.handle, 1, 999), 12);
    ASSERT_EQ(s.Link(), 0);
    const std::string text = s.Described();
    EXPECT_NE(text.find("output 101"), std::string::npos) << text;
    EXPECT_EQ(text.find("output 100"), std::string::npos) << text;
    EXPECT_EQ(text.find("output 102"), std::string::npos) << text;
  }
  {
    Session s;
    s.Push(MaterialSpec{});
    EXPECT_EQ(LinkerHandleSelectOutputs(s.handle, 2, 0), 0);
    EXPECT_EQ(LinkerHandleSelectOutputs(s.handle, 1, 101), 0);
    EXPECT_EQ(LinkerHandleSelectOutputs(s.handle, 0, 101), 0);
    // Output 101 still exists in the package but is no longer selected, so taking it away a second
    // time gives 12.
    EXPECT_EQ(LinkerHandleSelectOutputs(s.handle, 0, 101), 12);
    ASSERT_EQ(s.Link(), 0);
    // An empty selection is no error. The link succeeds and the stream lists no output.
    EXPECT_EQ(s.Described().find("output "), std::string::npos) << s.Described();
  }
  {
    Session s;
    s.Push(MaterialSpec{});
    // Without a clear first, removing one output leaves the other two, which shows that a push
    // selects all the outputs of its package.
    EXPECT_EQ(LinkerHandleSelectOutputs(s.handle, 0, 100), 0);
    ASSERT_EQ(s.Link(), 0);
    const std::string text = s.Described();
    EXPECT_EQ(text.find("output 100"), std::string::npos) << text;
    EXPECT_NE(text.find("output 101"), std::string::npos) << text;
    EXPECT_NE(text.find("output 102"), std::string::npos) << text;
    // After the link the handle is empty again.
    EXPECT_EQ(LinkerHandleSelectOutputs(s.handle, 0, 100), 12);
  }
}

TEST(LinkerInterface, ComposedOutputs) {
  Session s;
  s.Push(MaterialSpec{});
  uint32_t uid = 0;
  OutputChannelSet none;
  EXPECT_EQ(LinkerHandleCreateOutput(s.handle, &uid, 1, 2, 0, &none), 12);
  OutputChannelSet unknown = OneSource(999);
  EXPECT_EQ(LinkerHandleCreateOutput(s.handle, &uid, 1, 2, 0, &unknown), 12);
  OutputChannelSet one = OneSource(101);
  ASSERT_EQ(LinkerHandleCreateOutput(s.handle, &uid, 1, 2, 0, &one), 0);
  // The two refused calls used up no uid. The first accepted one gets 103, the next above the
  // package's 100 to 102, and the second gets 104.
  EXPECT_EQ(uid, 103u);
  // A composed output may take its channel from an earlier composed one.
  OutputChannelSet fromComposed = OneSource(103);
  uint32_t second = 0;
  ASSERT_EQ(LinkerHandleCreateOutput(s.handle, &second, 1, 2, 3, &fromComposed), 0);
  EXPECT_EQ(second, 104u);
  ASSERT_EQ(s.Link(), 0);
  const std::string text = s.Described();
  EXPECT_NE(text.find("output 103 format 18 flags 0 node 5"), std::string::npos) << text;
  EXPECT_NE(text.find("output 104 format 18 flags 0 node 8"), std::string::npos) << text;
  // Node 5 is where output 103 ends, and node 6 takes it as its input. This ties output 104 to the
  // composed output itself, not to the package's output 101 underneath.
  EXPECT_NE(text.find("node 6 op 7 size 51 flags 0/0: channels 4 0 0 0 in 5 in 5"), std::string::npos) << text;
}

TEST(LinkerInterface, PinnedInputs) {
  Session s;
  s.Push(MaterialSpec{});
  // The values are passed as raw 32-bit words. 0x3F800000 is the bit pattern of the float 1.0.
  const int32_t one[4] = {0x3F800000, 0, 0, 0};
  EXPECT_EQ(LinkerHandleSetInputValue(s.handle, 200, one), 0);
  // An input can be pinned once per link. The second try gives 19 even though the values are the
  // same.
  EXPECT_EQ(LinkerHandleSetInputValue(s.handle, 200, one), 19);
  EXPECT_EQ(LinkerHandleSetInputValue(s.handle, 201, one), 21);  // an image input
  EXPECT_EQ(LinkerHandleSetInputValue(s.handle, 999, one), 12);
  EXPECT_EQ(LinkerHandleSetInputValue(s.handle, 202, nullptr), 0);  // pinned without values
  ASSERT_EQ(s.Link(), 0);
  const std::string text = s.Described();
  // A pinned input disappears from the input table, including 202, which was pinned with a null
  // pointer. The blank after the number keeps a longer uid that begins with the same digits from
  // matching.
  EXPECT_EQ(text.find("input 200 "), std::string::npos) << text;
  EXPECT_EQ(text.find("input 202 "), std::string::npos) << text;
  // The program no longer loads an input. Where the double push test shows a load with an index,
  // op37 stands here.
  EXPECT_NE(text.find("prog [op37 end]"), std::string::npos) << text;
}

TEST(LinkerInterface, NothingSurvivesALinkButTheReturnedBytes) {
  Session s;
  s.Push(MaterialSpec{});
  LinkerHandleSelectOutputs(s.handle, 2, 0);
  uint32_t uid = 0;
  OutputChannelSet one = OneSource(100);
  LinkerHandleCreateOutput(s.handle, &uid, 1, 2, 0, &one);
  const int32_t value[4] = {1, 0, 0, 0};
  LinkerHandleSetInputValue(s.handle, 200, value);
  ASSERT_EQ(s.Link(), 0);
  const std::vector<uint8_t> first = s.Stream();
  // Keeps the raw pointer beside the copy, so that the bytes can be compared after the next push.
  // That comparison has to come before the second link.
  const uint8_t* firstData = s.data;
  // A fresh push starts from nothing: every output, no composed output,
  // input 200 back in the table.
  s.Push(MaterialSpec{});
  EXPECT_EQ(std::vector<uint8_t>(firstData, firstData + first.size()), first);  // valid until the next link
  ASSERT_EQ(s.Link(), 0);
  const std::string text = s.Described();
  EXPECT_NE(text.find("output 100"), std::string::npos) << text;
  EXPECT_NE(text.find("output 102"), std::string::npos) << text;
  // Output 103 would be the composed one of the first round. The three other checks show that the
  // cleared selection and the pin are gone too, and that uids start afresh: the same package keeps
  // 100 to 102 without being renumbered.
  EXPECT_EQ(text.find("output 103"), std::string::npos) << text;
  EXPECT_NE(text.find("input 200 type 0 index 16"), std::string::npos) << text;
}

TEST(LinkerInterface, HostilePackagesAreRefusedAtPushWithNothingKept) {
  struct Hostile {
    const char* name;
    // Edits the description before the image is written. The writer does not object to these
    // faults, so the refusal can only come from the push.
    std::function<void(content::PackageDescription&)> spoil;
  };
  // A default material has nodes 0 to 3, so nodeIndex 9 lies outside the graph. The operand word
  // 0xFFFFFF00 lies so near the top of 32 bits that adding 0x100 to it in 32 bits would wrap to 0,
  // which a careless range check would accept.
  const std::vector<Hostile> cases = {
      {"ForwardInput", [](content::PackageDescription& d) { d.records[0].graphs[0].nodeRecords[1][1] = 2; }},
      {"OperandsPastTheArea", [](content::PackageDescription& d) {
         d.records[0].graphs[0].nodeRecords[1][2] = 0xFFFFFF00u; }},
      {"OutputBeyondTheGraph", [](content::PackageDescription& d) { d.records[0].graphs[0].outputs[0].nodeIndex = 9; }},
  };
  for (const Hostile& c : cases) {
    Session s;
    content::PackageDescription description = test::MaterialDescription(MaterialSpec{});
    c.spoil(description);
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(content::BuildMaterialPackage(description, image, nullptr, error)) << error;
    EXPECT_EQ(s.Push(image), 9) << c.name;
    // Looks behind the flat interface, because a status alone would not show a package left half
    // added.
    EXPECT_TRUE(s.handle->CurrentLinker()->Packages().empty()) << c.name;
    ASSERT_EQ(s.Link(), 0) << c.name;
    ASSERT_FALSE(s.recorder.messages.empty()) << c.name;
    EXPECT_EQ(s.recorder.messages.back().first, 2) << c.name;
    EXPECT_NE(s.recorder.messages.back().second.find("graph 0 "), std::string::npos)
        << c.name << ": " << s.recorder.messages.back().second;
  }
}

TEST(LinkerInterface, PackageWhoseUidsWouldWrapIsRefused) {
  Session s;
  MaterialSpec top;
  // The three outputs take 0xFFFFFFFD, 0xFFFFFFFE and 0xFFFFFFFF. The range ends exactly at the
  // largest uid and does not wrap, so the first push is fine.
  top.firstOutputUid = 0xFFFFFFFDu;  // outputs 0xFFFFFFFD..0xFFFFFFFF
  ASSERT_EQ(s.Push(top), 0);
  EXPECT_EQ(s.Push(top), 9);  // a colliding copy has no fresh uid left
  EXPECT_EQ(s.handle->CurrentLinker()->Packages().size(), 1u);
  // The copy is refused before the renumber slot hears anything, so a caller never records new
  // uids for a package that is not there.
  EXPECT_TRUE(s.recorder.renumbered.empty());
  uint32_t uid = 0;
  OutputChannelSet one = OneSource(0xFFFFFFFFu);
  // The source exists, but the composed output needs a uid of its own above 0xFFFFFFFF, and there
  // is none. That also gives 12.
  EXPECT_EQ(LinkerHandleCreateOutput(s.handle, &uid, 0, 0, 0, &one), 12);
}

TEST(LinkerInterface, GeneratedMaterialOrderEndToEnd) {
  Session s;
  uint32_t composed[3] = {0, 0, 0};
  for (uint32_t m = 0; m < 3; ++m) {
    MaterialSpec spec;
    // Fills of 0, 0.1 and 0.2 keep the three materials different, so their fill nodes are not
    // merged into one.
    spec.fill[0] = 0.1f * static_cast<float>(m);
    ASSERT_EQ(s.Push(spec), 0);
  }
  // Outputs 100-108 after renumbering; keep the first of each material.
  ASSERT_EQ(LinkerHandleSelectOutputs(s.handle, 2, 0), 0);
  for (uint32_t m = 0; m < 3; ++m) ASSERT_EQ(LinkerHandleSelectOutputs(s.handle, 1, 100 + 3 * m), 0);
  for (uint32_t m = 0; m < 3; ++m) {
    OutputChannelSet set;
    set.sources[0] = {100 + 3 * m, 0, 0, 1};
    // Output 101 + 3 * m is not selected, yet it may feed a composed output. Selection decides
    // what the stream lists, not what can be read as a source.
    set.sources[1] = {101 + 3 * m, 1, 0, 1};
    set.sources[2] = {100 + 3 * m, 2, 0, 1};
    set.sources[3] = {101 + 3 * m, 3, 1, 0};
    set.flag = 1;
    ASSERT_EQ(LinkerHandleCreateOutput(s.handle, &composed[m], 2, 4, 1, &set), 0);
  }
  const int32_t half[4] = {0x3F000000, 0, 0, 0};
  // Uid 200 now means only the first material's input, since the later copies were renumbered when
  // pushed. 0x3F000000 is the float 0.5.
  ASSERT_EQ(LinkerHandleSetInputValue(s.handle, 200, half), 0);
  ASSERT_EQ(s.Link(), 0);
  test::LinkedStreamParser parser;
  ASSERT_TRUE(parser.Parse(s.Stream())) << parser.Error();
  const std::string text = parser.Description();
  for (uint32_t m = 0; m < 3; ++m) {
    EXPECT_NE(text.find("output " + std::to_string(100 + 3 * m) + " "), std::string::npos) << text;
    EXPECT_NE(text.find("output " + std::to_string(composed[m]) + " "), std::string::npos) << text;
  }
  // Output 102 is neither selected nor a source of a composed output, so it must not be listed.
  EXPECT_EQ(text.find("output 102 "), std::string::npos) << text;
}

// A combine node (opcodes 4 and 5) keeps the record's 3-bit colour mode in
// its flags as it is; with mode 3 a colour node carries four colour bytes and
// a greyscale node nothing, so a reader of the stream must not take mode 3 on
// a greyscale node for an input reference.
struct CombineColourCase {
  const char* name;
  uint32_t opcode;
  std::vector<uint32_t> colourWords;  // what follows the input reference
  const char* described;              // the node's line in the description
};

class CombineColourMode3 : public ::testing::TestWithParam<CombineColourCase> {};

TEST_P(CombineColourMode3, LinksAndParsesOnBothByteOrders) {
  // The expected line is the same for both types: the parser reads each stream in its own byte
  // order, so the description does not depend on it.
  for (int32_t type : {19, 5}) {
    Session s(true, type);
    content::PackageDescription description = test::MaterialDescription({});
    // Node 3 (output 101) becomes the combine node over node 1.
    std::vector<uint32_t> record = {content::NodeHeaderWord(GetParam().opcode, 3, 3), 3u << 28, 1};
    record.insert(record.end(), GetParam().colourWords.begin(), GetParam().colourWords.end());
    description.records[0].graphs[0].nodeRecords[3] = record;
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(content::BuildMaterialPackage(description, image, nullptr, error)) << error;
    ASSERT_EQ(s.Push(image), 0);
    ASSERT_EQ(s.Link(), 0);
    const std::string text = s.Described();
    // The 96 in the flags is 3 << 5, the colour mode as it was put in. The expected text ends with
    // the line break, so anything read after the greyscale node's input would make the search
    // fail.
    EXPECT_NE(text.find(GetParam().described), std::string::npos) << type << "\n" << text;
  }
}

// The word 0x44332211 is listed lowest byte first: 0x11, 0x22, 0x33, 0x44 are 17, 34, 51, 68.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CombineColourMode3,
    ::testing::Values(CombineColourCase{"GreyscaleCarriesNothing", 4, {}, "node 3 op 4 size 51 flags 0/96: in 1\n"},
                    CombineColourCase{"ColourCarriesFourBytes", 5, {0x44332211},
                                      "node 3 op 5 size 51 flags 0/96: in 1 bytes 17 34 51 68\n"}),
    [](const ::testing::TestParamInfo<CombineColourCase>& info) { return std::string(info.param.name); });

TEST(LinkerInterface, DistinctHandlesLinkOnTwoThreadsAtOnce) {
  // Sized before the threads start. Each thread writes only its own element and the main thread
  // reads after both joins, so no lock is needed.
  std::vector<std::string> descriptions(2);
  auto work = [&](int t) {
    // Built inside the thread, because the recorder pointer is per thread and is set by this
    // constructor. A session made outside would leave the callbacks here without a recorder.
    Session s;
    for (int round = 0; round < 20; ++round) {
      MaterialSpec spec;
      // Gives each thread's material a different fill, so the two descriptions must differ at the
      // end.
      spec.fill[1] = static_cast<float>(t);
      s.Push(spec);
      s.Push(spec);
      uint32_t uid = 0;
      OutputChannelSet one = OneSource(101);
      LinkerHandleCreateOutput(s.handle, &uid, 0, 0, 1, &one);
      if (s.Link() != 0) return;
      descriptions[static_cast<size_t>(t)] = s.Described();
    }
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  for (const std::string& d : descriptions) {
    EXPECT_EQ(d.rfind("unparsable", 0), std::string::npos) << d;
    // Two pushes use up outputs 100 to 105, so the composed output is 106 in each round. A uid
    // counter that lived on after a link would move it.
    EXPECT_NE(d.find("output 106"), std::string::npos) << d;
  }
  EXPECT_NE(descriptions[0], descriptions[1]);
}

// --- Archive intake --------------------------------------------------------------

std::vector<uint8_t> Archive(const std::vector<content::ArchiveEntryDescription>& entries,
                             content::ArchiveCompression compression = content::ArchiveCompression::kLzma2) {
  std::vector<uint8_t> archive;
  std::string error;
  // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
  // function that gives one back.
  EXPECT_TRUE(content::BuildMaterialArchive(entries, compression, archive, error)) << error;
  return archive;
}

std::string Package(const char* name) { return std::string(kArchiveNamePrefix) + name + kArchivePackageSuffix; }
std::string Text(const char* name) { return std::string(kArchiveNamePrefix) + name + kArchiveTextSuffix; }

class ArchiveIntake : public ::testing::TestWithParam<content::ArchiveCompression> {};

TEST_P(ArchiveIntake, PackagesAndTextsReachTheirSlotsUnderBareNames) {
  Session s;
  const std::vector<uint8_t> first = test::MaterialImage({});
  // Outputs from 110 stay clear of the first package's 100 to 102, so both keep their uids and can
  // be looked for by number after the link.
  const std::vector<uint8_t> second = test::MaterialImage({.firstOutputUid = 110});
  const std::vector<uint8_t> archive = Archive(
      {{Package("deep/inside/brick"), first},
       {Text("deep/brick"), {'r', 'e', 'd'}},
       {Text("empty"), {}},
       {std::string(kArchiveNamePrefix) + "neither.bin", {1, 2, 3}},
       {"elsewhere/outside" + std::string(kArchivePackageSuffix), second},
       {Package("stone \xF0\x9F\x98\x80"), second}},
      GetParam());
  ASSERT_EQ(s.Push(archive), 0);
  // Packages and texts are reported during the push, before any link, unlike messages. Of the
  // three package entries the one outside the prefix is passed over, and so is the entry with
  // neither suffix.
  ASSERT_EQ(s.recorder.packages.size(), 2u);
  EXPECT_EQ(s.recorder.packages[0].first, u"brick");
  // The package callback gets one zero byte after the entry's own bytes, and its size counts that
  // byte.
  std::vector<uint8_t> withZero = first;
  withZero.push_back(0);
  EXPECT_EQ(s.recorder.packages[0].second, withZero);
  EXPECT_EQ(s.recorder.packages[1].first, u"stone \xD83D\xDE00");
  EXPECT_EQ(s.recorder.texts,
            (std::vector<std::pair<std::u16string, std::string>>{{u"brick", "red"}, {u"empty", ""}}));
  ASSERT_EQ(s.Link(), 0);
  const std::string text = s.Described();
  EXPECT_NE(text.find("output 110"), std::string::npos) << text;
  EXPECT_NE(text.find("output 100"), std::string::npos) << text;
}

TEST_P(ArchiveIntake, SecondOfThreePackagesRefusedStopsTheIntake) {
  Session s;
  const std::vector<uint8_t> good = test::MaterialImage({});
  const std::vector<uint8_t> archive =
      Archive({{Package("a"), good}, {Package("b"), {'b', 'a', 'd'}}, {Package("c"), good}}, GetParam());
  EXPECT_EQ(s.Push(archive), 9);
  // Only "a" was reported: a package reaches its slot only once it has been accepted, and "c" is
  // not looked at after the failure. What was taken before stays in the linker, although the push
  // gives 9.
  ASSERT_EQ(s.recorder.packages.size(), 1u);
  EXPECT_EQ(s.recorder.packages[0].first, u"a");
  EXPECT_EQ(s.handle->CurrentLinker()->Packages().size(), 1u);
}

TEST_P(ArchiveIntake, ArchiveWithEntriesOnlyOutsideThePrefixGives16) {
  Session s;
  const std::vector<uint8_t> archive =
      Archive({{"other/x" + std::string(kArchivePackageSuffix), test::MaterialImage({})}, {Text("only"), {'t'}}},
              GetParam());
  // Status 16 says that no package was found under the prefix. The text entry does lie under it
  // and is still delivered, so 16 does not mean that no callback ran.
  EXPECT_EQ(s.Push(archive), 16);
  EXPECT_EQ(s.recorder.texts.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Compressions, ArchiveIntake,
                         ::testing::Values(content::ArchiveCompression::kLzma2, content::ArchiveCompression::kLzma1,
                                         content::ArchiveCompression::kStore),
                         [](const ::testing::TestParamInfo<content::ArchiveCompression>& info) {
                           return info.param == content::ArchiveCompression::kLzma2   ? std::string("Lzma2")
                                  : info.param == content::ArchiveCompression::kLzma1 ? std::string("Lzma1")
                                                                                       : std::string("Stored");
                         });

TEST(ArchiveIntakeDamage, BytesOfSevenZThatAreNoArchiveGive15) {
  Session s;
  std::vector<uint8_t> archive = Archive({{Package("a"), test::MaterialImage({})}});
  // Damage the end header (its CRC no longer matches).
  archive[archive.size() - 5] ^= 0x55;
  EXPECT_EQ(s.Push(archive), 15);
  // Only the six signature bytes and the two version bytes, cut off well before the 32-byte
  // signature header is complete.
  EXPECT_EQ(s.Push(std::vector<uint8_t>{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4}), 15);
  EXPECT_TRUE(s.handle->CurrentLinker()->Packages().empty());
  EXPECT_TRUE(s.recorder.packages.empty());
}

TEST(ArchiveIntakeDamage, PackageEntryThatDoesNotDecompressIsRefused) {
  Session s;
  std::vector<uint8_t> payload = test::Pattern(4000, 7);
  std::vector<uint8_t> archive = Archive({{Package("a"), payload}}, content::ArchiveCompression::kLzma2);
  // Damage the packed stream (just after the 32-byte signature header).
  archive[40] ^= 0xFF;
  archive[41] ^= 0xFF;
  // The headers are intact, so the archive opens and its entry is found. The failure belongs to
  // the package and gives 9, not the 15 of an archive that cannot be opened.
  EXPECT_EQ(s.Push(archive), 9);
  EXPECT_TRUE(s.recorder.packages.empty());
}

TEST(ArchiveIntakeDamage, EmptySlotsChangeNothingElse) {
  Session s;
  // The push must skip an empty slot and still take the package, as the package count and the
  // linked output below show.
  LinkerContextSetCallback(s.context, kArchiveTextSlot, nullptr);
  LinkerContextSetCallback(s.context, kArchivePackageSlot, nullptr);
  const std::vector<uint8_t> archive = Archive({{Package("a"), test::MaterialImage({})}, {Text("t"), {'x'}}});
  EXPECT_EQ(s.Push(archive), 0);
  EXPECT_EQ(s.handle->CurrentLinker()->Packages().size(), 1u);
  ASSERT_EQ(s.Link(), 0);
  EXPECT_NE(s.Described().find("output 100"), std::string::npos);
}

TEST(ArchiveNames, Utf8BecomesUtf16WithSurrogatePairs) {
  // Covers sequences of two, three and four bytes. For the last, 0x1F600 - 0x10000 is 0xF600,
  // whose upper ten bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
  EXPECT_EQ(Utf8ToUtf16("a/\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), u"a/\u00E9\u20AC\xD83D\xDE00");
  // The byte FF can start no sequence, and C3 is a lead byte with nothing after it. Each gives one
  // replacement character, and reading stops at the end of the string.
  EXPECT_EQ(Utf8ToUtf16("\xFF\xC3"), u"\xFFFD\xFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\xFFFD");  // an encoded surrogate
}

// --- Archives written by 7-Zip's own archiver ----------------------------------
// `7zz` shares no code with libarchive's writer or reader: its archives (solid
// and not, several solid blocks, stored entries, folder entries, empty-stream
// entries) must give the intake exactly what the test put in, in archive order,
// and the same as a libarchive-written archive of the same entries.

bool HaveSevenZip() { return std::system("command -v 7zz >/dev/null 2>&1") == 0; }

// Wraps text in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command, giving its standard output and whether it exited 0.
bool Capture(const std::string& command, std::string& out) {
  out.clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // The output was read to its end first, so the command cannot block on a full pipe. pclose waits
  // for the command and gives its wait status, which is 0 only for a normal exit with code 0.
  return pclose(pipe) == 0;
}

// A folder of the test's own, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    // mkdtemp overwrites the six X in place and so needs a writable string. If it fails, root_
    // stays empty, which the tests check before they use the folder.
    std::string pattern = ::testing::TempDir() + "orrery-7zz-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) root_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    // The error_code form does not throw on a failed removal, as a destructor should not, and a
    // folder that was never made is left alone.
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  // A copy would remove the same folder a second time, possibly while the other object still uses
  // it.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& Root() const { return root_; }
  bool Write(const std::string& relative, const std::vector<uint8_t>& bytes) const {
    const std::filesystem::path path = std::filesystem::path(root_) / relative;
    std::error_code error;
    // The error is not looked at here: if the folder could not be made, opening the file below
    // fails and gives false.
    std::filesystem::create_directories(path.parent_path(), error);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    // An empty file is created without calling fwrite, since data() of an empty vector may be
    // null.
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The file is closed first, so that it is closed even after a short write. A failing close
    // counts as a failed write, because buffered bytes may be lost there.
    return std::fclose(file) == 0 && written;
  }
  std::vector<uint8_t> Read(const std::string& relative) const {
    std::vector<uint8_t> bytes;
    FILE* file = std::fopen((std::filesystem::path(root_) / relative).c_str(), "rb");
    // A file that cannot be opened gives the same empty result as an empty file. Callers notice it
    // by the status of the push that follows.
    if (file == nullptr) return bytes;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    return bytes;
  }

 private:
  std::string root_;
};

// What `7zz l -slt` says of an archive: its entry paths in archive order and
// its number of packed blocks.
struct SevenZipListing {
  std::vector<std::string> paths;
  int blocks = 0;
};

bool ListSevenZip(const std::string& archive, SevenZipListing& listing) {
  std::string text;
  if (!Capture("7zz l -slt " + Quoted(archive), text)) return false;
  // The listing describes the archive itself first and its entries after a line of ten dashes.
  // This flag separates the two: Path counts only after that line and Blocks only before it, so
  // the archive's own path is not taken for an entry.
  bool entries = false;
  size_t at = 0;
  while (at < text.size()) {
    // The last line may have no line break; it then runs to the end of the text, and at moves past
    // the end and stops the loop.
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = end + 1;
    if (line == "----------") {
      entries = true;
    } else if (entries && line.rfind("Path = ", 0) == 0) {
      // 7 is the length of "Path = ", just as 9 below is the length of "Blocks = ".
      listing.paths.push_back(line.substr(7));
    } else if (!entries && line.rfind("Blocks = ", 0) == 0) {
      listing.blocks = std::atoi(line.c_str() + 9);
    }
  }
  return true;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  // The length is compared first, because the sizes are unsigned and the subtraction would wrap
  // for a text shorter than the suffix.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The path must end with the suffix, because its length is cut off unchecked. With a suffix of
// ".x", "p/deep/brick.x" becomes "p/deep/brick" and then "brick".
std::u16string BareName(const std::string& path, const std::string& suffix) {
  const std::string stem = path.substr(0, path.size() - suffix.size());
  const size_t slash = stem.rfind('/');
  return Utf8ToUtf16((slash == std::string::npos ? stem : stem.substr(slash + 1)).c_str());
}

// The packages and texts the intake must give for an archive of `files`
// listed as `listing` says, and the same entries as libarchive's writer takes
// them.
struct Expected {
  std::vector<content::ArchiveEntryDescription> entries;
  std::vector<std::pair<std::u16string, std::vector<uint8_t>>> packages;
  std::vector<std::pair<std::u16string, std::string>> texts;
};

// Walks the listing rather than the files, so the expectation follows the archive's order while
// the bytes come from the test. Nothing here depends on the reader being tested.
bool ExpectedFromListing(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files,
                         const SevenZipListing& listing, Expected& expected) {
  const std::string prefix = kArchiveNamePrefix;
  const std::string package = kArchivePackageSuffix;
  const std::string text = kArchiveTextSuffix;
  for (const std::string& path : listing.paths) {
    const auto file = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == path; });
    if (file == files.end()) continue;  // a folder entry, or the archive itself
    // Added before the prefix is checked: the second archive has to hold the same entries,
    // including those the intake passes over.
    expected.entries.push_back({path, file->second});
    if (path.rfind(prefix, 0) != 0) continue;
    if (EndsWith(path, package)) {
      std::vector<uint8_t> withZero = file->second;
      withZero.push_back(0);
      expected.packages.push_back({BareName(path, package), withZero});
    } else if (EndsWith(path, text)) {
      expected.texts.push_back({BareName(path, text), std::string(file->second.begin(), file->second.end())});
    }
  }
  return !expected.entries.empty();
}

struct SevenZipCase {
  const char* name;
  const char* switches;
  // True asks for at least two packed blocks in the listing. False asks for nothing; it does not
  // claim that there is just one.
  bool severalBlocks;
};

class SevenZipIntake : public ::testing::TestWithParam<SevenZipCase> {};

TEST_P(SevenZipIntake, GivesWhatWasPutInInArchiveOrderAndAsLibarchivesArchive) {
  if (!HaveSevenZip()) GTEST_SKIP() << "7zz (Debian package 7zip) is not installed";
  ScratchFolder folder;
  ASSERT_FALSE(folder.Root().empty());
  const std::string prefix = kArchiveNamePrefix;
  const std::string package = kArchivePackageSuffix;
  const std::string text = kArchiveTextSuffix;
  // Three packages with companion texts (one empty, which 7-Zip stores as an
  // entry without a stream), an entry of neither kind, and one outside the
  // prefix; nested folders become folder entries of their own.
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
      {prefix + "stone/base" + package, test::MaterialImage({})},
      {prefix + "stone/base" + text, {'g', 'r', 'e', 'y'}},
      {prefix + "moss/deep/moss" + package, test::MaterialImage({.firstOutputUid = 110})},
      {prefix + "moss/deep/moss" + text, {'g', 'r', 'e', 'e', 'n'}},
      {prefix + "moss/empty" + text, {}},
      {prefix + "lava" + package, test::MaterialImage({.firstOutputUid = 120, .log2Size = 5})},
      {prefix + "lava.bin", {1, 2, 3}},
      {"other/ignored" + package, test::MaterialImage({.firstOutputUid = 130})},
  };
  for (const auto& [path, bytes] : files) ASSERT_TRUE(folder.Write("in/" + path, bytes)) << path;
  const std::string archive = folder.Root() + "/by7zz.7z";
  std::string log;
  // Runs inside the input folder so that the entry names are relative and begin with the prefix.
  // The prefix is passed without its last character as the name of the folder to add. Error output
  // joins the log, which is printed if the command fails.
  ASSERT_TRUE(Capture("cd " + Quoted(folder.Root() + "/in") + " && 7zz a -bd -bso0 -bsp0 -mmt=1 -t7z " +
                          GetParam().switches + " " + Quoted(archive) + " " + Quoted(prefix.substr(0, prefix.size() - 1)) +
                          " other 2>&1",
                      log))
      << log;
  SevenZipListing listing;
  ASSERT_TRUE(ListSevenZip(archive, listing));
  if (GetParam().severalBlocks) {
    EXPECT_GE(listing.blocks, 2);
  }

  // What the intake must give, from the test's own files in 7-Zip's order.
  Expected expected;
  ASSERT_TRUE(ExpectedFromListing(files, listing, expected));
  // The expectation is built from the listing, so a file left out of the archive would drop out of
  // both sides unnoticed. This count prevents that.
  ASSERT_EQ(expected.entries.size(), files.size()) << "7zz left out a file";
  ASSERT_EQ(expected.packages.size(), 3u);
  ASSERT_EQ(expected.texts.size(), 3u);

  Session s;
  ASSERT_EQ(s.Push(folder.Read("by7zz.7z")), 0);
  EXPECT_EQ(s.recorder.packages, expected.packages);
  EXPECT_EQ(s.recorder.texts, expected.texts);
  EXPECT_EQ(s.handle->CurrentLinker()->Packages().size(), 3u);
  ASSERT_EQ(s.Link(), 0);
  const std::string described = s.Described();
  for (const char* output : {"output 100", "output 110", "output 120"}) {
    EXPECT_NE(described.find(output), std::string::npos) << output << "\n" << described;
  }

  // libarchive's archive of the same entries given in the same order (its
  // writer moves entries without a stream to the end: the order is read back
  // with 7zz) gives the same packages, texts and linked stream.
  ASSERT_TRUE(folder.Write("bylibarchive.7z", Archive(expected.entries)));
  SevenZipListing sameListing;
  ASSERT_TRUE(ListSevenZip(folder.Root() + "/bylibarchive.7z", sameListing));
  Expected sameExpected;
  ASSERT_TRUE(ExpectedFromListing(files, sameListing, sameExpected));
  // From here on the callbacks write to this session's recorder. The first session has already
  // been pushed and linked, so its records stay as they are for the comparison.
  Session same;
  ASSERT_EQ(same.Push(folder.Read("bylibarchive.7z")), 0);
  EXPECT_EQ(same.recorder.packages, sameExpected.packages);
  EXPECT_EQ(same.recorder.texts, sameExpected.texts);
  EXPECT_EQ(same.recorder.packages, s.recorder.packages);
  auto sorted = [](std::vector<std::pair<std::u16string, std::string>> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // Texts are compared sorted because the empty one may stand elsewhere in the second archive. The
  // packages all have bytes and keep their order, so they are compared as they come.
  EXPECT_EQ(sorted(same.recorder.texts), sorted(s.recorder.texts));
  EXPECT_EQ(same.recorder.renumbered, s.recorder.renumbered);
  ASSERT_EQ(same.Link(), 0);
  // The streams can be equal byte for byte only because both archives give the packages in the
  // same order. Another order would renumber other inputs and place the nodes differently.
  EXPECT_EQ(same.Stream(), s.Stream());
}

TEST_P(SevenZipIntake, SecondOfThreePackagesRefusedStopsTheIntake) {
  if (!HaveSevenZip()) GTEST_SKIP() << "7zz (Debian package 7zip) is not installed";
  ScratchFolder folder;
  ASSERT_FALSE(folder.Root().empty());
  // 7-Zip keeps these in name order: a, b, c.
  const std::string dir = std::string(kArchiveNamePrefix) + "set/";
  const std::vector<uint8_t> good = test::MaterialImage({});
  ASSERT_TRUE(folder.Write("in/" + dir + "a" + kArchivePackageSuffix, good));
  ASSERT_TRUE(folder.Write("in/" + dir + "b" + kArchivePackageSuffix, {'b', 'a', 'd'}));
  ASSERT_TRUE(folder.Write("in/" + dir + "c" + kArchivePackageSuffix, good));
  const std::string archive = folder.Root() + "/by7zz.7z";
  std::string log;
  ASSERT_TRUE(Capture("cd " + Quoted(folder.Root() + "/in") + " && 7zz a -bd -bso0 -bsp0 -mmt=1 -t7z " +
                          GetParam().switches + " " + Quoted(archive) + " " + Quoted(dir) + " 2>&1",
                      log))
      << log;
  SevenZipListing listing;
  ASSERT_TRUE(ListSevenZip(archive, listing));
  std::vector<std::string> files;
  for (const std::string& path : listing.paths) {
    if (EndsWith(path, kArchivePackageSuffix)) files.push_back(path);
  }
  // The test below relies on the bad package standing between the two good ones. If the archiver
  // ordered them otherwise, this stops here instead of failing later with a puzzling count.
  ASSERT_EQ(files, (std::vector<std::string>{dir + "a" + kArchivePackageSuffix, dir + "b" + kArchivePackageSuffix,
                                             dir + "c" + kArchivePackageSuffix}));
  Session s;
  EXPECT_EQ(s.Push(folder.Read("by7zz.7z")), 9);
  ASSERT_EQ(s.recorder.packages.size(), 1u);
  EXPECT_EQ(s.recorder.packages[0].first, u"a");
  EXPECT_EQ(s.handle->CurrentLinker()->Packages().size(), 1u);
}

// Seven of the eight files in the first test have bytes, so even three files a block makes at
// least three blocks, above the two that severalBlocks asks for.
INSTANTIATE_TEST_SUITE_P(
    Writers, SevenZipIntake,
    ::testing::Values(SevenZipCase{"Lzma2Solid", "-m0=lzma2 -ms=on", false},
                    SevenZipCase{"Lzma2TwoFilesPerBlock", "-m0=lzma2 -ms=2f", true},
                    SevenZipCase{"Lzma2BlockPerFilePlainHeaders", "-m0=lzma2 -ms=off -mhc=off", true},
                    SevenZipCase{"LzmaSolid", "-m0=lzma -ms=on", false},
                    SevenZipCase{"LzmaBlockPerFile", "-m0=lzma -ms=off", true},
                    SevenZipCase{"LzmaThreeFilesPerBlock", "-m0=lzma -ms=3f", true},
                    SevenZipCase{"Stored", "-m0=copy", true}),
    [](const ::testing::TestParamInfo<SevenZipCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::linker::linker_interface_tests

namespace orrery::linker::linker_interface_tests {
namespace {

TEST(ArchiveReaderCaps, EntryOverItsCapArrivesEmpty) {
  std::vector<uint8_t> archive;
  std::string error;
  ASSERT_TRUE(content::BuildMaterialArchive({{"materials/a.txt", std::vector<uint8_t>(1000, 'x')}},
                                            content::ArchiveCompression::kLzma2, archive, error))
      << error;
  // The cap is inclusive: 1000 bytes pass a cap of 1000 and fail one of 999. A fresh reader is
  // opened for each cap, so both start at the first entry.
  for (uint64_t cap : {999u, 1000u}) {
    ArchiveReader reader(archive.data(), archive.size());
    ASSERT_TRUE(reader.IsOpen());
    std::u16string name;
    ASSERT_TRUE(reader.NextEntry(name));
    // The reader gives the full path inside the archive. The shortening to a bare name seen in the
    // intake tests happens above this level.
    EXPECT_EQ(name, u"materials/a.txt");
    std::vector<uint8_t> bytes;
    EXPECT_EQ(reader.Extract(bytes, cap), cap == 1000u) << cap;
    // An entry over the cap leaves nothing behind, not its first 999 bytes, so a caller cannot
    // mistake a cut-off entry for a whole one.
    EXPECT_EQ(bytes.size(), cap == 1000u ? 1000u : 0u);
    EXPECT_FALSE(reader.NextEntry(name));
  }
}

}  // namespace
}  // namespace orrery::linker::linker_interface_tests
