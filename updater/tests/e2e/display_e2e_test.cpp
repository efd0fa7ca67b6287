// The updater without its display: one that cannot be reached at the start, and one that goes
// away in the middle of a download. The program must end, say why, exit with 1, and leave the
// simulated controller sound.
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

#include "bkplatform/xvfb.h"
#include "wizard_remote.h"

namespace {

using namespace Bk::WizardRemote;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kStart = 60s;
constexpr auto kUpdate = 180s; // a whole update, also under the sanitizers
constexpr uint16_t kNewest = 0x0139;
// No X server listens there (checked): -displayfd never picks a number this high.
constexpr const char* kNoServer = ":65123";

// The controller's state file: "DRVNSIM", a format byte, the revision, the flash's length and the
// flash, an image whose header begins with "DRVNFW". Nothing when it is not whole.
std::optional<uint16_t> revisionInStateFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (b.size() < 14 || b.compare(0, 8, std::string("DRVNSIM\x01", 8)) != 0) return std::nullopt;
    auto byte = [&](size_t i) { return uint32_t(uint8_t(b[i])); };
    const uint32_t length = byte(10) | byte(11) << 8 | byte(12) << 16 | byte(13) << 24;
    if (b.size() != 14 + size_t(length) || length <= 20 || b.compare(14, 6, "DRVNFW") != 0)
        return std::nullopt;
    return uint16_t(byte(8) | byte(9) << 8);
}

std::string textOf(const std::string& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DisplayE2E : public testing::Test {
protected:
    void SetUp() override {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        home = fs::temp_directory_path() / ("bk_e2e_" + name + "_" + std::to_string(getpid()));
        fs::remove_all(home);
        for (const char* folder : {"cache", "config", "data", "runtime"})
            fs::create_directories(home / folder);
        fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        stateFile = (home / "cache" / "dravon-mk3.state").string();
    }
    void TearDown() override {
        for (auto& p : processes)
            p->kill();
        driver.reset();
        server.reset();
        if (!HasFailure())
            fs::remove_all(home);
        else
            std::fprintf(stderr, "the program's output is in %s\n", home.c_str());
    }

    void startServer() {
        driver.reset();
        server = std::make_unique<Bk::Platform::X11::XvfbServer>();
        ASSERT_FALSE(server->display.empty()) << server->error;
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        driver = std::make_unique<Driver>(server->display, std::string(BK_E2E_SCREENS) + "/" + name);
        ASSERT_TRUE(driver->ok());
    }
    // Starts the program on `display` (empty: DISPLAY unset); its output goes to log(n).
    Process& start(const std::string& display) {
        processes.push_back(std::make_unique<Process>());
        std::map<std::string, std::string> set = {{"HOME", home.string()},
                                                  {"XDG_CACHE_HOME", (home / "cache").string()},
                                                  {"XDG_CONFIG_HOME", (home / "config").string()},
                                                  {"XDG_DATA_HOME", (home / "data").string()},
                                                  {"XDG_RUNTIME_DIR", (home / "runtime").string()},
                                                  {"BK_DRAVON_SIM", stateFile},
                                                  {"BK_CLOCK_RATE", clockRate}};
        std::vector<std::string> drop = {"BK_PRESENTER", "BK_DESKTOP"};
        if (display.empty())
            drop.push_back("DISPLAY");
        else
            set["DISPLAY"] = display;
        EXPECT_TRUE(processes.back()->start(BK_E2E_PROGRAM, set, drop, log(processes.size())));
        return *processes.back();
    }
    std::string log(size_t n) const { return (home / ("updater-" + std::to_string(n) + ".log")).string(); }
    Screen startAndLook() {
        Process& p = start(server->display);
        if (!driver->waitForWindow(kStart, p.pid())) return Screen::None;
        return driver->waitFor({Screen::Connect, Screen::UpToDate, Screen::UpdateAvailable}, kStart);
    }
    void quitAndExpectEnd() {
        ASSERT_TRUE(driver->press(Driver::Which::Quit));
        auto status = processes.back()->wait(30s);
        ASSERT_TRUE(status) << "the program did not end";
        EXPECT_EQ(*status, 0);
    }

    fs::path home;
    std::string stateFile;
    std::string clockRate = "5"; // the program's fixed waits cost a fifth
    std::unique_ptr<Bk::Platform::X11::XvfbServer> server;
    std::unique_ptr<Driver> driver;
    std::vector<std::unique_ptr<Process>> processes;
};

TEST_F(DisplayE2E, WithoutAReachableDisplayTheProgramSaysSoAndEndsWith1) {
    ASSERT_FALSE(fs::exists(std::string("/tmp/.X11-unix/X") + (kNoServer + 1)));
    struct Case {
        std::string display;
        std::string message;
    } cases[] = {
        {"", "Cannot show the program's windows: no X display (DISPLAY is not set); the program ends.\n"},
        {kNoServer, std::string("Cannot show the program's windows: cannot connect to the X display \"") +
                        kNoServer + "\"; the program ends.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        auto status = start(c.display).wait(kStart);
        ASSERT_TRUE(status) << "the program did not end";
        EXPECT_EQ(*status, 1);
        EXPECT_EQ(textOf(log(processes.size())), c.message);
    }
    // Nothing of them is left to pose as a running instance: a start with a display shows its
    // window.
    startServer();
    EXPECT_EQ(startAndLook(), Screen::UpdateAvailable);
    quitAndExpectEnd();
}

TEST_F(DisplayE2E, LosingTheDisplayDuringTheDownloadEndsTheProgramWith1AfterItsWorker) {
    // Real time, so that the driver's 500 ms time-outs hold on a loaded machine; about 4 s of
    // programming.
    clockRate = "1";
    std::ofstream(stateFile + ".control") << "block-time 5\n";
    startServer();
    ASSERT_EQ(startAndLook(), Screen::UpdateAvailable);
    ASSERT_TRUE(driver->press(Driver::Which::Action));
    ASSERT_EQ(driver->waitFor({Screen::Updating}, kUpdate), Screen::Updating);
    // The X server ends (the session is over, say).
    driver.reset();
    server.reset();
    auto status = processes.back()->wait(kUpdate);
    ASSERT_TRUE(status) << "the program did not end without its display";
    EXPECT_EQ(*status, 1);
    EXPECT_NE(
        textOf(log(processes.size())).find("was lost (the server ended or closed it); the program ends."),
        std::string::npos);
    // The program ended the way a quit does, after its worker, which finished the download: the
    // unit holds the new firmware and is out of update mode.
    EXPECT_EQ(revisionInStateFile(stateFile), std::optional<uint16_t>(kNewest));

    std::ofstream(stateFile + ".control", std::ios::trunc) << "\n";
    startServer();
    EXPECT_EQ(startAndLook(), Screen::UpToDate);
    quitAndExpectEnd();
}

} // namespace
