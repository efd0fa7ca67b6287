// The desktop between processes: its wire formats, the registry of entries, this process serving
// requests, and the window calls on windows of other processes. Another process is played by a
// registry entry of the test's own with a socket it answers itself; every test keeps to a runtime
// folder of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <latch>

#include "desktop_fixture.h"

using namespace DesktopTesting;

namespace {

// ---- wire formats ---------------------------------------------------------------------------------

TEST(DesktopWire, RequestsDecodeWholeAndWaitForTheirMissingBytes) {
    // Only the kind and the window are set by hand, so every other field keeps what a
    // default-constructed Request holds, and the round trip below checks those defaults survive
    // too.
    Request foreground;
    foreground.kind = RequestKind::Foreground;
    foreground.window = 0x10010;
    // The four shapes cover copy data with the helper's default bytes, copy data with no bytes, a
    // show command and a foreground request, so both the path with data and the header-only path
    // are decoded.
    for (const Request& request : {copyData(), copyData({}), show(0x10010, SW_RESTORE), foreground}) {
        const auto bytes = encodeRequest(request);
        // Every strict prefix, from zero bytes to one short of the whole, must report Incomplete
        // and never Malformed or Complete; n is streamed with each failure so it names the prefix
        // length that went wrong.
        for (size_t n = 0; n < bytes.size(); ++n) {
            auto d = decodeRequest(std::span(bytes).first(n));
            ASSERT_EQ(d.status, DecodedRequest::Incomplete) << n;
            // Once the header is there, the reader knows how much more to take.
            EXPECT_EQ(d.needed, n < kRequestHeaderSize ? kRequestHeaderSize : bytes.size()) << n;
        }
        // Only the full buffer decodes Complete, and the decoded request must compare equal field
        // by field to the one encoded.
        auto d = decodeRequest(bytes);
        ASSERT_EQ(d.status, DecodedRequest::Complete);
        EXPECT_EQ(d.request, request);
    }
}

// Each case spoils one spot of a valid copy-data request and expects that exact reason string,
// since the reason is what a refusal reports and logs.
TEST(DesktopWire, MalformedAndOversizedRequestsAreRefusedWithAReason) {
    struct Case {
        const char* reason;
        std::function<void(std::vector<uint8_t>&)> spoil;
        size_t keep = 0; // bytes handed to the decoder, 0: all
    };
    // The magic case hands over just 4 bytes, so a wrong magic is refused before the rest arrives;
    // both oversized cases hand over only the header, so the length at offset 24 alone, up to the
    // largest value the field holds, refuses the request with no data present.
    const Case cases[] = {
        {"not a request", [](auto& b) { b[0] = 'X'; }, 4}, // refused as soon as the magic is there
        {"unknown version", [](auto& b) { b[4] = 2; }},
        {"unknown kind", [](auto& b) { b[6] = 0; }},
        {"unknown kind", [](auto& b) { b[6] = 4; }},
        {"no window", [](auto& b) { put32(b, 8, 0); }},
        {"reserved field set", [](auto& b) { b[28] = 1; }},
        {"data too large", [](auto& b) { put32(b, 24, kMaxCopyData + 1); }, kRequestHeaderSize}, // before any data
        {"data too large", [](auto& b) { put32(b, 24, 0xFFFFFFFF); }, kRequestHeaderSize},
        {"bytes after the request", [](auto& b) { b.push_back(0); }},
    };
    for (const Case& c : cases) {
        // A fresh valid request for each case, so one case's spoil never leaks into the next.
        auto bytes = encodeRequest(copyData());
        c.spoil(bytes);
        // keep of 0 means the whole spoiled buffer is decoded, which the trailing-byte case needs
        // since its extra byte sits at the end.
        auto d = decodeRequest(std::span(bytes).first(c.keep ? c.keep : bytes.size()));
        EXPECT_EQ(d.status, DecodedRequest::Malformed) << c.reason;
        EXPECT_EQ(d.reason, c.reason);
    }
    // A show command one past SW_FORCEMINIMIZE is outside the known commands, so it is refused
    // even though every other field is valid.
    auto unknownShow = encodeRequest(show(0x10010, SW_FORCEMINIMIZE + 1));
    EXPECT_EQ(decodeRequest(unknownShow).reason, "unknown show command");
    // These requests encode without complaint but pair a kind with a field it does not use: data
    // on a show, an argument on a foreground request.
    Request showWithData = show(0x10010, SW_RESTORE);
    showWithData.data = {1};
    EXPECT_EQ(decodeRequest(encodeRequest(showWithData)).reason, "data with a request that takes none");
    Request foregroundWithArgument;
    foregroundWithArgument.kind = RequestKind::Foreground;
    foregroundWithArgument.window = 0x10010;
    foregroundWithArgument.argument = 3;
    EXPECT_EQ(decodeRequest(encodeRequest(foregroundWithArgument)).reason, "argument with a request that takes none");
}

TEST(DesktopWire, RepliesAreExactlySixteenKnownBytes) {
    // One reply per status; Done carries -5 so the round trip also shows the result keeps its
    // sign.
    for (Reply reply : {Reply{Reply::Done, -5}, Reply{Reply::NoWindow, 0}, Reply{Reply::Refused, 0}}) {
        const auto bytes = encodeReply(reply);
        EXPECT_EQ(decodeReply(bytes), reply);
    }
    auto bytes = encodeReply(Reply{Reply::Done, 1});
    // Fifteen bytes, one short of sixteen, must not decode, so a reply is never taken from a
    // partial read.
    EXPECT_FALSE(decodeReply(std::span(bytes).first(15)));
    auto badStatus = bytes;
    // Byte 4 set to 3 and a flipped low bit of byte 0 are each refused; the copies leave the good
    // bytes untouched for the next check.
    badStatus[4] = 3;
    EXPECT_FALSE(decodeReply(badStatus));
    auto badMagic = bytes;
    badMagic[0] ^= 1;
    EXPECT_FALSE(decodeReply(badMagic));
}

// Three windows, each setting a different one of the record's three flags, one with an empty
// title, give the entry tests every flag and an empty string to round-trip.
Entry sampleEntry() {
    Entry e;
    e.pid = 4321;
    e.windows.push_back(WindowRecord{0x10014, true, false, false, u"BkWindow", u"Dravon MK3 Updater"});
    e.windows.push_back(WindowRecord{0x10018, false, true, false, u"BkWindow", u""});
    e.windows.push_back(WindowRecord{0x1001C, false, false, true, u"STATIC", u"Brellwick.Instance"});
    return e;
}

TEST(DesktopWire, EntriesRoundTripAndRefuseAnythingElse) {
    const Entry entry = sampleEntry();
    const auto bytes = encodeEntry(entry);
    EXPECT_EQ(decodeEntry(bytes), entry);
    // Unlike requests, an entry has no incomplete state: any prefix, including zero bytes, is
    // simply refused.
    for (size_t n = 0; n < bytes.size(); ++n) EXPECT_FALSE(decodeEntry(std::span(bytes).first(n))) << n;
    auto trailing = bytes;
    trailing.push_back(0);
    EXPECT_FALSE(decodeEntry(trailing));
    auto badFlags = bytes;
    // 8 is a flags value the decoder refuses, placed in the first record, which starts at offset
    // 16 with its handle.
    badFlags[16 + 4] = 8; // the first window's flags
    EXPECT_FALSE(decodeEntry(badFlags));
    auto noHandle = bytes;
    // Zeroing the first record's handle at offset 16 makes a record that names no window, which is
    // refused.
    put32(noHandle, 16, 0);
    EXPECT_FALSE(decodeEntry(noHandle));
    auto tooMany = bytes;
    // The count at offset 12 is raised to one above kMaxWindows.
    put32(tooMany, 12, kMaxWindows + 1);
    EXPECT_FALSE(decodeEntry(tooMany));

    // What does not fit is cut when written.
    Entry longTitle;
    longTitle.pid = 1;
    // Both strings exceed their limits by 9 units; encodeEntry truncates them to exactly the
    // limits instead of refusing, so the decoded lengths equal kMaxTitleUnits and kMaxClassUnits.
    longTitle.windows.push_back(WindowRecord{4, true, false, false, std::u16string(kMaxClassUnits + 9, u'c'),
                                             std::u16string(kMaxTitleUnits + 9, u't')});
    auto cut = decodeEntry(encodeEntry(longTitle));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->windows[0].title.size(), kMaxTitleUnits);
    EXPECT_EQ(cut->windows[0].className.size(), kMaxClassUnits);
}

