/*
 * Provides the process-wide diagnostic services from one set of file-level globals: assertion
 * reports that either throw or show a box and end the process, a wrapper around MessageBoxW,
 * debugger output, a log stream chosen by mode, and the crash filter that writes minidumps. The
 * log streams and the category sets share g_logLock. The report ticket, the throw switch, the
 * crash state and the log mode are atomics read without that lock. Dumps are written only after
 * setCrashDumpSettings and then setCrashReportState(CrashArmed), and the filter moves the state
 * from armed to reporting, so each arming yields at most one set of dumps. reportAssertion hands
 * out a single ticket: the first report shows its box, and every later reporter sleeps until the
 * process exits.
 */
#include "common/diagnostics.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>

#include "common/init_gp.h"
#include "common/text.h"
#include <windows.h>

namespace Bk::GP {

namespace {

// Shared cap for formatted texts and for the scan in reportableText; a text with no terminator
// inside its first 1024 bytes is dropped rather than shown.
constexpr size_t kBufferSize = 1024;

// Starts at 1 so that only one report can take it: fetch_sub leaves 0 for the first caller and a
// negative count for anyone racing it.
std::atomic<int32_t> g_reportTicket{1};
std::atomic<bool> g_throwOnAssertion{false};
// Holds a CrashReportState value; crashFilter writes dumps only on the change from armed to
// reporting.
std::atomic<int32_t> g_crashState{CrashDisarmed};
CrashDumpSettings g_dumpSettings;

std::mutex g_logLock;
// Index into g_logStreams, 2 by default; a value outside 0..3 makes logMessage find no stream.
std::atomic<int32_t> g_logMode{2};
// One optional stream per log mode, null until setLogStream fills it, and accessed under
// g_logLock; this file never closes these streams.
std::array<std::FILE*, 4> g_logStreams{};
std::set<std::string> g_logCategories;
std::set<std::string> g_debugOutputOptions;

// A report shows only short ASCII texts; anything else is left out (null).
const char* reportableText(const char* text) {
    if (!text) return nullptr;
    // Scans at most kBufferSize bytes. For example "a.cpp" is kept when its terminator turns up at
    // index 5, while any byte of 0x80 or above (every UTF-8 multibyte sequence) drops the text,
    // and so does finding no terminator within 1024 bytes.
    for (size_t i = 0; i < kBufferSize; ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte == 0) return text;
        if (byte >= 0x80) return nullptr;
    }
    return nullptr;
}

// printf's %s must never see a null pointer.
const char* printable(const char* text) {
    return text ? text : "(null)";
}

// Returns TRUE only for callback types whose enum value is not above IncludeModuleCallback; later
// types and a null input get FALSE.
BOOL CALLBACK dumpCallback(PVOID, PMINIDUMP_CALLBACK_INPUT input, PMINIDUMP_CALLBACK_OUTPUT) {
    return input && input->CallbackType <= IncludeModuleCallback ? TRUE : FALSE;
}

// Creates or truncates the file with no sharing and with write-through, then writes a minidump of
// this process with the given type bits. Exception details are attached only when pointers is
// non-null. The handle is closed on both outcomes, and false means the file could not be created
// or the dump failed.
bool writeDump(const std::u16string& path, DWORD type, EXCEPTION_POINTERS* pointers) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // Names the current thread as the faulting one; FALSE says the exception pointers are
    // addresses in this process.
    MINIDUMP_EXCEPTION_INFORMATION exception{GetCurrentThreadId(), pointers, FALSE};
    MINIDUMP_CALLBACK_INFORMATION callback{dumpCallback, nullptr};
    BOOL written =
        MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, static_cast<MINIDUMP_TYPE>(type),
                          pointers ? &exception : nullptr, nullptr, &callback);
    CloseHandle(file);
    return written == TRUE;
}

} // namespace

// Formats into one static buffer, so each call overwrites the text an earlier call returned,
// whichever exception object or thread made it. A null file prints as (null), and a null message
// drops the trailing part.
const char* Assertion::exception::what() const noexcept {
    static char buffer[kBufferSize];
    if (m_message)
        std::snprintf(buffer, sizeof(buffer), "Assertion in %s:%d %s", printable(m_file), m_line, m_message);
    else
        std::snprintf(buffer, sizeof(buffer), "Assertion in %s:%d", printable(m_file), m_line);
    return buffer;
}

