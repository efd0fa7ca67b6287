/*
 * Parses Windows path text into drive, directory, name, extension and a container subpath, and
 * answers existence and folder queries through Win32. Parsing cuts the subpath off, converts the
 * rest to UTF-16, splits it with _wsplitpath (a UNC server and share are split by hand and become
 * the drive), converts back to UTF-8, then infers the kind. Directories and volumes take their
 * file types from FileTypeTable. The setters rebuild the whole text and parse again, so every
 * field stays derived from it. The existence checks first reject drive letters that VolumeInfo
 * does not list.
 */
#include "common/file_path.h"

#include <cctype>
#include <iterator>

#include <boost/locale/utf.hpp>

#include <windows.h>

#include "common/file_container.h"
#include "common/file_types.h"
#include "common/text.h"
#include "common/volume_info.h"

namespace Bk::GP {

namespace {

// Parsing buffers hold this many UTF-16 characters with the terminator.
constexpr size_t kParseBufferSize = 10000;
// GetCurrentDirectoryW is given this many characters; a longer current directory makes
// getCurrentDirectory fail rather than cut it.
constexpr DWORD kCurrentDirectoryBufferSize = 1024;
constexpr DWORD kCreateAccess = 0xC01F0000;

bool isSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

void slashesToBackslashes(std::string& text) {
    for (char& c : text)
        if (c == '/') c = '\\';
}

// CharUpperW treats an argument whose high word is zero as one character and returns the converted
// character in the low word, so one BMP code point is upper-cased without a string; code points
// above the BMP come back unchanged.
char32_t upperCodePoint(char32_t c) {
    if (c >= 0x10000) return c;
    auto asPointer = reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(c));
    return static_cast<char32_t>(reinterpret_cast<uintptr_t>(CharUpperW(asPointer)) & 0xFFFF);
}

// Upper-cases code point by code point; bytes that are no valid UTF-8 stay as they are.
void upperCaseDrive(std::string& text) {
    namespace utf = boost::locale::utf;
    std::string out;
    out.reserve(text.size());
    for (auto p = text.cbegin(); p != text.cend();) {
        auto start = p;
        // decode moves p past one sequence; on a bad or cut sequence the first byte is copied as
        // it is and decoding resumes one byte later, so "c:" becomes "C:" while a lone stray byte
        // survives.
        utf::code_point c = utf::utf_traits<char>::decode(p, text.cend());
        if (c == utf::illegal || c == utf::incomplete) {
            out += *start;
            p = start + 1;
            continue;
        }
        utf::utf_traits<char>::encode(upperCodePoint(c), std::back_inserter(out));
    }
    text = std::move(out);
}

// The volume test of the existence checks: a path whose second character is ':' must lie on a
// listed volume.
bool onPresentVolume(const FilePath& path) {
    const std::string& whole = path.wholePath();
    // Paths without a drive letter, such as UNC or relative ones, pass without a volume lookup.
    if (whole.size() < 2 || whole[1] != ':') return true;
    std::string drive = path.drive();
    // The drive is upper-cased first, so "c:" is looked up as "C:".
    upperCaseDrive(drive);
    VolumeInfo::tVolume volume;
    return VolumeInfo::find(drive, volume);
}

std::u16string cutToBuffer(std::u16string text) {
    // Keeps at most 9999 characters, so the text and its terminator fit kParseBufferSize.
    if (text.size() >= kParseBufferSize) text.resize(kParseBufferSize - 1);
    return text;
}

struct SplitPath {
    std::u16string drive, directory, name, extension;
};

SplitPath split(const std::u16string& text) {
    SplitPath out;
    // Each buffer is one longer than the input, so no component written by _wsplitpath can overrun
    // it; c_str then cuts each at its terminator.
    std::u16string drive(text.size() + 1, u'\0'), directory(text.size() + 1, u'\0'),
        name(text.size() + 1, u'\0'), extension(text.size() + 1, u'\0');
    _wsplitpath(text.c_str(), drive.data(), directory.data(), name.data(), extension.data());
    out.drive = drive.c_str();
    out.directory = directory.c_str();
    out.name = name.c_str();
    out.extension = extension.c_str();
    return out;
}

} // namespace

