// The program and its display: one that cannot be reached, and one lost during the download.
#include <unistd.h>

#include "e2e_support.h"

namespace {

using namespace E2E;

// No X server listens there (checked): -displayfd never picks a number this high.
constexpr const char* kNoServer = ":65123";

std::string textOf(const std::string& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DisplayE2E : public UpdaterE2E {};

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
    Process* p;
    EXPECT_EQ(startAndLook(p), Screen::UpdateAvailable);
    quitAndExpectEnd(*p);
}

TEST_F(DisplayE2E, LosingTheDisplayDuringTheDownloadEndsTheProgramWith1AfterItsWorker) {
    // About 4 s of programming.
    control("block-time 5");
    Process* p;
    ASSERT_EQ(startAndLook(p), Screen::UpdateAvailable);
    ASSERT_TRUE(driver->press(Driver::Which::Action));
    ASSERT_EQ(driver->waitFor({Screen::Updating}, kUpdate), Screen::Updating);
    // The X server ends (the session is over, say).
    driver.reset();
    server.reset();
    auto status = p->wait(kUpdate);
    ASSERT_TRUE(status) << "the program did not end without its display";
    EXPECT_EQ(*status, 1);
    EXPECT_NE(
        textOf(log(processes.size())).find("was lost (the server ended or closed it); the program ends."),
        std::string::npos);
    // The program ended the way a quit does, after its worker, which finished the download: the
    // unit holds the new firmware and is out of update mode.
    expectUnit(kNewest);

    control("");
    startServer();
    EXPECT_EQ(startAndLook(p), Screen::UpToDate);
    quitAndExpectEnd(*p);
}

} // namespace
