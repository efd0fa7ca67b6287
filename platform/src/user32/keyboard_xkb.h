// XKB evaluation for the keyboard calls. Every libxkbcommon object they use (the context, the
// keymaps with their evaluation state, the Compose table) lives in keyboard_xkb.cpp and is touched
// only under its one lock: libxkbcommon counts references without atomics and keeps caches in its
// objects, so no object may be reached from two threads at once. The X11 presenter keeps objects
// of its own on its thread and hands its keymap over as text, which is compiled here again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Bk::Platform::Keyboard::Xkb {

// A compiled keymap. Each call takes the lock for as long as it runs; letting go of the last
// reference (on any thread) takes it too.
class Keymap {
public:
    // xkb-data's layout ("us", "de"; a variant such as "nodeadkeys"); null when xkb-data has none.
    static std::shared_ptr<const Keymap> fromNames(const std::string& layout, const std::string& variant);
    // A keymap in XKB's text form; null when it does not compile.
    static std::shared_ptr<const Keymap> fromText(const std::string& text);
    ~Keymap();
    Keymap(const Keymap&) = delete;
    Keymap& operator=(const Keymap&) = delete;

    uint32_t groups() const;
    // Whether the group has a level-three modifier (AltGr).
    bool hasLevelThree(uint32_t group) const;
    // The one keysym on a shift level of a group; 0 (NoSymbol) when there is none or several.
    uint32_t symbolAt(uint32_t keycode, uint32_t group, uint32_t level) const;
    // The keysym a key gives in a group with Shift and the level-three modifier held and Caps Lock
    // and Num Lock on as asked.
    uint32_t symbol(uint32_t keycode, uint32_t group, bool shift, bool levelThree, bool capsLock,
                    bool numLock) const;

    struct Objects;

private:
    explicit Keymap(std::unique_ptr<Objects> objects);
    std::unique_ptr<Objects> objects_;
};

// The character of a keysym; 0 for none.
char32_t characterOf(uint32_t keysym);
// The dead-key block of the keysyms.
bool isDeadKey(uint32_t keysym);
// What a dead key followed by `next` makes by libX11's Compose table for en_US.UTF-8; empty when
// they do not combine.
std::u16string combine(uint32_t dead, uint32_t next);

} // namespace Bk::Platform::Keyboard::Xkb
