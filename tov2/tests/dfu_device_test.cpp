/*
 * Runs DFUDevice against the simulated bus, both on a DfuController that behaves as a whole unit
 * and on ScriptedDevice handlers that answer each control code from a per-case script. Tests read
 * the bus's request log, decode DNLOAD records into block numbers and lengths, compare code
 * sequences, and check the controller's flash afterwards. DfuTest's clock driver lets a chosen
 * request run into its time-out, so hangs end without real waiting. FindInUpdateModeTest uses a
 * manual clock and advances it by hand to measure the 5000 ms sleep. enterUpdateMode repeats the
 * updater's open, detach and search, then clears the log.
 */
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <optional>

#include "bkplatform/dfu_controller.h"
#include "test_support.h"
#include "tov2/dfu_device.h"

using namespace Bk::Tov2;
using namespace TestSupport;
using Bk::Platform::clockNowMicros;

namespace {

// 719 full 512-byte blocks (368128 bytes) and a 416-byte rest, so 721 DNLOADs with the closing
// block.
constexpr uint32_t kImageSize = 368544;

USBDeviceOSHandle handleOf(Usb::Device& device) {
    return USBDeviceOSHandle(device.interfaces().at(0).path);
}

// Block number and length, read from the first four bytes of a DNLOAD record.
struct Dnload {
    uint16_t number, length;
    bool operator==(const Dnload&) const = default;
};

std::vector<Dnload> dnloads() {
    std::vector<Dnload> blocks;
    for (auto& r : Usb::requestLog())
        if (r.code == kIoctlDfuDnload) {
            // The record is always sent whole, 516 bytes, whatever its length field says.
            EXPECT_EQ(r.in.size(), sizeof(DFUDownloadBlock));
            // Both fields are little-endian 16-bit values.
            blocks.push_back({uint16_t(r.in[0] | r.in[1] << 8), uint16_t(r.in[2] | r.in[3] << 8)});
        }
    return blocks;
}

// The sequence download should send; e.g. plan(1000, 64) gives blocks 0 to 14 of 64 bytes, block
// 15 of 40 and the empty block 16.
std::vector<Dnload> plan(uint32_t size, uint32_t blockSize) {
    std::vector<Dnload> blocks;
    uint16_t n = 0;
    for (; size >= blockSize; size -= blockSize)
        blocks.push_back({n++, uint16_t(blockSize)});
    if (size) blocks.push_back({n++, uint16_t(size)});
    blocks.push_back({n, 0});
    return blocks;
}

std::vector<DWORD> codes() {
    std::vector<DWORD> all;
    for (auto& r : Usb::requestLog())
        all.push_back(r.code);
    return all;
}

size_t countOf(DWORD code) {
    auto all = codes();
    return size_t(std::count(all.begin(), all.end(), code));
}

// The device layer with a clock that runs while the code under test sleeps.
class DfuTest : public BusTest {
protected:
    DfuTest()
        : clock([this] {
              // A request that the device never answers must be let run into its time-out: the
              // last one sent, of `stuckCode`, after the DNLOAD of block `stuckBlock`. Any other
              // request in flight is answered in time.
              DWORD code = stuckCode.load();
              // A code of 0 holds back no request.
              if (code == 0) return false;
              auto log = Usb::requestLog();
              // Only the newest logged request can be the one still in flight.
              if (log.empty() || log.back().code != code) return false;
              // Searched from the end, so the block is that of the newest DNLOAD; e.g. stuckBlock
              // 2 matches the DNLOAD of block 2 itself or the GETSTATUS after it.
              auto dnload =
                  std::find_if(log.rbegin(), log.rend(), [](auto& r) { return r.code == kIoctlDfuDnload; });
              return dnload != log.rend() && dnload->in.size() >= 2 &&
                     (dnload->in[0] | dnload->in[1] << 8) == stuckBlock.load();
          }) {}

    std::shared_ptr<Usb::DfuController> plugController(Usb::DfuControllerConfig config = {}) {
        return plug(std::make_shared<Usb::DfuController>(std::move(config)));
    }

    // Open in run-time mode, detach and open again in update mode, as the updater does.
    void enterUpdateMode(DFUDevice& dfu, Usb::DfuController& controller) {
        ASSERT_TRUE(dfu.open(handleOf(controller)));
        ASSERT_EQ(dfu.dfuMode, 1);
        ASSERT_TRUE(dfu.detach());
        ASSERT_TRUE(dfu.findInUpdateMode());
        ASSERT_EQ(dfu.dfuMode, 2);
        // The unit found again carries the update-mode product id.
        ASSERT_EQ(dfu.info.productId, 0x1602);
        // Cleared, so each test sees only its download's requests.
        Usb::clearRequestLog();
    }

    // Set per case just before the download and reset to 0 after it.
    std::atomic<DWORD> stuckCode{0};
    std::atomic<int> stuckBlock{0};
    ClockDriver clock;
};

} // namespace

