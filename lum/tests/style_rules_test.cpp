// Rule building and the toolkit around it: the default stylesheet and the application's one,
// resources by name, pictures and fonts made from declarations. The test program links the
// resources of tests/resources/manifest.txt.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "bkplatform/system.h"
#include "common/diagnostics.h"
#include "common/file_path.h"
#include "common/volume_info.h"
#include "lum/src/app.h"
#include "lum/src/init_lum.h"
#include "lum/src/manager_container.h"
#include "lum/src/style_parser.h"
#include "lum/src/style_sheet.h"
#include "style_test_support.h"
#include "uia/monolith/src/app_module.h"
#include "uia/monolith/src/font.h"
#include "uia/monolith/src/picture.h"

namespace {

using namespace Bk::Lum;
using Test::ErrorLog;
using Test::FakePane;
using Test::FakeWidget;

class StyleRulesTest : public ::testing::Test {
protected:
    // Members are constructed before this body runs, so the test module and the error log already
    // exist when init() is called, and they are destroyed only after the destructor's shutdown().
    StyleRulesTest() {
        init();
        root.pane = &pane;
        pane.root = &root;
        // add() returns the child and copies the parent's pane at call time, so root.pane must be
        // set first. This nests body under root and title under body, and all three then report
        // the fixture's pane.
        root.add(body).add(title);
    }
    ~StyleRulesTest() override {
        // Development mode is switched off after shutdown() so that a test that turned it on
        // leaves no trace for the next fixture.
        shutdown();
        setDevelopmentMode(false);
    }

    // This is the stylesheet of the registry's default entry, which serves panes that have no
    // stylesheet of their own.
    StyleSheet& defaultSheet() { return getManagerContainer()->getRegistry().getDefaultEntry().styleSheet; }

    // Loads into a stylesheet of the pane's own.
    void load(const char* text) {
        // Each call points the pane at the same fixture sheet, so a second load in one test goes
        // into that sheet again rather than into a fresh one.
        pane.styleSheet = &sheet;
        sheet.loadFromString(text);
    }

    // The typed null default both picks the property type T and is what comes back when no rule
    // gives the property, so a nullptr result means "not set".
    template <class T> const T* read(const StyleWidgetView& widget, const char* name) {
        return StyleWidgetView::getStyleProperty<T>(widget, name, static_cast<const T*>(nullptr));
    }

    // A null result means either that no rule gives a picture, or that the lazy picture yields
    // none at scale 1, as it does for "image: no" or a file that cannot be loaded.
    std::shared_ptr<const Bk::UIA::Picture> picture(const StyleWidgetView& widget) {
        const LazyPicture* lazy = read<LazyPicture>(widget, "picture");
        return lazy ? lazy->get(1.0f) : nullptr;
    }

    // This counts the entries stored under a property name in the fixture sheet, and gives 0 when
    // the name has no entries at all.
    size_t entryCount(const char* name) {
        const StyleSheet::tEntries* entries = sheet.findEntries(name);
        return entries ? entries->size() : 0;
    }

