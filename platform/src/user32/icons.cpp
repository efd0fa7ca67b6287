// Icons (pixels from .ico resources with PNG images) and cursors (names of the cursor theme).
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "bkplatform/objects.h"
#include "core/kernel.h"
#include "user32/icons_internal.h"
#include "win32/icons.h"
#include "win32/metrics.h"

using namespace Bk::Platform;
using Bk::Platform::User::Icons::Image;

namespace {

// An icon object carries only an image and a cursor object only a theme name. Shared objects are
// never erased by destroy.
struct Object {
    bool cursor = false;
    bool shared = false;
    std::shared_ptr<const Image> image; // icons
    const char* cursorName = nullptr;   // cursors
};

// What a shared object was loaded from: kind, instance, resource id or name, size.
using SharedKey = std::tuple<bool, HINSTANCE, WORD, std::u16string, int, int>;

// shared maps the load parameters to a handle, so repeated shared loads return the same handle.
struct Objects {
    std::mutex lock;
    std::map<HICON, Object> objects;
    std::map<SharedKey, HICON> shared;
    uintptr_t next = 0x30000; // handles are never reused
};

Objects& objects() {
    static Objects o;
    return o;
}

// The caller must hold the lock. Handles step by 4, so the first is 0x30004.
HICON addLocked(Object object) {
    auto& o = objects();
    o.next += 4;
    const HICON handle = reinterpret_cast<HICON>(o.next);
    o.objects.emplace(handle, std::move(object));
    return handle;
}

// ---- .ico files -------------------------------------------------------------------------------

constexpr int kLargestImage = 1024; // a bigger picture is no icon, whatever its header says

uint16_t word(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// p[3] is shifted as an unsigned value so that its top bit never passes through a signed int.
uint32_t dword(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

// Uses libpng's simplified API. Sizes of zero or above kLargestImage are rejected before any pixel
// buffer is allocated. A row stride of 0 means the rows are packed, one 32-bit word per pixel.
std::shared_ptr<const Image> decodePng(const uint8_t* data, size_t size) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size)) return nullptr;
    if (png.width == 0 || png.height == 0 || png.width > kLargestImage || png.height > kLargestImage) {
        png_image_free(&png);
        return nullptr;
    }
    // BGRA bytes are 0xAARRGGBB words on this little-endian machine.
    png.format = PNG_FORMAT_BGRA;
    auto image = std::make_shared<Image>();
    image->width = static_cast<int>(png.width);
    image->height = static_cast<int>(png.height);
    image->argb.resize(static_cast<size_t>(png.width) * png.height);
    if (!png_image_finish_read(&png, nullptr, image->argb.data(), 0, nullptr)) {
        png_image_free(&png);
        return nullptr;
    }
    return image;
}

struct Entry {
    int width = 0, height = 0, bits = 0;
    size_t offset = 0, size = 0;
};

// Expects a reserved word of 0 and a type of 1, then 16-byte directory entries starting at offset
// 6. A width or height byte of 0 means 256. Entries past the end of the data are not read, even if
// count claims more.
std::vector<Entry> entriesOf(const uint8_t* file, size_t size) {
    std::vector<Entry> entries;
    if (size < 6 || word(file) != 0 || word(file + 2) != 1) return entries;
    const size_t count = word(file + 4);
    for (size_t i = 0; i < count && 6 + 16 * (i + 1) <= size; ++i) {
        const uint8_t* e = file + 6 + 16 * i;
        Entry entry{e[0] ? e[0] : 256, e[1] ? e[1] : 256, word(e + 6), dword(e + 12), dword(e + 8)};
        static const uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        // Checking offset against size first keeps size - entry.offset from wrapping.
        if (entry.offset > size || entry.size > size - entry.offset || entry.size < sizeof kPngSignature) continue;
        // Images that are not PNG (BMP) are not read here.
        if (std::memcmp(file + entry.offset, kPngSignature, sizeof kPngSignature) != 0) continue;
        entries.push_back(entry);
    }
    return entries;
}

