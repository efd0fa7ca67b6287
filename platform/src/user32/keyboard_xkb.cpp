// The keyboard calls' libxkbcommon objects, each touched only under one lock.
#include "user32/keyboard_xkb.h"

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <mutex>
#include <optional>

#include "core/utf.h"

namespace Bk::Platform::Keyboard::Xkb {

namespace {

// The lock and the objects every keymap shares. They live until the process ends, so that a
// layout let go during exit still finds them.
struct Shared {
    std::mutex lock;
    xkb_context* context = nullptr;
    bool composeLoaded = false;
    xkb_compose_table* compose = nullptr;
};

Shared& shared() {
    static Shared* s = new Shared;
    return *s;
}

// Under the lock.
xkb_context* contextLocked() {
    Shared& s = shared();
    // The environment must not choose layouts behind the program's back.
    if (!s.context) {
        s.context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
        // A layout that xkb-data lacks is an answer (null), not something to print.
        if (s.context) xkb_context_set_log_level(s.context, XKB_LOG_LEVEL_CRITICAL);
    }
    return s.context;
}

// Under the lock.
xkb_compose_table* composeLocked() {
    Shared& s = shared();
    if (s.composeLoaded) return s.compose;
    s.composeLoaded = true;
    // Windows' dead keys combine the same way everywhere, so the locale of the table is fixed
    // rather than the user's (whose ~/.XCompose could make a dead key do anything).
    xkb_context* context = contextLocked();
    if (!context) return nullptr;
    if (FILE* file = std::fopen("/usr/share/X11/locale/en_US.UTF-8/Compose", "re")) {
        s.compose = xkb_compose_table_new_from_file(context, file, "en_US.UTF-8", XKB_COMPOSE_FORMAT_TEXT_V1,
                                                    XKB_COMPOSE_COMPILE_NO_FLAGS);
        std::fclose(file);
    }
    return s.compose;
}

} // namespace

struct Keymap::Objects {
    struct Group {
        xkb_mod_mask_t shift = 0, levelThree = 0;
        bool hasLevelThree = false;
    };

    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr; // evaluation scratch, set afresh for every question
    xkb_mod_mask_t caps = 0, num = 0;
    std::vector<Group> groups;

    // Under the lock. The modifier masks of each group: what Shift and the level-three key
    // (AltGr) set, and the Caps Lock and Num Lock locks.
    Objects(xkb_keymap* compiled, xkb_state* scratch) : keymap(compiled), state(scratch) {
        const xkb_mod_index_t capsIndex = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CAPS);
        const xkb_mod_index_t numIndex = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_NUM);
        caps = capsIndex == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t{1} << capsIndex;
        num = numIndex == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t{1} << numIndex;
        for (xkb_layout_index_t g = 0; g < xkb_keymap_num_layouts(keymap); ++g) {
            Group group;
            group.shift = maskOfKey(g, XKB_KEY_Shift_L).value_or(0);
            const auto levelThree = maskOfKey(g, XKB_KEY_ISO_Level3_Shift);
            group.hasLevelThree = levelThree && *levelThree != 0;
            group.levelThree = levelThree.value_or(0);
            groups.push_back(group);
        }
    }
    ~Objects() {
        xkb_state_unref(state);
        xkb_keymap_unref(keymap);
    }

    // The modifiers the first key with `wanted` on its first level sets while it is held.
    std::optional<xkb_mod_mask_t> maskOfKey(xkb_layout_index_t group, xkb_keysym_t wanted) {
        for (xkb_keycode_t kc = xkb_keymap_min_keycode(keymap); kc <= xkb_keymap_max_keycode(keymap); ++kc) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap, kc, group, 0, &syms) != 1 || syms[0] != wanted) continue;
            xkb_state_update_mask(state, 0, 0, 0, 0, 0, group);
            xkb_state_update_key(state, kc, XKB_KEY_DOWN);
            const xkb_mod_mask_t mask = xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED);
            xkb_state_update_key(state, kc, XKB_KEY_UP);
            return mask;
        }
        return std::nullopt;
    }
};

