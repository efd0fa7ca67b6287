// PNG bytes into the PNG decoder.
#include "uia/fuzz/fuzz_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bk::UIA::Fuzz::decode(data, size, &Bk::UIA::Picture::loadPng);
    return 0;
}
