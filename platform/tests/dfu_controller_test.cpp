/*
 * Tests a simulated DFU unit (DfuController) together with its state file, its firmware image
 * format and its control file. Most tests build a Unit helper around one controller and call
 * request() directly, moving a manual clock forward by hand so that every timed step (detach
 * delay, busy polls, manifestation, reboot) happens at a known instant. Other tests reach the
 * state file's save, load and keep-aside routines directly, with a sync hook installed to watch
 * them. The ConfiguredSimulator tests run their body in a child process because the configured
 * unit is plugged once per process; the child hands results back only through its exit code.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bkplatform/clock.h"
#include "bkplatform/dfu_controller.h"
#include "sim/state_file.h"
#include "windows.h"

using namespace Bk::Platform;
using namespace Bk::Platform::Usb;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

// 368544 bytes splits into 719 full 512-byte blocks (368128 bytes) and one short block of 416,
// which is why the download cases expect 721 DNLOAD requests.
constexpr size_t kImageSize = 368544;
// The run-time and update paths differ only in the pid field, so a request sent to the run-time
// path after re-enumeration is answered as though no such device were present.
const std::u16string kRunTimePath =
    u"\\\\?\\usb#vid_2f5a&pid_1600#dv3a000123#{64352aa7-9dfd-4fa8-b6f0-474af23a78e9}";
const std::u16string kUpdatePath =
    u"\\\\?\\usb#vid_2f5a&pid_1602#dv3a000123#{64352aa7-9dfd-4fa8-b6f0-474af23a78e9}";

// Built on first call and kept in a function-local static, so every test that uses it compares
// against the same bytes without rebuilding a 368544-byte image.
const Bytes& image0139() {
    static const Bytes image = makeFirmwareImage(0x0139, kImageSize);
    return image;
}

// Each char16_t becomes two bytes, low byte first, so a string of n characters yields 2n bytes.
Bytes utf16le(const std::u16string& text) {
    Bytes out;
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    return out;
}

// Builds the reply expected for a string descriptor: a length byte of 2 plus two bytes per
// character, the type byte 3, then the UTF-16LE text. A five-character string therefore starts
// with 12, 3.
Bytes stringReply(const std::u16string& text) {
    Bytes out{static_cast<uint8_t>(2 + 2 * text.size()), 3};
    Bytes body = utf16le(text);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Every timed expectation in these tests depends on this call, since the clock is manual and moves
// only when the test advances it.
void advance(std::chrono::microseconds by) {
    advanceClock(by);
}

// One controller driven directly through request(), as the stand-in would, under a manual clock.
struct Unit {
    // Shared ownership lets a caller hold the controller while the Unit wrapper is used as a
    // temporary, as the IdentityFaults cases do with Unit(config).
    std::shared_ptr<DfuController> device;

    // An empty state-file name is passed when none is given; the persistence tests pass a path so
    // the controller loads and saves its flash there.
    explicit Unit(DfuControllerConfig config = {}, std::string stateFile = {})
        : device(std::make_shared<DfuController>(std::move(config), std::move(stateFile))) {}

    DfuController* operator->() const { return device.get(); }

    // The path is looked up again on every call because it changes whenever the unit re-enumerates
    // in the other mode; while the unit is off the bus this returns an empty path, so any request
    // then goes to no device.
    std::u16string path() const {
        auto found = device->interfaces();
        return found.empty() ? std::u16string() : found[0].path;
    }
    // The default output size of 4096 is larger than any reply these tests expect; a smaller value
    // truncates the reply, as the DfuInfo check with 2 bytes shows.
    Reply request(DWORD code, const Bytes& in = {}, DWORD out = 4096) const {
        return device->request(path(), code, in, out);
    }
    // The 8-byte input is four zero bytes, the descriptor type, the index and the language id low
    // byte first; only the last four bytes vary here.
    Reply descriptor(uint8_t type, uint8_t index, uint16_t langId = 0) const {
        return request(Ioctl::GetDescriptor, {0, 0, 0, 0, type, index, static_cast<uint8_t>(langId),
                                              static_cast<uint8_t>(langId >> 8)});
    }
    // Lays out a 516-byte DNLOAD record: block number at bytes 0 and 1 and data length at bytes 2
    // and 3, both low byte first, then up to 512 data bytes from byte 4. The record stays 516
    // bytes even for a shorter block, so a length of 0 sends a zero-length block with all-zero
    // padding.
    Reply dnload(uint16_t block, const uint8_t* data, size_t length) const {
        Bytes record(516);
        record[0] = static_cast<uint8_t>(block);
        record[1] = static_cast<uint8_t>(block >> 8);
        record[2] = static_cast<uint8_t>(length);
        record[3] = static_cast<uint8_t>(length >> 8);
        std::copy(data, data + length, record.begin() + 4);
        return request(Ioctl::DfuDnload, record);
    }
    // Sends a block of zero bytes of the given length; the state-machine tests use it when only
    // block numbering and sizes matter, not content.
    Reply dnload(uint16_t block, size_t length) const {
        Bytes zeros(length);
        return dnload(block, zeros.data(), length);
    }
    Bytes getStatus() const { return request(Ioctl::DfuGetStatus).data; }
    // Returns -1 for a failed request or a reply that is not exactly one byte, so it never equals
    // a real state value and an EXPECT_EQ on the state fails visibly.
    int getState() const {
        Reply r = request(Ioctl::DfuGetState);
        return r.error || r.data.size() != 1 ? -1 : r.data[0];
    }
    // GETSTATUS until it is not dfuDNBUSY, waiting bwPollTimeout in between as the stand-in does.
    Bytes settledStatus() const {
        // Bytes 1 to 3 of the status hold the poll timeout in milliseconds, low byte first; a
        // reply such as OK, 5, 0, 0, dfuDNBUSY, 0 advances the clock by 5 ms and asks again. A
        // reply that is not 6 bytes long ends the loop at once, so a failed GETSTATUS returns
        // rather than spinning.
        for (;;) {
            Bytes s = getStatus();
            if (s.size() != 6 || s[4] != dfuDNBUSY) return s;
            advance(std::chrono::milliseconds(s[1] | s[2] << 8 | s[3] << 16));
        }
    }

    // DETACH, the stand-in's reset, and the wait for the unit to come back in update mode.
    void enterUpdateMode() const {
        // ASSERT_* inside a void helper only leaves the helper on failure; the calling test
        // carries on unless it checks for the failure itself.
        ASSERT_EQ(request(Ioctl::DfuDetach).error, 0u);
        device->busReset();
        // Advancing by exactly the configured detachDelay is the shortest wait after which the
        // unit is back, as the detach test checks at 99 ms and 100 ms.
        advance(device->config().detachDelay);
        ASSERT_TRUE(device->present());
        ASSERT_TRUE(device->inUpdateMode());
    }

    // Every block followed by GETSTATUS (which must say OK, dfuDNLOAD-IDLE), then the
    // zero-length block; returns the number of DNLOAD requests.
    int download(const Bytes& image) const {
        // Blocks are numbered from 0 in a uint16_t counter; with 512-byte blocks a full image
        // needs 720 blocks, well inside that range.
        size_t size = device->config().transferSize;
        uint16_t block = 0;
        int requests = 0;
        // The last block is shorter when the image size is not a multiple of the transfer size:
        // for 368544 bytes the final block carries 416 bytes, while 1000 bytes at 100 per block
        // leaves no short block.
        for (size_t at = 0; at < image.size(); at += size, ++block, ++requests) {
            size_t length = std::min(size, image.size() - at);
            EXPECT_EQ(dnload(block, image.data() + at, length).error, 0u) << "block " << block;
            Bytes s = settledStatus();
            EXPECT_EQ(s, (Bytes{OK, 0, 0, 0, dfuDNLOAD_IDLE, 0})) << "block " << block;
            // Stopping at the first failure keeps one broken block from producing hundreds of
            // follow-on failures; the returned count then covers only the blocks sent so far.
            if (testing::Test::HasFailure()) return requests;
        }
        // The zero-length block carries the number after the last data block, so the unit sees an
        // unbroken sequence; it ends the download and starts manifestation.
        EXPECT_EQ(dnload(block, nullptr, 0).error, 0u);
        return requests + 1;
    }

    // The manifestation as the host polls it for a tolerant unit: 6, GETSTATUS, 7 ... 6, GETSTATUS.
    void manifestTolerant() const {
        // Expects the sequence dfuMANIFEST-SYNC, then a GETSTATUS that reports dfuMANIFEST with a
        // poll timeout, then after that wait dfuMANIFEST-SYNC again and a final GETSTATUS that
        // reports dfuIDLE. Skipping the wait would poll before the unit has finished.
        EXPECT_EQ(getState(), dfuMANIFEST_SYNC);
        Bytes s = getStatus();
        ASSERT_EQ(s.size(), 6u);
        EXPECT_EQ(s[0], OK);
        EXPECT_EQ(s[4], dfuMANIFEST);
        advance(std::chrono::milliseconds(s[1] | s[2] << 8 | s[3] << 16));
        EXPECT_EQ(getState(), dfuMANIFEST_SYNC);
        EXPECT_EQ(getStatus(), (Bytes{OK, 0, 0, 0, dfuIDLE, 0}));
    }
};

class DfuControllerTest : public testing::Test {
protected:
    // Each test in this fixture starts with a manual clock that the ScopedClock restores when the
    // test ends, so timed behaviour here moves only through advance().
    ScopedClock clock{ClockMode::Manual};
};

// The process id in the name keeps two test processes, such as a parent and its death-test child,
// from sharing a path unless a test passes one on explicitly through the environment.
std::string temporaryPath(const char* name) {
    return (std::filesystem::temp_directory_path() /
            (std::string("bk_dfu_") + name + "_" + std::to_string(::getpid())))
        .string();
}

} // namespace

// ---- identity --------------------------------------------------------------------------------

TEST_F(DfuControllerTest, PresentsBothIdentitiesOnTheDriverInterfaceClass) {
    // One unit serves both iterations: the loop checks the run-time identity first and then calls
    // enterUpdateMode at the end of that pass, so the second pass sees the update identity.
    // Reordering the table would break this.
    Unit unit;
    struct Mode {
        const char16_t* path;
        Bytes descriptor, info;
        uint8_t dfuProtocol;
    };
    // Each entry pairs a path with the device descriptor and DfuInfo reply expected in that mode
    // and the interface protocol byte; only the protocol and a few descriptor bytes differ between
    // the two.
    const Mode modes[] = {
        {kRunTimePath.c_str(),
         {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x5A, 0x2F, 0x00, 0x16, 0x24, 0x01, 1, 2, 3, 1},
         {1, 0x05, 0xE8, 0x03, 0x00, 0x02, 0},
         1},
        {kUpdatePath.c_str(),
         {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x5A, 0x2F, 0x02, 0x16, 0x01, 0x01, 1, 2, 3, 1},
         {2, 0x05, 0xE8, 0x03, 0x00, 0x02, 0},
         2},
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.dfuProtocol);
        auto interfaces = unit->interfaces();
        ASSERT_EQ(interfaces.size(), 1u);
        EXPECT_EQ(interfaces[0].path, mode.path);
        // GUID is compared byte by byte with memcmp, so the check requires the exact interface
        // class the driver uses.
        EXPECT_EQ(memcmp(&interfaces[0].interfaceClass, &kDriverInterfaceClass, sizeof(GUID)), 0);
        EXPECT_FALSE(interfaces[0].heldExclusively);

        EXPECT_EQ(unit.descriptor(1, 0).data, mode.descriptor);
        EXPECT_EQ(unit.request(Ioctl::DfuInfo).data, mode.info);
        EXPECT_EQ(unit.descriptor(3, 0).data, (Bytes{4, 3, 0x09, 0x04}));
        EXPECT_EQ(unit.descriptor(3, 1).data, stringReply(u"Brellwick"));
        EXPECT_EQ(unit.descriptor(3, 2, 0x0409).data, stringReply(u"Dravon MK3"));
        EXPECT_EQ(unit.descriptor(3, 3).data, stringReply(u"DV3A000123"));
        // Only string indexes 0 to 3 exist; index 4 fails rather than returning an empty string.
        EXPECT_EQ(unit.descriptor(3, 4).error, ERROR_GEN_FAILURE);

        // The configuration descriptor is 27 bytes: the first 9 are the configuration header, left
        // unchecked, and the remaining 18 hold the interface descriptor and the DFU functional
        // descriptor, whose protocol byte depends on the mode.
        Bytes configuration = unit.descriptor(2, 0).data;
        ASSERT_EQ(configuration.size(), 27u);
        EXPECT_EQ(Bytes(configuration.begin() + 9, configuration.end()),
                  (Bytes{9, 4, 0, 0, 0, 0xFE, 0x01, mode.dfuProtocol, 0, 9, 0x21, 0x05, 0xE8, 0x03, 0x00,
                         0x02, 0x10, 0x01}));
        // The driver's own codes.
        EXPECT_EQ(unit.request(Ioctl::DriverVersion).data, (Bytes{12, 0, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0}));
        // Both of these codes are rejected, but with different errors, and callers may tell the
        // two apart.
        EXPECT_EQ(unit.request(Ioctl::Unknown2040).error, ERROR_GEN_FAILURE);
        EXPECT_EQ(unit.request(Ioctl::LeaveUpdateMode).error, ERROR_INVALID_FUNCTION);
        // Replies are cut to the caller's buffer.
        EXPECT_EQ(unit.request(Ioctl::DfuInfo, {}, 2).data, (Bytes{mode.dfuProtocol, 0x05}));

        if (mode.dfuProtocol == 1) unit.enterUpdateMode();
    }
}

TEST_F(DfuControllerTest, MixedCasePathsAreAnsweredInAnyCase) {
    DfuControllerConfig config;
    config.mixedCasePaths = true;
    // With mixedCasePaths the unit reports its path in upper case, yet a request using the
    // lower-case path is still answered, so path matching ignores case.
    Unit unit(config);
    const std::u16string mixed =
        u"\\\\?\\Usb#VID_2F5A&PID_1600#DV3A000123#{64352AA7-9DFD-4FA8-B6F0-474AF23A78E9}";
    EXPECT_EQ(unit.path(), mixed);
    EXPECT_EQ(unit->request(kRunTimePath, Ioctl::DfuInfo, {}, 7).error, 0u);
    // A path with the right prefix but a different last component gets ERROR_DEVICE_NOT_CONNECTED,
    // so the whole path must match, not just its start.
    EXPECT_EQ(unit->request(u"\\\\?\\usb#vid_2f5a&pid_1602#dv3a000123#x", Ioctl::DfuInfo, {}, 7).error,
              ERROR_DEVICE_NOT_CONNECTED);
}

TEST_F(DfuControllerTest, IdentityFaults) {
    struct Case {
        const char* name;
        std::function<void(DfuControllerConfig&)> configure;
        std::function<void(const Unit&)> check;
    };
    // Each case changes one field of a default config and checks only what that field should
    // affect; the loop builds a fresh Unit per case, so faults never carry over.
    const Case cases[] = {
        {"strict LANGID", [](auto& c) { c.strictLangId = true; },
         [](const Unit& u) {
             EXPECT_EQ(u.descriptor(3, 3).error, ERROR_GEN_FAILURE);
             // With strictLangId a string request must name language 0x0409; index 0, the language
             // list itself, still answers with language 0.
             EXPECT_EQ(u.descriptor(3, 3, 0x0409).data, stringReply(u"DV3A000123"));
             EXPECT_EQ(u.descriptor(3, 0).data, (Bytes{4, 3, 0x09, 0x04}));
         }},
        {"strings fail", [](auto& c) { c.stringsFail = true; },
         [](const Unit& u) {
             EXPECT_EQ(u.descriptor(3, 0).error, ERROR_GEN_FAILURE);
             EXPECT_EQ(u.descriptor(3, 2).error, ERROR_GEN_FAILURE);
             EXPECT_EQ(u.descriptor(1, 0).data.size(), 18u);
         }},
        {"odd string length", [](auto& c) { c.stringLengthOverride = 7; },
         [](const Unit& u) {
             Bytes expected = stringReply(u"Dravon MK3");
             // The override replaces only the length byte; the text that follows is sent whole, so
             // the reply is longer than its own length byte claims.
             expected[0] = 7;
             EXPECT_EQ(u.descriptor(3, 2).data, expected);
         }},
        {"string length 0", [](auto& c) { c.stringLengthOverride = 0; },
         [](const Unit& u) {
             EXPECT_EQ(u.descriptor(3, 0).data, (Bytes{0, 3, 0x09, 0x04}));
         }},
        {"descriptor fails", [](auto& c) { c.descriptorFails = true; },
         [](const Unit& u) {
             EXPECT_EQ(u.descriptor(1, 0).error, ERROR_GEN_FAILURE);
             EXPECT_EQ(u.descriptor(3, 1).data, stringReply(u"Brellwick"));
         }},
        {"descriptor hangs", [](auto& c) { c.descriptorHangs = true; },
         [](const Unit& u) { EXPECT_TRUE(u.descriptor(1, 0).never); }},
        {"info fails", [](auto& c) { c.infoFails = true; },
         [](const Unit& u) { EXPECT_EQ(u.request(Ioctl::DfuInfo).error, ERROR_GEN_FAILURE); }},
        {"info short", [](auto& c) { c.infoLength = 3; },
         [](const Unit& u) {
             EXPECT_EQ(u.request(Ioctl::DfuInfo).data, (Bytes{1, 0x05, 0xE8}));
         }},
        {"held exclusively", [](auto& c) { c.heldExclusively = true; },
         [](const Unit& u) { EXPECT_TRUE(u->interfaces().at(0).heldExclusively); }},
        {"attributes and sizes",
         [](auto& c) {
             c.canUpload = true;
             c.manifestationTolerant = false;
             c.willDetach = true;
             c.detachTimeoutMs = 0x1234;
             c.transferSize = 0;
         },
         [](const Unit& u) {
             // With transferSize 0 the last two meaningful bytes are 0, and the detach timeout
             // 0x1234 appears at bytes 2 and 3 low byte first, showing where each config field
             // lands in the DfuInfo reply.
             EXPECT_EQ(u.request(Ioctl::DfuInfo).data, (Bytes{1, 0x0B, 0x34, 0x12, 0, 0, 0}));
         }},
        {"no serial in update mode", [](auto& c) { c.updateModeSerial = u""; },
         [](const Unit& u) {
             u.enterUpdateMode();
             EXPECT_EQ(u.path(),
                       u"\\\\?\\usb#vid_2f5a&pid_1602#6&1b2f4e3a&0&1#{64352aa7-9dfd-4fa8-b6f0-474af23a78e9}");
             // Byte 16 of the device descriptor is the serial string index; 0 means no serial
             // string, so index 3 then fails.
             EXPECT_EQ(u.descriptor(1, 0).data.at(16), 0) << "iSerialNumber";
             EXPECT_EQ(u.descriptor(3, 3).error, ERROR_GEN_FAILURE);
         }},
        {"another serial in update mode", [](auto& c) { c.updateModeSerial = u"OTHER1"; },
         [](const Unit& u) {
             u.enterUpdateMode();
             EXPECT_EQ(u.descriptor(3, 3).data, stringReply(u"OTHER1"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DfuControllerConfig config;
        c.configure(config);
        // Unit(config) is a temporary bound to the const reference, and it lives until check
        // returns.
        c.check(Unit(config));
    }
}

// ---- detach ---------------------------------------------------------------------------------

TEST_F(DfuControllerTest, DetachAndResetReEnumerateInUpdateModeAfterTheDetachDelay) {
    Unit unit;
    // resetsAfterDetach is true for a default unit, so the host must send the bus reset itself
    // after DETACH.
    EXPECT_TRUE(unit->resetsAfterDetach());
    EXPECT_EQ(unit->arrivals(), 1u);
    EXPECT_EQ(unit.getState(), appIDLE);
    ASSERT_EQ(unit.request(Ioctl::DfuDetach).error, 0u);
    EXPECT_EQ(unit.getState(), appDETACH);
    unit->busReset();

    // Right after the reset the unit is off the bus: no interfaces, and the old run-time path
    // reports not connected.
    EXPECT_TRUE(unit->interfaces().empty());
    EXPECT_EQ(unit->request(kRunTimePath, Ioctl::DfuGetState, {}, 1).error, ERROR_DEVICE_NOT_CONNECTED);
    // At 99 ms the unit is still absent and arrivals has not changed; one more millisecond brings
    // it back under the update path and counts a second arrival.
    advance(99ms);
    EXPECT_FALSE(unit->present());
    EXPECT_EQ(unit->arrivals(), 1u);
    advance(1ms);
    EXPECT_EQ(unit.path(), kUpdatePath);
    EXPECT_EQ(unit->arrivals(), 2u);
    EXPECT_EQ(unit.getStatus(), (Bytes{OK, 0, 0, 0, dfuIDLE, 0}));
    EXPECT_EQ(unit->request(kRunTimePath, Ioctl::DfuGetState, {}, 1).error, ERROR_DEVICE_NOT_CONNECTED);
}

TEST_F(DfuControllerTest, WithoutResetTheDetachTimesOutBackToAppIdle) {
    DfuControllerConfig config;
    // With noResetAfterDetach the unit waits in appDETACH for a reset that the host does not send;
    // the state flips back to appIDLE only once more than 1000 ms have passed.
    config.noResetAfterDetach = true;
    Unit unit(config);
    EXPECT_FALSE(unit->resetsAfterDetach());
    ASSERT_EQ(unit.request(Ioctl::DfuDetach).error, 0u);
    advance(1000ms);
    EXPECT_EQ(unit.getState(), appDETACH);
    advance(1ms);
    EXPECT_EQ(unit.getState(), appIDLE);
    // The reset arrives after the detach window has closed, so the unit stays in run-time mode and
    // no new arrival is counted.
    unit->busReset(); // too late: a reset in appIDLE changes nothing
    EXPECT_EQ(unit.path(), kRunTimePath);
    EXPECT_EQ(unit->arrivals(), 1u);
}

TEST_F(DfuControllerTest, WillDetachUnitsLeaveByThemselves) {
    DfuControllerConfig config;
    config.willDetach = true;
    // A willDetach unit leaves the bus as soon as DETACH is answered, with no bus reset, and
    // returns in update mode after detachDelay, here 6000 ms.
    config.detachDelay = 6000ms;
    Unit unit(config);
    EXPECT_FALSE(unit->resetsAfterDetach());
    ASSERT_EQ(unit.request(Ioctl::DfuDetach).error, 0u);
    EXPECT_FALSE(unit->present());
    advance(5999ms);
    EXPECT_FALSE(unit->present());
    advance(1ms);
    EXPECT_EQ(unit.path(), kUpdatePath);
}

TEST_F(DfuControllerTest, DetachStallsWhenConfigured) {
    DfuControllerConfig config;
    config.detachStalls = true;
    Unit unit(config);
    // A stalled DETACH leaves the state in appIDLE, so the host may retry.
    EXPECT_EQ(unit.request(Ioctl::DfuDetach).error, ERROR_GEN_FAILURE);
    EXPECT_EQ(unit.getState(), appIDLE);
}

// ---- download and manifestation --------------------------------------------------------------

TEST_F(DfuControllerTest, WholeDownloadManifestsAndComesBackWithTheNewRevision) {
    struct Case {
        uint16_t transferSize;
        size_t imageSize;
        std::chrono::milliseconds programTime, manifestTime;
        int dnloads;
    };
    // Each case picks the block size, image size and timings, and gives the number of DNLOAD
    // requests expected, the zero-length block included.
    const Case cases[] = {
        {512, kImageSize, 0ms, 0ms, 721},   // 719 of 512, one of 416, the zero-length block
        {512, kImageSize, 5ms, 300ms, 721}, // the unit programs on GETSTATUS and reports its timings
        {100, 1000, 0ms, 0ms, 11},          // an exact multiple has no short block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.imageSize);
        DfuControllerConfig config;
        config.transferSize = c.transferSize;
        config.programTimePerBlock = c.programTime;
        config.manifestTime = c.manifestTime;
        Unit unit(config);
        Bytes image = makeFirmwareImage(0x0139, c.imageSize);
        unit.enterUpdateMode();

        // Only when programming takes time: one block is sent to check that GETSTATUS reports
        // dfuDNBUSY with a 5 ms poll timeout and then dfuDNLOAD-IDLE, then ABORT returns the unit
        // to dfuIDLE so download() can start again from block 0.
        if (c.programTime.count()) {
            ASSERT_EQ(unit.dnload(0, image.data(), c.transferSize).error, 0u);
            EXPECT_EQ(unit.getStatus(), (Bytes{OK, 5, 0, 0, dfuDNBUSY, 0}));
            advance(c.programTime);
            EXPECT_EQ(unit.getStatus(), (Bytes{OK, 0, 0, 0, dfuDNLOAD_IDLE, 0}));
            ASSERT_EQ(unit.request(Ioctl::DfuAbort).error, 0u);
        }
        EXPECT_EQ(unit.download(image), c.dnloads);
        // blocksReceived counts data blocks only, so it is one less than the DNLOAD requests: 720
        // for the full image, 10 for the 1000-byte one.
        EXPECT_EQ(unit->blocksReceived(), static_cast<uint32_t>(c.dnloads - 1));
        EXPECT_EQ(unit->received(), image);
        unit.manifestTolerant();
        EXPECT_EQ(unit->installedRevision(), 0x0139);

        // A tolerant unit keeps running the bootloader after manifestation until it is reset, and
        // then comes back in run-time mode after the usual 100 ms.
        unit->busReset();
        advance(99ms);
        EXPECT_FALSE(unit->present());
        advance(1ms);
        EXPECT_EQ(unit.path(), kRunTimePath);
        // Bytes 12 and 13 of the device descriptor carry the revision low byte first, so 0x0139
        // reads back as 0x39, 0x01.
        EXPECT_EQ(unit.descriptor(1, 0).data.at(12), 0x39);
        EXPECT_EQ(unit.descriptor(1, 0).data.at(13), 0x01);
        EXPECT_EQ(unit->flash(), image);
        // Three arrivals: the first plug, the return in update mode, and the return with the new
        // firmware.
        EXPECT_EQ(unit->arrivals(), 3u);
    }
}

TEST_F(DfuControllerTest, ManifestationPolicies) {
    struct Case {
        const char* name;
        std::function<void(DfuControllerConfig&)> configure;
        std::function<void(const Unit&)> afterFirstStatus; // the unit has just reported dfuMANIFEST
    };
    // Every case runs the same download first and then hands over just after the first GETSTATUS
    // that reported dfuMANIFEST, so each callback starts from the same state.
    const Case cases[] = {
        {"tolerant unit that never finishes", [](auto& c) { c.manifestForever = true; },
         [](const Unit& u) {
             advance(60s);
             EXPECT_EQ(u.getState(), dfuMANIFEST);
             // ABORT is refused during manifestation; the unit stays in dfuMANIFEST and the old
             // revision remains installed.
             EXPECT_EQ(u.request(Ioctl::DfuAbort).error, ERROR_GEN_FAILURE);
             EXPECT_EQ(u.getState(), dfuMANIFEST);
             EXPECT_EQ(u->installedRevision(), 0x0124);
         }},
        {"no answer while manifesting",
         [](auto& c) {
             c.manifestNoAnswer = true;
             c.manifestTime = 50ms;
         },
         [](const Unit& u) {
             // While manifesting, this unit leaves requests unanswered until manifestTime has
             // passed, and then reports dfuMANIFEST-SYNC again.
             EXPECT_TRUE(u.request(Ioctl::DfuGetState).never);
             advance(50ms);
             EXPECT_EQ(u.getState(), dfuMANIFEST_SYNC);
         }},
        {"non-tolerant resets itself",
         [](auto& c) {
             c.manifestationTolerant = false;
             c.manifestTime = 50ms;
         },
         [](const Unit& u) {
             // A non-tolerant unit installs the new revision, then after manifestTime leaves the
             // bus in dfuMANIFEST-WAIT-RESET and comes back in run-time mode 100 ms later without
             // any host reset.
             advance(50ms);
             EXPECT_FALSE(u->present());
             EXPECT_EQ(u->state(), dfuMANIFEST_WAIT_RESET);
             EXPECT_EQ(u->installedRevision(), 0x0139);
             advance(100ms);
             EXPECT_EQ(u.path(), kRunTimePath);
             EXPECT_EQ(u->arrivals(), 3u);
             EXPECT_EQ(u.descriptor(1, 0).data.at(12), 0x39);
         }},
        {"non-tolerant, back late with another serial and revision",
         [](auto& c) {
             c.manifestationTolerant = false;
             c.rebootDelay = 7000ms;
             c.serialAfterManifest = u"DV3B999999";
             c.revisionAfterManifest = 0x0138;
         },
         [](const Unit& u) {
             // rebootDelay replaces the 100 ms return delay, and the unit comes back with the
             // serial and revision the config gives it, so its path changes with the serial.
             advance(6999ms);
             EXPECT_FALSE(u->present());
             advance(1ms);
             EXPECT_EQ(u.path(),
                       u"\\\\?\\usb#vid_2f5a&pid_1600#dv3b999999#{64352aa7-9dfd-4fa8-b6f0-474af23a78e9}");
             EXPECT_EQ(u.descriptor(3, 3).data, stringReply(u"DV3B999999"));
             EXPECT_EQ(u.descriptor(1, 0).data.at(12), 0x38);
         }},
        {"non-tolerant, never back",
         [](auto& c) {
             c.manifestationTolerant = false;
             c.neverBackAfterManifest = true;
         },
         [](const Unit& u) {
             // Even after an hour the unit does not return, but its flash already holds the new
             // image.
             advance(1h);
             EXPECT_FALSE(u->present());
             EXPECT_TRUE(u->interfaces().empty());
             EXPECT_EQ(u->flash(), image0139());
         }},
        {"GETSTATE fails after the zero-length block", [](auto& c) { c.getStateFailsAfterZeroLength = true; },
         [](const Unit& u) { EXPECT_EQ(u.request(Ioctl::DfuGetState).error, ERROR_GEN_FAILURE); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DfuControllerConfig config;
        c.configure(config);
        Unit unit(config);
        unit.enterUpdateMode();
        unit.download(image0139());
        Bytes s = unit.getStatus();
        ASSERT_EQ(s.size(), 6u);
        EXPECT_EQ(s[4], dfuMANIFEST);
        // The poll timeout in bytes 1 and 2 equals manifestTime in milliseconds, so the host waits
        // for as long as manifestation takes.
        EXPECT_EQ(s[1] | s[2] << 8, static_cast<int>(config.manifestTime.count()));
        c.afterFirstStatus(unit);
    }
}

TEST_F(DfuControllerTest, RefusedImages) {
    // Flipping one bit deep in the payload keeps the header readable, so the damage is only found
    // when the image is verified at manifestation.
    Bytes corrupt = image0139();
    corrupt[1000] ^= 0x40;
    Bytes foreign(kImageSize, 0xA5);
    // Dropping the last 416 bytes removes exactly the short final block, leaving 719 full blocks.
    Bytes incomplete(image0139().begin(), image0139().end() - 416);
    // One extra byte makes the image longer than its header declares; it is sent as 719 full
    // blocks and a final block of 417 bytes.
    Bytes tooLong = image0139();
    tooLong.push_back(0);
    struct Case {
        const char* name;
        const Bytes& image;
        uint8_t zeroLengthStatus; // OK: accepted, refused by verification at manifestation
    };
    const Case cases[] = {
        {"bad CRC", corrupt, OK},
        {"no header", foreign, errFILE},
        {"incomplete", incomplete, errNOTDONE},
        {"longer than its header says", tooLong, errFILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unit unit;
        unit.enterUpdateMode();
        // Rounds up to whole 512-byte blocks: 368544 bytes gives 720 blocks, 368128 gives 719.
        size_t blocks = (c.image.size() + 511) / 512;
        for (size_t b = 0; b < blocks; ++b) {
            size_t at = b * 512, length = std::min<size_t>(512, c.image.size() - at);
            ASSERT_EQ(unit.dnload(static_cast<uint16_t>(b), c.image.data() + at, length).error, 0u);
            ASSERT_EQ(unit.getStatus()[4], dfuDNLOAD_IDLE);
        }
        Reply closing = unit.dnload(static_cast<uint16_t>(blocks), nullptr, 0);
        // Images whose header or length can be judged on arrival are refused at the zero-length
        // block; the unit goes to dfuERROR and the flash keeps the factory image.
        if (c.zeroLengthStatus != OK) {
            EXPECT_EQ(closing.error, ERROR_GEN_FAILURE);
            EXPECT_EQ(unit.getStatus(), (Bytes{c.zeroLengthStatus, 0, 0, 0, dfuERROR, 0}));
            EXPECT_EQ(unit->flash(), makeFirmwareImage(0x0124, kImageSize)) << "nothing programmed";
            continue;
        }
        // Programmed and found wrong: the unit cannot start it and stays in its bootloader.
        ASSERT_EQ(closing.error, 0u);
        EXPECT_EQ(unit.getState(), dfuMANIFEST_SYNC);
        EXPECT_EQ(unit.getStatus(), (Bytes{errVERIFY, 0, 0, 0, dfuERROR, 0}));
        // The corrupt image is written to flash but not installed, so the revision stays at the
        // factory 0x0124.
        EXPECT_EQ(unit->flash(), corrupt);
        EXPECT_EQ(unit->installedRevision(), 0x0124);
        unit->busReset();
        advance(100ms);
        EXPECT_EQ(unit.path(), kUpdatePath);
        // After a reset the unit comes back in update mode with errFIRMWARE, since the flash holds
        // nothing it can run.
        EXPECT_EQ(unit.getStatus(), (Bytes{errFIRMWARE, 0, 0, 0, dfuERROR, 0}));
        // Only CLRSTATUS gets it going again; a good image then restores it.
        ASSERT_EQ(unit.request(Ioctl::DfuClrStatus).error, 0u);
        unit.download(image0139());
        unit.manifestTolerant();
        unit->busReset();
        advance(100ms);
        EXPECT_EQ(unit.path(), kRunTimePath);
    }
}

// ---- the state machine's errors ------------------------------------------------------------

TEST_F(DfuControllerTest, StateMachineErrors) {
    struct Case {
        const char* name;
        // setup brings the unit into the state under test, request sends the request being tested,
        // and the reply's error plus a following GETSTATUS must match error, status and state.
        std::function<void(const Unit&)> setup; // from dfuIDLE in update mode
        std::function<Reply(const Unit&)> request;
        DWORD error;
        uint8_t state, status;
    };
    // Leaves the unit in dfuDNLOAD-IDLE with block 0 received, ready for the block-numbering
    // cases.
    auto oneBlock = [](const Unit& u) {
        ASSERT_EQ(u.dnload(0, 512).error, 0u);
        ASSERT_EQ(u.getStatus()[4], dfuDNLOAD_IDLE);
    };
    // A zero-length block in dfuIDLE puts the unit in dfuERROR, which is the state the first case
    // checks.
    auto inError = [](const Unit& u) { ASSERT_EQ(u.dnload(0, 0).error, ERROR_GEN_FAILURE); };
    auto nothing = [](const Unit&) {};
    // Builds a request callback for a bare control code with no input, so each case below needs
    // only its code.
    auto code = [](DWORD c) { return [c](const Unit& u) { return u.request(c); }; };
    const Case cases[] = {
        {"zero-length block in dfuIDLE", nothing, [](const Unit& u) { return u.dnload(0, 0); },
         ERROR_GEN_FAILURE, dfuERROR, errNOTDONE},
        {"first block not 0", nothing, [](const Unit& u) { return u.dnload(1, 512); }, ERROR_GEN_FAILURE,
         dfuERROR, errADDRESS},
        {"block skipped", oneBlock, [](const Unit& u) { return u.dnload(2, 512); }, ERROR_GEN_FAILURE,
         dfuERROR, errADDRESS},
        {"block repeated", oneBlock, [](const Unit& u) { return u.dnload(0, 512); }, ERROR_GEN_FAILURE,
         dfuERROR, errADDRESS},
        {"block longer than wTransferSize", [](const Unit& u) { u->config().transferSize = 256; },
         [](const Unit& u) { return u.dnload(0, 257); }, ERROR_GEN_FAILURE, dfuERROR, errSTALLEDPKT},
        {"record shorter than its length", nothing,
         [](const Unit& u) {
             // The record says 5 data bytes follow but only 2 do, so the unit stalls instead of
             // reading past the end.
             return u.request(Ioctl::DfuDnload, {0, 0, 5, 0, 1, 2});
         },
         ERROR_GEN_FAILURE, dfuERROR, errSTALLEDPKT},
        {"DNLOAD before GETSTATUS", [](const Unit& u) { ASSERT_EQ(u.dnload(0, 512).error, 0u); },
         [](const Unit& u) { return u.dnload(1, 512); }, ERROR_GEN_FAILURE, dfuERROR, errSTALLEDPKT},
        {"request during dfuDNBUSY",
         [](const Unit& u) {
             u->config().programTimePerBlock = 20ms;
             ASSERT_EQ(u.dnload(0, 512).error, 0u);
             ASSERT_EQ(u.getStatus()[4], dfuDNBUSY);
             // At 19 ms the 20 ms poll timeout has not run out, so this GETSTATUS comes too early
             // and stalls the unit.
             advance(19ms);
         },
         code(Ioctl::DfuGetStatus), ERROR_GEN_FAILURE, dfuERROR, errSTALLEDPKT},
        {"ABORT in dfuERROR", inError, code(Ioctl::DfuAbort), ERROR_GEN_FAILURE, dfuERROR, errNOTDONE},
        {"DNLOAD in dfuERROR", inError, [](const Unit& u) { return u.dnload(0, 512); }, ERROR_GEN_FAILURE,
         dfuERROR, errNOTDONE},
        {"CLRSTATUS in dfuERROR", inError, code(Ioctl::DfuClrStatus), 0, dfuIDLE, OK},
        {"CLRSTATUS in dfuIDLE", nothing, code(Ioctl::DfuClrStatus), ERROR_GEN_FAILURE, dfuERROR,
         errSTALLEDPKT},
        {"ABORT in dfuIDLE", nothing, code(Ioctl::DfuAbort), 0, dfuIDLE, OK},
        {"ABORT in dfuDNLOAD-IDLE", oneBlock, code(Ioctl::DfuAbort), 0, dfuIDLE, OK},
        {"DETACH in update mode", nothing, code(Ioctl::DfuDetach), ERROR_GEN_FAILURE, dfuERROR,
         errSTALLEDPKT},
        {"UPLOAD without CanUpload", nothing, code(Ioctl::DfuUpload), ERROR_GEN_FAILURE, dfuERROR,
         errSTALLEDPKT},
        {"DNLOAD without CanDnload", [](const Unit& u) { u->config().canDownload = false; },
         [](const Unit& u) { return u.dnload(0, 512); }, ERROR_GEN_FAILURE, dfuERROR, errSTALLEDPKT},
    };
    // A fresh unit per case, each taken into update mode first, so every case starts from dfuIDLE.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unit unit;
        unit.enterUpdateMode();
        c.setup(unit);
        Reply reply = c.request(unit);
        EXPECT_EQ(reply.error, c.error);
        // GETSTATUS still answers in dfuERROR, so the status and state reached can always be read
        // back.
        EXPECT_EQ(unit.getStatus(), (Bytes{c.status, 0, 0, 0, c.state, 0}));
    }
}

TEST_F(DfuControllerTest, RunTimeModeStallsDownloadRequestsWithoutChangingState) {
    Unit unit;
    // Each code gets a 516-byte zero record as input; in run-time mode all of them stall and the
    // state stays appIDLE with an OK status.
    for (DWORD code : {Ioctl::DfuDnload, Ioctl::DfuUpload, Ioctl::DfuAbort, Ioctl::DfuClrStatus}) {
        EXPECT_EQ(unit.request(code, Bytes(516)).error, ERROR_GEN_FAILURE);
        EXPECT_EQ(unit.getStatus(), (Bytes{OK, 0, 0, 0, appIDLE, 0}));
    }
}

TEST_F(DfuControllerTest, UploadReadsTheFlashInTransferSizeChunks) {
    DfuControllerConfig config;
    config.canUpload = true;
    config.transferSize = 100;
    Unit unit(config);
    unit.enterUpdateMode();
    Bytes read;
    for (;;) {
        Reply r = unit.request(Ioctl::DfuUpload, {}, 4096);
        ASSERT_EQ(r.error, 0u);
        read.insert(read.end(), r.data.begin(), r.data.end());
        // Reading ends at the first chunk shorter than the transfer size: 368544 bytes gives 3685
        // chunks of 100 and a final chunk of 44.
        if (r.data.size() < 100) break;
        ASSERT_EQ(unit.getState(), dfuUPLOAD_IDLE);
    }
    EXPECT_EQ(unit.getState(), dfuIDLE);
    EXPECT_EQ(read, unit->flash());
    EXPECT_EQ(read, makeFirmwareImage(0x0124, kImageSize)) << "the factory image, whole";
}

// ---- faults during the download ------------------------------------------------------------

TEST_F(DfuControllerTest, FaultsAtBlockK) {
    struct Case {
        const char* name;
        std::function<void(DfuControllerConfig&)> configure;
        // Blocks 0 to 2 are always sent and settled first, so every fault fires on block 3 with
        // three good blocks already received.
        std::function<void(const Unit&, const Reply&)> check; // with the reply to DNLOAD of block 3
    };
    const Case cases[] = {
        {"stall", [](auto& c) { c.stallDnloadAtBlock = 3; },
         [](const Unit& u, const Reply& r) {
             EXPECT_EQ(r.error, ERROR_GEN_FAILURE);
             EXPECT_EQ(u.getStatus(), (Bytes{errWRITE, 0, 0, 0, dfuERROR, 0}));
             // The stalled block is not counted, so blocksReceived stays at the three blocks
             // before it.
             EXPECT_EQ(u->blocksReceived(), 3u);
         }},
        {"hang", [](auto& c) { c.hangAtBlock = 3; },
         [](const Unit& u, const Reply& r) {
             EXPECT_TRUE(r.never);
             EXPECT_EQ(u.getStatus(), (Bytes{OK, 0, 0, 0, dfuDNLOAD_IDLE, 0}));
         }},
        {"unplug", [](auto& c) { c.unplugAtBlock = 3; },
         [](const Unit& u, const Reply& r) {
             EXPECT_EQ(r.error, ERROR_DEVICE_NOT_CONNECTED);
             // After an unplug the unit stays gone: an hour later it is still absent, and a bus
             // reset cannot bring it back.
             advance(1h);
             EXPECT_TRUE(u->interfaces().empty());
             EXPECT_EQ(u->request(kUpdatePath, Ioctl::DfuGetState, {}, 1).error, ERROR_DEVICE_NOT_CONNECTED);
             u->busReset();
             EXPECT_FALSE(u->present());
         }},
        {"status error",
         [](auto& c) {
             c.statusErrorBlock = 3;
             c.statusErrorCode = errVERIFY;
         },
         [](const Unit& u, const Reply& r) {
             // The DNLOAD itself succeeds; the configured status code shows up only on the
             // GETSTATUS that follows.
             EXPECT_EQ(r.error, 0u);
             EXPECT_EQ(u.getStatus(), (Bytes{errVERIFY, 0, 0, 0, dfuERROR, 0}));
         }},
        {"every status code is representable",
         [](auto& c) {
             c.statusErrorBlock = 3;
             c.statusErrorCode = errSTALLEDPKT;
         },
         [](const Unit& u, const Reply&) {
             EXPECT_EQ(u.getStatus(), (Bytes{errSTALLEDPKT, 0, 0, 0, dfuERROR, 0}));
         }},
        {"busy for ever", [](auto& c) { c.programTimePerBlock = 30ms; },
         [](const Unit& u, const Reply& r) {
             EXPECT_EQ(r.error, 0u);
             // busyForever is set only after block 3 has been sent, so every later GETSTATUS keeps
             // reporting dfuDNBUSY with the 30 ms poll timeout however long the host waits.
             u->config().busyForever = true;
             for (int i = 0; i < 3; ++i) {
                 EXPECT_EQ(u.getStatus(), (Bytes{OK, 30, 0, 0, dfuDNBUSY, 0}));
                 advance(30ms);
             }
         }},
        {"zero-length block stalls", [](auto& c) { c.zeroLengthBlockStalls = true; },
         [](const Unit& u, const Reply& r) {
             EXPECT_EQ(r.error, 0u);
             EXPECT_EQ(u.settledStatus()[4], dfuDNLOAD_IDLE);
             // The rest of the image starts at byte 2048, after blocks 0 to 3, and is sent as
             // blocks 4 to 719; the zero-length block is then number 720.
             Bytes rest(image0139().begin() + 4 * 512, image0139().end());
             for (size_t at = 0, b = 4; at < rest.size(); at += 512, ++b) {
                 size_t length = std::min<size_t>(512, rest.size() - at);
                 ASSERT_EQ(u.dnload(static_cast<uint16_t>(b), rest.data() + at, length).error, 0u);
                 ASSERT_EQ(u.getStatus()[4], dfuDNLOAD_IDLE);
             }
             // All data arrived, yet the zero-length block still stalls and the unit reports
             // errNOTDONE, so a host cannot finish this download.
             EXPECT_EQ(u.dnload(720, nullptr, 0).error, ERROR_GEN_FAILURE);
             EXPECT_EQ(u.getStatus(), (Bytes{errNOTDONE, 0, 0, 0, dfuERROR, 0}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DfuControllerConfig config;
        c.configure(config);
        Unit unit(config);
        unit.enterUpdateMode();
        const Bytes& image = image0139();
        for (uint16_t b = 0; b < 3; ++b) {
            ASSERT_EQ(unit.dnload(b, image.data() + b * 512, 512).error, 0u);
            ASSERT_EQ(unit.settledStatus()[4], dfuDNLOAD_IDLE);
        }
        c.check(unit, unit.dnload(3, image.data() + 3 * 512, 512));
    }
}

TEST_F(DfuControllerTest, StartInDfuErrorNeedsClearStatus) {
    DfuControllerConfig config;
    config.startInDfuError = true;
    Unit unit(config);
    // startInDfuError leaves the run-time firmware running; the error state appears only after
    // entering update mode.
    EXPECT_EQ(unit.path(), kRunTimePath) << "the firmware still runs";
    unit.enterUpdateMode();
    EXPECT_EQ(unit.getStatus(), (Bytes{errFIRMWARE, 0, 0, 0, dfuERROR, 0}));
    // In dfuERROR both DNLOAD and ABORT are refused and the state stays dfuERROR; only CLRSTATUS
    // returns the unit to dfuIDLE.
    EXPECT_EQ(unit.dnload(0, 512).error, ERROR_GEN_FAILURE);
    EXPECT_EQ(unit.request(Ioctl::DfuAbort).error, ERROR_GEN_FAILURE);
    EXPECT_EQ(unit.getState(), dfuERROR);
    EXPECT_EQ(unit.request(Ioctl::DfuClrStatus).error, 0u);
    EXPECT_EQ(unit.getStatus(), (Bytes{OK, 0, 0, 0, dfuIDLE, 0}));
}

// ---- persistence ----------------------------------------------------------------------------

TEST_F(DfuControllerTest, StateFileKeepsTheInstalledFirmwareAcrossControllers) {
    std::string file = temporaryPath("state");
    // Removing any leftover file first makes the first controller create the state file from its
    // config.
    std::remove(file.c_str());
    {
        DfuControllerConfig config;
        // The revision in the config applies only while no state file exists; the second
        // controller below reads 0x0139 from the file even though its config is default.
        config.firmwareRevision = 0x0138;
        Unit unit(config, file);
        ASSERT_TRUE(std::filesystem::exists(file)) << "created on first use";
        unit.enterUpdateMode();
        unit.download(image0139());
        unit.manifestTolerant();
    }
    {
        Unit unit({}, file);
        EXPECT_EQ(unit->installedRevision(), 0x0139);
        EXPECT_EQ(unit->flash(), image0139());
        EXPECT_EQ(unit.descriptor(1, 0).data.at(12), 0x39);
        // A failed verification persists too: the next process finds the unit in its bootloader.
        Bytes corrupt = image0139();
        // Flipping the last byte leaves the header intact, so the image downloads fully and fails
        // only verification.
        corrupt.back() ^= 1;
        unit.enterUpdateMode();
        unit.download(corrupt);
        EXPECT_EQ(unit.getState(), dfuMANIFEST_SYNC);
        EXPECT_EQ(unit.getStatus()[0], errVERIFY);
    }
    {
        Unit unit({}, file);
        // The third controller reads the failed verification from the file and starts in update
        // mode with errFIRMWARE, just as a reset would have left it.
        EXPECT_EQ(unit.path(), kUpdatePath);
        EXPECT_EQ(unit.getStatus(), (Bytes{errFIRMWARE, 0, 0, 0, dfuERROR, 0}));
    }
    std::remove(file.c_str());
}

// Reads the whole file as bytes; a missing file yields an empty vector, which lets the cleanup
// checks compare a possibly absent file.
Bytes fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Anything that is not a whole state file is kept aside, never written over, and the unit starts
// afresh; the message names where it went.
TEST_F(DfuControllerTest, ACorruptStateFileIsKeptAside) {
    const std::string file = temporaryPath("corrupt");
    std::remove(file.c_str());
    // A temporary Unit creates a fresh state file; its bytes become the reference a fresh unit
    // must write back after each corrupt file is moved aside.
    Unit({}, file);
    const Bytes whole = fileBytes(file);
    ASSERT_GT(whole.size(), 100u);
    struct Case {
        const char* what;
        Bytes contents;
        const char* aside;
    } cases[] = {
        {"garbage", {'n', 'o', 't', ' ', 'a', ' ', 's', 't', 'a', 't', 'e'}, ".corrupt"},
        {"truncated", Bytes(whole.begin(), whole.end() - 100), ".corrupt.2"},
        {"empty", {}, ".corrupt.3"},
    };
    for (const Case& c : cases) {
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.contents.data()), std::streamsize(c.contents.size()));
        testing::internal::CaptureStderr();
        // Each corrupt file makes the new controller start afresh with the factory revision
        // 0x0124.
        EXPECT_EQ(Unit({}, file)->installedRevision(), 0x0124) << c.what;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(file + c.aside), std::string::npos) << c.what << ": " << said;
        EXPECT_EQ(fileBytes(file + c.aside), c.contents) << c.what;
        EXPECT_EQ(fileBytes(file), whole) << c.what << ": a fresh unit's state in its place";
    }
    for (const char* name : {"", ".corrupt", ".corrupt.2", ".corrupt.3"})
        std::remove((file + name).c_str());
}

// A state that cannot be saved makes the unit's flash write fail, so that no update is reported
// done with nothing kept; what stands in the state file's place is left alone.
TEST_F(DfuControllerTest, AStateThatCannotBeSavedFailsTheFlashWrite) {
    const std::string folder = temporaryPath("state_folder");
    std::filesystem::remove_all(folder);
    // Both cases rely on this folder: the first uses it as the state file's path itself, the
    // second puts the state under a subfolder that does not exist.
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    struct Case {
        const char* what;
        std::string file;
    } cases[] = {
        {"a folder in place of the state file", folder},
        {"a state folder that cannot be written", folder + "/missing/state"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        {
            Unit unit({}, c.file);
            EXPECT_EQ(unit->installedRevision(), 0x0124) << c.what;
            unit.enterUpdateMode();
            unit.download(image0139());
            // Manifestation begins as usual, but the flash write then fails: the next GETSTATE
            // reports dfuERROR and GETSTATUS gives errWRITE.
            EXPECT_EQ(unit.getState(), dfuMANIFEST_SYNC) << c.what;
            EXPECT_EQ(unit.getStatus()[4], dfuMANIFEST) << c.what;
            EXPECT_EQ(unit.getState(), dfuERROR) << c.what;
            EXPECT_EQ(unit.getStatus(), (Bytes{errWRITE, 0, 0, 0, dfuERROR, 0})) << c.what;
            EXPECT_EQ(unit->installedRevision(), 0x0124) << c.what << ": the unit keeps what it had";
        }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.file + ": the simulated unit's state cannot"), std::string::npos) << said;
        EXPECT_NE(said.find("its flash write fails"), std::string::npos) << said;
    }
    // The folder must still be empty, so neither the failed saves nor any temporaries left a file
    // inside it.
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    std::filesystem::remove_all(folder);
}

// ---- the state file itself --------------------------------------------------------------------

// An empty folder of the test's own, gone with it.
struct StateFolder {
    // Removes any leftover from an earlier run so that names() sees only what the test itself
    // creates.
    explicit StateFolder(const char* name) : path(temporaryPath(name)) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directory(path);
    }
    ~StateFolder() { std::filesystem::remove_all(path); }
    // Returns the bare file names in the folder, sorted by the set, so a check compares the whole
    // folder at once.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            found.insert(entry.path().filename().string());
        return found;
    }
    std::string path;
};

// Installs a process-wide sync hook for its lifetime and clears it on destruction, so later saves
// use the normal sync again.
struct ScopedStateFileSync {
    explicit ScopedStateFileSync(StateFileSync sync) { setStateFileSync(std::move(sync)); }
    ~ScopedStateFileSync() { setStateFileSync(nullptr); }
};

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string fileText(const std::string& path) {
    const Bytes bytes = fileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Reads a symlink's target without following it; on failure the error code is set and the result
// is an empty string.
std::string symlinkTarget(const std::string& path) {
    std::error_code error;
    return std::filesystem::read_symlink(path, error).string();
}

// Reads the umask from /proc rather than calling umask(), which can only report the mask by
// setting a new one. The field is octal, so a line ending 0022 gives 022.
mode_t processUmask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    ADD_FAILURE() << "no Umask in /proc/self/status";
    return 0;
}

// Another process may take a name beside the file at any moment, so keeping aside never replaces
// one: the move itself refuses a taken name, a dangling symlink too, whether it renames or (where
// the file system cannot rename that way) links and unlinks.
TEST(StateFile, KeepingAsideReplacesNoName) {
    // Both ways of moving are run against all three takers, giving six runs, each starting from a
    // fresh from and to.
    const StateFolder folder("aside");
    const std::string from = folder.path + "/state", to = folder.path + "/state.corrupt";
    struct Way {
        const char* what;
        StateFile::Move (*move)(const std::string&, const std::string&);
    } ways[] = {{"rename", StateFile::moveWithoutReplacing}, {"link", StateFile::moveByLink}};
    struct Taker {
        const char* what;
        const char* file;    // contents of a file at `to`
        const char* symlink; // or a symlink there to nothing
    } takers[] = {{"a free name", nullptr, nullptr},
                  {"a name taken by a file", "kept before", nullptr},
                  {"a name taken by a dangling symlink", nullptr, "nowhere"}};
    for (const Way& way : ways)
        for (const Taker& taker : takers) {
            SCOPED_TRACE(std::string(way.what) + ", " + taker.what);
            writeFile(from, "garbage");
            if (taker.file) writeFile(to, taker.file);
            if (taker.symlink) {
                ASSERT_EQ(::symlink(taker.symlink, to.c_str()), 0);
            }
            // Only a free target name should be moved into; a file or a dangling symlink there
            // must make the move report Taken and leave both names as they were.
            const bool free = !taker.file && !taker.symlink;
            EXPECT_EQ(way.move(from, to), free ? StateFile::Move::Moved : StateFile::Move::Taken);
            if (free) {
                EXPECT_FALSE(std::filesystem::exists(from));
                EXPECT_EQ(fileText(to), "garbage");
            } else {
                EXPECT_EQ(fileText(from), "garbage");
                EXPECT_EQ(taker.file ? fileText(to) : symlinkTarget(to),
                          taker.file ? taker.file : taker.symlink);
            }
            // std::filesystem::remove deletes the symlink itself, not its target, so each run
            // starts with neither name present.
            std::filesystem::remove(from);
            std::filesystem::remove(to);
        }
}

// The new state is on disk before it takes the file's name, and its name is on disk before the
// save counts; neither descriptor passes to a program the process starts meanwhile, and the file
// gets the permissions fopen gave it.
TEST(StateFile, ASaveSyncsTheFileThenTheFolderOnDescriptorsNoChildInherits) {
    const StateFolder folder("save");
    const std::string path = folder.path + "/state";
    std::string problem;
    // The first save, made without the hook, puts revision 0x0124 in place, so the hook can tell
    // whether the rename has happened when it reads the file.
    ASSERT_TRUE(StateFile::save(path, {0x0124, {1, 2, 3}}, problem)) << problem;
    struct Sync {
        bool folder, closeOnExec;
        uint16_t revisionInPlace;
        mode_t mode;
    };
    std::vector<Sync> syncs;
    {
        // The hook records, for each sync, whether it targets the folder, whether the descriptor
        // has close-on-exec set, which revision the file at the path holds just then, and the
        // descriptor's mode; returning 0 lets the save go on.
        const ScopedStateFileSync hook([&](int fd, bool isFolder) {
            struct stat info {};
            ::fstat(fd, &info);
            syncs.push_back({isFolder, (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0,
                             StateFile::load(path).contents.installedRevision, info.st_mode});
            return 0;
        });
        ASSERT_TRUE(StateFile::save(path, {0x0139, {4, 5, 6, 7}}, problem)) << problem;
    }
    ASSERT_EQ(syncs.size(), 2u);
    EXPECT_FALSE(syncs[0].folder);
    EXPECT_TRUE(syncs[0].closeOnExec);
    EXPECT_EQ(syncs[0].revisionInPlace, 0x0124) << "the file is synced before the rename";
    EXPECT_TRUE(S_ISREG(syncs[0].mode));
    // The temporary's permission bits must equal 0666 with the umask removed; under a umask of 022
    // that is 0644.
    EXPECT_EQ(syncs[0].mode & 07777, 0666 & ~processUmask());
    EXPECT_TRUE(syncs[1].folder);
    EXPECT_TRUE(syncs[1].closeOnExec);
    EXPECT_EQ(syncs[1].revisionInPlace, 0x0139) << "the folder is synced after the rename";
    EXPECT_TRUE(S_ISDIR(syncs[1].mode));
    const StateFile::Loaded loaded = StateFile::load(path);
    EXPECT_EQ(loaded.outcome, StateFile::Loaded::Read);
    EXPECT_EQ(loaded.contents.flash, (Bytes{4, 5, 6, 7}));
    // Only the state file itself is left, so the save removed its temporary after the rename.
    EXPECT_EQ(folder.names(), std::set<std::string>{"state"});
}

// A save that fails says why and leaves no temporary behind. Until the rename the old state
// stays; a folder that cannot be synced after it fails the save too, as the rename may not last
// (the new state stands in place, but the unit counts its write failed).
TEST(StateFile, AFailedSaveSaysWhyAndLeavesNoTemporary) {
    const StateFolder folder("failed_save");
    struct Case {
        const char* what;
        std::string name;
        int failFileSync, failFolderSync; // errno, or 0
        uint16_t revisionAfter;
    } cases[] = {
        // The state's name fits, the temporary's beside it is too long.
        {"the temporary cannot be created", std::string(250, 's'), 0, 0, 0x0124},
        {"the file cannot be synced", "state", EIO, 0, 0x0124},
        {"the folder cannot be synced", "state", 0, EIO, 0x0139},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder.path + "/" + c.name;
        // The old state, saved under a name whose temporary fits.
        std::string problem;
        ASSERT_TRUE(StateFile::save(folder.path + "/old", {0x0124, {1, 2, 3}}, problem)) << problem;
        std::filesystem::rename(folder.path + "/old", path);
        bool saved;
        {
            const ScopedStateFileSync hook([&](int, bool isFolder) {
                // The hook fails only the sync its case names, setting errno to that code and
                // returning -1 as a failed system call would.
                errno = isFolder ? c.failFolderSync : c.failFileSync;
                return errno ? -1 : 0;
            });
            saved = StateFile::save(path, {0x0139, {4, 5, 6, 7}}, problem);
        }
        EXPECT_FALSE(saved);
        // At most one of the two codes is nonzero, so OR-ing them picks the one in use; when
        // neither is set, the failure came from the over-long temporary name.
        const int error = c.failFileSync | c.failFolderSync;
        EXPECT_EQ(problem, std::generic_category().message(error ? error : ENAMETOOLONG));
        EXPECT_EQ(folder.names(), std::set<std::string>{c.name}) << "no temporary left behind";
        const StateFile::Loaded loaded = StateFile::load(path);
        EXPECT_EQ(loaded.outcome, StateFile::Loaded::Read) << "a whole state";
        // A failed file sync leaves the old revision 0x0124 in place, while a failed folder sync
        // comes after the rename, so the new 0x0139 already stands there.
        EXPECT_EQ(loaded.contents.installedRevision, c.revisionAfter);
        std::filesystem::remove(path);
    }
}

// ---- the firmware image ----------------------------------------------------------------------

TEST(FirmwareImage, IsDeterministicAndSelfDescribing) {
    Bytes image = makeFirmwareImage(0x0139, kImageSize);
    // Two builds with the same arguments must match byte for byte.
    EXPECT_EQ(image, makeFirmwareImage(0x0139, kImageSize));
    ASSERT_EQ(image.size(), kImageSize);
    // Pinned so that every build embeds the same image.
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 20),
              (Bytes{'D', 'R', 'V',  'N',  'F',  'W',  1,    0,    0x39, 0x01,
                     0,   0,   0x8C, 0x9F, 0x05, 0x00, 0x4F, 0x6A, 0x7F, 0x7C}));
    FirmwareImageInfo info = inspectFirmwareImage(image.data(), image.size());
    EXPECT_TRUE(info.valid);
    EXPECT_EQ(info.revision, 0x0139);

    // The third argument changes the image, so images of the same revision and size can still
    // differ.
    EXPECT_NE(makeFirmwareImage(0x0139, kImageSize, 2), image);
    // 20 bytes is the smallest size accepted: such an image is valid, while asking for 19 bytes
    // throws invalid_argument.
    Bytes minimal = makeFirmwareImage(0x0101, 20);
    EXPECT_TRUE(inspectFirmwareImage(minimal.data(), minimal.size()).valid);
    EXPECT_THROW(makeFirmwareImage(0x0139, 19), std::invalid_argument);
}

TEST(FirmwareImage, InspectionRejectsDamagedImages) {
    const Bytes good = makeFirmwareImage(0x0139, 4096);
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        // When the damage leaves the header readable, the revision is still reported even though
        // the image is invalid; damage to the magic or format, or an image shorter than a header,
        // gives revision 0.
        uint16_t revision; // still read from the header when it is readable
    };
    const Case cases[] = {
        {"payload byte", [](Bytes& b) { b[3000] ^= 0x01; }, 0x0139},
        {"CRC field", [](Bytes& b) { b[16] ^= 0x80; }, 0x0139},
        {"length field", [](Bytes& b) { b[12] ^= 0x01; }, 0x0139},
        {"truncated", [](Bytes& b) { b.pop_back(); }, 0x0139},
        {"extended", [](Bytes& b) { b.push_back(0); }, 0x0139},
        {"magic", [](Bytes& b) { b[0] = 'X'; }, 0},
        {"format", [](Bytes& b) { b[6] = 2; }, 0},
        {"header only, cut", [](Bytes& b) { b.resize(19); }, 0},
        {"empty", [](Bytes& b) { b.clear(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = good;
        c.damage(image);
        FirmwareImageInfo info = inspectFirmwareImage(image.data(), image.size());
        EXPECT_FALSE(info.valid);
        EXPECT_EQ(info.revision, c.revision);
    }
    // A null pointer is rejected whatever length is passed.
    EXPECT_FALSE(inspectFirmwareImage(nullptr, 4096).valid);
}

// ---- threads ---------------------------------------------------------------------------------

TEST_F(DfuControllerTest, ConcurrentCallersSeeAConsistentUnit) {
    Unit unit;
    unit.enterUpdateMode();
    std::atomic<bool> done{false};
    std::vector<std::thread> lookers;
    // Three threads keep listing interfaces, sending GETSTATE and reading the counters while the
    // main thread downloads, checking that these calls can run alongside a download.
    for (int i = 0; i < 3; ++i)
        lookers.emplace_back([&] {
            while (!done) {
                auto found = unit->interfaces();
                if (!found.empty()) unit->request(found[0].path, Ioctl::DfuGetState, {}, 1);
                (void)unit->blocksReceived();
                (void)unit->received().size();
            }
        });
    // A 64 KiB image is 128 full blocks plus the zero-length block, long enough for the pollers to
    // interleave with many requests.
    unit.download(makeFirmwareImage(0x0139, 64 * 1024));
    done = true;
    // All pollers are joined before the final check, so none of them touches the unit once the
    // test starts asserting.
    for (auto& t : lookers)
        t.join();
    EXPECT_EQ(unit.getState(), dfuMANIFEST_SYNC);
}

// ---- the program's simulator -------------------------------------------------------------------

// The state file of a test that runs in a child process of its own, since the unit is plugged
// once per process: the child runs the test's body again, and the variable hands it the parent's
// file.
struct ChildStateFile {
    ChildStateFile(const char* variable, const char* name) : variable(variable) {
        // The threadsafe style runs the test binary again for this test alone, so the child
        // rebuilds this object; because the variable is already set there, it picks up the
        // parent's path instead of its own.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (!std::getenv(variable)) setenv(variable, temporaryPath(name).c_str(), 1);
        path = std::getenv(variable);
        // Removing the file makes each run start with no unit state.
        std::remove(path.c_str());
    }
    ~ChildStateFile() {
        // Removes the control file, or a folder standing in its place, before the state file, and
        // unsets the variable so later tests pick their own path.
        std::filesystem::remove_all(path + kSimulatorControlSuffix);
        std::remove(path.c_str());
        unsetenv(variable);
    }
    const char* variable;
    std::string path;
};

TEST(ConfiguredSimulator, PlugsOneUnitOnItsStateFile) {
    const ChildStateFile state("BK_DFU_TEST_CONFIGURED_STATE", "configured");
    const std::string& file = state.path;
    EXPECT_EXIT(
        {
            setenv(kSimulatorEnvironment, file.c_str(), 1);
            plugConfiguredSimulator();
            plugConfiguredSimulator();
            auto all = devices();
            auto unit = all.size() == 1 ? std::dynamic_pointer_cast<DfuController>(all[0]) : nullptr;
            bool ok = unit && unit->installedRevision() == 0x0124 && !unit->inUpdateMode();
            unplugAll();
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // The first use left a 1.2.4 unit in the file, which the next process finds.
    DfuController next({}, file);
    // The child left its state file behind, so this controller reads the factory revision and a
    // valid image from it rather than from its default config.
    EXPECT_EQ(next.installedRevision(), 0x0124);
    Bytes flash = next.flash();
    EXPECT_TRUE(inspectFirmwareImage(flash.data(), flash.size()).valid);
}

// Writes a control file as a new file in its place, so that the unit tells it from the last one
// whatever the clock's resolution.
void writeControl(const std::string& stateFile, const std::string& text) {
    // remove_all clears whatever stands at the control path, even a folder a test put there;
    // writing to a .new name and renaming makes the new contents appear in one step as a new file.
    const std::string control = stateFile + kSimulatorControlSuffix;
    std::filesystem::remove_all(control);
    std::ofstream(control + ".new", std::ios::trunc) << text;
    std::filesystem::rename(control + ".new", control);
}

// Returns null unless exactly one device is on the bus, so a second plug would fail the callers'
// checks.
std::shared_ptr<DfuController> theUnitOnTheBus() {
    auto all = devices();
    return all.size() == 1 ? std::dynamic_pointer_cast<DfuController>(all[0]) : nullptr;
}

// The control file beside the state file plugs, unplugs and power-cycles the unit, and gives it
// faults, which the unit on the bus takes at once.
TEST(ConfiguredSimulator, ControlFileActsOnTheUnit) {
    const ChildStateFile state("BK_DFU_TEST_CONTROLLED_STATE", "controlled");
    const std::string& file = state.path;
    // The control file exists before the child plugs, so the first plug already finds the unit
    // unplugged.
    writeControl(file, "unplugged\n");
    EXPECT_EXIT(
        {
            setenv(kSimulatorEnvironment, file.c_str(), 1);
            auto unit = [] {
                plugConfiguredSimulator();
                return theUnitOnTheBus();
            };
            bool ok = unit() == nullptr && devices().empty();
            writeControl(file, "");
            auto first = unit();
            ok = ok && first && !first->config().noResetAfterDetach && unit() == first;
            writeControl(file, "no-reset-after-detach detach-stalls stall-at-block 7\nblock-time 20 "
                               "unplug-at-block 0x2d0 status-error-at-block 3 status-error-code 10 "
                               "update-mode-serial - serial-after-manifest DV3A999999 "
                               "revision-after-manifest 0x0138 not-manifestation-tolerant");
            ok = ok && unit() == first && first->config().noResetAfterDetach &&
                 first->config().detachStalls && first->config().stallDnloadAtBlock == 7u &&
                 first->config().programTimePerBlock == std::chrono::milliseconds(20) &&
                 first->config().unplugAtBlock == 720u && first->config().statusErrorBlock == 3u &&
                 first->config().statusErrorCode == errFIRMWARE && first->config().updateModeSerial == u"" &&
                 first->config().serialAfterManifest == u"DV3A999999" &&
                 first->config().revisionAfterManifest == 0x0138 && !first->config().manifestationTolerant;
            // A fault no longer written is gone; the power-on's wait for the next power-on.
            writeControl(file, "boots-in-update-mode");
            ok = ok && unit() == first && !first->config().detachStalls && !first->inUpdateMode();
            writeControl(file, "boots-in-update-mode power-cycle");
            auto second = unit();
            ok = ok && second && second != first && second->inUpdateMode() && second->state() == dfuIDLE;
            // A unit on the bus stays where it is on "plug".
            writeControl(file, "plug");
            ok = ok && unit() == second;
            writeControl(file, "unplugged");
            ok = ok && unit() == nullptr;
            writeControl(file, "");
            auto third = unit();
            ok = ok && third && third != second && !third->inUpdateMode();
            unplugAll();
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Words it does not take and a control file that cannot be read are reported, and change nothing
// else; the program goes on.
TEST(ConfiguredSimulator, ControlFileMistakesAreReported) {
    const ChildStateFile state("BK_DFU_TEST_MISTAKEN_STATE", "mistaken");
    const std::string& file = state.path;
    const std::string control = file + kSimulatorControlSuffix;
    // The stall-at-block on the first line has no number, because the newline ends it; the
    // hang-at-block value is out of range; the serial is not printable ASCII; frobnicate is
    // unknown. The final stall-at-block 12 still applies.
    writeControl(file, "stall-at-block\nbusy-forever hang-at-block 70000 update-mode-serial \xC3\xA9 "
                       "frobnicate stall-at-block 12");
    EXPECT_EXIT(
        {
            setenv(kSimulatorEnvironment, file.c_str(), 1);
            plugConfiguredSimulator();
            auto unit = theUnitOnTheBus();
            bool ok = unit && unit->config().stallDnloadAtBlock == 12u && !unit->config().hangAtBlock &&
                      !unit->config().updateModeSerial && unit->config().busyForever;
            std::filesystem::remove(control);
            std::filesystem::create_directory(control);
            plugConfiguredSimulator();
            ok = ok && theUnitOnTheBus() == unit && !unit->config().stallDnloadAtBlock;
            unplugAll();
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "\"stall-at-block\" wants a number up to 65535\n.*"
        "\"hang-at-block\" wants a number up to 65535, not \"70000\"\n.*"
        "\"update-mode-serial\" wants a serial number of printable ASCII, or -, not \"\\?\\?\"\n.*"
        "unknown word \"frobnicate\"\n.*"
        "cannot be read \\(a folder stands in its place\\): it counts as empty");
}

// The stand-in looks at the control file on every request, so that a word written in the middle
// of a download reaches the unit without waiting for the next enumeration.
TEST(ConfiguredSimulator, ControlFileIsAppliedOnEveryRequest) {
    const ChildStateFile state("BK_DFU_TEST_REQUESTED_STATE", "requested");
    const std::string& file = state.path;
    writeControl(file, "");
    // The child opens the run-time path once and sends GETSTATUS through that handle after each
    // change, so no re-enumeration happens between a control write and the next request.
    EXPECT_EXIT(
        {
            setenv(kSimulatorEnvironment, file.c_str(), 1);
            plugConfiguredSimulator();
            auto unit = theUnitOnTheBus();
            HANDLE h = CreateFileW(kRunTimePath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            auto getStatus = [h] {
                uint8_t status[6];
                DWORD bytes = 0;
                return DeviceIoControl(h, Ioctl::DfuGetStatus, nullptr, 0, status, sizeof status, &bytes,
                                       nullptr)
                           ? DWORD(0)
                           : GetLastError();
            };
            bool ok = unit && h != INVALID_HANDLE_VALUE && getStatus() == 0;
            writeControl(file, "hang-at-block 9");
            ok = ok && getStatus() == 0 && unit->config().hangAtBlock == 9u;
            writeControl(file, "unplugged");
            ok = ok && getStatus() == ERROR_DEVICE_NOT_CONNECTED && devices().empty();
            CloseHandle(h);
            unplugAll();
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