TEST_F(DfuTest, BlockPlanAndTheFlashByteForByte) {
    auto controller = plugController();
    DFUDevice dfu;
    ASSERT_NO_FATAL_FAILURE(enterUpdateMode(dfu, *controller));
    auto image = Usb::makeFirmwareImage(0x0139, kImageSize);

    DFUStatus status{};
    ASSERT_TRUE(dfu.download(image.data(), uint32_t(image.size()), status));
    EXPECT_EQ(status.bStatus, 0);
    EXPECT_EQ(status.bState, dfuIDLE) << "a tolerant device ends in dfuIDLE";

    auto blocks = dnloads();
    // The 719 full blocks, the 416-byte rest and the closing block.
    ASSERT_EQ(blocks.size(), 721u);
    EXPECT_EQ(blocks[0], (Dnload{0, 512}));
    EXPECT_EQ(blocks[718], (Dnload{718, 512}));
    EXPECT_EQ(blocks[719], (Dnload{719, 416}));
    EXPECT_EQ(blocks[720], (Dnload{720, 0}));
    EXPECT_EQ(blocks, plan(kImageSize, 512));

    // The status is read once before the first block; every data block is followed by its
    // status request, the closing block by the state.
    auto all = codes();
    ASSERT_GE(all.size(), 1443u);
    EXPECT_EQ(all[0], kIoctlDfuGetStatus);
    // Indices 1 to 1440 alternate DNLOAD and GETSTATUS for the 720 data blocks; 1441 is the
    // closing DNLOAD and 1442 the first GETSTATE of manifestation.
    for (size_t i = 1; i < 1441; ++i)
        EXPECT_EQ(all[i], i % 2 ? kIoctlDfuDnload : kIoctlDfuGetStatus) << i;
    EXPECT_EQ(all[1441], kIoctlDfuDnload);
    EXPECT_EQ(all[1442], kIoctlDfuGetState);

    // The flash must equal the image byte for byte, and the installed revision comes from the
    // image built with 0x0139.
    EXPECT_EQ(controller->flash(), image);
    EXPECT_EQ(controller->installedRevision(), 0x0139);
}

TEST_F(DfuTest, BlockSizes) {
    struct Case {
        const char* what;
        uint16_t transferSize;
        uint32_t imageSize;
        uint32_t blockSize;
    } cases[] = {
        {"a whole number of blocks", 512, 4096, 512},
        {"above 512: clamped to the record", 1024, 4096, 512},
        {"small blocks and a partial one", 64, 1000, 64},
    };
    // Each case starts on an empty bus with a controller announcing its own wTransferSize: 1024 is
    // clamped to the 512-byte record, and 1000 bytes at 64 end with a 40-byte block.
    for (const Case& c : cases) {
        Usb::unplugAll();
        Usb::DfuControllerConfig config;
        config.transferSize = c.transferSize;
        auto controller = plugController(config);
        DFUDevice dfu;
        ASSERT_NO_FATAL_FAILURE(enterUpdateMode(dfu, *controller));
        // The field keeps the announced size; only the block size is clamped.
        EXPECT_EQ(dfu.wTransferSize, c.transferSize);
        auto image = Usb::makeFirmwareImage(0x0139, c.imageSize);
        DFUStatus status{};
        EXPECT_TRUE(dfu.download(image.data(), uint32_t(image.size()), status)) << c.what;
        EXPECT_EQ(dnloads(), plan(c.imageSize, c.blockSize)) << c.what;
        EXPECT_EQ(controller->flash(), image) << c.what;
    }
}

