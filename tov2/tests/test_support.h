// Shared pieces of the device layer's tests: a scripted device on the simulated bus, a clock that
// moves only while the code under test sleeps, and reply builders.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bkplatform/clock.h"
#include "bkplatform/usb.h"
#include "common/allocators.h"
#include "common/device_notification.h"

namespace TestSupport {

namespace Usb = Bk::Platform::Usb;
using namespace std::chrono_literals;

inline std::vector<uint8_t> le16(uint16_t v) {
    return {uint8_t(v), uint8_t(v >> 8)};
}

inline std::vector<uint8_t> deviceDescriptor(uint16_t vid, uint16_t pid, uint16_t bcd,
                                             uint8_t iManufacturer = 0, uint8_t iProduct = 0,
                                             uint8_t iSerial = 0) {
    return {18,
            1,
            0x00,
            0x02,
            0,
            0,
            0,
            64,
            uint8_t(vid),
            uint8_t(vid >> 8),
            uint8_t(pid),
            uint8_t(pid >> 8),
            uint8_t(bcd),
            uint8_t(bcd >> 8),
            iManufacturer,
            iProduct,
            iSerial,
            1};
}

// A string descriptor with bLength counting the whole record.
inline std::vector<uint8_t> stringDescriptor(const std::u16string& text) {
    std::vector<uint8_t> d{uint8_t(2 + 2 * text.size()), 3};
    for (char16_t c : text) {
        d.push_back(uint8_t(c));
        d.push_back(uint8_t(c >> 8));
    }
    return d;
}

inline Usb::Reply answer(std::vector<uint8_t> data = {}) {
    Usb::Reply r;
    r.data = std::move(data);
    return r;
}

inline Usb::Reply failure(DWORD error = ERROR_GEN_FAILURE) {
    Usb::Reply r;
    r.error = error;
    return r;
}

inline Usb::Reply never() {
    Usb::Reply r;
    r.never = true;
    return r;
}

inline std::u16string driverPath(uint16_t vid, uint16_t pid, const std::u16string& serial,
                                 const std::u16string& guid = u"{64352aa7-9dfd-4fa8-b6f0-474af23a78e9}") {
    char text[64];
    std::snprintf(text, sizeof(text), "\\\\?\\usb#vid_%04x&pid_%04x#", vid, pid);
    std::u16string path(text, text + std::strlen(text));
    return path + serial + u"#" + guid;
}

inline GUID guidOf(const char* text) {
    std::u16string wide(text, text + std::strlen(text));
    GUID g{};
    EXPECT_EQ(CLSIDFromString(wide.c_str(), &g), S_OK) << text;
    return g;
}

// A device whose interfaces, replies and HID identities the test writes. Set it up before
// plugging it, or change it under `lock` through the setters.
class ScriptedDevice : public Usb::Device {
public:
    using Handler =
        std::function<Usb::Reply(const std::u16string& path, DWORD code, const std::vector<uint8_t>& in)>;

    std::vector<Usb::Interface> interfaces() override {
        std::lock_guard g(lock);
        ++interfaceQueries;
        return presented;
    }
    Usb::Reply request(const std::u16string& path, DWORD code, const std::vector<uint8_t>& in,
                       DWORD) override {
        Handler h;
        {
            std::lock_guard g(lock);
            h = handler;
        }
        return h ? h(path, code, in) : failure();
    }
    Usb::HidIdentity hidIdentity(const std::u16string& path) override {
        std::lock_guard g(lock);
        auto found = hid.find(path);
        return found == hid.end() ? Usb::HidIdentity{} : found->second;
    }

    void present(std::u16string path, const GUID& interfaceClass, bool held = false) {
        std::lock_guard g(lock);
        presented.push_back(Usb::Interface{std::move(path), interfaceClass, held});
    }
    void setHandler(Handler h) {
        std::lock_guard g(lock);
        handler = std::move(h);
    }
    void setHid(const std::u16string& path, Usb::HidIdentity identity) {
        std::lock_guard g(lock);
        hid[path] = std::move(identity);
    }
    size_t queries() {
        std::lock_guard g(lock);
        return interfaceQueries;
    }

private:
    std::mutex lock;
    std::vector<Usb::Interface> presented;
    Handler handler;
    std::map<std::u16string, Usb::HidIdentity> hid;
    size_t interfaceQueries = 0;
};

// Moves a manual clock one step at a time while some thread sleeps and no request is in flight
// (or `mayAdvance` says the one in flight never ends), so sleeps end at once and no request
// ever times out by accident.
class ClockDriver {
public:
    explicit ClockDriver(std::function<bool()> mayAdvance = {}, std::chrono::microseconds step = 1ms)
        : clock(Bk::Platform::ClockMode::Manual), step(step), mayAdvance(std::move(mayAdvance)),
          thread([this] { run(); }) {}
    ~ClockDriver() {
        stopping = true;
        thread.join();
    }

private:
    void run() {
        while (!stopping) {
            if (Bk::Platform::timedWaiters() > 0 &&
                (Usb::pendingRequests() == 0 || (mayAdvance && mayAdvance()))) {
                Bk::Platform::advanceClock(step);
                std::this_thread::yield();
            } else {
                std::this_thread::sleep_for(20us);
            }
        }
    }

    Bk::Platform::ScopedClock clock;
    std::chrono::microseconds step;
    std::function<bool()> mayAdvance;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

// Empties the bus and the request log around each test.
class BusTest : public ::testing::Test {
protected:
    BusTest() {
        Usb::unplugAll();
        Usb::clearRequestLog();
    }
    ~BusTest() override { Usb::unplugAll(); }

    template <class D> std::shared_ptr<D> plug(std::shared_ptr<D> device) {
        Usb::plug(device);
        return device;
    }

    static std::vector<Usb::RequestRecord> requestsWithCode(DWORD code) {
        std::vector<Usb::RequestRecord> found;
        for (auto& r : Usb::requestLog())
            if (r.code == code) found.push_back(r);
        return found;
    }
};

// The base library's lock pool, which every lock object (the per-thread overlapped records' among
// them) comes from; the program acquires it at start-up.
class PoolAEnvironment : public ::testing::Environment {
public:
    void SetUp() override { Bk::GP::allocatorA::acquire(); }
    void TearDown() override { Bk::GP::allocatorA::release(); }
};
inline ::testing::Environment* const poolAEnvironment =
    ::testing::AddGlobalTestEnvironment(new PoolAEnvironment);

class NotificationScope {
public:
    NotificationScope() { Bk::GP::DeviceNotification::start(); }
    ~NotificationScope() { Bk::GP::DeviceNotification::stop(); }
};

inline std::vector<uint8_t> broadcastFor(const GUID& interfaceClass, const std::u16string& name) {
    std::vector<uint8_t> bytes(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) + name.size() * sizeof(char16_t), 0);
    auto* b = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(bytes.data());
    b->dbcc_size = static_cast<DWORD>(bytes.size());
    b->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    b->dbcc_classguid = interfaceClass;
    std::memcpy(b->dbcc_name, name.c_str(), (name.size() + 1) * sizeof(char16_t));
    return bytes;
}

} // namespace TestSupport
