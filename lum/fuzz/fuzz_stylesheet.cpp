// Arbitrary bytes as a stylesheet: as text through StyleSheet::loadFromString and as a buffer
// with its byte-order mark through StyleParser2, then every property the rules name resolved on
// a small widget tree, so that the records the grammar makes are matched too; last, the sheet
// styles a tree of real widgets through one update pass, whose geometry must take any value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/region.h"
#include "lum/src/bar.h"
#include "lum/src/button.h"
#include "lum/src/init_lum.h"
#include "lum/src/multiline_label.h"
#include "lum/src/pane.h"
#include "lum/src/style_parser.h"
#include "lum/src/style_sheet.h"
#include "lum/src/text_panel.h"
#include "lum/tests/style_test_support.h"

using namespace Bk::Lum;

namespace {

size_t reports = 0;
// While the real tree is styled, missing pictures and fonts and layout contradictions are
// reported too; before, only the parser reports.
bool styling = false;

// Resolves against the input's sheet rather than the registry's default one.
class SheetPane : public Pane {
public:
    explicit SheetPane(StyleSheet& sheet) { styleSheet = &sheet; }
};

void styleRealTree(StyleSheet& sheet) {
    SheetPane pane(sheet);
    pane.setSize(627, 335);
    auto root = std::make_shared<Bar>();
    root->init(Bar::kTopToBottom, "root");
    Bar* row = root->addChild(std::make_shared<Bar>(), "row")->init(Bar::kLeftToRight, "a");
    row->enableFitToContents();
    row->addChild(std::make_shared<Label>(), "c")->init("Label", nullptr)->setAttribute("a", "b");
    row->addChild(std::make_shared<Button>(), "button")->init("Button", "b");
    Bar* column = root->addChild(std::make_shared<Bar>(), "column")->init(Bar::kBottomToTop, nullptr);
    Bar* back = column->addChild(std::make_shared<Bar>(), "back")->init(Bar::kRightToLeft, nullptr);
    back->addChild(std::make_shared<Label>(), "d")->init("", "b");
    MultilineLabel* text = column->addChild(std::make_shared<MultilineLabel>(), "text");
    text->setFitHeight(true);
    text->setText("two words\nand a line");
    text->initialize(nullptr);
    pane.setRootWidget(root, "main");
    Bk::GP::Region damage;
    pane.updateWidgets(damage);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    addErrorHandler([](const std::string& message) {
        if (!styling && message.rfind("Stylesheet error: ", 0) != 0) std::abort();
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

    // A started toolkit for this input alone, so that no cache carries over to the next one.
    styling = true;
    init();
    styleRealTree(sheet);
    shutdown();
    styling = false;
    return 0;
}
