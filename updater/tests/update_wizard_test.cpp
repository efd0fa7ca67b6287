#include "updater/update_wizard_main_widget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app_test_support.h"
#include "bkplatform/clock.h"
#include "wizard_test_support.h"

namespace {

using namespace WizardTesting;
using Bk::UpdateWizardMainWidget;

const char* const kErrorText =
    "An error occurred while updating your Dravon MK3 (error %1%). Please disconnect the Dravon MK3, unpower it "
    "and quit the Dravon MK3 Updater. Then reconnect the Dravon MK3, restart Dravon MK3 Updater and try performing "
    "the update again. Alternatively contact the Bk Technical Support.";

std::string errorText(int number) {
    std::string text = kErrorText;
    text.replace(text.find("%1%"), 3, std::to_string(number));
    return text;
}

// Everything a screen decides, in one comparable record.
struct ScreenView {
    std::string message;
    std::string background;
    std::string icon;
    std::string action; // its text, or "hidden" (and then the text must be "<disabled>")
    std::string quit;   // its text, or "hidden"
    std::string installedState;
    bool overlay;
    bool infoIcon;
    bool spinner;
    std::string actionFocus;
    std::string quitFocus;

    friend bool operator==(const ScreenView&, const ScreenView&) = default;
    friend std::ostream& operator<<(std::ostream& out, const ScreenView& v) {
        return out << "{" << v.message << " | " << v.background << " " << v.icon << " | action " << v.action
                   << " | quit " << v.quit << " | state " << v.installedState << " | overlay " << v.overlay
                   << " icon " << v.infoIcon << " spinner " << v.spinner << " | focus " << v.actionFocus << "/"
                   << v.quitFocus << "}";
    }
};

ScreenView viewOf(const UpdateWizardMainWidget& w) {
    ScreenView v;
    v.message = w.messageLabel->getText();
    v.background = attribute(*w.infoPanel, "background");
    v.icon = attribute(*w.infoIcon, "icon");
    if (visible(*w.actionButton))
        v.action = w.actionButton->getText();
    else
        v.action = w.actionButton->getText() == "<disabled>" ? "hidden" : "hidden with " + w.actionButton->getText();
    v.quit = visible(*w.quitButton) ? w.quitButton->getText() : "hidden";
    v.installedState = attribute(*w.installedValue, "state");
    v.overlay = visible(*w.deviceImageOverlay);
    v.infoIcon = visible(*w.infoIcon);
    v.spinner = visible(*w.spinner);
    v.actionFocus = attribute(*w.actionButton, "hasFocus");
    v.quitFocus = attribute(*w.quitButton, "hasFocus");
    return v;
}

// The labels of the three revision rows: newest, installed, serial.
std::vector<std::string> revisionLabels(const UpdateWizardMainWidget& w) {
    return {w.newestValue->getText(), w.installedValue->getText(), w.serialValue->getText()};
}

class WizardTest : public ::testing::Test {
protected:
    void start() {
        wizard = makeWizard();
        initWizard(*wizard, fake);
    }
    // The screen as a fresh wizard shows it after the given show function, from a known state:
    // the update-available screen, which sets every switch that the others may leave unchanged.
    ScreenView screenAfter(void (UpdateWizardMainWidget::*show)()) {
        (wizard.get()->*show)();
        return viewOf(*wizard);
    }

