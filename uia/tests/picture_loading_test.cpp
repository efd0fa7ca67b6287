/*
 * Checks the picture decoders against files built in memory: PNGs written with libpng, JPEGs
 * written with libjpeg, ICC profiles made with lcms2, and TGA bytes put together by hand. Each
 * file is wrapped in a MemoryStream and passed to Picture's loadPng, loadJpeg, loadTga or load.
 * The decoded pixels are compared as 32-bit words with alpha in the top byte and blue in the
 * bottom, so opaque RGB 11 22 33 is 0xFF112233. Seeks to absolute positions are counted so the
 * rewinds load makes between decoders can be checked. readJpegIccProfile gets hand-built marker
 * lists, and resolvePictureNameForScale a table of names.
 */
#include "uia/monolith/src/picture_loading.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>
#include <zlib.h>

#include "common/storage.h"
#include "common/stream.h"
#include "uia/monolith/src/picture.h"

using namespace Bk::UIA;
using Bk::GP::IStorage;
using Bk::GP::MemoryStorage;
using Bk::GP::Stream;

namespace {

using Bytes = std::vector<uint8_t>;

// A stream over its own copy of some bytes. Counts the seeks to an absolute position, which is how
// load goes back before each decoder.
class MemoryStream : public Stream {
public:
    // Counts only seeks from kBegin. The using-declaration keeps IStorage's other seek overloads
    // visible beside this override.
    class CountingStorage : public MemoryStorage {
    public:
        using IStorage::seek;
        using MemoryStorage::MemoryStorage;
        void seek(int64_t offset, int32_t origin) override {
            if (origin == kBegin) ++absoluteSeeks;
            MemoryStorage::seek(offset, origin);
        }
        int absoluteSeeks = 0;
    };

    // bytes is declared before storage, so it is filled first and storage can point at its data.
    // Because storage keeps that pointer, streamOf builds the stream in place behind a shared_ptr.
    explicit MemoryStream(Bytes data, uint32_t byteOrder = kLittleEndian)
        : bytes(std::move(data)), storage(bytes.data(), static_cast<uint32_t>(bytes.size())) {
        setStorage(&storage);
        // The byte order decides how multi-byte fields are read, which the big-endian TGA cases
        // rely on.
        setByteOrder(byteOrder);
    }

