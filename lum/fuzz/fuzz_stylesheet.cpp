// Arbitrary bytes as a stylesheet: as text through StyleSheet::loadFromString and as a buffer
// with its byte-order mark through StyleParser2, then every property the rules name resolved on
// a small widget tree, so that the records the grammar makes are matched too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lum/src/init_lum.h"
#include "lum/src/style_parser.h"
#include "lum/src/style_sheet.h"
#include "lum/tests/style_test_support.h"

using namespace Bk::Lum;

namespace {
size_t reports = 0;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    addErrorHandler([](const std::string& message) {
        if (message.rfind("Stylesheet error: ", 0) != 0) std::abort();
        ++reports;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    StyleParser2 parser;
    const std::vector<uint8_t> buffer(data, data + size);
    parser.checkBufferPrefix(buffer);
    const bool parsed = parser.parseBuffer(buffer, "fuzz.txt");
    if (!parsed && parser.getEncoding() < StyleParser2::kUtf16BigEndian) std::abort();

    StyleSheet sheet;
    sheet.loadFromString(text.c_str());

    Test::FakePane pane;
    pane.styleSheet = &sheet;
    Test::FakeWidget root("Bar", "root", "main");
    Test::FakeWidget bar("Bar", "a", "b");
    Test::FakeWidget label("Label", "c");
    root.pane = &pane;
    pane.root = &root;
    root.add(bar).add(label);
    bar.horizontal = true;
    label.attributes["a"] = "b";
    pane.hover = &label;
    for (const auto& [name, entries] : sheet.getEntries()) {
        for (const Test::FakeWidget* widget : {&root, &bar, &label}) {
            if (const Property* declaration = Style::resolveProperty(*widget, name)) {
                if (declaration->name.str() != name.str()) std::abort();
            }
        }
    }
    StyleData paint;
    paint.widget = &label;
    paint.applyTextPictureStyle();
    Style::getColor(paint, 0, false, 1);
    Style::getAlignment(paint);
    return 0;
}
