// A parsed path: drive, directory, name, extension and the subpath of an item inside a container
// file, with its file type and kind. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace Bk::GP {

struct FileType;

class FilePath {
public:
    enum eKind : int32_t { kUnset = 0, kFile = 1, kDirectory = 2, kVolume = 3 };

    FilePath() = default;
    FilePath(const std::string& text);
    FilePath(const char* text);
    FilePath(const FilePath&) = default;
    FilePath& operator=(const FilePath&) = default;

    void clear();
    void set(const std::string& text);
    // Kind 0 or 3 becomes a directory; slashes become backslashes and a trailing backslash is
    // added. Without hasDrive the current drive is put in front.
    void setDirectory(const std::string& directory, bool hasDrive);
    std::string getDirectory(bool withDrive) const;
    // Files only: stores the type of a known extension; true when the stored type changed.
    bool updateFileType();

    // Wildcard characters never match: the path must name one file.
    static bool fileExists(const FilePath& path);
    static bool directoryExists(const FilePath& path);
    // Needs a file with a file type; true when the file exists or was created.
    static bool createIfMissing(const FilePath& path);
    static bool getCurrentDirectory(FilePath& path);
    // folder is a CSIDL value.
    static bool getSpecialFolder(int folder, FilePath& path);
    // Adds "Brellwick\" and then "<name>\" below the directory; name and extension stay.
    static void appendFolders(FilePath& path, bool withMakerFolder, const char* name);

    const std::string& wholePath() const { return whole; }
    const std::string& drive() const { return driveText; }
    const std::string& directory() const { return directoryText; }
    const std::string& name() const { return nameText; }
    const std::string& extension() const { return extensionText; }
    const std::string& subpath() const { return subpathText; }
    FileType* fileType() const { return type; }
    void setFileType(FileType* fileType) { type = fileType; }
    int32_t kind() const { return kindValue; }
    bool isRelative() const { return relative; }

private:
    void parse();

    std::string whole;
    std::string driveText;
    std::string directoryText;
    std::string nameText;
    std::string extensionText;
    std::string subpathText;
    FileType* type = nullptr;
    int32_t kindValue = kUnset;
    bool relative = false;
};

} // namespace Bk::GP