void reportAssertion(const char* file, int32_t line, const char* message) {
    // The texts are filtered before the throw as well, so a thrown exception also carries null for
    // any text that is not short ASCII.
    file = reportableText(file);
    message = reportableText(message);
    if (g_throwOnAssertion.load()) throw Assertion::exception(file, line, message);

    // ticketsLeft is 0 for the first reporter and negative for any racing one. A losing caller
    // adds its ticket back, so the counter settles at 0, and then parks forever while the first
    // reporter ends the process.
    const int32_t ticketsLeft = g_reportTicket.fetch_sub(1) - 1;
    if (ticketsLeft < 0) {
        g_reportTicket.fetch_add(1);
        // Another report is on screen and about to end the process.
        for (;;)
            Sleep(INFINITE);
    }

    char text[kBufferSize];
    int length = message
                     ? std::snprintf(text, sizeof(text), "Error %s:%d\n\n%s", printable(file), line, message)
                     : std::snprintf(text, sizeof(text), "Error %s:%d", printable(file), line);
    // snprintf returns the length it wanted, which can exceed the buffer: a 1500-byte result is
    // clamped to the 1023 bytes actually written, and a negative error result shows nothing.
    size_t shown = length < 0 ? 0 : std::min(static_cast<size_t>(length), kBufferSize - 1);
    constexpr int32_t kNoAnswer = 7; // leaves the only button the default
    showMessageBox(text, shown, ButtonsOk, kNoAnswer, IconNone, nullptr);
    // Closes every open C stream, log files included, so that their buffered output is written
    // before the process ends with exit code 1.
    _fcloseall();
    ExitProcess(1);
}

int32_t showMessageBox(const char* text, size_t length, int32_t buttons, int32_t defaultAnswer, int32_t icon,
                       const char* caption) {
    struct ButtonRule {
        UINT type;
        int32_t secondDefault; // the answer that makes the second button the default, -1 none
        int32_t thirdDefault;
    };
    // Indexed by MessageBoxButtons. A buttons value outside 0..5 adds no button flags, which
    // leaves MessageBoxW with its OK-only box.
    static constexpr ButtonRule kRules[] = {
        {MB_OK, -1, -1},
        {MB_OKCANCEL, AnswerCancel, -1},
        {MB_YESNO, AnswerNo, -1},
        {MB_YESNOCANCEL, AnswerNo, AnswerCancel},
        {MB_RETRYCANCEL, AnswerCancel, -1},
        {MB_ABORTRETRYIGNORE, AnswerRetry, AnswerIgnore},
    };
    // Task-modal with no owner window, and brought to the foreground.
    UINT type = MB_TASKMODAL | MB_SETFOREGROUND;
    if (buttons >= 0 && buttons < static_cast<int32_t>(std::size(kRules))) {
        const ButtonRule& rule = kRules[buttons];
        type |= rule.type;
        // The default answer picks the default button by position. For ButtonsYesNoCancel,
        // AnswerNo gives MB_DEFBUTTON2 and AnswerCancel gives MB_DEFBUTTON3; any other answer
        // leaves the first button as the default.
        if (rule.secondDefault >= 0 && defaultAnswer == rule.secondDefault)
            type |= MB_DEFBUTTON2;
        else if (rule.thirdDefault >= 0 && defaultAnswer == rule.thirdDefault)
            type |= MB_DEFBUTTON3;
    }
    switch (icon) {
    case IconError:
        type |= MB_ICONHAND;
        break;
    case IconWarning:
        type |= MB_ICONEXCLAMATION;
        break;
    case IconQuestion:
        type |= MB_ICONQUESTION;
        break;
    case IconInformation:
        type |= MB_ICONASTERISK;
        break;
    default:
        break;
    }
    std::u16string wideCaption = toWideString(caption ? caption : applicationName());
    // Only the first length bytes are converted, so the text need not be terminated; a null text
    // shows an empty box.
    std::u16string wideText = toWideString(text ? std::string_view(text, length) : std::string_view());
    switch (MessageBoxW(nullptr, wideText.c_str(), wideCaption.c_str(), type)) {
    case IDCANCEL:
        return AnswerCancel;
    case IDABORT:
        return AnswerAbort;
    case IDRETRY:
        return AnswerRetry;
    case IDIGNORE:
        return AnswerIgnore;
    case IDYES:
        return AnswerYes;
    case IDNO:
        return AnswerNo;
    // IDOK maps here, and so does any other result, including 0 when the box could not be shown.
    default:
        return AnswerOk;
    }
}

bool isLogEnabled(const char* category) {
    return !category || category[0] == '\0' || category[0] == '+';
}

