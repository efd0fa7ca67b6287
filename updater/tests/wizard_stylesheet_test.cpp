// The program's own stylesheet on the running wizard: it loads without a single report, every
// widget it gives a picture finds it with the stylesheet's frame count, and the screens' attributes
// pick the frames they stand for.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "app_test_support.h"
#include "lum/src/init_lum.h"
#include "lum/src/manager_container.h"
#include "lum/src/style.h"
#include "uia/monolith/src/font.h"
#include "uia/monolith/src/picture.h"

namespace {

using namespace AppTesting;
using namespace Bk;

// The resolved look of one widget in its current state; a frame of -1 and a null picture or font
// mean that nothing was resolved.
struct Look {
    std::shared_ptr<const UIA::Picture> picture;
    int32_t frame = -1;
    const UIA::Font* font = nullptr;
};

// Fetches the widget's style data from the registry and applies the text-picture style, then reads
// the picture, the animation index and the font as each applies in the widget's current state. The
// picture is built at scale 1.0 only when the lazy picture has a function, so a widget the
// stylesheet gives no picture keeps a null one.
Look lookOf(const Lum::Widget& widget) {
    Lum::StyleData& data = Lum::getManagerContainer()->getRegistry().getStyleData(widget);
    data.applyTextPictureStyle();
    Look look;
    const Lum::LazyPicture lazy = Lum::Style::getStateValue(data, data.picture);
    if (lazy.hasFunction()) look.picture = lazy.get(1.0f);
    look.frame = Lum::Style::getStateValue(data, data.animationIndex);
    look.font = Lum::Style::getStateValue(data, data.fonts);
    return look;
}

// Every test starts the module and drains the queue first, so the wizard's first layout and styles
// have settled before any look is read.
class WizardStylesheetTest : public ModuleTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(start());
        w = wizard();
        ASSERT_NE(w, nullptr);
        drainQueue();
    }
    // Calls one screen method through the member pointer, then drains the queue so the new
    // attributes reach the style data before lookOf reads it.
    void show(void (UpdateWizardMainWidget::*screen)()) {
        (w->*screen)();
        drainQueue();
    }
    UpdateWizardMainWidget* w = nullptr;
};

TEST_F(WizardStylesheetTest, EveryPictureAndFontResolves) {
    // The about screen is shown first, so aboutPanel and aboutTitle are read while that screen is
    // up.
    w->showAbout();
    drainQueue();
    struct Expected {
        const Lum::Widget* widget;
        uint32_t frames;
    } pictures[] = {
        {w->titlePanel.get(), 1},      {w->aboutButton.get(), 1},    {w->bodyPanel.get(), 1},
        {w->infoPanel.get(), 3},       {w->infoIcon.get(), 2},       {w->spinner.get(), 12},
        {w->actionButton.get(), 7},    {w->quitButton.get(), 7},     {w->firmwarePanel.get(), 1},
        {w->newestValue.get(), 4},     {w->installedValue.get(), 4}, {w->serialValue.get(), 4},
        {w->deviceImage.get(), 1},     {w->aboutPanel.get(), 1},
    };
    // ASSERT rather than EXPECT: a null picture would be dereferenced on the next line. The
    // spinner, for one, must report 12 animations.
    for (const Expected& e : pictures) {
        const Look look = lookOf(*e.widget);
        ASSERT_NE(look.picture, nullptr) << e.widget->getId();
        // A picture without "animations" is one frame.
        EXPECT_EQ(std::max(look.picture->getAnimations(), 1u), e.frames) << e.widget->getId();
    }
    // Each pointer is cast to the common base so that the braced list deduces a single element
    // type.
    for (const Lum::Widget* text : {static_cast<const Lum::Widget*>(w->messageLabel.get()),
                                    static_cast<const Lum::Widget*>(w->actionButton.get()),
                                    static_cast<const Lum::Widget*>(w->newestValue.get()),
                                    static_cast<const Lum::Widget*>(w->aboutTitle.get())}) {
        const Look look = lookOf(*text);
        ASSERT_NE(look.font, nullptr) << text->getId();
        EXPECT_EQ(look.font->getName(), "raldo.ttf") << text->getId();
    }
    EXPECT_EQ(toolkitErrors, std::vector<std::string>{});
}

// Each case gives the frame that infoPanel, infoIcon and installedValue should show on that
// screen; "success", for one, expects 1, 0 and 1.
TEST_F(WizardStylesheetTest, TheScreensPickTheirFrames) {
    struct Case {
        const char* name;
        void (UpdateWizardMainWidget::*screen)();
        int32_t background, icon, installed;
    } cases[] = {
        {"update available", &UpdateWizardMainWidget::showUpdateAvailableScreen, 2, 1, 2},
        {"updating", &UpdateWizardMainWidget::showProgressScreen, 2, 1, 0},
        {"success", &UpdateWizardMainWidget::showSuccessScreen, 1, 0, 1},
        {"error", &UpdateWizardMainWidget::showErrorScreen, 0, 1, 1},
    };
    for (const Case& c : cases) {
        show(c.screen);
        EXPECT_EQ(lookOf(*w->infoPanel).frame, c.background) << c.name;
        EXPECT_EQ(lookOf(*w->infoIcon).frame, c.icon) << c.name;
        EXPECT_EQ(lookOf(*w->installedValue).frame, c.installed) << c.name;
        // The serial display stays on frame 0 on every one of the four screens.
        EXPECT_EQ(lookOf(*w->serialValue).frame, 0) << c.name;
    }
    // The "step" attribute selects a spinner frame directly: "S7" must give frame 7.
    w->spinner->setAttribute("step", "S7");
    drainQueue();
    EXPECT_EQ(lookOf(*w->spinner).frame, 7);
    EXPECT_EQ(toolkitErrors, std::vector<std::string>{});
}

// The shared_ptr comparisons check that the very same picture object is in use. The action button
// holds the focused picture on the update-available and boot-failed screens, and on the error
// screen that picture moves to QUIT while the action button takes the plain one.
TEST_F(WizardStylesheetTest, TheFocusLookFollowsTheScreen) {
    show(&UpdateWizardMainWidget::showUpdateAvailableScreen);
    const auto focused = lookOf(*w->actionButton).picture;
    const auto plain = lookOf(*w->quitButton).picture;
    ASSERT_NE(focused, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_NE(focused, plain);
    show(&UpdateWizardMainWidget::showBootFailedScreen);
    EXPECT_EQ(lookOf(*w->actionButton).picture, focused);
    show(&UpdateWizardMainWidget::showErrorScreen);
    EXPECT_EQ(lookOf(*w->quitButton).picture, focused);
    EXPECT_EQ(lookOf(*w->actionButton).picture, plain);
}

} // namespace
