// The simulated controller keeps no thread of its own: every timed transition (programming,
// manifestation, re-enumeration, the appDETACH timer) is worked out from platform time whenever
// the bus or a test looks at it.
#include "bkplatform/dfu_controller.h"

#include <algorithm>
#include <cstdio>

#include "core/kernel.h"
#include "sim/firmware_format.h"
#include "sim/state_file.h"
#include "windows.h"

namespace Bk::Platform::Usb {

namespace {

// The firmware a unit leaves the factory with, sized like the releases the updater carries.
constexpr size_t kFactoryImageSize = 368544;
// The interface number used in both the configuration descriptor's interface entry and the last
// byte of the info reply.
constexpr uint8_t kDfuInterfaceNumber = 0;
// The driver reports version 3.2.1: bytes 2 to 4 of its 12-byte reply.
constexpr uint8_t kDriverVersion[3] = {3, 2, 1};
// Windows' instance id for a device without a serial number.
constexpr char16_t kInstanceIdWithoutSerial[] = u"6&1b2f4e3a&0&1";

enum DescriptorType : uint8_t { kDevice = 1, kConfiguration = 2, kString = 3 };
constexpr uint16_t kLangIdEnglishUs = 0x0409;

// Converts a duration to the microseconds that platform time is counted in; 250 ms gives 250000.
int64_t micros(std::chrono::milliseconds ms) {
    return ms.count() * 1000;
}

char16_t asciiLower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

// Compares lengths first so std::equal never reads past the end of b; only ASCII letters are
// folded, which is enough for interface paths built from hex digits and ASCII text.
bool equalsIgnoringCase(const std::u16string& a, const std::u16string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
               return asciiLower(x) == asciiLower(y);
           });
}

// Writes exactly `digits` hex characters, most significant nibble first, so values are
// zero-padded: 0x2A with 4 digits gives "002A", and bits above the requested width are dropped.
void appendHex(std::u16string& out, uint64_t value, int digits, bool upper) {
    const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (int i = digits - 1; i >= 0; --i)
        out += static_cast<char16_t>(hex[(value >> (4 * i)) & 0xF]);
}

// Produces the registry form of a GUID, braces included, with the dash after the second byte of
// Data4 as in {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}.
std::u16string guidText(const GUID& g, bool upper) {
    std::u16string s = u"{";
    appendHex(s, g.Data1, 8, upper);
    s += u'-';
    appendHex(s, g.Data2, 4, upper);
    s += u'-';
    appendHex(s, g.Data3, 4, upper);
    s += u'-';
    for (int i = 0; i < 8; ++i) {
        if (i == 2) s += u'-';
        appendHex(s, g.Data4[i], 2, upper);
    }
    return s + u'}';
}

// USB descriptors and DFU payloads are little-endian: 0x0200 is written as 00 02.
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

uint16_t get16(const std::vector<uint8_t>& in, size_t at) {
    return static_cast<uint16_t>(in[at] | in[at + 1] << 8);
}

// These helpers give the replies used throughout: a stalled request, a vanished device, a
// configured hang (the only one that sets the last Reply field), and a success carrying optional
// data.
Reply stall() {
    return Reply{ERROR_GEN_FAILURE, {}, {}, false};
}
Reply gone() {
    return Reply{ERROR_DEVICE_NOT_CONNECTED, {}, {}, false};
}
Reply never() {
    return Reply{0, {}, {}, true};
}
Reply answer(std::vector<uint8_t> data = {}) {
    return Reply{0, std::move(data), {}, false};
}

// Only these codes are routed to the mode-dependent DFU handlers; dispatch answers any other code
// it does not know itself with ERROR_INVALID_FUNCTION.
bool isDfuClassRequest(DWORD code) {
    switch (code) {
    case Ioctl::DfuDetach:
    case Ioctl::DfuDnload:
    case Ioctl::DfuUpload:
    case Ioctl::DfuGetStatus:
    case Ioctl::DfuClrStatus:
    case Ioctl::DfuGetState:
    case Ioctl::DfuAbort:
        return true;
    default:
        return false;
    }
}

} // namespace

// Holds the whole simulated unit behind a single mutex; every public DfuController call takes the
// lock, and most first call advance so that timed transitions are applied before the state is read
// or changed.
struct DfuController::Impl {
    mutable std::mutex lock;
    DfuControllerConfig config;
    std::string stateFile;
    // Set when the state file holds something that must not be written over: every save fails.
    bool stateFileRefused = false;

    // The unit's visible mode, DFU state and DFU status; in run-time mode the state is appIDLE or
    // appDETACH.
    bool updateMode = false;
    uint8_t state = appIDLE;
    uint8_t status = OK;

