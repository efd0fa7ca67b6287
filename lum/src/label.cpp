#include "lum/src/text_panel.h"

namespace Bk::Lum {

Label* Label::init(const std::string& initialText, const char* styleName) {
    setPaintFunction(&TextPanel<Label>::paintTextPanel);
    setText(initialText);
    initialize(styleName);
    return this;
}

} // namespace Bk::Lum
