// The toolkit's start-up and its resources: linked resources and the development "skin" folder,
// the picture and font caches, error reports.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bkplatform/devices.h"
#include "bkplatform/diagnostics.h"
#include "bkplatform/system.h"
#include "common/allocators.h"
#include "common/file_types.h"
#include "common/text.h"
#include "common/volume_info.h"
#include "lum/src/init_lum.h"
#include "lum/src/manager_container.h"
#include "style_test_support.h"
#include "uia/monolith/src/font.h"
#include "uia/monolith/src/picture.h"

namespace Bk::Lum {
namespace {

namespace fs = std::filesystem;

// The POSIX path is rewritten under the fake drive C, for example "/tmp/bk_lum_ab/skin" becomes
// "C:\tmp\bk_lum_ab\skin". This is how the toolkit reports the paths the tests compare against.
std::string win32(const fs::path& posix) {
    std::string out = "C:" + posix.string();
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

TEST(ToolkitStartTest, StartUpHoldsTheRegionPoolAndShutDownGivesItBack) {
    // init takes one reference on the region allocator and shutdown must give exactly that one
    // back, so counts are compared with the value before start-up.
    const uint32_t before = Bk::GP::allocatorB::references();
    init();
    EXPECT_TRUE(isInitialised());
    EXPECT_NE(getManagerContainer(), nullptr);
    EXPECT_NE(getDefaultStyleSheet(), nullptr);
    EXPECT_EQ(Bk::GP::allocatorB::references(), before + 1);
    shutdown();
    EXPECT_FALSE(isInitialised());
    EXPECT_EQ(getManagerContainer(), nullptr);
    EXPECT_EQ(Bk::GP::allocatorB::references(), before);
}

TEST(ToolkitStartDeathTest, ASecondStartUpIsAnAssertion) {
    // The threadsafe style runs the death test in a fresh process. The responder prints the box
    // text to stderr and answers OK, so the assertion box raised by the second init does not wait
    // for input, and the matcher checks the printed text and exit code 1.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Bk::Platform::setMessageBoxResponder([](const Bk::Platform::MessageBoxRecord& box) {
                std::fprintf(stderr, "box [%s]\n", Bk::GP::toNarrowString(box.text).c_str());
                return IDOK;
            });
            init();
            init();
        },
        testing::ExitedWithCode(1), "box \\[Error lum/src/init_lum:27\\]");
}

TEST(ToolkitStartTest, ErrorHandlersAreCalledInOrder) {
    std::vector<std::string> heard;
    // Handlers are cleared first, so "dropped" reaches none. They are cleared again afterwards so
    // later tests start without these lambdas, which capture a local vector.
    Testing::clearErrorHandlers();
    reportError("dropped");
    addErrorHandler([&heard](const std::string& m) { heard.push_back("1 " + m); });
    addErrorHandler([&heard](const std::string& m) { heard.push_back("2 " + m); });
    reportError("x");
    Testing::clearErrorHandlers();
    EXPECT_EQ(heard, (std::vector<std::string>{"1 x", "2 x"}));
}

