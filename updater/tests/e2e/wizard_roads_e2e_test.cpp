// The roads a user may take by accident through the real program: clicks that come too soon, and
// the About overlay's place.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "e2e_support.h"

namespace {

using namespace E2E;

// The About button (the maker's logo in the title) and a point of the overlay outside its panel.
constexpr int kAboutX = 594, kAboutY = 28, kOverlayX = 20, kOverlayY = 20;

class WizardRoadsE2E : public UpdaterE2E {
protected:
    // The window's pixels once the About overlay covers it and its drawing has settled.
    X11::Image aboutShown() {
        auto& x = driver->client();
        X11::Image previous;
        for (auto end = std::chrono::steady_clock::now() + kStart; std::chrono::steady_clock::now() < end;) {
            X11::Image now = x.image(driver->window());
            // The overlay darkens the wizard's light corner by half.
            const bool darkened = !now.empty() && (now.at(1, 1) & 0xFF) < 0x90;
            if (darkened && now.pixels == previous.pixels) return now;
            previous = std::move(now);
            std::this_thread::sleep_for(15ms);
        }
        return {};
    }
};

TEST_F(WizardRoadsE2E, ADoubleClickOnRescanFindsTheUnitAndStartsNothing) {
    // The double-click time is the program's, so its clock runs at the real rate here.
    clockRate = "1";
    control("unplugged");
    Process* p;
    ASSERT_EQ(startAndLook(p), Screen::Connect);
    control("");
    ASSERT_TRUE(driver->press(Driver::Which::Action, 2));
    // The first click finds the unit; the second lands on UPDATE, in the same place.
    ASSERT_EQ(driver->waitFor({Screen::UpdateAvailable, Screen::Updating, Screen::BootFailed, Screen::Success,
                               Screen::Error},
                              kStart),
              Screen::UpdateAvailable);
    EXPECT_EQ(driver->waitFor({Screen::Updating, Screen::BootFailed, Screen::Success, Screen::Error}, 2s),
              Screen::None)
        << "the update started";
    quitAndExpectEnd(*p);
    expectUnit(kOld);
}

TEST_F(WizardRoadsE2E, TheAboutPanelIsCentred) {
    Process* p;
    ASSERT_EQ(startAndLook(p), Screen::UpdateAvailable);
    driver->client().click(driver->window(), kAboutX, kAboutY);
    const X11::Image image = aboutShown();
    ASSERT_FALSE(image.empty()) << "the About overlay did not show";
    X11::writePng((screens / "about.png").string(), image);
    // The panel is what the overlay leaves light.
    int left = image.width, right = -1, top = image.height, bottom = -1;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if ((image.at(x, y) & 0xFF) > 0xA0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    ASSERT_GE(right, left) << "no panel";
    const int gapLeft = left, gapRight = image.width - 1 - right;
    const int gapTop = top, gapBottom = image.height - 1 - bottom;
    EXPECT_LE(std::abs(gapLeft - gapRight), 1) << "left " << gapLeft << ", right " << gapRight;
    EXPECT_LE(std::abs(gapTop - gapBottom), 1) << "top " << gapTop << ", bottom " << gapBottom;

    // A click on the overlay hides it; the wizard goes on.
    driver->client().click(driver->window(), kOverlayX, kOverlayY);
    quitAndExpectEnd(*p);
}

} // namespace
