// The single-instance check. Its lookup runs once per process, so each side runs in a process of
// its own; the "other instance" is a window of that process made the way the first instance makes
// its own.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "bkplatform/process.h"
#include "common/file_path.h"
#include "common/text.h"
#include "layer_fixture.h"
#include "uia/monolith/src/single_instance.h"

using namespace LayerTesting;
using namespace Bk::Platform;
namespace UIA = Bk::UIA;

namespace {

// The narrow name is what forwardToRunningInstance takes. The wide form is the title of the
// message-only STATIC window that the tests search for or create.
constexpr const char* kInstance = "Brellwick.DravonMK3Updater.Instance";
constexpr const char16_t* kInstanceWide = u"Brellwick.DravonMK3Updater.Instance";

// A file that exists while the object lives, by its Windows and its POSIX name.
struct TemporaryFile {
    // One byte is written under /tmp so the file exists. The tests then hand the C:\tmp form to
    // the code under test and expect it to find that same file.
    explicit TemporaryFile(const char* name)
        : posix(std::string("/tmp/") + name), windows(std::string("C:\\tmp\\") + name) {
        std::ofstream(posix) << "x";
    }
    // Only the POSIX name is removed, because both names refer to the one file written in the
    // constructor.
    ~TemporaryFile() { std::remove(posix.c_str()); }
    std::string posix;
    std::string windows;
};

// Holds one WM_COPYDATA as the other window received it. The payload is copied into bytes because
// lpData is only valid while the message is being handled.
struct CopyData {
    ULONG_PTR dwData;
    DWORD cbData;
    std::vector<uint8_t> bytes;
};
// otherInstanceProc fills this in the same process. The test reads it right after
// forwardToRunningInstance returns, so the message must already have been handled by then.
std::vector<CopyData> g_received;

// Records every WM_COPYDATA with its identifier, size and a copy of its bytes, and answers 1.
// Every other message goes to DefWindowProcW.
LRESULT CALLBACK otherInstanceProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        const auto* bytes = static_cast<const uint8_t*>(data->lpData);
        g_received.push_back({data->dwData, data->cbData, std::vector<uint8_t>(bytes, bytes + data->cbData)});
        return 1;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

class SingleInstanceTest : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        // The name is set before every test. The later-instance test builds top-level windows
        // titled after it, in mixed and upper case.
        application->setName("DRAVON MK3 UPDATER");
    }
    void TearDown() override {
        // Resets the command-line override so that arguments from one test do not leak into the
        // next.
        setCommandLine(std::nullopt);
        LayerTest::TearDown();
    }
    // Puts an executable path in front as argument 0. For example, {path} yields a command line
    // whose single argument after the program is that path.
    static void commandLine(std::vector<std::u16string> arguments) {
        arguments.insert(arguments.begin(), u"C:\\Program Files\\Updater\\updater.exe");
        setCommandLine(quoteCommandLine(arguments));
    }
    // A path sent as the forwarded-path message.
    static LRESULT forward(HWND to, const std::u16string& text, DWORD bytes = 0) {
        // By default the size is the UTF-16 text plus its terminator: a 20-unit path sends (20 +
        // 1) * 2 = 42 bytes. A nonzero bytes value replaces that size, which lets a caller cut the
        // text short or drop the terminator.
        COPYDATASTRUCT data{10003, bytes ? bytes : static_cast<DWORD>((text.size() + 1) * 2),
                            const_cast<char16_t*>(text.c_str())};
        return SendMessageW(to, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    }
};

TEST_F(SingleInstanceTest, TheFirstInstanceMakesTheWindowThatReceivesPaths) {
    inOwnProcess([this] {
        commandLine({});
        // False means no other instance was found. This process then becomes the first one and
        // creates its own message-only window, which the next line finds.
        EXPECT_FALSE(UIA::forwardToRunningInstance(kInstance, 0));
        const HWND own = FindWindowExW(HWND_MESSAGE, nullptr, u"STATIC", kInstanceWide);
        ASSERT_TRUE(own);
        // The second call, even under another name, returns the answer already stored and creates
        // nothing new.
        EXPECT_FALSE(UIA::forwardToRunningInstance("another name", 0)) << "the first answer stands";

        TemporaryFile file("bk_single_instance_first.txt");
        std::vector<std::string> paths;
        // A forwarded path reaches the application as kEventForwardedPath, and data points to a
        // pointer to a FilePath.
        application->answer = [&](uint32_t type, void* data) {
            if (type != UIA::kEventForwardedPath) return false;
            paths.push_back((*static_cast<Bk::GP::FilePath**>(data))->wholePath());
            return true;
        };
        const std::u16string path = Bk::GP::toWideString(file.windows);
        EXPECT_EQ(forward(own, path), 1);
        ASSERT_EQ(paths.size(), 1u);
        EXPECT_EQ(paths[0], file.windows);

        // A text without its terminator is read no further than the bytes that came.
        EXPECT_EQ(forward(own, path + u"-and-more", static_cast<DWORD>(path.size() * 2)), 1);
        ASSERT_EQ(paths.size(), 2u);
        EXPECT_EQ(paths[1], file.windows);

        // An empty text and a path to a missing file are both refused with 0, and the application
        // is not called; paths is still 2 on the check below.
        EXPECT_EQ(forward(own, u""), 0);
        EXPECT_EQ(forward(own, u"C:\\tmp\\bk_no_such_file.txt"), 0);
        application->setKind(8);
        EXPECT_EQ(forward(own, path), 0) << "kind 8 takes no paths";
        application->setKind(0);
        EXPECT_EQ(paths.size(), 2u);

        // Once the application is gone the window has nobody to give a path to.
        module.detachApplication();
        // Detaching clears GWLP_USERDATA, the slot the window uses to reach the application. While
        // it is zero, every path is refused.
        EXPECT_EQ(GetWindowLongPtrW(own, GWLP_USERDATA), 0);
        EXPECT_EQ(forward(own, path), 0);
    });
}

