// The program's command line and file name.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <list>
#include <mutex>
#include <optional>

#include "bkplatform/process.h"
#include "core/kernel.h"
#include "core/paths.h"
#include "core/utf.h"
#include "kernel32/program.h"

using namespace Bk::Platform;

namespace {

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// The program name is split without escapes, so it is only put in quotes when it holds blanks.
std::u16string quoteProgram(const std::u16string& program) {
    // An empty name falls through and becomes a pair of quotes, so it still shows up as the first
    // argument.
    if (!program.empty() && std::none_of(program.begin(), program.end(), isBlank)) return program;
    return u"\"" + program + u"\"";
}

// Quotes one argument so that CommandLineToArgvW gives it back unchanged: backslashes count only
// in front of a quote, where they are doubled, and the quote itself is escaped.
std::u16string quoteArgument(const std::u16string& argument) {
    // Empty arguments also take the quoted path, yielding two quotes.
    if (!argument.empty() &&
        std::none_of(argument.begin(), argument.end(), [](char16_t c) { return isBlank(c) || c == u'"'; }))
        return argument;
    std::u16string quoted = u"\"";
    size_t backslashes = 0;
    for (char16_t c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        // A quote doubles the pending backslashes and adds one to escape itself: for a\"b the
        // quote gets 1*2+1 = 3 backslashes, giving "a\\\"b".
        if (c == u'"') backslashes = backslashes * 2 + 1;
        quoted.append(backslashes, u'\\');
        backslashes = 0;
        quoted += c;
    }
    // Trailing backslashes sit before the closing quote, so they are doubled to keep that quote
    // from being escaped.
    quoted.append(backslashes * 2, u'\\');
    return quoted + u"\"";
}

std::u16string commandLineOfThisProcess() {
    // The file holds NUL-terminated arguments; if it cannot be read, raw is empty and the line
    // comes back empty.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u16string line;
    size_t start = 0;
    // The loop ends once start passes the last terminator, so the final NUL adds no empty
    // argument; index 0 gets program quoting.
    for (size_t index = 0; start < raw.size(); ++index) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        const std::u16string argument = utf8ToUtf16(std::string_view(raw).substr(start, end - start));
        if (index > 0) line += u' ';
        line += index == 0 ? quoteProgram(argument) : quoteArgument(argument);
        start = end + 1;
    }
    return line;
}

struct CommandLine {
    std::mutex lock;
    // Set through setCommandLine; while present it replaces the process's real line, and nullopt
    // goes back to reading /proc.
    std::optional<std::u16string> fake;
    // Every text handed out stays valid for the life of the process, as on Windows.
    std::list<std::u16string> handedOut;
};

CommandLine& commandLine() {
    static CommandLine c;
    return c;
}

} // namespace

LPWSTR WINAPI GetCommandLineW() {
    auto& c = commandLine();
    std::lock_guard g(c.lock);
    const std::u16string current = c.fake ? *c.fake : commandLineOfThisProcess();
    // A new entry is added only when the text changed, so repeated calls return the same pointer;
    // std::list never moves its nodes, so older pointers stay valid.
    if (c.handedOut.empty() || c.handedOut.back() != current) c.handedOut.push_back(current);
    return c.handedOut.back().data();
}

void Bk::Platform::setCommandLine(std::optional<std::u16string> line) {
    auto& c = commandLine();
    std::lock_guard g(c.lock);
    c.fake = std::move(line);
}

std::u16string Bk::Platform::quoteCommandLine(const std::vector<std::u16string>& arguments) {
    std::u16string line;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) line += u' ';
        line += i == 0 ? quoteProgram(arguments[i]) : quoteArgument(arguments[i]);
    }
    return line;
}

namespace Bk::Platform {

std::u16string programPath() {
    char buffer[4096];
    // readlink adds no terminator, so the returned length bounds the view; failure or an empty
    // result gives an empty path.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return toWin32Path(std::string_view(buffer, static_cast<size_t>(n)));
}

} // namespace Bk::Platform

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    // Only null or the main module's own handle is accepted.
    if (hModule && hModule != GetModuleHandleW(nullptr)) {
        Kernel::setLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (!lpFilename || nSize == 0) {
        Kernel::setLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const std::u16string path = programPath();
    // With nSize 5 and a 6-character path, 4 characters plus a terminator are copied and 5 is
    // returned with ERROR_INSUFFICIENT_BUFFER.
    if (path.size() >= nSize) {
        std::copy_n(path.data(), nSize - 1, lpFilename);
        lpFilename[nSize - 1] = 0;
        Kernel::setLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::copy(path.begin(), path.end(), lpFilename);
    lpFilename[path.size()] = 0;
    // Success clears the last error explicitly.
    Kernel::setLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}
