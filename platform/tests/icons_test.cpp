/*
 * Loads icons and cursors through LoadIconW, LoadImageW and LoadCursorW and checks which image is
 * chosen, when handles are shared, what destruction does and how loading fails. Test icons are PNG
 * images packed into .ico files built in memory by pngOf and icoOf. They are registered with
 * addTestResource under type 14 and loaded from the program's module. sizeAndColour reads the
 * chosen image back through User::Icons::iconImage, so each picture is told apart by its size and
 * fill colour. The fixture takes ownedIcons() after setup and compares it again after
 * removeTestResources.
 */
#include <gtest/gtest.h>

#include <png.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bkplatform/objects.h"
#include "bkplatform/process.h"
#include "user32/icons_internal.h"
#include "windows.h"

using namespace Bk::Platform;

namespace {

std::vector<uint8_t> pngOf(int width, int height, uint32_t argb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_BGRA;
    // Every pixel gets the same colour. PNG_FORMAT_BGRA reads each uint32_t in memory order, which
    // on a little-endian machine takes 0xAARRGGBB as B, G, R, A.
    const std::vector<uint32_t> pixels(static_cast<size_t>(width * height), argb);
    png_alloc_size_t size = 0;
    // The first call, with no buffer, only reports the encoded size; the second writes the bytes
    // and may set a smaller size, hence the resize.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::vector<uint8_t> bytes(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr));
    bytes.resize(size);
    return bytes;
}

struct IcoImage {
    // Each size goes into one directory byte, so values of 256 and above wrap; the 2048-wide case
    // writes 0.
    int width, height;
    std::vector<uint8_t> bytes;
};

// A .ico file: its directory, then the images in order.
std::vector<uint8_t> icoOf(const std::vector<IcoImage>& images) {
    // The six-byte header: two reserved bytes, type 1, then the image count in the low byte of a
    // little-endian 16-bit field.
    std::vector<uint8_t> file = {0, 0, 1, 0, static_cast<uint8_t>(images.size()), 0};
    // Image data starts after the header and one 16-byte entry per image, at 6 + 16 * 3 = 54 for
    // three images.
    size_t offset = 6 + 16 * images.size();
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            file.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    for (const IcoImage& image : images) {
        // Entry bytes: width, height, colour count 0, reserved 0, one plane and 32 bits per pixel,
        // followed by the data size and the offset, both little-endian.
        file.insert(file.end(), {static_cast<uint8_t>(image.width & 0xFF), static_cast<uint8_t>(image.height & 0xFF),
                                 0, 0, 1, 0, 32, 0});
        put32(static_cast<uint32_t>(image.bytes.size()));
        put32(static_cast<uint32_t>(offset));
        offset += image.bytes.size();
    }
    for (const IcoImage& image : images)
        file.insert(file.end(), image.bytes.begin(), image.bytes.end());
    return file;
}

// Each image has its own colour so the picked one can be recognised; kColour32's top byte is 0x80,
// a partial alpha that must survive loading.
constexpr uint32_t kColour16 = 0xFF102030, kColour32 = 0x80405060, kColour48 = 0xFF708090;

class IconTest : public testing::Test {
protected:
    void SetUp() override {
        addTestResource(14, 1,
                        icoOf({{16, 16, pngOf(16, 16, kColour16)},
                               {32, 32, pngOf(32, 32, kColour32)},
                               {48, 48, pngOf(48, 48, kColour48)}}));
        // Taken after the resource is added, so TearDown fails a test that leaves more icons
        // counted than before it loaded any.
        owned_ = ownedIcons();
    }
    void TearDown() override {
        removeTestResources();
        EXPECT_EQ(ownedIcons(), owned_);
    }

    static HINSTANCE program() { return GetModuleHandleW(nullptr); }

private:
    size_t owned_ = 0;
};

std::pair<int, uint32_t> sizeAndColour(HANDLE icon) {
    auto image = User::Icons::iconImage(static_cast<HICON>(icon));
    if (!image) return {0, 0};
    EXPECT_EQ(image->width, image->height);
    // Reads the pixel at index width + 1, the second pixel of the second row; {0, 0} marks a
    // handle with no image.
    return {image->width, image->argb[static_cast<size_t>(image->width + 1)]};
}

} // namespace

