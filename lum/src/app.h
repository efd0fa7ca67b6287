// The widget toolkit's side of the application object.
#pragma once

#include <string>

#include "uia/monolith/src/application.h"

namespace Bk::Lum {

class App : public UIA::Application {
public:

    // Loads the named stylesheet resource into the default stylesheet, in place of the built-in
    // rules; naming the stylesheet that is already there does nothing.
    void setStyleSheet(const std::string& name);
};

} // namespace Bk::Lum
