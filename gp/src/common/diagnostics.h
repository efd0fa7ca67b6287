// Assertion reports, message boxes, debugger output, the log and the crash filter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include <windows.h>

namespace Bk::GP {

namespace Assertion {

// Thrown in place of a report while throwing is switched on (setThrowOnAssertion).
class exception : public std::exception {
public:
    exception(const char* file, int32_t line, const char* message)
        : m_file(file), m_line(line), m_message(message) {}
    ~exception() override = default;
    // "Assertion in file:line message"; every call shares one buffer.
    const char* what() const noexcept override;

    const char* file() const { return m_file; }
    int32_t line() const { return m_line; }
    const char* message() const { return m_message; }

private:
    const char* m_file;
    int32_t m_line;
    const char* m_message;
};

} // namespace Assertion

// Buttons, answers (also the default answer) and icons of showMessageBox.
enum MessageBoxButtons : int32_t {
    ButtonsOk = 0,
    ButtonsOkCancel = 1,
    ButtonsYesNo = 2,
    ButtonsYesNoCancel = 3,
    ButtonsRetryCancel = 4,
    ButtonsAbortRetryIgnore = 5,
};
enum MessageBoxAnswer : int32_t {
    AnswerOk = 0,
    AnswerCancel = 1,
    AnswerYes = 2,
    AnswerNo = 3,
    AnswerAbort = 4,
    AnswerRetry = 5,
    AnswerIgnore = 6,
};
enum MessageBoxIcon : int32_t {
    IconNone = 0,
    IconError = 1,
    IconWarning = 2,
    IconQuestion = 3,
    IconInformation = 4,
};

// Shows "Error file:line" (with the message below it) captioned with the application name and
// ends the process with exit code 1. Texts that are not ASCII or not shorter than 1024 bytes are
// left out. Only the first report of the process is shown; any other reporting thread halts.
[[noreturn]] void reportAssertion(const char* file, int32_t line, const char* message);

// A modal box; `text` is UTF-8 of `length` bytes, a null caption means the application name.
int32_t showMessageBox(const char* text, size_t length, int32_t buttons, int32_t defaultAnswer, int32_t icon,
                       const char* caption);

// True for a null or empty category and for one that begins with '+'.
bool isLogEnabled(const char* category);
// One line "category: text" (a leading '+' or '-' dropped) to the debugger.
void debugOutput(const char* category, const char* text, size_t length);

// One printf-formatted line, cut to 1023 bytes, to the current log mode's stream and, when a
// debugger is attached, to the debugger. No newline is added.
void logMessage(uint8_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool isLogCategoryEnabled(const std::string& name);

// Filter of the structured exception handlers: writes the crash dumps once when crash
// reporting is armed, and always lets the search go on (returns 0).
LONG crashFilter(EXCEPTION_POINTERS* pointers);
// Writes the configured dumps, shows the configured message; true when every dump was written.
bool writeCrashDumps(EXCEPTION_POINTERS* pointers);

// ---- process state; the system leaves all of it at its defaults --------------------------
void setThrowOnAssertion(bool on);
// 1 until a report takes it.
int32_t reportTicket();

// 0 disarmed, 1 armed, 2 reporting.
enum CrashReportState : int32_t { CrashDisarmed = 0, CrashArmed = 1, CrashReporting = 2 };
void setCrashReportState(int32_t state);
int32_t crashReportState();

constexpr uint32_t CrashSmallDump = 0x1;
constexpr uint32_t CrashFullDump = 0x2;
struct CrashDumpSettings {
    uint32_t flags = 0;
    std::u16string fullDumpPath;
    std::u16string smallDumpPath;
    std::u16string message;
    std::u16string caption;
};
// Not synchronised with a running crash report: set it before arming.
void setCrashDumpSettings(CrashDumpSettings settings);

// The log mode is 2 unless changed; no mode has a stream unless one is set (modes 0 to 3).
void setLogMode(int32_t mode);
int32_t logMode();
void setLogStream(int32_t mode, std::FILE* stream);
void setLogCategoryEnabled(const std::string& name, bool enabled);

// Shut-down of the library: the debug-output options start afresh.
void resetDebugOutputOptions();

} // namespace Bk::GP
