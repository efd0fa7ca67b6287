// The stylesheet language through StyleParser2::processString: values, selector shapes, recovery
// from malformed input with the exact reports, and line numbers. Each table row gives the input,
// the statements it must yield and the messages the error handlers must receive.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lum/src/style_parser.h"
#include "style_test_support.h"

namespace {

using Bk::Lum::StyleParser2;
using Bk::Lum::Test::describe;
using Bk::Lum::Test::ErrorLog;

struct Parsed {
    std::vector<std::string> statements;
    std::vector<std::string> errors;
};

Parsed parse(const std::string& text) {
    ErrorLog log;
    StyleParser2 parser;
    EXPECT_TRUE(parser.processString(text)) << text;
    return {describe(parser), log.messages};
}

std::string error(int line, const std::string& text) {
    const std::string number = std::to_string(line);
    return "Stylesheet error: :" + number + " - PARSER ERROR at line " + number + ": " + text;
}

struct Case {
    const char* text;
    std::vector<std::string> statements;
    std::vector<std::string> errors;
};

void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const Parsed parsed = parse(c.text);
        EXPECT_EQ(parsed.statements, c.statements) << c.text;
        EXPECT_EQ(parsed.errors, c.errors) << c.text;
    }
}

TEST(StyleLanguageTest, ValuesWithTheirUnits) {
    struct Row {
        const char* value;
        const char* expected;
        const char* error;
    };
    const Row rows[] = {
        {"12", "int 12", nullptr},
        {"12px", "int 12 px", nullptr},
        {"12 px", "int 12 px", nullptr},
        {"-1px", "int -1 px", nullptr},
        {"50%", "int 50 %", nullptr},
        {"1.5", "float 1.5", nullptr},
        {"1.5px", "float 1.5 px", nullptr},
        {".5", "float 0.5", nullptr},
        {"99999999999", "float 1e+11", nullptr},
        {"true", "true bool", nullptr},
        {"false", "false bool", nullptr},
        {"url('a')", "'a' url", nullptr},
        {"URL( \"a\" )", "'a' url", nullptr},
        {"uRl ( 'b c' )", "'b c' url", nullptr},
        {"rgb(1, 2, 3)", "0xFF010203 color", nullptr},
        {"rgb( 1 ,2 , 3 )", "0xFF010203 color", nullptr},
        {"rgb(300, 0, 0)", "0x002C0000 color", nullptr},
        {"rgba(16, 35, 49, 230)", "0xE6102331 color", nullptr},
        {"rgb(1, 2)", "0x00000000 color", "invalid color declaration"},
        {"rgba(1, 2, 3)", "0x00000000 color", "invalid color declaration"},
        {"#FFF", "0xFF000FFF color", nullptr},
        {"#80FF0000", "0xFFFF0000 color", nullptr},
        {"#123456789", "0xFF456789 color", nullptr},
        {"$size", "int 5 px", nullptr},
        {"$missing", "empty", "use of undefined constant $missing"},
        {"center", "'center' word", nullptr},
        {"no", "'no' word", nullptr},
        {"yes", "'yes' word", nullptr},
        {"True", "'True' word", nullptr},
        {"info", "'info' word", nullptr},
        {"nancy", "'nancy' word", nullptr},
    };
    for (const Row& row : rows) {
        const Parsed parsed = parse(std::string("@define $size 5px;\nLabel { p: ") + row.value + " }");
        ASSERT_EQ(parsed.statements.size(), 1u) << row.value;
        EXPECT_EQ(parsed.statements[0], std::string("Label @2 { p: ") + row.expected + "; }") << row.value;
        EXPECT_EQ(parsed.errors,
                  row.error ? std::vector<std::string>{error(2, row.error)} : std::vector<std::string>{})
            << row.value;
    }
}

