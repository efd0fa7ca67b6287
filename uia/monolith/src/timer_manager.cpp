#include "uia/monolith/src/timer_manager.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "uia/monolith/src/app_module.h"
#include "uia/monolith/src/application.h"
#include "uia/monolith/src/event_target.h"

namespace Bk::UIA {

namespace {

// The running Win32 timers and the bridges they tick (GUI thread only).
std::vector<std::pair<UINT_PTR, EventTimerManagerWinBridge*>>& bridgeTable() {
    static std::vector<std::pair<UINT_PTR, EventTimerManagerWinBridge*>> table;
    return table;
}

EventTimerManager* currentManager() {
    Application* application = AppModule::getApplication();
    return application ? &application->getTimerManager() : nullptr;
}

} // namespace

void EventTimerManagerWinBridge::start(int32_t firstMs, int32_t periodMs) {
    if (timerId) return;
    // Without a window the id is the system's choice; the 1 is ignored.
    timerId = SetTimer(nullptr, 1, static_cast<UINT>(firstMs), timerProc);
    if (!timerId) return;
    bridgeTable().emplace_back(timerId, this);
    periodAfterFirst = firstMs == periodMs ? 0 : static_cast<UINT>(periodMs);
}

void EventTimerManagerWinBridge::stop() {
    if (!timerId) return;
    KillTimer(nullptr, timerId);
    auto& table = bridgeTable();
    table.erase(
        std::remove_if(table.begin(), table.end(), [this](const auto& pair) { return pair.second == this; }),
        table.end());
    timerId = 0;
    periodAfterFirst = 0;
}

void CALLBACK EventTimerManagerWinBridge::timerProc(HWND, UINT, UINT_PTR id, DWORD) {
    if (id == 0) return;
    for (const auto& [timer, bridge] : bridgeTable())
        if (timer == id) {
            if (bridge->periodAfterFirst) {
                // The same id replaces the timer; done before the tick, which may stop it.
                SetTimer(nullptr, id, bridge->periodAfterFirst, timerProc);
                bridge->periodAfterFirst = 0;
            }
            bridge->manager->tick();
            return;
        }
}

EventTimerManager::EventTimerManager(int32_t periodMs)
    : bridge(new EventTimerManagerWinBridge(this)), period(periodMs) {}

EventTimerManager::~EventTimerManager() {
    if (first) bridge->stop();
    while (first) {
        TimerEntry* entry = first;
        first = entry->next;
        delete entry;
    }
    last = nullptr;
    delete bridge;
}

int64_t EventTimerManager::now() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    if (frequency.QuadPart <= 0) return 0;
    return static_cast<int64_t>(static_cast<__int128>(counter.QuadPart) * 10'000'000 / frequency.QuadPart);
}

int32_t EventTimerManager::roundInterval(int32_t intervalMs, int32_t periodMs) {
    if (intervalMs <= periodMs) return periodMs;
    int32_t q = intervalMs / periodMs * periodMs;
    if (q + periodMs / 2 < intervalMs) q += periodMs;
    return q;
}

TimerHandle& EventTimerManager::addTimer(EventTarget& target, TimerHandle& out, int32_t intervalMs,
                                         int32_t priority) {
    out = nullptr;
    EventTimerManager* manager = currentManager();
    if (!manager) return out;
    auto* entry = new TimerEntry;
    entry->interval = entry->remaining = roundInterval(intervalMs, manager->period);
    entry->priority = priority;
    entry->target = &target;
    manager->insert(entry);
    out = entry;
    return out;
}

void EventTimerManager::removeTimerOf(EventTarget& owner, TimerHandle handle) {
    EventTimerManager* manager = currentManager();
    // A stale handle is never read: only an entry still in the list is looked at.
    if (!handle || !manager || !manager->holds(handle) || handle->target != &owner) return;
    manager->remove(handle);
}

bool EventTimerManager::holds(const TimerEntry* entry) const {
    for (const TimerEntry* e = first; e; e = e->next)
        if (e == entry) return true;
    return false;
}

void EventTimerManager::insert(TimerEntry* entry) {
    const bool wasEmpty = first == nullptr;
    TimerEntry* before = first;
    while (before && before->priority >= entry->priority)
        before = before->next;
    entry->next = before;
    entry->previous = before ? before->previous : last;
    if (entry->previous)
        entry->previous->next = entry;
    else
        first = entry;
    if (before)
        before->previous = entry;
    else
        last = entry;
    if (wasEmpty) startTicking();
}

void EventTimerManager::startTicking() {
    if (lastTick == 0) {
        bridge->start(period, period);
        return;
    }
    // Back on the grid the ticks kept before the stop: what woke the timer is served at the next
    // boundary, within a period, as if it had never stopped. A boundary nearer than the system's
    // shortest timer (10 ms) gives way to that.
    const int64_t step = int64_t(period) * 10000;
    const int64_t since = std::max<int64_t>(now() - lastTick, 0);
    const int64_t untilNext = step - since % step;
    // A stopped timer was never late: the late check counts from the grid's tick before the restart.
    lastTick += since - since % step;
    bridge->start(static_cast<int32_t>((untilNext + 9999) / 10000), period);
}

void EventTimerManager::unlink(TimerEntry* entry) {
    if (entry->previous)
        entry->previous->next = entry->next;
    else
        first = entry->next;
    if (entry->next)
        entry->next->previous = entry->previous;
    else
        last = entry->previous;
}

void EventTimerManager::remove(TimerEntry* entry) {
    if (entry->busyCount < 1) {
        unlink(entry);
        delete entry;
    } else {
        entry->removed = 1;
    }
    if (!first) bridge->stop();
}

void EventTimerManager::watchdog() {
    const int64_t elapsed = (now() - lastTick) / 10000;
    if (elapsed > 2 * period) tick();
}

void EventTimerManager::tick() {
    lastTick = now();
    TimerEntry* entry = first;
    while (entry) {
        // An entry removed during an outer tick (a nested message loop) fires no more.
        if (!entry->removed) advance(entry);
        TimerEntry* following = entry->next;
        if (entry->removed && entry->busyCount < 1) remove(entry);
        entry = following;
    }
}

void EventTimerManager::advance(TimerEntry* entry) {
    ++entry->busyCount;
    entry->remaining -= period;
    if (entry->remaining <= 0) {
        const int32_t overshoot = -entry->remaining;
        if (2 * overshoot > period) {
            // A tick more than half a period late skips this firing.
            entry->remaining = entry->interval - overshoot;
            if (entry->remaining == 0) entry->remaining = entry->interval;
        } else {
            entry->remaining = entry->interval;
            TimerEventData data{entry, entry->interval};
            entry->target->sendEvent(kEventTimer, &data);
        }
    }
    --entry->busyCount;
}

} // namespace Bk::UIA