TEST_F(DfuTest, FailuresOfTheDownload) {
    enum Setup { UpdateMode, RunTimeMode };
    // In the cases, the partial block of a 1000-byte image is block 1, so its stall leaves block
    // 0's poll (OK, dfuDNLOAD_IDLE). A DNLOAD that never answers fails the send, yet the status
    // asked after it reads OK. When the status request itself times out, the zeroed status
    // remains. A stalled closing block sets errUNKNOWN over the last block's state.
    struct Case {
        const char* what;
        Setup setup;
        std::function<void(Usb::DfuControllerConfig&)> configure;
        uint32_t imageSize;
        bool nullData;
        uint8_t bStatus, bState;
        std::vector<DWORD> lastRequests; // the end of the request log
        DWORD stuck;
        int stuckBlock; // the request of `stuck` that never ends follows this block's DNLOAD
    } cases[] = {
        {"no data", UpdateMode, {}, 4096, true, errTARGET, 0, {}, 0, 0},
        {"size 0", UpdateMode, {}, 0, false, errTARGET, 0, {}, 0, 0},
        {"not in DFU mode", RunTimeMode, {}, 4096, false, errWRITE, 0, {}, 0, 0},
        {"transfer size 0",
         UpdateMode,
         [](auto& c) { c.transferSize = 0; },
         4096,
         false,
         errUNKNOWN,
         0,
         {},
         0,
         0},
        {"DNLOAD stalls at block 3: the status still asked",
         UpdateMode,
         [](auto& c) { c.stallDnloadAtBlock = 3; },
         4096,
         false,
         errWRITE,
         dfuERROR,
         {kIoctlDfuDnload, kIoctlDfuGetStatus},
         0,
         0},
        {"the device reports an error after block 2",
         UpdateMode,
         [](auto& c) { c.statusErrorBlock = 2, c.statusErrorCode = Usb::errVERIFY; },
         4096,
         false,
         Usb::errVERIFY,
         dfuERROR,
         {kIoctlDfuDnload, kIoctlDfuGetStatus},
         0,
         0},
        {"the partial block stalls: no status asked",
         UpdateMode,
         [](auto& c) { c.stallDnloadAtBlock = 1; },
         1000,
         false,
         0,
         dfuDNLOAD_IDLE,
         {kIoctlDfuGetStatus, kIoctlDfuDnload},
         0,
         0},
        {"DNLOAD never answered at block 2",
         UpdateMode,
         [](auto& c) { c.hangAtBlock = 2; },
         4096,
         false,
         0,
         dfuDNLOAD_IDLE,
         {kIoctlDfuDnload, kIoctlDfuGetStatus},
         kIoctlDfuDnload,
         2},
        {"busy for ever: the status request times out",
         UpdateMode,
         [](auto& c) { c.busyForever = true; },
         4096,
         false,
         0,
         0,
         {kIoctlDfuDnload, kIoctlDfuGetStatus},
         kIoctlDfuGetStatus,
         0},
        {"the closing block stalls",
         UpdateMode,
         [](auto& c) { c.zeroLengthBlockStalls = true; },
         4096,
         false,
         errUNKNOWN,
         dfuDNLOAD_IDLE,
         {kIoctlDfuGetStatus, kIoctlDfuDnload},
         0,
         0},
    };
    for (const Case& c : cases) {
        Usb::unplugAll();
        Usb::DfuControllerConfig config;
        if (c.configure) c.configure(config);
        auto controller = plugController(config);
        DFUDevice dfu;
        if (c.setup == UpdateMode) {
            ASSERT_NO_FATAL_FAILURE(enterUpdateMode(dfu, *controller)) << c.what;
        } else {
            ASSERT_TRUE(dfu.open(handleOf(*controller)));
            Usb::clearRequestLog();
        }
        // At least 1000 bytes, so the "size 0" case still passes a valid pointer; download gets
        // the case's own size.
        auto image = Usb::makeFirmwareImage(0x0139, std::max<uint32_t>(c.imageSize, 1000));
        DFUStatus status;
        // Filled with 0x55, so a field download does not set shows up; the cases expecting bState
        // 0 prove the reset.
        std::memset(&status, 0x55, sizeof(status));
        stuckBlock = c.stuckBlock;
        stuckCode = c.stuck;
        // The clock lets the chosen request time out, e.g. the DNLOAD of block 2 or the GETSTATUS
        // after block 0.
        EXPECT_FALSE(dfu.download(c.nullData ? nullptr : image.data(), c.imageSize, status)) << c.what;
        stuckCode = 0;
        EXPECT_EQ(status.bStatus, c.bStatus) << c.what;
        EXPECT_EQ(status.bState, c.bState) << c.what;
        auto all = codes();
        ASSERT_GE(all.size(), c.lastRequests.size()) << c.what;
        // The tail of the log shows where the download stopped: a status request after a stalled
        // or failing full block, none after the stalled partial block or the closing block.
        EXPECT_EQ(std::vector<DWORD>(all.end() - long(c.lastRequests.size()), all.end()), c.lastRequests)
            << c.what;
        // No request is left outstanding when download returns, the timed-out ones included.
        EXPECT_EQ(Usb::pendingRequests(), 0u) << c.what;
    }
}

