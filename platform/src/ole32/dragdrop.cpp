// Drag and drop inside the process: drop targets by window, the modal drag, storage media.
#include <map>
#include <mutex>

#include "bkplatform/diagnostics.h"
#include "bkplatform/objects.h"
#include "win32/kernel32.h"
#include "win32/ole32.h"

namespace {

struct Targets {
    std::mutex lock;
    // Holds one reference per registered target: RegisterDragDrop adds it and RevokeDragDrop
    // releases it.
    std::map<HWND, IDropTarget*> byWindow;
};

Targets& targets() {
    static Targets t;
    return t;
}

IDropTarget* targetOf(HWND hwnd) {
    std::lock_guard g(targets().lock);
    auto found = targets().byWindow.find(hwnd);
    // The lock covers only the lookup; no reference is added for the caller.
    return found == targets().byWindow.end() ? nullptr : found->second;
}

// The window under the point, or its nearest ancestor, that has a drop target.
HWND targetWindowAt(POINT screen) {
    const HWND desktop = GetDesktopWindow();
    // Climbs from the window under the point through its parents and stops at the desktop, which
    // is never returned.
    for (HWND hwnd = WindowFromPoint(screen); hwnd && hwnd != desktop; hwnd = GetAncestor(hwnd, GA_PARENT))
        if (targetOf(hwnd)) return hwnd;
    return nullptr;
}

DWORD keyState() {
    // The high bit of GetKeyState marks a key or button as down; the result uses the MK_ flags
    // that sources and targets receive.
    auto down = [](int vk) { return (GetKeyState(vk) & 0x8000) != 0; };
    DWORD state = 0;
    if (down(VK_LBUTTON)) state |= MK_LBUTTON;
    if (down(VK_RBUTTON)) state |= MK_RBUTTON;
    if (down(VK_MBUTTON)) state |= MK_MBUTTON;
    if (down(VK_SHIFT)) state |= MK_SHIFT;
    if (down(VK_CONTROL)) state |= MK_CONTROL;
    if (down(VK_MENU)) state |= MK_ALT;
    return state;
}

// One drag: where the pointer is, which target it is over and what that target last answered.
class Drag {
public:
    Drag(IDataObject* data, IDropSource* source, DWORD allowed) : data_(data), source_(source), allowed_(allowed) {
        GetCursorPos(&point_);
        keys_ = keyState();
    }

    HRESULT run(DWORD* effect) {
        // Entered before the source is first asked, so a target already under the pointer gets
        // DragEnter at once.
        follow();
        for (;;) {
            const HRESULT answer = source_->QueryContinueDrag(escape_ ? TRUE : FALSE, keys_);
            if (answer == DRAGDROP_S_DROP) return drop(effect);
            // Any answer other than drop or continue cancels after leaving the current target;
            // *effect is not written on cancel.
            if (answer != S_OK) {
                leave();
                return DRAGDROP_S_CANCEL;
            }
            if (!nextInput()) {
                leave();
                return DRAGDROP_S_CANCEL;
            }
            follow();
        }
    }

private:
    // Takes the input that arrived, dispatching everything else; false when the loop must end
    // (WM_QUIT, which stays for the caller's loop).
    bool nextInput() {
        for (;;) {
            bool input = false;
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    // Posted again so the caller's own loop still receives it after the drag ends.
                    PostQuitMessage(static_cast<int>(msg.wParam));
                    return false;
                }
                // Pointer and key messages are consumed, not dispatched; only their position and
                // Escape matter here.
                if (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST) {
                    point_ = msg.pt;
                    input = true;
                } else if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) {
                    if ((msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) && msg.wParam == VK_ESCAPE)
                        escape_ = true;
                    input = true;
                } else {
                    TranslateMessage(&msg);
                    DispatchMessageW(&msg);
                }
            }
            if (input) {
                keys_ = keyState();
                return true;
            }
            // Nothing that moves the drag arrived, so block until a new message, then drain again.
            WaitMessage();
        }
    }

    // The pointer moved or the keys changed: enter, leave or stay over a target.
    void follow() {
        const HWND window = targetWindowAt(point_);
        if (window != window_) {
            leave();
            window_ = window;
            if (IDropTarget* target = targetOf(window_)) {
                DWORD effect = allowed_;
                // Starts from the allowed effects; a failed call means none, and any answer is
                // masked to what the source allowed.
                if (FAILED(target->DragEnter(data_, keys_, POINTL{point_.x, point_.y}, &effect))) effect = DROPEFFECT_NONE;
                effect_ = effect & allowed_;
            }
        } else if (IDropTarget* target = targetOf(window_)) {
            DWORD effect = allowed_;
            if (FAILED(target->DragOver(keys_, POINTL{point_.x, point_.y}, &effect))) effect = DROPEFFECT_NONE;
            effect_ = effect & allowed_;
        }
        // Sent after every move, with DROPEFFECT_NONE when no target is under the pointer.
        source_->GiveFeedback(effect_);
    }

    void leave() {
        // Looks the window up again, so a target revoked mid-drag gets no DragLeave.
        if (IDropTarget* target = targetOf(window_)) target->DragLeave();
        window_ = nullptr;
        effect_ = DROPEFFECT_NONE;
    }

    HRESULT drop(DWORD* effect) {
        IDropTarget* target = targetOf(window_);
        // With no target, or one that last refused every effect, the drag leaves it and cancels.
        if (!target || effect_ == DROPEFFECT_NONE) {
            leave();
            return DRAGDROP_S_CANCEL;
        }
        DWORD dropped = allowed_;
        if (FAILED(target->Drop(data_, keys_, POINTL{point_.x, point_.y}, &dropped))) dropped = DROPEFFECT_NONE;
        // Cleared without DragLeave, since Drop ends the target's part. A failed Drop still
        // returns DRAGDROP_S_DROP with no effect.
        window_ = nullptr;
        *effect = dropped & allowed_;
        return DRAGDROP_S_DROP;
    }

    IDataObject* data_;
    IDropSource* source_;
    DWORD allowed_;
    POINT point_{};
    DWORD keys_ = 0;
    bool escape_ = false;
    HWND window_ = nullptr;
    DWORD effect_ = DROPEFFECT_NONE;
};

} // namespace

