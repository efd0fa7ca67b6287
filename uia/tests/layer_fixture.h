// The windowing layer started as the program starts it: the base library, a module with the
// program's instance handle, the layer itself and an attached application. Windows made here record
// the events they receive.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "bkplatform/clock.h"
#include "bkplatform/diagnostics.h"
#include "bkplatform/own_process.h"
#include "bkplatform/keyboard.h"
#include "bkplatform/windowing.h"
#include "common/init_gp.h"
#include "uia/monolith/src/app_module.h"
#include "uia/monolith/src/application.h"
#include "uia/monolith/src/init_uia.h"
#include "uia/monolith/src/window.h"
#include "uia/monolith/src/window_impl.h"

namespace LayerTesting {

using Bk::UIA::Application;
using Bk::UIA::StandaloneWindow;

constexpr uint32_t kLayerFlags = 0x000F0001;

// A module whose start and end a test chooses and watches.
class TestModule : public Bk::UIA::AppModule {
public:
    std::function<bool()> onInitialize = [] { return true; };
    std::function<void(bool)> onTerminate;
    std::vector<std::string> calls;

    bool initialize() override {
        calls.push_back("initialize");
        return onInitialize();
    }
    void terminate(bool result) override {
        calls.push_back(result ? "terminate(true)" : "terminate(false)");
        if (onTerminate) onTerminate(result);
    }
};

// An application that records what reaches it and may refuse to quit.
class TestApplication : public Application {
public:
    explicit TestApplication(std::vector<std::string>* journal = nullptr) : journal(journal) {}
    ~TestApplication() override {
        if (journal) journal->push_back("deleted");
    }

    bool refuseQuit = false;
    bool startResult = true;
    std::vector<uint32_t> events;
    std::function<bool(uint32_t, void*)> answer;

    bool handleEvent(uint32_t type, void* data) override {
        events.push_back(type);
        if (answer)
            if (bool handled = answer(type, data)) return handled;
        if (type == Bk::UIA::kEventQuitQuery && refuseQuit) {
            *static_cast<bool*>(data) = false;
            return true;
        }
        return Application::handleEvent(type, data);
    }
    bool forwardEvent(uint32_t type, void* data, Bk::UIA::WindowBase* sender) override {
        lastSender = sender;
        return Application::forwardEvent(type, data, sender);
    }
    Bk::UIA::WindowBase* lastSender = nullptr;

    bool onStart() override {
        if (journal) journal->push_back("onStart");
        return Application::onStart() && startResult;
    }
    void onStop(bool result) override {
        if (journal) journal->push_back(result ? "onStop(true)" : "onStop(false)");
        Application::onStop(result);
    }

private:
    std::vector<std::string>* journal;
};

// A standalone window that records its events; a test may answer any of them first.
class TestWindow : public StandaloneWindow {
public:
    explicit TestWindow(int* deleted = nullptr) : deleted(deleted) {}
    ~TestWindow() override {
        if (deleted) ++*deleted;
    }

    std::vector<uint32_t> events;
    std::function<bool(uint32_t, void*)> answer;

    bool handleEvent(uint32_t type, void* data) override {
        events.push_back(type);
        if (answer && answer(type, data)) return true;
        return StandaloneWindow::handleEvent(type, data);
    }
    // The events of these numbers, in order.
    std::vector<uint32_t> only(std::initializer_list<uint32_t> wanted) const {
        std::vector<uint32_t> out;
        for (uint32_t e : events)
            if (std::find(wanted.begin(), wanted.end(), e) != wanted.end()) out.push_back(e);
        return out;
    }

private:
    int* deleted;
};

inline Bk::UIA::WindowCreationRecord clientRecord(int32_t width, int32_t height, uint32_t options = 0x1,
                                                  const std::string& title = "Dravon MK3 Updater") {
    Bk::UIA::WindowCreationRecord record;
    record.contentFlags =
        Bk::UIA::WindowCreationRecord::kSizeGiven | Bk::UIA::WindowCreationRecord::kClientSize;
    record.optionFlags = options;
    record.rect = {0, 0, width, height};
    record.setTitle(title);
    return record;
}

using Bk::Platform::inOwnProcess;

// Destroys every window a test made and leaves no message behind.
inline void drainQueue() {
    Bk::Platform::Windowing::pumpUntilIdle();
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

class LayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Bk::GP::init(0x42524C57, "TEST APP", Bk::GP::kLibraryVersion, kLayerFlags));
        Bk::UIA::AppModule::setCurrentInstanceHandle(GetModuleHandleW(nullptr));
        ASSERT_TRUE(Bk::UIA::initialize(Bk::UIA::kInterfaceVersion, kLayerFlags));
        application = new TestApplication(&journal);
        ASSERT_TRUE(module.attachApplication(application));
    }

    void TearDown() override {
        for (auto& w : windows)
            if (w && w->getHandle()) DestroyWindow(w->getHandle());
        windows.clear();
        drainQueue();
        if (module.getAttachedApplication()) module.detachApplication();
        Bk::UIA::shutdown();
        Bk::GP::exit();
        Bk::Platform::Keyboard::resetKeyboard();
        Bk::Platform::Windowing::resetDesktopFacts();
        Bk::Platform::setMessageBoxResponder(nullptr);
    }

    // A window of the test, destroyed with it (unless a test hands it to its native window).
    TestWindow& makeWindow(const Bk::UIA::WindowCreationRecord& record = clientRecord(627, 335)) {
        windows.push_back(std::make_unique<TestWindow>());
        windows.back()->createImpl(record);
        return *windows.back();
    }

    TestModule module;
    TestApplication* application = nullptr;
    std::vector<std::string> journal;
    std::vector<std::unique_ptr<TestWindow>> windows;
};

} // namespace LayerTesting
