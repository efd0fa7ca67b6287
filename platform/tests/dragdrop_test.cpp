/*
 * Exercises the platform's OLE drag-and-drop and storage-medium functions through their Windows
 * signatures, with stack-allocated COM objects whose counts and calls the tests read. Each Target
 * appends one line per call to a Log shared through the fixture and answers a fixed effect, and
 * Source advances a script of injected input one step per QueryContinueDrag. A test registers
 * targets on the fixture's windows, presses the left button with press, then calls DoDragDrop,
 * which runs until Source sees Escape or the button up. The resulting Log is compared line by line
 * against the expected call sequence.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bkplatform/keyboard.h"
#include "bkplatform/objects.h"
#include "bkplatform/process.h"
#include "bkplatform/windowing.h"
#include "windows.h"

using namespace Bk::Platform;

namespace {

using Log = std::vector<std::string>;

// A drop target that logs what it is told and answers the effect it is set to.
class Target : public IDropTarget {
public:
    // The Log is held by reference, so it must outlive the target; name_ prefixes every logged
    // line.
    Target(std::string name, Log& log, DWORD answer) : name_(std::move(name)), log_(log), answer_(answer) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        // Only IUnknown and IDropTarget are handed out, each with an AddRef as COM requires;
        // anything else nulls the out pointer.
        if (riid == IID_IUnknown || riid == IID_IDropTarget) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    // Release never deletes, because targets live on the test's stack; the count exists only so
    // tests can read what registration did to it.
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override {
        EXPECT_NE(data, nullptr);
        return answer("enter", keys, pt, effect);
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL pt, DWORD* effect) override {
        return answer("over", keys, pt, effect);
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override {
        log_.push_back(name_ + " leave");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD keys, POINTL pt, DWORD* effect) override {
        return answer("drop", keys, pt, effect);
    }

    ULONG references = 1;

private:
    // Builds one log line, then overwrites the offered effect with the fixed answer; for example
    // DragEnter at 120,120 with the button down and COPY|MOVE offered logs "A enter 120,120 L
    // offered 3".
    HRESULT answer(const char* what, DWORD keys, POINTL pt, DWORD* effect) {
        log_.push_back(name_ + " " + what + " " + std::to_string(pt.x) + "," + std::to_string(pt.y) +
                       ((keys & MK_LBUTTON) ? " L" : "") + ((keys & MK_SHIFT) ? " S" : "") + " offered " +
                       std::to_string(*effect));
        *effect = answer_;
        return S_OK;
    }

    std::string name_;
    Log& log_;
    DWORD answer_;
};

// A source whose every question does the next step of a script (inject input) and answers as
// Windows' default source does: cancel on Escape, drop once the left button is up.
class Source : public IDropSource {
public:
    Source(Log& log, std::vector<std::function<void()>> steps) : log_(log), steps_(std::move(steps)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed counts: the source is never freed through COM and nothing checks its references.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // Escape is checked before the button, and a script step runs only while the button is held; a
    // step that releases the button makes the following call return DRAGDROP_S_DROP.
    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD keys) override {
        if (escape) return DRAGDROP_S_CANCEL;
        if (!(keys & MK_LBUTTON)) return DRAGDROP_S_DROP;
        if (step_ < steps_.size()) steps_[step_++]();
        return S_OK;
    }
    // Logs the effect settled on after each target answer, so "feedback 2" after B enters records
    // B's reduced answer of MOVE.
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD effect) override {
        log_.push_back("feedback " + std::to_string(effect));
        return DRAGDROP_S_USEDEFAULTCURSORS;
    }

private:
    Log& log_;
    std::vector<std::function<void()>> steps_;
    size_t step_ = 0;
};

// Answers nothing; only counts.
class Data : public IDataObject {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // No format is ever available, so a target can only test that a data object was passed.
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC*, STGMEDIUM*) override { return DV_E_FORMATETC; }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC*) override { return DV_E_FORMATETC; }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
};

// An owner whose count shows how often ReleaseStgMedium released it.
class Counted : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    ULONG references = 1;
};

// Two pop-up windows side by side, A at (100, 100) and B at (300, 100), 100 x 100 each, with a
// child C inside B that has no target of its own.
class DragDropTest : public testing::Test {
protected:
    void SetUp() override {
        // OLE is initialised per test and undone in TearDown; drag-and-drop calls depend on it.
        ASSERT_EQ(OleInitialize(nullptr), S_OK);
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"BkDragDropTest";
        ASSERT_NE(RegisterClassW(&wc), 0);
        a = CreateWindowExW(0, wc.lpszClassName, u"A", WS_POPUP | WS_VISIBLE, 100, 100, 100, 100, nullptr, nullptr,
                            nullptr, nullptr);
        b = CreateWindowExW(0, wc.lpszClassName, u"B", WS_POPUP | WS_VISIBLE, 300, 100, 100, 100, nullptr, nullptr,
                            nullptr, nullptr);
        // C sits at offset 10,10 in B, covering screen 310..360 by 110..160, so point 320,120
        // lands in C, which has no target.
        c = CreateWindowExW(0, wc.lpszClassName, u"C", WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, b, nullptr, nullptr,
                            nullptr);
        ASSERT_TRUE(a && b && c);
        // Pumping lets the new windows settle before any input is injected.
        Windowing::pumpUntilIdle();
    }
    void TearDown() override {
        DestroyWindow(a);
        DestroyWindow(b);
        Windowing::pumpUntilIdle();
        UnregisterClassW(u"BkDragDropTest", nullptr);
        OleUninitialize();
        // Clears key state left by tapped keys so later tests start with no key down.
        Keyboard::resetKeyboard();
    }

    // The left button goes down at a point, as the press that starts a drag.
    static void press(POINT at) {
        // The pointer moves before the press so the drag begins at that point, which DragEnter
        // then reports.
        Windowing::movePointer(at);
        Windowing::pressButton(Windowing::MouseButton::Left, at);
        Windowing::pumpUntilIdle();
    }

    HWND a = nullptr, b = nullptr, c = nullptr;
    Log log;
    Data data;
};

} // namespace

TEST_F(DragDropTest, RegistrationHoldsTheTarget) {
    Target target("A", log, DROPEFFECT_COPY);
    EXPECT_EQ(RegisterDragDrop(a, &target), S_OK);
    // Registration adds one reference, raising the count from 1 to 2; revoking drops it back to 1.
    EXPECT_EQ(target.references, 2u);
    EXPECT_EQ(registeredDropTargets(), 1u);
    EXPECT_EQ(RegisterDragDrop(a, &target), DRAGDROP_E_ALREADYREGISTERED);
    // A value that names no window is refused before the target is touched.
    EXPECT_EQ(RegisterDragDrop(reinterpret_cast<HWND>(static_cast<uintptr_t>(0x12345)), &target),
              DRAGDROP_E_INVALIDHWND);
    EXPECT_EQ(RevokeDragDrop(a), S_OK);
    EXPECT_EQ(target.references, 1u);
    EXPECT_EQ(RevokeDragDrop(a), DRAGDROP_E_NOTREGISTERED);
    EXPECT_EQ(registeredDropTargets(), 0u);

    // Without OLE on the thread, as on Windows.
    OleUninitialize();
    // With OLE uninitialised on the thread, registration fails with E_OUTOFMEMORY; OLE is then
    // reinitialised for TearDown.
    EXPECT_EQ(RegisterDragDrop(a, &target), E_OUTOFMEMORY);
    EXPECT_EQ(OleInitialize(nullptr), S_OK);

    // The shell's drag-image helper does not exist here.
    void* helper = &target;
    EXPECT_EQ(CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IDropTargetHelper, &helper),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(helper, nullptr);
}

TEST_F(DragDropTest, TheTargetUnderThePointerFollowsTheDrag) {
    Target targetA("A", log, DROPEFFECT_COPY);
    Target targetB("B", log, DROPEFFECT_MOVE | DROPEFFECT_LINK);
    ASSERT_EQ(RegisterDragDrop(a, &targetA), S_OK);
    ASSERT_EQ(RegisterDragDrop(b, &targetB), S_OK);
    press({120, 120});
    Source source(log, {
                           [] { Windowing::movePointer({130, 140}); },
                           [] { Windowing::movePointer({320, 120}); }, // into C, whose parent B takes it
                           [] { Windowing::releaseButton(Windowing::MouseButton::Left, {321, 121}); },
                       });
    // Sentinel that shows whether DoDragDrop wrote the effect.
    DWORD effect = 0xFF;
    EXPECT_EQ(DoDragDrop(&data, &source, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect), DRAGDROP_S_DROP);
    // B answers MOVE|LINK and the source allows COPY|MOVE; their overlap is MOVE alone.
    EXPECT_EQ(effect, DROPEFFECT_MOVE); // B's answer within what the source allows
    // Trace: entry at the press point over A, a move to 130,140 still over A, a move to 320,120
    // that leaves A and enters B through C, then the release at 321,121, reported over B without L
    // and dropped; "offered 3" is COPY|MOVE throughout.
    EXPECT_EQ(log, (Log{"A enter 120,120 L offered 3", "feedback 1", "A over 130,140 L offered 3", "feedback 1",
                        "A leave", "B enter 320,120 L offered 3", "feedback 2", "B over 321,121 offered 3",
                        "feedback 2", "B drop 321,121 offered 3"}));
    // The pointer's messages were the drag's: nothing is left for the windows.
    MSG msg;
    // Every pointer message injected during the drag was consumed by it, so none is queued for the
    // windows.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_NOREMOVE));
    EXPECT_EQ(RevokeDragDrop(a), S_OK);
    EXPECT_EQ(RevokeDragDrop(b), S_OK);
}

TEST_F(DragDropTest, NoAcceptanceOrEscapeCancels) {
    Target refusing("A", log, DROPEFFECT_NONE);
    ASSERT_EQ(RegisterDragDrop(a, &refusing), S_OK);
    press({120, 120});
    Source release(log, {[] { Windowing::releaseButton(Windowing::MouseButton::Left, {121, 120}); }});
    DWORD effect = 0xFF;
    // A target that answers NONE turns the button release into a cancel instead of a drop.
    EXPECT_EQ(DoDragDrop(&data, &release, DROPEFFECT_COPY, &effect), DRAGDROP_S_CANCEL);
    EXPECT_EQ(effect, 0xFFu); // set only for a drop
    EXPECT_EQ(log.back(), "A leave");
    // Drop is never called on a cancelled drag.
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.find("drop") != l.npos; }), 0);

    log.clear();
    press({150, 150});
    // The button stays down here, so only the tapped key can end this drag, and a cancel is
    // expected.
    Source escape(log, {[] { Keyboard::tapKey(0x01); }});
    EXPECT_EQ(DoDragDrop(&data, &escape, DROPEFFECT_COPY, &effect), DRAGDROP_S_CANCEL);
    EXPECT_EQ(log.back(), "A leave");
    // The cancel leaves the left button down; releasing and pumping it keeps that input from
    // reaching later checks or TearDown.
    Windowing::releaseButton(Windowing::MouseButton::Left, {150, 150});
    Windowing::pumpUntilIdle();
    EXPECT_EQ(RevokeDragDrop(a), S_OK);
}

TEST(StorageMedium, ReleasedByItsKindOrThroughItsOwner) {
    // A baseline count of heap blocks, so the release of an HGLOBAL medium shows up as the count
    // returning to it.
    const size_t blocks = heapBlocks();
    STGMEDIUM medium{};
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = GlobalAlloc(GMEM_FIXED, 8);
    ReleaseStgMedium(&medium);
    EXPECT_EQ(heapBlocks(), blocks);
    // Releasing resets the medium's kind to TYMED_NULL.
    EXPECT_EQ(medium.tymed, TYMED_NULL);

    // With an owner the data is the owner's: only the owner is released.
    Counted owner;
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = GlobalAlloc(GMEM_FIXED, 8);
    // With an owner set, ReleaseStgMedium releases only the owner and leaves the block allocated,
    // so the test frees it itself.
    medium.pUnkForRelease = &owner;
    HGLOBAL kept = medium.hGlobal;
    ReleaseStgMedium(&medium);
    // The owner started at 1, so a single Release brings it to 0.
    EXPECT_EQ(owner.references, 0u);
    EXPECT_EQ(GlobalSize(kept), 8u);
    GlobalFree(kept);

    struct Stream : IStream {
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
        ULONG STDMETHODCALLTYPE Release() override { return --references; }
        ULONG references = 1;
    } stream;
    medium.tymed = TYMED_ISTREAM;
    medium.pstm = &stream;
    // A stream medium is released through the stream's own Release, taking its count from 1 to 0.
    ReleaseStgMedium(&medium);
    EXPECT_EQ(stream.references, 0u);
}