    // Presence. While away the unit keeps the mode and state it left with; `next*` is what it
    // comes back as at `awayUntil`.
    bool leftForGood = false;
    // Set by leave; while it holds a value the unit has no interface, and advance applies the
    // next* fields once platform time reaches it.
    std::optional<int64_t> awayUntil;
    bool nextUpdateMode = false;
    uint8_t nextState = appIDLE, nextStatus = OK;
    // Counts the times the unit has come back to the bus; it starts at 1 for the power-on arrival.
    uint64_t arrivalCount = 1;

    // Deadlines in platform microseconds, each meaningful only while the unit is in the state
    // named beside it.
    int64_t detachDeadline = 0; // appDETACH without WillDetach
    int64_t busyUntil = 0;      // dfuDNBUSY
    int64_t manifestUntil = 0;  // dfuMANIFEST
    // True once the current block counts as written, so the next GETSTATUS moves to dfuDNLOAD_IDLE
    // without a dfuDNBUSY phase.
    bool blockProgrammed = false;
    bool manifestationDone = false; // dfuMANIFEST-SYNC after a tolerant manifestation
    // Switches the run-time serial to serialAfterManifest once an image has been committed by
    // manifestation.
    bool updatedSinceConstruction = false;

    uint16_t installedRevision = 0;
    // Empty while the unit holds its factory image of `installedRevision`, which is made again
    // when read: a simulated unit then keeps no copy of it in the process.
    std::vector<uint8_t> flash;
    // True while flash is empty and stands for the factory image; flashBytes rebuilds the image on
    // demand.
    bool factoryFlash = false;
    // Cached result of inspecting the last programmed bytes; it decides whether power-on and
    // resets start the firmware.
    bool flashIsValid = false;
    // Bytes of the download in progress, appended block by block and cleared by the first block
    // sent from dfuIDLE.
    std::vector<uint8_t> received;
    uint32_t blocksReceived = 0;
    // The block number the next DNLOAD must carry, and the one whose GETSTATUS is pending.
    uint16_t nextBlock = 0;
    uint16_t pendingBlock = 0; // the block of the current dfuDNLOAD-SYNC
    // Read position of the upload; it goes back to zero whenever an UPLOAD arrives in dfuIDLE.
    size_t uploadOffset = 0;

    Impl(DfuControllerConfig c, std::string file) : config(std::move(c)), stateFile(std::move(file)) {
        StateFile::Loaded saved;
        // With no state file name, saved keeps its default outcome and the unit starts from the
        // factory image without persisting anything.
        if (!stateFile.empty()) saved = StateFile::load(stateFile);
        if (saved.outcome == StateFile::Loaded::Read) {
            installedRevision = saved.contents.installedRevision;
            program(std::move(saved.contents.flash));
        } else {
            // A fresh unit runs the configured revision; its generated image is saved once so that
            // a later run finds a readable state file.
            installedRevision = config.firmwareRevision;
            refuseUnusableStateFile(saved);
            program(makeFirmwareImage(installedRevision, kFactoryImageSize));
            std::string problem;
            if (!stateFileRefused && !save(installedRevision, flash, problem))
                std::fprintf(stderr,
                             "%s: the simulated unit's state cannot be created (%s): the unit runs firmware "
                             "%s without keeping any update\n",
                             stateFile.c_str(), problem.c_str(), revisionText().c_str());
            // The image was needed only to compute flashIsValid and to save it; dropping it leaves
            // factoryFlash to bring it back when it is read.
            flash = std::vector<uint8_t>();
            factoryFlash = true;
        }
        // Power-on: the bootloader keeps the unit in update mode when the firmware is unusable.
        if (!flashValid()) {
            updateMode = true;
            state = dfuERROR;
            status = errFIRMWARE;
        } else if (config.powerOnInUpdateMode) {
            updateMode = true;
            state = dfuIDLE;
        }
    }

    // Splits the 16-bit revision into major byte and two nibbles: 0x0321 gives "3.2.1".
    std::string revisionText() const {
        return std::to_string(installedRevision >> 8) + "." + std::to_string((installedRevision >> 4) & 15) +
               "." + std::to_string(installedRevision & 15);
    }

