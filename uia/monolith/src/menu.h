// Menu wrappers, the accelerator table, and the key tables that turn Win32 key messages into the
// layer's key codes.
#pragma once

#include <cstdint>
#include <map>

#include <windows.h>

namespace Bk::UIA {

class HMenu;

// The record of events 1201 and 1202.
struct MenuItemRef {
    int32_t commandId = 0;
    HMenu* menu = nullptr;
};

// Item kinds by position.
constexpr int32_t kMenuItemCommand = 0;
constexpr int32_t kMenuItemSubmenu = 1;
constexpr int32_t kMenuItemSeparator = 2;

// Does not own the menu.
class HMenu {
public:
    explicit HMenu(HMENU handle = nullptr) : handle(handle) {}
    virtual ~HMenu() = default;

    HMENU getHandle() const { return handle; }
    int32_t getItemCount() const;
    uint32_t getItemId(int32_t position) const;
    int32_t getItemKind(int32_t position) const;
    HMENU getSubMenu(int32_t position) const;
    // Depth first: a submenu is searched before the items after it.
    bool findItem(int32_t commandId, HMENU& menu, int32_t& position) const;
    // By command; when EnableMenuItem answers 0, again by the position findItem gives.
    void enableItem(const MenuItemRef& item, bool enable) const;

protected:
    HMENU handle;
};

class HMenuBar : public HMenu {
public:
    using HMenu::HMenu;
    void setHandle(HMENU menu) { handle = menu; }
};

class AcceleratorManagerImpl {
public:
    static AcceleratorManagerImpl* create();
    virtual ~AcceleratorManagerImpl() = default;
    virtual void setAccelerator(uint32_t keyCode, int32_t commandId) = 0;
    virtual void clear() = 0;
    // The command of exactly that key code, else of the key code without bits 0x00FE0000 (a
    // keypad key finds the command of the same key elsewhere), else 0.
    virtual int32_t findCommand(uint32_t keyCode) const = 0;
};

class AcceleratorManagerImplMap : public AcceleratorManagerImpl {
public:
    void setAccelerator(uint32_t keyCode, int32_t commandId) override { commands[keyCode] = commandId; }
    void clear() override { commands.clear(); }
    int32_t findCommand(uint32_t keyCode) const override;

private:
    std::map<uint32_t, int32_t> commands;
};

// ---- key codes ------------------------------------------------------------------------------------
enum KeyCode : uint32_t {
    kKeyEscape = 1,
    kKeyBackspace = 2,
    kKeyTab = 3,
    kKeyReturn = 5,
    kKeyInsert = 8,
    kKeyDelete = 9,
    kKeyHome = 10,
    kKeyEnd = 11,
    kKeyPageUp = 12,
    kKeyPageDown = 13,
    kKeyUp = 14,
    kKeyDown = 15,
    kKeyLeft = 16,
    kKeyRight = 17,
    kKeyNumLock = 18,
    kKeyF1 = 0x10001, // to F12 0x1000C
};
constexpr uint32_t kKeyFunctionBit = 0x10000;
constexpr uint32_t kKeypadBit = 0x800000;
// An empty entry of the key tables.
constexpr uint32_t kNoKey = 0xFFFFFFFF;

// Builds the virtual-key template, the scan-code table and the virtual-key table once per
// process; true.
bool buildKeyboardTable();
// The virtual-key table again from the template, filled from the active layout.
void fillKeyboardTables();
// The key code of a key message with the modifier word, and its physical code (kNoKey when its
// scan code has none). Key down translates with store false, key up with store true.
uint32_t translateKey(UINT virtualKey, LPARAM lParam, bool store, uint32_t& physicalCode);

} // namespace Bk::UIA