FilePath::FilePath(const std::string& text) : whole(text) {
    parse();
}

FilePath::FilePath(const char* text) : FilePath(std::string(text ? text : "")) {}

void FilePath::clear() {
    whole.clear();
    driveText.clear();
    directoryText.clear();
    nameText.clear();
    extensionText.clear();
    subpathText.clear();
    type = nullptr;
    kindValue = kUnset;
    relative = false;
}

void FilePath::set(const std::string& text) {
    // A new text keeps nothing of the old path: neither its container item nor its file type.
    subpathText.clear();
    type = nullptr;
    kindValue = kUnset;
    whole = text;
    parse();
}

void FilePath::parse() {
    // An empty text leaves subpathText and type as they were; clear and set reset those.
    if (whole.empty()) {
        kindValue = kUnset;
        driveText.clear();
        directoryText.clear();
        nameText.clear();
        extensionText.clear();
        relative = false;
        return;
    }
    // A letter and a colon alone, such as "C:", is a volume and is not split.
    if (whole.size() == 2 && std::isalpha(static_cast<unsigned char>(whole[0])) && whole[1] == ':') {
        kindValue = kVolume;
        driveText = whole;
        directoryText.clear();
        nameText.clear();
        extensionText.clear();
        relative = false;
        type = FileTypeTable::volumeType();
        return;
    }

    // Only a '<' after the last backslash starts a subpath: "d\data.bin<<12>" gives subpath
    // "<<12>" and whole "d\data.bin", so wholePath never carries the subpath.
    size_t lastBackslash = whole.rfind('\\');
    size_t angle = whole.find('<', lastBackslash == std::string::npos ? 0 : lastBackslash + 1);
    if (angle != std::string::npos) {
        subpathText = whole.substr(angle);
        whole.resize(angle);
    }

    // A kind is set here only when setDirectory parses again; a directory then gets a trailing
    // backslash, so _wsplitpath puts its last folder into directory rather than name.
    if (kindValue != kVolume) {
        slashesToBackslashes(whole);
        if (kindValue == kDirectory && (whole.empty() || whole.back() != '\\')) whole += '\\';
    }

    std::u16string wide = cutToBuffer(toWideString(whole));
    SplitPath parts;
    // "\\srv\share\dir\f.txt" gives drive "\\srv\share" and splits "\dir\f.txt" as usual; without
    // a separator after the share the whole text becomes the drive.
    if (wide.size() >= 2 && isSeparator(wide[0]) && isSeparator(wide[1])) {
        size_t serverEnd = wide.find_first_of(u"\\/", 2);
        size_t shareEnd =
            serverEnd == std::u16string::npos ? serverEnd : wide.find_first_of(u"\\/", serverEnd + 1);
        if (shareEnd != std::u16string::npos) {
            parts = split(wide.substr(shareEnd));
            parts.drive = wide.substr(0, shareEnd);
        } else {
            parts.drive = wide;
        }
    } else {
        parts = split(wide);
    }
    driveText = toNarrowString(parts.drive);
    directoryText = toNarrowString(parts.directory);
    nameText = toNarrowString(parts.name);
    extensionText = toNarrowString(parts.extension);
    relative = false;

    // A dot file such as ".profile" comes back with an empty name and extension ".profile"; it is
    // kept as the name, and an extension is split off only at a later dot.
    if (nameText.empty() && !extensionText.empty()) {
        nameText = std::move(extensionText);
        extensionText.clear();
        size_t dot = nameText.rfind('.');
        if (dot != std::string::npos && dot > 0) {
            extensionText = nameText.substr(dot);
            nameText.resize(dot);
        }
    }

    // The most specific part present decides: "C:\a\b.txt" is a file, "C:\a\" a directory,
    // "\\srv\share" a volume.
    if (kindValue == kUnset) {
        if (!nameText.empty())
            kindValue = kFile;
        else if (!directoryText.empty())
            kindValue = kDirectory;
        else if (!driveText.empty())
            kindValue = kVolume;
    }

    switch (kindValue) {
    case kDirectory:
        extensionText.clear();
        type = FileTypeTable::directoryType();
        break;
    case kVolume:
        extensionText.clear();
        type = FileTypeTable::volumeType();
        break;
    case kFile:
        // "b.txt" and "\a\b.txt" are relative, lacking a directory or a drive.
        relative = driveText.empty() || directoryText.empty();
        break;
    default:
        extensionText.clear();
        break;
    }
}

