// ShellExecuteA: documents and web addresses go to the desktop's opener.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <mutex>
#include <string>
#include <thread>

#include "bkplatform/process.h"
#include "core/paths.h"
#include "core/utf.h"
#include "win32/shell32.h"

extern char** environ;

using namespace Bk::Platform;

namespace {

struct Recorder {
    std::mutex lock;
    ShellExecuteRecorder recorder;
};

Recorder& recorder() {
    static Recorder r;
    return r;
}

HINSTANCE answer(INT_PTR value) {
    return reinterpret_cast<HINSTANCE>(value);
}

// "https://...", "mailto:..." but not "C:\...": a scheme has at least two characters.
bool isWebAddress(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon < 2) return false;
    for (size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
    }
    return true;
}

// Starts the opener in a session of its own and reaps it from a thread, so that it neither
// stays a zombie nor ties this program to it. It starts with every signal at its default and
// none blocked, as a program started from a desktop does: what this process ignores (SIGPIPE,
// once the display is used) or blocks is no business of the opener or the browser it starts.
INT_PTR startOpener(const std::string& target, const std::string& directory) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    sigset_t every, none;
    sigfillset(&every);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &every);
    posix_spawnattr_setsigmask(&attributes, &none);
    std::string program = "xdg-open";
    std::string argument = target;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, "xdg-open", &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return SE_ERR_NOASSOC;
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return 42;
}

} // namespace

HINSTANCE WINAPI ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                               LPCSTR lpDirectory, INT nShowCmd) {
    ShellExecuteRecord record{hwnd,
                              lpOperation ? lpOperation : "",
                              lpFile ? lpFile : "",
                              lpParameters ? lpParameters : "",
                              lpDirectory ? lpDirectory : "",
                              nShowCmd};
    ShellExecuteRecorder recording;
    {
        std::lock_guard g(recorder().lock);
        recording = recorder().recorder;
    }
    if (recording) return answer(recording(record));
    if (!record.operation.empty() && record.operation != "open") return answer(SE_ERR_NOASSOC);
    std::string directory;
    if (!record.directory.empty()) {
        auto posix = toPosixPath(utf8ToUtf16(record.directory));
        if (!posix) return answer(SE_ERR_PNF);
        directory = *posix;
    }
    if (isWebAddress(record.file)) return answer(startOpener(record.file, directory));
    auto path = toPosixPath(utf8ToUtf16(record.file));
    struct stat info {};
    if (record.file.empty() || !path) return answer(SE_ERR_FNF);
    const std::string full = (!path->starts_with('/') && !directory.empty()) ? directory + "/" + *path : *path;
    if (stat(full.c_str(), &info) != 0) return answer(SE_ERR_FNF);
    return answer(startOpener(full, directory));
}

void Bk::Platform::setShellExecuteRecorder(ShellExecuteRecorder r) {
    std::lock_guard g(recorder().lock);
    recorder().recorder = std::move(r);
}