    // A state file that cannot be read, or a corrupt one that cannot be kept aside, stays as it is.
    void refuseUnusableStateFile(const StateFile::Loaded& saved) {
        std::string problem = saved.problem;
        // A corrupt file that is moved aside leaves stateFileRefused clear, so the constructor's
        // save writes a fresh file in its place; any outcome other than Corrupt or Unreadable is
        // left alone here.
        if (saved.outcome == StateFile::Loaded::Corrupt) {
            const std::string aside = StateFile::keepAside(stateFile, problem);
            if (!aside.empty()) {
                std::fprintf(
                    stderr,
                    "%s: not a state file of the simulated unit (garbage, truncated or empty): kept as "
                    "%s, and the unit starts afresh with firmware %s\n",
                    stateFile.c_str(), aside.c_str(), revisionText().c_str());
                return;
            }
            problem = "not a state file of the simulated unit, and it cannot be kept aside: " + problem;
        } else if (saved.outcome != StateFile::Loaded::Unreadable) {
            return;
        }
        std::fprintf(
            stderr,
            "%s: the simulated unit's state cannot be used (%s): it stays as it is, and the unit runs "
            "firmware %s without keeping any update\n",
            stateFile.c_str(), problem.c_str(), revisionText().c_str());
        stateFileRefused = true;
    }

    // The only setter of flashIsValid besides the initial default, so validity always matches the
    // bytes last programmed.
    void program(std::vector<uint8_t> bytes) {
        flash = std::move(bytes);
        factoryFlash = false;
        flashIsValid = inspectFirmwareImage(flash.data(), flash.size()).valid;
    }

    // Regenerating from installedRevision gives the same bytes the constructor produced, provided
    // makeFirmwareImage is deterministic; after the first read the image stays in memory.
    const std::vector<uint8_t>& flashBytes() {
        if (factoryFlash) {
            flash = makeFirmwareImage(installedRevision, kFactoryImageSize);
            factoryFlash = false;
        }
        return flash;
    }

    // With no state file every save succeeds; a refused file turns every save into a failure,
    // including the commits of later downloads.
    bool save(uint16_t revision, const std::vector<uint8_t>& bytes, std::string& problem) {
        if (stateFile.empty()) return true;
        if (stateFileRefused) {
            problem = "its state file is left as it was found";
            return false;
        }
        return StateFile::save(stateFile, {revision, bytes}, problem);
    }

    // Writes the flash as the unit keeps it: a state that cannot be saved is a failed write, and
    // the unit keeps what it had.
    bool commit(std::vector<uint8_t> bytes, uint16_t revision) {
        std::string problem;
        if (!save(revision, bytes, problem)) {
            std::fprintf(stderr,
                         "%s: the simulated unit's state cannot be saved (%s): its flash write fails\n",
                         stateFile.c_str(), problem.c_str());
            return false;
        }
        // The revision and bytes change only after the save succeeds, so a failed write leaves
        // both the file and the unit as they were.
        installedRevision = revision;
        program(std::move(bytes));
        return true;
    }

    bool flashValid() const { return flashIsValid; }

    // ---- time and presence -----------------------------------------------------------------

    void leave(int64_t at, std::chrono::milliseconds delay, bool toUpdateMode, uint8_t newState,
               uint8_t newStatus) {
        // The unit leaves the bus at `at`; mode, state and status stay unchanged until advance
        // applies the recorded arrival values.
        awayUntil = at + micros(delay);
        nextUpdateMode = toUpdateMode;
        nextState = newState;
        nextStatus = newStatus;
    }

    // The bootloader comes up after detachDelay in dfuIDLE, or in dfuERROR with errFIRMWARE when
    // startInDfuError is set.
    void detachToUpdateMode(int64_t at) {
        bool error = config.startInDfuError;
        leave(at, config.detachDelay, true, error ? dfuERROR : dfuIDLE, error ? errFIRMWARE : OK);
    }

    // A USB reset in update mode: the bootloader starts the firmware if it is sound.
    void resetInUpdateMode(int64_t at) {
        // A valid image returns as run-time appIDLE after rebootDelay; an invalid one keeps the
        // unit in update mode, back after detachDelay in dfuERROR.
        if (flashValid())
            leave(at, config.rebootDelay, false, appIDLE, OK);
        else
            leave(at, config.detachDelay, true, dfuERROR, errFIRMWARE);
    }

    // Called from advance with the moment manifestation ended rather than the current time, so any
    // reboot delay counts from that moment.
    void finishManifestation(int64_t at) {
        auto header = Firmware::readHeader(received.data(), received.size());
        // The installed revision comes from the config override, otherwise from the image header,
        // otherwise 0 when the header cannot be read.
        if (!commit(received, config.revisionAfterManifest.value_or(header ? header->revision : 0))) {
            state = dfuERROR;
            status = errWRITE;
            return;
        }
        updatedSinceConstruction = true;
        // A tolerant unit stays on the bus, and the next GETSTATUS takes it from dfuMANIFEST_SYNC
        // to dfuIDLE.
        if (config.manifestationTolerant) {
            state = dfuMANIFEST_SYNC;
            manifestationDone = true;
            return;
        }
        // Not tolerant: it waits for a reset that the host never sends, so it resets itself.
        state = dfuMANIFEST_WAIT_RESET;
        // neverBackAfterManifest leaves the unit off the bus for good; otherwise it reboots as a
        // USB reset would, into the new firmware if that is valid.
        if (config.neverBackAfterManifest)
            leftForGood = true;
        else
            resetInUpdateMode(at);
    }

