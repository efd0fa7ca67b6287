// MessageBoxW with windows shown: a modal window of the layer's own, drawn here. Like Windows'
// box: the caption, the text wrapped beside the type's icon, and the type's buttons in a band
// at the bottom, right-aligned; Return presses the focused button (at first the default one),
// Tab and the arrow keys move between buttons, Escape and the close box answer Cancel where there
// is one, and the buttons' letters (Y, N, A, R, I) press them. The calling thread's other windows
// are disabled while the box is up, and a nested message loop keeps their paint and timers going.
#include <algorithm>
#include <memory>
#include <vector>

#include "user32/message_box.h"
#include "user32/window_core.h"
#include "win32/gdi32.h"
#include "x11/canvas.h"
#include "x11/presenter.h"

namespace Bk::Platform::X11 {

namespace {

constexpr Colour kWhite = 0xFFFFFFFF;
constexpr Colour kBand = 0xFFF0F0F0;
constexpr Colour kText = 0xFF000000;
constexpr Colour kButtonFace = 0xFFE1E1E1;
constexpr Colour kButtonBorder = 0xFFADADAD;
constexpr Colour kButtonPressed = 0xFFCCE4F7;
constexpr Colour kDefaultBorder = 0xFF0078D7;

constexpr int kTextPixels = 12;
constexpr int kMargin = 20; // around the text and icon
constexpr int kIconSize = 32;
constexpr int kIconGap = 12;       // between icon and text
constexpr int kMaxTextWidth = 400; // the text wraps here
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 24;
constexpr int kButtonGap = 8;
constexpr int kBandPadding = 12;

struct Fonts {
    std::unique_ptr<Font> text = Font::load("sans", kTextPixels);
    std::unique_ptr<Font> icon = Font::load("sans:bold", 22);
};

Fonts& fonts() {
    static Fonts f;
    return f;
}

const char16_t* buttonLabel(int id) {
    switch (id) {
    case IDOK:
        return u"OK";
    case IDCANCEL:
        return u"Cancel";
    case IDABORT:
        return u"Abort";
    case IDRETRY:
        return u"Retry";
    case IDIGNORE:
        return u"Ignore";
    case IDYES:
        return u"Yes";
    case IDNO:
        return u"No";
    }
    return u"";
}

// The letter that presses the button (its label's mnemonic); none for OK and Cancel.
char16_t buttonLetter(int id) {
    switch (id) {
    case IDABORT:
        return u'a';
    case IDRETRY:
        return u'r';
    case IDIGNORE:
        return u'i';
    case IDYES:
        return u'y';
    case IDNO:
        return u'n';
    }
    return 0;
}

struct Box {
    UINT type = 0;
    std::u32string text;
    User::MessageBoxButtons buttons;
    std::vector<std::u32string> lines;
    int width = 0, height = 0;
    int textLeft = 0, textTop = 0;
    int bandTop = 0;
    std::vector<RECT> buttonRects;
    UINT focus = 0;   // the focused button, which Return presses
    int pressed = -1; // the button held down by the mouse
    bool pointerOver = false;
    int answer = 0;
    bool done = false;
    std::unique_ptr<Canvas> canvas;

    void layout() {
        Font& font = *fonts().text;
        lines = font.wrap(text, kMaxTextWidth);
        int textWidth = 0;
        for (auto& line : lines)
            textWidth = std::max(textWidth, font.width(line));
        const int textHeight = int(lines.size()) * font.lineHeight();
        const bool icon = (type & MB_ICONMASK) != 0;
        textLeft = kMargin + (icon ? kIconSize + kIconGap : 0);
        const int contentHeight = std::max(icon ? kIconSize : 0, textHeight);
        textTop = kMargin + (contentHeight - textHeight) / 2;
        bandTop = kMargin + contentHeight + kMargin;

        std::vector<int> widths;
        int buttonsWidth = kBandPadding;
        for (UINT i = 0; i < buttons.count; ++i) {
            widths.push_back(std::max(kButtonWidth, font.width(toUtf32(buttonLabel(buttons.ids[i]))) + 24));
            buttonsWidth += widths.back() + (i ? kButtonGap : 0);
        }
        buttonsWidth += kBandPadding;
        width = std::max({textLeft + textWidth + kMargin, buttonsWidth, 160});
        height = bandTop + kBandPadding + kButtonHeight + kBandPadding;
        int x = width - kBandPadding;
        buttonRects.assign(buttons.count, RECT{});
        for (UINT i = buttons.count; i-- > 0;) {
            buttonRects[i] =
                RECT{x - widths[i], bandTop + kBandPadding, x, bandTop + kBandPadding + kButtonHeight};
            x -= widths[i] + kButtonGap;
        }
        focus = buttons.defaultIndex;
        canvas = std::make_unique<Canvas>(width, height);
    }