TEST(StyleLanguageTest, SelectorShapes) {
    check({
        // One declaration list shared by every selector of the list, with or without blanks
        // after the comma.
        {"Button#A, Button#B { x: 1 }", {"Button#A @1, Button#B @1 { x: int 1; }"}, {}},
        {"Button#A,Button#B { x: 1 }", {"Button#A @1, Button#B @1 { x: int 1; }"}, {}},
        {"Button#A ,\n  /* b */ Button#B\n{ x: 1 }", {"Button#A @1, Button#B @1 { x: int 1; }"}, {}},
        {"* { x: 1 }", {"* @1 { x: int 1; }"}, {}},
        {"*:over { x: 1 }", {"*:over @1 { x: int 1; }"}, {}},
        {"WidgetTemplate<Bar> { x: 1 }", {"WidgetTemplate<Bar> @1 { x: int 1; }"}, {}},
        // A repeated (name, operator) replaces the earlier value; unknown states add nothing.
        {"Label.s#i[a=b][a^=c][a=d][z$=y][q*=r][n!=m]:!enabled:over:nosuch { x: 1 }",
         {"Label.s#i[a=d][a^=c][n!=m][q*=r][z$=y]:!enabled:over @1 { x: int 1; }"},
         {}},
        {"Bar[ isHorizontal=yes ] { x: 1 }", {"Bar[isHorizontal=yes] @1 { x: int 1; }"}, {}},
        // Ancestors nearest first; "<<" marks a part that must be the direct parent of the one
        // before it.
        {"A::B C { x: 1 }", {"C < B << A @1 { x: int 1; }"}, {}},
        {"A B::C D { x: 1 }", {"D < C << B < A @1 { x: int 1; }"}, {}},
        {"A::B::C { x: 1 }", {"C << B << A @1 { x: int 1; }"}, {}},
        {"Bar\n  Label { x: 1 }", {"Label < Bar @1 { x: int 1; }"}, {}},
        // A bare "*" between parts holds nothing and is left out.
        {"* Label { x: 1 }", {"Label @1 { x: int 1; }"}, {}},
        // "::" is a relation, never a state.
        {"A::B:over { x: 1 }", {"B:over << A @1 { x: int 1; }"}, {}},
    });
}

TEST(StyleLanguageTest, StatementsAndSeparators) {
    check({
        {"Label { a: 1; b: 2 }", {"Label @1 { a: int 1; b: int 2; }"}, {}},
        {"Label { a: 1 ;\n  b: 2; }", {"Label @1 { a: int 1; b: int 2; }"}, {}},
        {"Label{a:1}", {"Label @1 { a: int 1; }"}, {}},
        // An empty block yields no statement at all.
        {"Label { }\nBar {}", {}, {}},
        {"// only a comment\n/* and another */", {}, {}},
        {"", {}, {}},
        // Bytes above 0x7F are text like any other in comments and quoted texts.
        {"/* caf\xC3\xA9 */ Label { x: url('\xC3\xA9.png') } // na\xC3\xAFve\nBar { y: 2 }",
         {"Label @1 { x: '\xC3\xA9.png' url; }", "Bar @2 { y: int 2; }"},
         {}},
        {"@define $a 1;@define $b $a;\nLabel { x: $b }", {"Label @2 { x: int 1; }"}, {}},
    });
}

