// The bytes of one fuzz input as a stream at position 0, decoded into a fresh picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/storage.h"
#include "common/stream.h"
#include "uia/monolith/src/picture.h"

namespace Bk::UIA::Fuzz {

using Decoder = bool (Picture::*)(const std::shared_ptr<Bk::GP::Stream>&, bool);

inline void decode(const uint8_t* data, size_t size, Decoder decoder) {
    Bk::GP::MemoryStorage storage(data, static_cast<uint32_t>(size));
    auto stream = std::make_shared<Bk::GP::Stream>(&storage);
    Picture picture;
    if ((picture.*decoder)(stream, true)) {
        // Touch every pixel so that a short block shows up under AddressSanitizer.
        uint32_t sum = 0;
        const uint32_t* pixels = picture.getPixels();
        for (size_t i = 0, n = size_t(picture.getWidth()) * size_t(picture.getHeight()); i < n; ++i)
            sum += pixels[i];
        volatile uint32_t sink = sum;
        (void)sink;
    }
}

} // namespace Bk::UIA::Fuzz
