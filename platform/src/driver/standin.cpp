// The driver stand-in: the bus of plugged devices, device handles, and the thread that carries
// requests to the devices and completes them.
//
// Locks: the stand-in's own lock is taken before the kernel lock (a completion signals its event
// while holding it), never after. No device is called under either lock, since a device may call
// back into the bus (a simulated unplug) from inside a request.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
#include <utility>

#include "bkplatform/dfu_controller.h"
#include "core/utf.h"
#include "driver/driver.h"

namespace Bk::Platform::Driver {

namespace {

using Usb::Device;

// What Windows leaves in OVERLAPPED::Internal while a request runs.
constexpr ULONG_PTR kStatusPending = 0x103;
// A device that keeps answering busy with a poll time of 0 would otherwise spin the thread.
constexpr int64_t kMinimumPollMicros = 1000;

char16_t asciiLower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

bool isPrefixMark(char16_t c) {
    return c == u'?' || c == u'.';
}

// Interface paths compare without ASCII case, and "\\.\" names the same thing as "\\?\".
bool samePath(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (i == 2 && a[0] == u'\\' && b[0] == u'\\' && isPrefixMark(a[i]) && isPrefixMark(b[i])) continue;
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return true;
}

bool sameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

bool hasRead(DWORD access) {
    return access & GENERIC_READ;
}

bool hasWrite(DWORD access) {
    return access & GENERIC_WRITE;
}

// The Windows sharing rule between an open handle and a new open of the same interface.
bool sharingConflict(const DeviceHandle& open, DWORD access, DWORD share) {
    return (hasRead(access) && !(open.share & FILE_SHARE_READ)) ||
           (hasWrite(access) && !(open.share & FILE_SHARE_WRITE)) ||
           (hasRead(open.access) && !(share & FILE_SHARE_READ)) ||
           (hasWrite(open.access) && !(share & FILE_SHARE_WRITE));
}

struct Request {
    std::shared_ptr<DeviceHandle> handle;
    DWORD code = 0;
    std::vector<uint8_t> in;
    void* out = nullptr;
    DWORD outLength = 0;
    OVERLAPPED* overlapped = nullptr;
    std::shared_ptr<Kernel::Object> event;
    DWORD threadId = 0;

    // The stand-in thread's own: when the device was (or is next) asked, the answer, and what
    // the timer does when `due` comes.
    int64_t askedAt = 0;
    int64_t due = 0;
    bool askAgain = false;
    bool resetFirst = false;
    Usb::Reply reply;

    // Under the stand-in's lock.
    bool live = true;
    DWORD status = 0;
    DWORD bytes = 0;

    // Set once the outcome is written; waiters read it under the kernel lock.
    std::atomic<bool> done{false};
};
using RequestPtr = std::shared_ptr<Request>;

bool laterDue(const RequestPtr& a, const RequestPtr& b) {
    return a->due > b->due;
}

class StandIn {
public:
    StandIn() {
        // The kernel's statics must outlive this object, whose thread uses them until joined.
        Kernel::kernelLock();
        Kernel::wakeWaiters(this);
        Kernel::deviceNowMicros();
        Kernel::openHandles();
    }

    ~StandIn() {
        {
            std::lock_guard g(lock);
            stopping = true;
            kicked = true;
        }
        Kernel::wakeWaiters(this);
        wake.notify_all();
        if (thread.joinable()) thread.join();
        Kernel::holdClockAt(INT64_MAX);
    }

    std::vector<std::shared_ptr<Device>> bus() {
        std::lock_guard g(lock);
        return plugged;
    }

    bool onBus(const Device* device) const {
        return std::any_of(plugged.begin(), plugged.end(), [&](auto& d) { return d.get() == device; });
    }

    // Queues a new request for the thread; false when its device has left the bus.
    bool submit(const RequestPtr& request, bool connected) {
        bool kernelWake;
        {
            std::lock_guard g(lock);
            const auto& h = *request->handle;
            log.push_back({h.interface.path, request->code, request->in, request->threadId});
            if (!connected || !onBus(h.device.get())) return false;
            live.push_back(request);
            asks.push_back(request);
            publishHoldLocked();
            if (!thread.joinable() && !stopping) thread = std::thread([this] { run(); });
            kicked = true;
            kernelWake = onKernelWait;
        }
        if (kernelWake)
            Kernel::wakeWaiters(this);
        else
            wake.notify_one();
        return true;
    }

