/*
 * Fits a UTF-8 text into a width with one of eleven methods chosen by ShortenMode::method: cutting
 * at the end, the start or the middle, keeping path ends, abbreviating, or dictionary replacement.
 * shortenText builds a Shortener per call that borrows the marker and two caller callbacks.
 * measure gives a text's width, and fitCount gives how many bytes fit in a width. Every candidate
 * is re-measured, because fit counts are only estimates. Path methods may first swap known folders
 * for bracketed labels from a process-wide table that initSpecialFolderLabels fills once from a
 * replaceable folder source.
 */
#include "common/text_shortening.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <vector>

#include <boost/format.hpp>
#include <boost/regex/pending/unicode_iterator.hpp>

#include "common/file_path.h"
#include <windows.h>

namespace Bk::GP {

// Keyed by full folder path without a trailing separator; its filled flag keeps
// initSpecialFolderLabels from querying the folders again.
SpecialFolderLabelTable specialFolderLabels;

namespace {

// Returned by findNoCase when there is no match.
constexpr uint32_t kNotFound = 0xFFFFFFFF;

using CodePointIterator = boost::u8_to_u32_iterator<const char*>;

// Replaced through setSpecialFolderSource; a null source restores this default.
SpecialFolderSource folderSource = &FilePath::getSpecialFolder;

// The checked form: a text that starts or ends inside a sequence throws instead of over-reading.
CodePointIterator iteratorAt(std::string_view text, size_t pos) {
    return CodePointIterator(text.data() + pos, text.data(), text.data() + text.size());
}

// The zero byte after the text is code point 0.
char32_t codePointAt(std::string_view text, size_t pos) {
    return pos >= text.size() ? 0 : static_cast<char32_t>(*iteratorAt(text, pos));
}

// Byte offset of the following code point's start, e.g. "éa" at 0 gives 2.
size_t nextPosition(std::string_view text, size_t pos) {
    auto it = iteratorAt(text, pos);
    ++it;
    return static_cast<size_t>(it.base() - text.data());
}

// Byte offset where the code point before pos starts, e.g. "aé" at 3 gives 1.
size_t previousPosition(std::string_view text, size_t pos) {
    auto it = iteratorAt(text, pos);
    --it;
    return static_cast<size_t>(it.base() - text.data());
}

size_t countCodePoints(std::string_view text) {
    size_t count = 0;
    for (auto it = iteratorAt(text, 0), end = iteratorAt(text, text.size()); it != end; ++it)
        ++count;
    return count;
}

// Fit counts come from the caller's font; one that lands inside a character or past the end
// would leave broken UTF-8 or read past the text, so it is taken back to a code-point start.
size_t snapToCodePoint(std::string_view text, size_t pos) {
    // For example, "aé" is bytes 61 C3 A9. Position 2 lands on the continuation byte A9 and goes
    // back to 1, and position 10 becomes 3.
    pos = std::min(pos, text.size());
    while (pos > 0 && pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80)
        --pos;
    return pos;
}

// Widths are worked out in 64 bits (differences such as max minus marker width), but fitCount
// takes a 32-bit width.
int32_t clampWidth(int64_t width) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(width, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

bool isAsciiAlphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char32_t upperCodePoint(char32_t c) {
    // A zero would reach CharUpperW as a null pointer, so it is returned unchanged.
    if (c == 0 || c >= 0x10000) return c;
    // CharUpperW takes a single character in the low word of its pointer argument.
    auto asPointer = reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(c));
    return static_cast<char32_t>(reinterpret_cast<uintptr_t>(CharUpperW(asPointer)) & 0xFFFF);
}

// Deletes every `c` after the first byte.
void eraseAfterFirst(std::string& text, char c) {
    // The first byte is kept even when it is `c`; for example, removing 'e' from "eye" gives "ey".
    if (!text.empty()) text.erase(std::remove(text.begin() + 1, text.end(), c), text.end());
}

// Holds references only, so it lives just for one shortenText call.
class Shortener {
public:
    Shortener(const std::string& marker, const MeasureTextFunction& measure, const FitCountFunction& fitCount)
        : marker(marker), measure(measure), fitCount(fitCount) {}