// The image nearest in size to cx x cy: the smallest difference, then the larger image, then the
// deeper colours. An image that does not decode gives way to the next.
std::shared_ptr<const Image> bestImage(const uint8_t* file, size_t size, int cx, int cy) {
    auto entries = entriesOf(file, size);
    // For example, for a 32 by 32 request, 48 by 48 and 16 by 16 images both differ by 32; the 48
    // by 48 one sorts first as the larger. stable_sort keeps file order among full ties.
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        const int da = std::abs(a.width - cx) + std::abs(a.height - cy);
        const int db = std::abs(b.width - cx) + std::abs(b.height - cy);
        if (da != db) return da < db;
        if (a.width * a.height != b.width * b.height) return a.width * a.height > b.width * b.height;
        return a.bits > b.bits;
    });
    for (const Entry& e : entries)
        if (auto image = decodePng(file + e.offset, e.size)) return image;
    return nullptr;
}

// The RT_GROUP_ICON resource's bytes are read as an .ico file. When the resource exists but no PNG
// image decodes, ERROR_RESOURCE_DATA_NOT_FOUND is set.
std::shared_ptr<const Image> iconResource(HINSTANCE instance, LPCWSTR name, int cx, int cy) {
    HRSRC resource = FindResourceW(reinterpret_cast<HMODULE>(instance), name, RT_GROUP_ICON);
    if (!resource) return nullptr;
    const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(reinterpret_cast<HMODULE>(instance), resource)));
    auto image = bytes ? bestImage(bytes, SizeofResource(reinterpret_cast<HMODULE>(instance), resource), cx, cy) : nullptr;
    if (!image) Kernel::setLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return image;
}

// IDI_APPLICATION: a plain window.
std::shared_ptr<const Image> applicationIcon() {
    // Built once and then shared by every load: a 32 by 32 transparent image with a framed window,
    // a title band above row 9 and a plain body.
    static const std::shared_ptr<const Image> icon = [] {
        auto image = std::make_shared<Image>();
        image->width = image->height = 32;
        image->argb.assign(32 * 32, 0);
        for (int y = 3; y < 29; ++y) {
            for (int x = 2; x < 30; ++x) {
                const bool border = x == 2 || x == 29 || y == 3 || y == 28;
                const bool title = y < 9;
                image->argb[static_cast<size_t>(y * 32 + x)] = border ? 0xFF404040u : title ? 0xFF2060C0u : 0xFFFFFFFFu;
            }
        }
        return image;
    }();
    return icon;
}

// The theme names of the system cursors: X core cursor names, which every cursor theme carries.
const char* cursorNameOf(WORD id) {
    struct Named {
        WORD id;
        const char* name;
    };
    static const Named kNames[] = {
        {32512, "left_ptr"},           {32513, "xterm"},
        {32514, "watch"},              {32515, "crosshair"},
        {32516, "sb_up_arrow"},        {32642, "bottom_right_corner"},
        {32643, "bottom_left_corner"}, {32644, "sb_h_double_arrow"},
        {32645, "sb_v_double_arrow"},  {32646, "fleur"},
        {32648, "circle"},             {32649, "hand2"},
        {32650, "left_ptr_watch"},     {32651, "question_arrow"},
    };
    // An id not in the table gives nullptr.
    for (const Named& n : kNames)
        if (n.id == id) return n.name;
    return nullptr;
}

// The low word of an integer resource name.
WORD idOf(LPCWSTR name) {
    return static_cast<WORD>(reinterpret_cast<uintptr_t>(name));
}