    // Brings the unit up to platform time `now`, one transition at a time.
    void advance(int64_t now) {
        // Loops so that one call can apply several transitions that have all fallen due. For
        // example, if manifestation ends at 1000000, rebootDelay is 500 ms and the unit is first
        // looked at again at 2000000, it manifests, leaves until 1500000 and arrives, all in one
        // call.
        for (;;) {
            if (leftForGood) return;
            if (awayUntil) {
                if (now < *awayUntil) return;
                awayUntil.reset();
                updateMode = nextUpdateMode;
                state = nextState;
                status = nextStatus;
                ++arrivalCount;
                continue;
            }
            // Without WillDetach the unit waits in appDETACH for a bus reset; once the deadline
            // has strictly passed, it falls back to appIDLE.
            if (state == appDETACH && !config.willDetach && now > detachDeadline) {
                state = appIDLE;
            } else if (state == dfuDNBUSY && now >= busyUntil) {
                state = dfuDNLOAD_SYNC;
                blockProgrammed = !config.busyForever;
            } else if (state == dfuMANIFEST && !config.manifestForever && now >= manifestUntil) {
                finishManifestation(manifestUntil);
            } else {
                return;
            }
        }
    }

    bool presentNow() const { return !leftForGood && !awayUntil; }

    // ---- identity ----------------------------------------------------------------------------

    uint16_t productId() const {
        // Update mode changes the low nibble of the product id to 2: 0x1234 becomes 0x1232, so the
        // two modes enumerate as different devices.
        return updateMode ? static_cast<uint16_t>((config.productId & 0xFFF0) | 2) : config.productId;
    }

    // Update mode uses updateModeSerial if one is set; run-time mode uses serialAfterManifest only
    // after a manifestation in this process.
    std::u16string serial() const {
        if (updateMode) return config.updateModeSerial.value_or(config.serialNumber);
        if (updatedSinceConstruction && config.serialAfterManifest) return *config.serialAfterManifest;
        return config.serialNumber;
    }

    // The path changes with mode and serial, so a handle opened before a mode change no longer
    // matches in request and gets gone().
    std::u16string interfacePath() const {
        bool upper = config.mixedCasePaths;
        std::u16string path = upper ? u"\\\\?\\Usb#VID_" : u"\\\\?\\usb#vid_";
        appendHex(path, config.vendorId, 4, upper);
        path += upper ? u"&PID_" : u"&pid_";
        appendHex(path, productId(), 4, upper);
        path += u'#';
        std::u16string id = serial();
        path += id.empty() ? kInstanceIdWithoutSerial : id;
        path += u'#';
        path += guidText(kDriverInterfaceClass, upper);
        // In lower-case mode the serial and GUID are lowered too; request compares paths
        // case-insensitively in any case.
        if (!upper) std::transform(path.begin(), path.end(), path.begin(), asciiLower);
        return path;
    }

    // The DFU bmAttributes bits: 1 download, 2 upload, 4 manifestation tolerant, 8 will detach.
    uint8_t attributes() const {
        return static_cast<uint8_t>((config.canDownload ? 1 : 0) | (config.canUpload ? 2 : 0) |
                                    (config.manifestationTolerant ? 4 : 0) | (config.willDetach ? 8 : 0));
    }

    // A standard 18-byte device descriptor: USB 2.0, class defined per interface, 64-byte endpoint
    // 0, and bcdDevice set to the bootloader revision in update mode or the installed firmware
    // revision otherwise.
    std::vector<uint8_t> deviceDescriptor() const {
        std::vector<uint8_t> d{18, kDevice};
        put16(d, 0x0200);
        d.insert(d.end(), {0, 0, 0, 64});
        put16(d, config.vendorId);
        put16(d, productId());
        put16(d, updateMode ? config.bootloaderRevision : installedRevision);
        // String indexes 1, 2 and 3 match stringDescriptor's cases; the serial index is 0 when
        // there is no serial, because index 3 then stalls.
        d.insert(d.end(), {1, 2, static_cast<uint8_t>(serial().empty() ? 0 : 3), 1});
        return d;
    }