    int64_t width(const std::string& text) const { return measure(text.c_str()); }
    bool fits(const std::string& text, int64_t max) const { return width(text) <= max; }
    size_t fit(const std::string& text, int64_t width) const {
        // Raw fit counts are snapped back to a code-point start before any substr uses them.
        return snapToCodePoint(text, fitCount(text.c_str(), clampWidth(width)));
    }

    // Method 1.
    std::string cutEnd(const std::string& text, int32_t max) const {
        int64_t markerWidth = width(marker);
        // A marker wider than the whole space is dropped, and the text is only cut.
        if (markerWidth > max) markerWidth = 0;
        std::string head = text.substr(0, fit(text, int64_t(max) - markerWidth));
        if (markerWidth == 0) return head;

        bool dropped = false;
        // The estimated head plus marker may still be too wide; code points are removed from the
        // end until it fits or the head is empty.
        while (!head.empty() && !fits(head + marker, max)) {
            head.resize(previousPosition(head, head.size()));
            dropped = true;
        }
        if (dropped) return head + marker;

        // If nothing had to be removed, the estimate may have been short, so the head grows one
        // code point at a time while head plus marker still fits.
        while (codePointAt(text, head.size()) != 0) {
            std::string grown = text.substr(0, nextPosition(text, head.size()));
            if (!fits(grown + marker, max)) break;
            head = std::move(grown);
        }
        return head + marker;
    }

    // Method 2. Without a marker the rest is measured too: a proportional font can leave the
    // first estimate wider than the maximum.
    std::string cutStart(const std::string& text, int64_t textWidth, int32_t max) const {
        int64_t markerWidth = width(marker);
        if (markerWidth > max) markerWidth = 0;
        // The cut covers the width that must go. For example, text 100, marker 9 and max 50 drop
        // the bytes that fit in 41 from the front.
        size_t cut = fit(text, std::max<int64_t>(textWidth - markerWidth - max, 0));
        const std::string prefix = markerWidth == 0 ? std::string() : marker;
        for (;;) {
            std::string candidate = prefix + text.substr(cut);
            // Once the cut reaches the end, the marker alone is returned even if it does not fit.
            if (fits(candidate, max) || cut >= text.size()) return candidate;
            cut = nextPosition(text, cut);
            if (codePointAt(text, cut) == 0) return prefix;
        }
    }

    // Methods 3 to 6.
    std::string shortenPath(const std::string& text, int32_t max, bool withLabels, bool dropTrailing) const {
        // Methods 4 and 6 use folder labels; methods 5 and 6 drop a trailing separator.
        std::string work = withLabels ? replaceSpecialFolder(text) : text;
        if (dropTrailing && !work.empty() && work.back() == '\\') work.pop_back();
        const int64_t workWidth = width(work);
        if (workWidth <= max) return work;
        if (width(marker) > max) return cutStart(work, workWidth, max);

        size_t first = work.find('\\');
        size_t last = work.rfind('\\');
        // With fewer than two separators there is no middle to replace, so the path is cut at the
        // start.
        if (first == std::string::npos || first == last) return cutStart(work, workWidth, max);
        // A trailing separator would leave an empty last component, so the previous separator is
        // used.
        if (last == work.size() - 1) {
            last = work.rfind('\\', last - 1);
            if (last == first) return cutStart(work, workWidth, max);
        }

        // Keeps everything through the first separator and from the last one on, e.g.
        // "C:\a\b\file.txt" becomes "C:\" + marker + "\file.txt".
        auto build = [&] { return work.substr(0, first + 1) + marker + work.substr(last); };
        // Widening stops once the candidate comes within 10 units of the maximum.
        const int64_t enough = int64_t(max) - 10;
        std::string candidate = build();
        int64_t candidateWidth = width(candidate);
        if (candidateWidth > max) return cutStart(work, workWidth, max);
        if (candidateWidth >= enough) return candidate;

        // Widening alternates sides, starting with one more trailing component. It stops when the
        // separators meet, when a candidate overflows (the previous one is kept), or when one is
        // wide enough.
        for (bool endSide = true;; endSide = !endSide) {
            std::string kept = std::move(candidate);
            if (endSide)
                last = work.rfind('\\', last - 1);
            else
                first = work.find('\\', first + 1);
            if (first == last) return kept;
            candidate = build();
            candidateWidth = width(candidate);
            if (candidateWidth > max) return kept;
            if (candidateWidth >= enough) return candidate;
        }
    }

