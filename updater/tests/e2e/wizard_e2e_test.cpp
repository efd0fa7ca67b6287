// The wizard's roads through the updater program itself (e2e_support.h).
#include "e2e_support.h"

namespace {

using namespace E2E;

class WizardE2E : public UpdaterE2E {};

TEST_F(WizardE2E, WholeUpdateToSuccess) {
    Process* p;
    ASSERT_EQ(startAndLook(p), Screen::UpdateAvailable);
    EXPECT_EQ(driver->looks().status, 'b');
    expectButtons(2);
    ASSERT_TRUE(driver->press(Driver::Which::Action));
    ASSERT_EQ(driver->waitFor({Screen::Updating, Screen::Success, Screen::Error}, kUpdate), Screen::Updating);
    expectButtons(0);
    ASSERT_EQ(driver->waitFor({Screen::Success, Screen::Error, Screen::BootFailed}, kUpdate),
              Screen::Success);
    EXPECT_EQ(driver->looks().status, 'g');
    expectButtons(1);
    quitAndExpectEnd(*p);
    expectUnit(kNewest);
}

TEST_F(WizardE2E, NoUnitThenPluggedInAndRescan) {
    control("unplugged");
    Process* p;
    ASSERT_EQ(startAndLook(p), Screen::Connect);
    expectButtons(2);
    control("");
    ASSERT_TRUE(driver->press(Driver::Which::Action));
    ASSERT_EQ(driver->waitFor({Screen::UpdateAvailable, Screen::UpToDate}, kStart), Screen::UpdateAvailable);
    quitAndExpectEnd(*p);
    expectUnit(kOld);
}

TEST_F(WizardE2E, UnitAlreadyUpToDate) {
    writeNewestState(stateFile);
    Process* p;
    ASSERT_EQ(startAndLook(p), Screen::UpToDate);
    EXPECT_EQ(driver->looks().status, 'g');
    expectButtons(1);
    quitAndExpectEnd(*p);
    expectUnit(kNewest);
}

TEST_F(WizardE2E, BootFailedThenRetryAfterPowerCycle) {
    control("detach-stalls");
    Process* p;
    ASSERT_EQ(startAndLook(p), Screen::UpdateAvailable);
    ASSERT_EQ(pressActionAndWaitForTheEnd(), Screen::BootFailed);
    EXPECT_EQ(driver->looks().status, 'r');
    expectButtons(2);
    // The user power-cycles the unit, which then stays in its bootloader.
    control("boots-in-update-mode power-cycle");
    ASSERT_TRUE(driver->press(Driver::Which::Action));
    ASSERT_EQ(driver->waitFor({Screen::Success, Screen::Error}, kUpdate), Screen::Success);
    quitAndExpectEnd(*p);
    expectUnit(kNewest);
}

TEST_F(WizardE2E, DownloadFailsWithItsErrorScreen) {
    control("stall-at-block 100");
    Process* p;
    ASSERT_EQ(startAndLook(p), Screen::UpdateAvailable);
    ASSERT_EQ(pressActionAndWaitForTheEnd(), Screen::Error);
    EXPECT_EQ(driver->looks().status, 'r');
    expectButtons(1);
    quitAndExpectEnd(*p);
    // The interrupted download keeps the old firmware.
    expectUnit(kOld);
}

TEST_F(WizardE2E, QuitDuringDownloadWithYesThenRestart) {
    control("block-time 20"); // about 14 s of programming in platform time
    Process* p;
    ASSERT_EQ(startAndLook(p), Screen::UpdateAvailable);
    const xcb_window_t main = driver->window();
    ASSERT_TRUE(driver->press(Driver::Which::Action));
    ASSERT_EQ(driver->waitFor({Screen::Updating}, kUpdate), Screen::Updating);
    // Closing the window asks whether to interrupt the update; Yes.
    auto& x = driver->client();
    x.requestClose(main);
    xcb_window_t box = 0;
    for (auto end = std::chrono::steady_clock::now() + kStart;
         !box && std::chrono::steady_clock::now() < end;) {
        for (xcb_window_t w : x.topLevels())
            if (w != main && x.viewable(w) && x.pidOf(w) == uint32_t(p->pid())) box = w;
        if (!box) std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(box, 0u) << "no quit question";
    std::this_thread::sleep_for(100ms); // its first frame
    Bk::Platform::X11::writePng((screens / "quit-question.png").string(), x.image(box));
    x.focus(box);
    x.key(Bk::Platform::X11::Keycode::kY);
    auto status = p->wait(60s);
    ASSERT_TRUE(status) << "the program did not end after Yes";
    EXPECT_EQ(*status, 0);
    // The program ends once its worker has; a download under way is not cut short, so the unit
    // holds either firmware, and a valid state file.
    const UnitState after = readState(stateFile);
    ASSERT_TRUE(after.valid) << "the controller's state file is broken";
    ASSERT_TRUE(after.revision == kOld || after.revision == kNewest) << after.revision;

    control("");
    Process* again;
    if (after.revision == kNewest) {
        ASSERT_EQ(startAndLook(again), Screen::UpToDate);
    } else {
        ASSERT_EQ(startAndLook(again), Screen::UpdateAvailable);
        ASSERT_EQ(pressActionAndWaitForTheEnd(), Screen::Success);
    }
    quitAndExpectEnd(*again);
    expectUnit(kNewest);
}

TEST_F(WizardE2E, SecondStartBringsTheFirstToTheFront) {
    Process* first;
    ASSERT_EQ(startAndLook(first), Screen::UpdateAvailable);
    const xcb_window_t main = driver->window();
    // Another program's window covers it.
    auto& x = driver->client();
    xcb_connection_t* c = x.connection();
    const xcb_window_t cover = xcb_generate_id(c);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, cover, x.root(), 0, 0, 1280, 800, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(c, cover);
    x.sync();
    ASSERT_EQ(x.topLevels().back(), cover);

    Process& second = start();
    auto status = second.wait(kStart);
    ASSERT_TRUE(status) << "the second start did not end";
    EXPECT_EQ(*status, 0);
    const auto stack = x.topLevels();
    auto position = [&](xcb_window_t w) { return std::find(stack.begin(), stack.end(), w) - stack.begin(); };
    EXPECT_GT(position(main), position(cover)) << "the first window was not brought to the front";
    EXPECT_TRUE(first->running());
    xcb_destroy_window(c, cover);
    x.sync();
    ASSERT_EQ(driver->waitFor({Screen::UpdateAvailable}, kStart), Screen::UpdateAvailable);
    quitAndExpectEnd(*first);
}

} // namespace
