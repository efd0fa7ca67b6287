// Clipboard formats, the drag detector and the drop target's drag events.
#include <cstring>

#include "bkplatform/process.h"
#include "layer_fixture.h"
#include "uia/monolith/src/drag_drop.h"

using namespace LayerTesting;
using namespace Bk::Platform;
namespace UIA = Bk::UIA;

namespace {

// Registered clipboard formats lie at 0xC000 and above; a second registration returns the same id.
// The two standard names map to built-in formats, and any other name is registered through
// RegisterClipboardFormatA and gets an id distinct from the internal one.
TEST(ClipboardFormatTest, TheInternalFormatIsRegisteredOnce) {
    const uint32_t id = UIA::registerClipboardFormats();
    EXPECT_GE(id, 0xC000u);
    EXPECT_EQ(UIA::registerClipboardFormats(), id);
    EXPECT_EQ(UIA::getClipboardFormatId("brellwick.unicodetext"), CF_UNICODETEXT);
    EXPECT_EQ(UIA::getClipboardFormatId("brellwick.filelist"), CF_HDROP);
    EXPECT_EQ(UIA::getClipboardFormatId("brellwick.other"), RegisterClipboardFormatA("Brellwick.Other"));
    EXPECT_NE(UIA::getClipboardFormatId("brellwick.other"), id);
}

// write() allocates a block of exactly size() bytes, and read() restores both 64-bit words from
// it.
TEST(ClipboardFormatTest, TheInternalFormatRoundTripsItsWords) {
    UIA::InternalClipBoardFormat out;
    out.payload[0] = 0x1122334455667788u;
    out.payload[1] = 0x0102030405060708u;
    HGLOBAL memory = out.write();
    ASSERT_TRUE(memory);
    EXPECT_EQ(GlobalSize(memory), out.size());
    UIA::InternalClipBoardFormat in;
    ASSERT_TRUE(in.read(memory));
    EXPECT_EQ(in.payload[0], out.payload[0]);
    EXPECT_EQ(in.payload[1], out.payload[1]);
    GlobalFree(memory);
    // A block too short for both words is refused, not read past.
    HGLOBAL shortBlock = GlobalAlloc(GMEM_FIXED, 4);
    EXPECT_FALSE(in.read(shortBlock));
    GlobalFree(shortBlock);
}

// ---- the drag detector -----------------------------------------------------------------------

struct DetectorTest : ::testing::Test {
    // The clock member is built before SetUp runs, so this advance acts on the manual clock.
    void SetUp() override { advanceClock(std::chrono::milliseconds(1000)); }
    ScopedClock clock{ClockMode::Manual};
    // The 100 matches the wait after which a move first counts as late enough.
    UIA::DragDetector detector{100};

