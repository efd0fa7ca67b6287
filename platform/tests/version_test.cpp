#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "windows.h"

namespace {

std::u16string ownPath() {
    WCHAR buffer[MAX_PATH];
    // On success n is the length without the terminator, so the string is built from exactly those
    // characters.
    const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return std::u16string(buffer, n);
}

// The program's version block read as the windowing layer reads it: one byte more than asked.
std::vector<uint8_t> ownBlock() {
    // handle starts at 7 so that the check proves the size query sets it to 0.
    DWORD handle = 7;
    const DWORD size = GetFileVersionInfoSizeW(ownPath().c_str(), &handle);
    EXPECT_GT(size, 0u);
    EXPECT_EQ(handle, 0u);
    std::vector<uint8_t> block(size + 1);
    EXPECT_TRUE(GetFileVersionInfoW(ownPath().c_str(), 0, size, block.data()));
    return block;
}

std::string narrowValue(std::vector<uint8_t>& block, const char* path) {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), path, &value, &length)) return "<none>";
    // For narrow values the length counts the terminator, so it is strlen plus 1.
    EXPECT_EQ(std::strlen(static_cast<const char*>(value)) + 1, length);
    return static_cast<const char*>(value);
}

} // namespace

TEST(VersionInfo, TheBlockMadeAtBuildTimeAnswersItsValues) {
    auto block = ownBlock();
    EXPECT_EQ(narrowValue(block, "\\StringFileInfo\\000004b0\\FileVersion"), "4.1.7.20");
    EXPECT_EQ(narrowValue(block, "\\StringFileInfo\\000004b0\\ProductVersion"), "4.1.7.20");
    EXPECT_EQ(narrowValue(block, "\\StringFileInfo\\000004b0\\ProductName"), "Platform tests");
    // Keys whatever their case; texts as UTF-8.
    EXPECT_EQ(narrowValue(block, "\\stringfileinfo\\000004B0\\filedescription"), "Gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_EQ(narrowValue(block, "\\StringFileInfo\\000004b0\\Comments"), "<none>");
    EXPECT_EQ(narrowValue(block, "\\StringFileInfo\\040904b0\\FileVersion"), "<none>");

    // Each narrow copy has room of its own: an earlier answer stays intact.
    void* first = nullptr;
    void* second = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\000004b0\\ProductName", &first, &length));
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\000004b0\\FileDescription", &second, &length));
    // first still reads "Platform tests" after the second query, so the two answers live in
    // separate storage.
    EXPECT_STREQ(static_cast<const char*>(first), "Platform tests");

    void* text = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\StringFileInfo\\000004b0\\FileDescription", &text, &length));
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(text)), u"Gr\u00FC\u00DFe");
    EXPECT_EQ(length, 6u); // characters with the terminator

    void* fixed = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &fixed, &length));
    EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    EXPECT_EQ(info->dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(info->dwFileVersionMS, 0x00040001u);
    EXPECT_EQ(info->dwFileVersionLS, 0x00070014u);
    EXPECT_EQ(info->dwProductVersionMS, 0x00040001u);

    void* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &translation, &length));
    ASSERT_EQ(length, 4u);
    DWORD pair = 0;
    std::memcpy(&pair, translation, 4);
    // The one translation entry has 0 in its low word and 0x04B0 in its high word, which matches
    // the 000004b0 table name.
    EXPECT_EQ(pair, 0x04B00000u);
}

TEST(VersionInfo, OnlyTheProgramsOwnFileHasABlock) {
    DWORD handle = 0;
    // A file that exists but has no block gives ERROR_RESOURCE_TYPE_NOT_FOUND, while a missing
    // file gives ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\bin\\sh", &handle), 0u);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\no\\such\\file.exe", &handle), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetFileVersionInfoSizeW(nullptr, &handle), 0u);

    const DWORD size = GetFileVersionInfoSizeW(ownPath().c_str(), &handle);
    // A buffer one byte smaller than the reported size is refused with ERROR_INSUFFICIENT_BUFFER.
    std::vector<uint8_t> small(size - 1);
    EXPECT_FALSE(GetFileVersionInfoW(ownPath().c_str(), 0, size - 1, small.data()));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}