    Bk::Lum::Test::TestModule module;
    ErrorLog log;
    StyleSheet sheet;
    FakePane pane;
    // Selectors in the tests address these by class and id, for example "Bar#root", "Bar.panel"
    // for body, whose style is panel, and "Label#title".
    FakeWidget root{"Bar", "root"};
    FakeWidget body{"Bar", "body", "panel"};
    FakeWidget title{"Label", "title"};
};

TEST_F(StyleRulesTest, ASecondStartUpIsAnAssertion) {
    // Throw-on-assertion is on only around the repeated init() and is reset before the check, so
    // the library stays initialised for the destructor's shutdown().
    Bk::GP::setThrowOnAssertion(true);
    EXPECT_THROW(init(), Bk::GP::Assertion::exception);
    Bk::GP::setThrowOnAssertion(false);
    EXPECT_TRUE(isInitialised());
}

// The pane's styleSheet is still null here, so every value below comes from the built-in rules of
// the default entry.
TEST_F(StyleRulesTest, TheBuiltInRulesServePanesWithoutAStylesheet) {
    EXPECT_EQ(*read<uint32_t>(title, "background-color"), 0xFFC0C0C0u);
    EXPECT_EQ(*read<uint32_t>(title, "background-border-color"), 0xFF808080u);
    EXPECT_EQ(*read<uint32_t>(title, "foreground-color"), 0xFF000000u);
    EXPECT_EQ(*read<uint32_t>(body, "background-color"), 0xFF202020u);
    EXPECT_EQ(read<int32_t>(body, "margin"), nullptr);
    pane.hover = &title;
    EXPECT_EQ(*read<uint32_t>(title, "background-color"), 0xFFD0D0D0u);
    // Hover is still set on title, so this checks that a press with the left button held overrides
    // the hover colour (0xFFB0B0B0 instead of 0xFFD0D0D0).
    pane.pressed = &title;
    pane.leftButtonDown = true;
    EXPECT_EQ(*read<uint32_t>(title, "background-color"), 0xFFB0B0B0u);
    EXPECT_EQ(log.messages, std::vector<std::string>{});
}

TEST_F(StyleRulesTest, TheApplicationsStylesheetReplacesTheBuiltInOnesOnce) {
    App app;
    app.setStyleSheet("FirmwareUpdaterStyles.txt");
    EXPECT_EQ(log.messages, std::vector<std::string>{});
    FakeWidget button("Button", "FirmwareUpdaterButtonAction");
    body.add(button);
    EXPECT_EQ(*read<uint32_t>(button, "foreground-color"), 0xE6102331u);
    // After the application's sheet is loaded, the built-in title background is gone, which shows
    // that the built-in rules were replaced and not merged.
    EXPECT_EQ(read<uint32_t>(title, "background-color"), nullptr);

    // Naming it again loads nothing: rules put in its place meanwhile stay.
    defaultSheet().loadFromString("Button { foreground-color: #000001 }");
    app.setStyleSheet("FirmwareUpdaterStyles.txt");
    // The six-digit colour #000001 reads back with a full alpha byte added, 0xFF000001, which
    // proves the rule loaded between the two calls is still in force.
    EXPECT_EQ(*read<uint32_t>(button, "foreground-color"), 0xFF000001u);
}

TEST_F(StyleRulesTest, AStylesheetThatCannotBeReadLeavesTheRulesInForce) {
    App app;
    app.setStyleSheet("Utf16Styles.txt");
    app.setStyleSheet("Missing.txt");
    EXPECT_EQ(log.messages,
              (std::vector<std::string>{
                  "Stylesheet error: :0 - Unsupported buffer encoding",
                  "Lum::ManagerContainer::getResourceStream - can't load linked resource Missing.txt"}));
    EXPECT_EQ(*read<uint32_t>(title, "background-color"), 0xFFC0C0C0u);
    EXPECT_EQ(read<int32_t>(title, "width"), nullptr);
}

TEST_F(StyleRulesTest, RelativeImportsComeFromTheStylesheetResources) {
    load("@import url('Imported.txt');\n@import url('NotThere.txt');");
    FakeWidget imported("Label", "imported");
    body.add(imported);
    EXPECT_EQ(*read<int32_t>(imported, "width"), 11);
    EXPECT_EQ(
        log.messages,
        (std::vector<std::string>{
            "Lum::ManagerContainer::getResourceStream - can't load linked resource NotThere.txt",
            "Stylesheet error: :2 - PARSER ERROR at line 2: Failed to import stylesheet NotThere.txt"}));
    // A name whose import failed is still recorded among the import names.
    EXPECT_EQ(sheet.getImportNames(), (std::set<std::string>{"Imported.txt", "NotThere.txt"}));
}

TEST_F(StyleRulesTest, DevelopmentModeReadsTheSkinFolder) {
    // The counter together with the process id gives each run and each process its own temporary
    // folder.
    static std::atomic<int> counter{0};
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("lum_skin_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(folder / "skin" / "stylesheets" / "nested");
    std::ofstream(folder / "skin" / "stylesheets" / "nested" / "mine.txt") << "Label { width: 3 }";
    // The real temporary path is given a "C:" prefix and passed through FilePath, so that it takes
    // the Windows form the fake current directory and the expected error text use.
    const std::string windowsFolder = Bk::GP::FilePath("C:" + folder.string() + "/").wholePath();
    Bk::Platform::setFakeCurrentDirectory(std::u16string(windowsFolder.begin(), windowsFolder.end()));
    // Folders are looked for on the listed volumes, which the base library's start-up lists.
    ASSERT_TRUE(Bk::GP::VolumeInfo::init());
    setDevelopmentMode(true);

    App app;
    app.setStyleSheet("nested/mine.txt");
    app.setStyleSheet("absent.txt");
    // The stylesheets were already read by setStyleSheet, so the volumes, the fake directory and
    // the folder can be torn down before the checks.
    Bk::GP::VolumeInfo::shutdown();
    Bk::Platform::setFakeCurrentDirectory(std::nullopt);
    std::filesystem::remove_all(folder);

    EXPECT_EQ(getManagerContainer()->getResourceMode(), ManagerContainer::kModeFolder);
    EXPECT_EQ(*read<int32_t>(title, "width"), 3);
    // A name that is missing from the skin folder is looked up as <current
    // directory>skin\stylesheets\<name>, and that full path appears in the message.
    EXPECT_EQ(log.messages,
              std::vector<std::string>{"Lum::ManagerContainer::getResourceStream - can't find resource: " +
                                       windowsFolder + "skin\\stylesheets\\absent.txt"});
}

TEST_F(StyleRulesTest, WithoutASkinFolderDevelopmentModeUsesTheLinkedResources) {
    // When this directory does not exist, turning development mode on still leaves resources in
    // linked mode, as the check on getResourceMode() below confirms.
    Bk::Platform::setFakeCurrentDirectory(u"C:\\no\\such\\folder\\");
    ASSERT_TRUE(Bk::GP::VolumeInfo::init());
    setDevelopmentMode(true);
    App app;
    app.setStyleSheet("FirmwareUpdaterStyles.txt");
    Bk::GP::VolumeInfo::shutdown();
    Bk::Platform::setFakeCurrentDirectory(std::nullopt);
    EXPECT_EQ(getManagerContainer()->getResourceMode(), ManagerContainer::kModeLinked);
    EXPECT_EQ(log.messages, std::vector<std::string>{});
}

TEST_F(StyleRulesTest, FixedMarginsAndFramesGoWithThePicture) {
    load("Label { image: url('strip.png'); animations: 7; fixed: 5; fixed-top: 2px }\n"
         "Bar.panel { image: url('strip.png'); animations: 7; fixed-left: 1; fixed-right: 3 }");
    const auto label = picture(title);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getAnimationFrameHeight(), 33);
    EXPECT_EQ(label->getAnimationFrameWidth(), 20);
    // Here "fixed: 5" sets all four margins and the later "fixed-top: 2px" overrides only the top
    // one, which gives top 2 and bottom, left and right 5.
    EXPECT_EQ(std::vector<int32_t>({label->getFixedTop(), label->getFixedBottom(), label->getFixedLeft(),
                                    label->getFixedRight()}),
              (std::vector<int32_t>{2, 5, 5, 5}));
    EXPECT_EQ(label->getFixedFlags(), 3u);

    const auto panel = picture(body);
    ASSERT_NE(panel, nullptr);
    // The panel's fixed properties differ from the label's, so the same file yields a separate
    // picture.
    EXPECT_NE(panel, label);
    // Only fixed-left and fixed-right are given for the panel, so its flags are exactly the
    // horizontal one.
    EXPECT_EQ(panel->getFixedFlags(), Bk::UIA::PictureProperties::kFixedHorizontal);
    EXPECT_EQ(std::vector<int32_t>({panel->getFixedLeft(), panel->getFixedRight()}),
              (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(log.messages, std::vector<std::string>{});
}

TEST_F(StyleRulesTest, EverySelectorOfAStatementGetsThePicture) {
    load("Label#title, Bar.panel { image: url('strip.png'); animations: 7 }\n"
         "Bar#root { image: url('strip.png') }\n"
         "Bar#root:over { image: no }");
    // The three statements have four selectors between them, so picture and image get 4 entries
    // each, while animations comes only from the first statement's 2 selectors.
    EXPECT_EQ(entryCount("picture"), 4u);
    EXPECT_EQ(entryCount("image"), 4u);
    EXPECT_EQ(entryCount("animations"), 2u);
    const auto label = picture(title);
    ASSERT_NE(label, nullptr);
    // One name with the same properties is one picture.
    EXPECT_EQ(picture(body), label);
    EXPECT_NE(picture(root), nullptr);
    EXPECT_NE(picture(root), label);
    // The word "no" hides a picture that a less specific rule gives.
    pane.hover = &root;
    const LazyPicture* hidden = read<LazyPicture>(root, "picture");
    ASSERT_NE(hidden, nullptr);
    EXPECT_FALSE(hidden->hasFunction());
    EXPECT_EQ(hidden->get(1.0f), nullptr);
}

TEST_F(StyleRulesTest, MissingPicturesAreReportedOnlyAtScaleOne) {
    load("Label { image: url('strip.png') }\nBar { image: url('nothing.png') }");
    const LazyPicture* lazy = read<LazyPicture>(title, "picture");
    ASSERT_NE(lazy, nullptr);
    // No "@2x" file: the 1x picture is resampled, and the missing file is no error.
    const auto doubled = lazy->get(2.0f);
    ASSERT_NE(doubled, nullptr);
    EXPECT_EQ(doubled->getWidth(), 2 * lazy->get(1.0f)->getWidth());
    // A second request at the same scale returns the same picture object.
    EXPECT_EQ(lazy->get(2.0f), doubled);
    EXPECT_EQ(log.messages, std::vector<std::string>{});
    // Body is a Bar, so it gets the rule naming nothing.png; requesting it at scale 1 is what logs
    // the failure.
    EXPECT_EQ(picture(body), nullptr);
    EXPECT_EQ(log.messages,
              std::vector<std::string>{
                  "Lum::ManagerContainer::getResourceStream - can't load linked resource nothing.png"});
}

TEST_F(StyleRulesTest, Displacements) {
    load("Label { relative-left: 3; relative-top: 4px; foreground-relative-top: 2 }\n"
         "Bar { relative-left: 1.5; foreground-relative-left: 50% }");
    EXPECT_EQ(*read<Bk::GP::Point>(title, "picture-displacement"), (Bk::GP::Point{3, 4}));
    EXPECT_EQ(*read<Bk::GP::Point>(title, "text-displacement"), (Bk::GP::Point{0, 2}));
    // The Label rule does not reach body, and its Bar rule, which only has 1.5 and 50%, yields
    // neither displacement.
    EXPECT_EQ(read<Bk::GP::Point>(body, "picture-displacement"), nullptr);
    EXPECT_EQ(read<Bk::GP::Point>(body, "text-displacement"), nullptr);
}

TEST_F(StyleRulesTest, FixedMarginsAndDisplacementsStayWithinTheGeometryLimit) {
    load("Label { image: url('strip.png'); fixed-top: 2147483647; fixed-left: -2147483647;"
         " relative-left: 2147483647; foreground-relative-top: -2147483647 }");
    const auto label = picture(title);
    ASSERT_NE(label, nullptr);
    // Both fixed margins and both displacements are clamped to plus or minus kStyleGeometryLimit,
    // and each axis that no declaration names stays 0.
    EXPECT_EQ(label->getFixedTop(), kStyleGeometryLimit);
    EXPECT_EQ(label->getFixedLeft(), -kStyleGeometryLimit);
    EXPECT_EQ(*read<Bk::GP::Point>(title, "picture-displacement"), (Bk::GP::Point{kStyleGeometryLimit, 0}));
    EXPECT_EQ(*read<Bk::GP::Point>(title, "text-displacement"), (Bk::GP::Point{0, -kStyleGeometryLimit}));
}

TEST_F(StyleRulesTest, FontsAreMadePerStatement) {
    load("Label#title { font-size: 12 }\n"
         "Bar#body { font-size: 13 }\n"
         "Bar#root { font-name: url('raldo.ttf'); font-size: 15; font-style: bold; font-style: underline;"
         " font-hinting: true }\n"
         "Label { font-family: Sans; font-size: 9 }");
    // The default font at the default size is no font entry: the less specific rule serves.
    const Bk::UIA::Font* const* titleFont = read<const Bk::UIA::Font*>(title, "font");
    ASSERT_NE(titleFont, nullptr);
    // The entry exists but holds a null font, because size 12 is the default size that the
    // StyleData test below also shows.
    EXPECT_EQ(*titleFont, nullptr);

    const Bk::UIA::Font* bodyFont = *read<const Bk::UIA::Font*>(body, "font");
    ASSERT_NE(bodyFont, nullptr);
    EXPECT_EQ(bodyFont->getResourceId(), 1);
    EXPECT_EQ(bodyFont->getBaseSize(), 13);

    const Bk::UIA::Font* rootFont = *read<const Bk::UIA::Font*>(root, "font");
    ASSERT_NE(rootFont, nullptr);
    EXPECT_EQ(rootFont->getName(), "raldo.ttf");
    EXPECT_EQ(rootFont->getResourceId(), 0);
    EXPECT_EQ(rootFont->getBaseSize(), 15);
    EXPECT_TRUE(rootFont->isUnderlined());
    EXPECT_TRUE(rootFont->isHinting());
    // Three statements make a font entry, namely Bar#body, Bar#root and Label; Label#title, at the
    // default, makes none.
    EXPECT_EQ(entryCount("font"), 3u);
    EXPECT_EQ(log.messages, std::vector<std::string>{});

    // A rule giving only a size makes a whole font, which replaces a less specific rule's face.
    load("Label { font-name: url('raldo.ttf'); font-size: 13 }\nLabel#title { font-size: 14 }");
    // Title now matches both Label rules, and the Label#title rule, which has only a size, gives
    // resource id 1 and size 14 instead of raldo.ttf.
    const Bk::UIA::Font* replaced = *read<const Bk::UIA::Font*>(title, "font");
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(replaced->getResourceId(), 1);
    EXPECT_EQ(replaced->getBaseSize(), 14);
}

TEST_F(StyleRulesTest, StyleDataOfTheRegistry) {
    load("Label { foreground-color: #102030 }");
    ManagerContainer::Registry& registry = getManagerContainer()->getRegistry();
    StyleData& data = registry.getStyleData(title);
    // The registry returns the same StyleData object for the same widget until that widget's data
    // is erased.
    EXPECT_EQ(&registry.getStyleData(title), &data);
    EXPECT_EQ(data.widget, &title);
    ASSERT_NE(data.defaultFont, nullptr);
    EXPECT_EQ(data.defaultFont->getBaseSize(), 12);
    data.applyTextPictureStyle();
    EXPECT_EQ(Style::getColor(data, 2, false, 0), 0xFF102030u);
    registry.eraseStyleData(title);
    // After erasing, the lookup builds new data for title, and its colour list is empty until a
    // style is applied again.
    EXPECT_EQ(registry.getStyleData(title).colors[2].size(), 0u);
}

// The wizard's stylesheet: every statement parses, and the attribute and state rules choose the
// frames and colours the wizard's screens rely on.
TEST_F(StyleRulesTest, TheWizardStylesheet) {
    // BK_WIZARD_STYLESHEET is the path of the wizard's stylesheet on disk; it is read whole and in
    // binary so that the newline counts below match the file exactly.
    std::ifstream file(BK_WIZARD_STYLESHEET, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    {
        // The parser is kept in its own scope, so it is gone before the application loads the same
        // sheet as a linked resource.
        StyleParser2 parser;
        EXPECT_TRUE(parser.processString(text));
        EXPECT_EQ(parser.getConstants().size(), 17u);
    }
    App app;
    app.setStyleSheet("FirmwareUpdaterStyles.txt");
    EXPECT_EQ(log.messages, std::vector<std::string>{});

    FakeWidget main("Bar", "main", "FirmwareUpdaterMainWidget");
    FakeWidget info("Bar", "FirmwareUpdaterInfoPanel");
    FakeWidget wheel("Bar", "FirmwareUpdaterSpinningProgressWheel");
    FakeWidget button("Button", "FirmwareUpdaterButtonAction");
    FakeWidget installed("Label", "value", "FirmwareUpdaterInstalledFirmwareRevisionValue");
    FakeWidget serial("Label", "serial", "FirmwareUpdaterSerialNumberValue");
    FakeWidget about("Label", "FirmwareUpdaterAboutTitle");
    // Main becomes the pane's root, and its pane is set before the children are added so that each
    // child copies it.
    main.pane = &pane;
    pane.root = &main;
    for (FakeWidget* child : {&info, &wheel, &button, &installed, &serial, &about})
        main.add(*child);
    // This applies the text and picture style and returns the state value chosen for the widget's
    // animation index, that is, the frame number.
    auto frame = [this](const FakeWidget& widget) {
        StyleData& data = getManagerContainer()->getRegistry().getStyleData(widget);
        data.applyTextPictureStyle();
        return Style::getStateValue(data, data.animationIndex);
    };
    // The registry keeps style data for each widget, so the widget is forgotten after each change,
    // and the next lookup then sees the new attribute.
    auto changeAttribute = [](FakeWidget& widget, const char* name, const char* value) {
        widget.attributes[name] = value;
        getManagerContainer()->getRegistry().forgetWidget(widget);
    };

    EXPECT_EQ(*read<int32_t>(main, "width"), 628);
    // Where the value came from, for reports.
    const StyleEntry* width = Style::resolveEntry(main, "width");
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->record.source, "FirmwareUpdaterStyles.txt");
    // Only the declaration offset is asserted, because find() starting from npos also returns
    // npos, so a missing rule fails the same assertion.
    const size_t rule = text.find("*.FirmwareUpdaterMainWidget {");
    const size_t declaration = text.find("width:", rule);
    ASSERT_NE(declaration, std::string::npos);
    EXPECT_EQ(width->record.line, 1 + std::count(text.begin(), text.begin() + rule, '\n'));
    EXPECT_EQ(width->declaration.line, 1 + std::count(text.begin(), text.begin() + declaration, '\n'));
    EXPECT_EQ(*read<uint32_t>(main, "background-color"), 0xFFF2F2F2u);

    changeAttribute(info, "background", "ok");
    EXPECT_EQ(frame(info), 1);
    changeAttribute(info, "background", "info");
    EXPECT_EQ(frame(info), 2);

    changeAttribute(installed, "state", "fail");
    EXPECT_EQ(frame(installed), 2);
    changeAttribute(serial, "state", "fail");
    EXPECT_EQ(frame(serial), 0);

    changeAttribute(wheel, "step", "S7");
    EXPECT_EQ(frame(wheel), 7);

    EXPECT_EQ(*read<std::string>(button, "image"), "button_forward_FU.png");
    changeAttribute(button, "hasFocus", "true");
    EXPECT_EQ(*read<std::string>(button, "image"), "button_forward_focus_FU.png");
    pane.hover = &button;
    EXPECT_EQ(frame(button), 4);
    StyleData& buttonData = getManagerContainer()->getRegistry().getStyleData(button);
    EXPECT_EQ(Style::getColor(buttonData, 2, false, 0), 0xFF46647Au);
    button.flags |= 0x40;
    EXPECT_EQ(frame(button), 5);
    button.flags &= ~0x40u;
    pane.hover = nullptr;
    pane.focus = &button;
    EXPECT_EQ(frame(button), 6);
    pane.focus = nullptr;
    button.flags &= ~0x20u;
    EXPECT_EQ(frame(button), 6);
    EXPECT_EQ(Style::getColor(buttonData, 2, false, 0), 0xFFB6C3CBu);

    EXPECT_EQ((*read<const Bk::UIA::Font*>(about, "font"))->getBaseSize(), 16);
    changeAttribute(about, "titleLength", "large");
    // With titleLength set to large, the about title's font changes from base size 16 to raldo.ttf
    // at size 14.
    EXPECT_EQ((*read<const Bk::UIA::Font*>(about, "font"))->getName(), "raldo.ttf");
    EXPECT_EQ((*read<const Bk::UIA::Font*>(about, "font"))->getBaseSize(), 14);
    EXPECT_EQ(log.messages, std::vector<std::string>{});
}

} // namespace
