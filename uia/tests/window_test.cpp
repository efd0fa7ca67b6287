// Windows: creation, binding and deferred deletion, the system menu, titles, showing, blits and the
// standalone window's forwarding.
#include <cstring>

#include <png.h>

#include "bkplatform/objects.h"
#include "bkplatform/process.h"

#include "layer_fixture.h"
#include "uia/monolith/src/picture.h"

using namespace LayerTesting;
using namespace Bk::Platform;
using Bk::UIA::WindowCreationRecord;

namespace {

using WindowTest = LayerTest;

// Builds the string from exactly the count GetWindowTextW returns, so it holds no terminator and
// comes out empty when the title is empty or the call fails; titles longer than 255 units are cut
// short.
std::u16string titleOf(HWND hwnd) {
    WCHAR buffer[256] = {};
    const int n = GetWindowTextW(hwnd, buffer, 256);
    return std::u16string(buffer, static_cast<size_t>(n));
}

// The answer callback runs while createImpl is still inside window creation, so reading getSize in
// kEventWindowCreated shows the client size is already in place before creation returns. Capturing
// the unique_ptr by reference works because it is assigned before createImpl runs.
TEST_F(WindowTest, AClientSizedWindowHasExactlyThatClientArea) {
    Bk::UIA::Size sizeAtCreation;
    auto window = std::make_unique<TestWindow>();
    window->answer = [&](uint32_t type, void*) {
        if (type == Bk::UIA::kEventWindowCreated) sizeAtCreation = window->getSize(true);
        return false;
    };
    window->createImpl(clientRecord(627, 335));
    const HWND hwnd = window->getHandle();
    ASSERT_TRUE(hwnd);
    RECT client;
    GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right, 627);
    EXPECT_EQ(client.bottom, 335);
    // WS_CLIPSIBLINGS is masked off because the system may add it to top-level windows, so only
    // the styles the options chose are compared.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)) & ~WS_CLIPSIBLINGS, 0x02CA0000u);
    EXPECT_EQ(titleOf(hwnd), u"Dravon MK3 Updater");
    EXPECT_EQ(sizeAtCreation, (Bk::UIA::Size{627, 335})) << "known inside the created event";
    const auto created =
        window->only({Bk::UIA::kEventSizeLimits, Bk::UIA::kEventWindowCreated, Bk::UIA::kEventSizeChanged});
    // The slice below takes begin() + 3, so at least three events must be present before it is
    // formed.
    ASSERT_GE(created.size(), 3u);
    EXPECT_EQ(std::vector<uint32_t>(created.begin(), created.begin() + 3),
              (std::vector<uint32_t>{Bk::UIA::kEventSizeLimits, Bk::UIA::kEventWindowCreated,
                                     Bk::UIA::kEventSizeChanged}))
        << "bound at the first message, before the creation returned";
    // The first window created becomes the application's main window. Moving it into the fixture's
    // windows list at the end leaves its teardown to the fixture.
    EXPECT_EQ(application->getMainWindow(), window.get());
    EXPECT_FALSE(window->isVisible());
    windows.push_back(std::move(window));
}

// Each case pairs an options value with the expected style and layered bit. Whatever frame a style
// adds, the client area must still be exactly 200 by 100.
TEST_F(WindowTest, StylesFollowTheOptions) {
    struct Case {
        uint32_t options;
        DWORD style;
        DWORD exStyle;
    } cases[] = {
        {0x0, WS_CLIPCHILDREN | WS_OVERLAPPEDWINDOW, 0},
        {0x1, WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0},
        {0x80, WS_POPUP, 0},
        {0x1001, WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, WS_EX_LAYERED},
    };
    for (const auto& c : cases) {
        TestWindow& window = makeWindow(clientRecord(200, 100, c.options));
        const HWND hwnd = window.getHandle();
        ASSERT_TRUE(hwnd);
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)) & ~WS_CLIPSIBLINGS, c.style)
            << c.options;
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)) & WS_EX_LAYERED, c.exStyle)
            << c.options;
        RECT client;
        GetClientRect(hwnd, &client);
        EXPECT_EQ(client.right, 200) << c.options;
        EXPECT_EQ(client.bottom, 100) << c.options;
        // Both layered flags on the facade must be true exactly when the window got WS_EX_LAYERED,
        // which in this table is only for options 0x1001.
        EXPECT_EQ(window.getOptionFlag(), c.exStyle != 0);
        EXPECT_EQ(window.getSecondLayeredFlag(), c.exStyle != 0);
    }
}

