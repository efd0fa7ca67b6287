/*
 * Decodes a stream into a Picture's BGRA pixels by trying PNG, then JPEG, then TGA, and rewinds
 * the storage between attempts. The PNG and JPEG paths keep all decoder state in plain job records
 * and run the library calls inside setjmp guards. A library error therefore long-jumps back to a
 * wrapper that returns false, and the caller frees the job's resources in one place. JPEG colour
 * goes through a Little CMS transform to BGRA, using an embedded ICC profile when one applies. Two
 * helpers join ICC chunks from saved APP2 markers and build "@2x" names for scaled pictures.
 */
#include "uia/monolith/src/picture_loading.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>

#include "uia/monolith/src/picture.h"

namespace Bk::UIA {

using Bk::GP::IStorage;
using Bk::GP::Stream;

namespace {

// Callers pass 16- or 32-bit dimensions, so the product cannot overflow 64 bits. For example, 8192
// x 8192 is 2^26, which sits exactly at the limit and passes.
bool acceptableSize(uint64_t width, uint64_t height) {
    return width > 0 && height > 0 && width * height <= kMaxPicturePixels;
}

// ---- PNG ----------------------------------------------------------------------------------------
// libpng reports errors by longjmp. Everything its calls touch lives in this plain record outside
// the jumping frames, and no frame between setjmp and the library owns an object with a
// destructor, the read callback included.
struct PngJob {
    Stream* stream;
    Picture* picture;
    png_structp png;
    png_infop info;
    // Row pointer table, allocated in decodePngSteps and freed by loadPng after the read struct is
    // gone. It is null until then, and free of null does nothing.
    png_bytep* rows;
    png_uint_32 width;
    png_uint_32 height;
    int bitDepth;
    // Filled by png_get_IHDR. loadPng reads it after decoding to decide whether to scan for alpha.
    int colourType;
};

// Installed as libpng's error handler. png_longjmp lands on the setjmp in decodePng, which then
// returns false, so this handler never returns normally.
void pngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// Warnings are dropped so nothing is printed.
void pngWarning(png_structp, png_const_charp) {}

// Read callback set by decodePng, whose io pointer is the job's raw Stream. A request beyond 32
// bits or a short read becomes a libpng error and jumps out, so a truncated file fails instead of
// decoding.
void pngRead(png_structp png, png_bytep data, size_t length) {
    auto* stream = static_cast<Stream*>(png_get_io_ptr(png));
    if (length > UINT32_MAX || stream->read(data, static_cast<uint32_t>(length)) != length)
        png_error(png, "short read");
}

bool decodePngSteps(PngJob& job) {
    // Reads the signature and header chunks. A stream that is not PNG raises png_error here and
    // jumps back to decodePng.
    png_read_info(job.png, job.info);
    png_get_IHDR(job.png, job.info, &job.width, &job.height, &job.bitDepth, &job.colourType, nullptr, nullptr,
                 nullptr);
    // Checked before any transform is set or memory reserved, so an oversized header allocates
    // nothing.
    if (!acceptableSize(job.width, job.height)) return false;

    // A tRNS chunk is expanded into an alpha channel before the per-type transforms are chosen.
    if (png_get_valid(job.png, job.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(job.png);
    // 16-bit samples are cut to 8 so that every channel fits one byte of the 32-bit pixel.
    if (job.bitDepth == 16) png_set_strip_16(job.png);
    // Each accepted colour type is steered to four bytes per pixel in B, G, R, A order. Types
    // without alpha get a 0xFF filler after the colour, and gray types are widened to RGB. Gray
    // skips png_set_bgr because its three channels are equal.
    switch (job.colourType) {
    case PNG_COLOR_TYPE_GRAY:
        png_set_filler(job.png, 0xFF, PNG_FILLER_AFTER);
        png_set_gray_to_rgb(job.png);
        break;
    case PNG_COLOR_TYPE_RGB:
        png_set_filler(job.png, 0xFF, PNG_FILLER_AFTER);
        png_set_bgr(job.png);
        break;
    case PNG_COLOR_TYPE_PALETTE:
        png_set_filler(job.png, 0xFF, PNG_FILLER_AFTER);
        png_set_palette_to_rgb(job.png);
        png_set_bgr(job.png);
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        png_set_gray_to_rgb(job.png);
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        png_set_bgr(job.png);
        break;
    default:
        return false;
    }
    // Lets png_read_image run the interlace passes over the full row table.
    png_set_interlace_handling(job.png);
    // Applies the chosen transforms so that rowbytes reports the final layout.
    png_read_update_info(job.png, job.info);
    // Every row must come out as exactly one picture row.
    if (png_get_rowbytes(job.png, job.info) != size_t{job.width} * 4) return false;

    Picture& picture = *job.picture;
    // The picture is sized before the row table is built, so each row pointer aims straight into
    // pixel memory and libpng writes the decoded rows in place.
    if (!picture.resize(static_cast<int32_t>(job.width), static_cast<int32_t>(job.height), true))
        return false;
    // If a long jump comes after this point, the table stays in job.rows and loadPng frees it.
    job.rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * job.height));
    if (!job.rows) return false;
    uint32_t* pixels = picture.getPixels();
    for (png_uint_32 row = 0; row < job.height; ++row)
        job.rows[row] = reinterpret_cast<png_bytep>(pixels + size_t{row} * job.width);
    png_read_image(job.png, job.rows);
    // Reads the trailing chunks, so a file cut off after the pixel data also fails here.
    png_read_end(job.png, job.info);
    return true;
}

// This frame holds the setjmp while libpng runs and owns nothing with a destructor. A jump back
// returns false from here.
bool decodePng(PngJob& job) {
    if (setjmp(png_jmpbuf(job.png))) return false;
    png_set_read_fn(job.png, job.stream, pngRead);
    return decodePngSteps(job);
}

// ---- JPEG ---------------------------------------------------------------------------------------
// The same rule as for PNG: libjpeg's fatal errors long-jump back, so the decoder's state is one
// plain record and the guarded steps own nothing with a destructor.
struct JpegError {
    // error_exit receives decoder->err, which points at this member. Because it comes first, its
    // address is the JpegError's, so jpegErrorExit reaches jump with a cast.
    jpeg_error_mgr manager; // first: the library hands back its address
    std::jmp_buf jump;
};

struct JpegSource {
    // decoder->src points here, and jpegFillInput and jpegSkipInput cast it back to JpegSource.
    jpeg_source_mgr manager; // first, likewise
    Stream* stream;
    // Refilled up to 512 bytes at a time by jpegFillInput.
    JOCTET buffer[512];
};

struct JpegJob {
    jpeg_decompress_struct decoder;
    JpegError error;
    JpegSource source;
    Picture* picture;
    // The Little CMS handles are null until prepareJpegTransform sets them, and loadJpeg releases
    // whichever are non-null.
    cmsHPROFILE inputProfile;
    cmsHPROFILE outputProfile;
    cmsHTRANSFORM transform;
    // Packed Little CMS description of the decoder's samples. jpegRowSteps checks it again against
    // output_components.
    cmsUInt32Number inputFormat;
    // One scanline of decoder output, allocated in jpegRowSteps and freed by loadJpeg.
    JSAMPLE* row;
};

// Replaces libjpeg's default exit and jumps to whichever guardedJpeg call is active.
[[noreturn]] void jpegErrorExit(j_common_ptr decoder) {
    std::longjmp(reinterpret_cast<JpegError*>(decoder->err)->jump, 1);
}

// Messages are discarded.
void jpegOutputMessage(j_common_ptr) {}

// The stream needs no setup or teardown around decoding.
void jpegInitSource(j_decompress_ptr) {}

void jpegTermSource(j_decompress_ptr) {}

// The end of the stream is an error: a file that stops early must not decode as a picture.
boolean jpegFillInput(j_decompress_ptr decoder) {
    // When the read returns nothing, error_exit does not return, so the buffer fields below are
    // set only for real data.
    auto* source = reinterpret_cast<JpegSource*>(decoder->src);
    const uint32_t got = source->stream->read(source->buffer, sizeof source->buffer);
    if (got == 0) {
        decoder->err->msg_code = JERR_INPUT_EOF;
        // error_exit is jpegErrorExit, so the decode unwinds to guardedJpeg.
        decoder->err->error_exit(reinterpret_cast<j_common_ptr>(decoder));
    }
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = got;
    return TRUE;
}

// libjpeg calls this to pass over marker payloads it does not keep. Bytes still buffered are used
// up first. For example, count 700 with 200 buffered empties the buffer and seeks the storage 500
// ahead.
void jpegSkipInput(j_decompress_ptr decoder, long count) {
    if (count <= 0) return;
    auto* source = reinterpret_cast<JpegSource*>(decoder->src);
    jpeg_source_mgr& manager = source->manager;
    if (static_cast<unsigned long>(count) <= manager.bytes_in_buffer) {
        manager.next_input_byte += count;
        manager.bytes_in_buffer -= static_cast<size_t>(count);
        return;
    }
    const int64_t rest = int64_t{count} - static_cast<int64_t>(manager.bytes_in_buffer);
    manager.bytes_in_buffer = 0;
    // A seek past the end leaves the storage failed, and the next fill then ends the load.
    if (IStorage* storage = source->stream->getStorage()) storage->seek(rest, IStorage::kCurrent);
}

bool jpegHeaderSteps(JpegJob& job) {
    // Runs inside guardedJpeg because creating the decoder, saving markers and reading the header
    // can each raise a fatal error.
    jpeg_create_decompress(&job.decoder);
    // Set after jpeg_create_decompress, which clears the struct's fields other than err.
    job.decoder.src = &job.source.manager;
    // Keeps every APP2 marker at full length so that readJpegIccProfile can find the ICC chunks
    // once the header is read.
    jpeg_save_markers(&job.decoder, JPEG_APP0 + 2, 0xFFFF);
    // With TRUE an image is required, so a tables-only stream does not return OK and fails.
    return jpeg_read_header(&job.decoder, TRUE) == JPEG_HEADER_OK;
}

bool jpegRowSteps(JpegJob& job) {
    jpeg_decompress_struct& decoder = job.decoder;
    // Runs after prepareJpegTransform has set out_color_space, which fixes output_components here.
    if (!jpeg_start_decompress(&decoder)) return false;
    // The transform reads as many samples per pixel as its input format says.
    if (decoder.output_components != static_cast<int>(T_CHANNELS(job.inputFormat))) return false;
    // Checked again on the output size, because that is what the picture receives.
    if (!acceptableSize(decoder.output_width, decoder.output_height)) return false;
    Picture& picture = *job.picture;
    if (!picture.resize(static_cast<int32_t>(decoder.output_width),
                        static_cast<int32_t>(decoder.output_height), true))
        return false;
    const size_t width = decoder.output_width;
    // The row holds output_components bytes per pixel. For example, CMYK at 1000 pixels wide takes
    // 4000 bytes.
    job.row = static_cast<JSAMPLE*>(std::malloc(width * static_cast<size_t>(decoder.output_components)));
    if (!job.row) return false;
    uint32_t* pixels = picture.getPixels();
    for (size_t y = 0; y < decoder.output_height; ++y) {
        JSAMPROW rowPointer = job.row;
        // Reads one scanline per call. Getting fewer than one means the decoder produced no row.
        if (jpeg_read_scanlines(&decoder, &rowPointer, 1) != 1) return false;
        uint32_t* out = pixels + y * width;
        // The transform leaves the spare byte alone: alpha stays 0xFF.
        std::memset(out, 0xFF, width * 4);
        // Converts from inputFormat to TYPE_BGRA_8 directly into the picture's row.
        cmsDoTransform(job.transform, job.row, out, static_cast<cmsUInt32Number>(width));
    }
    jpeg_finish_decompress(&decoder);
    return true;
}

// Each libjpeg phase gets its own setjmp, and a fatal error inside steps makes this return false.
// prepareJpegTransform, which runs between the two phases, makes no libjpeg calls.
bool guardedJpeg(JpegJob& job, bool (*steps)(JpegJob&)) {
    if (setjmp(job.error.jump)) return false;
    return steps(job);
}

// Gives the ICC colour space that a matching embedded profile must declare. Only gray, RGB and
// CMYK reach this function.
cmsColorSpaceSignature iccColourSpace(cmsUInt32Number pixelType) {
    switch (pixelType) {
    case PT_GRAY:
        return cmsSigGrayData;
    case PT_RGB:
        return cmsSigRgbData;
    default:
        return cmsSigCmykData;
    }
}

// Chooses the output colour space and builds the transform to BGRA, through the embedded ICC
// profile when the colour space takes one and the profile matches it.
bool prepareJpegTransform(JpegJob& job) {
    jpeg_decompress_struct& decoder = job.decoder;
    // These are header dimensions. The output dimensions are checked again after decompression
    // starts.
    if (!acceptableSize(decoder.image_width, decoder.image_height)) return false;
    cmsUInt32Number pixelType;
    bool useIcc = false;
    bool inverted = false;
    // YCbCr is decoded to RGB with no profile. Stored RGB and CMYK/YCCK may use an embedded
    // profile, and YCCK is converted by libjpeg to CMYK.
    switch (decoder.jpeg_color_space) {
    case JCS_GRAYSCALE:
        decoder.out_color_space = JCS_GRAYSCALE;
        pixelType = PT_GRAY;
        break;
    case JCS_RGB:
        decoder.out_color_space = JCS_RGB;
        pixelType = PT_RGB;
        useIcc = true;
        break;
    case JCS_YCbCr:
        decoder.out_color_space = JCS_RGB;
        pixelType = PT_RGB;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        decoder.out_color_space = JCS_CMYK;
        pixelType = PT_CMYK;
        // CMYK written with an Adobe marker is inverted, so the format gets the flavour bit that
        // Little CMS reads as inverted samples.
        inverted = decoder.saw_Adobe_marker;
        useIcc = true;
        break;
    default:
        return false;
    }
    // The channel field of a Little CMS format holds 4 bits, so only counts from 1 to 15 fit.
    if (decoder.num_components < 1 || decoder.num_components > 15) return false;
    // For example, 3-component RGB gives colour space RGB, 3 channels and 1 byte each.
    // jpegRowSteps later requires output_components to equal this channel count.
    job.inputFormat = COLORSPACE_SH(pixelType) | FLAVOR_SH(inverted ? 1 : 0) |
                      CHANNELS_SH(static_cast<cmsUInt32Number>(decoder.num_components)) | BYTES_SH(1);

    std::vector<uint8_t> profile;
    // A profile whose colour space differs from the decoded samples fails the load rather than
    // being ignored.
    if (useIcc && readJpegIccProfile(&decoder, profile)) {
        job.inputProfile =
            cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
        if (!job.inputProfile) return false;
        if (cmsGetColorSpace(job.inputProfile) != iccColourSpace(pixelType)) return false;
        job.outputProfile = cmsCreate_sRGBProfile();
        if (!job.outputProfile) return false;
    }
    // Without both profiles, the null-transform flag makes Little CMS only repack the samples into
    // BGRA.
    const bool both = job.inputProfile && job.outputProfile;
    job.transform = cmsCreateTransform(both ? job.inputProfile : nullptr, job.inputFormat,
                                       both ? job.outputProfile : nullptr, TYPE_BGRA_8, INTENT_PERCEPTUAL,
                                       both ? 0 : cmsFLAGS_NULLTRANSFORM);
    return job.transform != nullptr;
}

// ---- TGA ----------------------------------------------------------------------------------------
class TgaPixelReader {
public:
    // loadTga accepts only depths 16, 24 and 32, so bytesPerPixel is 2, 3 or 4. littleEndian
    // follows the stream's byte order for 16- and 32-bit pixels.
    TgaPixelReader(Stream& stream, uint32_t depth, bool checkTransparency)
        : stream(stream), bytesPerPixel(depth / 8),
          littleEndian(stream.getByteOrder() == Stream::kLittleEndian), checkTransparency(checkTransparency) {
    }