    // One configuration with the DFU interface and its functional descriptor.
    std::vector<uint8_t> configurationDescriptor() const {
        std::vector<uint8_t> d{9, kConfiguration};
        // wTotalLength 27 is the configuration, interface and DFU functional descriptors, 9 bytes
        // each.
        put16(d, 27);
        d.insert(d.end(), {1, 1, 0, 0x80, 50});
        // Interface class 0xFE subclass 1 is DFU; the protocol byte is 1 in run-time mode and 2 in
        // update mode.
        d.insert(d.end(), {9, 4, kDfuInterfaceNumber, 0, 0, 0xFE, 0x01, uint8_t(updateMode ? 2 : 1), 0});
        // Functional descriptor type 0x21, then detach timeout, transfer size and DFU version 1.1.
        d.insert(d.end(), {9, 0x21, attributes()});
        put16(d, config.detachTimeoutMs);
        put16(d, config.transferSize);
        put16(d, 0x0110);
        return d;
    }

    // stringsFail makes every string request stall, including the language list at index 0.
    Reply stringDescriptor(uint8_t index, uint16_t langId) const {
        if (config.stringsFail) return stall();
        std::vector<uint8_t> d{0, kString};
        if (index == 0) {
            put16(d, kLangIdEnglishUs);
        } else {
            // Language id 0 is accepted unless strictLangId is set; any other language than US
            // English stalls.
            if ((langId == 0 && config.strictLangId) || (langId != 0 && langId != kLangIdEnglishUs))
                return stall();
            std::u16string text;
            switch (index) {
            case 1:
                text = config.manufacturer;
                break;
            case 2:
                text = config.product;
                break;
            case 3:
                text = serial();
                break;
            default:
                return stall();
            }
            // An empty serial stalls rather than returning an empty string, which matches the
            // device descriptor's iSerialNumber of 0.
            if (index == 3 && text.empty()) return stall();
            // Capping at 126 characters keeps the length within a byte: 2 header bytes plus 252
            // bytes of text gives 254.
            text.resize(std::min<size_t>(text.size(), 126)); // bLength is one byte
            for (char16_t c : text)
                put16(d, c);
        }
        // stringLengthOverride replaces bLength without changing the bytes returned, so a host
        // that trusts bLength can be tested.
        d[0] = config.stringLengthOverride.value_or(static_cast<uint8_t>(d.size()));
        return answer(std::move(d));
    }

    // Needs at least 8 input bytes: the descriptor type at byte 4, the index at byte 5 and the
    // language id at bytes 6 and 7.
    Reply getDescriptor(const std::vector<uint8_t>& in) const {
        if (in.size() < 8) return stall();
        uint8_t type = in[4], index = in[5];
        uint16_t langId = get16(in, 6);
        switch (type) {
        case kDevice:
        case kConfiguration:
            if (config.descriptorHangs) return never();
            if (config.descriptorFails || index != 0) return stall();
            return answer(type == kDevice ? deviceDescriptor() : configurationDescriptor());
        case kString:
            return stringDescriptor(index, langId);
        default:
            return stall();
        }
    }

    // Seven bytes: mode (1 run-time, 2 update), attributes, detach timeout, transfer size and
    // interface number; infoLength can only shorten this.
    Reply info() const {
        if (config.infoFails) return stall();
        std::vector<uint8_t> d{uint8_t(updateMode ? 2 : 1), attributes()};
        put16(d, config.detachTimeoutMs);
        put16(d, config.transferSize);
        d.push_back(kDfuInterfaceNumber);
        if (config.infoLength) d.resize(std::min<size_t>(d.size(), *config.infoLength));
        return answer(std::move(d));
    }

    // ---- DFU class requests --------------------------------------------------------------------

    Reply statusReply(int64_t pollMicros = 0) const {
        // The poll time is rounded up to whole milliseconds and capped at 24 bits, the width of
        // bwPollTimeout: 1500 µs gives 2 ms.
        auto poll = static_cast<uint32_t>(std::clamp<int64_t>((pollMicros + 999) / 1000, 0, 0xFFFFFF));
        return answer({status, uint8_t(poll), uint8_t(poll >> 8), uint8_t(poll >> 16), state, 0});
    }

    // Every protocol error stalls the request and leaves the unit in dfuERROR until CLRSTATUS.
    Reply fail(uint8_t newStatus) {
        state = dfuERROR;
        status = newStatus;
        return stall();
    }

    // In run-time mode only DETACH, GETSTATUS and GETSTATE are answered; every other DFU request
    // stalls and changes nothing.
    Reply runTimeRequest(DWORD code, int64_t now) {
        switch (code) {
        case Ioctl::DfuDetach:
            // DETACH is accepted only from appIDLE, so a second DETACH while in appDETACH stalls.
            if (state != appIDLE || config.detachStalls) return stall();
            state = appDETACH;
            // The detach timeout is in milliseconds; 1000 ms gives a deadline 1000000 µs after the
            // request.
            detachDeadline = now + config.detachTimeoutMs * int64_t{1000};
            // With WillDetach the unit leaves the bus without waiting for a reset; it still
            // answers the DETACH first.
            if (config.willDetach) detachToUpdateMode(now);
            return answer();
        case Ioctl::DfuGetStatus:
            return statusReply();
        case Ioctl::DfuGetState:
            return answer({state});
        default:
            return stall();
        }
    }