    void drawIcon(Canvas& c) const {
        const double x = kMargin, y = kMargin, r = kIconSize / 2.0;
        char32_t glyph = 0;
        Colour mark = kWhite;
        switch (type & MB_ICONMASK) {
        case MB_ICONHAND:
            c.disc(x + r, y + r, r, 0xFFE81123);
            glyph = U'\u00D7';
            break;
        case MB_ICONQUESTION:
            c.disc(x + r, y + r, r, 0xFF0063B1);
            glyph = U'?';
            break;
        case MB_ICONEXCLAMATION:
            c.triangle(x + r, y + 1, x + kIconSize, y + kIconSize - 1, x, y + kIconSize - 1, 0xFFFFC83D);
            glyph = U'!';
            mark = kText;
            break;
        case MB_ICONASTERISK:
            c.disc(x + r, y + r, r, 0xFF0063B1);
            glyph = U'i';
            break;
        default:
            return;
        }
        Font& font = *fonts().icon;
        std::u32string text(1, glyph);
        const int baseline =
            int(y + r) + font.ascent() / 2 - 1 + ((type & MB_ICONMASK) == MB_ICONEXCLAMATION ? 3 : 0);
        font.draw(c, int(x + r) - font.width(text) / 2, baseline, text, mark);
    }

    void render() {
        Canvas& c = *canvas;
        Font& font = *fonts().text;
        c.fill(0, 0, width, bandTop, kWhite);
        c.fill(0, bandTop, width, height, kBand);
        drawIcon(c);
        int y = textTop + font.ascent();
        for (auto& line : lines) {
            font.draw(c, textLeft, y, line, kText);
            y += font.lineHeight();
        }
        for (UINT i = 0; i < buttons.count; ++i) {
            const RECT& r = buttonRects[i];
            const bool down = int(i) == pressed && pointerOver;
            c.fill(r.left, r.top, r.right, r.bottom, down ? kButtonPressed : kButtonFace);
            if (i == focus) {
                c.frame(r.left, r.top, r.right, r.bottom, kDefaultBorder);
                c.frame(r.left + 1, r.top + 1, r.right - 1, r.bottom - 1, kDefaultBorder);
                c.frame(r.left + 3, r.top + 3, r.right - 3, r.bottom - 3, kText, true);
            } else {
                c.frame(r.left, r.top, r.right, r.bottom, kButtonBorder);
            }
            std::u32string label = toUtf32(buttonLabel(buttons.ids[i]));
            const int tx = (r.left + r.right - font.width(label)) / 2;
            const int ty = (r.top + r.bottom - font.lineHeight()) / 2 + font.ascent();
            font.draw(c, tx, ty, label, kText);
        }
    }

    int buttonAt(int x, int y) const {
        for (UINT i = 0; i < buttons.count; ++i) {
            const RECT& r = buttonRects[i];
            if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return int(i);
        }
        return -1;
    }