    // count pixels in file order into out; false when the stream runs short.
    bool read(uint32_t* out, size_t count) {
        while (count) {
            // Reads whole pixels per chunk. For example, at 3 bytes per pixel each read takes up
            // to 1024 pixels.
            const size_t step = std::min(count, sizeof buffer / bytesPerPixel);
            const uint32_t bytes = static_cast<uint32_t>(step * bytesPerPixel);
            if (stream.read(buffer, bytes) != bytes) return false;
            for (size_t i = 0; i < step; ++i)
                out[i] = convert(buffer + i * bytesPerPixel);
            out += step;
            count -= step;
        }
        return true;
    }

    bool sawTransparency() const { return transparent; }

private:
    // Returns a pixel as 0xAARRGGBB.
    uint32_t convert(const uint8_t* p) {
        switch (bytesPerPixel) {
        case 2: {
            // 16-bit pixels are 5:5:5 with red highest, and each field moves to the top of its
            // byte. For example, v 0x7C00 gives 0xFFF80000. A zero value becomes a fully
            // transparent pixel and is recorded even when checkTransparency is false.
            const uint32_t v = littleEndian ? uint32_t(p[0] | p[1] << 8) : uint32_t(p[1] | p[0] << 8);
            if (v == 0) {
                transparent = true;
                return 0;
            }
            return 0xFF000000u | (v >> 10 & 31) << 19 | (v >> 5 & 31) << 11 | (v & 31) << 3;
        }
        case 3:
            // 24-bit pixels are stored B, G, R.
            return 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        default: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            if (!littleEndian) v = __builtin_bswap32(v);
            // Only 32-bit pixels consult checkTransparency, and any alpha other than 0xFF marks
            // the picture.
            if (checkTransparency && v >> 24 != 0xFF) transparent = true;
            return v;
        }
        }
    }