TEST_F(IconTest, ResourceIconsPickTheNearestImage) {
    HICON big = LoadIconW(program(), MAKEINTRESOURCEW(1));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(sizeAndColour(big), std::make_pair(32, kColour32)); // SM_CXICON, alpha kept
    EXPECT_EQ(LoadIconW(program(), MAKEINTRESOURCEW(1)), big);       // shared

    struct Case {
        int cx, cy;
        int size;
        uint32_t colour;
    } cases[] = {
        {16, 16, 16, kColour16}, {20, 20, 16, kColour16}, {40, 40, 48, kColour48}, // a tie goes to the larger
        {256, 256, 48, kColour48}, {0, 0, 32, kColour32},
    };
    // Nearest by size: 20 is 4 from 16 and 12 from 32; 40 is 8 from both 32 and 48 and takes 48;
    // 256 falls to the largest, 48; and 0 asks for the default, 32.
    for (const Case& c : cases) {
        HANDLE icon = LoadImageW(program(), MAKEINTRESOURCEW(1), IMAGE_ICON, c.cx, c.cy, 0);
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(sizeAndColour(icon), std::make_pair(c.size, c.colour)) << c.cx;
        HANDLE again = LoadImageW(program(), MAKEINTRESOURCEW(1), IMAGE_ICON, c.cx, c.cy, 0);
        EXPECT_NE(again, icon); // not shared: the caller's own
        EXPECT_TRUE(DestroyIcon(static_cast<HICON>(icon)));
        EXPECT_TRUE(DestroyIcon(static_cast<HICON>(again)));
        // Once destroyed, an unshared handle no longer has an image.
        EXPECT_EQ(User::Icons::iconImage(static_cast<HICON>(icon)), nullptr);
    }
    // With LR_SHARED the same handle comes back, and DestroyIcon reports success without freeing
    // it.
    HANDLE shared = LoadImageW(program(), MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, LR_SHARED);
    EXPECT_EQ(LoadImageW(program(), MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, LR_SHARED), shared);
    EXPECT_TRUE(DestroyIcon(static_cast<HICON>(shared)));
    EXPECT_NE(User::Icons::iconImage(static_cast<HICON>(shared)), nullptr); // shared icons stay
}

