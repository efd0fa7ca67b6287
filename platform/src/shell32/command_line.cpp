// CommandLineToArgvW.
#include <cstring>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "kernel32/program.h"
#include "win32/kernel32.h"
#include "win32/shell32.h"

using namespace Bk::Platform;

namespace {

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// Splits a line into the program name plus arguments, using the quote and backslash rules below.
// The result always holds at least the program entry, which may be empty.
std::vector<std::u16string> split(std::u16string_view line) {
    std::vector<std::u16string> arguments;
    size_t at = 0;
    // The program name: no escapes, since a path cannot hold a quote.
    std::u16string program;
    if (at < line.size() && line[at] == u'"') {
        const size_t end = line.find(u'"', at + 1);
        // An unclosed quote takes the rest of the line as the program name.
        program = line.substr(at + 1, end == std::u16string_view::npos ? std::u16string_view::npos : end - at - 1);
        at = end == std::u16string_view::npos ? line.size() : end + 1;
    } else {
        while (at < line.size() && !isBlank(line[at]))
            program += line[at++];
    }
    // The program name is pushed even when empty; a line that starts with a blank, for example,
    // gives an empty name.
    arguments.push_back(program);

    for (;;) {
        while (at < line.size() && isBlank(line[at]))
            ++at;
        // Trailing blanks end parsing without adding an empty argument.
        if (at == line.size()) return arguments;
        std::u16string argument;
        bool quoted = false;
        while (at < line.size() && (quoted || !isBlank(line[at]))) {
            const char16_t c = line[at];
            if (c == u'\\') {
                size_t backslashes = 0;
                while (at < line.size() && line[at] == u'\\') {
                    ++backslashes;
                    ++at;
                }
                if (at < line.size() && line[at] == u'"') {
                    argument.append(backslashes / 2, u'\\');
                    if (backslashes % 2) {
                        argument += u'"';
                        ++at;
                    }
                } else {
                    // Backslashes that are not followed by a quote are kept as they are, so a\\b
                    // stays a\\b.
                    argument.append(backslashes, u'\\');
                }
            } else if (c == u'"') {
                ++at;
                // Inside quotes, a doubled quote adds a literal quote and then leaves quoting, so
                // "a""b" gives a"b.
                if (quoted && at < line.size() && line[at] == u'"') {
                    argument += u'"';
                    ++at;
                }
                quoted = !quoted;
            } else {
                argument += c;
                ++at;
            }
        }
        arguments.push_back(std::move(argument));
    }
}

} // namespace

LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs) {
    if (!pNumArgs) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A null or empty line yields only the program path, with a count of 1.
    const std::vector<std::u16string> arguments = (!lpCmdLine || !*lpCmdLine)
                                                      ? std::vector<std::u16string>{programPath()}
                                                      : split(lpCmdLine);
    // The pointers, then the texts, in one block.
    size_t bytes = (arguments.size() + 1) * sizeof(LPWSTR);
    for (const auto& a : arguments)
        bytes += (a.size() + 1) * sizeof(WCHAR);
    auto** argv = static_cast<LPWSTR*>(LocalAlloc(LMEM_FIXED, bytes));
    if (!argv) return nullptr;
    // The texts begin right after the arguments.size() + 1 pointers. Two arguments "a" and "bc"
    // need 3 pointers followed by 2 + 3 characters.
    auto* text = reinterpret_cast<WCHAR*>(argv + arguments.size() + 1);
    for (size_t i = 0; i < arguments.size(); ++i) {
        argv[i] = text;
        std::memcpy(text, arguments[i].c_str(), (arguments[i].size() + 1) * sizeof(WCHAR));
        text += arguments[i].size() + 1;
    }
    argv[arguments.size()] = nullptr;
    *pNumArgs = static_cast<int>(arguments.size());
    return argv;
}