    Stream& stream;
    const uint32_t bytesPerPixel;
    const bool littleEndian;
    const bool checkTransparency;
    bool transparent = false;
    uint8_t buffer[3072]; // a multiple of 2, 3 and 4
};

} // namespace

// ---- Picture ------------------------------------------------------------------------------------

bool Picture::load(const std::shared_ptr<Stream>& stream, bool checkTransparency) {
    // Records the start position so each failed decoder's reads can be undone. Without storage,
    // the rewind is skipped.
    IStorage* storage = stream ? stream->getStorage() : nullptr;
    const int64_t start = storage ? storage->tell() : -1;
    if (loadPng(stream, checkTransparency)) return true;
    if (storage) storage->seek(start, IStorage::kBegin);
    if (loadJpeg(stream, checkTransparency)) return true;
    if (storage) storage->seek(start, IStorage::kBegin);
    return loadTga(stream, checkTransparency);
}

bool Picture::loadPng(const std::shared_ptr<Stream>& stream, bool checkTransparency) {
    if (!stream) return false;
    // Zero-initialised so that info and rows are null for the cleanup below, whatever path fails.
    PngJob job{};
    job.stream = stream.get();
    job.picture = this;
    // pngError and pngWarning replace libpng's own error and warning output.
    job.png = png_create_read_struct("1.6.23", nullptr, pngError, pngWarning);
    if (!job.png) return false;
    job.info = png_create_info_struct(job.png);
    const bool decoded = job.info && decodePng(job);
    // Destroys info only when it was created.
    png_destroy_read_struct(&job.png, job.info ? &job.info : nullptr, nullptr);
    // The row table is freed whether or not decoding succeeded.
    std::free(job.rows);
    if (!decoded) return false;

    bool transparent = false;
    // Scans palette and alpha types only. The loop stops at the first pixel whose alpha is not
    // 0xFF.
    if (checkTransparency &&
        (job.colourType == PNG_COLOR_TYPE_PALETTE || job.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ||
         job.colourType == PNG_COLOR_TYPE_RGB_ALPHA)) {
        const uint32_t* pixel = getPixels();
        const uint32_t* end = pixel + size_t(getWidth()) * size_t(getHeight());
        for (; pixel != end && !transparent; ++pixel)
            transparent = *pixel >> 24 != 0xFF;
    }
    // Without checkTransparency the flag is set to false.
    setHasTransparency(transparent);
    return true;
}