    // Writes the outcome while the request is live, then signals whoever waits for it. A
    // request completes once: after a cancel, close or unplug nothing touches the caller's
    // buffers again.
    void finishLocked(Request& r, DWORD status, const std::vector<uint8_t>* data) {
        if (!r.live) return;
        r.live = false;
        DWORD n = 0;
        if (data && status == ERROR_SUCCESS) {
            n = static_cast<DWORD>(std::min<size_t>(data->size(), r.outLength));
            if (n) std::memcpy(r.out, data->data(), n);
        }
        r.status = status;
        r.bytes = n;
        if (r.overlapped) {
            r.overlapped->Internal = status;
            r.overlapped->InternalHigh = n;
        }
        auto it = std::find_if(live.begin(), live.end(), [&](auto& p) { return p.get() == &r; });
        if (it != live.end()) {
            *it = std::move(live.back());
            live.pop_back();
        }
        r.done.store(true, std::memory_order_release);
        if (r.event) {
            r.event->deviceRequests.fetch_sub(1, std::memory_order_relaxed);
            // The event object itself: the caller's handle may be closed and its number reused.
            Kernel::setEventObject(r.event);
            r.event.reset();
        }
        // Whoever waits for the request itself (synchronous calls, GetOverlappedResult).
        Kernel::wakeWaiters(&r);
        // Only now may the devices' time pass the answer's: a waiter that wakes then finds it done.
        publishHoldLocked();
    }

    // Completes every live request that `match` selects (cancel, close, unplug).
    template <class Match> void finishWhere(Match match, DWORD status) {
        bool kernelWake = false;
        {
            std::lock_guard g(lock);
            std::vector<RequestPtr> chosen;
            for (auto& r : live)
                if (match(*r)) chosen.push_back(r);
            for (auto& r : chosen)
                finishLocked(*r, status, nullptr);
            if (!chosen.empty()) {
                // Lets a timed wait on a cancelled request's deadline end now.
                purge = true;
                kicked = true;
                kernelWake = onKernelWait;
            }
        }
        if (kernelWake) Kernel::wakeWaiters(this);
    }

    std::mutex lock;
    std::condition_variable wake;
    std::vector<std::shared_ptr<Device>> plugged;
    std::vector<std::weak_ptr<DeviceHandle>> handles;
    std::vector<RequestPtr> live;
    std::vector<Usb::RequestRecord> log;
    bool failEnumeration = false;

private:
    void run() {
        std::unique_lock l(lock);
        while (!stopping) {
            if (!asks.empty()) {
                RequestPtr r = std::move(asks.front());
                asks.pop_front();
                if (!r->live) continue;
                inFlightAt = r->askedAt;
                l.unlock();
                ask(r);
                l.lock();
                inFlightAt = INT64_MAX;
                publishHoldLocked();
                continue;
            }
            if (purge) {
                std::erase_if(timers, [](auto& r) { return !r->live; });
                std::make_heap(timers.begin(), timers.end(), laterDue);
                purge = false;
            }
            if (timers.empty()) {
                if (!spinForAsk(l)) wake.wait(l);
                continue;
            }
            if (!timers.front()->live || timers.front()->due <= Kernel::deviceNowMicros()) {
                std::pop_heap(timers.begin(), timers.end(), laterDue);
                RequestPtr r = std::move(timers.back());
                timers.pop_back();
                if (!r->live) continue;
                inFlightAt = r->due;
                l.unlock();
                if (r->askAgain)
                    ask(r);
                else
                    deliver(r);
                l.lock();
                inFlightAt = INT64_MAX;
                publishHoldLocked();
                continue;
            }
            // Timed waits go through the kernel so that a scaled or manual clock drives them.
            int64_t due = timers.front()->due;
            kicked = false;
            onKernelWait = true;
            l.unlock();
            {
                std::unique_lock k(Kernel::kernelLock());
                Kernel::waitUntil(
                    k, due, this, [this] { return kicked.load(); }, Kernel::TimeBase::Devices);
            }
            l.lock();
            onKernelWait = false;
        }
    }

