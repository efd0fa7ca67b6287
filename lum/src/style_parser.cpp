/*
 * Runs one stylesheet load: each entry point builds a StyleGrammar over the text, which calls back
 * here to define and use constants, start imports, add finished statements and report errors.
 * Constants, statements and errors accumulate across the main text and every import, because
 * imports are parsed by the same object. currentPath and encoding describe the text being parsed
 * at the moment, and onImport saves and restores them around each nested parse. parseStream reads
 * the data and detects its byte-order mark before parseBuffer runs the grammar.
 */
#include "lum/src/style_parser.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "lum/src/init_lum.h"
#include "lum/src/style_grammar.h"
#include "lum/src/style_sheet.h"

namespace Bk::Lum {

std::string parserErrorText(uint32_t line, const std::string& text) {
    return "PARSER ERROR at line " + std::to_string(line) + ": " + text;
}

StyleParser2::StyleParser2(StyleSheet* owner) : owner(owner) {}

bool StyleParser2::processString(const std::string& text) {
    // Records from a plain string carry this fixed source name.
    StyleGrammar grammar(*this, "(StyleParser2::processString)");
    return grammar.parse(text.data(), text.data() + text.size());
}

bool StyleParser2::parse(const char* text) {
    // A null pointer parses as empty text.
    return processString(text ? text : "");
}

bool StyleParser2::parseStream(const std::shared_ptr<Bk::GP::Stream>& stream, const std::string& name) {
    std::vector<uint8_t> buffer;
    if (Bk::GP::IStorage* storage = stream ? stream->getStorage() : nullptr) {
        // The size comes from seeking to the end; a size of zero or less, or above the uint32_t
        // range, leaves the buffer empty.
        storage->seek(int64_t{0}, Bk::GP::IStorage::kEnd);
        const int64_t size = storage->tell();
        if (size > 0 && size <= std::numeric_limits<uint32_t>::max()) {
            buffer.resize(static_cast<size_t>(size));
            storage->seek(int64_t{0}, Bk::GP::IStorage::kBegin);
            // Shrinks the buffer to the bytes actually read.
            buffer.resize(stream->read(buffer.data(), static_cast<uint32_t>(size)));
        }
    }
    // Sets `encoding`, which parseBuffer reads.
    checkBufferPrefix(buffer);
    return parseBuffer(buffer, name);
}

bool StyleParser2::parseBuffer(const std::vector<uint8_t>& buffer, const std::string& name) {
    if (encoding != kNoMark && encoding != kUtf8) {
        reportError(currentPath.wholePath(), 0, "Unsupported buffer encoding");
        return false;
    }
    const char* first = reinterpret_cast<const char*>(buffer.data());
    const char* last = first + buffer.size();
    // Skips the three-byte UTF-8 mark; checkBufferPrefix sets kUtf8 only for buffers of at least
    // four bytes.
    if (encoding == kUtf8) first += 3;
    StyleGrammar grammar(*this, name);
    return grammar.parse(first, last);
}

void StyleParser2::checkBufferPrefix(const std::vector<uint8_t>& buffer) {
    encoding = kNoMark;
    // Shorter buffers count as unmarked, even when they start with a mark.
    if (buffer.size() < 4) return;
    const uint8_t b0 = buffer[0], b1 = buffer[1], b2 = buffer[2], b3 = buffer[3];
    // Order matters: "FF FE 00 00" fails the UTF-16 little-endian test and falls to UTF-32
    // little-endian, while "FF FE 41 00" is UTF-16.
    if (b0 == 0xEF && b1 == 0xBB && b2 == 0xBF)
        encoding = kUtf8;
    else if (b0 == 0xFE && b1 == 0xFF)
        encoding = kUtf16BigEndian;
    else if (b0 == 0xFF && b1 == 0xFE && (b2 != 0 || b3 != 0))
        encoding = kUtf16LittleEndian;
    else if (b0 == 0 && b1 == 0 && b2 == 0xFE && b3 == 0xFF)
        encoding = kUtf32BigEndian;
    else if (b0 == 0xFF && b1 == 0xFE)
        encoding = kUtf32LittleEndian;
}

void StyleParser2::defineConstant(uint32_t line, const tConstant& constant) {
    // On a duplicate name the first definition stays.
    if (!constants.emplace(constant.name, constant.value).second)
        onParseError(line, parserErrorText(line, "constant already defined"));
}

StyleParser2::tPropertyValue StyleParser2::useConstant(const std::string& name, uint32_t line) {
    const auto found = constants.find(name);
    if (found != constants.end()) return found->second;
    onParseError(line, parserErrorText(line, "use of undefined constant " + name));
    // An undefined constant yields a default value after the error.
    return {};
}

void StyleParser2::onImport(uint32_t line, const std::string& name) {
    // A nested parse overwrites currentPath and encoding, so both are saved here and restored
    // below.
    const Bk::GP::FilePath savedPath = currentPath;
    const int32_t savedEncoding = encoding;
    currentPath = Bk::GP::FilePath(name);
    std::string key = currentPath.wholePath();
    // Backslashes become '/' so one file named both ways is one key.
    std::replace(key.begin(), key.end(), '\\', '/');

    std::string failure;
    // A key still in progress means the file imports itself through a chain of imports.
    if (importsInProgress.count(key)) {
        failure = "recursive import of stylesheet ";
    } else {
        importsInProgress.insert(key);
        importedNames.insert(key);
        bool imported = false;
        // Absolute paths are opened directly; relative ones come from the owner's resources, or
        // without an owner from the importing file's directory.
        if (!currentPath.isRelative()) {
            imported = importStyleSheet(currentPath);
        } else if (owner) {
            const std::shared_ptr<Bk::GP::Stream> stream = owner->getResourceStream(name);
            imported = stream && parseStream(stream, name);
        } else {
            imported =
                importStyleSheet(Bk::GP::FilePath(savedPath.getDirectory(true) + currentPath.wholePath()));
        }
        if (!imported) failure = "Failed to import stylesheet ";
        importsInProgress.erase(key);
    }

    currentPath = savedPath;
    encoding = savedEncoding;
    // Reported against the importing text, where the line belongs.
    if (!failure.empty()) onParseError(line, parserErrorText(line, failure + name));
}

void StyleParser2::addStyle(std::vector<StyleRecord> records, std::vector<Property> declarations) {
    statements.push_back({std::move(records), std::move(declarations)});
}

void StyleParser2::onParseError(uint32_t line, const std::string& text) {
    // Errors go against the file being parsed, which is the imported one during an import.
    reportError(currentPath.wholePath(), line, text);
}

void StyleParser2::reportError(const std::string& file, uint32_t line, const std::string& text) {
    // Several errors on one line are all kept.
    errors[file].emplace(line, text);
    Bk::Lum::reportError("Stylesheet error: " + file + ":" + std::to_string(line) + " - " + text);
}

bool StyleParser2::importStyleSheet(const Bk::GP::FilePath& path) {
    auto stream = std::make_shared<Bk::GP::FileStream>();
    if (!Bk::GP::openFileStream(*stream, path)) return false;
    // Set again so errors in the imported text name its full path.
    currentPath = path;
    return parseStream(stream, path.name() + path.extension());
}

} // namespace Bk::Lum
