// The stylesheet language as a Spirit Qi grammar over the bytes of one text. Whitespace is
// explicit (no skipper). The grammar builds selectors and declarations of one statement at a time
// and hands finished statements, constants, imports and errors to its StyleParser2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/fusion/include/adapt_struct.hpp>
#include <boost/range/iterator_range.hpp>
#include <boost/spirit/include/qi.hpp>

#include "lum/src/atom.h"
#include "lum/src/style.h"
#include "lum/src/style_parser.h"

BOOST_FUSION_ADAPT_STRUCT(Bk::Lum::StyleParser2::tAttrSelector, name, rule, value)
BOOST_FUSION_ADAPT_STRUCT(Bk::Lum::StyleParser2::tStateSelector, negated, name)

namespace Bk::Lum {

class StyleGrammar : public boost::spirit::qi::grammar<const char*> {
public:
    using Iterator = const char*;
    using StyleRecord = Bk::Lum::StyleRecord;
    using tPropertyValue = StyleParser2::tPropertyValue;

    // Records made from this text carry `sourceName`.
    StyleGrammar(StyleParser2& owner, const std::string& sourceName);
    StyleGrammar(const StyleGrammar&) = delete;
    StyleGrammar& operator=(const StyleGrammar&) = delete;

    // True when the text matched as a whole.
    bool parse(Iterator first, Iterator last);

    // The rules that recover from a failed expectation (Qi calls this through their handlers).
    enum eCatch { kCatchAttributeSelector, kCatchSelector, kCatchDeclaration, kCatchStyle, kCatchStylesheet };
    void recover(eCatch where, Iterator& position, Iterator last, Iterator errorPosition,
                 const boost::spirit::info& expected);

private:
    template <class Signature = boost::spirit::unused_type>
    using tRule = boost::spirit::qi::rule<Iterator, Signature>;

    // The simple selector being built.
    struct SimpleSelector {
        Atom type;
        Atom style;
        Atom id;
        AttibuteSelector::tConditions attributes;
        StateCondition states;
        uint8_t directParent = 0;
        bool isEmpty() const;
    };

    // Physical line of a position: 1 plus the line ends before it ("\r\n", "\n" or "\r").
    uint32_t lineAt(Iterator position);

    // Actions.
    void markStatement(Iterator position);
    void markDeclaration(Iterator position);
    void markAt(Iterator position);
    void setType(const std::string& text);
    void setStyle(const std::string& text);
    void setId(const std::string& text);
    void addAttribute();
    void addState(const StyleParser2::tStateSelector& state);
    void pushSimpleSelector();
    void setRelation(uint8_t directParent);
    void makeRecord();
    void setValue(const tPropertyValue& value);
    void addDeclaration();
    void endStyle();
    void defineConstant();
    void import(const std::string& name);
    tPropertyValue useConstant(const std::string& name, Iterator position);
    uint32_t makeColor(Iterator position, const std::vector<uint32_t>& numbers, size_t count);
    void clearStatement();

    StyleParser2& owner;
    Atom sourceName;
    Iterator textEnd = nullptr;
    Iterator countedPosition = nullptr;
    uint32_t countedLine = 1;

    // Statement state.
    uint32_t statementLine = 1;
    SimpleSelector simple;
    StyleParser2::tAttrSelector pendingAttribute;
    std::vector<SimpleSelector> chain;
    std::vector<StyleRecord> records;
    Property declaration;
    std::vector<Property> declarations;
    uint32_t atLine = 1;
    StyleParser2::tConstant constant;

    boost::spirit::qi::symbols<char, uint8_t> relationOperators;
    boost::spirit::qi::symbols<char, AttibuteSelector::eRule> attributeOperators;
    boost::spirit::qi::symbols<char, Property::eUnit> units;

    // The named rules.
    tRule<> eol, ws, semicolon, leftParen, rightParen;
    tRule<std::string()> identifier, constIdentifier;
    tRule<std::string(char)> string;
    tRule<std::string()> quotedString;
    tRule<StyleParser2::tAttrSelector()> attribute;
    tRule<std::string()> typeSelector, styleSelector, elementSelector;
    tRule<> attributeSelector;
    tRule<StyleParser2::tStateSelector()> stateSelector;
    tRule<> simpleSelector;
    tRule<uint8_t()> selectorRelations;
    tRule<std::string()> url;
    tRule<uint32_t()> hexColor, color;
    tRule<tPropertyValue()> numericProperty, boolProperty, urlProperty, colorProperty, constantProperty,
        stringProperty, property;
    tRule<> constantRule, importRule, selector, declarationRule, selectors, properties, atDeclaration, style,
        statement, stylesheet;

    // Pieces without a name of their own ("unnamed-rule" in error texts).
    tRule<> lineComment, blockComment, blanks;
    tRule<std::string()> identifierChars;
    tRule<uint32_t()> hexDigits;
    tRule<std::vector<uint32_t>()> colorNumbers;
};

} // namespace Bk::Lum