    // The input is the block number and the payload length, little-endian, followed by the
    // payload.
    Reply download(const std::vector<uint8_t>& in) {
        if (in.size() < 4) return fail(errSTALLEDPKT);
        uint16_t block = get16(in, 0), length = get16(in, 2);
        // Injected faults come before the length and sequence checks, so they trigger for any
        // request carrying that block number.
        if (config.unplugAtBlock == block) {
            // Leaving is enough: the stand-in sees no interface and fails the handle's requests.
            leftForGood = true;
            return gone();
        }
        if (config.hangAtBlock == block) return never();
        if (config.stallDnloadAtBlock == block) return fail(errWRITE);
        // The declared length may not exceed the bytes actually supplied after the 4-byte header.
        if (length > in.size() - 4) return fail(errSTALLEDPKT);

        // Only a download started from dfuIDLE resets the buffer and the expected block number; a
        // zero-length first block is refused.
        if (state == dfuIDLE) {
            if (!config.canDownload) return fail(errSTALLEDPKT);
            if (length == 0) return fail(errNOTDONE);
            received.clear();
            blocksReceived = 0;
            nextBlock = 0;
        }
        // Blocks must arrive in order from 0; a repeated or skipped block ends the download in
        // dfuERROR with errADDRESS.
        if (block != nextBlock) return fail(errADDRESS);
        if (length == 0) return closeDownload();
        if (length > config.transferSize) return fail(errSTALLEDPKT);

        received.insert(received.end(), in.begin() + 4, in.begin() + 4 + length);
        ++blocksReceived;
        pendingBlock = block;
        // The block counter wraps at 16 bits: block 65535 is followed by block 0.
        nextBlock = static_cast<uint16_t>(block + 1);
        // With no per-block programming time the block is already written, so the next GETSTATUS
        // goes straight to dfuDNLOAD_IDLE.
        blockProgrammed = config.programTimePerBlock.count() == 0 && !config.busyForever;
        state = dfuDNLOAD_SYNC;
        return answer();
    }

    // The zero-length block: only a whole image of our format goes on to manifestation, which
    // programs it and then checks its CRC (errVERIFY).
    Reply closeDownload() {
        // The buffer must at least hold a header, the header must be readable, and the buffer must
        // be exactly the size the header gives; a short image is errNOTDONE and a long one
        // errFILE.
        if (config.zeroLengthBlockStalls || received.size() < Firmware::kHeaderSize) return fail(errNOTDONE);
        auto header = Firmware::readHeader(received.data(), received.size());
        if (!header) return fail(errFILE);
        if (received.size() < header->totalSize()) return fail(errNOTDONE);
        if (received.size() > header->totalSize()) return fail(errFILE);
        // manifestationDone is cleared so that the next GETSTATUS checks the image and starts
        // manifestation.
        state = dfuMANIFEST_SYNC;
        manifestationDone = false;
        return answer();
    }

    Reply getStatus(int64_t now) {
        switch (state) {
        case dfuDNLOAD_SYNC:
            // An injected status error hits the block whose GETSTATUS is pending and reports the
            // configured status in dfuERROR.
            if (config.statusErrorBlock == pendingBlock) {
                state = dfuERROR;
                status = config.statusErrorCode;
                return statusReply();
            }
            // The poll answered here tells the host how long to wait; with busyForever and no
            // per-block time, 1 ms is used so the poll time is not zero.
            if (!blockProgrammed) {
                // Programming starts now; a poll before it ends is a protocol error.
                auto busy = config.programTimePerBlock;
                if (config.busyForever && busy.count() == 0)
                    busy = std::chrono::milliseconds(1); // keeps the host's re-polls from spinning
                state = dfuDNBUSY;
                busyUntil = now + micros(busy);
                return statusReply(micros(busy));
            }
            state = dfuDNLOAD_IDLE;
            return statusReply();
        case dfuMANIFEST_SYNC:
            // After a tolerant manifestation has finished, this GETSTATUS returns the unit to
            // dfuIDLE and reports that state.
            if (manifestationDone) {
                state = dfuIDLE;
                return statusReply();
            }
            // A bad image is still written, so flashIsValid becomes false and later resets keep
            // the unit in update mode. The status is errVERIFY if the write was saved, or errWRITE
            // if it was not.
            if (!inspectFirmwareImage(received.data(), received.size()).valid) {
                // Programmed, then found wrong: the firmware is unusable until a good download.
                status = commit(received, installedRevision) ? errVERIFY : errWRITE;
                state = dfuERROR;
                return statusReply();
            }
            // A valid image manifests for manifestTime, and advance commits it when that time has
            // passed.
            state = dfuMANIFEST;
            manifestUntil = now + micros(config.manifestTime);
            return statusReply(micros(config.manifestTime));
        case dfuMANIFEST:
            // Reports the remaining manifestation time, so repeated polls count down toward
            // manifestUntil.
            return statusReply(config.manifestForever ? 0 : manifestUntil - now);
        default:
            return statusReply();
        }
    }