TEST(StyleLanguageTest, RecoveryFromMalformedInput) {
    check({
        // Inside a block the rest of the block is skipped; earlier declarations still apply.
        {"Label { a 1 }\nBar { b: 2 }", {"Bar @2 { b: int 2; }"}, {error(1, "Expecting :")}},
        {"Label { a: 1; b: }", {"Label @1 { a: int 1; }"}, {error(1, "Expecting Property")}},
        {"Label { a: 1; b: $1; c: 3 }", {"Label @1 { a: int 1; }"}, {error(1, "Expecting Identifier")}},
        {"Label { a: urlish }", {}, {error(1, "Expecting (")}},
        {"Label { a: url(x) }", {}, {error(1, "Expecting string")}},
        // A quoted text runs to its own quote or the line's end, here past the "}", so the block
        // ends at the next one.
        {"Label { a: url('x) }", {}, {error(1, "Expecting '"), error(1, "Expecting } or ;")}},
        {"Label { a: url(\"x') }\nBar { b: 2 }\nC { c: 3 }",
         {"C @3 { c: int 3; }"},
         {error(1, "Expecting \"")}},
        {"Label { a: url('x' }", {}, {error(1, "Expecting )")}},
        {"Label { a: #G }", {}, {error(1, "Expecting unnamed-rule")}},
        {"Label { a: #\xFF }", {}, {error(1, "Expecting unnamed-rule")}},
        {"Label { a\xFF: 1 }", {}, {error(1, "Expecting :")}},
        {"Label { a: \xFFx }", {}, {error(1, "Expecting Property")}},
        // A closing brace that never comes: one report, and the parse goes on after the next "}".
        {"Label {\n a: 1\nBar { b: 2 }\nC { c: 3 }", {"C @4 { c: int 3; }"}, {error(3, "Expecting } or ;")}},
        {"Label { margin: 1 2 }\nBar { b: 2 }", {"Bar @2 { b: int 2; }"}, {error(1, "Expecting } or ;")}},
        {"Label { a: trueish }", {}, {error(1, "Expecting } or ;")}},
        {"Label { a: rgb(1) 2 }", {}, {error(1, "invalid color declaration"), error(1, "Expecting } or ;")}},
        // Selector parts in the wrong order or a blank before a state.
        {"A .b { x: 1 }\nC { y: 2 }",
         {"C @2 { y: int 2; }"},
         {error(1, "Expecting selector relation operator or {")}},
        {"Label#i.s { x: 1 }", {}, {error(1, "Expecting selector relation operator or {")}},
        {"Button :over { x: 1 }", {}, {error(1, "Expecting selector relation operator or {")}},
        {"A<B { x: 1 }",
         {},
         {error(1, "Expecting >"), error(1, "Expecting selector relation operator or {")}},
        // A broken selector part skips its line, which here holds the whole statement, so the
        // next statement is taken for its block.
        {"Button# { x: 1 }\nLabel { y: 2 }\nBar { z: 3 }",
         {"Bar @3 { z: int 3; }"},
         {error(1, "Expecting unnamed-rule"), error(2, "Expecting selector relation operator or {")}},
        {"Button# {\n x: 1 }\nLabel { y: 2 }",
         {"Label @3 { y: int 2; }"},
         {error(1, "Expecting unnamed-rule"), error(2, "Expecting selector relation operator or {")}},
        // A broken attribute condition is skipped up to its "]" and the statement goes on.
        {"A[a = b] { x: 1 }", {"A @1 { x: int 1; }"}, {error(1, "Expecting keyword")}},
        {"A[a b][c=d] { x: 1 }", {"A[c=d] @1 { x: int 1; }"}, {error(1, "Expecting keyword")}},
        {"A[] { x: 1 }", {"A @1 { x: int 1; }"}, {error(1, "Expecting attribute declaration")}},
        // At the top level the rest of the line goes.
        {"123 junk\nLabel { x: 1 }",
         {"Label @2 { x: int 1; }"},
         {error(1, "Expecting statement, whitespace or eoi")}},
        {"\xFF\xFE\t\x80\nLabel { x: 1 }",
         {"Label @2 { x: int 1; }"},
         {error(1, "Expecting statement, whitespace or eoi")}},
        {"A { x: 1 } }\nB { y: 2 }",
         {"A @1 { x: int 1; }", "B @2 { y: int 2; }"},
         {error(1, "Expecting statement, whitespace or eoi")}},
        {"#id { x: 1 }\nLabel { x: 1 }",
         {"Label @2 { x: int 1; }"},
         {error(1, "Expecting statement, whitespace or eoi")}},
        {".cls { x: 1 } Bar { y: 2 }\nLabel { x: 1 }",
         {"Label @2 { x: int 1; }"},
         {error(1, "Expecting statement, whitespace or eoi")}},
        {"@media screen { }\nLabel { x: 1 }",
         {"Label @2 { x: int 1; }"},
         {error(1, "Expecting statement, whitespace or eoi")}},
        // Constants and imports.
        {"@define x 1;\nLabel { x: 1 }",
         {"Label @2 { x: int 1; }"},
         {error(1, "Expecting const identifier")}},
        {"@define$x 1;\nLabel { x: 1 }", {"Label @2 { x: int 1; }"}, {error(1, "Expecting WS")}},
        {"@import x;\nLabel { x: 1 }", {"Label @2 { x: int 1; }"}, {error(1, "Expecting URL")}},
        // The number's blanks run into the next line before ";" is missed there: that line goes,
        // and the constant stands.
        {"@define $x 1\nLabel { a: 1 }\nBar { b: $x }", {"Bar @3 { b: int 1; }"}, {error(2, "Expecting ;")}},
        // Skipping leaves comments aside.
        {"Label { a 1 /* } */ }\nBar { b: 2 }", {"Bar @2 { b: int 2; }"}, {error(1, "Expecting :")}},
        {"123 /* \n */ junk\nBar { b: 2 }",
         {"Bar @3 { b: int 2; }"},
         {error(1, "Expecting statement, whitespace or eoi")}},
        // An unterminated comment is no whitespace.
        {"Label { x: 1 } /* open",
         {"Label @1 { x: int 1; }"},
         {error(1, "Expecting statement, whitespace or eoi")}},
    });
}

