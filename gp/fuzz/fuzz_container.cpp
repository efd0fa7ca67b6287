// Container bytes as a container file, opened through a few subpaths, scanned and checked.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/file_container.h"
#include "common/file_path.h"

using namespace Bk::GP;

namespace {

// Plain storage, so that the exit handler can still read it after static destructors ran.
const char* containerFile() {
    static char path[64];
    // Memory-backed when possible: rewriting a file on disk each run costs more than the run.
    if (!path[0])
        std::snprintf(path, sizeof path, "%s/bk_fuzz_container_%d.dat", access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp",
                      int(getpid()));
    return path;
}

void removeContainerFile() { std::remove(containerFile()); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::atexit(removeContainerFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file = containerFile();
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return 0;
    if (size) std::fwrite(data, 1, size, out);
    std::fclose(out);

    // The whole road through an item storage for two subpaths; the other steps on one container.
    for (const char* subpath : {"<a", "<<1>"}) {
        FileContainerItemStorage item;
        if (!item.open(FilePath(file + subpath), 1, 0)) continue;
        uint8_t buffer[512];
        while (item.read(buffer, sizeof buffer) == sizeof buffer) {
        }
    }

    FileContainerStorage container;
    if (container.open(FilePath(file), 1, 0, kContainerNoPartLimit)) {
        container.checkIntegrity();
        for (const char* subpath : {"<<12>", "<second", "<a<b", "<<0>", "<<x>"}) container.openContentFromSubpath(subpath, -1);
        FileContainerParser::tFoundEntry found;
        container.findById(1, 3, found);
    }
    return 0;
}
