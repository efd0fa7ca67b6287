// Drag and drop: clipboard format ids, the application's internal format, the drag detector, and
// the drop target that turns OLE's drag notifications into the drag events 1300, 1301 and 1303.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

#include "uia/monolith/src/event_target.h"

namespace Bk::UIA {

namespace DETAIL {
class WindowImplWin32;
}

// "brellwick.unicodetext" is CF_UNICODETEXT, "brellwick.filelist" CF_HDROP; any other name the id
// the system registers for it.
uint32_t getClipboardFormatId(const std::string& name);
// The application's internal format, registered once per process.
uint32_t registerClipboardFormats();

class ClipBoardFormat {
public:
    virtual ~ClipBoardFormat() = default;
    virtual bool read(HGLOBAL memory) = 0;
    // Null when memory runs out.
    virtual HGLOBAL write() = 0;
};

// A format whose data is a block of bytes.
class RawDataClipBoardFormat : public ClipBoardFormat {
public:
    bool read(HGLOBAL memory) override;
    HGLOBAL write() override;
    virtual bool readBytes(const void* bytes, size_t size) = 0;
    virtual void writeBytes(void* bytes) const = 0;
    virtual size_t size() const = 0;
};

// Two words: the drag's source and the source's window. The words are pointer-sized, so the
// block is as large as the two of them.
class InternalClipBoardFormat : public RawDataClipBoardFormat {
public:
    InternalClipBoardFormat() : formatId(registerClipboardFormats()) {}
    // False for a block shorter than the two words.
    bool readBytes(const void* bytes, size_t size) override;
    void writeBytes(void* bytes) const override;
    size_t size() const override { return sizeof payload; }

    uint32_t getFormatId() const { return formatId; }
    uintptr_t payload[2] = {0, 0};

private:
    uint32_t formatId;
};

class DropTarget {
public:
    // Reads the format from the data object as an HGLOBAL medium; false on any failure.
    static bool acceptFormat(IDataObject* data, InternalClipBoardFormat& format);
};

class DropSource {
public:
    virtual ~DropSource() = default;
    virtual void setAllowedEffects(uint32_t effects) { allowedEffects = effects; }
    uint32_t getAllowedEffects() const { return allowedEffects; }

protected:
    uint32_t reserved[4] = {0, 0, 0, 0};
    uint32_t allowedEffects = 0;
    uint32_t one = 1;
};

// Decides when a press and a move start a drag.
class DragDetector {
public:
    // Answers of handleMouseEvent.
    static constexpr int32_t kNotInterested = 0;
    static constexpr int32_t kArmed = 1;
    static constexpr int32_t kStartDrag = 2;

    explicit DragDetector(int64_t minimumDelayMs = 0) : minimumDelay(minimumDelayMs) {}
    virtual ~DragDetector() = default;
    virtual bool canStartDrag(const MouseEventData&) { return true; }

    // Mouse events 1000 to 1005 with their records.
    int32_t handleMouseEvent(uint32_t type, const void* data);

    void setEnabled(bool on) { enabled = on ? 1 : 0; }
    bool isArmed() const { return startTime != 0; }

private:
    int32_t startX = 0;
    int32_t startY = 0;
    int64_t startTime = 0; // milliseconds of the base library's clock; 0 disarmed
    int64_t minimumDelay;
    uint8_t enabled = 1;
};

// The data of events 1300 and 1301.
struct DragEventData {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t modifiers = 0;
    IDataObject** dataObject = nullptr;
    // The accepting receiver's choice; kFirstTarget with no handler makes the first entry of the
    // target list the handler.
    uint32_t effect = 0;
    uint32_t offeredEffects = 0;
    // The targets that follow the drag (they become the drag listeners).
    std::vector<EventTarget*> targets;
    EventTarget* handler = nullptr;
    uint32_t reserved[4] = {0, 0, 0, 0};

    static constexpr uint32_t kFirstTarget = 0x80000000;
};

namespace DETAIL {

// The drop target of a window created to accept drops. The window owns it: AddRef and Release only
// count.
class DropTargetImplWin32 : public IDropTarget {
public:
    // OLE start-up, the shell's drag image (none here), registration for the window.
    static DropTargetImplWin32* create(WindowImplWin32* window);
    // Releases the interfaces, revokes the registration, ends OLE and frees the object.
    void release(HWND hwnd);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keyState, POINTL point,
                                        DWORD* effect) override;
    HRESULT STDMETHODCALLTYPE DragOver(DWORD keyState, POINTL point, DWORD* effect) override;
    HRESULT STDMETHODCALLTYPE DragLeave() override;
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) override;

    IDropTargetHelper* getDragImage() const { return dragImage; }

private:
    explicit DropTargetImplWin32(WindowImplWin32* window) : window(window) {}
    virtual ~DropTargetImplWin32() = default;
    void dragStep(DWORD keyState, POINTL point, DWORD* effect);
    DragEventData makeRecord(DWORD keyState, POINTL point, DWORD offered);

    IDropTargetHelper* dragImage = nullptr;
    IDataObject* data = nullptr;
    WindowImplWin32* window;
    ULONG references = 0;
};

} // namespace DETAIL

// The drag in progress: its current drop handler with the handler's effect, and the listeners.
struct DragState {
    EventTarget* handler = nullptr;
    uint32_t effect = 0;
    std::vector<EventTarget*> listeners;
};
DragState& getDragState();

} // namespace Bk::UIA
