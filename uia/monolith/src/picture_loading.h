// Decoding PNG, JPEG and TGA bytes into a Picture (Picture::load and its three decoders, defined
// in picture_loading.cpp), and the "@2x" names that serve high device scales.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct jpeg_decompress_struct;

namespace Bk::UIA {

// The decoders refuse pictures with more pixels than this (or with none): a hostile header must
// not make width x height x 4 overflow the block size or reserve memory no picture of ours needs.
inline constexpr uint64_t kMaxPicturePixels = uint64_t{1} << 26;

// Joins the ICC profile chunks among the APP2 markers the decoder saved, in sequence order. False
// (and, when a chunk is missing, an empty profile) on a duplicate, a count mismatch, a sequence
// number of 0 or above the count, or no chunk at all.
bool readJpegIccProfile(jpeg_decompress_struct* decoder, std::vector<uint8_t>& profile);

// The name unchanged for scale 1.0 (and NaN); otherwise "@2x" between stem and extension.
std::string resolvePictureNameForScale(const std::string& name, float scale);

} // namespace Bk::UIA