// What a literal reading of the catches would leave behind: no record without a selector, and
// nothing half-built carried into the statement or the next one.
TEST(StyleLanguageTest, CatchesLeaveNothingHalfBuilt) {
    check({
        // The selector broke before any part of it was complete: no record that would match
        // every widget.
        {"Button:\n{ width: 1 }", {}, {error(1, "Expecting Identifier")}},
        // The completed parts before the break still make a record.
        {"Label Button:\n{ width: 1 }", {"Label @1 { width: int 1; }"}, {error(1, "Expecting Identifier")}},
        // Records of a broken statement do not join the next statement.
        {"A, B:: { x: 1 }\nC { y: 2 }",
         {"C @2 { y: int 2; }"},
         {error(1, "Expecting selector relation operator or {")}},
        // Nor do its declarations.
        {"A { x: 1; y: 2 3 }\nB { z: 3 }", {"B @2 { z: int 3; }"}, {error(1, "Expecting } or ;")}},
        // A declaration or attribute condition that broke adds nothing.
        {"A { x: 1; y: $ }", {"A @1 { x: int 1; }"}, {error(1, "Expecting Identifier")}},
        {"A[a b] { x: 1 }", {"A @1 { x: int 1; }"}, {error(1, "Expecting keyword")}},
        {"A:1 { x: 1 }\nB { y: 2 }\nC { z: 3 }",
         {"C @3 { z: int 3; }"},
         {error(1, "Expecting Identifier"), error(2, "Expecting selector relation operator or {")}},
    });
}

TEST(StyleLanguageTest, LinesArePhysicalLines) {
    check({
        // Blocks whose last declaration ends its line count that line end once.
        {"A {\n  a: 1;\n}\nB {\n  b: 2;\n}\nC { c 3 }",
         {"A @1 { a: int 1; }", "B @4 { b: int 2; }"},
         {error(7, "Expecting :")}},
        {"A {\r\n  a: 1;\r\n}\r\nB\r\n{ b: 2 }\rC { c 3 }",
         {"A @1 { a: int 1; }", "B @4 { b: int 2; }"},
         {error(6, "Expecting :")}},
        {"/* one\ntwo */ A { a: 1 }\n// x\nB,\nC { b: 2 }\n\n\nD { d 1 }",
         {"A @2 { a: int 1; }", "B @4, C @4 { b: int 2; }"},
         {error(8, "Expecting :")}},
        {"A { a 1 /* \n\n */ }\nB { b 1 }", {}, {error(1, "Expecting :"), error(4, "Expecting :")}},
    });
}

TEST(StyleLanguageTest, DeclarationsKeepTheirOwnLines) {
    ErrorLog log;
    StyleParser2 parser;
    parser.processString("Label {\n  x: 1;\n\n  y:\n 2 }");
    ASSERT_EQ(parser.getStatements().size(), 1u);
    const auto& declarations = parser.getStatements().front().declarations;
    ASSERT_EQ(declarations.size(), 2u);
    EXPECT_EQ(declarations[0].line, 2u);
    EXPECT_EQ(declarations[1].line, 4u);
    EXPECT_EQ(parser.getStatements().front().records.front().source, "(StyleParser2::processString)");
}

// Nothing in the language nests, so neither long nor deeply bracketed input goes deep into the
// stack; and every position is left behind after at most a bounded number of looks.
TEST(StyleLanguageTest, LongAndBracketedInput) {
    const std::string brackets(200000, '[');
    const std::string selectors = [] {
        std::string text;
        for (int i = 0; i < 20000; ++i)
            text += "A::B ";
        return text + "{ x: 1 }";
    }();
    const std::string lines = [] {
        std::string text;
        for (int i = 0; i < 20000; ++i)
            text += "1\n";
        return text;
    }();
    const std::string unclosed = "A { x: url('" + std::string(100000, '(') + "') }";

    ErrorLog log;
    StyleParser2 parser;
    EXPECT_TRUE(parser.processString(brackets));
    EXPECT_TRUE(parser.processString(selectors));
    EXPECT_TRUE(parser.processString(lines));
    EXPECT_TRUE(parser.processString(unclosed));
    ASSERT_EQ(parser.getStatements().size(), 2u);
    EXPECT_EQ(parser.getStatements().front().records.front().relations.size(), 39999u);
    EXPECT_EQ(log.messages.size(), 1u + 20000u);
}

} // namespace