// Manifestation as a scripted device plays it: the states GETSTATE reports after the closing
// block and the statuses that follow.
TEST_F(DfuTest, ManifestationPaths) {
    struct Step {
        bool fails;
        uint8_t value;     // the state, or for a status: bStatus
        uint8_t state = 0; // status only
    };
    // statusRequests counts GETSTATUS after the closing block; a bState of 5 is the last data
    // block's dfuDNLOAD_IDLE, which manifestation left untouched.
    struct Case {
        const char* what;
        std::vector<Step> states;
        std::vector<Step> statuses;
        bool ok;
        uint8_t bStatus, bState;
        size_t statusRequests; // after the closing block
    } cases[] = {
        {"6, 7, 2: tolerant",
         {{false, 6}, {false, 7}, {false, 2}},
         {{false, 0, 7}, {false, 0, 2}},
         true,
         0,
         2,
         2},
        {"state request fails after the closing block", {{true, 0}}, {}, false, errUNKNOWN, 5, 0},
        {"state request fails in dfuMANIFEST",
         {{false, 6}, {true, 0}},
         {{false, 0, 7}},
         false,
         errUNKNOWN,
         7,
         1},
        {"6 with an error status", {{false, 6}}, {{false, Usb::errVERIFY, 10}}, false, Usb::errVERIFY, 10, 1},
        {"6 whose status request fails goes on",
         {{false, 6}, {false, 2}},
         {{true, 0, 0}, {false, 0, 2}},
         true,
         0,
         2,
         2},
        {"2 with an error status",
         {{false, 2}},
         {{false, Usb::errFIRMWARE, 10}},
         false,
         Usb::errFIRMWARE,
         10,
         1},
        {"2 whose status request fails", {{false, 2}}, {{true, 0, 0}}, false, 0, 5, 1},
        {"8: waits for its reset", {{false, 8}}, {}, true, 0, 8, 0},
        {"0: already back", {{false, 0}}, {}, true, 0, 0, 0},
        {"1", {{false, 1}}, {}, false, errUNKNOWN, 5, 0},
        {"3", {{false, 3}}, {}, false, errUNKNOWN, 5, 0},
        {"4", {{false, 4}}, {}, false, errUNKNOWN, 5, 0},
        {"5", {{false, 5}}, {}, false, errUNKNOWN, 5, 0},
        {"9", {{false, 9}}, {}, false, errUNKNOWN, 5, 0},
        {"10", {{false, 10}}, {}, false, errUNKNOWN, 5, 0},
        {"11", {{false, 11}}, {}, false, errUNKNOWN, 5, 0},
    };
    const std::u16string path = driverPath(0x2F5A, 0x1602, u"sn1");
    for (const Case& c : cases) {
        Usb::unplugAll();
        auto device = std::make_shared<ScriptedDevice>();
        device->present(path, Usb::kDriverInterfaceClass);
        // first holds the GETSTATE answers, second the GETSTATUS answers after the closing block.
        auto script = std::make_shared<std::pair<std::deque<Step>, std::deque<Step>>>();
        script->first.assign(c.states.begin(), c.states.end());
        script->second.assign(c.statuses.begin(), c.statuses.end());
        // True while the newest DNLOAD had length 0; before that, every status reads
        // dfuDNLOAD_IDLE, so the data blocks pass.
        auto closed = std::make_shared<bool>(false);
        device->setHandler(
            [script, closed](const std::u16string&, DWORD code, const std::vector<uint8_t>& in) {
                auto take = [](std::deque<Step>& steps) {
                    // An exhausted script answers with a failure.
                    Step s = steps.empty() ? Step{true, 0, 0} : steps.front();
                    if (!steps.empty()) steps.pop_front();
                    return s;
                };
                switch (code) {
                case kIoctlGetDescriptor:
                    return in[4] == 1 ? answer(deviceDescriptor(0x2F5A, 0x1602, 0x0101, 0, 0, 3))
                                      : answer(stringDescriptor(u"SN1"));
                case kIoctlDfuInfo:
                    // dfuMode 2, tolerant, wDetachTimeOut 0x03E8 = 1000, wTransferSize 0x0200 =
                    // 512, all little-endian.
                    return answer({2, kManifestationTolerant | 1, 0xE8, 0x03, 0x00, 0x02, 0});
                case kIoctlDfuDnload:
                    *closed = in[2] == 0 && in[3] == 0;
                    return answer();
                case kIoctlDfuGetStatus: {
                    if (!*closed) return answer({0, 0, 0, 0, dfuDNLOAD_IDLE, 0});
                    Step s = take(script->second);
                    return s.fails ? failure() : answer({s.value, 0, 0, 0, s.state, 0});
                }
                case kIoctlDfuGetState: {
                    Step s = take(script->first);
                    return s.fails ? failure() : answer({s.value});
                }
                }
                return failure();
            });
        plug(device);
        DFUDevice dfu;
        ASSERT_TRUE(dfu.open(USBDeviceOSHandle(path)));
        ASSERT_EQ(dfu.dfuMode, 2);
        Usb::clearRequestLog();
        // Two data blocks of 512 and 488 bytes, so three GETSTATUS precede the closing block.
        std::vector<uint8_t> image(1000, 0x42);
        DFUStatus status{};
        EXPECT_EQ(dfu.download(image.data(), uint32_t(image.size()), status), c.ok) << c.what;
        EXPECT_EQ(status.bStatus, c.bStatus) << c.what;
        EXPECT_EQ(status.bState, c.bState) << c.what;
        EXPECT_EQ(countOf(kIoctlDfuGetStatus), 3 + c.statusRequests) << c.what; // one before the blocks
        // No scripted answer may be left unasked.
        EXPECT_TRUE(script->first.empty() && script->second.empty())
            << c.what << ": the whole script was played";
    }
}

TEST_F(DfuTest, StatusOtherThanDownloadIdleEndsTheDownload) {
    // Statuses after the first block: OK in dfuDNLOAD_SYNC, OK in dfuIDLE, an error in
    // dfuDNLOAD_IDLE and an error in dfuERROR; each must stop the download and be passed back.
    struct Case {
        uint8_t bStatus, bState;
    } cases[] = {{0, 3}, {0, 2}, {Usb::errWRITE, dfuDNLOAD_IDLE}, {Usb::errPROG, dfuERROR}};
    const std::u16string path = driverPath(0x2F5A, 0x1602, u"sn1");
    for (const Case& c : cases) {
        Usb::unplugAll();
        Usb::clearRequestLog();
        auto device = std::make_shared<ScriptedDevice>();
        device->present(path, Usb::kDriverInterfaceClass);
        auto sent = std::make_shared<bool>(false);
        device->setHandler([c, sent](const std::u16string&, DWORD code, const std::vector<uint8_t>& in) {
            if (code == kIoctlGetDescriptor)
                return in[4] == 1 ? answer(deviceDescriptor(0x2F5A, 0x1602, 1)) : failure();
            // Mode 2, attributes 5 with the tolerant bit, no detach time-out, 512-byte transfers.
            if (code == kIoctlDfuInfo) return answer({2, 5, 0, 0, 0x00, 0x02, 0});
            if (code == kIoctlDfuDnload) *sent = true;
            if (code == kIoctlDfuGetStatus) {
                // Before any block the unit reads dfuIDLE, so nothing is cleared.
                if (!*sent) return answer({0, 0, 0, 0, dfuIDLE, 0});
                return answer({c.bStatus, 0, 0, 0, c.bState, 0});
            }
            return answer();
        });
        plug(device);
        DFUDevice dfu;
        ASSERT_TRUE(dfu.open(USBDeviceOSHandle(path)));
        // 2048 bytes would make four blocks; only the first may be sent.
        std::vector<uint8_t> image(2048, 1);
        DFUStatus status{};
        EXPECT_FALSE(dfu.download(image.data(), uint32_t(image.size()), status));
        EXPECT_EQ(status.bStatus, c.bStatus);
        EXPECT_EQ(status.bState, c.bState);
        EXPECT_EQ(dnloads().size(), 1u) << "nothing after the first block";
    }
}

