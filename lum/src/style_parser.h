// One load of a stylesheet: the text's encoding, the grammar run over it, constants, imports and
// the error reports. The statements it collects are turned into rules by StyleSheet::buildRules.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/file_path.h"
#include "common/stream.h"
#include "lum/src/style.h"
#include "lum/src/style_value.h"

namespace Bk::Lum {

class StyleSheet;

// "PARSER ERROR at line <line>: <text>", the form of every error the parse itself finds.
std::string parserErrorText(uint32_t line, const std::string& text);

class StyleParser2 {
public:
    struct tPropertyValue {
        Property::tValue value;
        Property::eUnit unit = Property::kUnitNone;
    };
    struct tAttrSelector {
        std::string name;
        AttibuteSelector::eRule rule = AttibuteSelector::kEqual;
        std::string value;
    };
    struct tStateSelector {
        bool negated = false;
        std::string name;
    };
    struct tConstant {
        // With its "$".
        std::string name;
        tPropertyValue value;
    };
    struct tStatement {
        std::vector<StyleRecord> records;
        std::vector<Property> declarations;
    };

    // Byte-order marks of the buffer being parsed.
    enum eEncoding : int32_t {
        kNoMark = 0,
        kUtf8 = 1,
        kUtf16BigEndian = 2,
        kUtf16LittleEndian = 3,
        kUtf32BigEndian = 4,
        kUtf32LittleEndian = 5,
    };

    // Without an owner, imports named by a relative path are read beside the importing file.
    explicit StyleParser2(StyleSheet* owner = nullptr);
    StyleParser2(const StyleParser2&) = delete;
    StyleParser2& operator=(const StyleParser2&) = delete;

    bool processString(const std::string& text);
    bool parse(const char* text);
    // The whole stream, from its start.
    bool parseStream(const std::shared_ptr<Bk::GP::Stream>& stream, const std::string& name);
    // False for a UTF-16 or UTF-32 buffer; syntax errors the grammar recovers from do not fail.
    bool parseBuffer(const std::vector<uint8_t>& buffer, const std::string& name);
    void checkBufferPrefix(const std::vector<uint8_t>& buffer);

    // Called by the grammar.
    void defineConstant(uint32_t line, const tConstant& constant);
    tPropertyValue useConstant(const std::string& name, uint32_t line);
    void onImport(uint32_t line, const std::string& name);
    void addStyle(std::vector<StyleRecord> records, std::vector<Property> declarations);
    void onParseError(uint32_t line, const std::string& text);

    // Records the error and hands "Stylesheet error: <file>:<line> - <text>" to the error handlers.
    void reportError(const std::string& file, uint32_t line, const std::string& text);
    bool importStyleSheet(const Bk::GP::FilePath& path);

    StyleSheet* getOwner() const { return owner; }
    const std::list<tStatement>& getStatements() const { return statements; }
    const std::map<std::string, tPropertyValue>& getConstants() const { return constants; }
    const std::map<std::string, std::multimap<uint32_t, std::string>>& getErrors() const { return errors; }
    // Every import this load met, by key, whether it could be read or not.
    const std::set<std::string>& getImportedNames() const { return importedNames; }
    int32_t getEncoding() const { return encoding; }

private:
    StyleSheet* owner;
    std::list<tStatement> statements;
    std::map<std::string, tPropertyValue> constants;
    std::map<std::string, std::multimap<uint32_t, std::string>> errors;
    Bk::GP::FilePath currentPath;
    // Only the imports that have begun and not yet ended: a key met again there is a cycle.
    std::set<std::string> importsInProgress;
    std::set<std::string> importedNames;
    int32_t encoding = kNoMark;
};

} // namespace Bk::Lum
