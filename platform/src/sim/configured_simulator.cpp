/*
 * Drives a simulated DFU device from a control file whose base path is named by an environment
 * variable. On each call, plugConfiguredSimulator compares a stat stamp of the control file with
 * the one last applied. Only on a change does it read the file, bounded in size, and parse its
 * words through kWords into a DfuControllerConfig plus presence flags. Those flags decide whether
 * the current unit is unplugged, reconfigured in place, or replaced by a freshly plugged
 * DfuController. The bus owns the unit, and this code keeps only a weak pointer, all under a
 * static mutex.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "bkplatform/dfu_controller.h"
#include "sim/state_file.h"

namespace Bk::Platform::Usb {

// This is the base configuration before any control words apply, with one millisecond of program
// time per block.
DfuControllerConfig simulatorConfig() {
    DfuControllerConfig config;
    config.programTimePerBlock = std::chrono::milliseconds(1);
    return config;
}

namespace {

// A control file is a few words: more is not one.
constexpr size_t kMaximumControlSize = 64 * 1024;
// Block numbers travel as 16 bits.
constexpr uint32_t kLastBlock = 0xFFFF;
// This is the upper bound for block-time in milliseconds, which is one minute.
constexpr uint32_t kLongestBlockTimeMs = 60000;
// A string descriptor holds at most 126 characters.
constexpr size_t kLongestSerial = 126;

using Config = DfuControllerConfig;

// Describes one control word: its name, whether it takes a number or a text argument, the largest
// number accepted, and the function that writes it into the config.
struct Word {
    enum Argument { None, Number, Text };
    const char* name;
    Argument argument;
    uint32_t maximum; // of a number
    // The function receives the parsed number and text, and words without that kind of argument
    // ignore them.
    void (*apply)(Config& c, uint32_t number, const std::u16string& text);
};

// findWord searches this table linearly, so the first entry with a given name wins.
const Word kWords[] = {
    {"detach-stalls", Word::None, 0,
     [](Config& c, uint32_t, const std::u16string&) { c.detachStalls = true; }},
    {"no-reset-after-detach", Word::None, 0,
     [](Config& c, uint32_t, const std::u16string&) { c.noResetAfterDetach = true; }},
    {"boots-in-update-mode", Word::None, 0,
     [](Config& c, uint32_t, const std::u16string&) { c.powerOnInUpdateMode = true; }},
    {"starts-in-dfu-error", Word::None, 0,
     [](Config& c, uint32_t, const std::u16string&) { c.startInDfuError = true; }},
    {"update-mode-serial", Word::Text, 0,
     [](Config& c, uint32_t, const std::u16string& t) { c.updateModeSerial = t; }},
    {"held-exclusively", Word::None, 0,
     [](Config& c, uint32_t, const std::u16string&) { c.heldExclusively = true; }},
    {"descriptor-fails", Word::None, 0,
     [](Config& c, uint32_t, const std::u16string&) { c.descriptorFails = true; }},
    {"descriptor-hangs", Word::None, 0,
     [](Config& c, uint32_t, const std::u16string&) { c.descriptorHangs = true; }},
    {"strings-fail", Word::None, 0, [](Config& c, uint32_t, const std::u16string&) { c.stringsFail = true; }},
    {"strict-langid", Word::None, 0,
     [](Config& c, uint32_t, const std::u16string&) { c.strictLangId = true; }},
    {"string-length", Word::Number, 255,
     [](Config& c, uint32_t n, const std::u16string&) { c.stringLengthOverride = static_cast<uint8_t>(n); }},
    {"info-fails", Word::None, 0, [](Config& c, uint32_t, const std::u16string&) { c.infoFails = true; }},
    {"info-length", Word::Number, 7, [](Config& c, uint32_t n, const std::u16string&) { c.infoLength = n; }},
    {"stall-at-block", Word::Number, kLastBlock,
     [](Config& c, uint32_t n, const std::u16string&) { c.stallDnloadAtBlock = n; }},
    {"hang-at-block", Word::Number, kLastBlock,
     [](Config& c, uint32_t n, const std::u16string&) { c.hangAtBlock = n; }},
    {"unplug-at-block", Word::Number, kLastBlock,
     [](Config& c, uint32_t n, const std::u16string&) { c.unplugAtBlock = n; }},
    {"status-error-at-block", Word::Number, kLastBlock,
     [](Config& c, uint32_t n, const std::u16string&) { c.statusErrorBlock = n; }},
    {"status-error-code", Word::Number, 255,
     [](Config& c, uint32_t n, const std::u16string&) { c.statusErrorCode = static_cast<uint8_t>(n); }},
    {"busy-forever", Word::None, 0, [](Config& c, uint32_t, const std::u16string&) { c.busyForever = true; }},
    {"block-time", Word::Number, kLongestBlockTimeMs,
     [](Config& c, uint32_t n, const std::u16string&) {
         // n is in milliseconds and is at most kLongestBlockTimeMs.
         c.programTimePerBlock = std::chrono::milliseconds(n);
     }},
    {"zero-length-block-stalls", Word::None, 0,
     [](Config& c, uint32_t, const std::u16string&) { c.zeroLengthBlockStalls = true; }},
    {"get-state-fails-after-zero-length", Word::None, 0,
     [](Config& c, uint32_t, const std::u16string&) { c.getStateFailsAfterZeroLength = true; }},
    {"not-manifestation-tolerant", Word::None, 0,
     [](Config& c, uint32_t, const std::u16string&) { c.manifestationTolerant = false; }},
    {"manifest-forever", Word::None, 0,
     [](Config& c, uint32_t, const std::u16string&) { c.manifestForever = true; }},
    {"manifest-no-answer", Word::None, 0,
     [](Config& c, uint32_t, const std::u16string&) { c.manifestNoAnswer = true; }},
    {"never-back-after-manifest", Word::None, 0,
     [](Config& c, uint32_t, const std::u16string&) { c.neverBackAfterManifest = true; }},
    {"serial-after-manifest", Word::Text, 0,
     [](Config& c, uint32_t, const std::u16string& t) { c.serialAfterManifest = t; }},
    {"revision-after-manifest", Word::Number, 0xFFFF,
     [](Config& c, uint32_t n, const std::u16string&) {
         c.revisionAfterManifest = static_cast<uint16_t>(n);
     }},
};

// Holds the parse result: the config plus the three presence words, which are handled apart from
// kWords.
struct Control {
    Config config = simulatorConfig();
    bool unplugged = false;
    bool plug = false;
    bool powerCycle = false;
};

// A word of the file as a message shows it: printable ASCII, cut short.
std::string shown(const std::string& word) {
    constexpr size_t kLongest = 40;
    std::string out;
    for (char c : word.substr(0, kLongest))
        out += c >= 0x20 && c <= 0x7E ? c : '?';
    return word.size() > kLongest ? out + "..." : out;
}

void complain(const std::string& file, const std::string& what) {
    // Each message names the control file itself, which is the variable's path plus the suffix.
    std::fprintf(stderr, "%s%s: %s\n", file.c_str(), kSimulatorControlSuffix, what.c_str());
}

bool parseNumber(const std::string& text, uint32_t maximum, uint32_t& number) {
    // Signs are refused up front because strtoull accepts "+5" and wraps "-1" to a huge value.
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    // Base 0 accepts decimal, 0x hex and leading-zero octal, so "0x10" and "020" both give 16.
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    // end must reach the terminator, so "12ms" fails. Values above the word's maximum also fail,
    // such as 256 for string-length.
    if (errno != 0 || *end != '\0' || value > maximum) return false;
    number = static_cast<uint32_t>(value);
    return true;
}

// A serial number of printable ASCII; "-" for none.
bool parseSerial(const std::string& text, std::u16string& serial) {
    serial.clear();
    if (text == "-") return true;
    // A serial may hold at most kLongestSerial characters.
    if (text.size() > kLongestSerial) return false;
    for (char c : text) {
        if (c < 0x21 || c > 0x7E) return false;
        serial += static_cast<char16_t>(c);
    }
    return true;
}

const Word* findWord(const std::string& name) {
    for (const Word& w : kWords)
        if (name == w.name) return &w;
    return nullptr;
}

bool isPresenceWord(const std::string& word) {
    return word == "unplugged" || word == "plug" || word == "power-cycle";
}

Control parseControl(const std::string& file, const std::string& text) {
    Control control;
    std::istringstream words(text);
    std::string word;
    // Words are split on whitespace. A later word overrides an earlier one for the same setting,
    // and unknown words are reported and skipped.
    while (words >> word) {
        if (word == "unplugged") {
            control.unplugged = true;
            continue;
        }
        if (word == "plug") {
            control.plug = true;
            continue;
        }
        if (word == "power-cycle") {
            control.powerCycle = true;
            continue;
        }
        const Word* known = findWord(word);
        if (!known) {
            complain(file, "unknown word \"" + shown(word) + "\"");
            continue;
        }
        uint32_t number = 0;
        std::u16string serial;
        if (known->argument != Word::None) {
            // The position is remembered so that a missing argument can be put back.
            const auto before = words.tellg();
            std::string argument;
            const bool fits = (words >> argument) &&
                              (known->argument == Word::Number ? parseNumber(argument, known->maximum, number)
                                                               : parseSerial(argument, serial));
            // When the would-be argument is itself a word, as in "stall-at-block plug", the stream
            // rewinds so that "plug" is still processed. stall-at-block is then reported and not
            // applied.
            if (!fits && (findWord(argument) || isPresenceWord(argument))) {
                // The argument was left out: the next word stands for itself.
                words.clear();
                words.seekg(before);
                argument.clear();
            }
            if (!fits) {
                complain(file, "\"" + word + "\" wants " +
                                   (known->argument == Word::Number
                                        ? "a number up to " + std::to_string(known->maximum)
                                        : std::string("a serial number of printable ASCII, or -")) +
                                   (argument.empty() ? "" : ", not \"" + shown(argument) + "\""));
                // The faulty word is skipped, and parsing continues with the next word.
                continue;
            }
        }
        // For a word without an argument, number and serial keep their defaults and are ignored.
        known->apply(control.config, number, serial);
    }
    return control;
}

// What tells one version of the control file from the next, without reading it.
struct Stamp {
    // This is false for a missing file, so a file that appears or disappears changes the stamp.
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    // Both modification and status-change times count, to the nanosecond, so an edit that keeps
    // the size is still noticed.
    timespec modified{}, changed{};

    bool operator==(const Stamp& o) const {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

Stamp stampOf(const struct stat& st) {
    return Stamp{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

Stamp stampOf(const std::string& path) {
    struct stat st;
    // A failed stat gives the default stamp, which equals the one stored for a missing file.
    return ::stat(path.c_str(), &st) == 0 ? stampOf(st) : Stamp{};
}

// The file's text, and the stamp of the version read; empty (with a message) when something
// stands there that cannot be read as a control file.
std::string readControl(const std::string& file, Stamp& stamp) {
    BoundedRead read = readBounded(file + kSimulatorControlSuffix, kMaximumControlSize);
    // The stamp is taken from the information the read returns, so it describes the version that
    // was parsed.
    stamp = read.outcome == BoundedRead::Missing ? Stamp{} : stampOf(read.info);
    switch (read.outcome) {
    case BoundedRead::Missing:
        return {};
    case BoundedRead::Read:
        return std::string(read.bytes.begin(), read.bytes.end());
    case BoundedRead::TooLong:
        // An oversize file gets an explicit reason, while Unreadable keeps the reason readBounded
        // gave.
        read.problem = "longer than " + std::to_string(kMaximumControlSize) + " bytes";
        break;
    case BoundedRead::Unreadable:
        break;
    }
    // An unreadable or oversize file parses as empty, which means the default config.
    complain(file, "cannot be read (" + read.problem + "): it counts as empty");
    return {};
}

} // namespace

void plugConfiguredSimulator() {
    static std::mutex lock;
    static std::string appliedFile;
    static Stamp applied;
    static std::weak_ptr<DfuController> unit; // the bus holds it
    // Without the variable, or with it empty, the simulator is left untouched.
    const char* file = std::getenv(kSimulatorEnvironment);
    if (!file || !*file) return;
    std::lock_guard g(lock);
    // A different file name counts as first and forces a fresh unit even when one exists.
    const bool first = appliedFile != file;
    // An unchanged stamp for the same file means there is nothing to do, and this stat is then the
    // only file access.
    if (!first && stampOf(std::string(file) + kSimulatorControlSuffix) == applied) return;
    appliedFile = file;
    // readControl stores the stamp of what it read into applied, and the next call compares
    // against that stamp.
    const Control control = parseControl(file, readControl(file, applied));

    // The unit may be gone if the bus no longer holds it.
    auto current = unit.lock();
    if (control.unplugged) {
        if (current) unplug(current);
        // unplugged wins over plug and power-cycle in the same file.
        unit.reset();
        return;
    }
    // The same unit is kept and only its config changes when it exists, the file name is
    // unchanged, and neither power-cycle nor plug after leaving the bus is asked. A plug for a
    // unit still on the bus changes nothing beyond the config.
    if (current && !first && !control.powerCycle && !(control.plug && current->leftTheBus())) {
        current->setConfig(control.config);
        return;
    }
    // Plugged in, or power-cycled: a new unit with the firmware its state file holds (a missing
    // state file is created with the default 1.2.4 firmware).
    if (current) unplug(current);
    auto fresh = std::make_shared<DfuController>(control.config, file);
    // The bus keeps the strong reference once fresh goes out of scope, and this code holds only
    // the weak one.
    plug(fresh);
    unit = fresh;
}

} // namespace Bk::Platform::Usb