// The parent facade survives but its HWND is destroyed first. Creating a child under it then
// yields an implementation object with no handle, so callers must test getHandle, not getImpl, to
// know whether a window exists.
TEST_F(WindowTest, AGoneParentMeansNoWindow) {
    TestWindow& parent = makeWindow();
    DestroyWindow(parent.getHandle());
    WindowCreationRecord record = clientRecord(100, 100);
    record.contentFlags |= WindowCreationRecord::kParentGiven;
    record.parent = &parent;
    TestWindow& child = makeWindow(record);
    EXPECT_EQ(child.getHandle(), nullptr);
    EXPECT_NE(child.getImpl(), nullptr) << "an implementation without a window, nothing reported";
}

// The requested rectangle lies far right of and above any screen. Creation pulls it back so the
// frame starts left of the work area's right edge, and its top, asked for at -300, lands on
// work.top.
TEST_F(WindowTest, APositionStaysInTheWorkArea) {
    WindowCreationRecord record = clientRecord(100, 50);
    record.contentFlags |= WindowCreationRecord::kPositionGiven;
    record.rect = {5000, -300, 5100, -250};
    TestWindow& window = makeWindow(record);
    RECT frame, work;
    GetWindowRect(window.getHandle(), &frame);
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_LT(frame.left, work.right);
    EXPECT_EQ(frame.top, work.top);
}

// One case closes from a paint, the other from a mouse press. The facade is allocated with new and
// flagged to die with its window, and deleted is the counter the test expects to reach 1 once it
// is gone.
TEST_F(WindowTest, AWindowClosedInsideItsOwnHandlerDiesAfterTheCall) {
    struct Case {
        const char* how;
        uint32_t closingEvent;
    } cases[] = {{"paint", Bk::UIA::kEventPaint}, {"mouse", Bk::UIA::kEventMouseButton}};
    for (const auto& c : cases) {
        int deleted = 0;
        auto* window = new TestWindow(&deleted);
        window->setDeleteWithWindow(true);
        WindowCreationRecord record = clientRecord(200, 100, 0x80);
        record.contentFlags |= WindowCreationRecord::kPositionGiven;
        record.rect = {10, 10, 210, 110};
        window->createImpl(record);
        const HWND hwnd = window->getHandle();
        ASSERT_TRUE(hwnd);
        int deletedInside = -1;
        // window is captured by value because the facade is deleted later. Inside the handler
        // close() has already destroyed the HWND, yet the counter read there must still be 0:
        // deletion waits until the handler returns.
        window->answer = [&, window](uint32_t type, void*) {
            if (type != c.closingEvent) return false;
            window->close();
            deletedInside = deleted;
            EXPECT_FALSE(IsWindow(hwnd));
            return true;
        };
        window->show(true);
        // For the mouse case the queue is first pumped idle so the popup is painted and visible.
        // Only then is the left button pressed at (50, 50), which lies inside the 200-by-100 popup
        // placed at (10, 10).
        if (c.closingEvent == Bk::UIA::kEventMouseButton) {
            Windowing::pumpUntilIdle();
            Windowing::pressButton(Windowing::MouseButton::Left, {50, 50});
        }
        Windowing::pumpUntilIdle();
        EXPECT_EQ(deletedInside, 0) << c.how << ": still alive inside its own handler";
        EXPECT_EQ(deleted, 1) << c.how;
        EXPECT_FALSE(IsWindow(hwnd));
        EXPECT_EQ(application->getMainWindow(), nullptr);
        // Releasing the button after the window is gone keeps the simulated mouse balanced.
        // drainQueue then clears anything still queued, so the next case starts clean.
        if (c.closingEvent == Bk::UIA::kEventMouseButton)
            Windowing::releaseButton(Windowing::MouseButton::Left, {50, 50});
        drainQueue();
    }
}

