/*
 * Tests USBDevice and the identity readers against scripted devices plugged into a simulated bus,
 * with the platform clock frozen so that only the tests move it. Each test scripts a handler that
 * maps a control code and input bytes to a reply, a failure or no answer. The test then checks
 * both the value returned and the bus's request log, which records every control code, its input
 * bytes and the calling thread. Tests that block a call run it on an async thread. They wait in
 * real time until pendingRequests and timedWaiters show the call is parked, then advance platform
 * time to release it.
 */
#include <gtest/gtest.h>

#include <future>

#include "bkplatform/dfu_controller.h"
#include "bkplatform/diagnostics.h"
#include "common/diagnostics.h"
#include "test_support.h"
#include "tov2/usb_device.h"

using namespace Bk::Tov2;
using namespace TestSupport;
using Bk::Platform::clockNowMicros;

namespace {

// Control codes that the scripted handlers below switch on to pick a reply.
constexpr DWORD kAnswerAtOnce = 0x00220004;
constexpr DWORD kAnswerLater = 0x00220008;
constexpr DWORD kNoAnswer = 0x0022000C;
constexpr DWORD kStall = 0x00220010;
constexpr DWORD kGone = 0x00220014;
constexpr DWORD kEcho = 0x00220018;

// The ids built into this path are the ones the path-parsing fallback is expected to recover.
const std::u16string kPath = driverPath(0x2F5A, 0x1600, u"s1");

class UsbDeviceTest : public BusTest {
protected:
    // Because time moves only through advanceClock, a call's duration measured with clockNowMicros
    // is exact, which the tests compare with equality.
    Bk::Platform::ScopedClock frozen{Bk::Platform::ClockMode::Manual}; // moved only by the tests
};

// Waits (in real time, for the outcome only) until `ready` holds.
template <class Pred> void waitFor(Pred ready) {
    // Polls with no limit, so a condition that never comes true hangs the test rather than failing
    // it.
    while (!ready())
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

} // namespace

TEST_F(UsbDeviceTest, DeviceIoControlResults) {
    auto device = std::make_shared<ScriptedDevice>();
    device->present(kPath, Usb::kDriverInterfaceClass);
    // Codes not listed below get an immediate six-byte answer. The calls ask for 6 of an 8-byte
    // buffer, so out[6] stays a sentinel.
    device->setHandler([](const std::u16string&, DWORD code, const std::vector<uint8_t>&) {
        Usb::Reply r = answer({1, 2, 3, 4, 5, 6});
        switch (code) {
        case kAnswerLater:
            r.delay = std::chrono::milliseconds(100);
            break;
        case kNoAnswer:
            return never();
        case kStall:
        // Both codes fail synchronously with the same error.
        case kIoctl2040:
            return failure(ERROR_GEN_FAILURE);
        case kGone:
            return failure(ERROR_DEVICE_NOT_CONNECTED);
        }
        return r;
    });
    plug(device);
    USBDevice usb;
    ASSERT_TRUE(usb.open(USBDeviceOSHandle(kPath)));
    // A manual-reset event stays set until the ResetEvent at the end of each case, which the
    // already-set case relies on.
    HANDLE cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    enum Drive { Nothing, AdvanceToAnswer, AdvanceToTimeOut, SetCancel, CancelAlreadySet };
    struct Case {
        const char* what;
        DWORD code;
        uint32_t timeoutMs;
        Drive drive;
        uint32_t expected;
        // Also the amount the clock is advanced to release the call, so the expected duration and
        // the drive match.
        int64_t platformMs; // platform time the call took
        uint32_t bytes;
    } cases[] = {
        {"answered", kAnswerAtOnce, 0, Nothing, 0, 0, 6},
        {"pending, then answered", kAnswerLater, 0, AdvanceToAnswer, 0, 100, 6},
        {"no answer: 500 ms", kNoAnswer, 0, AdvanceToTimeOut, WAIT_TIMEOUT, 500, 0},
        {"no answer: own time-out", kNoAnswer, 200, AdvanceToTimeOut, WAIT_TIMEOUT, 200, 0},
        {"cancel event set during the wait", kNoAnswer, 0, SetCancel, ERROR_CANCELLED, 0, 0},
        {"cancel event already set", kNoAnswer, 0, CancelAlreadySet, ERROR_CANCELLED, 0, 0},
        {"stall", kStall, 0, Nothing, ERROR_GEN_FAILURE, 0, 0},
        {"stall of 0x80892040 after pending", kIoctl2040, 0, Nothing, ERROR_GEN_FAILURE, 0, 0},
        {"device gone", kGone, 0, Nothing, ERROR_DEVICE_NOT_CONNECTED, 0, 0},
    };
    for (const Case& c : cases) {
        Usb::clearRequestLog();
        // Set before the call, so the wait returns at once with ERROR_CANCELLED and no platform
        // time passes.
        if (c.drive == CancelAlreadySet) SetEvent(cancel);
        uint8_t out[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        uint32_t bytes = 0;
        // A sentinel that only the call's thread overwrites, after deviceIoControl has returned.
        size_t pendingAfter = 99;
        int64_t start = clockNowMicros(), took = 0;
        uint32_t in = 0x12345678;
        bool withCancel = c.drive == SetCancel || c.drive == CancelAlreadySet;
        // Runs on its own thread because the pending cases block until the clock is advanced
        // below.
        auto call = std::async(std::launch::async, [&] {
            uint32_t result = usb.deviceIoControl(c.code, &in, sizeof(in), out, 6, &bytes, c.timeoutMs,
                                                  withCancel ? &cancel : nullptr);
            took = clockNowMicros() - start;
            pendingAfter = Usb::pendingRequests();
            return result;
        });
        // The request has reached the device and the caller is blocked in a timed wait, so
        // advancing the clock now is seen by that wait.
        auto requesterWaits = [] { return Usb::pendingRequests() == 1 && Bk::Platform::timedWaiters() >= 1; };
        if (c.drive == AdvanceToAnswer) {
            // The caller and the stand-in's timer both wait on platform time.
            waitFor([] { return Usb::pendingRequests() == 1 && Bk::Platform::timedWaiters() == 2; });
            // Advancing 100 ms releases the delayed answer, and the caller's wait ends with 100 ms
            // measured.
            Bk::Platform::advanceClock(std::chrono::milliseconds(c.platformMs));
        } else if (c.drive == AdvanceToTimeOut) {
            waitFor(requesterWaits);
            // For the 200 ms case this is 199 ms: the request must still be pending, and only the
            // last millisecond times it out.
            Bk::Platform::advanceClock(std::chrono::milliseconds(c.platformMs - 1));
            EXPECT_EQ(Usb::pendingRequests(), 1u) << c.what << ": not before its time";
            Bk::Platform::advanceClock(std::chrono::milliseconds(1));
        } else if (c.drive == SetCancel) {
            waitFor(requesterWaits);
            SetEvent(cancel);
        }
        // get() joins the call's thread, so took and pendingAfter are read only after it wrote
        // them.
        EXPECT_EQ(call.get(), c.expected) << c.what;
        EXPECT_EQ(took, c.platformMs * 1000) << c.what;
        EXPECT_EQ(pendingAfter, 0u) << c.what << ": the request had ended when the call returned";
        ASSERT_EQ(Usb::requestLog().size(), 1u) << c.what;
        EXPECT_EQ(Usb::requestLog()[0].code, c.code) << c.what;
        // The 32-bit input goes out in memory order: 0x12345678 arrives as 78 56 34 12.
        EXPECT_EQ(Usb::requestLog()[0].in, (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12})) << c.what;
        if (c.expected == 0) {
            EXPECT_EQ(bytes, c.bytes) << c.what;
            EXPECT_EQ(out[0], 1) << c.what;
            EXPECT_EQ(out[5], 6) << c.what;
        } else {
            EXPECT_EQ(out[0], 0xEE) << c.what << ": nothing written into a failed request's buffer";
        }
        EXPECT_EQ(out[6], 0xEE) << c.what;
        ResetEvent(cancel);
    }

    // The timed-out request's late answer can neither land in its buffer nor wake the next one.
    device->setHandler([](const std::u16string&, DWORD code, const std::vector<uint8_t>&) {
        // The first request's answer is marked 0xAA and arrives only after 800 ms. Any other
        // request is answered 0xBB at once.
        Usb::Reply r = answer({code == kAnswerLater ? uint8_t(0xAA) : uint8_t(0xBB)});
        if (code == kAnswerLater) r.delay = std::chrono::milliseconds(800);
        return r;
    });
    uint8_t late = 0, next = 0;
    auto first = std::async(std::launch::async, [&] {
        return usb.deviceIoControl(kAnswerLater, nullptr, 0, &late, 1, nullptr, 0, nullptr);
    });
    // Both the caller's 500 ms default wait and the 800 ms reply timer are parked before the clock
    // moves.
    waitFor([] { return Usb::pendingRequests() == 1 && Bk::Platform::timedWaiters() == 2; });
    Bk::Platform::advanceClock(std::chrono::milliseconds(500));
    EXPECT_EQ(first.get(), WAIT_TIMEOUT);
    // The clock moves to 900 ms, past the late answer's 800 ms. Since the timed-out call waited
    // for its request to end, that answer reaches neither late nor next.
    Bk::Platform::advanceClock(std::chrono::milliseconds(400));
    EXPECT_EQ(usb.deviceIoControl(kAnswerAtOnce, nullptr, 0, &next, 1, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(next, 0xBB);
    EXPECT_EQ(late, 0);

    // Failures before the request is issued pass through.
    EXPECT_EQ(usb.deviceIoControl(kAnswerAtOnce, nullptr, 4, nullptr, 0, nullptr, 0, nullptr),
              ERROR_NOACCESS);
    // After unplugging, the synchronous call fails and its error is returned without any wait.
    Usb::unplug(device);
    EXPECT_EQ(usb.deviceIoControl(kAnswerAtOnce, nullptr, 0, nullptr, 0, nullptr, 0, nullptr),
              ERROR_DEVICE_NOT_CONNECTED);
    usb.close();
    // close nulls the handle, so the system call rejects it with ERROR_INVALID_HANDLE.
    EXPECT_EQ(usb.deviceIoControl(kAnswerAtOnce, nullptr, 0, nullptr, 0, nullptr, 0, nullptr),
              ERROR_INVALID_HANDLE);
    CloseHandle(cancel);
}

// All threads share one USBDevice and its handle.
TEST_F(UsbDeviceTest, ThreadsOnOneHandleEachGetTheirOwnAnswers) {
    auto device = std::make_shared<ScriptedDevice>();
    device->present(kPath, Usb::kDriverInterfaceClass);
    device->setHandler(
        [](const std::u16string&, DWORD, const std::vector<uint8_t>& in) { return answer(in); });
    plug(device);
    USBDevice usb;
    ASSERT_TRUE(usb.open(USBDeviceOSHandle(kPath)));
    Usb::clearRequestLog();

    constexpr int kThreads = 4, kRequests = 300;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    std::vector<DWORD> ids(kThreads);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ids[t] = GetCurrentThreadId();
            for (int i = 0; i < kRequests; ++i) {
                // The high 16 bits carry the thread number and the low 16 the request index, so
                // every echo is unique and tells which thread sent it.
                uint32_t in = uint32_t(t) << 16 | uint32_t(i), out = 0, bytes = 0;
                if (usb.deviceIoControl(kEcho, &in, 4, &out, 4, &bytes, 0, nullptr) != 0 || out != in ||
                    bytes != 4)
                    ++wrong;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    auto log = Usb::requestLog();
    ASSERT_EQ(log.size(), size_t(kThreads * kRequests));
    for (auto& r : log) {
        uint32_t in;
        std::memcpy(&in, r.in.data(), 4);
        // Each request must be issued on the thread that called deviceIoControl, which the
        // per-thread overlapped record makes possible.
        EXPECT_EQ(r.threadId, ids[in >> 16]);
    }
}

TEST_F(UsbDeviceTest, OpenReadsTheIdentity) {
    auto controller = plug(std::make_shared<Usb::DfuController>(Usb::DfuControllerConfig{}));
    const std::u16string path = controller->interfaces().at(0).path;
    USBDevice usb, fallback, strict; // each holds its lock's kernel objects
    // Counted after the three devices exist, so only handles opened later are measured.
    const size_t handlesBefore = Bk::Platform::openHandleCount();

    ASSERT_TRUE(usb.open(USBDeviceOSHandle(path)));
    EXPECT_TRUE(usb.isOpen());
    EXPECT_EQ(usb.path, path);
    EXPECT_EQ(usb.info.vendorId, 0x2F5A);
    EXPECT_EQ(usb.info.productId, 0x1600);
    EXPECT_EQ(usb.info.bcdDevice, 0x0124);
    EXPECT_EQ(usb.info.manufacturer, "Brellwick");
    EXPECT_EQ(usb.info.product, "Dravon MK3");
    EXPECT_EQ(usb.info.serialNumber, "DV3A000123");
    std::vector<int> order;
    for (auto& r : requestsWithCode(kIoctlGetDescriptor))
        order.push_back(r.in[4] == 3 ? r.in[5] : 0);
    // The string order matches readDeviceDescriptors: product, then manufacturer, then serial
    // number.
    EXPECT_EQ(order, (std::vector<int>{0, 2, 1, 3})) << "device, then product, manufacturer, serial number";

    const size_t handlesOpen = Bk::Platform::openHandleCount();
    // open on an already open device closes the old handle first, so the count stays level.
    ASSERT_TRUE(usb.open(USBDeviceOSHandle(path)));
    EXPECT_EQ(Bk::Platform::openHandleCount(), handlesOpen) << "the first handle was closed";

    uint32_t version = 0;
    ASSERT_TRUE(usb.impl->getDriverVersion(version));
    // Reply bytes 2, 3 and 4 are 3, 2 and 1, packed above a zero low byte.
    EXPECT_EQ(version, 0x03020100u);
    Usb::clearRequestLog();
    ASSERT_TRUE(usb.impl->getDriverVersion(version));
    EXPECT_TRUE(Usb::requestLog().empty()) << "kept after the first read";

    usb.close();
    EXPECT_FALSE(usb.isOpen());
    EXPECT_TRUE(usb.path.empty());
    EXPECT_EQ(usb.info.serialNumber, "DV3A000123") << "close keeps the identity";
    // Both the reopen and close left no handle behind.
    EXPECT_EQ(Bk::Platform::openHandleCount(), handlesBefore);

    // No descriptor answer: the ids come from the path, the release number and strings do not.
    controller->config().descriptorFails = true;
    ASSERT_TRUE(fallback.open(USBDeviceOSHandle(path)));
    EXPECT_EQ(fallback.info.vendorId, 0x2F5A);
    EXPECT_EQ(fallback.info.productId, 0x1600);
    EXPECT_EQ(fallback.info.bcdDevice, 0);
    EXPECT_EQ(fallback.info.product, "");
    EXPECT_EQ(fallback.info.serialNumber, "");

    // With this set, a failed descriptor read fails the whole open.
    strict.noPathFallback = 1;
    EXPECT_FALSE(strict.open(USBDeviceOSHandle(path)));
    EXPECT_FALSE(strict.isOpen());
    EXPECT_EQ(strict.path, path) << "the path stays from the handle that was opened";
    fallback.close();
    EXPECT_EQ(Bk::Platform::openHandleCount(), handlesBefore) << "the failed open closed its handle";

    USBDevice missing;
    // The interface cannot be opened, and open returns before path is assigned.
    EXPECT_FALSE(missing.open(USBDeviceOSHandle(driverPath(0x2F5A, 0x1600, u"nobody"))));
    EXPECT_TRUE(missing.path.empty());
}

TEST_F(UsbDeviceTest, StringsAreBestEffort) {
    auto device = std::make_shared<ScriptedDevice>();
    device->present(kPath, Usb::kDriverInterfaceClass);
    device->setHandler([](const std::u16string&, DWORD, const std::vector<uint8_t>& in) {
        // The device descriptor names string indices 1, 2 and 3, but only 2 and 3 answer. The
        // manufacturer read fails.
        if (in[4] == 1) return answer(deviceDescriptor(0x2F5A, 0x1600, 0x0139, 1, 2, 3));
        if (in[5] == 2) return answer(stringDescriptor(u"Dravon MK3"));
        if (in[5] == 3) return answer(stringDescriptor(u"SN-1"));
        return failure();
    });
    plug(device);
    USBDevice usb;
    usb.info.manufacturer = "stale";
    ASSERT_TRUE(usb.open(USBDeviceOSHandle(kPath)));
    // The failed read leaves the field cleared, not stale.
    EXPECT_EQ(usb.info.manufacturer, "");
    EXPECT_EQ(usb.info.product, "Dravon MK3");
    EXPECT_EQ(usb.info.serialNumber, "SN-1");
    EXPECT_EQ(usb.info.bcdDevice, 0x0139);

    device->setHandler([](const std::u16string&, DWORD, const std::vector<uint8_t>& in) {
        // Manufacturer and serial indices are 0, so only the product string is requested.
        if (in[4] == 1) return answer(deviceDescriptor(0x2F5A, 0x1600, 0x0139, 0, 2, 0));
        return answer(stringDescriptor(u"P"));
    });
    Usb::clearRequestLog();
    USBDeviceInfo info;
    ASSERT_TRUE(readDriverDeviceInfo(kPath, info, true));
    EXPECT_EQ(info.product, "P");
    // The device descriptor plus one string request.
    EXPECT_EQ(requestsWithCode(kIoctlGetDescriptor).size(), 2u) << "index 0 is not asked for";
    Usb::clearRequestLog();
    ASSERT_TRUE(readDriverDeviceInfo(kPath, info, false));
    // Without strings, only the device descriptor is read.
    EXPECT_EQ(requestsWithCode(kIoctlGetDescriptor).size(), 1u);
}

TEST_F(UsbDeviceTest, ReadStringDescriptor) {
    // 258 bytes of 'x' after a string-type byte. Only bLength can bound the read.
    std::vector<uint8_t> full(258, 'x'); // no terminator anywhere
    full[1] = 3;
    auto withLength = [&](uint8_t bLength) {
        std::vector<uint8_t> d = full;
        d[0] = bLength;
        return d;
    };
    // Narrowing must turn the surrogate pair into a single four-byte sequence, as the expected
    // text shows.
    std::vector<uint8_t> smile = stringDescriptor(u"\u00e9\u20ac\xd83d\xde00");
    struct Case {
        const char* what;
        std::vector<uint8_t> reply;
        bool ok;
        std::string text;
    } cases[] = {
        {"bLength 10: four characters", {10, 3, 'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0}, true, "abcd"},
        {"three bytes", {3, 3, 'a'}, false, ""},
        {"odd bLength", {11, 3, 'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0}, true, "abcd"},
        {"bLength beyond the reply", {20, 3, 'a', 0, 'b', 0}, true, "ab"},
        {"embedded terminator", {12, 3, 'a', 0, 'b', 0, 0, 0, 'c', 0, 'd', 0}, true, "ab"},
        {"bLength 0, full reply", withLength(0), true, ""},
        {"bLength 1, full reply", withLength(1), true, ""},
        {"bLength 2, full reply", withLength(2), true, ""},
        {"bLength 255, full reply", withLength(255), true, std::string(126, '\x78') /* u+7878 below */},
        {"non-ASCII and a surrogate pair", smile, true, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
    };
    // 'x','x' is the character U+7878.
    std::string cjk;
    for (int i = 0; i < 126; ++i)
        cjk += "\xe7\xa1\xb8";
    cases[8].text = cjk;

    auto device = std::make_shared<ScriptedDevice>();
    device->present(kPath, Usb::kDriverInterfaceClass);
    plug(device);
    // readStringDescriptor takes a raw handle, so the interface is opened directly as
    // openInterface does.
    HANDLE handle =
        CreateFileW(kPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    for (const Case& c : cases) {
        std::vector<uint8_t> reply = c.reply;
        device->setHandler([reply](const std::u16string&, DWORD, const std::vector<uint8_t>& in) {
            EXPECT_EQ(in, (std::vector<uint8_t>{0, 0, 0, 0, 3, 7, 0, 0})) << "string 7, language 0";
            return answer(reply);
        });
        // Pre-filled to prove out is cleared whether or not the read succeeds.
        std::string text = "previous";
        EXPECT_EQ(readStringDescriptor(handle, 7, text), c.ok) << c.what;
        EXPECT_EQ(text, c.text) << c.what;
    }
    device->setHandler([](const std::u16string&, DWORD, const std::vector<uint8_t>&) { return failure(); });
    std::string text = "previous";
    EXPECT_FALSE(readStringDescriptor(handle, 1, text));
    EXPECT_EQ(text, "");
    CloseHandle(handle);
}

TEST(ParseDevicePath, Cases) {
    struct Case {
        std::u16string path;
        uint16_t vendorId, productId, bcdDevice;
    } cases[] = {
        {u"\\\\?\\usb#vid_2f5a&pid_1600#dv3a000123#{64352aa7-9dfd-4fa8-b6f0-474af23a78e9}", 0x2F5A, 0x1600,
         0},
        {u"\\\\?\\usb#vid_2f5a&pid_1602&rev_0139#x#{g}", 0x2F5A, 0x1602, 0x0139},
        {u"\\\\?\\usb#vid_2f5a&pid_16", 0x2F5A, 0, 0},
        {u"#vid_2f5a", 0x2F5A, 0, 0},                 // the last digit is the last character
        {u"#vid_2f5", 0, 0, 0},                       // not four digits inside the path
        {u"\\\\?\\USB#VID_2F5A&PID_1600#X", 0, 0, 0}, // markers are lower case
        {u"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        USBDeviceInfo info;
        // Pre-filled so that every id must be overwritten, with 0 where a marker is missing. The
        // serial number must stay untouched.
        info.vendorId = info.productId = info.bcdDevice = 0x7777;
        info.serialNumber = "kept";
        EXPECT_TRUE(parseDevicePath(c.path, info));
        EXPECT_EQ(info.vendorId, c.vendorId) << std::string(c.path.begin(), c.path.end());
        EXPECT_EQ(info.productId, c.productId) << std::string(c.path.begin(), c.path.end());
        EXPECT_EQ(info.bcdDevice, c.bcdDevice) << std::string(c.path.begin(), c.path.end());
        EXPECT_EQ(info.serialNumber, "kept");
    }
}

TEST(ParseHex4, Cases) {
    struct Case {
        std::u16string text;
        size_t start;
        uint16_t value;
    } cases[] = {
        {u"00ff", 0, 0x00FF},
        {u"xx1a2b", 2, 0x1A2B},
        {u"12", 0, 0x12},
        {std::u16string(u"1\0"
                        u"23",
                        4),
         0, 0x1},
        {u"12345", 0, 0x1234},
        {u"abc", 3, 0},
        {u"0A", 0, uint16_t(0 * 16 + ('A' - 'a' + 10))}, // upper case is not meaningful
    };
    for (const Case& c : cases) {
        // Pre-filled to prove the value is written even when no digit is read, as with start 3 in
        // "abc".
        uint16_t value = 0x5555;
        parseHex4(c.text, c.start, value);
        EXPECT_EQ(value, c.value) << std::string(c.text.begin(), c.text.end());
    }
}

TEST_F(UsbDeviceTest, HidIdentity) {
    const std::u16string path = u"\\\\?\\hid#vid_2f5a&pid_1600#7&1&0#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    auto device = std::make_shared<ScriptedDevice>();
    device->present(path, Usb::kHidInterfaceClass);
    Usb::HidIdentity identity;
    identity.vendorId = 0x2F5A;
    identity.productId = 0x1600;
    identity.versionNumber = 0x0139;
    identity.manufacturer = u"Brellwick";
    identity.manufacturerFails = true;
    identity.product = u"Dravon MK3 \u00e9";
    // 512 characters with no terminator.
    identity.serialNumber = std::u16string(512, u'7'); // fills the buffer: no terminator
    device->setHid(path, identity);
    plug(device);

    USBDeviceInfo info;
    info.manufacturer = "stale";
    ASSERT_TRUE(readHidDeviceInfo(path, info, true));
    EXPECT_EQ(info.vendorId, 0x2F5A);
    EXPECT_EQ(info.productId, 0x1600);
    EXPECT_EQ(info.bcdDevice, 0x0139);
    EXPECT_EQ(info.manufacturer, "");
    EXPECT_EQ(info.product, "Dravon MK3 \xc3\xa9");
    // The last buffer slot is forced to 0, so one character is lost.
    EXPECT_EQ(info.serialNumber, std::string(511, '7')) << "cut at the buffer's end";

    identity.attributesFail = true;
    device->setHid(path, identity);
    EXPECT_FALSE(readHidDeviceInfo(path, info, false));
    // A null handle fails before any HID call.
    EXPECT_FALSE(readHidAttributes(nullptr, info, false));
    EXPECT_FALSE(readHidDeviceInfo(u"\\\\?\\hid#nobody", info, false));
}

TEST_F(UsbDeviceTest, IdentityByKind) {
    USBDeviceInfo info;
    // No device answers at this path, so every open fails.
    const std::u16string absent = u"\\\\?\\usb#vid_2f5a&pid_1580#gone#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    struct Case {
        uint32_t kind;
        bool withStrings;
        bool ok;
    } cases[] = {{0, false, true},  {0, true, false},  {1, false, false},
                 {2, false, false}, {3, false, false}, {4, false, false}};
    for (const Case& c : cases) {
        info = {};
        EXPECT_EQ(openByKind(absent, USBDeviceFilter(c.kind, "x", "y", 0, 0), info, c.withStrings), c.ok)
            << c.kind << c.withStrings;
        if (c.kind == 0) {
            EXPECT_EQ(info.vendorId, 0x2F5A);
            EXPECT_EQ(info.productId, 0x1580);
        }
    }
}

TEST_F(UsbDeviceTest, TimeOutIsLoggedOnlyWhenAsked) {
    auto device = std::make_shared<ScriptedDevice>();
    device->present(kPath, Usb::kDriverInterfaceClass);
    device->setHandler([](const std::u16string&, DWORD code, const std::vector<uint8_t>&) {
        return code == kNoAnswer ? never() : failure();
    });
    plug(device);
    USBDevice usb;
    ASSERT_TRUE(usb.open(USBDeviceOSHandle(kPath)));
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    // Runs one timed-out request at the default 500 ms.
    auto timeOut = [&] {
        auto call = std::async(std::launch::async, [&] {
            return usb.deviceIoControl(kNoAnswer, nullptr, 0, nullptr, 0, nullptr, 0, nullptr);
        });
        waitFor([] { return Usb::pendingRequests() == 1 && Bk::Platform::timedWaiters() >= 1; });
        Bk::Platform::advanceClock(std::chrono::milliseconds(500));
        EXPECT_EQ(call.get(), WAIT_TIMEOUT);
    };
    auto written = [&] {
        // Reads everything written so far from the start of the stream. Because the first time-out
        // wrote nothing, the later check sees exactly one line.
        std::fflush(stream);
        std::rewind(stream);
        char text[256] = {};
        size_t n = std::fread(text, 1, sizeof(text) - 1, stream);
        return std::string(text, n);
    };

    // The system's own settings: log mode 2, no category.
    Bk::GP::setLogStream(Bk::GP::logMode(), stream);
    timeOut();
    EXPECT_EQ(written(), "");

    // Logging needs mode 1 or lower and the USBDevice category enabled together.
    Bk::GP::setLogMode(1);
    Bk::GP::setLogStream(1, stream);
    Bk::GP::setLogCategoryEnabled("USBDevice", true);
    timeOut();
    EXPECT_EQ(written(), "USBDevice: deviceIoControl timed out after 500 ms)\n");

    // Restores the global log settings so later tests do not inherit them.
    Bk::GP::setLogCategoryEnabled("USBDevice", false);
    Bk::GP::setLogStream(1, nullptr);
    Bk::GP::setLogStream(2, nullptr);
    Bk::GP::setLogMode(2);
    std::fclose(stream);
}
