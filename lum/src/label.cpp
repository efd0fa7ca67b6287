/*
 * Sets a label up in order: text-panel painting first, then its text, then its style.
 */
#include "lum/src/text_panel.h"

namespace Bk::Lum {

Label* Label::init(const std::string& initialText, const char* styleName) {
    setDrawerPaintFunction(&TextPanel<Label>::paintTextPanel, panelDrawer);
    setText(initialText);
    initialize(styleName);
    return this;
}

} // namespace Bk::Lum