// Without setDeleteWithWindow, close() destroys the window but keeps the facade. Every later query
// returns a neutral value (empty size, hidden, scale 0), and invalidate and a second close must
// still be callable.
TEST_F(WindowTest, AFacadeWithoutTheFlagOutlivesItsWindow) {
    TestWindow& window = makeWindow();
    window.show(true);
    EXPECT_TRUE(window.isVisible());
    window.close();
    EXPECT_EQ(window.getImpl(), nullptr);
    EXPECT_EQ(window.getSize(true), Bk::UIA::Size{});
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.getScaleFactor(), 0.0f);
    window.invalidate();
    window.close();
}

// Destroying the facade destroys its HWND and clears the application's main-window pointer.
TEST_F(WindowTest, DeletingTheFacadeTakesItsWindow) {
    auto window = std::make_unique<TestWindow>();
    window->createImpl(clientRecord(100, 100));
    const HWND hwnd = window->getHandle();
    ASSERT_TRUE(IsWindow(hwnd));
    window.reset();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(application->getMainWindow(), nullptr);
}

// Each case lists the entries expected at the end of the system menu, with 0 marking a separator.
TEST_F(WindowTest, SystemMenuItemsComeInTheirOrder) {
    struct Case {
        uint32_t options;
        std::vector<std::pair<UINT, std::u16string>> added; // id (0: separator), text
    } cases[] = {
        {0x60001, {{0, u""}, {30311, u"Show &Toolbar"}, {30301, u"&Zoom Window"}}},
        {0x20001, {{0, u""}, {30301, u"&Zoom Window"}}},
    };
    for (const auto& c : cases) {
        TestWindow& window = makeWindow(clientRecord(100, 100, c.options));
        HMENU system = GetSystemMenu(window.getHandle(), FALSE);
        ASSERT_TRUE(system);
        const int count = GetMenuItemCount(system);
        ASSERT_GE(count, static_cast<int>(c.added.size()));
        for (size_t i = 0; i < c.added.size(); ++i) {
            // The expected items are read from the tail. For example, with 10 menu items and 3
            // expected, positions 7, 8 and 9 are checked.
            const int position = count - static_cast<int>(c.added.size()) + static_cast<int>(i);
            WCHAR text[64] = {};
            MENUITEMINFOW info{};
            info.cbSize = sizeof info;
            // MIIM_STRING with cch 64 copies at most 63 characters plus a terminator into text.
            // The zeroed buffer stays terminated even for items that return no text.
            info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STRING;
            info.dwTypeData = text;
            info.cch = 64;
            ASSERT_TRUE(GetMenuItemInfoW(system, static_cast<UINT>(position), TRUE, &info));
            // Separators are checked by type alone, since their id and text carry nothing to
            // compare.
            if (c.added[i].first == 0) {
                EXPECT_TRUE(info.fType & MFT_SEPARATOR) << c.options;
            } else {
                EXPECT_EQ(info.wID, c.added[i].first) << c.options;
                EXPECT_EQ(std::u16string(text), c.added[i].second) << c.options;
            }
        }
    }
}

// With no icon resource registered, setIcon for resource 1 must send no WM_SETICON, so the window
// keeps its current icon. Logging is on only around the call, and the log is cleared afterwards so
// later tests see none of it.
TEST_F(WindowTest, WithoutItsIconResourceTheWindowKeepsItsIcon) {
    TestWindow& window = makeWindow();
    Windowing::logMessages(window.getHandle());
    window.setIcon(nullptr, 1);
    const auto log = Windowing::loggedMessages(window.getHandle());
    EXPECT_EQ(std::find(log.begin(), log.end(), WM_SETICON), log.end());
    Windowing::logMessages(window.getHandle(), false);
    Windowing::clearMessageLog(window.getHandle());
}

