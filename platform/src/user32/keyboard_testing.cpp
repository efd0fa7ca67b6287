// The keyboard's test hooks.
#include <mutex>

#include "bkplatform/keyboard.h"
#include "bkplatform/windowing.h"
#include "user32/keyboard_layout.h"

namespace Bk::Platform::Keyboard {

namespace {

// Key state that lasts from one typed key to the next, all behind its own lock. The two Shift keys
// are kept apart so that letting go of one while the other is held still counts as shifted.
struct Typing {
    std::mutex lock;
    bool numLock = false;
    bool leftShift = false, rightShift = false;
};

Typing& typing() {
    static Typing t;
    return t;
}

} // namespace

HKL selectLayout(const std::string& layout, const std::string& variant) {
    return selectXkbLayout(layout, variant);
}

// Clears the remembered Num Lock and Shift state as well as the layouts, so the next test starts
// from no lock and no Shift held.
void resetKeyboard() {
    resetLayouts();
    auto& t = typing();
    std::lock_guard g(t.lock);
    t.numLock = t.leftShift = t.rightShift = false;
}

void setNumLock(bool on) {
    std::lock_guard g(typing().lock);
    typing().numLock = on;
}

UINT typeKey(UINT scanCode, bool extended, bool down) {
    std::optional<KeyIdentity> key;
    {
        auto& t = typing();
        std::lock_guard g(t.lock);
        // The key is looked up with the state from before this event, so a Shift press is itself
        // read unshifted; an unknown scan code sends nothing and returns 0.
        key = keyOfScanCode(scanCode, extended, t.numLock, t.leftShift || t.rightShift);
        if (!key) return 0;
        // Num Lock flips on each press and ignores releases.
        if (key->vk == VK_NUMLOCK && down) t.numLock = !t.numLock;
        // Scan code 0x36 counts as the right Shift and any other Shift as the left.
        if (key->vk == VK_SHIFT) (scanCode == 0x36 ? t.rightShift : t.leftShift) = down;
    }
    Windowing::KeyEvent event;
    event.vk = key->vk;
    event.scanCode = key->scanCode;
    event.extended = key->extended;
    event.down = down;
    Windowing::key(event);
    return key->vk;
}

// A press followed by a release; the virtual key of the release is returned.
UINT tapKey(UINT scanCode, bool extended) {
    typeKey(scanCode, extended, true);
    return typeKey(scanCode, extended, false);
}

} // namespace Bk::Platform::Keyboard