    // The detector's results in these tests are 0 when not armed, 1 while armed and waiting, and 2
    // when a drag starts.
    int32_t press(int32_t x, int32_t y, int32_t action = UIA::kActionPress,
                  int32_t button = UIA::kButtonLeft) {
        UIA::MouseEventData data{x, y, 0, button, action};
        return detector.handleMouseEvent(UIA::kEventMouseButton, &data);
    }
    int32_t move(int32_t x, int32_t y, uint32_t type = UIA::kEventMouseMove) {
        UIA::MouseMoveEventData data{x, y, 0};
        return detector.handleMouseEvent(type, &data);
    }
};

// Trace from the press at (10,10): (12,11) is 4+1=5 away, too near; (12,12) is 8 away but no time
// has passed; after 100 ms, (11,12) is 1+4=5, too near again; a captured move to (12,12) at 8
// starts the drag and disarms, so later moves return 0.
TEST_F(DetectorTest, ALeftPressAndAFarEnoughLateEnoughMoveStartADrag) {
    EXPECT_EQ(press(10, 10), 1);
    EXPECT_EQ(move(12, 11), 1) << "squared distance 5";
    EXPECT_EQ(move(12, 12), 1) << "far enough, too soon";
    advanceClock(std::chrono::milliseconds(100));
    EXPECT_EQ(move(11, 12), 1) << "late enough, too near";
    EXPECT_EQ(move(12, 12, UIA::kEventMouseCapturedMove), 2) << "squared distance 8";
    EXPECT_FALSE(detector.isArmed());
    EXPECT_EQ(move(40, 40), 0);
}

// Double-clicks and right presses never arm; while armed, wheel and enter events keep the state,
// raw and leave events clear it. Disabling stops a press from arming, and an override of
// canStartDrag refuses it.
TEST_F(DetectorTest, OtherEventsDisarmOrKeepTheState) {
    EXPECT_EQ(press(0, 0, UIA::kActionDoubleClick), 0);
    EXPECT_FALSE(detector.isArmed());
    EXPECT_EQ(press(0, 0, UIA::kActionPress, UIA::kButtonRight), 0);
    EXPECT_FALSE(detector.isArmed());

    ASSERT_EQ(press(0, 0), 1);
    UIA::MouseWheelEventData wheel{};
    EXPECT_EQ(detector.handleMouseEvent(UIA::kEventMouseWheel, &wheel), 0);
    EXPECT_EQ(move(0, 0, UIA::kEventMouseEnter), 0);
    EXPECT_TRUE(detector.isArmed()) << "the wheel and entering keep it armed";
    EXPECT_EQ(detector.handleMouseEvent(UIA::kEventMouseRaw, &wheel), 0);
    EXPECT_EQ(move(0, 0, UIA::kEventMouseLeave), 0);
    EXPECT_FALSE(detector.isArmed());

    detector.setEnabled(false);
    EXPECT_EQ(press(0, 0), 0);
    detector.setEnabled(true);
    struct Refusing : UIA::DragDetector {
        bool canStartDrag(const UIA::MouseEventData&) override { return false; }
    } refusing;
    UIA::MouseEventData data{0, 0, 0, UIA::kButtonLeft, UIA::kActionPress};
    EXPECT_EQ(refusing.handleMouseEvent(UIA::kEventMouseButton, &data), 0);
}

// ---- the drop target ---------------------------------------------------------------------------

// A data object offering one HGLOBAL block of a format, or a stream.
class FakeData : public IDataObject {
public:
    // Zero offers no format at all, because QueryGetData then refuses every request.
    uint32_t format = 0;
    std::vector<uint8_t> bytes;
    bool asStream = false;
    // Starts at 1 for the test's own hold; AddRef and Release count up and down, so a value of 1
    // after a drag means every hold taken was released.
    int references = 1;
    int streamReleases = 0;