// ---- the registry -----------------------------------------------------------------------------------


class DesktopRegistryTest : public testing::Test {
protected:
    // Each test gets its own mkdtemp directory; the registry folder is a subdirectory that does
    // not exist yet, which is why the folder test can mkdir it and others call prepare first.
    DesktopRegistryTest() {
        std::string pattern = (std::filesystem::temp_directory_path() / "bk-registry-XXXXXX").string();
        // mkdtemp fills the X's inside pattern's buffer and returns that buffer, which base
        // copies.
        base = mkdtemp(pattern.data());
        folder = base + "/bk-desktop";
    }
    // remove_all takes the folder with it, and a link placed at the folder's name is removed as a
    // link, not followed.
    ~DesktopRegistryTest() override { std::filesystem::remove_all(base); }

    // Same windows as sampleEntry with only the pid changed, so an entry can name its own process
    // or, in the liar test, a different one.
    Entry entryOf(uint32_t pid) {
        Entry e = sampleEntry();
        e.pid = pid;
        return e;
    }

    std::string base;
    std::string folder;
};

TEST_F(DesktopRegistryTest, AJoinedProcessIsSeenByOthersUntilItLeaves) {
    // Two Registry objects on one folder stand for two processes sharing it.
    Registry one(folder), other(folder);
    ASSERT_TRUE(one.prepare());
    ASSERT_TRUE(one.join(111));
    // rfind with position 0 is a starts-with test: the stem begins with the joined pid and a dash.
    EXPECT_EQ(one.stem().rfind("111-", 0), 0u);
    // Joining alone does not make a process visible; it takes a published entry.
    EXPECT_TRUE(other.others().empty()) << "nothing published yet";
    ASSERT_TRUE(one.publish(encodeEntry(entryOf(111))));
    auto seen = other.others();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].stem, one.stem());
    EXPECT_EQ(seen[0].entry, entryOf(111));
    EXPECT_EQ(seen[0].socket, folder + "/" + one.stem() + ".socket");
    EXPECT_TRUE(one.others().empty()) << "a process does not see itself";

    // Leaving removes this process's files, so the folder ends up empty.
    one.leave();
    EXPECT_TRUE(other.others().empty());
    EXPECT_TRUE(filesIn(folder).empty());
}

