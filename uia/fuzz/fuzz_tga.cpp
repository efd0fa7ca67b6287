// Bytes through the whole chain: PNG and JPEG refuse them, the stream goes back, TGA decodes.
#include "uia/fuzz/fuzz_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bk::UIA::Fuzz::decode(data, size, &Bk::UIA::Picture::load);
    return 0;
}
