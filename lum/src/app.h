// The widget toolkit's side of the application object.
#pragma once

#include <string>

namespace Bk::Lum {

class App {
public:
    virtual ~App() = default;

    // Loads the named stylesheet resource into the default stylesheet, in place of the built-in
    // rules; naming the stylesheet that is already there does nothing.
    void setStyleSheet(const std::string& name);
};

} // namespace Bk::Lum