// A unit in dfuERROR refuses DNLOAD: its status is cleared first, and the download goes on only
// from dfuIDLE.
TEST_F(DfuTest, AUnitInDfuErrorIsClearedBeforeTheFirstBlock) {
    // firstRequests is the whole log of a failing case and the opening part of the log of a
    // passing one.
    struct Case {
        const char* what;
        std::vector<std::optional<uint8_t>> statesBefore; // the states of GETSTATUS before any block
        bool clearStalls;
        bool ok;
        uint8_t bStatus, bState;
        std::vector<DWORD> firstRequests;
    } cases[] = {
        {"dfuIDLE: nothing to clear",
         {dfuIDLE},
         false,
         true,
         0,
         dfuIDLE,
         {kIoctlDfuGetStatus, kIoctlDfuDnload}},
        {"dfuERROR, cleared to dfuIDLE",
         {dfuERROR, dfuIDLE},
         false,
         true,
         0,
         dfuIDLE,
         {kIoctlDfuGetStatus, kIoctlDfuClrStatus, kIoctlDfuGetStatus, kIoctlDfuDnload}},
        {"CLRSTATUS stalls",
         {dfuERROR},
         true,
         false,
         Usb::errFIRMWARE,
         dfuERROR,
         {kIoctlDfuGetStatus, kIoctlDfuClrStatus}},
        {"still in dfuERROR after CLRSTATUS",
         {dfuERROR, dfuERROR},
         false,
         false,
         Usb::errFIRMWARE,
         dfuERROR,
         {kIoctlDfuGetStatus, kIoctlDfuClrStatus, kIoctlDfuGetStatus}},
        {"its status unreadable after CLRSTATUS",
         {dfuERROR, std::nullopt},
         false,
         false,
         Usb::errFIRMWARE,
         dfuERROR,
         {kIoctlDfuGetStatus, kIoctlDfuClrStatus, kIoctlDfuGetStatus}},
        {"no status at all: the blocks go as before",
         {std::nullopt},
         false,
         true,
         0,
         dfuIDLE,
         {kIoctlDfuGetStatus, kIoctlDfuDnload}},
    };
    const std::u16string path = driverPath(0x2F5A, 0x1602, u"sn1");
    for (const Case& c : cases) {
        Usb::unplugAll();
        auto device = std::make_shared<ScriptedDevice>();
        device->present(path, Usb::kDriverInterfaceClass);
        auto before = std::make_shared<std::deque<std::optional<uint8_t>>>(c.statesBefore.begin(),
                                                                           c.statesBefore.end());
        device->setHandler([c, before](const std::u16string&, DWORD code, const std::vector<uint8_t>& in) {
            switch (code) {
            case kIoctlGetDescriptor:
                return in[4] == 1 ? answer(deviceDescriptor(0x2F5A, 0x1602, 0x0101)) : failure();
            case kIoctlDfuInfo:
                return answer({2, kManifestationTolerant | 1, 0xE8, 0x03, 0x00, 0x02, 0});
            case kIoctlDfuClrStatus:
                return c.clearStalls ? failure() : answer();
            case kIoctlDfuGetState:
                return answer({dfuIDLE});
            case kIoctlDfuGetStatus: {
                // Once the scripted states are used up, each status reads OK in dfuDNLOAD_IDLE, so
                // the blocks pass.
                if (before->empty()) return answer({0, 0, 0, 0, dfuDNLOAD_IDLE, 0});
                auto state = before->front();
                before->pop_front();
                // An empty entry answers with a failure.
                if (!state) return failure();
                // A unit in dfuERROR reports errFIRMWARE, which download must hand back in status.
                return answer({uint8_t(*state == dfuERROR ? Usb::errFIRMWARE : 0), 0, 0, 0, *state, 0});
            }
            default:
                return answer();
            }
        });
        plug(device);
        DFUDevice dfu;
        ASSERT_TRUE(dfu.open(USBDeviceOSHandle(path)));
        Usb::clearRequestLog();
        std::vector<uint8_t> image(1000, 0x42);
        DFUStatus status{};
        EXPECT_EQ(dfu.download(image.data(), uint32_t(image.size()), status), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(status.bStatus, c.bStatus) << c.what;
            EXPECT_EQ(status.bState, c.bState) << c.what;
            // The log must equal firstRequests exactly, so no DNLOAD follows a failed clear.
            EXPECT_EQ(codes(), c.firstRequests) << c.what << ": no block sent";
        } else {
            auto all = codes();
            ASSERT_GE(all.size(), c.firstRequests.size()) << c.what;
            EXPECT_EQ(std::vector<DWORD>(all.begin(), all.begin() + long(c.firstRequests.size())),
                      c.firstRequests)
                << c.what;
            EXPECT_EQ(dnloads(), plan(1000, 512)) << c.what;
        }
    }
}