void FilePath::setDirectory(const std::string& directory, bool hasDrive) {
    // A file stays a file, so its name and extension survive the new directory.
    if (kindValue == kUnset || kindValue == kVolume) kindValue = kDirectory;
    std::string text = directory;
    slashesToBackslashes(text);
    if (text.empty() || text.back() != '\\') text += '\\';
    // Without hasDrive the stored drive is put in front: drive "D:" and "\data" give "D:\data\".
    if (!hasDrive) text = driveText + text;
    whole = text + nameText + extensionText;
    parse();
}

std::string FilePath::getDirectory(bool withDrive) const {
    return withDrive ? driveText + directoryText : directoryText;
}

bool FilePath::updateFileType() {
    if (kindValue != kFile || extensionText.empty()) return false;
    // The extension starts with its dot, which is dropped for the lookup; an ambiguous (null) or
    // Unknown result leaves the stored type alone.
    FileType* found = FileTypeTable::findByExtension(std::string_view(extensionText).substr(1));
    if (!found || found == FileTypeTable::unknownType() || found == type) return false;
    type = found;
    return true;
}

bool FilePath::fileExists(const FilePath& path) {
    const std::string& whole = path.wholePath();
    // FindFirstFileW would expand these: an existence test must name one file.
    if (whole.find_first_of("*?") != std::string::npos) return false;
    if (!onPresentVolume(path)) return false;

    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(toWideString(whole).c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);

    // The search above found the container file itself, because wholePath has no subpath; with a
    // subpath the container must also open (mode 1, no part limit).
    if (path.kind() != kFile || path.subpath().empty()) return true;
    FileContainerStorage container;
    return container.open(path, 1, 0, kContainerNoPartLimit);
}

bool FilePath::directoryExists(const FilePath& path) {
    std::string directory = path.getDirectory(true);
    // A root keeps its separator: "C:" alone would name drive C's current directory.
    if (!directory.empty() && directory.back() == '\\' && path.directory() != "\\") directory.pop_back();
    if (!onPresentVolume(path)) return false;
    DWORD attributes = GetFileAttributesW(toWideString(directory).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FilePath::createIfMissing(const FilePath& path) {
    if (path.kind() != kFile || !path.fileType()) return false;
    if (fileExists(path)) return true;
    // CREATE_NEW fails if the file appeared after the test above, and then false is returned; the
    // new file's handle is closed at once.
    HANDLE file = CreateFileW(toWideString(path.wholePath()).c_str(), kCreateAccess, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

bool FilePath::getCurrentDirectory(FilePath& path) {
    path.clear();
    char16_t buffer[kCurrentDirectoryBufferSize] = {};
    DWORD length = GetCurrentDirectoryW(kCurrentDirectoryBufferSize, buffer);
    // When the buffer is too small GetCurrentDirectoryW returns the size it needs, so a length at
    // or above the buffer size counts as failure; path is already cleared then.
    if (length == 0 || length >= kCurrentDirectoryBufferSize) return false;
    path.setDirectory(toNarrowString(std::u16string_view(buffer, length)), true);
    return true;
}

bool FilePath::getSpecialFolder(int folder, FilePath& path) {
    char16_t buffer[MAX_PATH] = {};
    // On failure path keeps its old contents; it is cleared only once the folder is known.
    if (FAILED(SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, buffer))) return false;
    path.clear();
    path.setDirectory(toNarrowString(buffer), true);
    return true;
}

void FilePath::appendFolders(FilePath& path, bool withMakerFolder, const char* name) {
    // Each step goes through setDirectory, which adds the trailing backslash, so "C:\x\" gains the
    // maker folder and then "<name>\", each ending in a backslash.
    if (withMakerFolder) path.setDirectory(path.getDirectory(true) + "Brellwick", true);
    if (name && *name) path.setDirectory(path.getDirectory(true) + name, true);
}

} // namespace Bk::GP
