// The program's resources as they are linked into it: every picture decodes with the size and
// frames its place in the wizard needs, the stylesheet names only pictures that exist and gives
// them their frame counts, the font and the icon load.

// g++ 12 warns falsely inside <regex> when optimising with the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <windows.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include "common/storage.h"
#include "common/stream.h"
#include "uia/monolith/src/app_module.h"
#include "uia/monolith/src/font.h"
#include "uia/monolith/src/picture.h"

namespace {

using Bk::UIA::Font;
using Bk::UIA::FontDescription;
using Bk::UIA::Picture;

// A module that only holds the program's resources.
struct ResourceModule : Bk::UIA::AppModule {
    bool initialize() override { return true; }
    void terminate(bool) override {}
};

constexpr WORD kGroupIcon = 14;
// Named by the stylesheet's constants on purpose, and used by no rule.
const char* const kUnusedPicture = "Icon_Small_Status.png";
const char* const kStylesheetFont = "raldo.ttf";

std::vector<uint8_t> readResource(const char* name, const char* type) {
    Bk::GP::ResourceStream stream;
    if (!stream.openByName(nullptr, name, type)) return {};
    Bk::GP::MemoryStorage* bytes = stream.getResourceStorage().inner();
    std::vector<uint8_t> data(bytes->getSize());
    stream.read(data.data(), static_cast<uint32_t>(data.size()));
    return data;
}

// A picture decoded from bytes the caller keeps.
std::shared_ptr<Picture> decode(const uint8_t* bytes, size_t size) {
    Bk::GP::MemoryStorage storage(bytes, static_cast<uint32_t>(size));
    auto stream = std::make_shared<Bk::GP::Stream>(&storage);
    stream->setByteOrder(Bk::GP::Stream::kLittleEndian);
    auto picture = std::make_shared<Picture>();
    if (!picture->load(stream, true)) return nullptr;
    return picture;
}

// Where each picture sits decides its frame: the window's client is 627 x 335, and the sizes below
// come from the stylesheet's widths, heights and margins. A frame of 0 x 0 is a nine-patch that the
// stylesheet stretches; it only has to be larger than its fixed margins.
struct PictureLayout {
    const char* name;
    uint32_t frames;
    int32_t frameWidth;
    int32_t frameHeight;
};

const PictureLayout kPictures[] = {
    // The body's width; 335 less the margins above and below it and the body panel's 270.
    {"Bg_Header_FU.png", 1, 609, 38},
    // At (570, 9) on the band, as far from its right and bottom edges as from its top.
    {"Logo_Bk.png", 1, 30, 20},
    {"Bg_Inner_FU.png", 1, 0, 0},
    {"Bg_Status.png", 3, 0, 0},
    // 71 high information panel less the outer margins of 23 and 21 above and below.
    {"Icon_Big_Status.png", 2, 25, 25},
    {"Busywheel.png", 12, 29, 29},
    // The button panel's height; two buttons and their spacing within its 571.
    {"button_forward_FU.png", 7, 110, 33},
    {"button_forward_focus_FU.png", 7, 110, 33},
    {"Bg_Content.png", 1, 0, 0},
    // Three rows 9 apart in the revisions' 92 less their margins of 10; the serial number's width.
    {"Text_Display.png", 4, 200, 18},
    // Its bar's width and the overlay's height.
    {"device.png", 1, 95, 72},
    // The About area of 450 x 274 less the panel's outer margins of 16 and 10 on both sides.
    {"Bg_Overlay_FU.png", 1, 418, 254},
};

const PictureLayout* findLayout(const std::string& name) {
    for (const PictureLayout& layout : kPictures)
        if (name == layout.name) return &layout;
    return nullptr;
}

TEST(ResourcesTest, EveryPictureDecodesOpaqueWithItsFrames) {
    for (const PictureLayout& layout : kPictures) {
        SCOPED_TRACE(layout.name);
        const std::vector<uint8_t> bytes = readResource(layout.name, "PICTURE");
        ASSERT_FALSE(bytes.empty());
        auto picture = decode(bytes.data(), bytes.size());
        ASSERT_TRUE(picture);
        picture->setAnimations(layout.frames);
        // Frames are stacked top to bottom; the stylesheet never lays them side by side.
        EXPECT_EQ(picture->getHeight() % layout.frames, 0);
        EXPECT_EQ(picture->getAnimationFrameWidth(), picture->getWidth());
        if (layout.frameWidth) {
            EXPECT_EQ(picture->getAnimationFrameWidth(), layout.frameWidth);
            EXPECT_EQ(picture->getAnimationFrameHeight(), layout.frameHeight);
        }
        // Pictures replace what lies beneath them when drawn, so a transparent pixel would show
        // as a hole.
        EXPECT_FALSE(picture->getHasTransparency());
    }
}

// The stylesheet's rules with their comments removed, as {selectors, declarations}, and its
// constants; enough of the language to follow its pictures.
struct Rules {
    std::map<std::string, std::string> constants;
    std::vector<std::map<std::string, std::string>> blocks;
};

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

Rules readRules(std::string text) {
    text = std::regex_replace(text, std::regex(R"(/\*[\s\S]*?\*/)"), " ");
    text = std::regex_replace(text, std::regex(R"(//[^\n]*)"), " ");
    Rules rules;
    const std::regex define(R"(@define\s+(\$[\w-]+)\s+([^;]+);)");
    for (std::sregex_iterator it(text.begin(), text.end(), define), end; it != end; ++it)
        rules.constants[(*it)[1]] = trim((*it)[2]);
    const std::regex block(R"(\{([^{}]*)\})");
    for (std::sregex_iterator it(text.begin(), text.end(), block), end; it != end; ++it) {
        std::map<std::string, std::string> declarations;
        const std::string body = (*it)[1];
        const std::regex declaration(R"(([\w-]+)\s*:\s*([^;]+))");
        for (std::sregex_iterator d(body.begin(), body.end(), declaration); d != end; ++d) {
            std::string value = trim((*d)[2]);
            if (auto constant = rules.constants.find(value); constant != rules.constants.end())
                value = constant->second;
            declarations[(*d)[1]] = value;
        }
        rules.blocks.push_back(declarations);
    }
    return rules;
}

std::string urlText(const std::string& value) {
    std::smatch match;
    if (std::regex_match(value, match, std::regex(R"re(url\s*\(\s*["']([^"']*)["']\s*\))re"))) return match[1];
    return "";
}