// Uses libpng's simplified API twice: first with a null buffer to learn the byte count, then into
// a buffer of that size, trimming to the final count. A stride of 0 means packed rows, and
// PNG_FORMAT_BGRA matches a little-endian 0xAARRGGBB uint32_t.
std::vector<uint8_t> pngOf(int size, uint32_t argb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = image.height = static_cast<png_uint_32>(size);
    image.format = PNG_FORMAT_BGRA;
    const std::vector<uint32_t> pixels(static_cast<size_t>(size * size), argb);
    png_alloc_size_t bytes = 0;
    png_image_write_to_memory(&image, nullptr, &bytes, 0, pixels.data(), 0, nullptr);
    std::vector<uint8_t> out(bytes);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &bytes, 0, pixels.data(), 0, nullptr));
    out.resize(bytes);
    return out;
}

// An icon file of PNG images of these sizes.
std::vector<uint8_t> iconOf(const std::vector<int>& sizes) {
    std::vector<std::vector<uint8_t>> images;
    for (int size : sizes)
        images.push_back(pngOf(size, 0xFF000000u | static_cast<uint32_t>(size)));
    // This is the six-byte icon file header: reserved 0, type 1, then the image count, each as
    // 16-bit little-endian values; the count is written as one byte.
    std::vector<uint8_t> file = {0, 0, 1, 0, static_cast<uint8_t>(images.size()), 0};
    auto put32 = [&file](size_t v) {
        for (int i = 0; i < 4; ++i)
            file.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // Image data starts after the header and one 16-byte directory entry per image. For example,
    // with two images the first PNG sits at 6 + 32 = 38 and the second directly after it.
    size_t offset = 6 + 16 * images.size();
    for (size_t i = 0; i < images.size(); ++i) {
        // Each entry stores width and height as one byte each, then colour count 0, reserved 0,
        // one plane and 32 bits per pixel. After that come the PNG's byte size and offset as
        // 32-bit little-endian values.
        const auto side = static_cast<uint8_t>(sizes[i]);
        file.insert(file.end(), {side, side, 0, 0, 1, 0, 32, 0});
        put32(images[i].size());
        put32(offset);
        offset += images[i].size();
    }
    for (const auto& image : images)
        file.insert(file.end(), image.begin(), image.end());
    return file;
}

// With a two-size icon registered as resource 1, setIcon must send ICON_BIG then ICON_SMALL with
// distinct handles. ownedIcons must rise by exactly one, stay there when a second setIcon replaces
// the small icon, and return to its start once the window closes.
TEST_F(WindowTest, TheIconComesInBothSizesAndItsSmallOneGoesWithTheWindow) {
    addTestResource(14, 1, iconOf({16, 32}));
    const size_t owned = ownedIcons();
    TestWindow& window = makeWindow();
    const HWND hwnd = window.getHandle();
    Windowing::logMessages(hwnd);
    window.setIcon(nullptr, 1);
    const auto log = Windowing::messageLog(hwnd);
    std::vector<WPARAM> kinds;
    for (const auto& m : log)
        if (m.message == WM_SETICON) kinds.push_back(m.wParam);
    EXPECT_EQ(kinds, (std::vector<WPARAM>{ICON_BIG, ICON_SMALL}));
    const auto big = SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0);
    const auto small = SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0);
    EXPECT_NE(big, 0);
    EXPECT_NE(small, 0);
    EXPECT_NE(big, small);
    EXPECT_EQ(ownedIcons(), owned + 1) << "the small icon is the window's own";
    window.setIcon(nullptr, 1);
    EXPECT_EQ(ownedIcons(), owned + 1) << "the one it replaces is destroyed";
    Windowing::logMessages(hwnd, false);
    Windowing::clearMessageLog(hwnd);
    window.close();
    EXPECT_EQ(ownedIcons(), owned);
    removeTestResources();
}

