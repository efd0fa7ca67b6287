/*
 * Turns OLE's drag notifications into drag events and decides when a mouse gesture starts a drag.
 * Each DragEnter or DragOver builds a record in client coordinates and offers it as 1300 to the
 * window's owner and to the current listeners. The answer chooses a handler and effect, which a
 * process-wide DragState keeps between notifications. Drop sends 1301 to that stored handler with
 * its stored effect, then 1303, and clears the state. The internal format carries a source and its
 * window, so a drag of this format is offered only in its own window.
 */
#include "uia/monolith/src/drag_drop.h"

#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "common/threads.h"
#include "uia/monolith/src/window_impl.h"

namespace Bk::UIA {

uint32_t getClipboardFormatId(const std::string& name) {
    // The two special names map to predefined formats. Any other name, including the internal one,
    // is registered, and the system gives the same id each time for the same name.
    if (name == "brellwick.unicodetext") return CF_UNICODETEXT;
    if (name == "brellwick.filelist") return CF_HDROP;
    return RegisterClipboardFormatA(name.c_str());
}

uint32_t registerClipboardFormats() {
    // The local static runs the lambda once. The name embeds the address of `unique`.
    static const uint32_t id = [] {
        static const char unique = 0;
        return getClipboardFormatId("brellwick." + fmt::format("application.internalclipboardformat.{0}",
                                                               reinterpret_cast<uintptr_t>(&unique)));
    }();
    return id;
}

bool RawDataClipBoardFormat::read(HGLOBAL memory) {
    const void* bytes = GlobalLock(memory);
    if (!bytes) return false;
    // GlobalSize can exceed the size that was allocated, so readBytes receives the block's full
    // length and checks only a minimum.
    const bool result = readBytes(bytes, GlobalSize(memory));
    GlobalUnlock(memory);
    return result;
}

HGLOBAL RawDataClipBoardFormat::write() {
    // GMEM_FIXED makes the handle a pointer to the memory, so writeBytes writes through it without
    // locking.
    HGLOBAL memory = GlobalAlloc(GMEM_FIXED, size());
    if (memory) writeBytes(memory);
    return memory;
}

bool InternalClipBoardFormat::readBytes(const void* bytes, size_t length) {
    // A short block fails without touching payload, which keeps its zeros.
    if (length < sizeof payload) return false;
    std::memcpy(payload, bytes, sizeof payload);
    return true;
}

void InternalClipBoardFormat::writeBytes(void* bytes) const {
    std::memcpy(bytes, payload, sizeof payload);
}

bool DropTarget::acceptFormat(IDataObject* data, InternalClipBoardFormat& format) {
    if (!data) return false;
    FORMATETC wanted{static_cast<CLIPFORMAT>(format.getFormatId()), nullptr, DVASPECT_CONTENT, -1,
                     TYMED_HGLOBAL};
    if (data->QueryGetData(&wanted) != S_OK) return false;
    STGMEDIUM medium{};
    if (data->GetData(&wanted, &medium) != S_OK) return false;
    bool result = false;
    if (medium.tymed == TYMED_HGLOBAL) {
        result = format.read(medium.hGlobal);
        // When pUnkForRelease is set, the memory belongs to the source and only that interface is
        // released. Otherwise the receiver frees the memory.
        if (medium.pUnkForRelease)
            medium.pUnkForRelease->Release();
        else
            GlobalFree(medium.hGlobal);
    } else {
        // Another kind of medium is released by its kind, never freed as memory.
        ReleaseStgMedium(&medium);
    }
    return result;
}

int32_t DragDetector::handleMouseEvent(uint32_t type, const void* data) {
    if (type < kEventMouseButton || type > kEventMouseLeave || !data) return kNotInterested;
    switch (type) {
    case kEventMouseButton: {
        const auto& press = *static_cast<const MouseEventData*>(data);
        // Only an accepted left press arms. Any other button event, a press while disabled, or a
        // press refused by canStartDrag disarms.
        if (enabled && press.button == kButtonLeft && press.action == kActionPress && canStartDrag(press)) {
            startX = press.x;
            startY = press.y;
            startTime = Bk::GP::Clock::toMilliseconds(Bk::GP::Clock::now());
            return kArmed;
        }
        startTime = 0;
        return kNotInterested;
    }
    case kEventMouseCapturedMove:
    case kEventMouseMove: {
        if (!startTime) return kNotInterested;
        const auto& move = *static_cast<const MouseMoveEventData*>(data);
        const int64_t dx = move.x - startX, dy = move.y - startY;
        const int64_t now = Bk::GP::Clock::toMilliseconds(Bk::GP::Clock::now());
        // The squared distance must be at least 8: a move of (2, 2) gives 8 and starts the drag,
        // while (2, 1) gives 5 and stays armed. The delay since the press must also have passed.
        // Starting disarms, so one press starts one drag.
        if (dx * dx + dy * dy >= 8 && now - startTime >= minimumDelay) {
            startTime = 0;
            return kStartDrag;
        }
        return kArmed;
    }
    case kEventMouseLeave:
        startTime = 0;
        return kNotInterested;
    default:
        return kNotInterested;
    }
}

DragState& getDragState() {
    // One state for the process, shared by every window's drop target.
    static DragState state;
    return state;
}

namespace DETAIL {

namespace {

uint32_t modifiersOf(DWORD keyState) {
    uint32_t modifiers = 0;
    if (keyState & MK_SHIFT) modifiers |= kModifierShift;
    if (keyState & MK_CONTROL) modifiers |= kModifierControl;
    if (keyState & MK_ALT) modifiers |= kModifierAlt;
    return modifiers;
}

// The event to the receiver, whose answer counts, then to every drag listener.
bool sendDragEvent(EventTarget* receiver, uint32_t type, DragEventData& record,
                   const std::vector<EventTarget*>& listeners) {
    // Listeners are told through sendEvent2, whose answer is discarded; only the receiver decides.
    const bool answer = receiver && receiver->sendEvent(type, &record);
    for (EventTarget* listener : listeners)
        listener->sendEvent2(type, &record);
    return answer;
}

} // namespace

DropTargetImplWin32* DropTargetImplWin32::create(WindowImplWin32* window) {
    auto* target = new DropTargetImplWin32(window);
    // Paired with OleUninitialize in release. The drag-image helper is optional and stays null
    // when it cannot be created.
    OleInitialize(nullptr);
    void* helper = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IDropTargetHelper,
                                   &helper)))
        target->dragImage = static_cast<IDropTargetHelper*>(helper);
    RegisterDragDrop(window->getHandle(), target);
    return target;
}