// The simulated unit left in dfuERROR by a failed update takes the whole image after the clear.
TEST_F(DfuTest, AUnitLeftInDfuErrorTakesTheWholeImage) {
    Usb::DfuControllerConfig config;
    // The unit starts in dfuERROR, so download must clear it once and still install the whole
    // image.
    config.startInDfuError = true;
    auto controller = plugController(config);
    DFUDevice dfu;
    ASSERT_NO_FATAL_FAILURE(enterUpdateMode(dfu, *controller));
    ASSERT_EQ(controller->state(), dfuERROR);
    auto image = Usb::makeFirmwareImage(0x0139, 4096);
    DFUStatus status{};
    EXPECT_TRUE(dfu.download(image.data(), uint32_t(image.size()), status));
    EXPECT_EQ(countOf(kIoctlDfuClrStatus), 1u);
    EXPECT_EQ(controller->flash(), image);
    EXPECT_EQ(controller->installedRevision(), 0x0139);
}

TEST_F(DfuTest, TolerantDeviceThatNeverLeavesManifestation) {
    struct Case {
        uint16_t detachTimeoutMs;
        size_t polls; // state requests while in dfuMANIFEST
    } cases[] = {{1000, 10001}, {12000, 12001}};
    // A tolerant wait lasts max(wDetachTimeOut, 10000) ms at one poll per ms plus one: 1000 is
    // raised to 10000 (10001 polls), while 12000 stays (12001).
    for (const Case& c : cases) {
        Usb::unplugAll();
        Usb::DfuControllerConfig config;
        config.manifestForever = true;
        config.detachTimeoutMs = c.detachTimeoutMs;
        auto controller = plugController(config);
        DFUDevice dfu;
        ASSERT_NO_FATAL_FAILURE(enterUpdateMode(dfu, *controller));
        auto image = Usb::makeFirmwareImage(0x0139, 1024);
        DFUStatus status{};
        EXPECT_FALSE(dfu.download(image.data(), uint32_t(image.size()), status));
        EXPECT_EQ(status.bStatus, errUNKNOWN);
        // One GETSTATE right after the closing block, then the polls.
        EXPECT_EQ(countOf(kIoctlDfuGetState), 1 + c.polls) << c.detachTimeoutMs;
    }
}

TEST_F(DfuTest, DeviceThatResetsAfterManifestation) {
    struct Case {
        const char* what;
        std::function<void(Usb::DfuControllerConfig&)> configure;
        bool ok;
    } cases[] = {
        {"back in its normal mode", {}, true},
        {"never back", [](auto& c) { c.neverBackAfterManifest = true; }, false},
        {"back with another serial number", [](auto& c) { c.serialAfterManifest = u"DV3A999999"; }, false},
    };
    for (const Case& c : cases) {
        Usb::unplugAll();
        Usb::DfuControllerConfig config;
        // Not tolerant: the unit resets and must be found by enumeration every 10 ms for up to
        // 1000 ms.
        config.manifestationTolerant = false;
        config.detachTimeoutMs = 1000;
        // It comes back 100 ms after manifestation, well inside the wait.
        config.rebootDelay = std::chrono::milliseconds(100);
        if (c.configure) c.configure(config);
        auto controller = plugController(config);
        // Its query count rises with each enumeration, which counts the rounds.
        auto bystander = plug(std::make_shared<ScriptedDevice>()); // counts the enumerations
        DFUDevice dfu;
        ASSERT_NO_FATAL_FAILURE(enterUpdateMode(dfu, *controller));
        auto image = Usb::makeFirmwareImage(0x0139, 4096);
        DFUStatus status{};
        size_t before = bystander->queries();
        EXPECT_EQ(dfu.download(image.data(), uint32_t(image.size()), status), c.ok) << c.what;
        size_t enumerations = bystander->queries() - before;
        if (c.ok) {
            EXPECT_EQ(status.bStatus, 0);
            EXPECT_EQ(status.bState, dfuMANIFEST_WAIT_RESET);
            EXPECT_TRUE(dfu.isOpen());
            EXPECT_EQ(dfu.info.productId, 0x1600) << "reopened on the normal-mode interface";
            EXPECT_EQ(dfu.dfuMode, 1);
            // bcdDevice is the newly installed revision, read on the reopened interface.
            EXPECT_EQ(dfu.info.bcdDevice, 0x0139);
            EXPECT_GE(enumerations, 1u);
            EXPECT_LE(enumerations, 101u);
            Usb::clearRequestLog();
            EXPECT_TRUE(dfu.leaveUpdateMode());
            EXPECT_TRUE(Usb::requestLog().empty()) << "no request for a device in run-time mode";
        } else {
            EXPECT_EQ(status.bStatus, errUNKNOWN) << c.what;
            // Rounds at 0, 10, …, 1000 ms make 101 enumerations before the bound is passed; a unit
            // with a new serial number is never accepted.
            EXPECT_EQ(enumerations, 101u) << c.what << ": every 10 ms until wDetachTimeOut has passed";
            EXPECT_EQ(dfu.info.productId, 0x1602) << c.what << ": not reopened";
        }
    }
}