// Setting the marker twice must not append a second asterisk, clearing it restores the plain
// title, and a null title leaves the title empty.
TEST_F(WindowTest, TheTitleShowsTheModifiedMarker) {
    TestWindow& window = makeWindow();
    const HWND hwnd = window.getHandle();
    window.setTitle("T");
    EXPECT_EQ(titleOf(hwnd), u"T");
    window.setModifiedMarker(true);
    EXPECT_EQ(titleOf(hwnd), u"T*");
    window.setModifiedMarker(true);
    EXPECT_EQ(titleOf(hwnd), u"T*");
    window.setModifiedMarker(false);
    EXPECT_EQ(titleOf(hwnd), u"T");
    window.setTitle(nullptr);
    EXPECT_EQ(titleOf(hwnd), u"");
}

// The second show(true) finds the window already visible and must not raise kEventAboutToShow
// again. Showing must also neither activate nor focus the window.
TEST_F(WindowTest, ShowingAHiddenWindowAnnouncesItOnce) {
    TestWindow& window = makeWindow();
    window.show(true);
    window.show(true);
    EXPECT_EQ(window.only({Bk::UIA::kEventAboutToShow}).size(), 1u);
    EXPECT_TRUE(IsWindowVisible(window.getHandle()));
    EXPECT_NE(GetActiveWindow(), window.getHandle()) << "shown without activation";
    EXPECT_TRUE(window.only({Bk::UIA::kEventActivated, Bk::UIA::kEventFocusGained}).empty());
    window.show(false);
    EXPECT_FALSE(window.isVisible());
}

// With the application refusing to quit, a close query on the standalone window reaches the
// application as kEventQuitQuery with the window as sender. The refusal is written back into the
// caller's bool while the send itself returns true.
TEST_F(WindowTest, TheStandaloneWindowForwardsToTheApplication) {
    TestWindow& window = makeWindow();
    application->refuseQuit = true;
    bool close = true;
    EXPECT_TRUE(window.sendEvent(Bk::UIA::kEventCloseQuery, &close));
    EXPECT_FALSE(close) << "the refusal is copied";
    EXPECT_EQ(application->lastSender, &window);
    EXPECT_EQ(application->events.back(), Bk::UIA::kEventQuitQuery);

    // lastSender is reset so the drop check proves a fresh forward. The send returns the
    // application's answer: true while it accepts kEventDrop, false once the answer is removed.
    application->lastSender = nullptr;
    application->answer = [](uint32_t type, void*) { return type == Bk::UIA::kEventDrop; };
    EXPECT_TRUE(window.sendEvent(Bk::UIA::kEventDrop, nullptr));
    EXPECT_EQ(application->lastSender, &window);
    application->answer = nullptr;
    EXPECT_FALSE(window.sendEvent(Bk::UIA::kEventDrop, nullptr));
}

// A picture whose row r has its own colour.
void paintRows(Bk::UIA::Picture& picture, int width, int height, uint32_t seed) {
    // Row y gets colour seed + y * 0x010203 with full alpha, so neighbouring rows differ. For
    // example, seed 0x100000 gives row 1 0xFF110203 and row 2 0xFF120406. A failed resize returns
    // from the helper early.
    ASSERT_TRUE(picture.resize(width, height, true));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.getPixels()[y * width + x] = 0xFF000000u | (seed + static_cast<uint32_t>(y) * 0x010203u);
}

