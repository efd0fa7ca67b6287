/*
 * Answers MessageBoxW in one of three ways: through an installed responder, through a box drawn by
 * the X11 layer, or, when neither gives an answer, by writing caption and text to stderr and
 * returning the type's default button. messageBoxButtons turns the MB_ type bits into a button
 * list and default index, and messageBoxCancelAnswer and defaultMessageBoxAnswer both build on it.
 * The responder is kept behind a mutex as a shared pointer, so installing a new one never frees
 * one that a running box still calls.
 */
#include <cstdio>
#include <memory>
#include <mutex>

#include "bkplatform/diagnostics.h"
#include "core/utf.h"
#include "user32/message_box.h"
#include "win32/user32.h"

namespace Bk::Platform::User {

MessageBoxButtons messageBoxButtons(UINT type) {
    static constexpr int kOk[] = {IDOK};
    static constexpr int kOkCancel[] = {IDOK, IDCANCEL};
    static constexpr int kAbortRetryIgnore[] = {IDABORT, IDRETRY, IDIGNORE};
    static constexpr int kYesNoCancel[] = {IDYES, IDNO, IDCANCEL};
    static constexpr int kYesNo[] = {IDYES, IDNO};
    static constexpr int kRetryCancel[] = {IDRETRY, IDCANCEL};
    MessageBoxButtons buttons{kOk, 1, 0};
    // MB_OK and any type not listed get the single OK button.
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        buttons = {kOkCancel, 2, 0};
        break;
    case MB_ABORTRETRYIGNORE:
        buttons = {kAbortRetryIgnore, 3, 0};
        break;
    case MB_YESNOCANCEL:
        buttons = {kYesNoCancel, 3, 0};
        break;
    case MB_YESNO:
        buttons = {kYesNo, 2, 0};
        break;
    case MB_RETRYCANCEL:
        buttons = {kRetryCancel, 2, 0};
        break;
    default:
        break;
    }
    // A default button beyond the last one falls back to the first, as on Windows.
    UINT index = (type & MB_DEFMASK) >> 8;
    buttons.defaultIndex = index < buttons.count ? index : 0;
    return buttons;
}

int messageBoxCancelAnswer(UINT type) {
    auto buttons = messageBoxButtons(type);
    for (UINT i = 0; i < buttons.count; ++i)
        if (buttons.ids[i] == IDCANCEL) return IDCANCEL;
    // For example MB_YESNO has neither Cancel nor a single button, so it answers 0.
    return buttons.count == 1 ? IDOK : 0;
}

} // namespace Bk::Platform::User

namespace Bk::Platform {

namespace {

std::mutex g_responderLock;
// Shared so that a box still being answered keeps its responder alive while another is installed.
std::shared_ptr<const MessageBoxResponder> g_responder;

std::shared_ptr<const MessageBoxResponder> currentResponder() {
    std::lock_guard lock(g_responderLock);
    return g_responder;
}

} // namespace

void setMessageBoxResponder(MessageBoxResponder responder) {
    // An empty function uninstalls the responder.
    auto installed = responder ? std::make_shared<const MessageBoxResponder>(std::move(responder)) : nullptr;
    std::lock_guard lock(g_responderLock);
    g_responder = std::move(installed);
}

int defaultMessageBoxAnswer(UINT type) {
    auto buttons = User::messageBoxButtons(type);
    return buttons.ids[buttons.defaultIndex];
}

} // namespace Bk::Platform

using namespace Bk::Platform;

int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
    MessageBoxRecord record;
    if (lpText) record.text = lpText;
    // Windows captions a box without a caption "Error".
    record.caption = lpCaption ? std::u16string(lpCaption) : std::u16string(u"Error");
    record.type = uType;
    record.owner = hWnd;
    // The responder is called through its own shared copy, outside the lock.
    if (auto responder = currentResponder()) return (*responder)(record);
    if (int answer = X11::showMessageBoxWindow(hWnd, record.text, record.caption, uType)) return answer;
    // Reached when no box could be shown; the caller still gets an answer.
    std::string line = "MessageBox[" + utf16ToUtf8(record.caption) + "]: " + utf16ToUtf8(record.text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return defaultMessageBoxAnswer(uType);
}