bool Picture::loadJpeg(const std::shared_ptr<Stream>& stream, bool checkTransparency) {
    if (!stream) return false;
    // Zero-initialised so that the handles and the row are null for the shared cleanup.
    JpegJob job{};
    job.picture = this;
    // jpeg_std_error fills in the defaults. The two overrides make fatal errors jump to
    // guardedJpeg and silence messages.
    job.decoder.err = jpeg_std_error(&job.error.manager);
    job.error.manager.error_exit = jpegErrorExit;
    job.error.manager.output_message = jpegOutputMessage;
    job.source.stream = stream.get();
    job.source.manager.init_source = jpegInitSource;
    job.source.manager.fill_input_buffer = jpegFillInput;
    job.source.manager.skip_input_data = jpegSkipInput;
    // Uses the library's standard restart-marker resync.
    job.source.manager.resync_to_restart = jpeg_resync_to_restart;
    job.source.manager.term_source = jpegTermSource;

    // Each phase runs only when the one before it succeeded.
    const bool decoded =
        guardedJpeg(job, jpegHeaderSteps) && prepareJpegTransform(job) && guardedJpeg(job, jpegRowSteps);

    // Releases the decoder and everything tied to it on every path, success or failure.
    jpeg_destroy_decompress(&job.decoder);
    std::free(job.row);
    if (job.transform) cmsDeleteTransform(job.transform);
    if (job.inputProfile) cmsCloseProfile(job.inputProfile);
    if (job.outputProfile) cmsCloseProfile(job.outputProfile);
    if (!decoded) return false;
    // JPEG carries no alpha, so a checked picture is marked opaque.
    if (checkTransparency) setHasTransparency(false);
    return true;
}