    void choose(int id) {
        if (done || id == 0) return;
        answer = id;
        done = true;
    }
};

Box* boxOf(HWND hwnd) {
    return reinterpret_cast<Box*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

void redraw(HWND hwnd, Box& box) {
    box.render();
    InvalidateRect(hwnd, nullptr, FALSE);
}

LRESULT CALLBACK boxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    Box* box = boxOf(hwnd);
    if (!box) return DefWindowProcW(hwnd, message, wParam, lParam);
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = box->width;
        info.bmiHeader.biHeight = -box->height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        const RECT& r = ps.rcPaint;
        // The source row counts from the bottom of the picture, even for top-down rows.
        SetDIBitsToDevice(dc, r.left, r.top, DWORD(r.right - r.left), DWORD(r.bottom - r.top), r.left,
                          box->height - r.bottom, 0, UINT(box->height), box->canvas->pixels(), &info,
                          DIB_RGB_COLORS);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_GETDLGCODE:
        return DLGC_WANTALLKEYS;
    case WM_KEYDOWN:
        switch (wParam) {
        case VK_RETURN:
        case VK_SPACE:
            box->choose(box->buttons.ids[box->focus]);
            return 0;
        case VK_ESCAPE:
            box->choose(User::messageBoxCancelAnswer(box->type));
            return 0;
        case VK_TAB:
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN: {
            // Around the buttons both ways, from the last to the first and back.
            const UINT n = box->buttons.count;
            const bool back =
                wParam == VK_TAB ? GetKeyState(VK_SHIFT) < 0 : wParam == VK_LEFT || wParam == VK_UP;
            box->focus = back ? (box->focus + n - 1) % n : (box->focus + 1) % n;
            redraw(hwnd, *box);
            return 0;
        }
        }
        return 0;
    case WM_CHAR:
        for (UINT i = 0; i < box->buttons.count; ++i) {
            char16_t letter = buttonLetter(box->buttons.ids[i]);
            if (letter && (wParam == letter || wParam == WPARAM(letter - u'a' + u'A')))
                box->choose(box->buttons.ids[i]);
        }
        return 0;
    case WM_LBUTTONDOWN: {
        const int hit = box->buttonAt(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        if (hit >= 0) {
            box->pressed = hit;
            box->pointerOver = true;
            box->focus = UINT(hit);
            SetCapture(hwnd);
            redraw(hwnd, *box);
        }
        return 0;
    }
    case WM_MOUSEMOVE:
        if (box->pressed >= 0) {
            const bool over = box->buttonAt(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)) == box->pressed;
            if (over != box->pointerOver) {
                box->pointerOver = over;
                redraw(hwnd, *box);
            }
        }
        return 0;
    case WM_LBUTTONUP:
        if (box->pressed >= 0) {
            const int pressed = box->pressed;
            const bool over = box->buttonAt(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)) == pressed;
            box->pressed = -1;
            ReleaseCapture();
            redraw(hwnd, *box);
            if (over) box->choose(box->buttons.ids[pressed]);
        }
        return 0;
    case WM_CAPTURECHANGED:
        if (box->pressed >= 0) {
            box->pressed = -1;
            redraw(hwnd, *box);
        }
        return 0;
    case WM_CLOSE:
        // The close box: what Escape answers; boxes without Cancel (Yes/No) ignore it.
        box->choose(User::messageBoxCancelAnswer(box->type));
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

const char16_t kClassName[] = u"#32770";

// The class is there while any box is up, on whichever thread, with no lock of ours around the
// window system's calls: every box registers it (one already there will do) and tries to take it
// away when it ends, which the window system refuses while another box has a window of it. A box
// whose class went between its registration and its window registers it again.
HWND createBoxWindow(const std::u16string& title, DWORD style, int x, int y, int width, int height,
                     HWND owner, Box* box) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = boxProc;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kClassName;
        if (!RegisterClassW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
        if (HWND hwnd = CreateWindowExW(WS_EX_DLGMODALFRAME, kClassName, title.c_str(), style, x, y, width,
                                        height, owner, nullptr, nullptr, box))
            return hwnd;
        if (GetLastError() != ERROR_CLASS_DOES_NOT_EXIST) break;
    }
    UnregisterClassW(kClassName, nullptr);
    return nullptr;
}

// The calling thread's top-level windows that take input now: this process's own, read from the
// window tree; other processes' windows are none of the box's business.
std::vector<HWND> enabledWindowsOfThread() {
    std::vector<HWND> windows;
    for (auto& w : User::childWindows(nullptr))
        if (w->threadId == GetCurrentThreadId() && IsWindowVisible(w->handle) && IsWindowEnabled(w->handle))
            windows.push_back(w->handle);
    return windows;
}

RECT workArea() {
    for (auto& monitor : User::desktopFacts().monitors)
        if (monitor.primary) return monitor.work;
    return User::desktopFacts().screen;
}

} // namespace

int showMessageBoxWindow(HWND owner, std::u16string_view text, std::u16string_view caption, UINT type) {
    if (!presenterAvailable() || !fonts().text || !fonts().icon) return 0;
    Box box;
    box.type = type;
    box.text = toUtf32(text);
    box.buttons = User::messageBoxButtons(type);
    box.layout();
    box.render();

    // Modal to the owner, or with MB_TASKMODAL (or no owner) to every window of the thread.
    HWND active = owner ? owner : GetActiveWindow();
    std::vector<HWND> disabled;
    if (owner && !(type & MB_TASKMODAL)) {
        if (IsWindowEnabled(owner)) disabled.push_back(owner);
    } else {
        disabled = enabledWindowsOfThread();
    }

    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    RECT frame{0, 0, box.width, box.height};
    AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
    const int frameWidth = frame.right - frame.left, frameHeight = frame.bottom - frame.top;
    // Centred on the owner, else on the work area.
    RECT around{};
    if (!active || !GetWindowRect(active, &around)) around = workArea();
    const int x = around.left + (around.right - around.left - frameWidth) / 2;
    const int y = around.top + (around.bottom - around.top - frameHeight) / 2;
    HWND hwnd = createBoxWindow(std::u16string(caption), style, x, y, frameWidth, frameHeight, active, &box);
    if (!hwnd) return 0;
    for (HWND w : disabled)
        if (w != hwnd) EnableWindow(w, FALSE);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    SetForegroundWindow(hwnd);
    SetFocus(hwnd);

    bool quit = false;
    int quitCode = 0;
    MSG msg;
    while (!box.done && IsWindow(hwnd)) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // A quit request ends the box and goes on to the loop outside it.
            quit = true;
            quitCode = int(msg.wParam);
            break;
        }
        if (got < 0) break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Re-enabled before the box goes, so that activation can return to them.
    for (HWND w : disabled)
        if (IsWindow(w)) EnableWindow(w, TRUE);
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    UnregisterClassW(kClassName, nullptr); // refused while another box is up
    if (active && IsWindow(active)) SetActiveWindow(active);
    if (quit) PostQuitMessage(quitCode);
    return box.done ? box.answer : User::messageBoxButtons(type).ids[box.buttons.defaultIndex];
}

} // namespace Bk::Platform::X11