int32_t whole(const std::map<std::string, std::string>& declarations, const char* name) {
    auto it = declarations.find(name);
    return it == declarations.end() ? 0 : std::stoi(it->second);
}

TEST(ResourcesTest, StylesheetPicturesResolveWithTheirFrames) {
    const std::vector<uint8_t> bytes = readResource("FirmwareUpdaterStyles.txt", "STYLESHEET");
    ASSERT_FALSE(bytes.empty());
    const Rules rules = readRules(std::string(bytes.begin(), bytes.end()));
    ASSERT_FALSE(rules.blocks.empty());

    // Every url of the stylesheet names a linked picture, or its font.
    std::set<std::string> named;
    const std::string text(bytes.begin(), bytes.end());
    const std::regex url(R"re(url\s*\(\s*["']([^"']*)["']\s*\))re");
    for (std::sregex_iterator it(text.begin(), text.end(), url), end; it != end; ++it) {
        const std::string name = (*it)[1];
        SCOPED_TRACE(name);
        if (name == kUnusedPicture) continue;
        if (name == kStylesheetFont) {
            EXPECT_FALSE(readResource(name.c_str(), "TTFd").empty());
            continue;
        }
        EXPECT_TRUE(findLayout(name));
        EXPECT_FALSE(readResource(name.c_str(), "PICTURE").empty());
        named.insert(name);
    }
    EXPECT_EQ(named.size(), std::size(kPictures));

    // Each rule that names a picture gives it its frame count, and fixed margins that leave a middle.
    for (const auto& declarations : rules.blocks) {
        auto image = declarations.find("image");
        if (image == declarations.end()) continue;
        const std::string name = urlText(image->second);
        SCOPED_TRACE(name);
        const PictureLayout* layout = findLayout(name);
        ASSERT_TRUE(layout);
        const int32_t frames = declarations.count("animations") ? whole(declarations, "animations") : 1;
        EXPECT_EQ(frames, static_cast<int32_t>(layout->frames));

        const std::vector<uint8_t> pictureBytes = readResource(name.c_str(), "PICTURE");
        auto picture = decode(pictureBytes.data(), pictureBytes.size());
        ASSERT_TRUE(picture);
        picture->setAnimations(layout->frames);
        const int32_t all = whole(declarations, "fixed");
        auto margin = [&](const char* side) { return declarations.count(side) ? whole(declarations, side) : all; };
        EXPECT_GE(picture->getAnimationFrameWidth() - margin("fixed-left") - margin("fixed-right"), 1);
        EXPECT_GE(picture->getAnimationFrameHeight() - margin("fixed-top") - margin("fixed-bottom"), 1);
    }
}

