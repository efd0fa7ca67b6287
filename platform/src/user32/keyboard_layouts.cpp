// The layout registry: layouts from xkb-data and from the user's keymap, their virtual keys, and
// the active one.
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include "core/utf.h"
#include "user32/keyboard_keys.h"
#include "user32/keyboard_layout.h"
#include "user32/keyboard_registry.h"
#include "user32/window_core.h"

namespace Bk::Platform::Keyboard {

uint32_t Layout::symbol(size_t key, bool shift, bool capsLock, bool numLock, bool levelThree) const {
    return keymap ? keymap->symbol(physicalKeys()[key].keycode, group, shift, levelThree, capsLock, numLock) : 0;
}

namespace {

// The virtual key a typing key claims on this layout: its letter, its digit, or the punctuation
// keys that keep their virtual key wherever they sit; 0 when it claims none.
int claimOf(const Xkb::Keymap& keymap, uint32_t keycode, uint32_t group) {
    auto characterAt = [&](uint32_t level) { return Xkb::characterOf(keymap.symbolAt(keycode, group, level)); };
    const char32_t base = characterAt(0);
    if (base >= U'a' && base <= U'z') return static_cast<int>(base - U'a' + 'A');
    if (base >= U'A' && base <= U'Z') return static_cast<int>(base);
    for (char32_t c : {base, characterAt(1)})
        if (c >= U'0' && c <= U'9') return static_cast<int>(c);
    switch (base) {
    case U'+':
        return VK_OEM_PLUS;
    case U',':
        return VK_OEM_COMMA;
    case U'-':
        return VK_OEM_MINUS;
    case U'.':
        return VK_OEM_PERIOD;
    default:
        return 0;
    }
}

// Gives each typing key a virtual key, keeping them one to one: claims first, then each other
// key its US key, or, when another key claimed that, the US key of the one that took it.
void assignVirtualKeys(Layout& layout) {
    const auto& keys = physicalKeys();
    layout.vks.assign(keys.size(), 0);
    std::map<int, size_t> owner; // virtual key -> key index
    std::vector<size_t> typing;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (!typingKey(keys[i].vk)) {
            layout.vks[i] = keys[i].vk;
            continue;
        }
        typing.push_back(i);
        const int claim = layout.keymap ? claimOf(*layout.keymap, keys[i].keycode, layout.group) : 0;
        if (claim && !owner.count(claim)) {
            layout.vks[i] = claim;
            owner[claim] = i;
        }
    }
    std::vector<size_t> waiting;
    for (size_t i : typing) {
        if (layout.vks[i]) continue;
        if (!owner.count(keys[i].vk)) {
            layout.vks[i] = keys[i].vk;
            owner[keys[i].vk] = i;
        } else {
            waiting.push_back(i);
        }
    }
    for (size_t i : waiting) {
        int vk = keys[i].vk;
        for (size_t steps = 0; owner.count(vk) && steps < typing.size(); ++steps)
            vk = keys[owner[vk]].vk;
        if (owner.count(vk)) { // a cycle: any US key still free
            for (size_t j : typing)
                if (!owner.count(keys[j].vk)) {
                    vk = keys[j].vk;
                    break;
                }
        }
        layout.vks[i] = vk;
        owner[vk] = i;
    }
    // The key of each virtual key: the extended one of a navigation key, the keypad's for the
    // keypad's own keys, the left one for a key without side.
    for (size_t i = 0; i < keys.size(); ++i) {
        const int vk = layout.vks[i];
        int& slot = layout.keyOfVk[static_cast<size_t>(vk)];
        if (slot < 0 || (navigationKey(vk) && keys[i].extended && !keys[slot].extended)) slot = static_cast<int>(i);
        const int general = sideless(vk);
        if (general != vk && layout.keyOfVk[static_cast<size_t>(general)] < 0)
            layout.keyOfVk[static_cast<size_t>(general)] = static_cast<int>(i);
    }
    for (int vk = VK_NUMPAD0; vk <= VK_DECIMAL; ++vk) {
        const UINT scan = numpadScan(vk);
        for (size_t i = 0; scan && i < keys.size(); ++i)
            if (keys[i].scan == scan && !keys[i].extended) layout.keyOfVk[static_cast<size_t>(vk)] = static_cast<int>(i);
    }
}

std::shared_ptr<const Layout> makeLayout(HKL hkl, std::shared_ptr<const Xkb::Keymap> keymap, uint32_t group) {
    auto layout = std::make_shared<Layout>();
    layout->hkl = hkl;
    layout->keymap = std::move(keymap);
    layout->group = group;
    layout->hasLevelThree = layout->keymap && layout->keymap->hasLevelThree(group);
    assignVirtualKeys(*layout);
    return layout;
}

HKL hklOf(WORD language, WORD device) {
    return reinterpret_cast<HKL>(static_cast<uintptr_t>(static_cast<DWORD>(device) << 16 | language));
}

// Windows' layout ids of the XKB layouts it has a counterpart of.
struct KnownLayout {
    const char* xkb;
    WORD language;
};
constexpr KnownLayout kKnownLayouts[] = {{"us", 0x0409}, {"de", 0x0407}};

std::optional<WORD> languageOf(const std::string& xkbName) {
    for (const KnownLayout& k : kKnownLayouts)
        if (xkbName == k.xkb) return k.language;
    return std::nullopt;
}

struct Registry {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<const Layout>> xkbData; // "us", "de(nodeadkeys)"
    std::vector<std::shared_ptr<const Layout>> user;              // the X keymap's groups
    std::shared_ptr<const Layout> active;
};

Registry& registry() {
    static Registry r;
    return r;
}

std::shared_ptr<const Layout> xkbDataLayoutLocked(const std::string& name, const std::string& variant) {
    auto& r = registry();
    const std::string key = variant.empty() ? name : name + "(" + variant + ")";
    if (auto found = r.xkbData.find(key); found != r.xkbData.end()) return found->second;
    const auto language = languageOf(name);
    auto keymap = Xkb::Keymap::fromNames(name, variant);
    // Only US works without xkb-data: its keys keep their virtual keys, without characters.
    if (!keymap && name != "us") return nullptr;
    // A variant, or a layout Windows has no id for, is a layout of its own ("de(nodeadkeys)" is
    // not "de").
    const WORD languageId = language.value_or(0x0409);
    const WORD device =
        language && variant.empty() ? languageId : static_cast<WORD>(0xF000 + r.xkbData.size() + 1);
    auto layout = makeLayout(hklOf(languageId, device), std::move(keymap), 0);
    r.xkbData[key] = layout;
    return layout;
}

// Under the registry's lock: a layout the program may use, by handle.
std::shared_ptr<const Layout> layoutOfLocked(HKL hkl) {
    auto& r = registry();
    for (const auto& l : r.user)
        if (l->hkl == hkl) return l;
    for (const auto& [name, l] : r.xkbData)
        if (l->hkl == hkl) return l;
    return nullptr;
}

int vkOfPhysical(const Layout& layout, const PhysicalKey& key) {
    return layout.vks[static_cast<size_t>(&key - physicalKeys().data())];
}

} // namespace

