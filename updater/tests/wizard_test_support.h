// Fake update-controller callbacks for the wizard, and readable views of what a screen shows.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "updater/update_wizard_main_widget.h"

namespace WizardTesting {

// Answers the wizard's six callbacks as a controller would, and records the calls.
struct FakeController {
    std::vector<std::string> calls;
    // Answers of successive scans; the last one repeats.
    std::deque<bool> scans{false};
    bool enterAnswer = true;
    bool inUpdateModeAnswer = false;
    bool startAnswer = true;
    // Runs once, inside the next scan, enterUpdateMode or isInUpdateMode: the time it blocks.
    std::function<void()> whileBusy;
    // Whether getDeviceInfo finds the unit open, and what it reads from it.
    bool open = false;
    std::string installed = "1.2.4";
    std::string serial = "DV3A000123";
    bool updateAvailable = true;
    int workerResult = 0; // what the worker has written

    void busy() {
        if (auto once = std::exchange(whileBusy, {})) once();
    }
    bool scan() {
        calls.push_back("scan");
        busy();
        const bool answer = scans.front();
        if (scans.size() > 1) scans.pop_front();
        open = answer;
        return answer;
    }
    bool enterUpdateMode() {
        calls.push_back("enterUpdateMode");
        busy();
        return enterAnswer;
    }
    bool isInUpdateMode() {
        calls.push_back("isInUpdateMode");
        busy();
        return inUpdateModeAnswer;
    }
    bool startUpdate(int& r) {
        calls.push_back("startUpdate");
        r = workerResult = startAnswer ? 0 : -1;
        return startAnswer;
    }
    void getDeviceInfo(Bk::Tov2::USBDeviceInfo& info, std::string& installedText, std::string& newest,
                       bool& available) {
        calls.push_back("getDeviceInfo");
        newest = "1.3.9";
        if (open) {
            info.serialNumber = serial;
            installedText = installed;
            available = updateAvailable;
        } else {
            info.bcdDevice = 0;
            available = false;
        }
    }
};

inline std::shared_ptr<Bk::UpdateWizardMainWidget> makeWizard(const std::string& title = "DRAVON MK3 UPDATER",
                                                              const std::string& version = "1.0.0 (R108)") {
    return std::make_shared<Bk::UpdateWizardMainWidget>(
        "Dravon MK3", "DV3", "DV3", "Dravon MK3 Updater", title, "\xC2\xA9 2017", version, "Line one",
        "Line two", "Line three", "Line four", "");
}

inline void initWizard(Bk::UpdateWizardMainWidget& wizard, FakeController& fake) {
    wizard.init([&fake] { return fake.scan(); }, [&fake] { return fake.enterUpdateMode(); },
                [&fake] { return fake.isInUpdateMode(); },
                [&fake](int& r) { return fake.startUpdate(r); }, [&fake] { return fake.workerResult; },
                [&fake](Bk::Tov2::USBDeviceInfo& info, std::string& installed, std::string& newest, bool& available) {
                    fake.getDeviceInfo(info, installed, newest, available);
                });
}

inline std::string attribute(const Bk::Lum::Widget& widget, const std::string& name) {
    auto found = widget.getAttributes().find(name);
    return found == widget.getAttributes().end() ? "<none>" : found->second;
}

inline bool visible(const Bk::Lum::Widget& widget) {
    return widget.hasFlags(Bk::Lum::kWidgetVisible);
}

} // namespace WizardTesting