    Reply upload(DWORD outLength) {
        if (!config.canUpload) return fail(errSTALLEDPKT);
        // Each upload from dfuIDLE starts at the beginning of the flash.
        if (state == dfuIDLE) uploadOffset = 0;
        size_t want = std::min<size_t>(config.transferSize, outLength);
        const std::vector<uint8_t>& bytes = flashBytes();
        // Clamping the offset keeps the slice in range, and a read past the end returns zero
        // bytes. For example, with 368544 bytes and a transfer size of 4096, chunk 90 holds only
        // 4000 bytes, so it is short and ends the upload.
        size_t from = std::min(uploadOffset, bytes.size());
        size_t n = std::min(want, bytes.size() - from);
        std::vector<uint8_t> chunk(bytes.begin() + from, bytes.begin() + from + n);
        uploadOffset = from + n;
        // A short chunk ends the upload.
        state = n < want ? dfuIDLE : dfuUPLOAD_IDLE;
        return answer(std::move(chunk));
    }

    // Checks run in a fixed order: dfuDNBUSY refuses everything, then a configured manifestation
    // hang, then GETSTATE and GETSTATUS, which every other state answers, then the requests each
    // state allows.
    Reply updateModeRequest(DWORD code, const std::vector<uint8_t>& in, DWORD outLength, int64_t now) {
        // advance has already run, so this only rejects requests that arrive before busyUntil,
        // GETSTATUS included.
        if (state == dfuDNBUSY) return fail(errSTALLEDPKT);
        if (state == dfuMANIFEST && config.manifestNoAnswer) return never();
        bool manifesting = state == dfuMANIFEST_SYNC || state == dfuMANIFEST;
        if (code == Ioctl::DfuGetState) {
            if (manifesting && config.getStateFailsAfterZeroLength) return stall();
            return answer({state});
        }
        if (code == Ioctl::DfuGetStatus) return getStatus(now);
        switch (state) {
        case dfuIDLE:
            if (code == Ioctl::DfuDnload) return download(in);
            if (code == Ioctl::DfuUpload) return upload(outLength);
            if (code == Ioctl::DfuAbort) return answer();
            break;
        case dfuDNLOAD_IDLE:
            if (code == Ioctl::DfuDnload) return download(in);
            if (code == Ioctl::DfuAbort) {
                state = dfuIDLE;
                return answer();
            }
            break;
        case dfuUPLOAD_IDLE:
            if (code == Ioctl::DfuUpload) return upload(outLength);
            if (code == Ioctl::DfuAbort) {
                state = dfuIDLE;
                return answer();
            }
            break;
        case dfuMANIFEST:
            return stall(); // busy manifesting; nothing else is heard
        case dfuERROR:
            // In dfuERROR only CLRSTATUS is accepted; other requests stall and leave the original
            // error status in place.
            if (code == Ioctl::DfuClrStatus) {
                state = dfuIDLE;
                status = OK;
                return answer();
            }
            return stall();
        default:
            break;
        }
        // Any request a state does not accept, including every request in dfuDNLOAD_SYNC and
        // dfuMANIFEST_SYNC other than GETSTATE and GETSTATUS, ends in dfuERROR with errSTALLEDPKT.
        return fail(errSTALLEDPKT);
    }

    // Descriptor, driver version and info requests are answered the same way in both modes; DFU
    // class requests depend on the mode.
    Reply dispatch(DWORD code, const std::vector<uint8_t>& in, DWORD outLength, int64_t now) {
        switch (code) {
        case Ioctl::GetDescriptor:
            return getDescriptor(in);
        case Ioctl::DriverVersion: {
            // A 12-byte reply with its own length in byte 0 and the version in bytes 2 to 4; all
            // other bytes are zero.
            std::vector<uint8_t> d(12);
            d[0] = 12;
            std::copy(std::begin(kDriverVersion), std::end(kDriverVersion), d.begin() + 2);
            return answer(std::move(d));
        }
        // This code stalls in both modes.
        case Ioctl::Unknown2040:
            return stall();
        case Ioctl::DfuInfo:
            return info();
        default:
            break;
        }
        if (!isDfuClassRequest(code)) return Reply{ERROR_INVALID_FUNCTION, {}, {}, false};
        // updateMode was brought up to date by the advance call in request, so the handler matches
        // the interface the path was checked against.
        return updateMode ? updateModeRequest(code, in, outLength, now) : runTimeRequest(code, now);
    }
};