// A started toolkit over a temporary folder that stands as the working directory on drive C.
class ResourcesTest : public ::testing::Test {
protected:
    // mkdtemp fills in the pattern buffer with a unique folder name. File types, drives and volume
    // info are set up before init, and the fake current directory is the drive-C form of that
    // folder.
    void SetUp() override {
        char pattern[] = "/tmp/bk_lum_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        ASSERT_TRUE(Bk::GP::FileTypeTable::init());
        Bk::Platform::Devices::setDrives({{u'C', 3, true, true}});
        ASSERT_TRUE(Bk::GP::VolumeInfo::init());
        Bk::Platform::setFakeCurrentDirectory(Bk::GP::toWideString(win32(root)));
        init();
    }
    // Teardown runs in reverse order of SetUp. Development mode is switched off so the next test
    // starts from the default.
    void TearDown() override {
        shutdown();
        setDevelopmentMode(false);
        Bk::Platform::setFakeCurrentDirectory(std::nullopt);
        Bk::GP::VolumeInfo::shutdown();
        Bk::Platform::Devices::resetDrives();
        Bk::GP::FileTypeTable::clear();
        fs::remove_all(root);
    }
    // The skin has pictures/dot.png, an @2x variant, pictures/sub/dot.png without one, a
    // stylesheet and a font. It copies the test strip picture and a system DejaVu font, so the
    // test needs that font installed.
    void makeSkin() {
        fs::create_directories(root / "skin" / "pictures" / "sub");
        fs::create_directories(root / "skin" / "stylesheets");
        fs::create_directories(root / "skin" / "fonts");
        const fs::path strip = fs::path(__FILE__).parent_path() / "resources" / "strip.png";
        fs::copy_file(strip, root / "skin" / "pictures" / "sub" / "dot.png");
        fs::copy_file(strip, root / "skin" / "pictures" / "dot.png");
        fs::copy_file(strip, root / "skin" / "pictures" / "dot@2x.png");
        std::ofstream(root / "skin" / "stylesheets" / "look.txt") << "Label { width: 3 }\n";
        fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                      root / "skin" / "fonts" / "face.ttf");
    }
    ManagerContainer& container() { return *getManagerContainer(); }

    fs::path root;
    Bk::Lum::Test::TestModule module;
    Bk::Lum::Test::ErrorLog log;
};

TEST_F(ResourcesTest, DevelopmentModeReadsEveryKindFromTheSkinFolder) {
    makeSkin();
    setDevelopmentMode(true);
    // In development mode the first lookup chooses folder mode because the skin folder exists. The
    // resource root is the skin folder with a trailing backslash.
    EXPECT_NE(container().getResourceStream("sub/dot.png", ManagerContainer::kPicture, true), nullptr);
    EXPECT_EQ(container().getResourceMode(), ManagerContainer::kModeFolder);
    EXPECT_EQ(container().getResourceRoot().wholePath(), win32(root / "skin") + "\\");
    EXPECT_NE(container().getResourceStream("look.txt"), nullptr);
    EXPECT_NE(container().getFont(makeResourceRef("face.ttf", 12, 0)), nullptr);
    EXPECT_TRUE(log.messages.empty());

    // With the last argument false a missing resource returns null silently; with true it reports
    // the full path it looked under.
    EXPECT_EQ(container().getResourceStream("sub/none.png", ManagerContainer::kPicture, false), nullptr);
    EXPECT_TRUE(log.messages.empty());
    EXPECT_EQ(container().getResourceStream("sub/none.png", ManagerContainer::kPicture, true), nullptr);
    EXPECT_EQ(log.messages,
              std::vector<std::string>{"Lum::ManagerContainer::getResourceStream - can't find resource: " +
                                       win32(root / "skin" / "pictures" / "sub" / "none.png")});
    // Kind 7 is not a known kind, so the lookup returns null even for a file that exists.
    EXPECT_EQ(container().getResourceStream("look.txt", 7, true), nullptr) << "no such kind";
}

TEST_F(ResourcesTest, WithoutASkinFolderTheLinkedResourcesServeForGood) {
    setDevelopmentMode(true);
    // No skin folder exists at the first lookup, so linked resources are chosen.
    EXPECT_NE(container().getResourceStream("strip.png", ManagerContainer::kPicture, true), nullptr)
        << "names are found whatever their case";
    EXPECT_EQ(container().getResourceMode(), ManagerContainer::kModeLinked);
    makeSkin();
    // The skin is created only afterwards. The mode stays linked, so dot.png, which is not linked,
    // is missing and reported.
    EXPECT_EQ(container().getResourceStream("dot.png", ManagerContainer::kPicture, true), nullptr);
    EXPECT_EQ(container().getResourceMode(), ManagerContainer::kModeLinked) << "decided once";
    EXPECT_EQ(log.messages,
              std::vector<std::string>{
                  "Lum::ManagerContainer::getResourceStream - can't load linked resource dot.png"});
}

