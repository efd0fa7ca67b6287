// Start-up and shut-down of the widget toolkit, its resource container and the list of error
// handlers through which the toolkit reports every error.
#pragma once

#include <functional>
#include <string>

namespace Bk::Lum {

class ManagerContainer;

using ErrorHandler = std::function<void(const std::string& message)>;

// A second start-up is an assertion.
void init();
void shutdown();
bool isInitialised();

// Decides where resources come from; set it before the first resource is asked for.
void setDevelopmentMode(bool on);
bool isDevelopmentMode();

// Null while the toolkit is not started.
ManagerContainer* getManagerContainer();

// Handlers are called in the order they were added; without one the message is dropped.
void addErrorHandler(ErrorHandler handler);
void reportError(const std::string& message);

namespace Testing {
void clearErrorHandlers();
} // namespace Testing

} // namespace Bk::Lum