TEST_F(SingleInstanceTest, ALaterInstanceForwardsItsPathAndRaisesTheRunningOne) {
    inOwnProcess([this] {
        // The running instance: its hidden window and two top-level windows.
        HWND other = CreateWindowExW(0, u"STATIC", kInstanceWide, 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr,
                                     nullptr, nullptr);
        ASSERT_TRUE(other);
        // Replacing the STATIC window's procedure routes WM_COPYDATA to otherInstanceProc, so
        // whatever the later instance sends ends up in g_received.
        SetWindowLongPtrW(other, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(otherInstanceProc));
        // Creates windows of the class the layer registers, shown without activation. Any change
        // to the foreground afterwards therefore comes from forwardToRunningInstance.
        auto topLevel = [](const char16_t* title, int show) {
            HWND hwnd =
                CreateWindowExW(0, UIA::getWindowClassName(UIA::kNormalWindowClass), title,
                                WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, nullptr, nullptr, nullptr, nullptr);
            ShowWindow(hwnd, show);
            return hwnd;
        };
        HWND mixedCase = topLevel(u"Dravon MK3 Updater", SW_SHOWNOACTIVATE);
        HWND minimised = topLevel(u"DRAVON MK3 UPDATER - x", SW_SHOWMINNOACTIVE);
        ASSERT_TRUE(IsIconic(minimised));
        // mixedCase is placed above minimised in Z order. Even so, the checks after the call
        // expect minimised to end up restored and in the foreground.
        SetWindowPos(mixedCase, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

        commandLine({});
        EXPECT_TRUE(UIA::forwardToRunningInstance(kInstance, 0));
        EXPECT_TRUE(g_received.empty()) << "no argument, nothing sent";
        EXPECT_FALSE(IsIconic(minimised)) << "restored";
        EXPECT_EQ(GetForegroundWindow(), minimised);
        EXPECT_FALSE(IsIconic(mixedCase));

        TemporaryFile file("bk_single_instance_second.txt");
        commandLine({Bk::GP::toWideString(file.windows)});
        EXPECT_TRUE(UIA::forwardToRunningInstance(kInstance, 0));
        ASSERT_EQ(g_received.size(), 1u);
        const std::u16string expected = Bk::GP::toWideString(file.windows);
        EXPECT_EQ(g_received[0].dwData, 10003u);
        // For a path of n UTF-16 units, cbData is (n + 1) * 2 with the terminator included. The
        // expected bytes are the path followed by two zero bytes.
        EXPECT_EQ(g_received[0].cbData, (expected.size() + 1) * 2);
        std::vector<uint8_t> bytes((expected.size() + 1) * 2, 0);
        std::memcpy(bytes.data(), expected.c_str(), expected.size() * 2);
        EXPECT_EQ(g_received[0].bytes, bytes);

        commandLine({u"C:\\tmp\\bk_single_instance_missing.txt"});
        EXPECT_TRUE(UIA::forwardToRunningInstance(kInstance, 0));
        EXPECT_EQ(g_received.size(), 1u) << "a missing file is not sent";

        commandLine({});
        EXPECT_FALSE(UIA::forwardToRunningInstance(kInstance, 1)) << "mode 1 needs an argument";
        EXPECT_EQ(heapBlocks(), 0u) << "the argument array is freed";
    });
}

// This test runs in the test's own process, not in inOwnProcess. With no application attached the
// call returns false, and no instance window is left behind.
TEST_F(SingleInstanceTest, WithoutAnApplicationThereIsNoCheck) {
    module.detachApplication();
    EXPECT_FALSE(UIA::forwardToRunningInstance(kInstance, 0));
    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, u"STATIC", kInstanceWide), nullptr);
    // A fresh application is attached so the fixture has one again for TearDown.
    application = new TestApplication;
    module.attachApplication(application);
}

} // namespace