bool Picture::loadTga(const std::shared_ptr<Stream>& streamPointer, bool checkTransparency) {
    // TGA has no signature, so it is tried last. It needs storage for the header skip.
    if (!streamPointer || !streamPointer->getStorage()) return false;
    Stream& stream = *streamPointer;
    IStorage& storage = *stream.getStorage();

    const uint8_t idLength = stream.readByte();
    const uint8_t colourMapType = stream.readByte();
    const uint8_t imageType = stream.readByte();
    stream.readUInt16(); // first colour-map entry
    const uint16_t colourMapLength = stream.readUInt16();
    const uint8_t colourMapEntryBits = stream.readByte();
    stream.readUInt16(); // x origin
    stream.readUInt16(); // y origin
    const uint16_t tgaWidth = stream.readUInt16();
    const uint16_t tgaHeight = stream.readUInt16();
    const uint8_t depth = stream.readByte();
    stream.readByte(); // descriptor: the rows are taken as bottom-up whatever it says
    // Failed byte reads in the header show up only here, through the storage state.
    if (!storage.isGood()) return false;
    // Type 2 is uncompressed true-colour and type 10 is its run-length form. Other types,
    // colour-mapped ones included, are refused.
    if (imageType != 2 && imageType != 10) return false;
    if (depth != 16 && depth != 24 && depth != 32) return false;

    int64_t skip = idLength;
    // The colour map is skipped, not used. For example, 256 entries of 24 bits add 768 bytes.
    if (colourMapType != 0) skip += int64_t{colourMapLength} * ((colourMapEntryBits + 7) / 8);
    if (skip) storage.seek(skip, IStorage::kCurrent);
    if (!storage.isGood()) return false;

    if (!acceptableSize(tgaWidth, tgaHeight)) return false;
    if (!resize(tgaWidth, tgaHeight, true)) return false;
    // Starts opaque, and the reader's findings can raise the flag below.
    if (checkTransparency) setHasTransparency(false);

    TgaPixelReader reader(stream, depth, checkTransparency);
    uint32_t* out = getPixels();
    size_t remaining = size_t{tgaWidth} * tgaHeight;
    if (imageType == 2) {
        if (!reader.read(out, remaining)) return false;
    } else {
        while (remaining) {
            uint8_t packet;
            if (stream.read(&packet, 1) != 1) return false;
            // A raw packet is followed by its low 7 bits plus one pixels, so 0x05 gives 6. A run
            // packet repeats one pixel (packet - 127) times, so 0x85 gives 6. Both are clipped to
            // the pixels left.
            if (packet < 0x80) {
                const size_t count = std::min<size_t>(packet + 1u, remaining);
                if (!reader.read(out, count)) return false;
                out += count;
                remaining -= count;
            } else {
                const size_t count = std::min<size_t>(packet - 127u, remaining);
                uint32_t pixel;
                if (!reader.read(&pixel, 1)) return false;
                std::fill(out, out + count, pixel);
                out += count;
                remaining -= count;
            }
        }
    }
    if (checkTransparency && reader.sawTransparency()) setHasTransparency(true);
    // Rows were written in file order, which is taken as bottom-up.
    flipVertically();
    return true;
}