    // Method 7.
    std::string abbreviate(const std::string& text, int32_t max) const {
        if (max < 1) return std::string();
        std::string work = text;
        if (fits(work, max)) return work;

        // Each stage works on the previous result and returns as soon as it fits. Spaces go first,
        // then anything not an ASCII letter or digit, then runs of repeated characters.
        std::erase(work, ' ');
        if (fits(work, max)) return work;
        std::erase_if(work, [](char c) { return !isAsciiAlphanumeric(c); });
        if (fits(work, max)) return work;
        work.erase(std::unique(work.begin(), work.end()), work.end());
        if (fits(work, max)) return work;
        for (const char* pair : {"ei", "ie", "ou", "ue"}) {
            // Searching from 1 keeps a pair at the very start. Erasing repeats, so "queue" becomes
            // "que" and then "q".
            for (size_t pos; (pos = work.find(pair, 1)) != std::string::npos;)
                work.erase(pos, 2);
            if (fits(work, max)) return work;
        }
        // Only lower-case vowels are removed, one vowel at a time in this order, always after the
        // first byte.
        for (char vowel : std::string_view("eaiou")) {
            eraseAfterFirst(work, vowel);
            if (fits(work, max)) return work;
        }
        return cutToFit(work, max);
    }

    // Method 8; `max` is at least 0.
    std::string abbreviateWords(const std::string& text, int32_t max) const {
        std::vector<std::string> words;
        // Splits on spaces; runs of spaces give no empty words.
        for (size_t pos = 0; pos < text.size();) {
            size_t end = std::min(text.find(' ', pos), text.size());
            if (end > pos) words.push_back(text.substr(pos, end - pos));
            pos = end + 1;
        }
        std::string joined;
        auto joinedFits = [&] {
            joined.clear();
            for (const auto& word : words)
                joined += word;
            return fits(joined, max);
        };

        // Words lose punctuation and get a capital first letter, and are joined without spaces.
        for (auto& word : words) {
            std::erase_if(word, [](char c) { return !isAsciiAlphanumeric(c); });
            if (!word.empty()) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
        }
        if (joinedFits()) return joined;
        for (auto& word : words)
            word.erase(std::unique(word.begin(), word.end()), word.end());
        if (joinedFits()) return joined;
        // Vowels after each word's first character go. For example, "total file size" goes from
        // "TotalFileSize" to "TtlFlSz", since the capital first letters are not lower-case vowels.
        for (auto& word : words)
            for (char vowel : std::string_view("eaiou"))
                eraseAfterFirst(word, vowel);
        if (joinedFits()) return joined;
        // Words are truncated to 5, then 4, 3 and 2 characters; a word containing a digit is never
        // truncated.
        for (size_t length : {5, 4, 3, 2}) {
            for (auto& word : words)
                if (word.find_first_of("0123456789") == std::string::npos && word.size() > length)
                    word.resize(length);
            if (joinedFits()) return joined;
        }
        return cutToFit(joined, max);
    }

    // Method 9; `max` is at least 0.
    std::string replaceWords(const std::string& text, int32_t max,
                             const std::map<std::string, std::string>& dictionary) const {
        std::string work = text;
        // Keys are tried in map order, and the width is checked after each single replacement.
        for (const auto& [key, value] : dictionary) {
            if (key.empty()) continue; // would match everywhere and never end
            // The search resumes after the inserted value, so a value that contains its key cannot
            // match again. For example, key "program" with value "Prg" turns "Program Programs"
            // into "Prg Programs" and searches again from byte 4.
            for (uint32_t pos = findNoCase(work, key, 0); pos != kNotFound && pos < work.size();
                 pos = findNoCase(work, key, static_cast<uint32_t>(pos + value.size()))) {
                // A case partner of another length must not leave half a character behind.
                size_t end = snapForward(work, std::min(work.size(), pos + key.size()));
                work.replace(pos, end - pos, value);
                if (fits(work, max)) return work;
            }
        }
        // When no replacement is enough, the replaced text is abbreviated word by word.
        return abbreviateWords(work, max);
    }

