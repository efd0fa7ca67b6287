// Test hooks for the layer's user-facing and debugging output.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <windows.h>

namespace Bk::Platform {

struct MessageBoxRecord {
    std::u16string text;
    std::u16string caption;
    UINT type = 0;
    HWND owner = nullptr;
};

// Answers MessageBoxW in place of a user. Return the pressed button (IDOK, IDCANCEL, ...).
using MessageBoxResponder = std::function<int(const MessageBoxRecord&)>;
void setMessageBoxResponder(MessageBoxResponder responder);
// The answer a box gives without a responder: its default button.
int defaultMessageBoxAnswer(UINT type);

// Everything OutputDebugStringW/A received, as UTF-16 (narrow text is widened byte by byte).
// It is also written to stderr when the environment variable BK_DEBUG_OUTPUT is set.
std::vector<std::u16string> debugOutputLines();
void clearDebugOutput();

// Counts of the OLE and COM start-ups of the calling thread still outstanding.
int oleInitCount();
int comInitCount();

// Objects in the handle table right now, to check that callers close what they open (the handles
// the C runtime keeps for its descriptors are not counted).
size_t openHandleCount();

} // namespace Bk::Platform