HRESULT WINAPI CoCreateInstance(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID* ppv) {
    // No classes exist, so every request fails with *ppv set to null.
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return REGDB_E_CLASSNOTREG;
}

HRESULT WINAPI RegisterDragDrop(HWND hwnd, LPDROPTARGET pDropTarget) {
    if (!pDropTarget) return E_INVALIDARG;
    // OLE must be started on the calling thread, because the count is per thread; without it the
    // call fails with E_OUTOFMEMORY.
    if (Bk::Platform::oleInitCount() == 0) return E_OUTOFMEMORY;
    DWORD process = 0;
    if (!IsWindow(hwnd) || (GetWindowThreadProcessId(hwnd, &process), process != GetCurrentProcessId()))
        return DRAGDROP_E_INVALIDHWND;
    {
        std::lock_guard g(targets().lock);
        // A second registration for the same window fails without taking a reference.
        if (!targets().byWindow.emplace(hwnd, pDropTarget).second) return DRAGDROP_E_ALREADYREGISTERED;
    }
    pDropTarget->AddRef();
    return S_OK;
}

HRESULT WINAPI RevokeDragDrop(HWND hwnd) {
    IDropTarget* target = nullptr;
    {
        std::lock_guard g(targets().lock);
        auto found = targets().byWindow.find(hwnd);
        // An unregistered window gives not-registered if it still exists, and invalid-window
        // otherwise.
        if (found == targets().byWindow.end()) return IsWindow(hwnd) ? DRAGDROP_E_NOTREGISTERED : DRAGDROP_E_INVALIDHWND;
        target = found->second;
        targets().byWindow.erase(found);
    }
    // Released after the lock is dropped, so a target that re-enters these functions during
    // Release does not find the lock held.
    target->Release();
    return S_OK;
}

HRESULT WINAPI DoDragDrop(LPDATAOBJECT pDataObj, LPDROPSOURCE pDropSource, DWORD dwOKEffects, LPDWORD pdwEffect) {
    if (!pDataObj || !pDropSource || !pdwEffect) return E_INVALIDARG;
    Drag drag(pDataObj, pDropSource, dwOKEffects);
    return drag.run(pdwEffect);
}

void WINAPI ReleaseStgMedium(LPSTGMEDIUM pmedium) {
    if (!pmedium) return;
    // A release owner takes over the freeing; otherwise the medium type decides what is freed. The
    // medium is zeroed afterwards, so a second call frees nothing.
    if (pmedium->pUnkForRelease) {
        pmedium->pUnkForRelease->Release();
    } else {
        switch (pmedium->tymed) {
        case TYMED_HGLOBAL:
            GlobalFree(pmedium->hGlobal);
            break;
        case TYMED_ISTREAM:
            if (pmedium->pstm) pmedium->pstm->Release();
            break;
        case TYMED_ISTORAGE:
            if (pmedium->pstg) pmedium->pstg->Release();
            break;
        case TYMED_GDI:
            DeleteObject(pmedium->hBitmap);
            break;
        default:
            break;
        }
    }
    *pmedium = STGMEDIUM{};
}

size_t Bk::Platform::registeredDropTargets() {
    std::lock_guard g(targets().lock);
    return targets().byWindow.size();
}