TEST_F(DesktopRegistryTest, EntriesOfEndedProcessesAreIgnoredAndCleaned) {
    Registry live(folder);
    ASSERT_TRUE(live.prepare());
    ASSERT_TRUE(live.join(555));
    ASSERT_TRUE(live.publish(encodeEntry(entryOf(555))));
    // An ended process leaves its files with a lock nobody holds; a crash may leave a staged lock
    // or files without any lock.
    writeFile(folder + "/4242-dead.lock");
    writeFile(folder + "/4242-dead.windows", encodeEntry(entryOf(4242)));
    writeFile(folder + "/4242-dead.socket");
    writeFile(folder + "/4343-orphan.windows", encodeEntry(entryOf(4343)));
    writeFile(folder + "/4343-orphan.windows.tmp");
    writeFile(folder + "/4444-staged.lock.tmp");
    writeFile(folder + "/notes.txt"); // not ours: left alone

    // A fresh reader's others() both filters and cleans: one call is enough to remove the dead
    // files.
    Registry reader(folder);
    auto seen = reader.others();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].entry.pid, 555u);
    // What survives is the live process's lock and windows and the unrelated notes.txt; the dead
    // lock, windows and socket, both orphan files and the staged lock are all gone.
    EXPECT_EQ(filesIn(folder), (std::set<std::string>{live.stem() + ".lock", live.stem() + ".windows", "notes.txt"}));
    live.leave();
}

