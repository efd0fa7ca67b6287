/*
 * Tests the platform's Win32 keyboard layer: mapping scan codes to virtual keys, translating keys
 * to characters through ToUnicode and MapVirtualKey, dead keys, loading and switching layouts,
 * thread safety while layouts or the XKB keymap are replaced, and delivery of character messages
 * to a window. KeyboardTest resets the keyboard before and after each test, so neither the
 * selected layout nor a waiting dead key carries over. The type helper turns a Held set into a
 * key-state array and calls ToUnicode, which is also where dead-key state moves on.
 * KeyboardWindowTest adds a registered foreground window. Its message log is read by characters()
 * after pumping to idle, so key taps are checked as WM_CHAR, WM_DEADCHAR, WM_SYSCHAR and
 * WM_INPUTLANGCHANGE sequences.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bkplatform/desktop.h"
#include "bkplatform/keyboard.h"
#include "bkplatform/windowing.h"
#include "user32/keyboard_layout.h"
#include "windows.h"

using namespace Bk::Platform;

namespace {

class KeyboardTest : public testing::Test {
protected:
    void SetUp() override { Keyboard::resetKeyboard(); }
    void TearDown() override { Keyboard::resetKeyboard(); }

    // A failed ASSERT here returns only from this helper, not from the calling test.
    void useGerman() { ASSERT_NE(Keyboard::selectLayout("de"), nullptr); }
};

struct Held {
    // Modifiers to mark as held in the key-state array that type() builds.
    bool shift = false, control = false, alt = false, caps = false;
};

// What ToUnicode gives for a virtual key, as text, with the count it returned.
struct Typed {
    int result = 0;
    std::u16string text;
};

Typed type(UINT vk, Held held = {}, UINT flags = 0) {
    BYTE state[256] = {};
    // 0x80 is the key-down bit. Shift and control also set their left-hand codes, but Alt sets the
    // right-hand VK_RMENU, so control plus alt is what the German cases below use as AltGr. Caps
    // Lock sets only the toggle bit 0x01, because it is a toggled state and not a held key.
    if (held.shift) state[VK_SHIFT] = state[VK_LSHIFT] = 0x80;
    if (held.control) state[VK_CONTROL] = state[VK_LCONTROL] = 0x80;
    if (held.alt) state[VK_MENU] = state[VK_RMENU] = 0x80;
    if (held.caps) state[VK_CAPITAL] = 0x01;
    WCHAR buffer[10] = {};
    // The scan code comes from the active layout, so it matches vk.
    const int n = ToUnicode(vk, MapVirtualKeyW(vk, MAPVK_VK_TO_VSC), state, buffer, 10, flags);
    // A negative count is a dead key that wrote its accent, so one unit is kept. Otherwise the
    // count is the number of units; for example, 0 gives an empty string and 2 gives the accent
    // plus the letter.
    return {n, std::u16string(buffer, n < 0 ? 1 : static_cast<size_t>(n))};
}

UINT vkOfScan(UINT scan, bool extended = false, bool numLock = false) {
    auto key = Keyboard::keyOfScanCode(scan, extended, numLock, false);
    // 0 when the layout has no key at that scan code.
    return key ? key->vk : 0;
}

} // namespace

// Shift and Caps Lock cancel on letters. Control turns A into 0x01, [ (VK_OEM_4 on US) into 0x1B,
// Backspace into 0x7F and Enter into a line feed, and types nothing with a digit. German swaps Y
// and Z, uses a comma on the keypad decimal key, and types extra characters with control plus alt,
// which US ignores.
TEST_F(KeyboardTest, ScanCodesGiveTheLayoutsVirtualKeysAndCharacters) {
    struct Case {
        const char* layout;
        UINT scan;
        bool extended;
        bool numLock;
        Held held;
        UINT vk;
        std::u16string text;
    } cases[] = {
        {"us", 0x1C, false, false, {}, VK_RETURN, u"\r"},
        {"us", 0x1C, true, false, {}, VK_RETURN, u"\r"}, // keypad Enter
        {"us", 0x47, true, false, {}, VK_HOME, u""},     // the navigation block's Home
        {"us", 0x47, false, false, {}, VK_HOME, u""},    // keypad 7 without Num Lock
        {"us", 0x47, false, true, {}, VK_NUMPAD7, u"7"},
        {"us", 0x4C, false, true, {}, VK_NUMPAD5, u"5"},
        {"us", 0x4C, false, false, {}, VK_CLEAR, u""},
        {"us", 0x53, false, true, {}, VK_DECIMAL, u"."},
        {"us", 0x35, true, false, {}, VK_DIVIDE, u"/"},
        {"us", 0x37, false, false, {}, VK_MULTIPLY, u"*"},
        {"us", 0x3B, false, false, {}, VK_F1, u""},
        {"us", 0x58, false, false, {}, VK_F12, u""},
        {"us", 0x1E, false, false, {.shift = true}, 'A', u"A"},
        {"us", 0x1E, false, false, {.caps = true}, 'A', u"A"},
        {"us", 0x1E, false, false, {.shift = true, .caps = true}, 'A', u"a"},
        {"us", 0x03, false, false, {.shift = true}, '2', u"@"},
        {"us", 0x1E, false, false, {.control = true}, 'A', u"\x01"},
        {"us", 0x03, false, false, {.control = true}, '2', u""},
        {"us", 0x0E, false, false, {.control = true}, VK_BACK, u"\x7F"},
        {"us", 0x1C, false, false, {.control = true}, VK_RETURN, u"\n"},
        {"us", 0x1A, false, false, {.control = true}, VK_OEM_4, u"\x1B"},
        {"us", 0x1E, false, false, {.alt = true}, 'A', u"a"},                 // Alt alone types
        {"us", 0x10, false, false, {.control = true, .alt = true}, 'Q', u""}, // no AltGr on US
        {"us", 0x53, true, false, {}, VK_DELETE, u""},
        {"us", 0x0F, false, false, {.shift = true}, VK_TAB, u"\t"},
        {"us", 0x01, false, false, {}, VK_ESCAPE, u"\x1B"},
        {"us", 0x2C, false, false, {}, 'Z', u"z"},
        {"de", 0x2C, false, false, {}, 'Y', u"y"},
        {"de", 0x15, false, false, {}, 'Z', u"z"},
        {"de", 0x1A, false, false, {.shift = true}, VK_OEM_4, u"\u00DC"},
        {"de", 0x0C, false, false, {}, VK_OEM_2, u"\u00DF"},
        {"de", 0x35, false, false, {}, VK_OEM_MINUS, u"-"},
        {"de", 0x1B, false, false, {}, VK_OEM_PLUS, u"+"},
        {"de", 0x10, false, false, {.control = true, .alt = true}, 'Q', u"@"}, // AltGr
        {"de", 0x12, false, false, {.control = true, .alt = true}, 'E', u"\u20AC"},
        {"de", 0x1E, false, false, {.control = true, .alt = true}, 'A', u"\u00E6"},
        {"de", 0x53, false, true, {}, VK_DECIMAL, u","},
    };
    // Each case reselects its layout, so the order of cases does not matter. The virtual key found
    // for the scan code feeds type(), so a wrong mapping also shows up as wrong text.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.layout << " scan " << std::hex << c.scan << (c.extended ? " ext" : ""));
        ASSERT_NE(Keyboard::selectLayout(c.layout), nullptr);
        const UINT vk = vkOfScan(c.scan, c.extended, c.numLock);
        EXPECT_EQ(vk, c.vk);
        EXPECT_EQ(type(vk, c.held).text, c.text);
    }
}

TEST_F(KeyboardTest, EveryLetterKeyTypesItsOwnLetterOnEveryLayout) {
    for (const char* layout : {"us", "de"}) {
        ASSERT_NE(Keyboard::selectLayout(layout), nullptr);
        for (UINT vk = 'A'; vk <= 'Z'; ++vk) {
            EXPECT_EQ(type(vk).text, std::u16string(1, static_cast<char16_t>(vk - 'A' + 'a'))) << layout;
            // The VK→scan→VK round trip must give back the same letter, even though German puts Y
            // and Z on each other's scan codes.
            EXPECT_EQ(MapVirtualKeyW(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC), MAPVK_VSC_TO_VK), vk) << layout;
        }
    }
}

// The _EX modes keep the 0xE0 prefix of extended keys (0xE11D for Pause) and tell left from right,
// while the plain modes drop the prefix and fold right Shift and Control into VK_SHIFT and
// VK_CONTROL. Unmapped codes and the unknown mode 7 give 0. In VK_TO_CHAR mode the top bit marks a
// dead key.
TEST_F(KeyboardTest, MapVirtualKeyModes) {
    struct Case {
        const char* layout;
        UINT code;
        UINT mode;
        UINT result;
    } cases[] = {
        {"us", 'Z', MAPVK_VK_TO_VSC, 0x2C},
        {"de", 'Z', MAPVK_VK_TO_VSC, 0x15},
        {"de", 'Y', MAPVK_VK_TO_VSC, 0x2C},
        {"us", VK_SHIFT, MAPVK_VK_TO_VSC, 0x2A},
        {"us", VK_RSHIFT, MAPVK_VK_TO_VSC, 0x36},
        {"us", VK_CONTROL, MAPVK_VK_TO_VSC, 0x1D},
        {"us", VK_RCONTROL, MAPVK_VK_TO_VSC, 0x1D},
        {"us", VK_RCONTROL, MAPVK_VK_TO_VSC_EX, 0xE01D},
        {"us", VK_HOME, MAPVK_VK_TO_VSC, 0x47},
        {"us", VK_HOME, MAPVK_VK_TO_VSC_EX, 0xE047},
        {"us", VK_NUMPAD7, MAPVK_VK_TO_VSC_EX, 0x47},
        {"us", VK_RETURN, MAPVK_VK_TO_VSC_EX, 0x1C},
        {"us", VK_DIVIDE, MAPVK_VK_TO_VSC_EX, 0xE035},
        {"us", VK_PAUSE, MAPVK_VK_TO_VSC_EX, 0xE11D},
        {"us", VK_SPACE, MAPVK_VK_TO_VSC, 0x39},
        {"us", VK_LBUTTON, MAPVK_VK_TO_VSC, 0},
        {"us", 0x2C, MAPVK_VSC_TO_VK, 'Z'},
        {"de", 0x2C, MAPVK_VSC_TO_VK, 'Y'},
        {"us", 0x36, MAPVK_VSC_TO_VK, VK_SHIFT},
        {"us", 0x36, MAPVK_VSC_TO_VK_EX, VK_RSHIFT},
        {"us", 0xE01D, MAPVK_VSC_TO_VK, VK_CONTROL},
        {"us", 0xE01D, MAPVK_VSC_TO_VK_EX, VK_RCONTROL},
        {"us", 0xE038, MAPVK_VSC_TO_VK_EX, VK_RMENU},
        {"us", 0x47, MAPVK_VSC_TO_VK, VK_HOME},
        {"us", 0x45, MAPVK_VSC_TO_VK, VK_NUMLOCK},
        {"us", 0xE11D, MAPVK_VSC_TO_VK, VK_PAUSE},
        {"us", 0x7F, MAPVK_VSC_TO_VK, 0},
        {"us", 'A', MAPVK_VK_TO_CHAR, 'A'},
        {"us", VK_OEM_1, MAPVK_VK_TO_CHAR, ';'},
        {"us", VK_NUMPAD3, MAPVK_VK_TO_CHAR, '3'},
        {"us", VK_F5, MAPVK_VK_TO_CHAR, 0},
        {"de", VK_OEM_3, MAPVK_VK_TO_CHAR, 0x8000005Eu}, // the dead '^' at 0x29
        {"us", 'A', 7, 0},
    };
    for (const Case& c : cases) {
        ASSERT_NE(Keyboard::selectLayout(c.layout), nullptr);
        EXPECT_EQ(MapVirtualKeyW(c.code, c.mode), c.result)
            << c.layout << " code 0x" << std::hex << c.code << " mode " << c.mode;
    }
}

TEST_F(KeyboardTest, DeadKeysWaitAndCombineAsOnWindows) {
    useGerman();
    // Found through scan codes because the dead keys' virtual keys come from the layout.
    const UINT circumflex = MapVirtualKeyW(0x29, MAPVK_VSC_TO_VK);
    const UINT acute = MapVirtualKeyW(0x0D, MAPVK_VSC_TO_VK);
    struct Step {
        UINT vk;
        Held held;
        int result;
        std::u16string text;
    };
    // A dead key returns -1 with its accent. After it, a letter it combines with gives one
    // composed unit, space gives the bare accent, a key it does not combine with gives accent plus
    // key (2), and the dead key itself gives two accents. The sequences run back to back without a
    // reset, so each must leave nothing waiting.
    const std::vector<std::vector<Step>> sequences = {
        {{circumflex, {}, -1, u"^"}, {'E', {}, 1, u"\u00EA"}},
        {{circumflex, {}, -1, u"^"}, {VK_SPACE, {}, 1, u"^"}},
        {{circumflex, {}, -1, u"^"}, {'X', {}, 2, u"^x"}},
        {{circumflex, {}, -1, u"^"}, {circumflex, {}, 2, u"^^"}},
        {{acute, {}, -1, u"\u00B4"}, {'E', {.shift = true}, 1, u"\u00C9"}},
        // Keys without characters leave the dead key waiting.
        {{circumflex, {}, -1, u"^"}, {VK_SHIFT, {.shift = true}, 0, u""}, {VK_F1, {}, 0, u""}, {'A', {}, 1, u"\u00E2"}},
        // After a combination nothing waits any more.
        {{circumflex, {}, -1, u"^"}, {'O', {}, 1, u"\u00F4"}, {'O', {}, 1, u"o"}},
    };
    for (size_t s = 0; s < sequences.size(); ++s) {
        for (size_t i = 0; i < sequences[s].size(); ++i) {
            const Step& step = sequences[s][i];
            const Typed typed = type(step.vk, step.held);
            EXPECT_EQ(typed.result, step.result) << "sequence " << s << " step " << i;
            // Only the expected length is compared; the count is checked separately on the line
            // above.
            EXPECT_EQ(typed.text.substr(0, step.text.size()), step.text) << "sequence " << s << " step " << i;
        }
    }
}

TEST_F(KeyboardTest, DeadKeyStateIsLeftAloneWhenAskedAndIsPerLayout) {
    useGerman();
    const UINT circumflex = MapVirtualKeyW(0x29, MAPVK_VSC_TO_VK);
    // Bit 2: translate without touching the waiting dead key.
    EXPECT_EQ(type(circumflex, {}, 0x4).result, -1);
    // The flagged circumflex above reported -1 but stored nothing, so a plain E types e.
    EXPECT_EQ(type('E').text, u"e");
    EXPECT_EQ(type(circumflex).result, -1);
    // A circumflex now waits. The flagged E shows ê without consuming it, so the plain E after it
    // still combines.
    EXPECT_EQ(type('E', {}, 0x4).text, u"\u00EA");
    EXPECT_EQ(type('E').text, u"\u00EA");

    // Two spaces clear whatever waits, as the key tables' builders rely on.
    EXPECT_EQ(type(circumflex).result, -1);
    // Their results are ignored; only the state they leave matters, and the E below checks it.
    type(VK_SPACE);
    type(VK_SPACE);
    EXPECT_EQ(type('E').text, u"e");

    // A dead key does not survive a change of layout.
    EXPECT_EQ(type(circumflex).result, -1);
    ASSERT_NE(Keyboard::selectLayout("us"), nullptr);
    // Typed right after the switch, E is plain, so the German circumflex was dropped.
    EXPECT_EQ(type('E').text, u"e");

    // A key that is up types nothing.
    BYTE state[256] = {};
    WCHAR buffer[4];
    // Bit 15 of the scan code marks a release, so nothing is translated.
    EXPECT_EQ(ToUnicode('E', 0x12 | 0x8000, state, buffer, 4, 0), 0);
}

TEST_F(KeyboardTest, LayoutsAreLoadedActivatedAndNamed) {
    // After the reset the US handle is active. Loading German by name returns its handle without
    // activating it, and the Ex forms translate through a loaded layout directly.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(GetKeyboardLayout(0)), 0x04090409u);
    const HKL german = LoadKeyboardLayoutW(u"00000407", 0);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(german), 0x04070407u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(GetKeyboardLayout(0)), 0x04090409u); // not activated

    // Another layout's tables through the Ex forms, without activating it.
    EXPECT_EQ(MapVirtualKeyExW(0x2C, MAPVK_VSC_TO_VK, german), static_cast<UINT>('Y'));
    BYTE state[256] = {};
    WCHAR buffer[4] = {};
    EXPECT_EQ(ToUnicodeEx('Y', 0x2C, state, buffer, 4, 0, german), 1);
    EXPECT_EQ(buffer[0], u'y');

    // ActivateKeyboardLayout returns the layout that was active before. HKL_NEXT then cycles from
    // German back to US among the two loaded layouts.
    const HKL us = ActivateKeyboardLayout(german, 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(us), 0x04090409u);
    WCHAR name[KL_NAMELENGTH] = {};
    ASSERT_TRUE(GetKeyboardLayoutNameW(name));
    EXPECT_EQ(std::u16string(name), u"00000407");
    EXPECT_EQ(ActivateKeyboardLayout(HKL_NEXT, 0), german);
    EXPECT_EQ(GetKeyboardLayout(0), us);

    // A name with no tables fails even with KLF_ACTIVATE, and a handle that was never loaded
    // cannot be activated. Neither failure, nor the unknown selectLayout name, changes the active
    // layout, as the last check shows.
    EXPECT_EQ(LoadKeyboardLayoutW(u"00000419", KLF_ACTIVATE), nullptr);
    EXPECT_EQ(ActivateKeyboardLayout(reinterpret_cast<HKL>(static_cast<uintptr_t>(0x04190419)), 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_KEYBOARD_HANDLE);
    EXPECT_EQ(Keyboard::selectLayout("no-such-layout"), nullptr);
    EXPECT_EQ(GetKeyboardLayout(0), us);
}

TEST_F(KeyboardTest, TheLayoutMayChangeWhileAnotherThreadTranslates) {
    // The presenter's thread switches layouts while the program's thread reads them.
    ASSERT_NE(Keyboard::selectLayout("de"), nullptr);
    std::atomic<bool> done{false};
    // Alternates the layout 200 times while the loop below reads it.
    std::thread switcher([&] {
        for (int i = 0; i < 200; ++i)
            Keyboard::selectLayout(i % 2 ? "de" : "us");
        done = true;
    });
    // Each read must see one whole layout: scan 0x2C and scan 0x15 each map to Y or Z, and Q,
    // which types q on both layouts, must always give q.
    while (!done) {
        const UINT vk = MapVirtualKeyW(0x2C, MAPVK_VSC_TO_VK);
        EXPECT_TRUE(vk == 'Y' || vk == 'Z');
        const auto key = Keyboard::keyOfScanCode(0x15, false, false, false);
        ASSERT_TRUE(key);
        EXPECT_TRUE(key->vk == 'Y' || key->vk == 'Z');
        const std::u16string text = type('Q').text;
        EXPECT_EQ(text, u"q");
    }
    switcher.join();
}

TEST_F(KeyboardTest, ThreadsTranslateWhileTheServersKeymapIsReplaced) {
    // The keymap as the presenter hands it over: a US and a German group, in XKB's text form.
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    ASSERT_NE(context, nullptr);
    const xkb_rule_names names{"evdev", "pc105", "us,de", "", nullptr};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    ASSERT_NE(keymap, nullptr);
    // The string is allocated with malloc and belongs to the caller, hence std::free. The context
    // and keymap are released before the threads start, so only the text form reaches useKeymap.
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    const std::string keymapText = text;
    std::free(text);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);

    constexpr int kThreads = 6;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> translators;
    for (int t = 0; t < kThreads; ++t) {
        // t % 3 splits the six threads three ways: ToUnicode on the active layout, ToUnicodeEx
        // with the layout handle read on each round, and TranslateMessage with the posted
        // characters drained from the thread's queue. Every one of the 20000 rounds must give
        // exactly one q.
        translators.emplace_back([&running, t] {
            const BYTE state[256] = {};
            MSG key{};
            key.message = WM_KEYDOWN;
            key.wParam = 'Q';
            // Repeat count 1 and scan code 0x10 in bits 16 to 23, matching wParam 'Q'.
            key.lParam = 1 | (0x10 << 16);
            for (int i = 0; i < 20000; ++i) {
                WCHAR buffer[8] = {};
                int n = 0;
                if (t % 3 == 0) {
                    n = ToUnicode('Q', 0x10, state, buffer, 8, 0);
                } else if (t % 3 == 1) {
                    n = ToUnicodeEx('Q', 0x10, state, buffer, 8, 0, GetKeyboardLayout(0));
                } else {
                    TranslateMessage(&key);
                    MSG posted{};
                    // A window handle of -1 makes PeekMessage return only messages posted to the
                    // thread with no window, which is where these translations go.
                    while (PeekMessageW(&posted, reinterpret_cast<HWND>(static_cast<intptr_t>(-1)), 0, 0, PM_REMOVE))
                        buffer[n++ % 8] = static_cast<WCHAR>(posted.wParam);
                }
                EXPECT_EQ(n, 1);
                EXPECT_EQ(buffer[0], u'q');
            }
            --running;
        });
    }
    // Replaces the keymap until every translator is done, and at least twice, passing replaced % 2
    // so the last argument alternates between 0 and 1.
    for (uint32_t replaced = 0; running > 0 || replaced < 2; ++replaced)
        Keyboard::useKeymap(keymapText, {"us", "de"}, replaced % 2);
    for (auto& t : translators)
        t.join();
}

// TranslateMessage posts to the thread queue, and each posted message carries the key message's
// lParam. A key-down gives WM_CHAR, a dead key gives WM_DEADCHAR, and the key after a dead key it
// does not combine with gives two WM_CHARs, accent first. WM_SYSKEYDOWN gives WM_SYSCHAR. A key
// without a character, or a key-up, posts nothing but still returns TRUE, and a non-key message
// returns FALSE.
TEST_F(KeyboardTest, TranslateMessagePostsTheCharactersThatComeNext) {
    useGerman();
    auto keyDown = [](UINT message, UINT vk, UINT scan) {
        MSG msg{};
        msg.message = message;
        msg.wParam = vk;
        // Repeat count 1, with the scan code in bits 16 to 23.
        msg.lParam = static_cast<LPARAM>(1 | (scan << 16));
        return msg;
    };
    auto translated = [](const MSG& msg) {
        EXPECT_TRUE(TranslateMessage(&msg));
        std::vector<std::pair<UINT, WPARAM>> posted;
        MSG out{};
        while (PeekMessageW(&out, reinterpret_cast<HWND>(static_cast<intptr_t>(-1)), 0, 0, PM_REMOVE)) {
            posted.emplace_back(out.message, out.wParam);
            EXPECT_EQ(out.lParam, msg.lParam);
        }
        return posted;
    };
    using Posted = std::vector<std::pair<UINT, WPARAM>>;
    EXPECT_EQ(translated(keyDown(WM_KEYDOWN, 'Y', 0x2C)), (Posted{{WM_CHAR, u'y'}}));
    EXPECT_EQ(translated(keyDown(WM_KEYDOWN, MapVirtualKeyW(0x29, MAPVK_VSC_TO_VK), 0x29)),
              (Posted{{WM_DEADCHAR, u'^'}}));
    EXPECT_EQ(translated(keyDown(WM_KEYDOWN, 'X', 0x2D)), (Posted{{WM_CHAR, u'^'}, {WM_CHAR, u'x'}}));
    EXPECT_EQ(translated(keyDown(WM_SYSKEYDOWN, 'Y', 0x2C)), (Posted{{WM_SYSCHAR, u'y'}}));
    EXPECT_EQ(translated(keyDown(WM_KEYDOWN, VK_F1, 0x3B)), Posted{});
    EXPECT_EQ(translated(keyDown(WM_KEYUP, 'Y', 0x2C)), Posted{});
    MSG other = keyDown(WM_USER, 'Y', 0x2C);
    EXPECT_FALSE(TranslateMessage(&other));
}

namespace {

// A visible top-level window that has the keyboard, with its messages logged.
class KeyboardWindowTest : public KeyboardTest {
protected:
    // Registers a class that uses DefWindowProcW, creates a visible window and makes it the
    // foreground window so key input reaches it, then pumps so activation settles.
    void SetUp() override {
        KeyboardTest::SetUp();
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"BkKeyboardTest";
        ASSERT_NE(RegisterClassW(&wc), 0);
        hwnd = CreateWindowExW(0, wc.lpszClassName, u"k", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 200, nullptr,
                               nullptr, nullptr, nullptr);
        ASSERT_NE(hwnd, nullptr);
        SetForegroundWindow(hwnd);
        Windowing::pumpUntilIdle();
        // Start with no modifier held, whatever tests before left.
        for (auto [vk, scan] : {std::pair{VK_MENU, 0x38u}, {VK_CONTROL, 0x1Du}, {VK_SHIFT, 0x2Au}})
            if (GetKeyState(vk) < 0) Windowing::key({static_cast<UINT>(vk), scan, false, false});
        // A negative GetKeyState means the key is down. Each such modifier was just released;
        // pumping here delivers those key-ups before logging begins.
        Windowing::pumpUntilIdle();
        // Logging starts only after setup's own messages are handled, so characters() sees just
        // what the test causes.
        Windowing::logMessages(hwnd);
    }
    void TearDown() override {
        // Stops and clears the log before destroying the window, and pumps so destruction
        // completes before the class is unregistered.
        Windowing::logMessages(hwnd, false);
        Windowing::clearMessageLog(hwnd);
        DestroyWindow(hwnd);
        Windowing::pumpUntilIdle();
        UnregisterClassW(u"BkKeyboardTest", nullptr);
        KeyboardTest::TearDown();
    }

    // The character messages the window received since the last call, as (message, unit).
    std::vector<std::pair<UINT, WPARAM>> characters() {
        // Pumping first gets posted messages into the log. For WM_INPUTLANGCHANGE the layout
        // handle in lParam is recorded in place of wParam. Clearing the log afterwards means each
        // call sees only newer messages.
        Windowing::pumpUntilIdle();
        std::vector<std::pair<UINT, WPARAM>> out;
        for (const auto& m : Windowing::messageLog(hwnd))
            if (m.message == WM_CHAR || m.message == WM_DEADCHAR || m.message == WM_SYSCHAR ||
                m.message == WM_INPUTLANGCHANGE)
                out.emplace_back(m.message, m.message == WM_INPUTLANGCHANGE ? static_cast<WPARAM>(m.lParam) : m.wParam);
        Windowing::clearMessageLog(hwnd);
        return out;
    }

    HWND hwnd = nullptr;
};

using Chars = std::vector<std::pair<UINT, WPARAM>>;

} // namespace

TEST_F(KeyboardWindowTest, TypedKeysBecomeCharactersThroughTheLayout) {
    // tapKey returns the virtual key the scan code mapped to; on US, 0x2C is Z.
    EXPECT_EQ(Keyboard::tapKey(0x2C), static_cast<UINT>('Z'));
    EXPECT_EQ(characters(), (Chars{{WM_CHAR, u'z'}}));

    // A change of layout reaches the window; the same key then types Y.
    useGerman();
    // The German handle arrives in WM_INPUTLANGCHANGE.
    EXPECT_EQ(characters(), (Chars{{WM_INPUTLANGCHANGE, 0x04070407}}));
    EXPECT_EQ(Keyboard::tapKey(0x2C), static_cast<UINT>('Y'));
    EXPECT_EQ(characters(), (Chars{{WM_CHAR, u'y'}}));
    ASSERT_NE(Keyboard::selectLayout("de"), nullptr);
    EXPECT_EQ(characters(), Chars{}); // no change, no message

    // Shift held in the queue's key state; the dead circumflex waits for the next key.
    Keyboard::typeKey(0x2A, false, true);
    Keyboard::tapKey(0x2C);
    Keyboard::typeKey(0x2A, false, false);
    Keyboard::tapKey(0x29);
    Keyboard::tapKey(0x12);
    EXPECT_EQ(characters(), (Chars{{WM_CHAR, u'Y'}, {WM_DEADCHAR, u'^'}, {WM_CHAR, u'\u00EA'}}));

    // The keypad follows Num Lock.
    EXPECT_EQ(Keyboard::tapKey(0x47), static_cast<UINT>(VK_HOME));
    Keyboard::tapKey(0x45, true);
    EXPECT_EQ(Keyboard::tapKey(0x47), static_cast<UINT>(VK_NUMPAD7));
    EXPECT_EQ(characters(), (Chars{{WM_CHAR, u'7'}}));
    Keyboard::tapKey(0x45, true); // Num Lock off again, for the tests after this one

    // A presenter that looked the key up itself decides the keysym.
    Windowing::key({'E', 0x12, false, true, XKB_KEY_EuroSign});
    Windowing::key({'E', 0x12, false, false});
    EXPECT_EQ(characters(), (Chars{{WM_CHAR, u'\u20AC'}}));
    // 0x7F has no key, so nothing maps and nothing is typed.
    EXPECT_EQ(Keyboard::tapKey(0x7F), 0u); // no key there
}

TEST_F(KeyboardWindowTest, ThePresentersKeysymsGoThroughTheLayersRule) {
    auto tap = [](UINT vk, UINT scan, uint32_t keysym) {
        Windowing::key({vk, scan, false, true, keysym});
        Windowing::key({vk, scan, false, false});
    };
    // Control with a digit types nothing, with a letter its control character.
    Windowing::key({VK_CONTROL, 0x1D, false, true});
    tap('1', 0x02, XKB_KEY_1);
    tap('3', 0x04, XKB_KEY_3);
    tap('8', 0x09, XKB_KEY_8);
    tap('A', 0x1E, XKB_KEY_a);
    Windowing::key({VK_CONTROL, 0x1D, false, false});
    EXPECT_EQ(characters(), (Chars{{WM_CHAR, 0x01}}));

    // A dead key of the presenter's state waits for the next key as the layout's own do.
    tap(VK_OEM_6, 0x0D, XKB_KEY_dead_cedilla);
    tap('C', 0x2E, XKB_KEY_c);
    tap(VK_OEM_6, 0x0D, XKB_KEY_dead_cedilla);
    tap(VK_SPACE, 0x39, XKB_KEY_space);
    EXPECT_EQ(characters(), (Chars{{WM_DEADCHAR, 0xB8}, {WM_CHAR, 0xE7}, {WM_DEADCHAR, 0xB8}, {WM_CHAR, 0xB8}}));
}

TEST_F(KeyboardWindowTest, ALayoutSwitchTellsTheWindowsWithoutReadingTheDesktopFolder) {
    // The switch may come on the presenter's thread, which must not wait for other processes.
    Desktop::PrivateRuntimeDirectory runtime;
    ASSERT_FALSE(runtime.path.empty());
    // Gives a switch that lists the folder an entry to open, so any read would show up as an
    // event.
    std::ofstream(runtime.folder() + "/1-other.windows") << "another process's entry";
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Records any open of, or read from, the runtime folder.
    ASSERT_GE(inotify_add_watch(watch, runtime.folder().c_str(), IN_OPEN | IN_ACCESS), 0);

    useGerman();
    alignas(inotify_event) char events[4096];
    // With IN_NONBLOCK, read fails when no event is queued, which means the switch never touched
    // the folder.
    EXPECT_LT(read(watch, events, sizeof events), 0) << "the desktop folder was opened";
    close(watch);
    // The window still receives the change notice.
    EXPECT_EQ(characters(), (Chars{{WM_INPUTLANGCHANGE, 0x04070407}}));
}
