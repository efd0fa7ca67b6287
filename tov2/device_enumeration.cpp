/*
 * Lists the present device interfaces of the class that a USBDeviceFilter names and, when asked,
 * keeps listening for interfaces of that class arriving or leaving. Matches are reported through
 * the factory's arrival and removal callbacks. USBDeviceFactory forwards to OSImpl, which resolves
 * the filter's text to a class, walks the class with SetupDi calls and sends each path to
 * onDeviceArrived. Later device notifications use the same arrival and removal paths. OSImpl keeps
 * the last filter and a map of lower-cased paths, so a removal is reported only for a path that
 * matched earlier.
 */
#include "tov2/device_enumeration.h"

#include <cstring>
#include <map>
#include <vector>

#include "common/device_notification.h"
#include "common/text.h"
#include "tov2/usb_device.h"

namespace Bk::Tov2 {

namespace {

// Fixed classes for the plain USB token and the three maker tokens. The HID token takes its class
// from HidD_GetHidGuid at run time instead.
constexpr GUID kUsbDeviceInterfaceClass = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
constexpr GUID kBkdfuInterfaceClass = {
    0x8DAC2119, 0xBA5A, 0x46FD, {0x94, 0x84, 0xF4, 0xE0, 0xC1, 0x71, 0x3F, 0x9F}};
constexpr GUID kBkiapInterfaceClass = {
    0x9EB60CC9, 0x94A9, 0x4AE1, {0xA4, 0x94, 0x77, 0x30, 0x37, 0x04, 0xCC, 0x40}};
constexpr GUID kBkbdInterfaceClass = {
    0x41D35250, 0xE733, 0x4309, {0xB0, 0xC1, 0xF2, 0xF0, 0xA6, 0xE3, 0x1A, 0x4A}};

// True when the GUID text is one of the five tokens rather than braced GUID text. enumerate uses
// this to decide how checkIds is set.
bool isToken(const std::string& text) {
    return text == kUsbGuidMagic || text == kHidGuidMagic || text == kBkdfuGuidMagic ||
           text == kBkiapGuidMagic || text == kBkbdGuidMagic;
}

bool sameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// What the "C" locale's tolower does: ASCII letters only.
std::u16string lowerCased(std::u16string_view path) {
    std::u16string lower(path);
    for (char16_t& c : lower)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return lower;
}

} // namespace

// Lower-cases the path so a handle compares equal to the keys OSImpl stores in known.
USBDeviceOSHandle::USBDeviceOSHandle(std::u16string_view path) : path(lowerCased(path)) {}

// Tokens map to fixed classes; any other text is parsed by CLSIDFromString and gives false unless
// that returns S_OK. The HID class is fetched once, on the first call that needs it.
bool resolveInterfaceGuid(const USBDeviceFilter& filter, GUID& out) {
    const std::string& text = filter.interfaceGuid;
    if (text == kHidGuidMagic) {
        out = kUsbDeviceInterfaceClass;
    } else if (text == kUsbGuidMagic) {
        static const GUID hidClass = [] {
            GUID guid{};
            HidD_GetHidGuid(&guid);
            return guid;
        }();
        out = hidClass;
    } else if (text == kBkdfuGuidMagic) {
        out = kBkdfuInterfaceClass;
    } else if (text == kBkiapGuidMagic) {
        out = kBkiapInterfaceClass;
    } else if (text == kBkbdGuidMagic) {
        out = kBkbdInterfaceClass;
    } else {
        std::u16string wide = GP::toWideString(text);
        return CLSIDFromString(wide.c_str(), &out) == S_OK;
    }
    return true;
}

// ---- the platform side --------------------------------------------------------------------

class USBDeviceFactory::OSImpl final : public GP::DeviceNotificationListener {
public:
    explicit OSImpl(USBDeviceFactory* owner) : owner(owner) {}
    // Unregisters only if enumerate registered, so an OSImpl that never listened never touches the
    // notification list.
    ~OSImpl() {
        known.clear();
        if (listening) GP::DeviceNotification::removeListener(this);
    }
    OSImpl(const OSImpl&) = delete;
    OSImpl& operator=(const OSImpl&) = delete;

    bool enumerate(const USBDeviceFilter& wanted, bool listen);
    void stop();

    void onDeviceChange(int) override {}
    void onDeviceInterfaceChange(int removed, const DEV_BROADCAST_DEVICEINTERFACE_W* broadcast) override;
    void onVolumeChange(int, const char*) override {}

private:
    void onDeviceArrived(const char16_t* devicePath);
    void onDeviceRemoved(const char16_t* devicePath);