// The liar joins as 600 but publishes an entry saying 601; after that it publishes bytes that do
// not decode, and in both cases a reader lists nothing.
TEST_F(DesktopRegistryTest, AnEntryThatLiesAboutItsProcessIsNotBelieved) {
    Registry liar(folder);
    ASSERT_TRUE(liar.prepare());
    ASSERT_TRUE(liar.join(600));
    ASSERT_TRUE(liar.publish(encodeEntry(entryOf(601))));
    EXPECT_TRUE(Registry(folder).others().empty());
    ASSERT_TRUE(liar.publish({'n', 'o', 'i', 's', 'e'}));
    EXPECT_TRUE(Registry(folder).others().empty());
    liar.leave();
}

TEST_F(DesktopRegistryTest, AProcessThatDiesWithoutLeavingIsCleanedByTheNextReader) {
    // The parent prepares the folder before the fork, so the child only has to join and publish.
    ASSERT_TRUE(Registry(folder).prepare());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Registry dying(folder);
        // getpid in the child is the child's own pid, so the entry matches the process that
        // joined.
        const bool ok = dying.join(static_cast<uint32_t>(getpid())) &&
                        dying.publish(encodeEntry(entryOf(static_cast<uint32_t>(getpid()))));
        _exit(ok ? 0 : 1); // no leave: as a process that was killed
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Two files, the lock and the windows: the child never made a socket.
    EXPECT_EQ(filesIn(folder).size(), 2u) << "the dead process's lock and windows are still there";
    // With the child ended its lock is no longer held, so this reader neither lists the entry nor
    // keeps its files.
    EXPECT_TRUE(Registry(folder).others().empty());
    EXPECT_TRUE(filesIn(folder).empty());
}

TEST_F(DesktopRegistryTest, AFolderOthersMayWriteIsNotUsed) {
    // chmod follows mkdir because the umask may strip bits from mkdir's mode, and the test needs
    // 0777 for certain.
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    EXPECT_FALSE(Registry(folder).prepare());
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    EXPECT_TRUE(Registry(folder).prepare());
    std::filesystem::remove(folder);
    // base is this user's own mkdtemp directory, so the only thing prepare can object to is that
    // the folder is a link.
    ASSERT_EQ(symlink(base.c_str(), folder.c_str()), 0);
    EXPECT_FALSE(Registry(folder).prepare()) << "a link may lead anywhere";
}

// ---- this process on the desktop ----------------------------------------------------------------------


TEST_F(DesktopTest, TheProcessPublishesItsWindowsAsTheyChange) {
    // A process with no windows has not joined, so its stem is empty.
    EXPECT_EQ(ownStem(), "") << "no windows, not on the desktop";
    HWND main = make(u"Dravon MK3 Updater");
    HWND instance = make(u"Brellwick.Instance", 0, HWND_MESSAGE, u"STATIC");
    // A child window is never published, which is why the records list only two.
    make(u"child", WS_CHILD | WS_VISIBLE, main);
    ASSERT_NE(ownStem(), "");
    // Records follow creation order; main is published as not visible because it was made without
    // showing it.
    EXPECT_EQ(published(), (std::vector<WindowRecord>{
                               {handleOf(main), false, false, false, kClass, u"Dravon MK3 Updater"},
                               {handleOf(instance), false, false, true, u"STATIC", u"Brellwick.Instance"}}));

    SetWindowTextW(main, u"Dravon MK3 Updater - 40%");
    // SW_SHOWMINNOACTIVE makes the window visible and minimised at once, and published() read
    // right after the call must already show both.
    ShowWindow(main, SW_SHOWMINNOACTIVE);
    auto records = published();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].title, u"Dravon MK3 Updater - 40%");
    EXPECT_TRUE(records[0].visible);
    EXPECT_TRUE(records[0].minimised);
    ShowWindow(main, SW_HIDE);
    EXPECT_FALSE(published()[0].visible);

    DestroyWindow(instance);
    // Destroying the message-only window drops its record, leaving main alone.
    EXPECT_EQ(published().size(), 1u);
    // Its own windows are never foreign to a process.
    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, u"STATIC", u"Brellwick.Instance"), nullptr);
}

