/*
 * Checks the user32 shim's upper-casing and its message boxes. CharUpperW is tested in its
 * single-character form, where the character travels in the pointer argument, and in its string
 * and counted-buffer forms, which change text in place. Message boxes have no screen to appear on.
 * Without a responder MessageBoxW prints the box to stderr and returns the default button chosen
 * by defaultMessageBoxAnswer. With a responder set, the callback decides the answer from whichever
 * thread shows the box.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bkplatform/diagnostics.h"
#include "windows.h"

using namespace Bk::Platform;

namespace {

// A pointer argument whose high word is zero makes CharUpperW treat it as one character and return
// the converted character in the pointer, so this helper packs the character in and casts the
// result back.
char16_t upperOf(char16_t c) {
    return static_cast<char16_t>(reinterpret_cast<uintptr_t>(CharUpperW(reinterpret_cast<LPWSTR>(c))));
}

} // namespace

TEST(User32CharUpper, MapsLikeWindows) {
    struct Case {
        char16_t in;
        char16_t out;
    } cases[] = {
        {u'a', u'A'},     {u'z', u'Z'},     {u'A', u'A'},     {u'{', u'{'},     {u'1', u'1'},
        {0x00E4, 0x00C4}, {0x00FE, 0x00DE}, {0x00FF, 0x0178}, {0x00DF, 0x00DF}, {0x00F7, 0x00F7},
        {0x00B5, 0x039C}, {0x0101, 0x0100}, {0x0100, 0x0100}, {0x0142, 0x0141}, {0x017E, 0x017D},
        {0x0131, u'I'},   {0x01C6, 0x01C4}, {0x01C5, 0x01C4}, {0x01DD, 0x018E}, {0x0259, 0x018F},
        {0x03B1, 0x0391}, {0x03C9, 0x03A9}, {0x03C2, 0x03A3}, {0x03AC, 0x0386}, {0x03CE, 0x038F},
        {0x0390, 0x0390}, {0x0430, 0x0410}, {0x044F, 0x042F}, {0x0451, 0x0401}, {0x0461, 0x0460},
        {0x04CF, 0x04C0}, {0x0561, 0x0531}, {0x0587, 0x0587}, {0x10D0, 0x10D0}, {0x1E01, 0x1E00},
        {0x1EA1, 0x1EA0}, {0x1F00, 0x1F08}, {0x1F80, 0x1F88}, {0x2170, 0x2160}, {0x24D0, 0x24B6},
        {0x2C30, 0x2C00}, {0x2D00, 0x10A0}, {0xA641, 0xA640}, {0xFF41, 0xFF21}, {0xFF5A, 0xFF3A},
        {0xFF5B, 0xFF5B}, {0x4E2D, 0x4E2D}, {0xD801, 0xD801}, {0xDC28, 0xDC28}, {0x0000, 0x0000},
    };
    // Some characters, such as 0x00DF, 0x0390 and 0x0587, map to themselves, as do units outside
    // any letter range such as 0xD801, 0xDC28 and 0.
    for (const auto& c : cases)
        EXPECT_EQ(upperOf(c.in), c.out) << std::hex << static_cast<int>(c.in);
}

TEST(User32CharUpper, StringAndBufferFormsWorkInPlace) {
    std::u16string text = u"stra\u00DFe \u00E4\u00FF!";
    // The string form returns the pointer it was given and converts up to the first NUL.
    EXPECT_EQ(CharUpperW(text.data()), text.data());
    EXPECT_EQ(text, u"STRA\u00DFE \u00C4\u0178!");

    std::u16string buffer(u"abc\0def", 7);
    // The counted form ignores NULs and converts exactly 5 units, "abc", the NUL and 'd', leaving
    // "ef" alone. It returns the number of units processed.
    EXPECT_EQ(CharUpperBuffW(buffer.data(), 5), 5u);
    EXPECT_EQ(buffer, std::u16string(u"ABC\0Def", 7));
    // A null buffer converts nothing and returns 0.
    EXPECT_EQ(CharUpperBuffW(nullptr, 3), 0u);
}

TEST(User32MessageBox, DefaultAnswerIsTheChosenDefaultButton) {
    struct Case {
        UINT type;
        int answer;
    } cases[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_DEFBUTTON2, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_OKCANCEL | MB_DEFBUTTON3, IDOK},
        {MB_ABORTRETRYIGNORE, IDABORT},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3 | MB_ICONHAND, IDIGNORE},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3 | MB_TASKMODAL, IDCANCEL},
        {MB_YESNO, IDYES},
        {MB_RETRYCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {0xF, IDOK},
    };
    // A default button past the buttons present falls back to the first button: MB_OK with
    // DEFBUTTON2 answers IDOK, and OKCANCEL with DEFBUTTON3 also answers IDOK. Icon and modality
    // bits do not change the answer, and type 0xF still answers IDOK.
    for (const auto& c : cases)
        EXPECT_EQ(defaultMessageBoxAnswer(c.type), c.answer) << std::hex << c.type;
}

TEST(User32MessageBox, WithoutResponderPrintsTheBoxAndAnswersItsDefault) {
    // Capturing stderr catches the text the boxes print.
    testing::internal::CaptureStderr();
    int answer = MessageBoxW(nullptr, u"Gr\u00FC\u00DFe", u"Title", MB_YESNO | MB_DEFBUTTON2);
    int untitled = MessageBoxW(nullptr, u"x", nullptr, MB_OK);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, IDNO);
    EXPECT_EQ(untitled, IDOK);
    // The UTF-16 text is printed as UTF-8, and a null caption is printed as "Error".
    EXPECT_EQ(printed, "MessageBox[Title]: Gr\xC3\xBC\xC3\x9F"
                       "e\nMessageBox[Error]: x\n");
}

TEST(User32MessageBox, ResponderAnswersBoxesFromManyThreads) {
    std::atomic<int> calls{0};
    // The responder runs once per box, and calls counts every box across all threads.
    setMessageBoxResponder([&calls](const MessageBoxRecord& box) {
        ++calls;
        return box.text == u"cancel" ? IDCANCEL : IDRETRY;
    });
    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    // 8 threads each show 50 boxes, 400 in all. The expected answer alternates with the parity of
    // i + k.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i, &right] {
            for (int k = 0; k < 50; ++k) {
                bool cancel = (i + k) % 2 == 0;
                int expected = cancel ? IDCANCEL : IDRETRY;
                if (MessageBoxW(nullptr, cancel ? u"cancel" : u"retry", u"t", MB_RETRYCANCEL) == expected)
                    ++right;
            }
        });
    // Replacing the responder while boxes are up must be safe too.
    setMessageBoxResponder([&calls](const MessageBoxRecord& box) {
        ++calls;
        return box.text == u"cancel" ? IDCANCEL : IDRETRY;
    });
    for (auto& t : threads)
        t.join();
    // Clearing the responder restores the printing default for the tests that follow.
    setMessageBoxResponder(nullptr);
    EXPECT_EQ(calls.load(), 400);
    EXPECT_EQ(right.load(), 400);
}