TEST_F(DfuTest, OpenAndTheInformationRequest) {
    auto controller = plugController();
    DFUDevice dfu;
    ASSERT_TRUE(dfu.open(handleOf(*controller)));
    EXPECT_EQ(dfu.dfuMode, 1);
    EXPECT_EQ(dfu.bmAttributes, 1 | kManifestationTolerant);
    EXPECT_EQ(dfu.wDetachTimeOut, 1000);
    EXPECT_EQ(dfu.wTransferSize, 512);

    // A failed information request leaves the previous device's values.
    dfu.close();
    controller->config().infoFails = true;
    controller->config().transferSize = 64;
    EXPECT_TRUE(dfu.open(handleOf(*controller))) << "dfuMode is still the stale 1";
    EXPECT_EQ(dfu.wTransferSize, 512);

    // Short replies: extraInfo needs all seven bytes; the fields a reply does not reach read 0.
    const std::u16string path = driverPath(0x2F5A, 0x1600, u"x");
    auto device = plug(std::make_shared<ScriptedDevice>());
    device->present(path, Usb::kDriverInterfaceClass);
    // Mode 1, attributes 5, detach 0x0010, transfer 0x0040 = 64, extraInfo 9.
    auto reply =
        std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{1, 5, 0x10, 0x00, 0x40, 0x00, 9});
    device->setHandler([reply](const std::u16string&, DWORD code, const std::vector<uint8_t>&) {
        return code == kIoctlDfuInfo ? answer(*reply) : failure();
    });
    DFUDevice scripted;
    ASSERT_TRUE(scripted.open(USBDeviceOSHandle(path)));
    EXPECT_EQ(scripted.extraInfo, 9);
    EXPECT_EQ(scripted.wTransferSize, 64);
    *reply = {1, 5, 0x10, 0x00, 0x80, 0x00};
    // Six bytes: wTransferSize 0x0080 = 128 is taken, and extraInfo keeps 9 from the previous
    // open.
    ASSERT_TRUE(scripted.open(USBDeviceOSHandle(path)));
    EXPECT_EQ(scripted.wTransferSize, 128);
    EXPECT_EQ(scripted.extraInfo, 9);
    *reply = {1, 5, 0x10};
    // Three bytes: wDetachTimeOut gets its low byte 0x10 and a zero high byte from the zeroed
    // reply; wTransferSize reads 0.
    ASSERT_TRUE(scripted.open(USBDeviceOSHandle(path)));
    EXPECT_EQ(scripted.wDetachTimeOut, 0x10);
    EXPECT_EQ(scripted.wTransferSize, 0);

    // An interface without a DFU function: false, but open.
    *reply = {0, 0, 0, 0, 0, 0, 0};
    DFUDevice plain;
    // Mode 0: open reports false, yet the handle stays open.
    EXPECT_FALSE(plain.open(USBDeviceOSHandle(path)));
    EXPECT_TRUE(plain.isOpen());
}

TEST_F(DfuTest, SingleRequests) {
    auto controller = plugController();
    DFUDevice dfu;
    Usb::clearRequestLog();
    // A closed device sends nothing to the bus, and the request fails.
    EXPECT_FALSE(dfu.leaveUpdateMode()) << "closed: the request fails";
    EXPECT_TRUE(Usb::requestLog().empty());

    ASSERT_TRUE(dfu.open(handleOf(*controller)));
    Usb::clearRequestLog();
    EXPECT_TRUE(dfu.leaveUpdateMode());
    EXPECT_TRUE(Usb::requestLog().empty()) << "open in run-time mode: nothing to leave";
    EXPECT_FALSE(dfu.abort()) << "run-time mode stalls ABORT";
    DFUStatus status{};
    EXPECT_TRUE(dfu.getStatus(status));
    EXPECT_EQ(status.bState, appIDLE);
    EXPECT_TRUE(dfu.detach());
    // Only ABORT, GETSTATUS and DETACH were logged; leaveUpdateMode in run-time mode sent nothing.
    EXPECT_EQ(codes(), (std::vector<DWORD>{kIoctlDfuAbort, kIoctlDfuGetStatus, kIoctlDfuDetach}));

    Usb::unplugAll();
    controller = plugController();
    DFUDevice updating;
    ASSERT_NO_FATAL_FAILURE(enterUpdateMode(updating, *controller));
    EXPECT_TRUE(updating.abort());
    EXPECT_TRUE(updating.leaveUpdateMode());
    // In update mode, both ABORT and the leave request reach the device.
    EXPECT_EQ(codes(), (std::vector<DWORD>{kIoctlDfuAbort, kIoctlLeaveUpdateMode}));
}

