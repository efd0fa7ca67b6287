// bk_make_firmware <out> <revision hex> <size>: writes the firmware image that the updater
// carries. The bytes depend only on the arguments, so every build embeds the same image.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "bkplatform/dfu_controller.h"

namespace {

bool parse(const char* text, int base, unsigned long long max, unsigned long long& value) {
    if (!text || !*text || *text == '-' || *text == '+') return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, base);
    return errno == 0 && *end == '\0' && value <= max;
}

} // namespace

int main(int argc, char** argv) {
    unsigned long long revision = 0, size = 0;
    if (argc != 4 || !parse(argv[2], 16, 0xFFFF, revision) || !parse(argv[3], 10, 0xFFFFFFFFull, size) ||
        size < 20) {
        std::cerr << "usage: bk_make_firmware <out> <revision hex, e.g. 0139> <size in bytes, at least 20>\n";
        return 2;
    }
    auto image = Bk::Platform::Usb::makeFirmwareImage(static_cast<uint16_t>(revision), size);
    std::string out = argv[1];
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    file.close();
    if (!file) {
        std::cerr << "bk_make_firmware: cannot write " << out << "\n";
        std::remove(out.c_str());
        return 1;
    }
    return 0;
}