    struct Stream : IStream {
        FakeData* owner;
        explicit Stream(FakeData* owner) : owner(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
        // Each release is counted on the owner, which lets a test check that the stream was
        // released once.
        ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(++owner->streamReleases); }
    } stream{this};

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
    // Only a request that QueryGetData accepts gets data; with asStream set it returns a stream
    // medium even though an HGLOBAL was asked for, so the caller must release the medium by its
    // actual tymed.
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* wanted, STGMEDIUM* medium) override {
        if (QueryGetData(wanted) != S_OK) return DV_E_FORMATETC;
        *medium = STGMEDIUM{};
        if (asStream) {
            medium->tymed = TYMED_ISTREAM;
            medium->pstm = &stream;
            return S_OK;
        }
        medium->tymed = TYMED_HGLOBAL;
        // A GMEM_FIXED handle is the block's address, so it can be copied into directly.
        medium->hGlobal = GlobalAlloc(GMEM_FIXED, bytes.size());
        std::memcpy(medium->hGlobal, bytes.data(), bytes.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* wanted) override {
        // Accepts only the offered format, as HGLOBAL, content aspect, lindex -1.
        return format && wanted->cfFormat == format && wanted->tymed == TYMED_HGLOBAL &&
                       wanted->dwAspect == DVASPECT_CONTENT && wanted->lindex == -1
                   ? S_OK
                   : DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

    // Serializes the two payload words exactly as the internal format writes them, under its
    // registered id.
    void offerInternal(uintptr_t source, HWND window) {
        UIA::InternalClipBoardFormat internal;
        internal.payload[0] = source;
        internal.payload[1] = reinterpret_cast<uintptr_t>(window);
        format = internal.getFormatId();
        bytes.resize(internal.size());
        internal.writeBytes(bytes.data());
    }
};

// Both words are read back from an HGLOBAL medium; a stream medium is refused and released once,
// and a zero format is refused.
TEST(AcceptFormatTest, OnlyAnHGlobalMediumIsRead) {
    FakeData data;
    data.offerInternal(0x1234, reinterpret_cast<HWND>(0x5678));
    UIA::InternalClipBoardFormat format;
    ASSERT_TRUE(UIA::DropTarget::acceptFormat(&data, format));
    EXPECT_EQ(format.payload[0], 0x1234u);
    EXPECT_EQ(format.payload[1], 0x5678u);
    data.asStream = true;
    EXPECT_FALSE(UIA::DropTarget::acceptFormat(&data, format));
    EXPECT_EQ(data.streamReleases, 1) << "the stream is released as a stream";
    data.format = 0;
    EXPECT_FALSE(UIA::DropTarget::acceptFormat(&data, format));
}

struct DragRecorder : UIA::EventTarget {
    std::vector<uint32_t> events, notes;
    bool handleEvent(uint32_t type, void*) override {
        events.push_back(type);
        return true;
    }
    // Notifications sent to listeners land in notes, separate from the handled events.
    void handleEvent2(uint32_t type, void*) override { notes.push_back(type); }
};

class DropTargetTest : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        // The window's rectangle starts at (100,100), so a screen point of (150,130) reaches the
        // handler as (50,30) in client coordinates.
        auto record = clientRecord(200, 100, 0x80 | UIA::WindowCreationRecord::kAcceptDrops);
        record.contentFlags |= UIA::WindowCreationRecord::kPositionGiven;
        record.rect = {100, 100, 300, 200};
        window = &makeWindow(record);
        // Each drag-over records its point; with no acceptor set it answers false, otherwise it
        // fills in the handler, effect and listeners.
        window->answer = [this](uint32_t type, void* data) {
            if (type != UIA::kEventDragOver) return false;
            auto* record = static_cast<UIA::DragEventData*>(data);
            offered.push_back({record->x, record->y});
            if (!accept) return false;
            record->handler = accept;
            record->effect = effect;
            record->targets = listeners;
            return true;
        };
        target = window->getWin32Impl()->getDropTarget();
        ASSERT_NE(target, nullptr);
    }
    void TearDown() override {
        // The drag state is global, so it is reset here to keep a test that ends mid-drag from
        // leaving a handler behind for the next one.
        UIA::getDragState() = {};
        LayerTest::TearDown();
    }

    TestWindow* window = nullptr;
    UIA::DETAIL::DropTargetImplWin32* target = nullptr;
    UIA::EventTarget* accept = nullptr;
    uint32_t effect = DROPEFFECT_COPY;
    std::vector<UIA::EventTarget*> listeners;
    std::vector<std::pair<int32_t, int32_t>> offered;
    FakeData data;
};

// With no acceptor both DragEnter and Drop answer DROPEFFECT_NONE, and the data object's count
// returns to 1.
TEST_F(DropTargetTest, ADragNobodyAcceptsEndsWithoutADrop) {
    EXPECT_EQ(target->getDragImage(), nullptr) << "no shell drag image here";
    DWORD answer = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    target->DragEnter(&data, 0, {150, 130}, &answer);
    EXPECT_EQ(answer, DROPEFFECT_NONE);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0], (std::pair<int32_t, int32_t>{50, 30})) << "in client coordinates";
    answer = DROPEFFECT_COPY;
    target->Drop(&data, 0, {150, 130}, &answer);
    EXPECT_EQ(answer, DROPEFFECT_NONE);
    EXPECT_EQ(data.references, 1) << "every hold released";
}