// ---- free functions -----------------------------------------------------------------------------

bool readJpegIccProfile(jpeg_decompress_struct* decoder, std::vector<uint8_t>& profile) {
    // Each ICC chunk follows a 12-byte signature, a 1-based sequence byte and a chunk-count byte,
    // hence the 14-byte header.
    static constexpr uint8_t kSignature[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
    constexpr unsigned kHeader = 14;
    profile.clear();
    // Indexed by sequence number from 1 to 255. Slot 0 is never filled.
    jpeg_saved_marker_ptr chunks[256] = {};
    unsigned count = 0;
    bool counted = false;
    for (jpeg_saved_marker_ptr marker = decoder->marker_list; marker; marker = marker->next) {
        if (marker->marker != JPEG_APP0 + 2 || marker->data_length < kHeader ||
            std::memcmp(marker->data, kSignature, sizeof kSignature) != 0)
            continue;
        const unsigned sequence = marker->data[12];
        const unsigned chunkCount = marker->data[13];
        // The first matching chunk sets the count that every other chunk must repeat.
        if (!counted) {
            count = chunkCount;
            counted = true;
        }
        // Fails at once, while the profile is still empty from the clear above.
        if (chunkCount != count || sequence == 0 || sequence > count || chunks[sequence]) return false;
        chunks[sequence] = marker;
    }
    if (!counted) return false;
    for (unsigned sequence = 1; sequence <= count; ++sequence) {
        const jpeg_saved_marker_ptr chunk = chunks[sequence];
        if (!chunk) {
            profile.clear();
            return false;
        }
        // Appends the payload after the 14-byte header, in sequence order.
        profile.insert(profile.end(), chunk->data + kHeader, chunk->data + chunk->data_length);
    }
    // If every chunk has an empty payload, the profile is empty and false is returned.
    return !profile.empty();
}

std::string resolvePictureNameForScale(const std::string& name, float scale) {
    // Every other scale, such as 1.5 or 3.0, gets the same "@2x" suffix.
    if (scale == 1.0f || std::isnan(scale)) return name;
    // Slash, backslash and a drive colon all end the folder part.
    const size_t separator = name.find_last_of("/\\:");
    const size_t stemStart = separator == std::string::npos ? 0 : separator + 1;
    const size_t dot = name.rfind('.');
    // A dot inside the folder part, or leading the file name, starts no extension.
    if (dot == std::string::npos || dot <= stemStart) return name + "@2x";
    return name.substr(0, dot) + "@2x" + name.substr(dot);
}

} // namespace Bk::UIA
