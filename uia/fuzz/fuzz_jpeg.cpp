// JPEG bytes into the JPEG decoder (libjpeg and the ICC transform).
#include "uia/fuzz/fuzz_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bk::UIA::Fuzz::decode(data, size, &Bk::UIA::Picture::loadJpeg);
    return 0;
}
