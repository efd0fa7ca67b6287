// StyleParser2 on its own: byte-order marks, constants and imports of stylesheet files.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "common/file_path.h"
#include "lum/src/style_parser.h"
#include "style_test_support.h"

namespace {

using Bk::Lum::StyleParser2;
using Bk::Lum::Test::describe;
using Bk::Lum::Test::ErrorLog;

// Builds a buffer of the given byte values followed by the characters of `text`; each int is cut
// to its low eight bits, so bytes({0xEF, 0xBB, 0xBF}, "A{x:1}") gives nine bytes, the three prefix
// bytes then the six text bytes.
std::vector<uint8_t> bytes(std::initializer_list<int> prefix, const std::string& text = "") {
    std::vector<uint8_t> buffer;
    for (int b : prefix)
        buffer.push_back(static_cast<uint8_t>(b));
    buffer.insert(buffer.end(), text.begin(), text.end());
    return buffer;
}

// Each row checks the same buffer three ways: the encoding number the prefix check reports,
// whether the parse succeeds, and how many statements and errors it leaves. In these rows only
// encodings 0 and 1 parse.
TEST(StyleParserTest, ByteOrderMarks) {
    struct Row {
        std::vector<uint8_t> buffer;
        int32_t encoding;
        bool parsed;
        size_t statements;
        std::vector<std::string> errors;
    };
    const std::string refused = "Stylesheet error: :0 - Unsupported buffer encoding";
    const std::string junk =
        "Stylesheet error: :1 - PARSER ERROR at line 1: Expecting statement, whitespace or eoi";
    const Row rows[] = {
        {bytes({}, "A{x:1}"), 0, true, 1, {}},
        {bytes({}), 0, true, 0, {}},
        {bytes({0xEF, 0xBB, 0xBF}, "A{x:1}"), 1, true, 1, {}},
        // Too short to hold a mark: parsed from its first byte.
        {bytes({0xEF, 0xBB, 0xBF}), 0, true, 0, {junk}},
        {bytes({0xFE, 0xFF, 0, 'A'}), 2, false, 0, {refused}},
        {bytes({0xFF, 0xFE, 'A', 0}), 3, false, 0, {refused}},
        {bytes({0xFF, 0xFE, 0, 'A'}), 3, false, 0, {refused}},
        {bytes({0, 0, 0xFE, 0xFF}), 4, false, 0, {refused}},
        {bytes({0xFF, 0xFE, 0, 0}), 5, false, 0, {refused}},
        {bytes({0xFE, 0xFE}, "A{x:1}"), 0, true, 0, {junk}},
    };
    // Indexed rather than range-based so a failure can name the row; the byte vector in a row
    // cannot be streamed into the message.
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        // A fresh log and parser per row, so each row compares only its own messages and
        // statements.
        ErrorLog log;
        StyleParser2 parser;
        // The encoding is read after the prefix check alone; parseBuffer is then given the whole
        // buffer, prefix bytes included.
        parser.checkBufferPrefix(row.buffer);
        EXPECT_EQ(parser.getEncoding(), row.encoding) << "row " << i;
        EXPECT_EQ(parser.parseBuffer(row.buffer, "sheet.txt"), row.parsed) << "row " << i;
        EXPECT_EQ(parser.getStatements().size(), row.statements) << "row " << i;
        EXPECT_EQ(log.messages, row.errors) << "row " << i;
    }
}

TEST(StyleParserTest, ConstantsKeepTheirFirstValue) {
    ErrorLog log;
    StyleParser2 parser;
    // The second @define of $a is refused, so $a keeps 1 and the later rule reads it as an int
    // rather than a colour.
    parser.processString("@define $a 1;\n@define $a #FFF;\nLabel { v: $a }");
    EXPECT_EQ(describe(parser), std::vector<std::string>{"Label @3 { v: int 1; }"});
    EXPECT_EQ(log.messages, std::vector<std::string>{
                                "Stylesheet error: :2 - PARSER ERROR at line 2: constant already defined"});
    ASSERT_EQ(parser.getConstants().size(), 1u);
    EXPECT_EQ(parser.getConstants().begin()->first, "$a");
    ASSERT_EQ(parser.getErrors().size(), 1u);
    EXPECT_EQ(parser.getErrors().begin()->first, "");
    EXPECT_EQ(parser.getErrors().begin()->second.begin()->first, 2u);
}

