// FilePath parsing of arbitrary text: UTF-8 when the first byte is even, else UTF-16.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/file_path.h"
#include "common/file_types.h"
#include "common/text.h"

using namespace Bk::GP;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The file type table is set up once for the whole run rather than for each input.
    FileTypeTable::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string text;
    if (data[0] % 2 == 0) {
        text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    } else {
        // (size - 1) / 2 code units, low byte first, so a trailing odd byte is dropped: size 6
        // reads two units from bytes 1 to 4.
        std::u16string wide((size - 1) / 2, u'\0');
        for (size_t i = 0; i < wide.size(); ++i) wide[i] = char16_t(data[1 + 2 * i] | data[2 + 2 * i] << 8);
        text = toNarrowString(wide);
    }

    FilePath path(text);
    // abort turns a broken parse rule into a crash the fuzzer reports: the kind within kUnset to
    // kVolume, and any subpath starting with '<'.
    if (path.kind() < FilePath::kUnset || path.kind() > FilePath::kVolume) std::abort();
    if (!path.subpath().empty() && path.subpath()[0] != '<') std::abort();
    path.updateFileType();
    FilePath copy = path;
    copy.setDirectory(path.getDirectory(true), true);
    FilePath::appendFolders(copy, true, "Tools");
    // Rebuilds the path from its own parsed pieces, so set is also exercised on text that parsing
    // produced.
    path.set(path.getDirectory(true) + path.name() + path.extension() + path.subpath());
    return 0;
}
