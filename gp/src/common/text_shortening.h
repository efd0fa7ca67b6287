// Fitting a UTF-8 text into a width: cutting, path shortening, abbreviation and replacement.
// Nothing is measured here; the caller's callbacks measure in whatever unit its font uses.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace Bk::GP {

class FilePath;

// Width of a zero-terminated UTF-8 text.
using MeasureTextFunction = std::function<int32_t(const char* text)>;
// Number of bytes from the start of a zero-terminated UTF-8 text whose width is at most `width`.
using FitCountFunction = std::function<uint32_t(const char* text, int32_t width)>;

struct ShortenMode {
    // 1 to 11 choose a method; any other value leaves texts unchanged.
    int32_t method = 0;
    // Put where the cutting methods took text out.
    std::string marker;
    // Method 9: key (non-empty, matched without case) to replacement.
    std::map<std::string, std::string> dictionary;
};

// Never changes `text`. Throws std::out_of_range on invalid UTF-8 met while stepping over code
// points and when methods 7 and 8 get a fit count past the end at their final cut, and
// std::bad_function_call for an empty callback that gets called.
std::string shortenText(const ShortenMode& mode, std::string_view text, int32_t maxWidth,
                        const MeasureTextFunction& measure, const FitCountFunction& fitCount);

// Byte offset of the first case-insensitive match of `needle` at or after `start`, else 0xFFFFFFFF.
uint32_t findNoCase(std::string_view text, std::string_view needle, uint32_t start);

// Labels of well-known folders for methods 4 and 6: the folder's drive and directory without a
// trailing backslash, mapped to "[name]". Filled once, on first use, from the GUI thread only.
struct SpecialFolderLabelTable {
    std::map<std::string, std::string> labels;
    bool filled = false;
};
extern SpecialFolderLabelTable specialFolderLabels;

void initSpecialFolderLabels();
void addSpecialFolderLabel(const FilePath& path);

// Where initSpecialFolderLabels gets each folder (a CSIDL id); the shell by default. Tests put
// their own folders here; null restores the shell.
using SpecialFolderSource = bool (*)(int folderId, FilePath& path);
void setSpecialFolderSource(SpecialFolderSource source);

} // namespace Bk::GP