// Stylesheet files in a folder of their own, named as the program names them ("C:" is the root).
class StyleImportTest : public ::testing::Test {
protected:
    StyleImportTest() {
        // The process id and a shared counter give every fixture its own folder, so parallel test
        // processes and consecutive tests never read one another's files.
        static std::atomic<int> counter{0};
        folder = std::filesystem::temp_directory_path() /
                 ("lum_imports_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        // "sub" exists in advance for the relative import test.
        std::filesystem::create_directories(folder / "sub");
    }
    // Everything the test wrote is removed with the folder.
    ~StyleImportTest() override { std::filesystem::remove_all(folder); }

    void write(const std::string& name, const std::string& text) {
        // Binary mode keeps the text's bytes unchanged; the temporary stream is closed at the end
        // of the statement, before the parse reads the file.
        std::ofstream(folder / name, std::ios::binary) << text;
    }
    // The name an import gives.
    std::string path(const std::string& name) const { return "C:" + (folder / name).string(); }
    // The file part of an error report about that stylesheet.
    std::string file(const std::string& name) const { return Bk::GP::FilePath(path(name)).wholePath(); }

    std::filesystem::path folder;
};

// a.txt's rule reads $before from the importer (3), and $fromA defined in a.txt serves the
// importer's later rule (7). Each @N is the line in the rule's own file.
TEST_F(StyleImportTest, ImportsTakeTheirPlaceInStatementOrder) {
    write("a.txt", "@define $fromA 7;\nBar#a { v: $before }");
    ErrorLog log;
    StyleParser2 parser;
    EXPECT_TRUE(parser.processString("@define $before 3;\nLabel#first { v: 1 }\n@import url('" +
                                     path("a.txt") + "');\nLabel#after { v: $fromA }"));
    EXPECT_EQ(describe(parser),
              (std::vector<std::string>{"Label#first @2 { v: int 1; }", "Bar#a @2 { v: int 3; }",
                                        "Label#after @4 { v: int 7; }"}));
    EXPECT_EQ(log.messages, std::vector<std::string>{});
    // A record's source is the bare file name of an import, not the path that was given.
    EXPECT_EQ(parser.getStatements().front().records.front().source, "(StyleParser2::processString)");
    EXPECT_EQ(std::next(parser.getStatements().begin())->records.front().source, "a.txt");
    // The imported names hold the whole path with forward slashes, so the key is changed in the
    // same way before comparing.
    std::string key = file("a.txt");
    std::replace(key.begin(), key.end(), '\\', '/');
    EXPECT_EQ(parser.getImportedNames(), std::set<std::string>{key});
}

TEST_F(StyleImportTest, ErrorsOfAnImportNameItsFile) {
    write("a.txt", "Bar#a { v 1 }\nBar#b { v: 2 }");
    ErrorLog log;
    StyleParser2 parser;
    // processString still returns true: a statement with an error is dropped and the statements
    // after it are kept.
    EXPECT_TRUE(parser.processString("\n@import url('" + path("a.txt") + "');\nLabel { v x }"));
    EXPECT_EQ(describe(parser), std::vector<std::string>{"Bar#b @2 { v: int 2; }"});
    EXPECT_EQ(log.messages,
              (std::vector<std::string>{"Stylesheet error: " + file("a.txt") +
                                            ":1 - PARSER ERROR at line 1: Expecting :",
                                        "Stylesheet error: :3 - PARSER ERROR at line 3: Expecting :"}));
}

TEST_F(StyleImportTest, ACycleIsReportedWhereItClosesAndTheParseGoesOn) {
    // a.txt imports b.txt, which imports a.txt again while a.txt is still open; self.txt imports
    // itself.
    write("a.txt", "Bar#a { v: 1 }\n@import url('" + path("b.txt") + "');\nBar#a2 { v: 2 }");
    write("b.txt", "Bar#b { v: 1 }\n\n@import url('" + path("a.txt") + "');\nBar#b2 { v: 2 }");
    write("self.txt", "@import url('" + path("self.txt") + "');\nBar#self { v: 1 }");
    ErrorLog log;
    StyleParser2 parser;
    EXPECT_TRUE(parser.processString("@import url('" + path("a.txt") + "');\n@import url('" +
                                     path("self.txt") + "');"));
    // The refused import yields nothing, and b.txt and then a.txt go on after it, so b2 comes
    // before a2.
    EXPECT_EQ(describe(parser),
              (std::vector<std::string>{"Bar#a @1 { v: int 1; }", "Bar#b @1 { v: int 1; }",
                                        "Bar#b2 @4 { v: int 2; }", "Bar#a2 @3 { v: int 2; }",
                                        "Bar#self @2 { v: int 1; }"}));
    // Each cycle is reported in the file whose import closes it, at that import's line.
    EXPECT_EQ(log.messages,
              (std::vector<std::string>{
                  "Stylesheet error: " + file("b.txt") +
                      ":3 - PARSER ERROR at line 3: recursive import of stylesheet " + path("a.txt"),
                  "Stylesheet error: " + file("self.txt") +
                      ":1 - PARSER ERROR at line 1: recursive import of stylesheet " + path("self.txt")}));
}

// Only a stylesheet still being imported makes a cycle: one imported before is read again.
TEST_F(StyleImportTest, AnImportThatEndedCanBeImportedAgain) {
    write("c.txt", "Bar#c { v: 1 }");
    write("d.txt", "@import url('" + path("c.txt") + "');");
    ErrorLog log;
    StyleParser2 parser;
    // c.txt is read three times: directly, through d.txt, and directly again. Each of those
    // imports had ended before the next one began.
    EXPECT_TRUE(parser.processString("@import url('" + path("c.txt") + "');\n@import url('" + path("d.txt") +
                                     "');\n@import url('" + path("c.txt") + "');"));
    EXPECT_EQ(describe(parser), std::vector<std::string>(3, "Bar#c @1 { v: int 1; }"));
    EXPECT_EQ(log.messages, std::vector<std::string>{});
}

TEST_F(StyleImportTest, AFailedImportIsReportedAndTheParseGoesOn) {
    // The explicit length of 6 keeps the NUL bytes; without it the string would end after "A".
    std::ofstream(folder / "wide.txt", std::ios::binary) << std::string("\xFF\xFE"
                                                                        "A\0{\0",
                                                                        6);
    ErrorLog log;
    StyleParser2 parser;
    // Neither failed import stops the parse: the rules before and after them are both kept.
    EXPECT_TRUE(parser.processString("Label { v: 1 }\n@import url('" + path("missing.txt") +
                                     "');\n@import url('" + path("wide.txt") + "');\nBar { v: 2 }"));
    EXPECT_EQ(describe(parser), (std::vector<std::string>{"Label @1 { v: int 1; }", "Bar @4 { v: int 2; }"}));
    EXPECT_EQ(log.messages,
              (std::vector<std::string>{
                  "Stylesheet error: :2 - PARSER ERROR at line 2: Failed to import stylesheet " +
                      path("missing.txt"),
                  "Stylesheet error: " + file("wide.txt") + ":0 - Unsupported buffer encoding",
                  "Stylesheet error: :3 - PARSER ERROR at line 3: Failed to import stylesheet " +
                      path("wide.txt")}));
}

// Without a stylesheet that owns the load, a relative name is read beside the importing file.
TEST_F(StyleImportTest, RelativeImportsWithoutAnOwnerAreReadBesideTheImporter) {
    // "sub/b.txt" is resolved against a.txt's folder, not the working directory.
    write("a.txt", "@import url('sub/b.txt');");
    write("sub/b.txt", "Bar#b { v: 1 }");
    ErrorLog log;
    StyleParser2 parser;
    EXPECT_TRUE(parser.processString("@import url('" + path("a.txt") + "');"));
    EXPECT_EQ(describe(parser), std::vector<std::string>{"Bar#b @1 { v: int 1; }"});
    EXPECT_EQ(log.messages, std::vector<std::string>{});
}

} // namespace