    USBDeviceFactory* owner;
    // The filter of the last enumerate that got a class list. Its ids drive matching, and it is
    // passed to every callback.
    USBDeviceFilter filter{0, nullptr, nullptr, 0, 0};
    GUID interfaceClass{};
    // True when each arriving interface must be opened so that its ids can be read and compared.
    bool checkIds = false;
    bool listening = false;
    std::map<std::u16string, bool> known; // lower-cased path -> matched and reported
};

bool USBDeviceFactory::OSImpl::enumerate(const USBDeviceFilter& wanted, bool listen) {
    // A class that cannot be named cannot be listed; the last one must not be listed in its place.
    GUID resolved{};
    if (!resolveInterfaceGuid(wanted, resolved)) return false;
    interfaceClass = resolved;
    // For tokens, ids are checked only when the filter names some. For example,
    // makerHidDeviceFilter has a vendor id, so each HID interface is opened and its vendor
    // compared.
    if (isToken(wanted.interfaceGuid))
        checkIds = wanted.vendorId != 0 || wanted.productId != 0;
    else
        // Only the classes that several models share need the ids to tell the models apart.
        checkIds = wanted.interfaceGuid == kKestrelDriverGuid || wanted.interfaceGuid == kOrrinDriverGuid;

    HDEVINFO set =
        SetupDiGetClassDevsW(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return false;

    filter = wanted;
    if (listen && !listening) {
        listening = true;
        GP::DeviceNotification::addListener(this);
    }

    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    // Runs until SetupDiEnumDeviceInterfaces fails, which marks the end of the list.
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, index, &data); ++index) {
        DWORD required = 0;
        // The first detail call only asks for the size. Any result other than failing with
        // ERROR_INSUFFICIENT_BUFFER and a non-zero size skips this interface.
        if (SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr) ||
            GetLastError() != ERROR_INSUFFICIENT_BUFFER || required == 0)
            continue;
        // Kept in DWORDs so the detail record is suitably aligned.
        std::vector<DWORD> buffer((required + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
        // The size is rounded up to whole DWORDs; a required size of 157 bytes becomes 40 DWORDs,
        // which is 160 bytes.
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        // SetupDiGetDeviceInterfaceDetailW requires cbSize to be the fixed structure size, not the
        // buffer size.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr))
            onDeviceArrived(detail->DevicePath);
    }
    SetupDiDestroyDeviceInfoList(set);
    return true;
}

// Forgetting the known paths means no removal is reported afterwards for interfaces reported
// before.
void USBDeviceFactory::OSImpl::stop() {
    known.clear();
    if (listening) {
        GP::DeviceNotification::removeListener(this);
        listening = false;
    }
}

void USBDeviceFactory::OSImpl::onDeviceArrived(const char16_t* devicePath) {
    if (!devicePath) return;
    std::u16string key = lowerCased(devicePath);
    // Every path is recorded, first as unmatched, so a later removal of a path that did not match
    // is erased without a callback.
    known[key] = false;

    bool matches;
    if (checkIds) {
        USBDeviceInfo info;
        if (!openByKind(key, filter, info, false)) return;
        // A filter product id of 0x1100 also accepts a device reporting 0x1101. A zero id in the
        // filter accepts any value.
        matches = (filter.vendorId == 0 || filter.vendorId == info.vendorId) &&
                  (filter.productId == 0 || filter.productId == info.productId ||
                   (filter.productId == 0x1100 && info.productId == 0x1101));
    } else {
        // Without ids, an interface matches when it can be opened now.
        HANDLE file =
            CreateFileW(devicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        matches = file != INVALID_HANDLE_VALUE;
        if (matches) CloseHandle(file);
    }
    if (!matches) return;

    known[key] = true;
    if (owner->arrival) owner->arrival(USBDeviceOSHandle(key), filter);
}

void USBDeviceFactory::OSImpl::onDeviceRemoved(const char16_t* devicePath) {
    if (!devicePath) return;
    std::u16string key = lowerCased(devicePath);
    auto found = known.find(key);
    if (found == known.end()) return;
    // Only a path that matched on arrival gets a removal callback; the entry is erased either way.
    bool present = found->second;
    known.erase(found);
    if (present && owner->removal) owner->removal(USBDeviceOSHandle(key), filter);
}

void USBDeviceFactory::OSImpl::onDeviceInterfaceChange(int removed,
                                                       const DEV_BROADCAST_DEVICEINTERFACE_W* broadcast) {
    // Removed 0 means an arrival and 1 a removal; any other value is ignored.
    if (!broadcast || !sameGuid(broadcast->dbcc_classguid, interfaceClass)) return;
    if (removed == 0)
        onDeviceArrived(broadcast->dbcc_name);
    else if (removed == 1)
        onDeviceRemoved(broadcast->dbcc_name);
}

// ---- the factory --------------------------------------------------------------------------

USBDeviceFactory::USBDeviceFactory() : impl(std::make_unique<OSImpl>(this)) {}

// Destroys OSImpl in the body, so it unregisters its listener while the callbacks it calls still
// exist.
USBDeviceFactory::~USBDeviceFactory() {
    impl.reset();
}

void USBDeviceFactory::setCallbacks(Callback arrivalCallback, Callback removalCallback) {
    arrival = std::move(arrivalCallback);
    removal = std::move(removalCallback);
}

// Keeps the outcome in result, which stop resets to false.
bool USBDeviceFactory::enumerate(const USBDeviceFilter& filter, bool listen) {
    result = impl->enumerate(filter, listen);
    return result;
}

void USBDeviceFactory::stop() {
    result = false;
    impl->stop();
}

} // namespace Bk::Tov2