// Only integer ids in the table are known. Each id gets one handle, made on first load and marked
// shared, so DestroyCursor never removes it.
HICON sharedCursor(LPCWSTR name) {
    const char* themeName = IS_INTRESOURCE(name) ? cursorNameOf(idOf(name)) : nullptr;
    if (!themeName) {
        Kernel::setLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    auto& o = objects();
    std::lock_guard g(o.lock);
    const SharedKey key{true, nullptr, idOf(name), u"", 0, 0};
    if (auto found = o.shared.find(key); found != o.shared.end()) return found->second;
    return o.shared[key] = addLocked(Object{true, true, nullptr, themeName});
}

// The key includes the size, so one icon loaded at two sizes gives two handles. The lock is
// released while the image loads and taken again to add it.
HICON loadIcon(HINSTANCE instance, LPCWSTR name, int cx, int cy, bool shared) {
    if (!name) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const bool byId = IS_INTRESOURCE(name);
    const SharedKey key{false, instance, byId ? idOf(name) : 0, byId ? u"" : std::u16string(name), cx, cy};
    if (shared) {
        std::lock_guard g(objects().lock);
        if (auto found = objects().shared.find(key); found != objects().shared.end()) return found->second;
    }
    std::shared_ptr<const Image> image;
    // Without an instance, only IDI_APPLICATION is available.
    if (!instance) {
        if (!byId || idOf(name) != idOf(IDI_APPLICATION)) {
            Kernel::setLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        }
        image = applicationIcon();
    } else {
        image = iconResource(instance, name, cx, cy);
        if (!image) return nullptr;
    }
    std::lock_guard g(objects().lock);
    const HICON icon = addLocked(Object{false, shared, std::move(image), nullptr});
    if (shared) objects().shared[key] = icon;
    return icon;
}

// The handle must exist and be of the requested kind. A shared object stays in the table, yet the
// call still returns TRUE.
BOOL destroy(HICON handle, bool cursor) {
    auto& o = objects();
    std::lock_guard g(o.lock);
    auto found = o.objects.find(handle);
    if (found == o.objects.end() || found->second.cursor != cursor) {
        Kernel::setLastError(ERROR_INVALID_CURSOR_HANDLE);
        return FALSE;
    }
    if (!found->second.shared) o.objects.erase(found);
    return TRUE;
}

} // namespace

HICON WINAPI LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
    return loadIcon(hInstance, lpIconName, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), true);
}

HCURSOR WINAPI LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName) {
    if (hInstance) {
        // The program has no cursors of its own.
        FindResourceW(reinterpret_cast<HMODULE>(hInstance), lpCursorName, RT_GROUP_CURSOR);
        return nullptr;
    }
    return sharedCursor(lpCursorName);
}

// Files and bitmaps are refused. Cursors go through LoadCursorW, ignoring size and flags. A zero
// size means the system icon size, and sharing needs LR_SHARED, while LoadIconW always shares.
HANDLE WINAPI LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad) {
    if ((fuLoad & LR_LOADFROMFILE) || (type != IMAGE_ICON && type != IMAGE_CURSOR)) {
        Kernel::setLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (type == IMAGE_CURSOR) return LoadCursorW(hInst, name);
    if (cx == 0) cx = GetSystemMetrics(SM_CXICON);
    if (cy == 0) cy = GetSystemMetrics(SM_CYICON);
    return loadIcon(hInst, name, cx, cy, (fuLoad & LR_SHARED) != 0);
}

BOOL WINAPI DestroyIcon(HICON hIcon) {
    return destroy(hIcon, false);
}

BOOL WINAPI DestroyCursor(HCURSOR hCursor) {
    return destroy(hCursor, true);
}

namespace Bk::Platform::User::Icons {

// The image is returned as a shared_ptr, so it stays valid after DestroyIcon erases the handle.
std::shared_ptr<const Image> iconImage(HICON icon) {
    std::lock_guard g(objects().lock);
    auto found = objects().objects.find(icon);
    return found == objects().objects.end() ? nullptr : found->second.image;
}

const char* cursorName(HCURSOR cursor) {
    std::lock_guard g(objects().lock);
    auto found = objects().objects.find(cursor);
    return found == objects().objects.end() ? nullptr : found->second.cursorName;
}

} // namespace Bk::Platform::User::Icons

// Counts only objects that destroy would erase; cursors, which sharedCursor always marks shared,
// are never counted.
size_t Bk::Platform::ownedIcons() {
    std::lock_guard g(objects().lock);
    size_t count = 0;
    for (const auto& [handle, object] : objects().objects)
        count += object.shared ? 0 : 1;
    return count;
}
