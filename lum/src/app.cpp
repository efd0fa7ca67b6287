/*
 * Loads a named stylesheet into the registry's default entry, once for each new name.
 */
#include "lum/src/app.h"

#include "lum/src/init_lum.h"
#include "lum/src/manager_container.h"

namespace Bk::Lum {

void App::setStyleSheet(const std::string& name) {
    ManagerContainer* container = getManagerContainer();
    if (!container) return;
    ManagerContainer::Registry::StyleSheetEntry& entry = container->getRegistry().getDefaultEntry();
    if (entry.name == name) return;
    // Set before loading, so repeating the same name skips the load even if it failed.
    entry.name = name;
    entry.styleSheet.load(name);
}

} // namespace Bk::Lum
