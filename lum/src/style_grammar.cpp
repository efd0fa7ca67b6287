/*
 * Parses stylesheet text with a Spirit Qi grammar whose semantic actions build one statement at a
 * time in member fields and hand the results to the owning StyleParser2. Selector rules fill
 * `simple` and push it onto `chain`, and makeRecord turns each comma-separated selector into a
 * StyleRecord. Declaration rules fill `declaration` and collect it into `declarations`, and
 * endStyle passes both lists on at the closing brace. Failed expectations reach recover through
 * on_error handlers, which report the error, move the parse position past the broken part and drop
 * partial state. Line numbers come from an incremental counter that parse resets before each run.
 */
#include "lum/src/style_grammar.h"

#include <utility>

#include <boost/phoenix/bind/bind_function.hpp>
#include <boost/phoenix/bind/bind_member_function.hpp>
#include <boost/phoenix/core.hpp>
#include <boost/phoenix/operator.hpp>
#include <boost/spirit/repository/include/qi_iter_pos.hpp>

namespace Bk::Lum {

namespace qi = boost::spirit::qi;
namespace phx = boost::phoenix;

namespace {

using Iterator = StyleGrammar::Iterator;
using tPropertyValue = StyleParser2::tPropertyValue;

// Numbers with a fraction; words such as "info" or "nancy" stay words.
struct FractionPolicies : qi::real_policies<float> {
    // Both hooks return false without moving the iterator, so the real parser reports no match and
    // the property alternatives go on to the word rules.
    template <class It, class Attribute> static bool parse_nan(It&, const It&, Attribute&) { return false; }
    template <class It, class Attribute> static bool parse_inf(It&, const It&, Attribute&) { return false; }
};
// Reached only after an integer not followed by '.' has been ruled out, so it sees texts like
// "1.5" or ".5".
const qi::real_parser<float, FractionPolicies> fraction = {};

// Helpers bound into semantic actions. Integers and floats carry no unit until a suffix is seen;
// the others carry the unit that marks their kind.
tPropertyValue makeValue(Property::tValue value, Property::eUnit unit) {
    return {std::move(value), unit};
}
tPropertyValue makeInt(int32_t value) {
    return makeValue(value, Property::kUnitNone);
}
tPropertyValue makeFloat(float value) {
    return makeValue(value, Property::kUnitNone);
}
tPropertyValue makeBool(bool value) {
    return makeValue(value, Property::kUnitBool);
}
tPropertyValue makeUrl(const std::string& text) {
    return makeValue(text, Property::kUnitUrl);
}
tPropertyValue makeString(const std::string& text) {
    return makeValue(text, Property::kUnitString);
}
tPropertyValue makeColorValue(uint32_t color) {
    return makeValue(color, Property::kUnitColor);
}
// Overwrites the kUnitNone set by makeInt or makeFloat when a "px" or "%" suffix follows the
// number.
void setUnit(tPropertyValue& value, Property::eUnit unit) {
    value.unit = unit;
}

// Only the last six digits count, whatever their number.
uint32_t hexValue(const boost::iterator_range<Iterator>& digits) {
    uint32_t value = 0;
    for (char c : digits) {
        // OR-ing 0x20 lowercases 'A' to 'F', so 'C' gives 'c' - 'a' + 10 = 12.
        const uint32_t digit = c <= '9' ? uint32_t(c - '0') : uint32_t((c | 0x20) - 'a' + 10);
        value = value * 16 + digit;
    }
    // Alpha is forced to 0xFF: "#FF8000" gives 0xFFFF8000, and "#abc" gives 0xFF000ABC because
    // short forms are not expanded. Wrapping in the loop only loses high digits, so the low 24
    // bits still hold the last six.
    return 0xFF000000u + (value & 0xFFFFFFu);
}

// What the error texts call an expected item: a literal's own text, otherwise the rule's name,
// then a few replaced by friendlier words.
std::string describe(const boost::spirit::info& expected) {
    // Qi's tag is the name given by .name(), or a primitive's kind such as "literal-char".
    std::string text = expected.tag;
    if (text == "literal-char" || text == "literal-string") {
        // For literals the value holds the expected text itself, so the message shows "}" rather
        // than "literal-char".
        if (const auto* literal = boost::get<boost::spirit::utf8_string>(&expected.value)) text = *literal;
    }
    static const std::pair<const char*, const char*> replacements[] = {
        {"eoi", "statement, whitespace or eoi"},
        {"{", "selector relation operator or {"},
        {"}", "} or ;"},
        {"symbols", "keyword"},
        {"ConstIdentifier", "const identifier"},
        {"Value", "value declaration"},
        {"Attribute", "attribute declaration"},
        {"QuotedString", "string"},
    };
    // Exact matches only; a tag not in the table is returned unchanged.
    for (const auto& [key, replacement] : replacements) {
        if (text == key) return replacement;
    }
    return text;
}

bool isLineEnd(char c) {
    return c == '\n' || c == '\r';
}

// From `position` to the skip character, leaving comments aside; at the end of the text it stops
// there. A line end as skip character is any of the three forms, and is always stepped past.
Iterator skipTo(Iterator position, Iterator last, char target, bool consume) {
    while (position < last) {
        // A line comment stops before its line end, so a '\n' target is still found on the next
        // pass.
        if (position[0] == '/' && last - position >= 2 && position[1] == '/') {
            position += 2;
            while (position < last && !isLineEnd(*position))
                ++position;
            continue;
        }
        if (position[0] == '/' && last - position >= 2 && position[1] == '*') {
            const char* close = nullptr;
            // Stops two bytes before the end so p[1] stays in range; an unclosed block comment
            // swallows the rest of the text.
            for (Iterator p = position + 2; last - p >= 2; ++p) {
                if (p[0] == '*' && p[1] == '/') {
                    close = p;
                    break;
                }
            }
            position = close ? close + 2 : last;
            continue;
        }
        // For "\r\n" both bytes are stepped past, so recovery does not leave a lone '\n' behind.
        if (target == '\n' && isLineEnd(*position))
            return position + (position[0] == '\r' && last - position >= 2 && position[1] == '\n' ? 2 : 1);
        // `consume` decides whether the target itself is left for the grammar, as
        // kCatchDeclaration needs for its '}'.
        if (*position == target) return consume ? position + 1 : position;
        ++position;
    }
    return last;
}

// Qi calls it with (position by reference, end, error position, expected item).
struct ErrorHandler {
    // The grammar whose state recover repairs, and which handler this is; both are chosen per rule
    // in the constructor.
    StyleGrammar* grammar;
    StyleGrammar::eCatch where;

