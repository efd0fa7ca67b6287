// Logical timers: one Win32 timer of the application's period drives every timer of the layer. A
// target asks for a timer with an interval and a priority and receives event 2 on the GUI thread.
#pragma once

#include <cstdint>

#include <windows.h>

namespace Bk::UIA {

class EventTarget;
class EventTimerManager;

// A timer's entry; its address is the timer's handle.
struct TimerEntry {
    TimerEntry* previous = nullptr;
    TimerEntry* next = nullptr;
    int32_t interval = 0; // a whole number of periods
    int32_t remaining = 0;
    int32_t priority = 0;
    EventTarget* target = nullptr;
    int32_t busyCount = 0;
    uint8_t removed = 0; // a removal waits for the entry's advance to end
};
using TimerHandle = TimerEntry*;

// The data of event 2.
struct TimerEventData {
    TimerHandle handle = nullptr;
    int32_t interval = 0;
};

class EventTimerManagerOsBridge {
public:
    virtual ~EventTimerManagerOsBridge() = default;
    // The first tick after `firstMs`, the next ones `periodMs` apart.
    virtual void start(int32_t firstMs, int32_t periodMs) = 0;
    virtual void stop() = 0;
};

// A thread timer of the GUI thread whose procedure ticks the manager.
class EventTimerManagerWinBridge : public EventTimerManagerOsBridge {
public:
    explicit EventTimerManagerWinBridge(EventTimerManager* manager) : manager(manager) {}
    ~EventTimerManagerWinBridge() override { stop(); }
    EventTimerManagerWinBridge(const EventTimerManagerWinBridge&) = delete;
    EventTimerManagerWinBridge& operator=(const EventTimerManagerWinBridge&) = delete;

    void start(int32_t firstMs, int32_t periodMs) override;
    void stop() override;
    // 0 while stopped.
    UINT_PTR getTimerId() const { return timerId; }

    static void CALLBACK timerProc(HWND hwnd, UINT message, UINT_PTR id, DWORD time);

private:
    EventTimerManager* manager;
    UINT_PTR timerId = 0;
    // The period the timer takes at its first tick; 0 once it runs with it.
    UINT periodAfterFirst = 0;
};

class EventTimerManager {
public:
    explicit EventTimerManager(int32_t periodMs);
    // Stops the Win32 timer when entries remain and frees them.
    ~EventTimerManager();
    EventTimerManager(const EventTimerManager&) = delete;
    EventTimerManager& operator=(const EventTimerManager&) = delete;

    // A timer for `target` in the current application's manager, its interval rounded to whole
    // periods; the handle goes to `out` (null without a current application).
    static TimerHandle& addTimer(EventTarget& target, TimerHandle& out, int32_t intervalMs, int32_t priority);
    // Removes the timer when it is `owner`'s; null, unknown and other targets' handles change
    // nothing. A timer being ticked goes once its event has returned.
    static void removeTimerOf(EventTarget& owner, TimerHandle handle);
    // At most P gives P; otherwise the nearest multiple of P, halves rounding down.
    static int32_t roundInterval(int32_t intervalMs, int32_t periodMs);

    // The late check: a tick at once when more than two periods passed since the last one.
    void watchdog();
    void tick();

    int32_t getPeriod() const { return period; }
    // In 100-nanosecond units of the steady clock, 0 before the first tick; a restart of the
    // Win32 timer after a stop counts as the tick of the old grid just before it.
    int64_t getLastTick() const { return lastTick; }
    TimerEntry* getFirst() const { return first; }
    EventTimerManagerOsBridge* getBridge() const { return bridge; }
    // The steady clock in 100-nanosecond units.
    static int64_t now();

private:
    void insert(TimerEntry* entry);
    void startTicking();
    void remove(TimerEntry* entry);
    void unlink(TimerEntry* entry);
    void advance(TimerEntry* entry);
    bool holds(const TimerEntry* entry) const;

    EventTimerManagerOsBridge* bridge;
    int32_t period;
    int64_t lastTick = 0;
    TimerEntry* first = nullptr;
    TimerEntry* last = nullptr;
};

} // namespace Bk::UIA