    // Method 10.
    std::string cutMiddle(const std::string& text, int64_t textWidth, int32_t max) const {
        const int64_t markerWidth = width(marker);
        if (markerWidth > max) return cutEnd(text, max);
        // With max 100, marker 10 and textWidth 300, the head fits 45 and the tail starts where
        // width 245 is reached. That is about 55 wide, so the loop below drops code points from
        // the tail's start until the whole fits.
        size_t headLength = fit(text, std::max<int64_t>((int64_t(max) - markerWidth) / 2, 0));
        size_t tailStart = fit(text, std::max<int64_t>(textWidth - (int64_t(max) + markerWidth) / 2, 0));
        const std::string headAndMarker = text.substr(0, headLength) + marker;
        for (;;) {
            std::string candidate = headAndMarker + text.substr(tailStart);
            if (fits(candidate, max) || tailStart >= text.size()) return candidate;
            tailStart = nextPosition(text, tailStart);
            if (codePointAt(text, tailStart) == 0) return headAndMarker;
        }
    }

    // Method 11; `max` is at least 0. The head is cut at a code-point start, so no character is
    // split between head and tail.
    std::string cutMiddleBalanced(const std::string& text, int64_t textWidth, int32_t max) const {
        const int32_t half = max / 2;
        const size_t length = text.size();
        // n1 is the number of bytes covering all but half the maximum, so length - n1 is a tail of
        // about half the maximum; the reserve is at least 4 bytes but never more than the text.
        const size_t n1 = fit(text, std::max<int64_t>(textWidth - half, 1));
        const size_t tailReserve = std::min(std::max<size_t>(length - n1, 4), length);
        const size_t n2 = fit(text, std::max(half, 1));
        const size_t headLength = snapToCodePoint(text, std::min(n2, length - tailReserve));

        std::string head = text.substr(0, headLength);
        std::string middle = marker;
        std::string tail = text.substr(headLength);
        size_t c1 = countCodePoints(head), c2 = countCodePoints(middle), c3 = countCodePoints(tail);
        // Stops when everything is gone, even if the empty result had to be measured as too wide.
        while (c1 + c2 + c3 > 0 && !fits(head + middle + tail, max)) {
            const size_t sides = c1 + c3;
            // Few visible characters on the sides shrink the marker instead. For example, 6 side
            // characters with a 3-character marker shorten the marker to 2.
            if ((sides < 8 && c2 >= 3) || (sides < 4 && c2 >= 2) || (sides < 3 && c2 >= 1)) {
                middle.resize(previousPosition(middle, middle.size()));
                --c2;
            } else if (c1 >= c3 || (c1 > 0 && c3 <= 4)) {
                head.resize(previousPosition(head, head.size()));
                --c1;
            } else {
                tail.erase(0, nextPosition(tail, 0));
                --c3;
            }
        }
        // Spaces next to the marker are removed from both sides.
        while (!head.empty() && head.back() == ' ')
            head.pop_back();
        tail.erase(0, std::min(tail.find_first_not_of(' '), tail.size()));
        return head + middle + tail;
    }

private:
    // The final cut of methods 7 and 8.
    std::string cutToFit(const std::string& work, int32_t max) const {
        // Unlike fit, this count is not snapped to a code-point start; a count past the end throws
        // instead of reading beyond the text.
        const size_t count = fitCount(work.c_str(), max);
        if (count > work.size()) throw std::out_of_range("fit count beyond the end of the text");
        return work.substr(0, count);
    }

    static size_t snapForward(std::string_view text, size_t pos) {
        // Moves past continuation bytes, so a replacement ends on a whole character.
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80)
            ++pos;
        return pos;
    }

    // The key must end at a separator or the end, else "Program Files (x86)" would show as
    // "[Program Files] (x86)". Keys are in byte order, so the outer of two nested folders wins.
    static std::string replaceSpecialFolder(const std::string& text) {
        initSpecialFolderLabels();
        for (const auto& [key, label] : specialFolderLabels.labels) {
            // A prefix of the text never sorts after it, and the map is sorted, so no later key
            // can match. For example, "C:\Program Files\App" with key "C:\Program Files" gives
            // "[Program Files]\App".
            if (key > text) break;
            if (text.compare(0, key.size(), key) == 0 &&
                (text.size() == key.size() || text[key.size()] == '\\'))
                return label + text.substr(key.size());
        }
        return text;
    }

