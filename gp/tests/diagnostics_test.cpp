/*
 * Replaces the platform message box with a responder lambda, so tests can record boxes or answer
 * them without a user. Death tests for reportAssertion run in a child process that writes each box
 * as one stderr line, and the parent matches that line through an escaped pattern. Other tests
 * cover throwing assertions, message box type bits and answer mapping, debug output filtered by
 * category, log routing to a stream and to a debugger, and the crash filter writing dumps into a
 * temporary directory. BoxRecorder installs its responder on construction and removes it on
 * destruction, so its lifetime must enclose the calls under test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bkplatform/clock.h"
#include "bkplatform/diagnostics.h"
#include "bkplatform/system.h"
#include "common/diagnostics.h"
#include "common/init_gp.h"
#include "common/text.h"
#include "windows.h"

using namespace Bk::GP;
using Bk::Platform::MessageBoxRecord;

namespace {

// Collects every box shown while it lives and answers each with `answer`.
class BoxRecorder {
public:
    // The responder can be called from whichever thread shows a box, so each record is appended
    // under m_lock.
    explicit BoxRecorder(int answer = IDOK) {
        Bk::Platform::setMessageBoxResponder([this, answer](const MessageBoxRecord& box) {
            std::lock_guard lock(m_lock);
            m_boxes.push_back(box);
            return answer;
        });
    }
    // The lambda captures this, so it is removed here to keep a later box from reaching a
    // destroyed recorder.
    ~BoxRecorder() { Bk::Platform::setMessageBoxResponder(nullptr); }
    // Returns a copy taken under the lock, so a test can inspect it while another thread may still
    // be appending.
    std::vector<MessageBoxRecord> boxes() {
        std::lock_guard lock(m_lock);
        return m_boxes;
    }

private:
    std::mutex m_lock;
    std::vector<MessageBoxRecord> m_boxes;
};

// Turns each newline into a backslash and an n, so a box text with several lines fits on one
// stderr line; a, newline, b becomes four characters.
std::string escapeNewlines(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// The line that reportBoxesToStderr writes for a box.
std::string boxLine(const std::string& caption, UINT type, const std::string& text) {
    // "%#x" prints the type with a 0x prefix, such as 0x12000; any 32-bit value takes at most ten
    // characters plus the terminator, so sixteen bytes suffice.
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%#x", type);
    // The brackets fix where the caption and the text begin and end, so the parent's pattern
    // cannot match part of a longer text.
    return "box caption=[" + caption + "] type=" + hex + " text=[" + escapeNewlines(text) + "]";
}

// A death test's child tells its parent about its boxes through stderr, one line each.
void reportBoxesToStderr() {
    // Each box is converted from UTF-16 to narrow text before formatting, and the answer IDOK lets
    // the report go on to its exit.
    Bk::Platform::setMessageBoxResponder([](const MessageBoxRecord& box) {
        std::string line = boxLine(toNarrowString(box.caption), box.type, toNarrowString(box.text)) + "\n";
        std::fputs(line.c_str(), stderr);
        return IDOK;
    });
}

// Puts a backslash before every character in the set, so boxLine's brackets and dots match
// themselves literally in a death-test pattern; a.cpp becomes a\.cpp.
std::string regexEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// Reports use the application name as the box caption, so the fixture sets a known name for the
// expected lines and restores the previous one afterwards.
class DiagnosticsReportDeathTest : public testing::Test {
protected:
    void SetUp() override {
        // The threadsafe style re-runs the test binary for each death test instead of forking the
        // running process, which matters because the concurrent test starts threads in its child.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        m_savedName = applicationName();
        setApplicationName("Report Test");
    }
    void TearDown() override { setApplicationName(m_savedName.c_str()); }

private:
    std::string m_savedName;
};

} // namespace

// Each case must end the child with exit code 1 after showing its box. The cases show that a null
// message leaves only the header, a message with bytes above 0x7F or of 1024 characters is left
// out, and a file name with such bytes prints as (null).
TEST_F(DiagnosticsReportDeathTest, ShowsOneBoxAndExitsWithCodeOne) {
    // The header "Error a.cpp:12" and the blank line take 16 characters, so the shown text keeps
    // the first 1007 of these 1023 characters, which is what the substr to 1023 computes.
    const std::string longMessage(1023, 'm');
    struct Case {
        const char* file;
        int32_t line;
        std::string message;
        // When false, the report gets nullptr rather than an empty string, so the case with ""
        // tests a null message.
        bool hasMessage;
        std::string shown;
    } cases[] = {
        {"a.cpp", 12, "x", true, "Error a.cpp:12\n\nx"},
        {"a.cpp", 12, "", false, "Error a.cpp:12"},
        {"a.cpp", 12,
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         true, "Error a.cpp:12"},
        {"a.cpp", 12, std::string(1024, 'm'), true, "Error a.cpp:12"},
        {"a.cpp", 12, longMessage, true, ("Error a.cpp:12\n\n" + longMessage).substr(0, 1023)},
        {"d\xC3\xBCr.cpp", 12, "x", true, "Error (null):12\n\nx"},
        {nullptr, -3, "", false, "Error (null):-3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const char* message = c.hasMessage ? c.message.c_str() : nullptr;
        // The child installs the stderr responder and reports; the parent requires exit code 1 and
        // searches the child's stderr for the escaped line with type 0x12000.
        EXPECT_EXIT(
            {
                reportBoxesToStderr();
                reportAssertion(c.file, c.line, message);
            },
            testing::ExitedWithCode(1), regexEscape(boxLine("Report Test", 0x12000, c.shown)));
    }
}

// Two threads report at once. The test passes only if a single box appears and the process still
// exits with 1; either thread may win, which the [ab] in the pattern allows.
TEST_F(DiagnosticsReportDeathTest, OfTwoConcurrentReportsOnlyOneShowsABox) {
    EXPECT_EXIT(
        {
            std::atomic<int> boxes{0};
            Bk::Platform::setMessageBoxResponder([&boxes](const MessageBoxRecord& box) {
                // fetch_add returns the count before this box, so any second box ends the child
                // with code 2 and fails the expected exit code.
                if (boxes.fetch_add(1) > 0) _exit(2);
                std::fprintf(stderr, "first box: %s\n", toNarrowString(box.text).c_str());
                // The other report parks its thread for good instead of showing a second box.
                while (Bk::Platform::sleepingForEver() == 0)
                    std::this_thread::yield();
                // This is reached only after sleepingForEver() reads nonzero, so the other thread
                // is parked before this report goes on to exit.
                return IDOK;
            });
            std::latch start(2);
            std::thread a([&start] {
                // Each thread waits here until both have arrived, so the two reports start as
                // close together as possible.
                start.arrive_and_wait();
                reportAssertion("a.cpp", 1, "first");
            });
            std::thread b([&start] {
                start.arrive_and_wait();
                reportAssertion("b.cpp", 2, "second");
            });
            a.join();
            b.join();
        },
        testing::ExitedWithCode(1), "first box: Error [ab]\\.cpp");
}

// With the switch on, reportAssertion throws Assertion::exception carrying the location and
// message instead of showing a box. As in the box cases, what() drops a message with bytes above
// 0x7F and prints a file name with such bytes as (null).
TEST(DiagnosticsAssertion, ThrowsInsteadOfReportingWhenSwitchedOn) {
    // Turns throwing off again at scope exit, so later tests in the binary report through boxes.
    struct Switch {
        Switch() { setThrowOnAssertion(true); }
        ~Switch() { setThrowOnAssertion(false); }
    } on;
    BoxRecorder recorder;
    struct Case {
        const char* file;
        int32_t line;
        const char* message;
        const char* what;
    } cases[] = {
        {"a.cpp", 12, "x", "Assertion in a.cpp:12 x"},
        {"a.cpp", 12, nullptr, "Assertion in a.cpp:12"},
        {"a.cpp", 12,
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         "Assertion in a.cpp:12"},
        {"\xC3\xA4.cpp", 3, "x", "Assertion in (null):3 x"},
    };
    for (const auto& c : cases) {
        bool thrown = false;
        try {
            reportAssertion(c.file, c.line, c.message);
        } catch (const Assertion::exception& e) {
            thrown = true;
            EXPECT_STREQ(e.what(), c.what);
            EXPECT_EQ(e.line(), c.line);
        }
        // thrown stays false if reportAssertion returns instead of throwing, and this check
        // catches that.
        EXPECT_TRUE(thrown) << c.what;
    }
    // Throwing shows no box, and after these four reports reportTicket() reads 1.
    EXPECT_TRUE(recorder.boxes().empty());
    EXPECT_EQ(reportTicket(), 1);
}

// Each showMessageBox call shows one box, so the recorded types line up with expected by index. 8
// button rows, 9 answers and 7 icon rows give 504 boxes.
TEST(DiagnosticsShowMessageBox, MapsButtonsDefaultAnswersAndIconsToTheBoxType) {
    // The Win32 type of each button set and the default answers that pick its second and third button.
    struct ButtonRow {
        // Values outside 0 to 5, here -1 and 6, give the MB_OK type just as 0 does.
        int32_t buttons;
        UINT type;
        // -99 lies outside the answers -1 to 7 that the loop tries, so it marks a set without a
        // second or third default.
        int32_t second;
        int32_t third;
    } buttonRows[] = {
        {-1, MB_OK, -99, -99},
        {0, MB_OK, -99, -99},
        {1, MB_OKCANCEL, AnswerCancel, -99},
        {2, MB_YESNO, AnswerNo, -99},
        {3, MB_YESNOCANCEL, AnswerNo, AnswerCancel},
        {4, MB_RETRYCANCEL, AnswerCancel, -99},
        {5, MB_ABORTRETRYIGNORE, AnswerRetry, AnswerIgnore},
        {6, MB_OK, -99, -99},
    };
    struct IconRow {
        // Icons 1 to 4 each add a flag; -1, 0 and 5 add none.
        int32_t icon;
        UINT flags;
    } iconRows[] = {{-1, 0}, {0, 0}, {1, 0x10}, {2, 0x30}, {3, 0x20}, {4, 0x40}, {5, 0}};

    BoxRecorder recorder;
    std::vector<UINT> expected;
    for (const auto& b : buttonRows)
        for (int32_t answer = -1; answer <= 7; ++answer)
            for (const auto& i : iconRows) {
                // An answer equal to the set's second button selects MB_DEFBUTTON2 and its third
                // selects MB_DEFBUTTON3; any other answer keeps the first. For buttons 3 and
                // AnswerCancel this gives MB_YESNOCANCEL | MB_DEFBUTTON3.
                UINT defaultButton = answer == b.second  ? MB_DEFBUTTON2
                                     : answer == b.third ? MB_DEFBUTTON3
                                                         : 0;
                // Every box carries 0x12000 in addition to the button, default and icon bits.
                expected.push_back(0x12000 | b.type | defaultButton | i.flags);
                showMessageBox("t", 1, b.buttons, answer, i.icon, "c");
            }
    auto boxes = recorder.boxes();
    ASSERT_EQ(boxes.size(), expected.size());
    for (size_t k = 0; k < boxes.size(); ++k)
        EXPECT_EQ(boxes[k].type, expected[k]) << "box " << k;
}

// Text is cut to the given length and converted from UTF-8 to UTF-16, and a null caption falls
// back to the application name. The pressed Win32 button id maps to an Answer value, with the
// unknown ids 0 and 42 giving AnswerOk.
TEST(DiagnosticsShowMessageBox, PassesTextAndCaptionAndTranslatesTheAnswer) {
    {
        BoxRecorder recorder;
        // The length 3 keeps only "abc" of the six characters.
        showMessageBox("abcdef", 3, ButtonsOk, AnswerOk, IconNone,
                       "Gr\xC3\xBC\xC3\x9F"
                       "e");
        // Length 2 covers both bytes of the two-byte character, which arrives as one UTF-16 unit.
        showMessageBox("\xC3\xA4", 2, ButtonsOk, AnswerOk, IconNone, nullptr);
        auto boxes = recorder.boxes();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0].text, u"abc");
        EXPECT_EQ(boxes[0].caption, u"Gr\u00FC\u00DFe");
        EXPECT_EQ(boxes[0].owner, nullptr);
        EXPECT_EQ(boxes[1].text, u"\u00E4");
        EXPECT_EQ(boxes[1].caption, toWideString(applicationName()));
    }
    struct Case {
        int pressed;
        int32_t answer;
    } cases[] = {{IDOK, AnswerOk},
                 {IDCANCEL, AnswerCancel},
                 {IDABORT, AnswerAbort},
                 {IDRETRY, AnswerRetry},
                 {IDIGNORE, AnswerIgnore},
                 {IDYES, AnswerYes},
                 {IDNO, AnswerNo},
                 {0, AnswerOk},
                 {42, AnswerOk}};
    for (const auto& c : cases) {
        // A fresh recorder per case answers with c.pressed, and its destructor removes the
        // responder before the next case installs its own.
        BoxRecorder recorder(c.pressed);
        EXPECT_EQ(showMessageBox("q", 1, ButtonsAbortRetryIgnore, AnswerOk, IconQuestion, nullptr), c.answer)
            << c.pressed;
    }
}

// The responder answers whichever button the default bits in the box type select, standing in for
// closing the box by its default. A default answer that is not one of the set's buttons, such as 7
// or AnswerCancel for ButtonsOk, leaves the first button.
TEST(DiagnosticsShowMessageBox, AnswersTheDefaultButtonWhenClosedByDefault) {
    Bk::Platform::setMessageBoxResponder(
        [](const MessageBoxRecord& box) { return Bk::Platform::defaultMessageBoxAnswer(box.type); });
    struct Case {
        int32_t buttons;
        int32_t defaultAnswer;
        int32_t answer;
    } cases[] = {
        {ButtonsYesNoCancel, AnswerCancel, AnswerCancel},
        {ButtonsYesNoCancel, AnswerNo, AnswerNo},
        {ButtonsYesNoCancel, 7, AnswerYes},
        {ButtonsRetryCancel, AnswerCancel, AnswerCancel},
        {ButtonsOk, AnswerCancel, AnswerOk},
        {ButtonsAbortRetryIgnore, AnswerIgnore, AnswerIgnore},
        {ButtonsYesNo, AnswerNo, AnswerNo},
        {ButtonsOkCancel, AnswerOk, AnswerOk},
    };
    for (const auto& c : cases)
        EXPECT_EQ(showMessageBox("q", 1, c.buttons, c.defaultAnswer, IconNone, nullptr), c.answer)
            << c.buttons << "/" << c.defaultAnswer;
    // Cleared by hand because no recorder owns this responder; otherwise it would keep answering
    // boxes in later tests.
    Bk::Platform::setMessageBoxResponder(nullptr);
}

// A category passes when it starts with '+', is empty or is null. The '+' is dropped, and a
// non-empty rest prefixes the text with ": ". Net and -Net write nothing, and isLogEnabled agrees
// with whether a line appears.
TEST(DiagnosticsDebugOutput, WritesCategoryAndTextWhenTheCategoryPasses) {
    struct Case {
        const char* category;
        std::string text;
        std::u16string line; // empty: nothing is written
    } cases[] = {
        {"+GP.VolumeInfo.rescanInternal", "abc", u"GP.VolumeInfo.rescanInternal: abc\n"},
        {"", "abc", u"abc\n"},
        {nullptr, "abc", u"abc\n"},
        {"+", "abc", u"abc\n"},
        {"+Gr\xC3\xBC\xC3\x9F"
         "e",
         "\xC3\xA4\xFF", u"Gr\u00FC\u00DFe: \u00E4\n"},
        {"", "", u"\n"},
        {"Net", "abc", u""},
        {"-Net", "abc", u""},
    };
    // The case with a trailing 0xFF byte shows that byte dropped from the converted line, and an
    // empty text still writes a lone newline.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.category ? c.category : "(null)");
        // Clearing first leaves in debugOutputLines only what this case writes.
        Bk::Platform::clearDebugOutput();
        EXPECT_EQ(isLogEnabled(c.category), !c.line.empty());
        // Text is passed by pointer and size, so its end is not found from a terminator.
        debugOutput(c.category, c.text.data(), c.text.size());
        auto lines = Bk::Platform::debugOutputLines();
        if (c.line.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], c.line);
        }
    }
}

// logMessage formats printf-style. The line goes to the debugger only while one is attached, and
// also to the stream once setLogStream has set one; the debugger line is cut to 1023 characters.
TEST(DiagnosticsLogMessage, WritesToTheStreamAndToAnAttachedDebuggerOnly) {
    // Runs on every exit from the test, including an ASSERT failure, and undoes the debugger
    // override, the stream and the captured output.
    struct Restore {
        ~Restore() {
            Bk::Platform::systemSources().debuggerPresent.reset();
            setLogStream(logMode(), nullptr);
            Bk::Platform::clearDebugOutput();
        }
    } restore;
    // The test starts from log mode 2 with USBDevice logging off; setLogStream below passes the
    // current mode back, so only the stream changes.
    EXPECT_EQ(logMode(), 2);
    EXPECT_FALSE(isLogCategoryEnabled("USBDevice"));

    Bk::Platform::clearDebugOutput();
    // With the debugger reported absent and no stream set, the message reaches neither.
    Bk::Platform::systemSources().debuggerPresent = false;
    logMessage(1, "%s=%d", "x", 5);
    EXPECT_TRUE(Bk::Platform::debugOutputLines().empty());

    Bk::Platform::systemSources().debuggerPresent = true;
    logMessage(1, "%s=%d", "x", 5);
    const std::string longText(2000, 'L');
    logMessage(1, "%s", longText.c_str());
    auto lines = Bk::Platform::debugOutputLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], u"x=5");
    // The 2000-character text arrives as 1023 characters.
    EXPECT_EQ(lines[1], std::u16string(1023, u'L'));

    // With a stream as well the arguments are formatted twice.
    Bk::Platform::clearDebugOutput();
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    setLogStream(logMode(), stream);
    logMessage(1, "%s=%d;", "y", 7);
    std::rewind(stream);
    char written[64] = {};
    // fgets stops after a newline, so reading exactly "y=7;" shows that logMessage wrote no
    // newline to the stream.
    std::fgets(written, sizeof(written), stream);
    std::fclose(stream);
    EXPECT_STREQ(written, "y=7;");
    lines = Bk::Platform::debugOutputLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], u"y=7;");
}

namespace {

// Each test gets a directory named by process id under gtest's temporary directory, so parallel
// runs do not share files, plus settings asking for both dumps there with a fixed message and
// caption. TearDown disarms the filter before it clears the settings and deletes the directory.
class DiagnosticsCrashFilter : public testing::Test {
protected:
    void SetUp() override {
        m_dir = std::filesystem::path(testing::TempDir()) / ("crash_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        CrashDumpSettings settings;
        settings.flags = CrashFullDump | CrashSmallDump;
        settings.fullDumpPath = toWideString(fullPath().string());
        settings.smallDumpPath = toWideString(smallPath().string());
        settings.message = u"It crashed.";
        settings.caption = u"Crash";
        setCrashDumpSettings(settings);
    }
    void TearDown() override {
        setCrashReportState(CrashDisarmed);
        setCrashDumpSettings({});
        std::filesystem::remove_all(m_dir);
    }
    std::filesystem::path fullPath() const { return m_dir / "full.dmp"; }
    std::filesystem::path smallPath() const { return m_dir / "small.dmp"; }

    // Accepts only a 24-byte file starting with MDMP, as the dumps written here are, and returns
    // its five 32-bit words read little-endian; bytes 27 01 00 00 give 0x127. Any other file
    // returns empty, so the comparison fails.
    static std::vector<uint32_t> readDump(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() != 24 || bytes.compare(0, 4, "MDMP") != 0) return {};
        std::vector<uint32_t> words;
        for (size_t at = 4; at < bytes.size(); at += 4) {
            uint32_t word = 0;
            // The byte at at + 3 is shifted in first and so ends up highest.
            for (int i = 3; i >= 0; --i)
                word = (word << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
            words.push_back(word);
        }
        return words; // type, process, thread, exception code, included callback types
    }

    std::filesystem::path m_dir;
};

// A minimal EXCEPTION_POINTERS whose record holds only a code. pointers holds the address of this
// object's own record, so a copy would still point at the original.
struct Exception {
    explicit Exception(DWORD code) {
        record.ExceptionCode = code;
        pointers.ExceptionRecord = &record;
    }
    EXCEPTION_RECORD record{};
    EXCEPTION_POINTERS pointers{};
};

} // namespace

// While disarmed, the filter passes every exception on to the next handler, and the state, the
// directory and the boxes stay untouched.
TEST_F(DiagnosticsCrashFilter, PassesEveryExceptionOnAndWritesNothingWhileDisarmed) {
    BoxRecorder recorder;
    for (DWORD code : {EXCEPTION_ACCESS_VIOLATION, STATUS_INVALID_HANDLE}) {
        Exception exception(code);
        EXPECT_EQ(crashFilter(&exception.pointers), EXCEPTION_CONTINUE_SEARCH);
    }
    EXPECT_EQ(crashReportState(), CrashDisarmed);
    EXPECT_TRUE(std::filesystem::is_empty(m_dir));
    EXPECT_TRUE(recorder.boxes().empty());
}

// Arming alone does not act on STATUS_INVALID_HANDLE. An access violation moves the state to
// CrashReporting, writes both dumps with this process, thread and code, and shows the configured
// box once.
TEST_F(DiagnosticsCrashFilter, WritesTheDumpsOnceWhenArmed) {
    BoxRecorder recorder;
    setCrashReportState(CrashArmed);
    Exception invalidHandle(STATUS_INVALID_HANDLE);
    EXPECT_EQ(crashFilter(&invalidHandle.pointers), EXCEPTION_CONTINUE_SEARCH);
    EXPECT_EQ(crashReportState(), CrashArmed);
    EXPECT_TRUE(std::filesystem::is_empty(m_dir));

    Exception accessViolation(EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(crashFilter(&accessViolation.pointers), EXCEPTION_CONTINUE_SEARCH);
    EXPECT_EQ(crashReportState(), CrashReporting);
    const std::vector<uint32_t> full{0x127, GetCurrentProcessId(), GetCurrentThreadId(),
                                     EXCEPTION_ACCESS_VIOLATION, 0x1F};
    const std::vector<uint32_t> small{0x50, GetCurrentProcessId(), GetCurrentThreadId(),
                                      EXCEPTION_ACCESS_VIOLATION, 0x1F};
    EXPECT_EQ(readDump(fullPath()), full);
    EXPECT_EQ(readDump(smallPath()), small);
    auto boxes = recorder.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"It crashed.");
    EXPECT_EQ(boxes[0].caption, u"Crash");
    EXPECT_EQ(boxes[0].type, 0x1010u);

    // With the dumps removed, a second access violation while reporting writes nothing and shows
    // no further box.
    std::filesystem::remove(fullPath());
    std::filesystem::remove(smallPath());
    EXPECT_EQ(crashFilter(&accessViolation.pointers), EXCEPTION_CONTINUE_SEARCH);
    EXPECT_TRUE(std::filesystem::is_empty(m_dir));
    EXPECT_EQ(recorder.boxes().size(), 1u);
}

// A full dump aimed at a directory that does not exist fails, and then no small dump is written
// either. With only the small flag set, writeCrashDumps(nullptr) succeeds and records exception
// code 0, since it has no pointers.
TEST_F(DiagnosticsCrashFilter, SmallDumpFollowsOnlyASuccessfulFullDump) {
    BoxRecorder recorder;
    CrashDumpSettings settings;
    settings.flags = CrashFullDump | CrashSmallDump;
    settings.fullDumpPath = toWideString((m_dir / "missing" / "full.dmp").string());
    settings.smallDumpPath = toWideString(smallPath().string());
    setCrashDumpSettings(settings);
    EXPECT_FALSE(writeCrashDumps(nullptr));
    EXPECT_TRUE(std::filesystem::is_empty(m_dir));

    settings.flags = CrashSmallDump;
    setCrashDumpSettings(settings);
    EXPECT_TRUE(writeCrashDumps(nullptr));
    const std::vector<uint32_t> small{0x50, GetCurrentProcessId(), GetCurrentThreadId(), 0, 0x1F};
    EXPECT_EQ(readDump(smallPath()), small);
    // The two calls show two boxes in all.
    EXPECT_EQ(recorder.boxes().size(), 2u);
}