    Bytes bytes;
    CountingStorage storage;
};

std::shared_ptr<MemoryStream> streamOf(const Bytes& bytes, uint32_t byteOrder = Stream::kLittleEndian) {
    return std::make_shared<MemoryStream>(bytes, byteOrder);
}

// Multiplies in size_t so large sides cannot overflow int. The copy is row by row, top row first.
std::vector<uint32_t> pixelsOf(const Picture& picture) {
    const uint32_t* p = picture.getPixels();
    return std::vector<uint32_t>(p, p + size_t(picture.getWidth()) * size_t(picture.getHeight()));
}

// ---- PNG fixtures -------------------------------------------------------------------------------

struct PngImage {
    uint32_t width;
    uint32_t height;
    int colourType;
    int bitDepth;
    std::vector<Bytes> rows; // packed as the file stores them
    std::vector<png_color> palette = {};
    Bytes transparency = {}; // palette alphas, or the one transparent colour as 16-bit samples
    bool interlaced = false;
};

// libpng's write callback appends each block to the vector registered with png_set_write_fn.
void appendBytes(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

Bytes writePng(const PngImage& image) {
    // Everything with a destructor exists before setjmp, so a long jump skips none.
    Bytes out;
    std::vector<png_bytep> rows;
    for (const Bytes& row : image.rows)
        rows.push_back(const_cast<png_bytep>(row.data()));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by a long jump back here. The structs are freed and an empty vector is
    // returned, which the decoder under test then fails on.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the fixture";
        return {};
    }
    // No flush function is needed when writing to a vector.
    png_set_write_fn(png, &out, appendBytes, nullptr);
    png_set_IHDR(png, info, image.width, image.height, image.bitDepth, image.colourType,
                 image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!image.palette.empty())
        png_set_PLTE(png, info, image.palette.data(), static_cast<int>(image.palette.size()));
    // Filled only for grey and RGB images, where tRNS names one transparent colour rather than
    // per-index alphas.
    png_color_16 colour{};
    if (!image.transparency.empty()) {
        if (image.colourType == PNG_COLOR_TYPE_PALETTE) {
            png_set_tRNS(png, info, image.transparency.data(), static_cast<int>(image.transparency.size()),
                         nullptr);
        } else {
            // Reads sample i as a big-endian pair, so {0, 0x40} gives 0x0040, and {0, 0x11, 0,
            // 0x22, 0, 0x33} gives red 0x11, green 0x22 and blue 0x33.
            auto sample = [&](size_t i) {
                return png_uint_16(image.transparency[2 * i] << 8 | image.transparency[2 * i + 1]);
            };
            if (image.colourType == PNG_COLOR_TYPE_GRAY) {
                colour.gray = sample(0);
            } else {
                colour.red = sample(0);
                colour.green = sample(1);
                colour.blue = sample(2);
            }
            png_set_tRNS(png, info, nullptr, 0, &colour);
        }
    }
    png_set_rows(png, info, rows.data());
    // PNG_TRANSFORM_IDENTITY writes the rows exactly as packed.
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// ---- JPEG fixtures ------------------------------------------------------------------------------

struct JpegImage {
    uint32_t width;
    uint32_t height;
    J_COLOR_SPACE inputSpace; // the samples given
    J_COLOR_SPACE fileSpace;  // the colour space written
    Bytes samples;            // width x height x components
    std::vector<Bytes> app2 = {};
};

// The error manager from jpeg_std_error ends the process on a fatal error, so a bad fixture stops
// the run instead of returning.
Bytes writeJpeg(const JpegImage& image) {
    jpeg_compress_struct encoder{};
    jpeg_error_mgr error{};
    encoder.err = jpeg_std_error(&error);
    jpeg_create_compress(&encoder);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates the output with malloc and sets size when compression finishes. The
    // output is copied out and released with std::free.
    jpeg_mem_dest(&encoder, &buffer, &size);
    encoder.image_width = image.width;
    encoder.image_height = image.height;
    encoder.in_color_space = image.inputSpace;
    // One component for grey, four for CMYK and three for anything else.
    encoder.input_components = image.inputSpace == JCS_GRAYSCALE ? 1 : image.inputSpace == JCS_CMYK ? 4 : 3;
    jpeg_set_defaults(&encoder);
    // Called after jpeg_set_defaults, so the file stores the requested space rather than the one
    // the defaults pick from the input.
    jpeg_set_colorspace(&encoder, image.fileSpace);
    jpeg_set_quality(&encoder, 100, TRUE);
    jpeg_start_compress(&encoder, TRUE);
    // Markers must be written after jpeg_start_compress and before the first scanline.
    for (const Bytes& marker : image.app2)
        jpeg_write_marker(&encoder, JPEG_APP0 + 2, marker.data(), static_cast<unsigned>(marker.size()));
    const size_t stride = size_t(image.width) * encoder.input_components;
    while (encoder.next_scanline < encoder.image_height) {
        // next_scanline selects the row, and rows lie stride bytes apart.
        JSAMPROW row = const_cast<JSAMPROW>(image.samples.data() + encoder.next_scanline * stride);
        jpeg_write_scanlines(&encoder, &row, 1);
    }
    jpeg_finish_compress(&encoder);
    jpeg_destroy_compress(&encoder);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

Bytes savedProfile(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    // Called first with a null buffer to learn the size, then again to fill it. The profile is
    // closed here, so each call takes a fresh one.
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes out(size);
    cmsSaveProfileToMem(profile, out.data(), &size);
    cmsCloseProfile(profile);
    return out;
}

Bytes srgbProfile() {
    return savedProfile(cmsCreate_sRGBProfile());
}

Bytes greyProfile() {
    // A gamma 2.2 curve, freed once the profile has been saved.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    Bytes out = savedProfile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return out;
}

// count must not exceed the size of bytes.
Bytes firstBytes(const Bytes& bytes, size_t count) {
    return Bytes(bytes.begin(), bytes.begin() + long(count));
}

Bytes iccChunk(uint8_t sequence, uint8_t count, const Bytes& data) {
    // The 12-byte "ICC_PROFILE" signature with its terminating zero comes first, then the sequence
    // number and the chunk count, then the data: 14 header bytes in all.
    Bytes out{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, sequence, count};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Flat 8x8 blocks of colour, which a JPEG at quality 100 keeps within a step or two.
Bytes blocks(uint32_t width, uint32_t height, std::initializer_list<Bytes> colours) {
    Bytes out;
    const std::vector<Bytes> list(colours);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Column x takes colour (x / 8) mod the count. With two colours and width 16, columns
            // 0 to 7 get the first and 8 to 15 the second, in every row.
            const Bytes& c = list[(x / 8) % list.size()];
            out.insert(out.end(), c.begin(), c.end());
        }
    return out;
}

// 16 by 8 pixels, with a C04020 block on the left and a 1090E0 block on the right.
const JpegImage kRgbBlocks{16, 8, JCS_RGB, JCS_RGB, blocks(16, 8, {{0xC0, 0x40, 0x20}, {0x10, 0x90, 0xE0}})};

void expectNear(uint32_t actual, uint32_t expected, int tolerance) {
    // Compares each of the four bytes on its own, so a tolerance of 2 lets every channel and alpha
    // differ by up to 2.
    for (int shift : {0, 8, 16, 24}) {
        const int a = int(actual >> shift & 0xFF), e = int(expected >> shift & 0xFF);
        EXPECT_LE(std::abs(a - e), tolerance) << std::hex << "actual " << actual << " expected " << expected;
    }
}

// ---- TGA fixtures -------------------------------------------------------------------------------

Bytes tgaHeader(uint8_t type, uint16_t width, uint16_t height, uint8_t depth, bool bigEndian = false) {
    // Writes 16-bit fields low byte first, or high byte first when bigEndian is set.
    auto u16 = [&](uint16_t v) {
        return bigEndian ? Bytes{uint8_t(v >> 8), uint8_t(v)} : Bytes{uint8_t(v), uint8_t(v >> 8)};
    };
    // ID length 0, no colour map, the image type, then five zero bytes of colour-map description.
    // The x and y origins, width and height follow, then the depth and a zero descriptor, 18 bytes
    // in all.
    Bytes out{0, 0, type, 0, 0, 0, 0, 0};
    for (uint16_t v : {uint16_t(0), uint16_t(0), width, height}) {
        const Bytes b = u16(v);
        out.insert(out.end(), b.begin(), b.end());
    }
    out.push_back(depth);
    out.push_back(0);
    return out;
}

// Concatenates two byte vectors, used to append pixel data to a header.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// ---- PNG ----------------------------------------------------------------------------------------

struct PngCase {
    const char* name;
    PngImage image;
    std::vector<uint32_t> expected;
    bool transparency;
};

class PngMatrix : public testing::TestWithParam<PngCase> {};

// Decodes with the transparency check on and compares the size, every pixel and the flag.
TEST_P(PngMatrix, DecodesToBgraWithTheFlag) {
    const PngCase& c = GetParam();
    Picture picture;
    ASSERT_TRUE(picture.loadPng(streamOf(writePng(c.image)), true));
    EXPECT_EQ(picture.getWidth(), int32_t(c.image.width));
    EXPECT_EQ(picture.getHeight(), int32_t(c.image.height));
    EXPECT_EQ(pixelsOf(picture), c.expected);
    EXPECT_EQ(picture.getHasTransparency(), c.transparency);
}

// grey1 packs pixels high bit first, so 0x80 gives white then black. rgb16 keeps the high byte of
// each sample, so 0x1180 becomes 0x11, not 0x12. palette4_trns packs the 4-bit indices 0, 1, 0
// into {0x01, 0x00}; tRNS gives index 0 alpha 0x80, and index 1, with no entry, stays opaque.
// grey_alpha_opaque has an alpha channel whose only value is 0xFF, so the flag stays false.
INSTANTIATE_TEST_SUITE_P(
    ColourTypes, PngMatrix,
    testing::Values(
        PngCase{"grey8", {2, 1, PNG_COLOR_TYPE_GRAY, 8, {{0x40, 0x80}}}, {0xFF404040, 0xFF808080}, false},
        PngCase{"grey1", {2, 1, PNG_COLOR_TYPE_GRAY, 1, {{0x80}}}, {0xFFFFFFFF, 0xFF000000}, false},
        // tRNS gives real alpha, yet the flag is only scanned for types 3, 4 and 6.
        PngCase{"grey8_trns",
                {2, 1, PNG_COLOR_TYPE_GRAY, 8, {{0x40, 0x80}}, {}, {0, 0x40}},
                {0x00404040, 0xFF808080},
                false},
        PngCase{"rgb8",
                {2, 1, PNG_COLOR_TYPE_RGB, 8, {{0x11, 0x22, 0x33, 0xAA, 0xBB, 0xCC}}},
                {0xFF112233, 0xFFAABBCC},
                false},
        PngCase{"rgb16",
                {1, 1, PNG_COLOR_TYPE_RGB, 16, {{0x11, 0x80, 0x22, 0x7F, 0x33, 0xFF}}},
                {0xFF112233},
                false},
        PngCase{"rgb8_trns",
                {2,
                 1,
                 PNG_COLOR_TYPE_RGB,
                 8,
                 {{0x11, 0x22, 0x33, 0xAA, 0xBB, 0xCC}},
                 {},
                 {0, 0x11, 0, 0x22, 0, 0x33}},
                {0x00112233, 0xFFAABBCC},
                false},
        PngCase{"palette",
                {2, 1, PNG_COLOR_TYPE_PALETTE, 8, {{0, 1}}, {{1, 2, 3}, {4, 5, 6}}},
                {0xFF010203, 0xFF040506},
                false},
        PngCase{"palette4_trns",
                {3, 1, PNG_COLOR_TYPE_PALETTE, 4, {{0x01, 0x00}}, {{1, 2, 3}, {4, 5, 6}}, {0x80}},
                {0x80010203, 0xFF040506, 0x80010203},
                true},
        PngCase{"grey_alpha",
                {2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {{0x40, 0xFF, 0x80, 0x7F}}},
                {0xFF404040, 0x7F808080},
                true},
        PngCase{
            "grey_alpha_opaque", {1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {{0x40, 0xFF}}}, {0xFF404040}, false},
        PngCase{"rgba",
                {2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {{0x11, 0x22, 0x33, 0xFF, 0xAA, 0xBB, 0xCC, 0x00}}},
                {0xFF112233, 0x00AABBCC},
                true}),
    [](const testing::TestParamInfo<PngCase>& info) { return std::string(info.param.name); });

TEST(PngLoading, InterlacedRowsLandInPlace) {
    // Adam7 spreads even a 3 by 3 image over several passes. Every pixel takes its own red from y
    // and x and its blue from y, so a pixel put back in the wrong place shows.
    PngImage image{3, 3, PNG_COLOR_TYPE_RGB, 8, {}, {}, {}, true};
    std::vector<uint32_t> expected;
    for (uint8_t y = 0; y < 3; ++y) {
        Bytes row;
        for (uint8_t x = 0; x < 3; ++x) {
            const uint8_t r = uint8_t(0x10 * y + x), g = uint8_t(0x80 + x), b = uint8_t(0x40 + y);
            row.insert(row.end(), {r, g, b});
            expected.push_back(0xFF000000u | r << 16 | g << 8 | b);
        }
        image.rows.push_back(row);
    }
    Picture picture;
    ASSERT_TRUE(picture.loadPng(streamOf(writePng(image)), true));
    EXPECT_EQ(pixelsOf(picture), expected);
}

TEST(PngLoading, UncheckedTransparencyLeavesTheFlagFalse) {
    Picture picture;
    // Set beforehand, the flag is cleared even though the pixel's alpha is 0, because checking is
    // off.
    picture.setHasTransparency(true);
    ASSERT_TRUE(
        picture.loadPng(streamOf(writePng({1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {{1, 2, 3, 0}}})), false));
    EXPECT_FALSE(picture.getHasTransparency());
}

TEST(PngLoading, BrokenFilesFailWithoutLeavingTheDecoder) {
    // The five inputs are half the file, the file without its last 12 bytes (the IEND chunk), a
    // corrupted CRC, nothing at all, and the first four signature bytes.
    const Bytes good = writePng({2, 2, PNG_COLOR_TYPE_RGB, 8, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}});
    Bytes badCrc = good;
    // IHDR's CRC follows the 8-byte signature and 4 + 4 + 13 bytes of chunk, so it starts at 29;
    // byte 30 lies inside it.
    badCrc[30] ^= 0xFF; // IHDR's CRC
    for (const Bytes& bytes :
         {Bytes(good.begin(), good.begin() + long(good.size() / 2)), Bytes(good.begin(), good.end() - 12),
          badCrc, Bytes{}, Bytes{0x89, 'P', 'N', 'G'}}) {
        Picture picture;
        EXPECT_FALSE(picture.loadPng(streamOf(bytes), true)) << bytes.size();
    }
}

TEST(PngLoading, RefusesHugeDimensions) {
    // Only the header is read: a 100000 x 100000 picture must not be allocated.
    const Bytes png = writePng({1, 1, PNG_COLOR_TYPE_GRAY, 8, {{0}}});
    Bytes huge = png;
    const uint8_t side[4] = {0x00, 0x01, 0x86, 0xA0};
    // Width and height sit at offsets 16 and 20, big-endian.
    std::memcpy(&huge[16], side, 4);
    std::memcpy(&huge[20], side, 4);
    // The CRC covers the chunk type and data, 17 bytes from offset 12, and is stored big-endian at
    // 29. The header therefore stays well formed, and only the size check can refuse it.
    const uint32_t crc = uint32_t(crc32(crc32(0, nullptr, 0), &huge[12], 17));
    const uint8_t crcBytes[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
    std::memcpy(&huge[29], crcBytes, 4);
    Picture picture;
    EXPECT_FALSE(picture.loadPng(streamOf(huge), true));
    // No pixel buffer is left behind after the refusal.
    EXPECT_EQ(picture.getPixels(), nullptr);
}

// ---- ICC chunks ---------------------------------------------------------------------------------

struct IccCase {
    const char* name;
    std::vector<std::pair<int, Bytes>> markers; // (marker code, data)
    bool result;
    Bytes profile;
};

class IccChunks : public testing::TestWithParam<IccCase> {};

TEST_P(IccChunks, JoinInSequenceOrder) {
    const IccCase& c = GetParam();
    std::vector<Bytes> data;
    // markers[i].data points into data[i], so data is filled completely before the loop that takes
    // those pointers.
    std::vector<jpeg_marker_struct> markers(c.markers.size());
    for (const auto& m : c.markers)
        data.push_back(m.second);
    for (size_t i = 0; i < markers.size(); ++i) {
        markers[i].next = i + 1 < markers.size() ? &markers[i + 1] : nullptr;
        markers[i].marker = uint8_t(c.markers[i].first);
        markers[i].original_length = markers[i].data_length = unsigned(data[i].size());
        markers[i].data = data[i].data();
    }
    jpeg_decompress_struct decoder{};
    // Only marker_list is set, so readJpegIccProfile has nothing else of the decoder to read.
    decoder.marker_list = markers.empty() ? nullptr : &markers[0];
    // Starts with a stray byte, so each case shows the profile being replaced, or emptied on
    // failure.
    Bytes profile{0xEE};
    EXPECT_EQ(readJpegIccProfile(&decoder, profile), c.result);
    EXPECT_EQ(profile, c.profile);
}

// ICC chunks travel in APP2 markers.
constexpr int kApp2 = JPEG_APP0 + 2;

// Chunks are joined by sequence number whatever their order. Each of these makes the result false
// with an empty profile: a repeated sequence number, counts that disagree, a sequence number of 0
// or above the count, a missing chunk, no chunk at all, or chunks that join to nothing. Markers
// other than APP2, and APP2 data with a different signature, are passed over.
INSTANTIATE_TEST_SUITE_P(
    Markers, IccChunks,
    testing::Values(
        IccCase{"in_order", {{kApp2, iccChunk(1, 2, {1, 2})}, {kApp2, iccChunk(2, 2, {3})}}, true, {1, 2, 3}},
        IccCase{
            "out_of_order", {{kApp2, iccChunk(2, 2, {3})}, {kApp2, iccChunk(1, 2, {1, 2})}}, true, {1, 2, 3}},
        IccCase{"duplicate",
                {{kApp2, iccChunk(1, 2, {1})}, {kApp2, iccChunk(1, 2, {1})}, {kApp2, iccChunk(2, 2, {2})}},
                false,
                {}},
        IccCase{"count_mismatch", {{kApp2, iccChunk(1, 2, {1})}, {kApp2, iccChunk(2, 3, {2})}}, false, {}},
        IccCase{"sequence_zero", {{kApp2, iccChunk(0, 1, {1})}}, false, {}},
        IccCase{"sequence_above_count", {{kApp2, iccChunk(2, 1, {1})}}, false, {}},
        IccCase{"missing_chunk", {{kApp2, iccChunk(1, 3, {1})}, {kApp2, iccChunk(3, 3, {3})}}, false, {}},
        // 13 bytes: too short to count, so the one real chunk stands alone.
        IccCase{"short_marker_ignored",
                {{kApp2, firstBytes(iccChunk(1, 2, {}), 13)}, {kApp2, iccChunk(1, 1, {7})}},
                true,
                {7}},
        IccCase{"other_marker_or_signature_ignored",
                {{JPEG_APP0 + 1, iccChunk(1, 1, {1})},
                 {kApp2, Bytes{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'X', 0, 1, 1, 2}},
                 {kApp2, iccChunk(1, 1, {3})}},
                true,
                {3}},
        IccCase{"no_chunk", {}, false, {}},
        IccCase{"empty_profile", {{kApp2, iccChunk(1, 1, {})}}, false, {}}),
    [](const testing::TestParamInfo<IccCase>& info) { return std::string(info.param.name); });

// ---- JPEG ---------------------------------------------------------------------------------------

TEST(JpegLoading, GreyComesOutGreyAndOpaque) {
    // An 8 by 8 grey file at 0x80. The transparency flag is set beforehand, so its clearing shows.
    JpegImage image{8, 8, JCS_GRAYSCALE, JCS_GRAYSCALE, Bytes(64, 0x80)};
    Picture picture;
    picture.setHasTransparency(true);
    ASSERT_TRUE(picture.loadJpeg(streamOf(writeJpeg(image)), true));
    ASSERT_EQ(picture.getWidth(), 8);
    ASSERT_EQ(picture.getHeight(), 8);
    for (uint32_t pixel : pixelsOf(picture))
        expectNear(pixel, 0xFF808080, 1);
    EXPECT_FALSE(picture.getHasTransparency());
}

TEST(JpegLoading, YCbCrIgnoresAnEmbeddedProfile) {
    // A grey profile would be refused by an RGB image; YCbCr never looks at it.
    JpegImage image = kRgbBlocks;
    // The samples are RGB but the file stores YCbCr, and the conversion there and back costs a few
    // steps, hence a tolerance of 4.
    image.fileSpace = JCS_YCbCr;
    image.app2 = {iccChunk(1, 1, greyProfile())};
    Picture picture;
    ASSERT_TRUE(picture.loadJpeg(streamOf(writeJpeg(image)), true));
    // Pixel 0 is in the left block. Pixel 15, the last of the first row, is in the right block.
    expectNear(picture.getPixels()[0], 0xFFC04020, 4);
    expectNear(picture.getPixels()[15], 0xFF1090E0, 4);
}

TEST(JpegLoading, RgbThroughTheSrgbProfileKeepsTheColours) {
    JpegImage image = kRgbBlocks;
    const Bytes profile = srgbProfile();
    // Splits the profile so that decoding needs both chunks joined.
    const size_t half = profile.size() / 2;
    // Two chunks, written out of order.
    image.app2 = {iccChunk(2, 2, Bytes(profile.begin() + long(half), profile.end())),
                 iccChunk(1, 2, Bytes(profile.begin(), profile.begin() + long(half)))};
    Picture picture;
    ASSERT_TRUE(picture.loadJpeg(streamOf(writeJpeg(image)), true));
    const std::vector<uint32_t> pixels = pixelsOf(picture);
    // i mod 16 is the column: 0 to 7 fall in the first block, 8 to 15 in the second.
    for (size_t i = 0; i < pixels.size(); ++i)
        expectNear(pixels[i], (i % 16) < 8 ? 0xFFC04020 : 0xFF1090E0, 2);
}

TEST(JpegLoading, CmykWithoutProfileGoesThroughTheNullTransform) {
    // The Adobe marker the encoder writes makes the samples inverted; K takes no part.
    JpegImage image{8, 8, JCS_CMYK, JCS_CMYK, blocks(8, 8, {{0x10, 0x40, 0x80, 0x20}})};
    Picture picture;
    ASSERT_TRUE(picture.loadJpeg(streamOf(writeJpeg(image)), true));
    // Pixel 9 is row 1, column 1. Each channel comes out as 0xFF minus its ink: 0xFF - 0x10 =
    // 0xEF, 0xFF - 0x40 = 0xBF and 0xFF - 0x80 = 0x7F, while K's 0x20 leaves no trace.
    expectNear(picture.getPixels()[9], 0xFFEFBF7F, 2);
}

TEST(JpegLoading, ProfileOfAnotherColourSpaceFailsAndTgaIsTriedNext) {
    JpegImage image = kRgbBlocks;
    image.app2 = {iccChunk(1, 1, greyProfile())};
    const auto stream = streamOf(writeJpeg(image));
    Picture picture;
    // A grey profile on an RGB image makes loadJpeg fail outright.
    EXPECT_FALSE(picture.loadJpeg(stream, true));
    // Rewinds the stream and zeroes the counter, so only load's own seeks are counted.
    stream->storage.seek(int64_t{0}, IStorage::kBegin);
    stream->storage.absoluteSeeks = 0;
    EXPECT_FALSE(picture.load(stream, true));
    EXPECT_EQ(stream->storage.absoluteSeeks, 2); // back to the start before JPEG and before TGA
}

TEST(JpegLoading, BrokenChunksMeanNoProfile) {
    // A grey profile would fail this RGB image, so a load that succeeds has not used it.
    const Bytes grey = greyProfile();
    const size_t half = grey.size() / 2;
    const Bytes first = firstBytes(grey, half), second(grey.begin() + long(half), grey.end());
    // The first set repeats sequence 1 and the second lacks chunk 2 of 3. Both are rejected, so
    // the image decodes with no profile at all.
    for (const std::vector<Bytes>& app2 :
         {std::vector<Bytes>{iccChunk(1, 2, first), iccChunk(1, 2, first), iccChunk(2, 2, second)},
          std::vector<Bytes>{iccChunk(1, 3, first), iccChunk(3, 3, second)}}) {
        JpegImage image = kRgbBlocks;
        image.app2 = app2;
        Picture picture;
        ASSERT_TRUE(picture.loadJpeg(streamOf(writeJpeg(image)), true));
        expectNear(picture.getPixels()[0], 0xFFC04020, 2);
    }
}

TEST(JpegLoading, UnreadableProfileFails) {
    JpegImage image = kRgbBlocks;
    // The single chunk is well formed, but 40 bytes of the profile do not make a readable profile,
    // and that fails the load instead of being ignored.
    image.app2 = {iccChunk(1, 1, firstBytes(srgbProfile(), 40))};
    Picture picture;
    EXPECT_FALSE(picture.loadJpeg(streamOf(writeJpeg(image)), true));
}

TEST(JpegLoading, AFileThatEndsEarlyFails) {
    const Bytes jpeg = writeJpeg(kRgbBlocks);
    // The cuts are half the file, the file without its last two bytes (the end-of-image marker),
    // and only three bytes. The whole file then loads, which shows the cuts are what fail.
    for (size_t size : {jpeg.size() / 2, jpeg.size() - 2, size_t{3}}) {
        Picture picture;
        EXPECT_FALSE(picture.loadJpeg(streamOf(Bytes(jpeg.begin(), jpeg.begin() + long(size))), true))
            << size;
    }
    Picture picture;
    EXPECT_TRUE(picture.loadJpeg(streamOf(jpeg), true));
}

// ---- TGA ----------------------------------------------------------------------------------------

struct TgaCase {
    const char* name;
    Bytes file;
    uint32_t byteOrder;
    bool result;
    int32_t width;
    std::vector<uint32_t> expected; // top row first
    bool transparency;
};

class TgaTable : public testing::TestWithParam<TgaCase> {};

TEST_P(TgaTable, Decodes) {
    const TgaCase& c = GetParam();
    Picture picture;
    // The stream's byte order is passed through; the cases named big-endian use 0.
    ASSERT_EQ(picture.loadTga(streamOf(c.file, c.byteOrder), true), c.result);
    if (!c.result) return;
    EXPECT_EQ(picture.getWidth(), c.width);
    EXPECT_EQ(pixelsOf(picture), c.expected);
    EXPECT_EQ(picture.getHasTransparency(), c.transparency);
}

constexpr uint32_t kLE = Stream::kLittleEndian;

// 32-bit pixels are stored blue, green, red, alpha, so {1, 2, 3, 0x80} becomes 0x80030201.
// rgb16_channels reads 0x7C21 as 5-bit red 31, green 1 and blue 1, each shifted left 3 to F8, 08,
// 08. In the ID case the header declares a 3-byte ID and a two-entry 24-bit colour map, so 3 + 6
// bytes are skipped. An RLE byte with the top bit set repeats the next pixel (low bits + 1) times,
// so 0x82 gives three. Without the top bit it introduces (low bits + 1) literals. Pixels past the
// image end are dropped.
INSTANTIATE_TEST_SUITE_P(
    Files, TgaTable,
    testing::Values(
        // Rows are stored bottom-up; the descriptor's top-down bit is ignored.
        TgaCase{"rgb24_flipped",
                tgaHeader(2, 2, 2, 24) + Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                kLE,
                true,
                2,
                {0xFF090807, 0xFF0C0B0A, 0xFF030201, 0xFF060504},
                false},
        TgaCase{"rgba32_alpha",
                tgaHeader(2, 2, 1, 32) + Bytes{1, 2, 3, 0x80, 4, 5, 6, 0xFF},
                kLE,
                true,
                2,
                {0x80030201, 0xFF060504},
                true},
        TgaCase{"rgba32_opaque",
                tgaHeader(2, 1, 1, 32) + Bytes{1, 2, 3, 0xFF},
                kLE,
                true,
                1,
                {0xFF030201},
                false},
        TgaCase{"rgb16",
                tgaHeader(2, 3, 1, 16) + Bytes{0x00, 0x00, 0x00, 0x80, 0xFF, 0x7F},
                kLE,
                true,
                3,
                {0x00000000, 0xFF000000, 0xFFF8F8F8},
                true},
        TgaCase{
            "rgb16_channels", tgaHeader(2, 1, 1, 16) + Bytes{0x21, 0x7C}, kLE, true, 1, {0xFFF80808}, false},
        // Header fields and 16-bit pixels follow the stream's byte order.
        TgaCase{"rgb16_big_endian",
                tgaHeader(2, 2, 1, 16, true) + Bytes{0x7C, 0x21, 0x00, 0x00},
                0,
                true,
                2,
                {0xFFF80808, 0x00000000},
                true},
        TgaCase{"rgba32_big_endian",
                tgaHeader(2, 1, 1, 32, true) + Bytes{0x80, 3, 2, 1},
                0,
                true,
                1,
                {0x80030201},
                true},
        TgaCase{"id_and_colour_map_skipped",
                Bytes{3, 1, 2, 0, 0, 2, 0, 24, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0} + Bytes(3 + 6, 0xEE) +
                    Bytes{1, 2, 3},
                kLE,
                true,
                1,
                {0xFF030201},
                false},
        TgaCase{"rle_runs_and_literals",
                tgaHeader(10, 4, 1, 24) + Bytes{0x82, 1, 2, 3, 0x00, 4, 5, 6},
                kLE,
                true,
                4,
                {0xFF030201, 0xFF030201, 0xFF030201, 0xFF060504},
                false},
        TgaCase{"rle_run_crossing_the_end",
                tgaHeader(10, 2, 1, 24) + Bytes{0x83, 1, 2, 3},
                kLE,
                true,
                2,
                {0xFF030201, 0xFF030201},
                false},
        TgaCase{"rle_literals_crossing_the_end",
                tgaHeader(10, 2, 1, 24) + Bytes{0x03, 1, 2, 3, 4, 5, 6},
                kLE,
                true,
                2,
                {0xFF030201, 0xFF060504},
                false},
        TgaCase{"colour_mapped_refused", tgaHeader(1, 1, 1, 24) + Bytes{1, 2, 3}, kLE, false, 0, {}, false},
        TgaCase{"grey_refused", tgaHeader(3, 1, 1, 24) + Bytes{1, 2, 3}, kLE, false, 0, {}, false},
        TgaCase{"depth8_refused", tgaHeader(2, 1, 1, 8) + Bytes{1}, kLE, false, 0, {}, false},
        TgaCase{"short_header", Bytes{0, 0, 2, 0, 0}, kLE, false, 0, {}, false},
        TgaCase{
            "pixels_cut_short", tgaHeader(2, 2, 2, 24) + Bytes{1, 2, 3, 4, 5, 6}, kLE, false, 0, {}, false},
        TgaCase{"rle_cut_short", tgaHeader(10, 4, 1, 24) + Bytes{0x82, 1, 2, 3}, kLE, false, 0, {}, false},
        TgaCase{"empty_refused", tgaHeader(2, 0, 5, 24), kLE, false, 0, {}, false},
        TgaCase{"huge_refused", tgaHeader(2, 0xFFFF, 0xFFFF, 32) + Bytes(64, 0), kLE, false, 0, {}, false}),
    [](const testing::TestParamInfo<TgaCase>& info) { return std::string(info.param.name); });

// ---- load ---------------------------------------------------------------------------------------

TEST(PictureLoad, EachDecoderStartsAtTheRememberedPosition) {
    // Each file follows three junk bytes, with the stream left at offset 3, so load must return to
    // that position, not to 0, before each decoder. The TGA pixel is stored blue first, so 33 22
    // 11 reads as 0xFF112233.
    const Bytes junk{0xAB, 0xCD, 0xEF};
    const std::vector<std::pair<Bytes, uint32_t>> files = {
        {writePng({1, 1, PNG_COLOR_TYPE_RGB, 8, {{0x11, 0x22, 0x33}}}), 0xFF112233},
        {writeJpeg({8, 8, JCS_GRAYSCALE, JCS_GRAYSCALE, Bytes(64, 0x80)}), 0xFF808080},
        {tgaHeader(2, 1, 1, 24) + Bytes{0x33, 0x22, 0x11}, 0xFF112233},
    };
    for (const auto& [file, pixel] : files) {
        const auto stream = streamOf(junk + file);
        stream->storage.seek(int64_t(junk.size()), IStorage::kBegin);
        Picture picture;
        ASSERT_TRUE(picture.load(stream, true));
        expectNear(picture.getPixels()[0], pixel, 1);
    }
}

TEST(PictureLoad, NoStreamOrGarbageFails) {
    Picture picture;
    // A null stream, 40 bytes that match no format, and a stream with no storage all fail.
    EXPECT_FALSE(picture.load(nullptr, true));
    EXPECT_FALSE(picture.load(streamOf(Bytes(40, 0x5A)), true));
    EXPECT_FALSE(picture.load(std::make_shared<Stream>(), true));
}

// ---- @2x names ----------------------------------------------------------------------------------

TEST(PictureNames, ResolveForScale) {
    struct Case {
        const char* name;
        float scale;
        const char* expected;
    };
    // In these cases a scale of 1 or NaN keeps the name. Any other scale, 0.5 included, inserts
    // "@2x" before the extension of the last path part. With no extension the suffix is appended,
    // a dot in a directory name does not count, and a backslash separates parts like a slash.
    for (const Case& c :
         {Case{"a/b.png", 1.0f, "a/b.png"}, Case{"a/b.png", std::nanf(""), "a/b.png"},
          Case{"a/b.png", 1.5f, "a/b@2x.png"}, Case{"a/b.png", 2.0f, "a/b@2x.png"},
          Case{"a/b.png", 0.5f, "a/b@2x.png"}, Case{"noext", 2.0f, "noext@2x"},
          Case{"dir.v/name", 2.0f, "dir.v/name@2x"}, Case{"x\\y.z.tga", 2.0f, "x\\y.z@2x.tga"}})
        EXPECT_EQ(resolvePictureNameForScale(c.name, c.scale), c.expected) << c.name << " " << c.scale;
}