void debugOutput(const char* category, const char* text, size_t length) {
    if (!isLogEnabled(category)) return;
    std::string_view name = category ? category : "";
    // A leading sign is dropped, so "+net" prints as "net: text"; an empty name prints the text
    // alone.
    if (!name.empty() && (name.front() == '+' || name.front() == '-')) name.remove_prefix(1);
    std::u16string line;
    if (!name.empty()) {
        line = toWideString(name);
        line += u": ";
    }
    line += toWideString(text ? std::string_view(text, length) : std::string_view());
    line += u'\n';
    OutputDebugStringW(line.c_str());
}

void logMessage(uint8_t, const char* format, ...) {
    if (!format) return;
    std::FILE* stream = nullptr;
    // The mode is read once, before the lock; a stream that setLogStream installs after this point
    // is not used by this call.
    int32_t mode = g_logMode.load();
    {
        std::lock_guard lock(g_logLock);
        // A negative mode, or one of 4 and above, finds no stream, and the line then goes only to
        // an attached debugger.
        if (mode >= 0 && mode < static_cast<int32_t>(g_logStreams.size()))
            stream = g_logStreams[static_cast<size_t>(mode)];
    }
    char line[kBufferSize];
    bool formatted = false;
    va_list args;
    va_start(args, format);
    if (stream) {
        va_list copy;
        // Formatting from a copy leaves args unused for the debugger branch, which formats again
        // only when no stream needed the text.
        va_copy(copy, args);
        std::vsnprintf(line, sizeof(line), format, copy);
        va_end(copy);
        formatted = true;
        // Writing and flushing under the lock keeps lines from different threads from interleaving
        // in the stream.
        std::lock_guard lock(g_logLock);
        std::fputs(line, stream);
        std::fflush(stream);
    }
    if (IsDebuggerPresent()) {
        if (!formatted) std::vsnprintf(line, sizeof(line), format, args);
        OutputDebugStringA(line);
    }
    va_end(args);
}

bool isLogCategoryEnabled(const std::string& name) {
    std::lock_guard lock(g_logLock);
    return g_logCategories.count(name) != 0;
}

LONG crashFilter(EXCEPTION_POINTERS* pointers) {
    // Invalid-handle exceptions are passed on without any dump.
    if (pointers && pointers->ExceptionRecord &&
        pointers->ExceptionRecord->ExceptionCode == STATUS_INVALID_HANDLE)
        return EXCEPTION_CONTINUE_SEARCH;
    int32_t armed = CrashArmed;
    // Only the thread that moves the state from armed to reporting writes the dumps. A second
    // crash, or the same one seen by a nested filter, adds none while the state stays at
    // reporting.
    if (g_crashState.compare_exchange_strong(armed, CrashReporting)) writeCrashDumps(pointers);
    return EXCEPTION_CONTINUE_SEARCH;
}

bool writeCrashDumps(EXCEPTION_POINTERS* pointers) {
    bool written = true;
    if (g_dumpSettings.flags & CrashFullDump)
        written = writeDump(g_dumpSettings.fullDumpPath, 0x127, pointers);
    // The small dump follows only a full dump that succeeded (or was not asked for).
    if (g_dumpSettings.flags & CrashSmallDump)
        written = written && writeDump(g_dumpSettings.smallDumpPath, 0x50, pointers);
    // The system-modal box is shown whether or not the dumps were written.
    MessageBoxW(nullptr, g_dumpSettings.message.c_str(), g_dumpSettings.caption.c_str(),
                MB_ICONHAND | MB_SYSTEMMODAL);
    return written;
}

void setThrowOnAssertion(bool on) {
    g_throwOnAssertion.store(on);
}

int32_t reportTicket() {
    return g_reportTicket.load();
}

void setCrashReportState(int32_t state) {
    g_crashState.store(state);
}

int32_t crashReportState() {
    return g_crashState.load();
}

void setCrashDumpSettings(CrashDumpSettings settings) {
    // Replaces the settings without synchronisation, which is why they must be set before arming.
    g_dumpSettings = std::move(settings);
}

void setLogMode(int32_t mode) {
    g_logMode.store(mode);
}

int32_t logMode() {
    return g_logMode.load();
}

void setLogStream(int32_t mode, std::FILE* stream) {
    std::lock_guard lock(g_logLock);
    if (mode >= 0 && mode < static_cast<int32_t>(g_logStreams.size()))
        g_logStreams[static_cast<size_t>(mode)] = stream;
}

void setLogCategoryEnabled(const std::string& name, bool enabled) {
    std::lock_guard lock(g_logLock);
    if (enabled)
        g_logCategories.insert(name);
    else
        g_logCategories.erase(name);
}

void resetDebugOutputOptions() {
    std::lock_guard lock(g_logLock);
    g_debugOutputOptions = std::set<std::string>();
}

} // namespace Bk::GP