    const std::string& marker;
    const MeasureTextFunction& measure;
    const FitCountFunction& fitCount;
};

} // namespace

std::string shortenText(const ShortenMode& mode, std::string_view textView, int32_t maxWidth,
                        const MeasureTextFunction& measure, const FitCountFunction& fitCount) {
    const int32_t method = mode.method;
    // A method outside 1 to 11 leaves the text as it is.
    if (method < 1 || method > 11) return std::string(textView);

    const Shortener shortener(mode.marker, measure, fitCount);
    const std::string text(textView);
    // Path methods and method 7 make their own width check and use maxWidth unclamped.
    if (method >= 3 && method <= 6)
        return shortener.shortenPath(text, maxWidth, method == 4 || method == 6, method == 5 || method == 6);
    if (method == 7) return shortener.abbreviate(text, maxWidth);

    const bool zeroFloor = method == 8 || method == 9 || method == 11;
    // Methods 8, 9 and 11 treat a negative maximum as 0.
    const int32_t max = zeroFloor ? std::max(maxWidth, 0) : maxWidth;
    const int64_t textWidth = shortener.width(text);
    if (textWidth <= max) return text;
    switch (method) {
    case 1:
        return shortener.cutEnd(text, max);
    case 2:
        return shortener.cutStart(text, textWidth, max);
    case 8:
        return shortener.abbreviateWords(text, max);
    case 9:
        return shortener.replaceWords(text, max, mode.dictionary);
    case 10:
        return shortener.cutMiddle(text, textWidth, max);
    default:
        return shortener.cutMiddleBalanced(text, textWidth, max);
    }
}

uint32_t findNoCase(std::string_view text, std::string_view needle, uint32_t start) {
    // Returns the byte offset in text where the match starts. A start at or past the end finds
    // nothing, and an empty needle matches at start.
    if (start >= text.size()) return kNotFound;
    if (needle.empty()) return start;
    const auto textEnd = iteratorAt(text, text.size());
    const auto needleEnd = iteratorAt(needle, needle.size());
    for (auto at = iteratorAt(text, start); at != textEnd; ++at) {
        auto t = at;
        auto n = iteratorAt(needle, 0);
        // A needle cut short by the end of the text leaves n short of needleEnd, so it is no
        // match.
        for (; n != needleEnd && t != textEnd; ++n, ++t)
            if (upperCodePoint(*t) != upperCodePoint(*n)) break;
        if (n == needleEnd) return static_cast<uint32_t>(at.base() - text.data());
    }
    return kNotFound;
}

void initSpecialFolderLabels() {
    // A folder whose lookup fails is skipped. The table is marked filled anyway, so such a folder
    // is not asked for again.
    if (specialFolderLabels.filled) return;
    for (int folder : {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILES_COMMON, CSIDL_COMMON_DOCUMENTS, CSIDL_PROFILE,
                       CSIDL_PERSONAL, CSIDL_MYMUSIC, CSIDL_MYPICTURES}) {
        FilePath path;
        if (folderSource(folder, path)) addSpecialFolderLabel(path);
    }
    specialFolderLabels.filled = true;
}

void addSpecialFolderLabel(const FilePath& path) {
    std::string folder = path.getDirectory(true);
    // The label is the last component in brackets, e.g. "C:\Users\me\Music" becomes "[Music]". A
    // path with no separator is not added, and a repeated folder overwrites its label.
    if (!folder.empty() && folder.back() == '\\') folder.pop_back();
    const size_t separator = folder.rfind('\\');
    if (separator == std::string::npos) return;
    specialFolderLabels.labels[folder] = (boost::format("[%1%]") % folder.substr(separator + 1)).str();
}

void setSpecialFolderSource(SpecialFolderSource source) {
    folderSource = source ? source : &FilePath::getSpecialFolder;
}

} // namespace Bk::GP