// ---- re-finding the device in update mode ---------------------------------------------------

class FindInUpdateModeTest : public BusTest {
protected:
    // Time moves only when a test advances it, so the 5000 ms sleep can be measured exactly.
    Bk::Platform::ScopedClock manual{Bk::Platform::ClockMode::Manual};
};

TEST_F(FindInUpdateModeTest, ClosesSleepsAndReopensByTheSerialNumber) {
    Usb::DfuControllerConfig second;
    second.serialNumber = u"DV3B000999";
    // A second unit with another serial, listed before the right one, must be passed over by
    // serial number.
    auto other = plug(std::make_shared<Usb::DfuController>(second)); // enumerated first
    auto controller = plug(std::make_shared<Usb::DfuController>(Usb::DfuControllerConfig{}));
    DFUDevice dfu;
    ASSERT_TRUE(dfu.open(handleOf(*controller)));
    ASSERT_TRUE(dfu.detach());
    Usb::clearRequestLog();

    const int64_t start = clockNowMicros();
    int64_t took = 0;
    auto found = std::async(std::launch::async, [&] {
        bool result = dfu.findInUpdateMode();
        took = clockNowMicros() - start;
        return result;
    });
    // Only its sleep waits on platform time now.
    while (!(Bk::Platform::timedWaiters() == 1 && Usb::pendingRequests() == 0))
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    // One millisecond short of the sleep: nothing has been asked yet.
    Bk::Platform::advanceClock(std::chrono::milliseconds(4999));
    EXPECT_TRUE(Usb::requestLog().empty()) << "still asleep";
    Bk::Platform::advanceClock(std::chrono::milliseconds(1));
    ASSERT_TRUE(found.get());
    // Exactly 5000 ms, counted in microseconds.
    EXPECT_EQ(took, 5000 * 1000);

    EXPECT_TRUE(dfu.isOpen());
    EXPECT_EQ(dfu.dfuMode, 2);
    EXPECT_EQ(dfu.info.productId, 0x1602);
    EXPECT_EQ(dfu.info.serialNumber, "DV3A000123");
    EXPECT_EQ(dfu.path, handleOf(*controller).path);
    const std::u16string otherPath = handleOf(*other).path;
    // The other unit is only asked for descriptors to read its serial; it gets no DFU request.
    for (auto& r : Usb::requestLog())
        if (r.path == otherPath) {
            EXPECT_EQ(r.code, kIoctlGetDescriptor) << "the other unit is only asked its serial";
        }

    // Already open in DFU mode: nothing at all.
    Usb::clearRequestLog();
    const int64_t again = clockNowMicros();
    EXPECT_TRUE(dfu.findInUpdateMode());
    EXPECT_TRUE(Usb::requestLog().empty());
    EXPECT_EQ(clockNowMicros(), again);

    // Closed with the identity kept: found again without a sleep.
    dfu.close();
    // Closed, but with its info kept: the sleep follows only the closing of an open device, so the
    // clock has not moved.
    EXPECT_TRUE(dfu.findInUpdateMode());
    EXPECT_EQ(dfu.dfuMode, 2);
    EXPECT_EQ(clockNowMicros(), again);
}

TEST_F(FindInUpdateModeTest, OnlyTheSerialNumberIsCompared) {
    Usb::DfuControllerConfig config;
    config.noResetAfterDetach = true; // the unit stays in run-time mode
    auto controller = plug(std::make_shared<Usb::DfuController>(config));
    DFUDevice dfu;
    ASSERT_TRUE(dfu.open(handleOf(*controller)));
    ASSERT_TRUE(dfu.detach());
    auto found = std::async(std::launch::async, [&] { return dfu.findInUpdateMode(); });
    while (!(Bk::Platform::timedWaiters() == 1 && Usb::pendingRequests() == 0))
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    Bk::Platform::advanceClock(std::chrono::milliseconds(5000));
    EXPECT_TRUE(found.get()) << "the run-time interface has the same serial number";
    // The serial matched, so the run-time interface is kept although its product id is 0x1600, not
    // 0x1602.
    EXPECT_EQ(dfu.dfuMode, 1);
    EXPECT_EQ(dfu.info.productId, 0x1600);
}

TEST_F(FindInUpdateModeTest, ProductNotInTheCatalogue) {
    Usb::DfuControllerConfig config;
    // 0x3F00 masks to itself and has no catalogue row, so findInUpdateMode returns before closing:
    // the device stays open, with no request and no sleep.
    config.productId = 0x3F00;
    auto controller = plug(std::make_shared<Usb::DfuController>(config));
    DFUDevice dfu;
    ASSERT_TRUE(dfu.open(handleOf(*controller)));
    Usb::clearRequestLog();
    const int64_t start = clockNowMicros();
    EXPECT_FALSE(dfu.findInUpdateMode());
    EXPECT_TRUE(dfu.isOpen());
    EXPECT_TRUE(Usb::requestLog().empty());
    EXPECT_EQ(clockNowMicros(), start);
}