    FakeController fake;
    std::shared_ptr<UpdateWizardMainWidget> wizard;
};

TEST_F(WizardTest, EveryScreen) {
    fake.scans = {true};
    start(); // up to date? no: update available (1.2.4)
    ASSERT_EQ(wizard->state, Bk::kStateUpdateAvailable);
    wizard->updateResult = -2;

    struct Case {
        const char* name;
        void (UpdateWizardMainWidget::*show)();
        ScreenView expected;
    } cases[] = {
        {"update available", &UpdateWizardMainWidget::showUpdateAvailableScreen,
         {"A firmware update is available for your Dravon MK3. To update the firmware now, click UPDATE. To update "
          "the firmware later, click QUIT.",
          "info", "error", "UPDATE", "QUIT", "fail", false, true, false, "true", "false"}},
        {"updating", &UpdateWizardMainWidget::showProgressScreen,
         {"Please stand by while your Dravon MK3 is being updated and do not disconnect it from USB.", "info",
          "error", "hidden", "hidden", "neutral", false, false, true, "true", "false"}},
        {"boot failed", &UpdateWizardMainWidget::showBootFailedScreen,
         {"Your Dravon MK3 failed to boot into firmware update mode and could not be properly updated. To boot your "
          "Dravon MK3 into firmware update mode, please power-cycle it and click RETRY.",
          "error", "error", "RETRY", "QUIT", "neutral", false, true, false, "true", "false"}},
        {"error", &UpdateWizardMainWidget::showErrorScreen,
         {errorText(-2), "error", "error", "hidden", "QUIT", "neutral", false, true, false, "false", "true"}},
        {"up to date", &UpdateWizardMainWidget::showUpToDateScreen,
         {"Currently there is no newer firmware for your Dravon MK3.", "ok", "ok", "hidden", "QUIT", "success",
          false, true, false, "false", "true"}},
        {"connect", &UpdateWizardMainWidget::showConnectScreen,
         {"Please connect your Dravon MK3 and click RESCAN.", "info", "error", "RESCAN", "QUIT", "success", false,
          true, false, "true", "false"}},
        {"success", &UpdateWizardMainWidget::showSuccessScreen,
         {"The firmware of your Dravon MK3 was successfully updated.", "ok", "ok", "hidden", "FINISH", "success",
          false, true, false, "false", "true"}},
        // FINISH stays.
        {"connect after success", &UpdateWizardMainWidget::showConnectScreen,
         {"Please connect your Dravon MK3 and click RESCAN.", "info", "error", "RESCAN", "FINISH", "success", false,
          true, false, "true", "false"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(screenAfter(c.show), c.expected) << c.name;
}

TEST_F(WizardTest, ScreensLeaveTheOverlayAndTheInstalledStateAloneWhereTheyShould) {
    start();
    // Only the up-to-date and update-available screens hide the device overlay.
    EXPECT_TRUE(visible(*wizard->deviceImageOverlay));
    for (auto show : {&UpdateWizardMainWidget::showProgressScreen, &UpdateWizardMainWidget::showBootFailedScreen,
                      &UpdateWizardMainWidget::showSuccessScreen, &UpdateWizardMainWidget::showErrorScreen,
                      &UpdateWizardMainWidget::showConnectScreen})
        EXPECT_TRUE(screenAfter(show).overlay);
    EXPECT_FALSE(screenAfter(&UpdateWizardMainWidget::showUpToDateScreen).overlay);
    // The error and connect screens keep the installed value's state.
    EXPECT_EQ(screenAfter(&UpdateWizardMainWidget::showErrorScreen).installedState, "success");
    EXPECT_EQ(screenAfter(&UpdateWizardMainWidget::showConnectScreen).installedState, "success");
    // The progress screen keeps the focus look of the screen before it.
    screenAfter(&UpdateWizardMainWidget::showErrorScreen);
    const ScreenView progress = screenAfter(&UpdateWizardMainWidget::showProgressScreen);
    EXPECT_EQ(progress.actionFocus, "false");
    EXPECT_EQ(progress.quitFocus, "true");
}

TEST_F(WizardTest, StartWithoutAUnitShowsTheConnectScreen) {
    start();
    EXPECT_EQ(wizard->state, Bk::kStateConnect);
    EXPECT_EQ(viewOf(*wizard), (ScreenView{"Please connect your Dravon MK3 and click RESCAN.", "info", "error",
                                           "RESCAN", "QUIT", "<none>", true, true, false, "true", "false"}));
    EXPECT_EQ(revisionLabels(*wizard), (std::vector<std::string>{"1.3.9", "-", "-"}));
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"getDeviceInfo", "scan"}));
    // RESCAN without a unit changes nothing; with one it reads the unit.
    wizard->onAction();
    EXPECT_EQ(wizard->state, Bk::kStateConnect);
    fake.scans = {true};
    fake.installed = "1.3.9";
    fake.updateAvailable = false;
    wizard->onAction();
    EXPECT_EQ(wizard->state, Bk::kStateUpToDate);
    EXPECT_EQ(revisionLabels(*wizard), (std::vector<std::string>{"1.3.9", "1.3.9", "DV3A000123"}));
}

TEST_F(WizardTest, StartWithAUnitShowsWhatItNeeds) {
    struct Case {
        const char* installed;
        bool available;
        int32_t state;
    } cases[] = {{"1.3.9", false, Bk::kStateUpToDate}, {"1.2.4", true, Bk::kStateUpdateAvailable}};
    for (const Case& c : cases) {
        FakeController controller;
        controller.scans = {true};
        controller.installed = c.installed;
        controller.updateAvailable = c.available;
        auto w = makeWizard();
        initWizard(*w, controller);
        EXPECT_EQ(w->state, c.state) << c.installed;
        EXPECT_EQ(revisionLabels(*w), (std::vector<std::string>{"1.3.9", c.installed, "DV3A000123"}));
    }
}

// From the update-available screen, UPDATE and RETRY with every answer of the controller.
TEST_F(WizardTest, UpdateAndRetryTransitions) {
    struct Case {
        const char* name;
        bool enter;
        bool start;
        int retries;           // RETRY clicks after the first UPDATE
        bool inUpdateMode;     // answer on RETRY
        std::deque<bool> scan; // answers from the first RETRY on
        bool enterOnRetry;
        int32_t state;
        std::vector<std::string> callsAfterStart;
    } cases[] = {
        {"update mode entered, worker started", true, true, 0, false, {true}, true, Bk::kStateUpdating,
         {"enterUpdateMode", "startUpdate"}},
        {"update mode entered, start refused", true, false, 0, false, {true}, true, Bk::kStateError,
         {"enterUpdateMode", "startUpdate"}},
        {"update mode not entered", false, true, 0, false, {true}, true, Bk::kStateBootFailed, {"enterUpdateMode"}},
        {"retry finds the unit in update mode", false, true, 1, true, {true}, true, Bk::kStateUpdating,
         {"enterUpdateMode", "isInUpdateMode", "startUpdate"}},
        {"retry without a unit", false, true, 1, false, {false}, true, Bk::kStateBootFailed,
         {"enterUpdateMode", "isInUpdateMode", "scan"}},
        {"retry that fails to enter", false, true, 1, false, {true}, false, Bk::kStateBootFailed,
         {"enterUpdateMode", "isInUpdateMode", "scan", "enterUpdateMode"}},
        {"retry that switches the unit", false, true, 1, false, {true}, true, Bk::kStateUpdating,
         {"enterUpdateMode", "isInUpdateMode", "scan", "enterUpdateMode", "startUpdate"}},
    };
    for (const Case& c : cases) {
        FakeController controller;
        controller.scans = {true};
        auto w = makeWizard();
        initWizard(*w, controller);
        ASSERT_EQ(w->state, Bk::kStateUpdateAvailable);
        controller.calls.clear();
        controller.enterAnswer = c.enter;
        controller.startAnswer = c.start;
        w->onAction();
        for (int i = 0; i < c.retries; ++i) {
            controller.inUpdateModeAnswer = c.inUpdateMode;
            controller.scans = c.scan;
            controller.enterAnswer = c.enterOnRetry;
            w->onAction();
        }
        EXPECT_EQ(w->state, c.state) << c.name;
        EXPECT_EQ(controller.calls, c.callsAfterStart) << c.name;
        if (c.state == Bk::kStateError) {
            EXPECT_EQ(w->messageLabel->getText(), errorText(-1)) << c.name;
        }
        if (c.state == Bk::kStateUpdating) {
            EXPECT_EQ(w->getPendingTimer(), 1) << c.name << ": the poll is armed";
            EXPECT_TRUE(w->spinner->running);
        }
    }
}

TEST_F(WizardTest, ActionsOnFinalScreensDoNothing) {
    for (int32_t state : {Bk::kStateUpToDate, Bk::kStateSuccess, Bk::kStateError}) {
        FakeController controller;
        auto w = makeWizard();
        initWizard(*w, controller);
        w->state = state;
        controller.calls.clear();
        w->onAction();
        w->onTimer();
        EXPECT_EQ(w->state, state);
        EXPECT_TRUE(controller.calls.empty());
    }
}

class WizardUpdatingTest : public WizardTest {
protected:
    void SetUp() override {
        fake.scans = {true};
        start();
        wizard->onAction();
        ASSERT_EQ(wizard->state, Bk::kStateUpdating);
        fake.calls.clear();
    }
};

TEST_F(WizardUpdatingTest, WhileTheWorkerRunsEachTickTurnsTheWheelAndPollsAgain) {
    wizard->setTimer(0);
    for (int tick = 1; tick <= 4; ++tick) {
        wizard->onTimer();
        EXPECT_EQ(wizard->getPendingTimer(), 1);
        EXPECT_EQ(wizard->spinner->tickCount, uint32_t(tick));
    }
    EXPECT_EQ(attribute(*wizard->spinner, "step"), "S2");
    EXPECT_TRUE(fake.calls.empty()) << "nothing is asked of the controller while its worker runs";
    // Quitting by the (hidden) button is ignored while updating.
    wizard->onQuit();
    EXPECT_EQ(wizard->state, Bk::kStateUpdating);
}

TEST_F(WizardUpdatingTest, WorkerResults) {
    struct Case {
        const char* name;
        int result;
        std::deque<bool> scans;
        const char* installed;
        int32_t state;
        std::string message;
        std::string quit;
    } cases[] = {
        {"download failed", -2, {true}, "1.3.9", Bk::kStateError, errorText(-2), "QUIT"},
        {"not in update mode", -1, {true}, "1.3.9", Bk::kStateError, errorText(-1), "QUIT"},
        {"updated", 1, {true}, "1.3.9", Bk::kStateSuccess, "The firmware of your Dravon MK3 was successfully updated.",
         "FINISH"},
        {"another revision", 1, {true}, "1.3.8", Bk::kStateError, errorText(1), "QUIT"},
    };
    for (const Case& c : cases) {
        FakeController controller;
        controller.scans = {true};
        auto w = makeWizard();
        initWizard(*w, controller);
        w->onAction();
        ASSERT_EQ(w->state, Bk::kStateUpdating);
        controller.scans = c.scans;
        controller.installed = c.installed;
        controller.workerResult = c.result;
        w->onTimer();
        EXPECT_EQ(w->state, c.state) << c.name;
        EXPECT_EQ(w->messageLabel->getText(), c.message) << c.name;
        EXPECT_EQ(w->quitButton->getText(), c.quit) << c.name;
        EXPECT_FALSE(w->spinner->running) << c.name;
        EXPECT_FALSE(visible(*w->spinner)) << c.name;
        if (c.result > 0) {
            EXPECT_EQ(revisionLabels(*w), (std::vector<std::string>{"1.3.9", c.installed, "DV3A000123"}));
        }
    }
}

// After an update the unit may need a while to come back: the wizard waits 5 s on its own thread
// and looks once more. The test moves the clock by hand once the wizard sleeps.
TEST_F(WizardUpdatingTest, AUnitThatComesBackLateIsWaitedForOnce) {
    struct Case {
        std::deque<bool> scans;
        int32_t state;
        int scansMade;
    } cases[] = {{{false, true}, Bk::kStateSuccess, 2}, {{false, false}, Bk::kStateError, 2}};
    for (const Case& c : cases) {
        FakeController controller;
        controller.scans = {true};
        controller.installed = "1.3.9";
        auto w = makeWizard();
        initWizard(*w, controller);
        w->onAction();
        controller.calls.clear();
        controller.scans = c.scans;
        controller.workerResult = 1;

        Bk::Platform::ScopedClock manual(Bk::Platform::ClockMode::Manual);
        const int64_t before = Bk::Platform::clockNowMicros();
        std::atomic<bool> done{false};
        std::thread mover([&] {
            while (!done) {
                if (Bk::Platform::timedWaiters() > 0) Bk::Platform::advanceClock(std::chrono::milliseconds(5000));
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
        w->onTimer();
        done = true;
        mover.join();
        EXPECT_EQ(Bk::Platform::clockNowMicros() - before, 5'000'000);
        EXPECT_EQ(w->state, c.state);
        EXPECT_EQ(std::count(controller.calls.begin(), controller.calls.end(), "scan"), c.scansMade);
        if (c.state == Bk::kStateError) {
            EXPECT_EQ(w->messageLabel->getText(), errorText(1));
        }
    }
}

TEST_F(WizardTest, TheMessageIsCentredInTheInformationPanel) {
    start();
    struct Case {
        int32_t panelHeight;
        int32_t labelHeight;
        int32_t topMargin;
        int32_t y;
    } cases[] = {
        {71, 33, 0, 19},
        {71, 34, 1, 17},
        // Taller than the panel: the halving is a shift, rounding toward minus infinity.
        {71, 100, 0, -15},
        {71, 100, 1, -16},
    };
    for (const Case& c : cases) {
        wizard->infoPanel->setMinimumSize(0, 0);
        wizard->infoPanel->setSize(570, c.panelHeight);
        wizard->messageLabel->setMinimumSize(0, 0);
        wizard->messageLabel->setSize(520, c.labelHeight);
        wizard->messageLabel->setMargins(0, c.topMargin, 0, 0);
        wizard->onChildrenUpdated();
        EXPECT_EQ(wizard->messageLabel->getPosition().x, 0);
        EXPECT_EQ(wizard->messageLabel->getPosition().y, c.y) << c.labelHeight;
    }
    // A label without height stays where it is.
    wizard->messageLabel->setSize(520, 0);
    wizard->onChildrenUpdated();
    EXPECT_EQ(wizard->messageLabel->getPosition().y, -16);
}

// The wizard in the program's own window with the fake controller behind it and a clock moved by
// hand: clicks reach it through the window system, which stamps them with the clock's time.
class WizardClicksTest : public AppTesting::ModuleTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(start());
        initWizard(*wizard(), fake);
        AppTesting::drainQueue();
        action = pointOn(*wizard()->actionButton);
        about = pointOn(*wizard()->aboutButton);
        fake.calls.clear();
    }
    static void later(int64_t milliseconds) {
        Bk::Platform::advanceClock(std::chrono::milliseconds(milliseconds));
    }
    POINT pointOn(const Bk::Lum::Widget& widget) {
        window()->repaint(); // lays out, as the next tick would
        const Bk::GP::Rect rect = widget.getRect();
        POINT point{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
        ClientToScreen(window()->getHandle(), &point);
        return point;
    }
    // Input as the user gives it; it queues until the wizard's thread takes it.
    static void press(POINT at) {
        Bk::Platform::Windowing::movePointer(at);
        Bk::Platform::Windowing::pressButton(Bk::Platform::Windowing::MouseButton::Left, at);
    }
    static void release(POINT at) {
        Bk::Platform::Windowing::releaseButton(Bk::Platform::Windowing::MouseButton::Left, at);
    }
    static void click(POINT at) {
        press(at);
        release(at);
    }
    static void pump() { Bk::Platform::Windowing::pumpUntilIdle(); }
    // From the connect screen, a deliberate RESCAN that finds the unit.
    void rescanFinds() {
        fake.scans = {false};
        initWizard(*wizard(), fake);
        fake.scans = {true};
        later(1000);
        click(action);
        pump();
        ASSERT_EQ(wizard()->state, Bk::kStateUpdateAvailable);
        fake.calls.clear();
    }
    bool aboutShown() const { return visible(*wizard()->aboutOverlay); }

    Bk::Platform::ScopedClock manual{Bk::Platform::ClockMode::Manual};
    FakeController fake;
    // The action button's place (UPDATE's too, and QUIT's when it stands alone) and About's.
    POINT action{}, about{};
};

TEST_F(WizardClicksTest, TheSecondClickOfADoubleClickDoesNotStartTheUpdate) {
    // The first click finds the unit; the second lands on UPDATE in the same place.
    rescanFinds();
    later(100);
    click(action);
    pump();
    EXPECT_EQ(wizard()->state, Bk::kStateUpdateAvailable);
    EXPECT_EQ(fake.calls, std::vector<std::string>{});

    // The first click hides About; the second lands on UPDATE beneath it.
    later(1000);
    click(about);
    pump();
    ASSERT_TRUE(aboutShown());
    later(1000);
    click(action);
    pump();
    ASSERT_FALSE(aboutShown());
    later(100);
    click(action);
    pump();
    EXPECT_EQ(wizard()->state, Bk::kStateUpdateAvailable);
    EXPECT_EQ(fake.calls, std::vector<std::string>{});
}

TEST_F(WizardClicksTest, TheSecondClickOfADoubleClickDoesNotQuit) {
    // RESCAN finds a unit that is up to date; QUIT, alone now, stands where RESCAN was.
    fake.scans = {true};
    fake.installed = "1.3.9";
    fake.updateAvailable = false;
    later(1000);
    click(action);
    pump();
    ASSERT_EQ(wizard()->state, Bk::kStateUpToDate);
    later(100);
    click(action);
    pump();
    EXPECT_FALSE(app()->isQuitting());
    later(1000);
    click(action);
    pump();
    EXPECT_TRUE(app()->isQuitting());
}

TEST_F(WizardClicksTest, APressMadeBeforeTheScreenChangedDoesNotActOnIt) {
    fake.scans = {true};
    later(1000);
    press(action);
    pump();
    later(1000);
    wizard()->onAction(); // the unit is found while the button is held
    ASSERT_EQ(wizard()->state, Bk::kStateUpdateAvailable);
    fake.calls.clear();
    later(1000);
    release(action);
    pump();
    EXPECT_EQ(wizard()->state, Bk::kStateUpdateAvailable);
    EXPECT_EQ(fake.calls, std::vector<std::string>{});
}

// A scan or the switch into update mode blocks the wizard's thread for seconds; the clicks made
// meanwhile wait in the queue and are not replayed on what the step shows next.
TEST_F(WizardClicksTest, ClicksQueuedWhileAStepBlocksDoNothing) {
    // RESCAN that finds no unit: a second RESCAN made during the search scans no more.
    fake.scans = {false};
    fake.whileBusy = [this] {
        later(1000);
        click(action);
        later(1000);
    };
    later(1000);
    click(action);
    pump();
    EXPECT_EQ(fake.calls, std::vector<std::string>{"scan"});

    // UPDATE: About clicked during the wait for update mode stays closed.
    rescanFinds();
    fake.whileBusy = [this] {
        later(1000);
        click(about);
        later(4000);
    };
    later(1000);
    click(action);
    pump();
    EXPECT_EQ(wizard()->state, Bk::kStateUpdating);
    EXPECT_FALSE(aboutShown());
    // While the update runs, About opens.
    later(1000);
    click(about);
    pump();
    EXPECT_TRUE(aboutShown());
}

TEST_F(WizardClicksTest, AClickMadeDuringTheWaitForTheUpdatedUnitDoesNothing) {
    rescanFinds();
    later(1000);
    click(action);
    pump();
    ASSERT_EQ(wizard()->state, Bk::kStateUpdating);
    fake.scans = {false, true};
    fake.installed = "1.3.9";
    fake.workerResult = 1;
    // The wizard sleeps 5 s before it looks again; the user clicks About meanwhile.
    std::atomic<bool> done{false};
    std::thread user([&] {
        bool clicked = false;
        while (!done) {
            if (Bk::Platform::timedWaiters() > 0) {
                if (!std::exchange(clicked, true)) click(about);
                later(5000);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    wizard()->onTimer();
    done = true;
    user.join();
    ASSERT_EQ(wizard()->state, Bk::kStateSuccess);
    pump();
    EXPECT_FALSE(aboutShown());
}

TEST_F(WizardClicksTest, AClickOnTheScreenActsOnceTheDoubleClickTimeHasPassed) {
    const int64_t doubleClickTime = GetDoubleClickTime();
    struct Case {
        int64_t after; // ms after the screen changed
        bool acts;
    } cases[] = {{0, false}, {doubleClickTime, false}, {doubleClickTime + 1, true}, {5000, true}};
    for (const Case& c : cases) {
        rescanFinds();
        later(c.after);
        click(action);
        pump();
        EXPECT_EQ(wizard()->state, c.acts ? Bk::kStateUpdating : Bk::kStateUpdateAvailable) << c.after;
        EXPECT_EQ(fake.calls.size(), c.acts ? 2u : 0u) << c.after;
    }
    // About is no button of the screen: it opens at once.
    rescanFinds();
    click(about);
    pump();
    EXPECT_TRUE(aboutShown());
}

} // namespace