DfuController::DfuController(DfuControllerConfig config, std::string stateFile)
    : impl(std::make_unique<Impl>(std::move(config), std::move(stateFile))) {}

DfuController::~DfuController() = default;

// Empty while the unit is away or gone; otherwise its single interface, under the path for its
// current mode.
std::vector<Interface> DfuController::interfaces() {
    std::lock_guard g(impl->lock);
    impl->advance(Kernel::deviceNowMicros());
    if (!impl->presentNow()) return {};
    return {Interface{impl->interfacePath(), kDriverInterfaceClass, impl->config.heldExclusively}};
}

// Advances time, checks that the path names the current interface, dispatches the request, then
// cuts the reply data to the caller's output buffer size.
Reply DfuController::request(const std::u16string& path, DWORD code, const std::vector<uint8_t>& in,
                             DWORD outLength) {
    std::lock_guard g(impl->lock);
    int64_t now = Kernel::deviceNowMicros();
    impl->advance(now);
    // A path of an earlier arrival (the other mode's) names an interface that is gone.
    if (!impl->presentNow() || !equalsIgnoringCase(path, impl->interfacePath())) return gone();
    Reply reply = impl->dispatch(code, in, outLength, now);
    if (reply.data.size() > outLength) reply.data.resize(outLength);
    return reply;
}

// A reset while the unit is away is ignored. In update mode it reboots; in appDETACH it enters the
// bootloader.
void DfuController::busReset() {
    std::lock_guard g(impl->lock);
    int64_t now = Kernel::deviceNowMicros();
    impl->advance(now);
    if (!impl->presentNow()) return;
    if (impl->updateMode)
        impl->resetInUpdateMode(now);
    else if (impl->state == appDETACH)
        impl->detachToUpdateMode(now);
    // A reset in appIDLE leaves the running firmware as it is.
}

// Reads the config only, without advancing time: a unit without WillDetach expects the host to
// reset it after DETACH, unless noResetAfterDetach says otherwise.
bool DfuController::resetsAfterDetach() {
    std::lock_guard g(impl->lock);
    return !impl->config.willDetach && !impl->config.noResetAfterDetach;
}

// Advances first, so an arrival whose time has passed is counted even if nothing else has looked
// at the unit.
uint64_t DfuController::arrivals() {
    std::lock_guard g(impl->lock);
    impl->advance(Kernel::deviceNowMicros());
    return impl->arrivalCount;
}

DfuControllerConfig& DfuController::config() {
    return impl->config;
}

// Replaces the whole config under the lock; the current mode, state, flash and deadlines already
// computed stay as they are.
void DfuController::setConfig(DfuControllerConfig config) {
    std::lock_guard g(impl->lock);
    impl->config = std::move(config);
}

// Reads the flag without advancing, so a manifestation that is due but not yet applied by any call
// does not yet count here.
bool DfuController::leftTheBus() const {
    std::lock_guard g(impl->lock);
    return impl->leftForGood;
}

bool DfuController::present() const {
    std::lock_guard g(impl->lock);
    impl->advance(Kernel::deviceNowMicros());
    return impl->presentNow();
}

bool DfuController::inUpdateMode() const {
    std::lock_guard g(impl->lock);
    impl->advance(Kernel::deviceNowMicros());
    return impl->updateMode;
}

uint8_t DfuController::state() const {
    std::lock_guard g(impl->lock);
    impl->advance(Kernel::deviceNowMicros());
    return impl->state;
}

uint8_t DfuController::status() const {
    std::lock_guard g(impl->lock);
    impl->advance(Kernel::deviceNowMicros());
    return impl->status;
}

uint16_t DfuController::installedRevision() const {
    std::lock_guard g(impl->lock);
    impl->advance(Kernel::deviceNowMicros());
    return impl->installedRevision;
}

// Returns a copy; on the first read of a factory unit it builds the image and keeps it in memory.
std::vector<uint8_t> DfuController::flash() const {
    std::lock_guard g(impl->lock);
    impl->advance(Kernel::deviceNowMicros());
    return impl->flashBytes();
}

// Neither this nor blocksReceived advances time; both reflect the download as of the last request.
std::vector<uint8_t> DfuController::received() const {
    std::lock_guard g(impl->lock);
    return impl->received;
}

uint32_t DfuController::blocksReceived() const {
    std::lock_guard g(impl->lock);
    return impl->blocksReceived;
}

} // namespace Bk::Platform::Usb