void DropTargetImplWin32::release(HWND hwnd) {
    if (dragImage) dragImage->Release();
    if (data) data->Release();
    dragImage = nullptr;
    data = nullptr;
    RevokeDragDrop(hwnd);
    OleUninitialize();
    // The object deletes itself, so this must be the last call on it.
    delete this;
}

HRESULT DropTargetImplWin32::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (IsEqualIID(riid, IID_IDropTarget) || IsEqualIID(riid, IID_IUnknown)) {
        *object = static_cast<IDropTarget*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

DragEventData DropTargetImplWin32::makeRecord(DWORD keyState, POINTL point, DWORD offered) {
    POINT client{point.x, point.y};
    if (HWND hwnd = window->getHandle()) ScreenToClient(hwnd, &client);
    DragEventData record;
    record.x = client.x;
    record.y = client.y;
    record.modifiers = modifiersOf(keyState);
    // Points at the member rather than copying its value, so a receiver sees whichever data object
    // the target holds when it reads.
    record.dataObject = &data;
    record.offeredEffects = offered;
    return record;
}

HRESULT DropTargetImplWin32::DragEnter(IDataObject* dataObject, DWORD keyState, POINTL point, DWORD* effect) {
    if (dragImage) {
        POINT screen{point.x, point.y};
        dragImage->DragEnter(window->getHandle(), dataObject, &screen, effect ? *effect : 0);
    }
    // AddRef comes before releasing the old object, so entering again with the same object does
    // not drop its count to zero.
    if (dataObject) dataObject->AddRef();
    if (data) data->Release();
    data = dataObject;
    dragStep(keyState, point, effect);
    return S_OK;
}

HRESULT DropTargetImplWin32::DragOver(DWORD keyState, POINTL point, DWORD* effect) {
    if (dragImage) {
        POINT screen{point.x, point.y};
        dragImage->DragOver(&screen, effect ? *effect : 0);
    }
    dragStep(keyState, point, effect);
    return S_OK;
}

void DropTargetImplWin32::dragStep(DWORD keyState, POINTL point, DWORD* effect) {
    // The extra reference keeps the object alive for the whole step, even if a receiver ends the
    // drag and releases `data`.
    IDataObject* held = data;
    if (held) held->AddRef();
    DragEventData record = makeRecord(keyState, point, effect ? *effect : 0);
    DragState& state = getDragState();
    EventTarget* previous = state.handler;
    // The handler is cleared before sending, so only this step's answer can set a handler.
    state.handler = nullptr;

    InternalClipBoardFormat internal;
    const bool fromThisProgram = DropTarget::acceptFormat(held, internal);
    // A drag of our own format that belongs to another window is not offered here.
    const auto sourceWindow = reinterpret_cast<HWND>(internal.payload[1]);
    bool accepted = false;
    // The event is sent when the data lacks the internal format, names no window, or comes from
    // this very window.
    if (!(fromThisProgram && sourceWindow && sourceWindow != window->getHandle())) {
        WindowBase* owner = window->getOwner();
        accepted = sendDragEvent(owner, kEventDragOver, record, state.listeners);
    }
    if (accepted) {
        if (record.handler) {
            state.handler = record.handler;
            // The top bit is a marker, not an effect: a handler answering 0x80000001 leaves effect
            // 1 stored.
            state.effect = record.effect & ~DragEventData::kFirstTarget;
        } else if (record.effect == DragEventData::kFirstTarget && !record.targets.empty()) {
            state.handler = record.targets.front();
            state.effect = 0;
        }
    }
    // A handler that has lost the drag gets 1303 before the listeners are replaced.
    if (previous && previous != state.handler) previous->sendEvent(kEventDragLeave, &record);
    state.listeners = record.targets;
    // A refused offer reports no effect to OLE, whatever the record holds.
    if (effect) *effect = accepted ? record.effect : DROPEFFECT_NONE;
    if (held) held->Release();
}

HRESULT DropTargetImplWin32::DragLeave() {
    if (dragImage) dragImage->DragLeave();
    DragState& state = getDragState();
    EventTarget* handler = state.handler;
    state.handler = nullptr;
    state.effect = 0;
    DragEventData record = makeRecord(0, {0, 0}, 0);
    // The listeners are copied so that receivers which change the shared list do not disturb the
    // loop.
    const std::vector<EventTarget*> listeners = state.listeners;
    sendDragEvent(handler, kEventDragLeave, record, listeners);
    if (data) data->Release();
    data = nullptr;
    return S_OK;
}

HRESULT DropTargetImplWin32::Drop(IDataObject* dataObject, DWORD keyState, POINTL point, DWORD* effect) {
    if (dragImage) {
        POINT screen{point.x, point.y};
        dragImage->Drop(dataObject, &screen, effect ? *effect : 0);
    }
    DragState& state = getDragState();
    DragEventData record = makeRecord(keyState, point, effect ? *effect : 0);
    EventTarget* handler = state.handler;
    const uint32_t stored = state.effect;
    state.handler = nullptr;
    const std::vector<EventTarget*> listeners = state.listeners;
    if (handler) {
        record.effect = stored;
        // A stored effect of 0 sends no 1301; the handler still gets 1303 to end the drag.
        if (stored != 0) sendDragEvent(handler, kEventDrop, record, listeners);
        sendDragEvent(handler, kEventDragLeave, record, listeners);
    }
    if (effect) *effect = handler ? stored : DROPEFFECT_NONE;
    state.effect = 0;
    state.listeners.clear();
    if (data) data->Release();
    data = nullptr;
    return S_OK;
}

} // namespace DETAIL
} // namespace Bk::UIA