// Creates a popup at the screen origin whose paint handler records each PAINTSTRUCT and blits the
// fixture's picture. Showing and pumping until idle ensures the first paint has happened before
// pixels are read.
class BlitTest : public WindowTest {
protected:
    HWND blitWindow(int width, int height) {
        WindowCreationRecord record = clientRecord(width, height, 0x80);
        record.contentFlags |= WindowCreationRecord::kPositionGiven;
        record.rect = {0, 0, width, height};
        TestWindow& window = makeWindow(record);
        window.answer = [this](uint32_t type, void* data) {
            if (type != Bk::UIA::kEventPaint) return false;
            // data points to a DeviceContext pointer, hence the double dereference. Its paint
            // member is copied so tests can later check the painted rectangle.
            paintRects.push_back(*(*static_cast<Bk::UIA::DeviceContext**>(data))->paint);
            return Bk::UIA::DETAIL::WindowImplBaseWin32::blitPicture(
                *static_cast<Bk::UIA::DeviceContext**>(data), picture);
        };
        window.show(true);
        Windowing::pumpUntilIdle();
        return window.getHandle();
    }
    // Comparisons use only the colour bits of the pixels read back from the window.
    static uint32_t rgb(uint32_t pixel) { return pixel & 0xFFFFFF; }

    Bk::UIA::Picture picture;
    std::vector<PAINTSTRUCT> paintRects;
};

// After a full first paint the picture gets a new seed, but only rows 10 to 20 are invalidated
// (the RECT's bottom of 21 is exclusive, and FALSE skips erasing). Column 30 must show the new
// rows there and the old pixels everywhere else.
TEST_F(BlitTest, InvalidatedRowsComeFromTheSameRowsOfThePicture) {
    paintRows(picture, 60, 40, 0x100000);
    const HWND hwnd = blitWindow(60, 40);
    auto before = Windowing::clientPixels(hwnd);
    ASSERT_EQ(before.width, 60);
    for (int y = 0; y < 40; ++y)
        ASSERT_EQ(rgb(before.at(7, y)), rgb(picture.getPixels()[y * 60 + 7])) << y;

    paintRows(picture, 60, 40, 0x400000);
    const RECT rows{0, 10, 60, 21};
    InvalidateRect(hwnd, &rows, FALSE);
    Windowing::pumpUntilIdle();
    auto after = Windowing::clientPixels(hwnd);
    for (int y = 0; y < 40; ++y) {
        const uint32_t expected = (y >= 10 && y <= 20) ? picture.getPixels()[y * 60 + 30] : before.at(30, y);
        EXPECT_EQ(rgb(after.at(30, y)), rgb(expected)) << "row " << y;
    }
    // The header in front of the pixels describes them, rows top-down.
    BITMAPINFOHEADER header;
    // The header is copied out with memcpy instead of casting the block pointer. biSizeImage of 60
    // * 40 * 4 = 9600 bytes means 32-bit pixels with no row padding.
    std::memcpy(&header, picture.getBlock(), sizeof header);
    EXPECT_EQ(header.biSize, 40u);
    EXPECT_EQ(header.biWidth, 60);
    EXPECT_EQ(header.biHeight, -40);
    EXPECT_EQ(header.biBitCount, 32);
    EXPECT_EQ(header.biSizeImage, 60u * 40u * 4u);
    EXPECT_EQ(header.biXPelsPerMeter, 1000);
}

// The paint covers the whole 80-by-60 client area while the picture is only 30 by 20. The blit
// draws just the picture's part, so column 5 from row 20 down must match the untouched pixel at
// (70, 50).
TEST_F(BlitTest, APaintLargerThanThePictureIsClipped) {
    paintRows(picture, 30, 20, 0x200000);
    const HWND hwnd = blitWindow(80, 60);
    ASSERT_FALSE(paintRects.empty());
    EXPECT_EQ(paintRects.back().rcPaint.right, 80);
    auto pixels = Windowing::clientPixels(hwnd);
    for (int y = 0; y < 20; ++y)
        EXPECT_EQ(rgb(pixels.at(5, y)), rgb(picture.getPixels()[y * 30 + 5])) << y;
    const uint32_t untouched = pixels.at(70, 50);
    for (int y = 20; y < 60; ++y)
        EXPECT_EQ(pixels.at(5, y), untouched) << "below the picture, row " << y;
}