    template <class Arguments, class Context>
    void operator()(Arguments& arguments, Context&, qi::error_handler_result&) const {
        // Qi passes the first iterator by reference, so the position recover writes is where the
        // parse resumes.
        grammar->recover(where, boost::fusion::at_c<0>(arguments), boost::fusion::at_c<1>(arguments),
                         boost::fusion::at_c<2>(arguments), boost::fusion::at_c<3>(arguments));
    }
};

} // namespace

bool StyleGrammar::SimpleSelector::isEmpty() const {
    // A selector of just "*" is empty too, because setType stores it as an empty type.
    return type.isEmpty() && style.isEmpty() && id.isEmpty() && attributes.empty() && !states.isConstrained();
}

// Actions bind `this`, so the object must stay where it was built for as long as it parses.
StyleGrammar::StyleGrammar(StyleParser2& owner, const std::string& sourceName)
    : StyleGrammar::base_type(stylesheet, "StyleGrammar"), owner(owner), sourceName(sourceName) {
    using boost::spirit::repository::qi::iter_pos;
    using qi::_1;
    using qi::_2;
    using qi::_r1;
    using qi::_val;
    using qi::char_;
    using qi::eps;
    using qi::lit;
    using qi::raw;

    // The value becomes directParent: "::" gives 1, while plain whitespace between simple
    // selectors gives 0 through selectorRelations.
    relationOperators.add("::", 1);
    attributeOperators.add("=", AttibuteSelector::kEqual)("^=", AttibuteSelector::kBeginsWith)(
        "$=", AttibuteSelector::kEndsWith)("*=", AttibuteSelector::kContains)("!=",
                                                                              AttibuteSelector::kNotEqual);
    // A number without one of these suffixes keeps kUnitNone.
    units.add("px", Property::kUnitPixels)("%", Property::kUnitPercent);

    // Lexical pieces. Bytes above 0x7F read as negative chars, so character sets stand where
    // Spirit's classification parsers (which want 0 to 255) would.
    eol = lit("\r\n") | '\n' | '\r';
    lineComment = lit("//") >> *(char_ - char_("\r\n"));
    blockComment = lit("/*") >> *(char_ - lit("*/")) >> lit("*/");
    // Whitespace includes comments and line ends, so every place that allows -ws also allows
    // comments.
    ws = +(char_(" \t") | lineComment | blockComment | eol);
    blanks = *char_(" \t");
    semicolon = lit(';') >> -ws;
    leftParen = lit('(') >> -ws;
    rightParen = -ws >> lit(')');
    // Identifiers may not start with a digit or '-', while identifierChars, used for .style and
    // #id, may.
    identifier = raw[char_("A-Za-z_") >> *char_("A-Za-z0-9_-")];
    identifierChars = raw[+char_("A-Za-z0-9_-")];
    // raw keeps the '$', so constants are stored and looked up with it.
    constIdentifier = raw[lit('$') > identifier];
    // The inherited char is the closing quote; strings cannot span lines, so an unclosed quote
    // fails at the line end.
    string = *(char_ - char_(_r1) - char_("\r\n"));
    quotedString =
        (lit('\'') > string(phx::val('\'')) > lit('\'')) | (lit('"') > string(phx::val('"')) > lit('"'));

    // Selectors.
    attribute = identifier > attributeOperators > identifier;
    // raw returns the whole matched text, so "Button<Icon>" reaches setType as one string.
    typeSelector = raw[(lit('*') | identifier) >> -(lit('<') > identifier > lit('>'))];
    styleSelector = lit('.') > identifierChars;
    elementSelector = lit('#') > identifierChars;
    // The attribute goes into pendingAttribute first and is stored only after ']' matched, through
    // the eps action.
    attributeSelector = lit('[') > -ws > attribute[phx::ref(pendingAttribute) = _1] > -ws > lit(']') >
                        eps[phx::bind(&StyleGrammar::addAttribute, this)];
    // The negative lookahead leaves "::" to the relation operator; matches[] turns a leading '!'
    // into tStateSelector::negated.
    stateSelector = (!lit("::") >> lit(':')) > qi::matches[lit('!')] > identifier;
    // The type part is required, so a simple selector starts with '*' or an identifier; the
    // trailing eps pushes it onto `chain` once all its parts matched.
    simpleSelector = typeSelector[phx::bind(&StyleGrammar::setType, this, _1)] >>
                     -styleSelector[phx::bind(&StyleGrammar::setStyle, this, _1)] >>
                     -elementSelector[phx::bind(&StyleGrammar::setId, this, _1)] >> *attributeSelector >>
                     *stateSelector[phx::bind(&StyleGrammar::addState, this, _1)] >>
                     eps[phx::bind(&StyleGrammar::pushSimpleSelector, this)];
    // Whitespace alone yields 0; if no simple selector follows it, the list backtracks over the
    // whitespace and the selector ends.
    selectorRelations = relationOperators | (ws >> qi::attr(uint8_t(0)));
    // makeRecord runs once per selector, so "A, B { ... }" yields two records for the same
    // declarations.
    selector = (simpleSelector % selectorRelations[phx::bind(&StyleGrammar::setRelation, this, _1)]) >> -ws >>
               eps[phx::bind(&StyleGrammar::makeRecord, this)];
    selectors = selector % (lit(',') >> -ws);

    // Values.
    url = (qi::ascii::no_case[lit("url")] >> -ws) > leftParen > quotedString > rightParen;
    hexDigits = raw[+char_("0-9A-Fa-f")][_val = phx::bind(&hexValue, _1)];
    hexColor = lit('#') > hexDigits;
    // Any count of unsigned numbers is accepted here; makeColor checks the count against the
    // function name.
    colorNumbers = (blanks >> qi::uint_ >> blanks) % ',';
    // iter_pos records where the colour began so a wrong count is reported at its line; the last
    // bound argument is the number of components required.
    color = (iter_pos >> lit("rgba") >> leftParen >> colorNumbers >>
             rightParen)[_val = phx::bind(&StyleGrammar::makeColor, this, _1, _2, 4)] |
            (iter_pos >> lit("rgb") >> leftParen >> colorNumbers >>
             rightParen)[_val = phx::bind(&StyleGrammar::makeColor, this, _1, _2, 3)] |
            hexColor[_val = _1];
    // The !'.' lookahead sends "1.5" to the float branch instead of reading 1 and stopping there;
    // "10 px" and "10px" both take the unit.
    numericProperty = ((qi::int_ >> !lit('.'))[_val = phx::bind(&makeInt, _1)] |
                       fraction[_val = phx::bind(&makeFloat, _1)]) >>
                      -ws >> -units[phx::bind(&setUnit, _val, _1)];
    boolProperty =
        lit("true")[_val = phx::bind(&makeBool, true)] | lit("false")[_val = phx::bind(&makeBool, false)];
    urlProperty = url[_val = phx::bind(&makeUrl, _1)];
    colorProperty = color[_val = phx::bind(&makeColorValue, _1)];
    constantProperty =
        (iter_pos >> constIdentifier)[_val = phx::bind(&StyleGrammar::useConstant, this, _2, _1)];
    stringProperty = identifier[_val = phx::bind(&makeString, _1)];
    // stringProperty takes any identifier, so it comes last, after true/false, url(...) and the
    // colour functions.
    property =
        numericProperty | boolProperty | urlProperty | colorProperty | constantProperty | stringProperty;

    // Statements.
    constantRule = (iter_pos[phx::bind(&StyleGrammar::markAt, this, _1)] >> lit("@define")) > ws >
                   constIdentifier[phx::ref(constant.name) = _1] > ws >
                   property[phx::ref(constant.value) = _1] >
                   eps[phx::bind(&StyleGrammar::defineConstant, this)];
    // The import runs from the action, so the imported text is parsed before the rest of this one.
    importRule = (iter_pos[phx::bind(&StyleGrammar::markAt, this, _1)] >> lit("@import")) > ws >
                 url[phx::bind(&StyleGrammar::import, this, _1)];
    // The line is taken at the declaration's name; a failure later in the declaration reaches
    // kCatchDeclaration.
    declarationRule = (iter_pos[phx::bind(&StyleGrammar::markDeclaration, this, _1)] >>
                       identifier[phx::ref(declaration.name) = _1]) > -ws > lit(':') > -ws >
                      property[phx::bind(&StyleGrammar::setValue, this, _1)] > -ws >
                      eps[phx::bind(&StyleGrammar::addDeclaration, this)];
    properties = declarationRule % semicolon;
    atDeclaration = (constantRule | importRule) > -ws > semicolon;
    // A trailing ';' before '}' is optional; endStyle runs only after the closing brace matched.
    style = (iter_pos[phx::bind(&StyleGrammar::markStatement, this, _1)] >> selectors) > -ws > lit('{') >
            -ws > -properties > -lit(';') > -ws > lit('}') > eps[phx::bind(&StyleGrammar::endStyle, this)];
    statement = style | atDeclaration;
    // Expecting eoi turns any text that is neither whitespace nor a statement into an error that
    // the stylesheet handler recovers from.
    stylesheet = *(ws | statement) > qi::eoi;

    // These names are the tags describe turns into error text.
    eol.name("EOL");
    ws.name("WS");
    semicolon.name(";");
    leftParen.name("(");
    rightParen.name(")");
    identifier.name("Identifier");
    constIdentifier.name("ConstIdentifier");
    string.name("String");
    quotedString.name("QuotedString");
    attribute.name("Attribute");
    typeSelector.name("TypeSelector");
    styleSelector.name("StyleSelector");
    elementSelector.name("ElementSelector");
    attributeSelector.name("AttributeSelector");
    stateSelector.name("StateSelector");
    simpleSelector.name("SimpleSelector");
    selectorRelations.name("SelectorRelations");
    url.name("URL");
    hexColor.name("HexColor");
    color.name("Color");
    numericProperty.name("NumericProperty");
    boolProperty.name("BoolProperty");
    urlProperty.name("URLProperty");
    colorProperty.name("ColorProperty");
    constantProperty.name("ConstantProperty");
    stringProperty.name("StringProperty");
    property.name("Property");
    constantRule.name("Constant");
    importRule.name("Import");
    selector.name("Selector");
    declarationRule.name("Declaration");
    selectors.name("Selectors");
    properties.name("Properties");
    atDeclaration.name("ATDeclaration");
    style.name("Style");
    statement.name("Statement");
    stylesheet.name("Stylesheet");

    // accept resumes after the failing rule as if it had matched, at the position recover chose;
    // retry runs the stylesheet rule again from there.
    qi::on_error<qi::accept>(attributeSelector, ErrorHandler{this, kCatchAttributeSelector});
    qi::on_error<qi::accept>(selector, ErrorHandler{this, kCatchSelector});
    qi::on_error<qi::accept>(declarationRule, ErrorHandler{this, kCatchDeclaration});
    qi::on_error<qi::accept>(style, ErrorHandler{this, kCatchStyle});
    qi::on_error<qi::retry>(stylesheet, ErrorHandler{this, kCatchStylesheet});
}

bool StyleGrammar::parse(Iterator first, Iterator last) {
    // Resetting the counter lets one grammar parse again, since lineAt counts from the last
    // position asked for.
    textEnd = last;
    countedPosition = first;
    countedLine = 1;
    // Without `first == last` a text that stopped early would still count as a match.
    return qi::parse(first, last, *this) && first == last;
}

void StyleGrammar::recover(eCatch where, Iterator& position, Iterator last, Iterator errorPosition,
                           const boost::spirit::info& expected) {
    // The line is taken at the error position, not where the statement began.
    const uint32_t line = lineAt(errorPosition);
    owner.onParseError(line, parserErrorText(line, "Expecting " + describe(expected)));
    switch (where) {
    case kCatchAttributeSelector:
        // The selector goes on after the closing ']', keeping the parts read so far.
        position = skipTo(errorPosition, last, ']', true);
        break;
    case kCatchSelector:
        // Recovery jumps past the next line end, so parsing resumes on the following line.
        position = skipTo(errorPosition, last, '\n', true);
        // The simple selector that broke is dropped; a selector with nothing before it makes no
        // record at all, rather than one that matches every widget.
        simple = SimpleSelector();
        if (chain.empty()) break;
        makeRecord();
        break;
    case kCatchDeclaration:
        // '}' is left unread so the style rule can close the block; the remaining declarations of
        // that block are skipped.
        position = skipTo(errorPosition, last, '}', false);
        declaration = Property();
        break;
    case kCatchStyle:
        // The broken statement ends at its "}"; whatever follows is parsed as usual.
        position = skipTo(errorPosition, last, '}', true);
        // Partial records and declarations of the broken statement are dropped, so it adds nothing
        // to the owner.
        clearStatement();
        break;
    case kCatchStylesheet:
        // Stylesheet-level errors, including text that fits no statement, skip to the next line
        // and the stylesheet rule is retried.
        position = skipTo(errorPosition, last, '\n', true);
        clearStatement();
        break;
    }
}

uint32_t StyleGrammar::lineAt(Iterator position) {
    // Counted from the last position asked for, forwards or backwards.
    auto isCounted = [this](Iterator p) {
        // A "\r\n" pair counts once, at its '\n'; a '\r' counts only when alone, and the textEnd
        // check keeps p[1] inside the text.
        return *p == '\n' || (*p == '\r' && (p + 1 == textEnd || p[1] != '\n'));
    };
    // Example: in "a\r\nb" the 'b' at offset 3 has one counted line end before it, so its line is
    // 2.
    for (; countedPosition < position; ++countedPosition)
        countedLine += isCounted(countedPosition);
    // Walking back uncounts the byte before each step, mirroring the forward loop.
    for (; countedPosition > position; --countedPosition)
        countedLine -= isCounted(countedPosition - 1);
    return countedLine;
}

// Lines are taken where a construct begins, while the parse is there: counting stays linear.
void StyleGrammar::markStatement(Iterator position) {
    statementLine = lineAt(position);
}

void StyleGrammar::markDeclaration(Iterator position) {
    declaration.line = lineAt(position);
}

void StyleGrammar::markAt(Iterator position) {
    atLine = lineAt(position);
}

void StyleGrammar::setType(const std::string& text) {
    // '*' stores an empty type atom.
    simple.type = Atom(text == "*" ? std::string() : text);
}

void StyleGrammar::setStyle(const std::string& text) {
    simple.style = Atom(text);
}

void StyleGrammar::setId(const std::string& text) {
    simple.id = Atom(text);
}

void StyleGrammar::addAttribute() {
    // Keyed by name then rule; a repeat of the same name and operator keeps the later value.
    simple.attributes[pendingAttribute.name][pendingAttribute.rule] = pendingAttribute.value;
}

void StyleGrammar::addState(const StyleParser2::tStateSelector& state) {
    // Names findState does not know are dropped; "!name" stores false for that state.
    const int32_t index = findState(state.name);
    if (index >= 0) simple.states.states[index] = !state.negated;
}

void StyleGrammar::pushSimpleSelector() {
    // An empty simple selector, such as a lone "*", is not pushed, so a bare "*" selector gives a
    // record with default fields.
    if (!simple.isEmpty()) chain.push_back(std::move(simple));
    simple = SimpleSelector();
}

void StyleGrammar::setRelation(uint8_t directParent) {
    // Applies to the selector left of the operator, the last one pushed.
    if (!chain.empty()) chain.back().directParent = directParent;
}

// The last simple selector is the subject; those before it become relations, nearest first.
void StyleGrammar::makeRecord() {
    StyleRecord record;
    if (!chain.empty()) {
        SimpleSelector& subject = chain.back();
        record.type = subject.type;
        record.style = subject.style;
        record.id = subject.id;
        record.attributes = std::move(subject.attributes);
        record.states = subject.states;
        // i runs from size-2 down to 0: for "A::B C" the subject is C and the relations are B
        // (directParent 0) then A (directParent 1). Only the subject's states are carried.
        for (size_t i = chain.size() - 1; i-- > 0;) {
            SimpleSelector& part = chain[i];
            record.relations.push_back(
                {part.type, part.style, part.id, std::move(part.attributes), part.directParent});
        }
    }
    record.source = sourceName;
    // Every record of a statement shares the statement's line.
    record.line = statementLine;
    records.push_back(std::move(record));
    chain.clear();
}

void StyleGrammar::setValue(const tPropertyValue& value) {
    declaration.value = value.value;
    declaration.unit = value.unit;
}

void StyleGrammar::addDeclaration() {
    declarations.push_back(std::move(declaration));
    declaration = Property();
}

void StyleGrammar::endStyle() {
    // A statement whose selectors all failed or whose block is empty is dropped without reaching
    // the owner.
    if (!records.empty() && !declarations.empty())
        owner.addStyle(std::move(records), std::move(declarations));
    records.clear();
    declarations.clear();
}

void StyleGrammar::defineConstant() {
    // The constant is handed to the owner, then reset for the next @define.
    owner.defineConstant(atLine, constant);
    constant = StyleParser2::tConstant();
}

void StyleGrammar::import(const std::string& name) {
    // atLine is that of the "@import" keyword, set by markAt.
    owner.onImport(atLine, name);
}

StyleGrammar::tPropertyValue StyleGrammar::useConstant(const std::string& name, Iterator position) {
    // The value is copied at use time, so a constant must be defined earlier in the text or in an
    // earlier import.
    return owner.useConstant(name, lineAt(position));
}

uint32_t StyleGrammar::makeColor(Iterator position, const std::vector<uint32_t>& numbers, size_t count) {
    // rgb needs three numbers and rgba four; any other count is reported and yields 0.
    if (numbers.size() != count) {
        const uint32_t line = lineAt(position);
        owner.onParseError(line, parserErrorText(line, "invalid color declaration"));
        return 0;
    }
    // Example: rgb(255, 128, 0) gives (0xFF << 24) + 0xFF8000 = 0xFFFF8000; rgba takes alpha from
    // its fourth number.
    const uint32_t alpha = count == 4 ? numbers[3] : 0xFFu;
    return (alpha << 24) + (numbers[0] << 16) + (numbers[1] << 8) + numbers[2];
}

void StyleGrammar::clearStatement() {
    // Resets every piece of statement state, for statements abandoned during recovery.
    simple = SimpleSelector();
    chain.clear();
    records.clear();
    declaration = Property();
    declarations.clear();
    constant = StyleParser2::tConstant();
}

} // namespace Bk::Lum
