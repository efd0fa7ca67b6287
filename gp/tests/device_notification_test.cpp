/*
 * Tests the listener list of DeviceNotification by calling its notify functions directly. The
 * tests cover which listeners get events while notification is started and while it is stopped,
 * the order of calls, duplicate entries, and what happens when listeners remove or add themselves
 * during a walk or from other threads. Each test uses three Recorder listeners that append
 * "name:event" strings to the shared g_calls, which take reads and clears. The fixture acquires
 * pool A for every test and, on teardown, removes the recorders before stopping.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/allocators.h"
#include "common/device_notification.h"
#include "recording_listener.h"

using namespace Bk::GP;

namespace {

using TestSupport::g_calls;
using TestSupport::Recorder;

class DeviceNotificationTest : public ::testing::Test {
protected:
    DeviceNotificationTest() {
        allocatorA::acquire();
        g_calls.clear();
    }
    ~DeviceNotificationTest() override {
        // Stopping keeps the list; leave no pointer to these recorders in it.
        if (DeviceNotification::isStarted())
            for (Recorder* r : {&a, &b, &c})
                for (int i = 0; i < 4; ++i)
                    DeviceNotification::removeListener(r);
        DeviceNotification::stop();
        allocatorA::release();
    }

    static std::vector<std::string> take() {
        // The calls are copied before g_calls is cleared, so each check sees only the events since
        // the last take.
        std::vector<std::string> calls = g_calls;
        g_calls.clear();
        return calls;
    }

    Recorder a{"a"}, b{"b"}, c{"c"};
};

using Calls = std::vector<std::string>;

} // namespace

TEST_F(DeviceNotificationTest, ListenersCountOnlyWhileStarted) {
    DeviceNotification::addListener(&a);
    ASSERT_TRUE(DeviceNotification::start());
    EXPECT_TRUE(DeviceNotification::start()) << "a second start is harmless";
    DeviceNotification::notifyDeviceChange(0);
    // a was added while stopped, so it is not in the list: adding before start does nothing.
    EXPECT_EQ(take(), Calls{}) << "added before start";

    DeviceNotification::addListener(&b);
    DeviceNotification::notifyVolumeChange(1, "D");
    EXPECT_EQ(take(), Calls{"b:vol1D"});

    DeviceNotification::stop();
    // While stopped, neither adding c nor removing b changes the list, as the next dispatch shows.
    DeviceNotification::addListener(&c);
    DeviceNotification::removeListener(&b);
    DeviceNotification::notifyDeviceChange(0);
    EXPECT_EQ(take(), Calls{}) << "nothing reaches listeners while stopped";
    ASSERT_TRUE(DeviceNotification::start());
    DeviceNotification::notifyDeviceChange(1);
    EXPECT_EQ(take(), Calls{"b:dev1"}) << "neither the add nor the remove while stopped counted";
    // b survived the removal made while stopped, so the test removes it here.
    DeviceNotification::removeListener(&b);
}

TEST_F(DeviceNotificationTest, OrderDuplicatesAndRemovalOfTheFirstEntry) {
    ASSERT_TRUE(DeviceNotification::start());
    DeviceNotification::addListener(&a);
    DeviceNotification::addListener(&b);
    // a is added a second time. The list keeps duplicates, and each entry is called on its own.
    DeviceNotification::addListener(&a);
    auto broadcast = DEV_BROADCAST_DEVICEINTERFACE_W{};
    DeviceNotification::notifyDeviceInterfaceChange(0, &broadcast);
    // For an interface change, each entry gets onDeviceChange and then onDeviceInterfaceChange
    // before the next entry is called.
    EXPECT_EQ(take(), (Calls{"a:dev0", "a:if0", "b:dev0", "b:if0", "a:dev0", "a:if0"}));

    // Only the first entry matching a is removed, which leaves a's later duplicate behind b.
    DeviceNotification::removeListener(&a);
    DeviceNotification::removeListener(&c); // absent: nothing
    DeviceNotification::notifyDeviceChange(1);
    EXPECT_EQ(take(), (Calls{"b:dev1", "a:dev1"})) << "the first entry of a went";
    DeviceNotification::removeListener(&a);
    DeviceNotification::removeListener(&b);
    DeviceNotification::notifyDeviceChange(1);
    EXPECT_EQ(take(), Calls{});
}

// A listener that removes itself during a call, for each kind of dispatch.
TEST_F(DeviceNotificationTest, ListenerRemovingItselfDuringACall) {
    ASSERT_TRUE(DeviceNotification::start());
    auto broadcast = DEV_BROADCAST_DEVICEINTERFACE_W{};
    auto removeA = [this] { DeviceNotification::removeListener(&a); };
    struct Case {
        const char* what;
        // A pointer to the Recorder member that holds the hook for one kind of callback; setting
        // a.*hook makes a remove itself from inside that callback.
        std::function<void()> Recorder::*hook;
        std::function<void()> dispatch;
        Calls expected;
    } cases[] = {
        // The plain walks advance after every call: b moves into a's place and misses the event.
        {"device change",
         &Recorder::onDevice,
         [] { DeviceNotification::notifyDeviceChange(0); },
         {"a:dev0", "c:dev0"}},
        {"volume",
         &Recorder::onVolume,
         [] { DeviceNotification::notifyVolumeChange(0, "E"); },
         {"a:vol0E", "c:vol0E"}},
        // Interface events: a gets no second call, and b, now in its place, still gets both.
        {"interface, first call",
         &Recorder::onDevice,
         [&] { DeviceNotification::notifyDeviceInterfaceChange(1, &broadcast); },
         {"a:dev1", "b:dev1", "b:if1", "c:dev1", "c:if1"}},
        {"interface, second call",
         &Recorder::onInterface,
         [&] { DeviceNotification::notifyDeviceInterfaceChange(0, &broadcast); },
         {"a:dev0", "a:if0", "b:dev0", "b:if0", "c:dev0", "c:if0"}},
    };
    // Each case starts from a, b, c registered in that order and ends with all three removed, so
    // the cases do not affect one another.
    for (const Case& test : cases) {
        for (Recorder* r : {&a, &b, &c})
            DeviceNotification::addListener(r);
        a.*test.hook = removeA;
        test.dispatch();
        EXPECT_EQ(take(), test.expected) << test.what;
        // The hook is cleared before the check dispatch, so a's removal happens only once.
        a.*test.hook = nullptr;
        DeviceNotification::notifyDeviceChange(0);
        EXPECT_EQ(take(), (Calls{"b:dev0", "c:dev0"})) << test.what << ": a is gone";
        DeviceNotification::removeListener(&b);
        DeviceNotification::removeListener(&c);
    }
}

TEST_F(DeviceNotificationTest, ListenerAddedDuringACallIsCalledInTheSameWalk) {
    ASSERT_TRUE(DeviceNotification::start());
    DeviceNotification::addListener(&a);
    // The hook clears itself first, so later events do not add b again.
    a.onDevice = [this] {
        a.onDevice = nullptr;
        DeviceNotification::addListener(&b);
    };
    DeviceNotification::notifyDeviceChange(0);
    // The walk reaches the entry appended behind the current one, so b gets the same event.
    EXPECT_EQ(take(), (Calls{"a:dev0", "b:dev0"}));
    DeviceNotification::removeListener(&a);
    DeviceNotification::removeListener(&b);
}

TEST_F(DeviceNotificationTest, RegistrationFromOtherThreadsDuringDispatch) {
    ASSERT_TRUE(DeviceNotification::start());
    class Counter : public DeviceNotificationListener {
    public:
        void onDeviceChange(int) override { ++calls; }
        void onDeviceInterfaceChange(int, const DEV_BROADCAST_DEVICEINTERFACE_W*) override { ++calls; }
        void onVolumeChange(int, const char*) override { ++calls; }
        int calls = 0; // only the dispatching thread calls, under the list's lock
    };
    Counter fixed, moving[4];
    DeviceNotification::addListener(&fixed);
    std::vector<std::thread> threads;
    for (Counter& m : moving)
        threads.emplace_back([&m] {
            for (int i = 0; i < 500; ++i) {
                DeviceNotification::addListener(&m);
                DeviceNotification::removeListener(&m);
            }
        });
    for (int i = 0; i < 500; ++i)
        DeviceNotification::notifyVolumeChange(0, "C");
    for (auto& t : threads)
        t.join();
    // fixed got all 500 volume events, even though the list changed under the dispatches.
    EXPECT_EQ(fixed.calls, 500);
    DeviceNotification::notifyDeviceChange(0);
    EXPECT_EQ(fixed.calls, 501);
    // After the joins every moving counter has been removed, so a further event leaves its count
    // unchanged.
    for (Counter& m : moving) {
        int before = m.calls;
        DeviceNotification::notifyDeviceChange(0);
        EXPECT_EQ(m.calls, before) << "removed for good";
    }
    DeviceNotification::removeListener(&fixed);
}