TEST_F(IconTest, BrokenOrMissingIconsLoadNothing) {
    // A corrupt PNG makes way for the next best image; BMP images and images past the end of
    // the file are never read.
    std::vector<uint8_t> corrupt = pngOf(32, 32, kColour32);
    // Half a PNG fails to decode and the 64 zero bytes are not a PNG, so the 16-pixel image wins
    // even though both 32-pixel entries are closer to the default size.
    corrupt.resize(corrupt.size() / 2);
    std::vector<uint8_t> bmp(64, 0);
    addTestResource(14, 2, icoOf({{32, 32, corrupt}, {32, 32, bmp}, {16, 16, pngOf(16, 16, kColour16)}}));
    HICON icon = LoadIconW(program(), MAKEINTRESOURCEW(2));
    EXPECT_EQ(sizeAndColour(icon), std::make_pair(16, kColour16));

    // Resource 3 holds only the non-PNG image, so there is nothing to load.
    addTestResource(14, 3, icoOf({{32, 32, bmp}}));
    EXPECT_EQ(LoadIconW(program(), MAKEINTRESOURCEW(3)), nullptr);
    std::vector<uint8_t> truncated = icoOf({{32, 32, pngOf(32, 32, kColour32)}});
    // 40 bytes keep the 22-byte header and entry but cut the PNG that starts at offset 22, so its
    // image runs past the end.
    truncated.resize(40);
    addTestResource(14, 4, truncated);
    EXPECT_EQ(LoadIconW(program(), MAKEINTRESOURCEW(4)), nullptr);
    // Three bytes are shorter than the header itself.
    addTestResource(14, 5, {1, 2, 3});
    EXPECT_EQ(LoadIconW(program(), MAKEINTRESOURCEW(5)), nullptr);
    // A PNG whose picture is far too big for an icon.
    addTestResource(14, 6, icoOf({{0, 0, pngOf(2048, 1, kColour16)}}));
    // Its directory entry says 0 by 0, yet the decoded width of 2048 is rejected.
    EXPECT_EQ(LoadIconW(program(), MAKEINTRESOURCEW(6)), nullptr);

    EXPECT_EQ(LoadIconW(program(), MAKEINTRESOURCEW(99)), nullptr);
    // Only icons and cursors are loaded; IMAGE_BITMAP fails with ERROR_NOT_SUPPORTED.
    EXPECT_EQ(LoadImageW(program(), MAKEINTRESOURCEW(1), IMAGE_BITMAP, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // A value that was never an icon handle fails with ERROR_INVALID_CURSOR_HANDLE.
    EXPECT_FALSE(DestroyIcon(reinterpret_cast<HICON>(static_cast<uintptr_t>(0x4321))));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_CURSOR_HANDLE);
}

TEST_F(IconTest, SystemIconAndCursors) {
    // The system application icon is shared, 32 pixels wide and not a cursor, so cursorName gives
    // null; the system has no icon with id 1.
    HICON application = LoadIconW(nullptr, IDI_APPLICATION);
    ASSERT_NE(application, nullptr);
    EXPECT_EQ(LoadIconW(nullptr, IDI_APPLICATION), application);
    EXPECT_EQ(sizeAndColour(application).first, 32);
    EXPECT_EQ(User::Icons::cursorName(application), nullptr);
    EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(1)), nullptr);

    // The windowing layer's cursor table: each loads, the same kind gives the same cursor.
    const LPWSTR table[] = {IDC_ARROW,   IDC_CROSS,  IDC_HAND,   IDC_IBEAM,   IDC_NO,   IDC_SIZEALL,
                            IDC_SIZENESW, IDC_SIZENS, IDC_SIZENWSE, IDC_SIZEWE, IDC_UPARROW, IDC_WAIT};
    std::set<std::string> names;
    // Loading twice must give the same handle, each cursor has a name and no icon image, and the
    // set shows the twelve names all differ.
    for (LPWSTR id : table) {
        HCURSOR cursor = LoadCursorW(nullptr, id);
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(LoadCursorW(nullptr, id), cursor);
        ASSERT_NE(User::Icons::cursorName(cursor), nullptr);
        names.insert(User::Icons::cursorName(cursor));
        EXPECT_EQ(User::Icons::iconImage(cursor), nullptr);
    }
    EXPECT_EQ(names.size(), std::size(table));
    EXPECT_STREQ(User::Icons::cursorName(LoadCursorW(nullptr, IDC_ARROW)), "left_ptr");
    EXPECT_STREQ(User::Icons::cursorName(LoadCursorW(nullptr, IDC_IBEAM)), "xterm");
    // LoadImageW with IMAGE_CURSOR and LR_SHARED reaches the same shared cursor as LoadCursorW.
    EXPECT_EQ(LoadImageW(nullptr, IDC_WAIT, IMAGE_CURSOR, 0, 0, LR_SHARED), LoadCursorW(nullptr, IDC_WAIT));

    EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(12345)), nullptr);
    EXPECT_EQ(LoadCursorW(program(), IDC_ARROW), nullptr); // no cursors of its own
    // DestroyCursor rejects an icon; on a system cursor it returns TRUE, yet the cursor still
    // loads with its name.
    EXPECT_FALSE(DestroyCursor(application));
    EXPECT_TRUE(DestroyCursor(LoadCursorW(nullptr, IDC_ARROW)));
    EXPECT_NE(User::Icons::cursorName(LoadCursorW(nullptr, IDC_ARROW)), nullptr);
}