namespace {

// Under the lock: the keymap's objects, or null (with the keymap let go).
std::unique_ptr<Keymap::Objects> objectsLocked(xkb_keymap* keymap) {
    if (!keymap) return nullptr;
    xkb_state* state = xkb_state_new(keymap);
    if (!state) {
        xkb_keymap_unref(keymap);
        return nullptr;
    }
    return std::make_unique<Keymap::Objects>(keymap, state);
}

} // namespace

Keymap::Keymap(std::unique_ptr<Objects> objects) : objects_(std::move(objects)) {}

Keymap::~Keymap() {
    std::lock_guard g(shared().lock);
    objects_.reset();
}

std::shared_ptr<const Keymap> Keymap::fromNames(const std::string& layout, const std::string& variant) {
    std::unique_ptr<Objects> objects;
    {
        std::lock_guard g(shared().lock);
        xkb_context* context = contextLocked();
        const xkb_rule_names names{"evdev", "pc105", layout.c_str(), variant.c_str(), nullptr};
        if (context) objects = objectsLocked(xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    }
    return objects ? std::shared_ptr<const Keymap>(new Keymap(std::move(objects))) : nullptr;
}

std::shared_ptr<const Keymap> Keymap::fromText(const std::string& text) {
    std::unique_ptr<Objects> objects;
    {
        std::lock_guard g(shared().lock);
        xkb_context* context = contextLocked();
        if (context)
            objects = objectsLocked(xkb_keymap_new_from_buffer(context, text.data(), text.size(),
                                                               XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    }
    return objects ? std::shared_ptr<const Keymap>(new Keymap(std::move(objects))) : nullptr;
}

uint32_t Keymap::groups() const {
    return static_cast<uint32_t>(objects_->groups.size());
}

bool Keymap::hasLevelThree(uint32_t group) const {
    return group < objects_->groups.size() && objects_->groups[group].hasLevelThree;
}

uint32_t Keymap::symbolAt(uint32_t keycode, uint32_t group, uint32_t level) const {
    std::lock_guard g(shared().lock);
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(objects_->keymap, keycode, group, level, &syms) != 1) return XKB_KEY_NoSymbol;
    return syms[0];
}

uint32_t Keymap::symbol(uint32_t keycode, uint32_t group, bool shift, bool levelThree, bool capsLock,
                        bool numLock) const {
    if (group >= objects_->groups.size()) return XKB_KEY_NoSymbol;
    const Objects::Group& masks = objects_->groups[group];
    const xkb_mod_mask_t depressed = (shift ? masks.shift : 0) | (levelThree ? masks.levelThree : 0);
    const xkb_mod_mask_t locked = (capsLock ? objects_->caps : 0) | (numLock ? objects_->num : 0);
    std::lock_guard g(shared().lock);
    xkb_state_update_mask(objects_->state, depressed, 0, locked, 0, 0, group);
    return xkb_state_key_get_one_sym(objects_->state, keycode);
}

char32_t characterOf(uint32_t keysym) {
    return xkb_keysym_to_utf32(keysym);
}

bool isDeadKey(uint32_t keysym) {
    return keysym >= XKB_KEY_dead_grave && keysym <= XKB_KEY_dead_longsolidusoverlay;
}

std::u16string combine(uint32_t dead, uint32_t next) {
    std::lock_guard g(shared().lock);
    xkb_compose_table* table = composeLocked();
    if (!table) return {};
    xkb_compose_state* state = xkb_compose_state_new(table, XKB_COMPOSE_STATE_NO_FLAGS);
    if (!state) return {};
    xkb_compose_state_feed(state, dead);
    xkb_compose_state_feed(state, next);
    std::u16string result;
    if (xkb_compose_state_get_status(state) == XKB_COMPOSE_COMPOSED) {
        char text[64];
        const int n = xkb_compose_state_get_utf8(state, text, sizeof text);
        if (n > 0 && static_cast<size_t>(n) < sizeof text) result = utf8ToUtf16(std::string_view(text, size_t(n)));
    }
    xkb_compose_state_unref(state);
    return result;
}

} // namespace Bk::Platform::Keyboard::Xkb