std::shared_ptr<const Layout> activeLayout() {
    auto& r = registry();
    std::lock_guard g(r.lock);
    if (!r.active) r.active = xkbDataLayoutLocked("us", "");
    return r.active;
}

std::shared_ptr<const Layout> layoutOf(HKL hkl) {
    // The first use makes the US layout, whose handle may be the one asked for.
    const auto active = activeLayout();
    if (!hkl) return active;
    std::lock_guard g(registry().lock);
    return layoutOfLocked(hkl);
}

std::shared_ptr<const Layout> layoutNamed(const std::u16string& name) {
    activeLayout();
    auto& r = registry();
    std::lock_guard g(r.lock);
    std::shared_ptr<const Layout> layout;
    for (const auto& l : r.user)
        if (layoutName(l->hkl) == name) layout = l;
    for (const KnownLayout& k : kKnownLayouts)
        if (!layout && layoutName(hklOf(k.language, k.language)) == name) layout = xkbDataLayoutLocked(k.xkb, "");
    return layout;
}

std::shared_ptr<const Layout> layoutToActivate(HKL hkl) {
    const auto current = activeLayout();
    auto& r = registry();
    std::lock_guard g(r.lock);
    if (hkl != HKL_NEXT && hkl != HKL_PREV) return layoutOfLocked(hkl);
    // The layouts in use: the user's, or else those xkb-data gave.
    std::vector<std::shared_ptr<const Layout>> ring = r.user;
    if (ring.empty())
        for (const auto& [name, l] : r.xkbData)
            ring.push_back(l);
    const auto at = std::find(ring.begin(), ring.end(), current);
    if (at == ring.end() || ring.size() < 2) return current;
    const size_t i = static_cast<size_t>(at - ring.begin());
    return ring[(hkl == HKL_NEXT ? i + 1 : i + ring.size() - 1) % ring.size()];
}