    void ask(const RequestPtr& r) {
        const auto& h = *r->handle;
        Usb::Reply reply;
        if (h.device->arrivals() != h.arrival) {
            reply.error = ERROR_DEVICE_NOT_CONNECTED;
        } else if (r->code == Usb::Ioctl::LeaveUpdateMode) {
            // Not a DFU request: the driver leaves update mode by resetting the device.
            h.device->busReset();
        } else {
            reply = h.device->request(h.interface.path, r->code, r->in, r->outLength);
        }
        bool reset = r->code == Usb::Ioctl::DfuDetach && reply.error == ERROR_SUCCESS && !reply.never &&
                     h.device->resetsAfterDetach();

        // The device counts its delays (a busy period, say) from when it was asked, which is later
        // than the request's due time when this thread picked the request up late.
        int64_t asked = std::max(r->askedAt, Kernel::deviceNowMicros());
        std::unique_lock l(lock);
        if (!r->live || reply.never) { // an unanswered request waits for its cancel
            endWorkLocked();
            return;
        }
        int64_t answeredAt = asked + reply.delay.count();
        if (r->code == Usb::Ioctl::DfuGetStatus && reply.error == ERROR_SUCCESS && reply.data.size() >= 5 &&
            reply.data[4] == Usb::dfuDNBUSY) {
            int64_t poll = (reply.data[1] | reply.data[2] << 8 | reply.data[3] << 16) * int64_t{1000};
            r->askedAt = answeredAt + std::max(poll, kMinimumPollMicros);
            r->due = r->askedAt;
            r->askAgain = true;
            schedule(r);
            endWorkLocked();
            return;
        }
        r->reply = std::move(reply);
        r->resetFirst = reset;
        r->askAgain = false;
        r->due = answeredAt;
        if (answeredAt > Kernel::deviceNowMicros()) {
            schedule(r);
            endWorkLocked();
            return;
        }
        l.unlock();
        deliver(r);
    }

    void schedule(const RequestPtr& r) {
        timers.push_back(r);
        std::push_heap(timers.begin(), timers.end(), laterDue);
    }

    // A caller usually sends its next request within microseconds of the last completion, sooner
    // than a sleeping thread is woken on many machines: look for it a little before sleeping.
    bool spinForAsk(std::unique_lock<std::mutex>& l) {
        kicked = false;
        l.unlock();
        auto until = std::chrono::steady_clock::now() + Kernel::kSpinBeforeSleeping;
        while (Kernel::spinningHelps() && !kicked.load(std::memory_order_acquire) &&
               std::chrono::steady_clock::now() < until)
            Kernel::spinPause();
        l.lock();
        return !asks.empty() || stopping;
    }

    void deliver(const RequestPtr& r) {
        // The device is reset before the caller learns that DETACH succeeded, so that the caller
        // finds it already on its way into update mode.
        if (r->resetFirst) r->handle->device->busReset();
        std::lock_guard g(lock);
        inFlightAt = INT64_MAX;
        finishLocked(*r, r->reply.error, &r->reply.data);
    }

    // The thread's work on a request is recorded (scheduled or given up): the devices' time may
    // move on before this thread comes back to its loop, which a loaded machine may delay.
    void endWorkLocked() {
        inFlightAt = INT64_MAX;
        publishHoldLocked();
    }

    // The devices' time may not pass the earliest work still to do (see Kernel::holdClockAt): the
    // thread is late only in real time, never in the devices' time.
    void publishHoldLocked() {
        int64_t at = inFlightAt;
        for (const auto& r : asks)
            if (r->live) at = std::min(at, r->askedAt);
        for (const auto& r : timers)
            if (r->live) at = std::min(at, r->due);
        if (at == publishedHold) return;
        publishedHold = at;
        Kernel::holdClockAt(at);
    }