// When the acceptor changes from a to b, a receives DragLeave and the previous step's listeners
// are told of the drag-over. The drop then gives b Drop followed by DragLeave and clears the
// handler and listeners.
TEST_F(DropTargetTest, MovingBetweenAcceptorsTellsTheFirstItWasLeft) {
    DragRecorder a, b, listener;
    listeners = {&listener};
    accept = &a;
    DWORD answer = DROPEFFECT_COPY;
    target->DragEnter(&data, MK_SHIFT, {150, 130}, &answer);
    EXPECT_EQ(answer, DROPEFFECT_COPY);
    EXPECT_EQ(UIA::getDragState().handler, &a);
    accept = &b;
    answer = DROPEFFECT_COPY;
    target->DragOver(0, {160, 130}, &answer);
    EXPECT_EQ(a.events, (std::vector<uint32_t>{UIA::kEventDragLeave}));
    EXPECT_EQ(listener.notes, (std::vector<uint32_t>{UIA::kEventDragOver}))
        << "the listeners of the step before";
    answer = DROPEFFECT_COPY;
    target->Drop(&data, 0, {160, 130}, &answer);
    EXPECT_EQ(b.events, (std::vector<uint32_t>{UIA::kEventDrop, UIA::kEventDragLeave}));
    EXPECT_EQ(answer, DROPEFFECT_COPY);
    EXPECT_EQ(UIA::getDragState().handler, nullptr);
    EXPECT_TRUE(UIA::getDragState().listeners.empty());
    EXPECT_EQ(data.references, 1);
}

// With a zero effect the drop is not delivered; the handler receives only DragLeave.
TEST_F(DropTargetTest, ADropWithoutEffectOnlyLeaves) {
    DragRecorder a;
    accept = &a;
    effect = 0;
    DWORD answer = DROPEFFECT_COPY;
    target->DragEnter(&data, 0, {150, 130}, &answer);
    target->Drop(&data, 0, {150, 130}, &answer);
    EXPECT_EQ(a.events, (std::vector<uint32_t>{UIA::kEventDragLeave}));
}

// kFirstTarget makes the first listed target the handler, with the stored effect left at 0.
TEST_F(DropTargetTest, TheFirstTargetOfTheListCanBeAskedFor) {
    DragRecorder first;
    window->answer = [&](uint32_t type, void* data) {
        if (type != UIA::kEventDragOver) return false;
        auto* record = static_cast<UIA::DragEventData*>(data);
        record->targets = {&first};
        record->effect = UIA::DragEventData::kFirstTarget;
        return true;
    };
    DWORD answer = DROPEFFECT_COPY;
    target->DragEnter(&data, 0, {150, 130}, &answer);
    EXPECT_EQ(UIA::getDragState().handler, &first);
    EXPECT_EQ(UIA::getDragState().effect, 0u);
    target->DragLeave();
    EXPECT_EQ(first.events, (std::vector<uint32_t>{UIA::kEventDragLeave}));
}

// The internal format naming another window is never offered to the window, so the answer is
// DROPEFFECT_NONE; when it names this window it is offered and accepted.
TEST_F(DropTargetTest, OurOwnFormatFromAnotherWindowIsNotOffered) {
    DragRecorder a;
    accept = &a;
    data.offerInternal(0x1, reinterpret_cast<HWND>(0x4242));
    DWORD answer = DROPEFFECT_COPY;
    target->DragEnter(&data, 0, {150, 130}, &answer);
    EXPECT_EQ(answer, DROPEFFECT_NONE);
    EXPECT_TRUE(offered.empty());
    data.offerInternal(0x1, window->getHandle());
    answer = DROPEFFECT_COPY;
    target->DragOver(0, {150, 130}, &answer);
    EXPECT_EQ(answer, DROPEFFECT_COPY) << "from this very window it is offered";
    // The leave ends the drag that was accepted.
    target->DragLeave();
}

} // namespace
