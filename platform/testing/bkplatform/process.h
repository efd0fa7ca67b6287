// Test hooks for what the program sees of its process: its command line, modules that exist
// only on Windows, resources, the shell's document opener and the Global/Local heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

namespace Bk::Platform {

// GetCommandLineW answers `line` until it is reset with nullopt (back to /proc/self/cmdline).
void setCommandLine(std::optional<std::u16string> line);
// The command line of these arguments (the first is the program), quoted as GetCommandLineW
// quotes them.
std::u16string quoteCommandLine(const std::vector<std::u16string>& arguments);

// A function that GetProcAddress finds in a fake module.
struct FakeExport {
    std::string name;
    FARPROC function = nullptr;
};
template <class F> FakeExport fakeExport(std::string name, F* function) {
    return {std::move(name), reinterpret_cast<FARPROC>(function)};
}
// From now on LoadLibraryW finds the module `name` ("Shcore.dll", "shcore", any case) with these
// exports; installing a name again replaces its exports.
void installFakeModule(const std::string& name, std::vector<FakeExport> exports);
// Every fake module disappears; their handles become invalid.
void removeFakeModules();
// LoadLibraryW calls on a fake module not yet matched by FreeLibrary.
int fakeModuleReferences(const std::string& name);

// A resource of the program module that the test supplies, found before the linked ones
// (FindResourceW with integer type and id), until removeTestResources.
void addTestResource(WORD type, WORD id, std::vector<uint8_t> bytes);
void removeTestResources();

// What ShellExecuteA was asked.
struct ShellExecuteRecord {
    HWND window = nullptr;
    std::string operation; // empty for a null verb
    std::string file;
    std::string parameters;
    std::string directory;
    int showCommand = 0;
};
// Answers ShellExecuteA in place of starting xdg-open; the result is what the call returns
// (above 32 for success). A null function goes back to the real opener.
using ShellExecuteRecorder = std::function<INT_PTR(const ShellExecuteRecord&)>;
void setShellExecuteRecorder(ShellExecuteRecorder recorder);

// Blocks of GlobalAlloc/LocalAlloc not yet freed.
size_t heapBlocks();

} // namespace Bk::Platform