HKL activate(const std::shared_ptr<const Layout>& layout) {
    HKL previous;
    {
        auto& r = registry();
        std::lock_guard g(r.lock);
        previous = r.active ? r.active->hkl : nullptr;
        r.active = layout;
    }
    if (previous == layout->hkl) return previous;
    // The process's own windows only: the presenter's thread switches layouts too, and must not
    // wait for the desktop of other processes.
    const LPARAM hkl = reinterpret_cast<LPARAM>(layout->hkl);
    for (const auto& w : User::childWindows(nullptr))
        PostMessageW(w->handle, WM_INPUTLANGCHANGE, 0, hkl);
    return previous;
}

std::u16string layoutName(HKL hkl) {
    char name[KL_NAMELENGTH];
    std::snprintf(name, sizeof name, "%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(hkl) & 0xFFFF));
    return utf8ToUtf16(name);
}

void resetRegistry() {
    auto& r = registry();
    std::lock_guard lock(r.lock);
    r.user.clear();
    r.active = xkbDataLayoutLocked("us", "");
}

// ---- for the presenter and the test kit ----------------------------------------------------------

std::optional<KeyIdentity> keyOfKeycode(uint32_t keycode, bool numLock, bool shift) {
    const auto layout = activeLayout();
    for (const PhysicalKey& key : physicalKeys()) {
        if (key.keycode != keycode) continue;
        int vk = sideless(vkOfPhysical(*layout, key));
        if (numLock && !shift && !key.extended && numpadVk(key.scan)) vk = numpadVk(key.scan);
        return KeyIdentity{static_cast<UINT>(vk), key.scan, key.extended};
    }
    return std::nullopt;
}

uint32_t keycodeOfScanCode(UINT scanCode, bool extended) {
    for (const PhysicalKey& key : physicalKeys())
        if (key.scan == scanCode && key.extended == extended) return key.keycode;
    return 0;
}

std::optional<KeyIdentity> keyOfScanCode(UINT scanCode, bool extended, bool numLock, bool shift) {
    const uint32_t keycode = keycodeOfScanCode(scanCode, extended);
    if (!keycode) return std::nullopt;
    return keyOfKeycode(keycode, numLock, shift);
}

void useKeymap(const std::string& keymapText, const std::vector<std::string>& names, uint32_t group) {
    const auto keymap = Xkb::Keymap::fromText(keymapText);
    if (!keymap) return;
    std::vector<std::shared_ptr<const Layout>> layouts;
    for (uint32_t g = 0; g < keymap->groups(); ++g) {
        const auto language = g < names.size() ? languageOf(names[g]) : std::nullopt;
        // A layout Windows has no id for gets one of its own, like Windows' own variants.
        const HKL hkl = language ? hklOf(*language, *language) : hklOf(0x0409, static_cast<WORD>(0xF100 + g));
        layouts.push_back(makeLayout(hkl, keymap, g));
    }
    if (layouts.empty()) return;
    const auto chosen = layouts[group < layouts.size() ? group : 0];
    {
        std::lock_guard lock(registry().lock);
        registry().user = layouts;
    }
    activate(chosen);
}

void selectGroup(uint32_t group) {
    std::shared_ptr<const Layout> layout;
    {
        std::lock_guard lock(registry().lock);
        if (group < registry().user.size()) layout = registry().user[group];
    }
    if (layout) activate(layout);
}

HKL selectXkbLayout(const std::string& layout, const std::string& variant) {
    std::shared_ptr<const Layout> chosen;
    {
        std::lock_guard lock(registry().lock);
        chosen = xkbDataLayoutLocked(layout, variant);
    }
    if (!chosen) return nullptr;
    activate(chosen);
    return chosen->hkl;
}

} // namespace Bk::Platform::Keyboard