// The responder answers every box with IDOK and counts it. A box shown inside the paint runs a
// nested loop, yet only one paint and one box may occur, and no update region may remain even
// though the handler returned false.
TEST_F(WindowTest, AMessageBoxInsideAPaintDoesNotRepaintForEver) {
    int boxes = 0;
    setMessageBoxResponder([&](const MessageBoxRecord&) {
        ++boxes;
        return IDOK;
    });
    TestWindow& window = makeWindow(clientRecord(100, 100, 0x80));
    window.answer = [](uint32_t type, void*) {
        if (type == Bk::UIA::kEventPaint) MessageBoxW(nullptr, u"painting", u"TEST", MB_OK | MB_TASKMODAL);
        return false;
    };
    window.show(true);
    Windowing::pumpUntilIdle();
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(window.only({Bk::UIA::kEventPaint}).size(), 1u);
    RECT update;
    EXPECT_FALSE(GetUpdateRect(window.getHandle(), &update, FALSE)) << "the paint validated the window";
}

// The 4-by-3 layered picture has rows of half-alpha red, opaque green and fully transparent white.
// Premultiplying turns 0x80FF0000 into 0x80800000, keeps opaque green as it is and zeroes the
// colour where alpha is 0. An empty picture is accepted as well.
TEST_F(WindowTest, ALayeredWindowShowsThePicturePremultiplied) {
    TestWindow& window = makeWindow(clientRecord(4, 3, 0x80 | WindowCreationRecord::kLayered));
    Bk::UIA::Picture picture;
    ASSERT_TRUE(picture.resize(4, 3, true));
    const uint32_t rows[] = {0x80FF0000u, 0xFF00FF00u, 0x00FFFFFFu};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            picture.getPixels()[y * 4 + x] = rows[y];
    EXPECT_TRUE(window.updateBackBuffer(picture));
    const auto pixels = Windowing::clientPixels(window.getHandle());
    ASSERT_EQ(pixels.height, 3);
    EXPECT_EQ(pixels.at(1, 0), 0x80800000u) << "top row, half red at half alpha";
    EXPECT_EQ(pixels.at(1, 1), 0xFF00FF00u);
    EXPECT_EQ(pixels.at(1, 2), 0x00000000u);
    Bk::UIA::Picture empty;
    EXPECT_TRUE(window.updateBackBuffer(empty));
}

// kCommandZoom sent as WM_SYSCOMMAND asks for kEventPreferredSize and sets the client area to the
// answer, here 400 by 250, with the message returning 0. A second zoom while maximised must be
// ignored, so after restoring the size is still 400 by 250.
TEST_F(WindowTest, ZoomAppliesThePreferredClientSize) {
    TestWindow& window = makeWindow(clientRecord(300, 200, 0x20000));
    window.answer = [](uint32_t type, void* data) {
        if (type != Bk::UIA::kEventPreferredSize) return false;
        *static_cast<Bk::UIA::PreferredSizeEventData*>(data) = {400, 250};
        return true;
    };
    EXPECT_EQ(SendMessageW(window.getHandle(), WM_SYSCOMMAND, Bk::UIA::kCommandZoom, 0), 0);
    EXPECT_EQ(window.getSize(true), (Bk::UIA::Size{400, 250}));
    ShowWindow(window.getHandle(), SW_MAXIMIZE);
    window.answer = [](uint32_t type, void* data) {
        if (type != Bk::UIA::kEventPreferredSize) return false;
        *static_cast<Bk::UIA::PreferredSizeEventData*>(data) = {100, 100};
        return true;
    };
    SendMessageW(window.getHandle(), WM_SYSCOMMAND, Bk::UIA::kCommandZoom, 0);
    ShowWindow(window.getHandle(), SW_RESTORE);
    EXPECT_EQ(window.getSize(true), (Bk::UIA::Size{400, 250})) << "no zoom while maximised";
}

} // namespace