TEST_F(ResourcesTest, PicturesAreCachedPerResolvedNameAndProperties) {
    makeSkin();
    setDevelopmentMode(true);
    const Bk::UIA::PictureProperties plain;
    const auto one = container().getPictureForScale("dot.png", plain, 1.0f);
    ASSERT_NE(one, nullptr);
    // The same name, properties and scale return the same cached pointer.
    EXPECT_EQ(container().getPictureForScale("dot.png", plain, 1.0f), one);
    const auto two = container().getPictureForScale("dot.png", plain, 2.0f);
    ASSERT_NE(two, nullptr);
    EXPECT_NE(two, one) << "the \"@2x\" file";
    // Scale 1.5 resolves to the same "@2x" file as 2.0 and so shares its cache entry.
    EXPECT_EQ(container().getPictureForScale("dot.png", plain, 1.5f), two) << "1.5 shares the \"@2x\" entry";

    Bk::UIA::PictureProperties framed;
    framed.setAnimations(2);
    framed.setFixedTop(3);
    framed.setFixedVertical(true);
    // Different properties make a separate entry, carrying 2 animations, a fixed top of 3 and the
    // vertical fixed flag.
    const auto other = container().getPictureForScale("dot.png", framed, 1.0f);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, one);
    EXPECT_EQ(other->getAnimations(), 2u);
    EXPECT_EQ(other->getFixedTop(), 3);
    EXPECT_EQ(other->getFixedFlags(), Bk::UIA::PictureProperties::kFixedVertical);
    EXPECT_TRUE(log.messages.empty());
}

TEST_F(ResourcesTest, AMissingPictureIsReportedOnlyAtScaleOneAndNotCached) {
    makeSkin();
    setDevelopmentMode(true);
    const Bk::UIA::PictureProperties plain;
    // sub has no "@2x" file, so scale 2 yields null without a report.
    EXPECT_EQ(container().getPictureForScale("sub/dot.png", plain, 2.0f), nullptr);
    EXPECT_TRUE(log.messages.empty()) << "a missing \"@2x\" file is no error";
    EXPECT_EQ(container().getPictureForScale("gone.png", plain, 1.0f), nullptr);
    EXPECT_EQ(container().getPictureForScale("gone.png", plain, 1.0f), nullptr);
    // A missing picture is not cached, so the second request loads again and logs again, giving
    // two messages.
    EXPECT_EQ(log.messages.size(), 2u) << "tried, and reported, again";
}

TEST_F(ResourcesTest, FontsAreCachedPerDescriptionAndAFailedLoadIsTriedAgain) {
    makeSkin();
    setDevelopmentMode(true);
    const auto face = container().getFont(makeResourceRef("face.ttf", 12, 0));
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(container().getFont(makeResourceRef("face.ttf", 12, 0)), face);
    // The font cache key includes the size, so size 13 gets a different font than size 12.
    EXPECT_NE(container().getFont(makeResourceRef("face.ttf", 13, 0)), face);
    EXPECT_NE(container().getFont(defaultFontSpec()), nullptr) << "the linked font 1";

    EXPECT_EQ(container().getFont(makeResourceRef("gone.ttf", 12, 0)), nullptr);
    fs::copy_file(root / "skin" / "fonts" / "face.ttf", root / "skin" / "fonts" / "gone.ttf");
    // The failed load was not cached, so once gone.ttf exists the same request succeeds. Only the
    // first failure was logged.
    EXPECT_NE(container().getFont(makeResourceRef("gone.ttf", 12, 0)), nullptr);
    EXPECT_EQ(log.messages.size(), 1u);
}

} // namespace
} // namespace Bk::Lum