// Four threads each give their own window 40 titles; however the writes interleave, the entry read
// after all of them must hold each window's last title, u'a' + 39.
TEST_F(DesktopTest, WindowsChangingOnSeveralThreadsAtOnceLeaveTheNewestEntry) {
    constexpr int kThreads = 4, kTitles = 40;
    std::vector<HWND> made(kThreads);
    // retitled lets the main thread read once all four are done; checked keeps the threads alive
    // until then, since a thread's windows are destroyed when it ends.
    std::latch retitled(kThreads), checked(1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            made[t] = CreateWindowExW(0, kClass, u"", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
            for (int i = 0; i < kTitles; ++i) SetWindowTextW(made[t], std::u16string(1, char16_t(u'a' + i)).c_str());
            retitled.count_down();
            checked.wait(); // its windows go with the thread
        });
    retitled.wait();
    const auto records = published();
    checked.count_down();
    for (auto& thread : threads) thread.join();
    // One record per thread's window, none lost and none duplicated.
    ASSERT_EQ(records.size(), static_cast<size_t>(kThreads));
    for (const auto& record : records) EXPECT_EQ(record.title, std::u16string(1, char16_t(u'a' + kTitles - 1)));
}

// A FIFO sits at the entry's staged name; opened for writing in blocking mode it would wait for a
// reader, so the rescue thread waits up to 2000 × 10 ms = 20 s and then opens it for reading,
// recording that it had to.
TEST_F(DesktopTest, AFifoAtTheEntrysStagedNameHoldsUpNoWriter) {
    HWND main = make(u"Main");
    const std::string staged = runtime->folder() + "/" + ownStem() + ".windows.tmp";
    ASSERT_EQ(mkfifo(staged.c_str(), 0600), 0);
    std::atomic<bool> written{false}, rescued{false};
    std::thread rescue([&] {
        for (int i = 0; i < 2000 && !written; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A writer stuck on the FIFO goes on once someone opens it for reading.
        std::vector<int> readers;
        while (!written) {
            rescued = true;
            if (const int fd = open(staged.c_str(), O_RDONLY | O_NONBLOCK); fd >= 0) readers.push_back(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (int fd : readers) close(fd);
    });
    SetWindowTextW(main, u"Retitled");
    written = true;
    rescue.join();
    // rescued staying false means SetWindowTextW came back within the 20 s with no reader's help.
    ASSERT_FALSE(rescued) << "the entry's write waited for a reader of the FIFO";
    // The entry still carries the new title despite the FIFO at its staged name.
    EXPECT_EQ(published()[0].title, u"Retitled");
}

TEST_F(DesktopTest, RequestsRunOnTheWindowsOwnThreadInsideItsRetrieval) {
    HWND main = make(u"Main");
    HWND instance = make(u"Instance", 0, HWND_MESSAGE);
    // request.window is the message-only window, the one published to take WM_COPYDATA.
    Request request = copyData({'p', 0, 'a', 0, 0, 0});
    request.window = handleOf(instance);
    // The argument carries the sender's window, which reaches the handler as wParam.
    request.argument = 0x10020;
    auto reply = whileRetrieving([&] { return rawExchange(ownSocket(), encodeRequest(request)); });
    EXPECT_EQ(reply, (Reply{Reply::Done, 42}));
    ASSERT_EQ(g_received.size(), 1u);
    // The handler recorded this thread's id, so the request ran on the window's own thread while
    // it retrieved.
    EXPECT_EQ(g_received[0].thread, GetCurrentThreadId());
    EXPECT_EQ(g_received[0].id, 10003u);
    EXPECT_EQ(g_received[0].bytes, request.data);
    // The sender's window, as a handle of the sender's process.
    EXPECT_EQ(g_received[0].from, reinterpret_cast<WPARAM>(foreignHandle(static_cast<uint32_t>(getpid()), 0x10020)));

    // With the data cleared the handler gets a COPYDATASTRUCT with no pointer.
    request.data.clear();
    whileRetrieving([&] { return rawExchange(ownSocket(), encodeRequest(request)); });
    ASSERT_EQ(g_received.size(), 2u);
    EXPECT_FALSE(g_received[1].hadPointer) << "no data, no pointer";

    // ShowWindow's result is the earlier visibility: FALSE because main had never been shown, then
    // TRUE on restore because it was visible though minimised.
    reply = whileRetrieving([&] { return rawExchange(ownSocket(), encodeRequest(show(handleOf(main), SW_SHOWMINNOACTIVE))); });
    EXPECT_EQ(reply, (Reply{Reply::Done, FALSE})) << "it was hidden";
    EXPECT_TRUE(IsIconic(main));
    EXPECT_TRUE(IsWindowVisible(main));
    reply = whileRetrieving([&] { return rawExchange(ownSocket(), encodeRequest(show(handleOf(main), SW_RESTORE))); });
    EXPECT_EQ(reply, (Reply{Reply::Done, TRUE}));
    EXPECT_FALSE(IsIconic(main));

    Request foreground;
    foreground.kind = RequestKind::Foreground;
    foreground.window = handleOf(main);
    reply = whileRetrieving([&] { return rawExchange(ownSocket(), encodeRequest(foreground)); });
    EXPECT_EQ(reply, (Reply{Reply::Done, TRUE}));
    EXPECT_EQ(GetForegroundWindow(), main);
}

TEST_F(DesktopTest, OnlyThePublishedWindowsTakeRequests) {
    HWND main = make(u"Main");
    HWND child = make(u"child", WS_CHILD, main);
    // Answered by the desktop's thread alone: nothing reaches a window.
    EXPECT_EQ(rawExchange(ownSocket(), encodeRequest(show(0x7FFFFFF0, SW_RESTORE))), (Reply{Reply::NoWindow, 0}));
    EXPECT_EQ(rawExchange(ownSocket(), encodeRequest(show(handleOf(child), SW_SHOWNA))), (Reply{Reply::NoWindow, 0}));
    EXPECT_FALSE(GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE);

    // A window that went with its thread.
    HWND orphan = nullptr;
    // The thread ends right after making the window, taking the window with it, so the handle is
    // stale.
    std::thread([&] { orphan = make(u"Orphan"); }).join();
    EXPECT_FALSE(IsWindow(orphan));
    EXPECT_EQ(rawExchange(ownSocket(), encodeRequest(show(handleOf(orphan), SW_SHOW))), (Reply{Reply::NoWindow, 0}));
}

TEST_F(DesktopTest, MalformedOversizedAndSlowRequestsAreRefusedAndLogged) {
    HWND instance = make(u"Instance", 0, HWND_MESSAGE);
    std::vector<uint8_t> noise(40, 'x');
    EXPECT_EQ(rawExchange(ownSocket(), noise), (Reply{Reply::Refused, 0}));

    // Refused on its header alone: the megabytes never have to come.
    Request huge = copyData();
    huge.window = handleOf(instance);
    auto header = encodeRequest(huge);
    // Only the header is sent, its length at offset 24 raised one past the limit.
    header.resize(kRequestHeaderSize);
    put32(header, 24, kMaxCopyData + 1);
    EXPECT_EQ(rawExchange(ownSocket(), header), (Reply{Reply::Refused, 0}));

    // A request that stops halfway holds its connection no longer than the bound.
    setBounds(100, 10000);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, ownSocket().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    auto half = encodeRequest(huge);
    // Ten bytes, fewer than a header, and then nothing more.
    ASSERT_EQ(send(fd, half.data(), 10, MSG_NOSIGNAL), 10);
    uint8_t answer[kReplySize];
    // MSG_WAITALL blocks until all kReplySize bytes arrive, which happens only when the server
    // gives up on the stalled request.
    EXPECT_EQ(recv(fd, answer, sizeof answer, MSG_WAITALL), static_cast<ssize_t>(kReplySize));
    EXPECT_EQ(decodeReply(answer), (Reply{Reply::Refused, 0}));
    close(fd);
    // None of the three refused requests reached the window.
    EXPECT_TRUE(g_received.empty());

    // The three refusals are recorded in the order they happened, with the same reasons the
    // decoder gives.
    EXPECT_EQ(refusals(), (std::vector<std::string>{"not a request", "data too large", "the request did not arrive in time"}));

    // And the desktop still serves whoever asks properly.
    Request fine = copyData();
    fine.window = handleOf(instance);
    EXPECT_EQ(whileRetrieving([&] { return rawExchange(ownSocket(), encodeRequest(fine)); }), (Reply{Reply::Done, 42}));
}

// ---- windows of another process ----------------------------------------------------------------------


BOOL CALLBACK collect(HWND hwnd, LPARAM list) {
    // Each handle is appended in the order given, and TRUE keeps the enumeration going.
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
    return TRUE;
}

TEST_F(DesktopTest, AnotherProcesssWindowsAreFoundAndReadLikeOurOwn) {
    HWND own = make(u"Own");
    Peer peer(runtime->folder(), peerEntry());
    const HWND front = foreignHandle(kPeerPid, 0x10014), hidden = foreignHandle(kPeerPid, 0x10018),
               instance = foreignHandle(kPeerPid, 0x1001C);

    // The class is matched without regard to case: "static" finds the peer's STATIC window.
    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, u"static", u"Brellwick.Instance"), instance);
    EXPECT_EQ(FindWindowExW(nullptr, nullptr, nullptr, u"Brellwick.Instance"), nullptr) << "not a top-level window";
    EXPECT_EQ(FindWindowW(kClass, u"Hidden"), hidden);
    // Top-level enumeration lists this process's windows, then the peer's in the order of its
    // entry, and leaves the message-only window out.
    EXPECT_EQ(FindWindowExW(nullptr, nullptr, kClass, nullptr), own) << "this process's windows first";
    EXPECT_EQ(FindWindowExW(nullptr, own, kClass, nullptr), front);
    EXPECT_EQ(FindWindowExW(nullptr, front, kClass, nullptr), hidden);
    EXPECT_EQ(FindWindowExW(nullptr, hidden, kClass, nullptr), nullptr);
    EXPECT_EQ(FindWindowExW(front, nullptr, nullptr, nullptr), nullptr) << "its children are its own business";

    std::vector<HWND> all;
    EXPECT_TRUE(EnumWindows(collect, reinterpret_cast<LPARAM>(&all)));
    EXPECT_EQ(all, (std::vector<HWND>{own, front, hidden}));

    WCHAR text[8];
    // With a buffer of 8 units, 7 characters are copied and the last unit holds the terminator,
    // while GetWindowTextLengthW reports the whole title.
    EXPECT_EQ(GetWindowTextW(front, text, 8), 7);
    EXPECT_EQ(std::u16string(text), u"Dravon ");
    EXPECT_EQ(GetWindowTextLengthW(front), 23);
    EXPECT_TRUE(IsWindow(instance));
    EXPECT_TRUE(IsWindowVisible(front));
    EXPECT_FALSE(IsIconic(front));
    EXPECT_FALSE(IsWindowVisible(hidden));
    EXPECT_TRUE(IsIconic(hidden));
    // A handle the peer's entry does not list is no window, even under the peer's pid.
    EXPECT_FALSE(IsWindow(foreignHandle(kPeerPid, 0x10020)));

    peer.leave();
    // Once the peer leaves, every handle of it is dead and calls on them fail with
    // ERROR_INVALID_WINDOW_HANDLE.
    EXPECT_FALSE(IsWindow(front));
    EXPECT_EQ(FindWindowW(kClass, u"Hidden"), nullptr);
    EXPECT_EQ(GetWindowTextW(front, text, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(DesktopTest, RequestsToAnotherProcessCarryTheirDataAndItsAnswer) {
    HWND own = make(u"Own");
    Peer peer(runtime->folder(), peerEntry());
    const HWND front = foreignHandle(kPeerPid, 0x10014), instance = foreignHandle(kPeerPid, 0x1001C);
    // The peer answers 7 to copy data and 1 to anything else, so each call's result shows which
    // answer came back.
    peer.answerWith([](const Request& r) { return Reply{Reply::Done, r.kind == RequestKind::CopyData ? 7 : 1}; });

    std::u16string path = u"C:\\tmp\\firmware.bin";
    COPYDATASTRUCT data{10003, static_cast<DWORD>((path.size() + 1) * 2), path.data()};
    // wParam, this process's own window, travels as the request's argument, in the form handleOf
    // gives.
    EXPECT_EQ(SendMessageW(instance, WM_COPYDATA, reinterpret_cast<WPARAM>(own), reinterpret_cast<LPARAM>(&data)), 7);
    EXPECT_TRUE(ShowWindow(front, SW_RESTORE));
    EXPECT_TRUE(SetForegroundWindow(front));
    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].kind, RequestKind::CopyData);
    EXPECT_EQ(requests[0].window, 0x1001Cu);
    EXPECT_EQ(requests[0].argument, handleOf(own));
    EXPECT_EQ(requests[0].copyDataId, 10003u);
    // The byte count includes the terminator: (path.size() + 1) * 2.
    EXPECT_EQ(requests[0].data.size(), (path.size() + 1) * 2);
    EXPECT_EQ(std::memcmp(requests[0].data.data(), path.c_str(), requests[0].data.size()), 0);
    EXPECT_EQ(requests[1], show(0x10014, SW_RESTORE));
    EXPECT_EQ(requests[2].kind, RequestKind::Foreground);

    // What cannot travel is not sent.
    EXPECT_EQ(SendMessageW(instance, WM_USER, 1, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // A WM_COPYDATA with no COPYDATASTRUCT is refused before anything is sent.
    EXPECT_EQ(SendMessageW(instance, WM_COPYDATA, 0, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // cbData one above kMaxCopyData is refused on this side.
    COPYDATASTRUCT tooLarge{1, static_cast<DWORD>(kMaxCopyData + 1), path.data()};
    EXPECT_EQ(SendMessageW(instance, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&tooLarge)), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(ShowWindow(front, SW_FORCEMINIMIZE + 1));
    // Still three requests: none of the four refused calls reached the peer.
    EXPECT_EQ(peer.requests().size(), 3u);

    // The other side's refusal or a window gone there fail the call.
    peer.answerWith([](const Request&) { return Reply{Reply::NoWindow, 0}; });
    // A NoWindow answer becomes ERROR_INVALID_WINDOW_HANDLE; a Refused one, below, becomes
    // ERROR_ACCESS_DENIED.
    EXPECT_FALSE(ShowWindow(front, SW_RESTORE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    peer.answerWith([](const Request&) { return Reply{Reply::Refused, 0}; });
    EXPECT_FALSE(SetForegroundWindow(front));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(DesktopTest, ASenderGivesUpOnASilentProcessAndServesItsOwnSendsMeanwhile) {
    HWND own = make(u"Own");
    Peer peer(runtime->folder(), peerEntry());
    const HWND instance = foreignHandle(kPeerPid, 0x1001C);
    std::vector<UINT> served;
    // The hook records the thread on which own receives WM_USER + 1.
    g_onMessage = [&](HWND hwnd, UINT message) {
        if (hwnd == own && message == WM_USER + 1) served.push_back(GetCurrentThreadId());
    };

    // The other process sends to us before it answers, as two programs may send to each other.
    peer.answerWith([own](const Request&) {
        // Before answering, the peer sends back to this process's window, and that send only
        // completes once the waiting sender serves it.
        SendMessageW(own, WM_USER + 1, 0, 0);
        return Reply{Reply::Done, 3};
    });
    COPYDATASTRUCT data{1, 0, nullptr};
    EXPECT_EQ(SendMessageW(instance, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), 3);
    // The inbound send was served once, on this thread, while it waited for the peer's answer.
    EXPECT_EQ(served, (std::vector<UINT>{GetCurrentThreadId()}));

    // With the second bound at 100, a peer that never answers makes the send fail with
    // ERROR_TIMEOUT.
    setBounds(2000, 100);
    peer.answerWith([](const Request&) { return std::nullopt; });
    EXPECT_EQ(SendMessageW(instance, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), 0);
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    peer.leave();
    // After the peer leaves, the same handle is no window and the send fails without waiting.
    EXPECT_EQ(SendMessageW(instance, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

} // namespace