    std::thread thread;
    std::deque<RequestPtr> asks;
    std::vector<RequestPtr> timers; // a heap, earliest due first
    int64_t inFlightAt = INT64_MAX; // the work the thread is doing outside the lock
    int64_t publishedHold = INT64_MAX;
    std::atomic<bool> kicked{false};
    bool onKernelWait = false;
    bool purge = false;
    bool stopping = false;
};

StandIn& standIn() {
    static StandIn s;
    return s;
}

std::optional<Usb::Interface> presented(Device& device, std::u16string_view path) {
    for (auto& i : device.interfaces())
        if (samePath(i.path, path)) return i;
    return std::nullopt;
}

} // namespace

bool isInterfacePath(LPCWSTR path) {
    return path && path[0] == u'\\' && path[1] == u'\\' && isPrefixMark(path[2]) && path[3] == u'\\';
}

HANDLE openInterface(LPCWSTR path, DWORD access, DWORD share, DWORD flags) {
    std::u16string_view wanted(path, wideLength(path));
    auto& s = standIn();
    for (auto& device : s.bus()) {
        // Read first: an arrival in between leaves the handle dead rather than wrongly alive.
        uint64_t arrival = device->arrivals();
        auto found = presented(*device, wanted);
        if (!found) continue;
        if (found->heldExclusively) {
            Kernel::setLastError(ERROR_SHARING_VIOLATION);
            return INVALID_HANDLE_VALUE;
        }
        auto handle = std::make_shared<DeviceHandle>(device, std::move(*found), arrival, access, share,
                                                     (flags & FILE_FLAG_OVERLAPPED) != 0);
        {
            std::lock_guard g(s.lock);
            std::erase_if(s.handles, [](auto& w) { return w.expired(); });
            for (auto& w : s.handles) {
                auto open = w.lock();
                if (open && open->device == device &&
                    samePath(open->interface.path, handle->interface.path) &&
                    sharingConflict(*open, access, share)) {
                    Kernel::setLastError(ERROR_SHARING_VIOLATION);
                    return INVALID_HANDLE_VALUE;
                }
            }
            s.handles.push_back(handle);
        }
        Kernel::setLastError(ERROR_SUCCESS);
        return Kernel::insertHandle(std::move(handle));
    }
    Kernel::setLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

void DeviceHandle::onClose() {
    auto& s = standIn();
    {
        std::lock_guard g(s.lock);
        std::erase_if(s.handles, [&](auto& w) {
            auto open = w.lock();
            return !open || open.get() == this;
        });
    }
    s.finishWhere([&](const Request& r) { return r.handle.get() == this; }, ERROR_OPERATION_ABORTED);
}

std::shared_ptr<DeviceHandle> lookupDevice(HANDLE handle) {
    return Kernel::lookupHandleAs<DeviceHandle>(handle);
}

bool stillConnected(const DeviceHandle& handle) {
    if (handle.device->arrivals() != handle.arrival) return false;
    if (!presented(*handle.device, handle.interface.path)) return false;
    auto& s = standIn();
    std::lock_guard g(s.lock);
    return s.onBus(handle.device.get());
}

BOOL ioControl(const std::shared_ptr<DeviceHandle>& handle, DWORD code, LPVOID in, DWORD inLength, LPVOID out,
               DWORD outLength, LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
    if ((inLength && !in) || (outLength && !out)) {
        Kernel::setLastError(ERROR_NOACCESS);
        return FALSE;
    }
    // A test acting on the program's simulated unit from outside reaches it in the middle of a
    // download too (an unplug, a fault at a later block).
    Usb::plugConfiguredSimulator();
    bool async = handle->overlapped && overlapped;
    auto r = std::make_shared<Request>();
    if (async && overlapped->hEvent) {
        r->event = Kernel::lookupHandle(overlapped->hEvent);
        if (!r->event || !r->event->waitable()) {
            Kernel::setLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    r->handle = handle;
    r->code = code;
    if (inLength) r->in.assign(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + inLength);
    r->out = out;
    r->outLength = outLength;
    r->threadId = GetCurrentThreadId();
    r->askedAt = Kernel::deviceNowMicros();
    if (async) {
        r->overlapped = overlapped;
        overlapped->Internal = kStatusPending;
        overlapped->InternalHigh = 0;
        // As on Windows, starting the request resets its event.
        if (overlapped->hEvent) ResetEvent(overlapped->hEvent);
    }

    bool connected = handle->device->arrivals() == handle->arrival &&
                     presented(*handle->device, handle->interface.path).has_value();
    auto& s = standIn();
    // Before the stand-in can finish it: a wait on the event from now on runs in the devices' time.
    if (r->event) r->event->deviceRequests.fetch_add(1, std::memory_order_relaxed);
    if (!s.submit(r, connected)) {
        if (r->event) r->event->deviceRequests.fetch_sub(1, std::memory_order_relaxed);
        if (bytesReturned && !async) *bytesReturned = 0;
        Kernel::setLastError(ERROR_DEVICE_NOT_CONNECTED);
        return FALSE;
    }
    if (async) {
        Kernel::setLastError(ERROR_IO_PENDING);
        return FALSE;
    }

    int64_t deadline =
        Kernel::deviceNowMicros() +
        std::chrono::duration_cast<std::chrono::microseconds>(Usb::kSynchronousRequestBound).count();
    {
        std::unique_lock k(Kernel::kernelLock());
        Kernel::waitUntil(
            k, deadline, r.get(), [&] { return r->done.load(std::memory_order_acquire); },
            Kernel::TimeBase::Devices);
    }
    if (!r->done.load(std::memory_order_acquire)) {
        // The device never answered: give up on it, so it can no longer write into `out`.
        std::lock_guard g(s.lock);
        s.finishLocked(*r, ERROR_GEN_FAILURE, nullptr);
    }
    if (bytesReturned) *bytesReturned = r->bytes;
    if (r->status != ERROR_SUCCESS) {
        Kernel::setLastError(r->status);
        return FALSE;
    }
    return TRUE;
}

BOOL overlappedResult(LPOVERLAPPED overlapped, LPDWORD bytes, bool wait) {
    if (!overlapped) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto& s = standIn();
    RequestPtr pending;
    ULONG_PTR status, count;
    {
        std::lock_guard g(s.lock);
        for (auto& r : s.live)
            if (r->overlapped == overlapped) pending = r;
        status = overlapped->Internal;
        count = overlapped->InternalHigh;
    }
    if (pending) {
        if (!wait) {
            Kernel::setLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        {
            std::unique_lock k(Kernel::kernelLock());
            Kernel::waitUntil(k, -1, pending.get(), [&] { return pending->done.load(std::memory_order_acquire); });
        }
        status = overlapped->Internal;
        count = overlapped->InternalHigh;
    }
    if (bytes) *bytes = static_cast<DWORD>(count);
    if (status != ERROR_SUCCESS) {
        Kernel::setLastError(static_cast<DWORD>(status));
        return FALSE;
    }
    return TRUE;
}

BOOL cancelIo(const std::shared_ptr<DeviceHandle>& handle) {
    DWORD thread = GetCurrentThreadId();
    standIn().finishWhere([&](const Request& r) { return r.handle == handle && r.threadId == thread; },
                          ERROR_OPERATION_ABORTED);
    return TRUE;
}

std::vector<Usb::Interface> presentInterfaces(const GUID& interfaceClass) {
    std::vector<Usb::Interface> found;
    for (auto& device : standIn().bus())
        for (auto& i : device->interfaces())
            if (sameGuid(i.interfaceClass, interfaceClass)) found.push_back(std::move(i));
    return found;
}

bool takeClassEnumerationFailure() {
    auto& s = standIn();
    std::lock_guard g(s.lock);
    return std::exchange(s.failEnumeration, false);
}

} // namespace Bk::Platform::Driver

namespace Bk::Platform::Usb {

void plug(std::shared_ptr<Device> device) {
    if (!device) return;
    auto& s = Driver::standIn();
    std::lock_guard g(s.lock);
    if (!s.onBus(device.get())) s.plugged.push_back(std::move(device));
}

void unplug(const std::shared_ptr<Device>& device) {
    auto& s = Driver::standIn();
    {
        std::lock_guard g(s.lock);
        std::erase(s.plugged, device);
    }
    s.finishWhere([&](const auto& r) { return r.handle->device == device; }, ERROR_DEVICE_NOT_CONNECTED);
}

void unplugAll() {
    auto& s = Driver::standIn();
    {
        std::lock_guard g(s.lock);
        s.plugged.clear();
    }
    s.finishWhere([](const auto&) { return true; }, ERROR_DEVICE_NOT_CONNECTED);
}

std::vector<std::shared_ptr<Device>> devices() {
    return Driver::standIn().bus();
}

std::vector<RequestRecord> requestLog() {
    auto& s = Driver::standIn();
    std::lock_guard g(s.lock);
    return s.log;
}

void clearRequestLog() {
    auto& s = Driver::standIn();
    std::lock_guard g(s.lock);
    s.log.clear();
}

size_t pendingRequests() {
    auto& s = Driver::standIn();
    std::lock_guard g(s.lock);
    return s.live.size();
}

void failNextClassEnumeration() {
    auto& s = Driver::standIn();
    std::lock_guard g(s.lock);
    s.failEnumeration = true;
}

} // namespace Bk::Platform::Usb