TEST(ResourcesTest, FontLoadsByNameAndAsTheDefault) {
    ResourceModule module;
    const std::vector<uint8_t> bytes = readResource(kStylesheetFont, "TTFd");
    ASSERT_FALSE(bytes.empty());

    FontDescription named;
    named.name = kStylesheetFont;
    named.resourceId = 0;
    Bk::GP::MemoryStorage storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
    Bk::GP::Stream stream(&storage);
    Font byName(named, stream);
    ASSERT_TRUE(byName.getRenderCache());
    EXPECT_GT(byName.getTextWidth("DRAVON MK3 UPDATER"), 0);

    Font byId{FontDescription{}};
    ASSERT_TRUE(byId.getRenderCache());
    // One file under two names is linked once.
    Bk::GP::ResourceStream first, second;
    ASSERT_TRUE(first.openByName(nullptr, kStylesheetFont, "TTFd"));
    ASSERT_TRUE(second.openById(nullptr, 1, "TTFd"));
    EXPECT_EQ(first.getResourceStorage().inner()->data(), second.getResourceStorage().inner()->data());
    EXPECT_EQ(byId.getTextWidth("Newest Firmware"), byName.getTextWidth("Newest Firmware"));

    // The face has every character the updater shows: printable ASCII and the copyright sign.
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face;
    ASSERT_EQ(FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face), 0);
    std::vector<uint32_t> codePoints{0xA9};
    for (uint32_t c = 0x20; c < 0x7F; ++c)
        codePoints.push_back(c);
    for (uint32_t c : codePoints)
        EXPECT_NE(FT_Get_Char_Index(face, c), 0u) << std::hex << c;
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }

TEST(ResourcesTest, IconHoldsFourPngImages) {
    Bk::GP::ResourceStream stream;
    ASSERT_TRUE(stream.openById(nullptr, 1, MAKEINTRESOURCEA(kGroupIcon)));
    Bk::GP::MemoryStorage* storage = stream.getResourceStorage().inner();
    std::vector<uint8_t> bytes(storage->getSize());
    stream.read(bytes.data(), static_cast<uint32_t>(bytes.size()));

    // ICONDIR, then one 16-byte entry per image; a width byte of 0 stands for 256.
    ASSERT_GE(bytes.size(), 6u);
    EXPECT_EQ(le16(&bytes[0]), 0);
    EXPECT_EQ(le16(&bytes[2]), 1);
    const uint16_t count = le16(&bytes[4]);
    ASSERT_GE(bytes.size(), 6u + 16u * count);
    std::vector<int32_t> sizes;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* entry = &bytes[6 + 16 * i];
        const int32_t size = entry[0] ? entry[0] : 256;
        SCOPED_TRACE(size);
        sizes.push_back(size);
        const uint32_t length = le32(entry + 8), offset = le32(entry + 12);
        ASSERT_LE(uint64_t{offset} + length, bytes.size());
        ASSERT_GE(length, 8u);
        EXPECT_EQ(std::memcmp(&bytes[offset], "\x89PNG\r\n\x1a\n", 8), 0);
        auto picture = decode(&bytes[offset], length);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->getWidth(), size);
        EXPECT_EQ(picture->getHeight(), size);
    }
    EXPECT_EQ(sizes, (std::vector<int32_t>{16, 32, 48, 256}));
}

} // namespace
