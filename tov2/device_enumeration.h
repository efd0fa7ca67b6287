// Enumeration of the present device interfaces that match one filter.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <windows.h>

#include "tov2/device_catalogue.h"

namespace Bk::Tov2 {

// The interface path of one device found by an enumeration, lower-cased (ASCII letters only).
class USBDeviceOSHandle {
public:
    explicit USBDeviceOSHandle(std::u16string_view path);

    std::u16string path;
};

class USBDeviceFactory {
public:
    using Callback = std::function<void(const USBDeviceOSHandle&, const USBDeviceFilter&)>;
    class OSImpl;

    USBDeviceFactory();
    virtual ~USBDeviceFactory();
    USBDeviceFactory(const USBDeviceFactory&) = delete;
    USBDeviceFactory& operator=(const USBDeviceFactory&) = delete;

    void setCallbacks(Callback arrivalCallback, Callback removalCallback);
    // Calls the arrival callback for each matching interface, on this thread, before it returns.
    // False only when the interface class cannot be listed. With `listen`, later arrivals and
    // removals of the class are reported through device notification until stop.
    bool enumerate(const USBDeviceFilter& filter, bool listen);
    void stop();

    bool getResult() const { return result; }

private:
    std::unique_ptr<OSImpl> impl;
    bool result = false;
    Callback arrival;
    Callback removal;
};

bool resolveInterfaceGuid(const USBDeviceFilter& filter, GUID& out);

} // namespace Bk::Tov2
