// The end-to-end tests' ground: the updater program itself, each test on an X server of its own
// with private XDG folders and a simulated controller, driven through XTest as a user would.
// Screenshots of every screen passed stay in the build folder (e2e-screens/<test>/).
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <thread>

#include "bkplatform/xvfb.h"
#include "wizard_remote.h"

namespace E2E {

using namespace Bk::WizardRemote;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The program's clock is the real one, as the driver's clicks and pauses are a user's (the
// double-click time among them).
inline constexpr const char* kClockRate = "1";
inline constexpr auto kStart = 60s;   // to the first screen
inline constexpr auto kUpdate = 180s; // a whole update, also under the sanitizers
inline constexpr uint16_t kOld = 0x0124, kNewest = 0x0139;

// The simulated controller's state file: "DRVNSIM", a format byte, the revision (u16), the
// length of the flash (u32) and the flash, an image whose header begins with "DRVNFW".
struct UnitState {
    bool valid = false;
    uint16_t revision = 0;
};

inline UnitState readState(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    UnitState s;
    if (b.size() < 14 || std::memcmp(b.data(), "DRVNSIM\x01", 8) != 0) return s;
    const uint32_t length = b[10] | b[11] << 8 | b[12] << 16 | uint32_t(b[13]) << 24;
    s.revision = uint16_t(b[8] | b[9] << 8);
    s.valid = b.size() == 14 + size_t(length) && length > 20 && std::memcmp(b.data() + 14, "DRVNFW", 6) == 0;
    return s;
}

// The firmware image the program carries.
inline std::vector<char> carriedImage() {
    std::ifstream in(BK_E2E_FIRMWARE, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A unit that holds `image` as the firmware of `revision`.
inline void writeState(const std::string& file, uint16_t revision, const std::vector<char>& image) {
    ASSERT_GT(image.size(), 20u);
    const uint32_t length = uint32_t(image.size());
    const char header[14] = {'D',
                             'R',
                             'V',
                             'N',
                             'S',
                             'I',
                             'M',
                             1,
                             char(revision & 0xFF),
                             char(revision >> 8),
                             char(length),
                             char(length >> 8),
                             char(length >> 16),
                             char(length >> 24)};
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(header, sizeof header);
    out.write(image.data(), std::streamsize(image.size()));
}

// A unit that already holds the program's own image of the newest firmware.
inline void writeNewestState(const std::string& file) {
    writeState(file, kNewest, carriedImage());
}

class UpdaterE2E : public testing::Test {
protected:
    void SetUp() override {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        home = fs::temp_directory_path() / ("bk_e2e_" + name + "_" + std::to_string(getpid()));
        fs::remove_all(home);
        for (const char* folder : {"cache", "config", "data"})
            fs::create_directories(home / folder);
        stateFile = (home / "cache" / "dravon-mk3.state").string();
        screens = fs::path(BK_E2E_SCREENS) / name;
        fs::remove_all(screens);
        startServer();
    }
    // A new X server (the test's first, or one after the last ended) with a driver on it.
    void startServer() {
        driver.reset();
        server = std::make_unique<Bk::Platform::X11::XvfbServer>();
        ASSERT_FALSE(server->display.empty()) << server->error;
        driver = std::make_unique<Driver>(server->display, screens.string());
        ASSERT_TRUE(driver->ok());
    }
    void TearDown() override {
        for (auto& p : processes)
            p->kill();
        processes.clear();
        driver.reset();
        server.reset();
        if (!HasFailure())
            fs::remove_all(home);
        else
            std::fprintf(stderr, "the program's output is in %s\n", home.c_str());
    }

    // Starts the program on the test's X server, or on `display` (empty: DISPLAY unset); its
    // output goes to log(n), n counting the starts from 1.
    Process& start(std::optional<std::string> display = std::nullopt) {
        processes.push_back(std::make_unique<Process>());
        Process& p = *processes.back();
        // The desktop where instances find each other: private to the test, as the session's is.
        const fs::path runtime = home / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        std::map<std::string, std::string> set = {{"HOME", home.string()},
                                                  {"XDG_CACHE_HOME", (home / "cache").string()},
                                                  {"XDG_CONFIG_HOME", (home / "config").string()},
                                                  {"XDG_DATA_HOME", (home / "data").string()},
                                                  {"XDG_RUNTIME_DIR", runtime.string()},
                                                  {"BK_DRAVON_SIM", stateFile},
                                                  {"BK_CLOCK_RATE", clockRate}};
        std::vector<std::string> drop = {"BK_PRESENTER", "BK_DESKTOP"};
        const std::string shown = display.value_or(server->display);
        if (shown.empty())
            drop.push_back("DISPLAY");
        else
            set["DISPLAY"] = shown;
        EXPECT_TRUE(p.start(BK_E2E_PROGRAM, set, drop, log(processes.size())));
        return p;
    }
    std::string log(size_t n) const { return (home / ("updater-" + std::to_string(n) + ".log")).string(); }
    // Starts the program and waits for its window and first screen.
    Screen startAndLook(Process*& process) {
        process = &start();
        if (!driver->waitForWindow(kStart, process->pid())) return Screen::None;
        return driver->waitFor({Screen::Connect, Screen::UpToDate, Screen::UpdateAvailable}, kStart);
    }
    // Clicks UPDATE and waits for the screen the update ends on; None when there was no button
    // to click. Not for RETRY: the boot-failed screen it is clicked on would count at once.
    Screen pressActionAndWaitForTheEnd() {
        if (!driver->press(Driver::Which::Action)) return Screen::None;
        return driver->waitFor({Screen::Success, Screen::Error, Screen::BootFailed}, kUpdate);
    }
    // A new file renamed into place, which the unit tells from the last whatever the clock's
    // resolution.
    void control(const std::string& words) {
        const std::string file = stateFile + ".control";
        std::ofstream(file + ".new", std::ios::trunc) << words << "\n";
        fs::rename(file + ".new", file);
    }
    // QUIT or FINISH ends the program with exit code 0.
    void quitAndExpectEnd(Process& process) {
        ASSERT_TRUE(driver->press(Driver::Which::Quit));
        auto status = process.wait(30s);
        ASSERT_TRUE(status) << "the program did not end";
        EXPECT_EQ(*status, 0);
    }
    void expectUnit(uint16_t revision) {
        const UnitState s = readState(stateFile);
        EXPECT_TRUE(s.valid) << "the controller's state file is broken";
        EXPECT_EQ(s.revision, revision);
    }
    // The looks every screen shares, read from its fixed points.
    void expectButtons(size_t count, bool lastFocused = true) {
        const auto& buttons = driver->looks().buttons;
        ASSERT_EQ(buttons.size(), count);
        if (count) {
            EXPECT_EQ(buttons.back().focused, lastFocused);
        }
        if (count == 2) {
            EXPECT_FALSE(buttons[0].focused);
        }
    }

    // The program's clock runs this many times faster than the real one.
    std::string clockRate = kClockRate;
    std::unique_ptr<Bk::Platform::X11::XvfbServer> server;
    fs::path home, screens;
    std::string stateFile;
    std::unique_ptr<Driver> driver;
    std::vector<std::unique_ptr<Process>> processes;
};

} // namespace E2E
