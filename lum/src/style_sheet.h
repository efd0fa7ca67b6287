// A stylesheet's rules: per property name, the entries in precedence order, and per widget the
// entries whose selector can match it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/stream.h"
#include "lum/src/atom.h"
#include "lum/src/style.h"

namespace Bk::Lum {

class StyleParser2;

class StyleSheet {
public:
    using tEntries = std::vector<StyleEntry>;
    // Valid until the next list is asked for the same widget.
    using tCandidates = std::span<const StyleEntry* const>;

    StyleSheet() = default;
    // Candidate lists point into the entries.
    StyleSheet(const StyleSheet&) = delete;
    StyleSheet& operator=(const StyleSheet&) = delete;

    // The stylesheet resource of that name. Rules change only when it was found and parsed.
    void load(const std::string& name);
    void loadFromString(const char* text);
    // Replaces the rules with those of the parser's statements.
    void buildRules(StyleParser2& parser);

    // A stream of a stylesheet resource, for loads and imports; empty when there is none.
    std::shared_ptr<Bk::GP::Stream> getResourceStream(const std::string& name) const;

    // The entries for the name whose selector matches the widget leaving attribute conditions
    // aside, in precedence order; kept with the widget until it is forgotten or the rules change.
    tCandidates getCandidates(const StyleWidgetView& widget, Atom name);
    void forgetWidget(const StyleWidgetView& widget);
    // Every widget's lists of this stylesheet become stale.
    void clearCandidateCache();

    const std::map<Atom, tEntries>& getEntries() const { return entries; }
    const tEntries* findEntries(Atom name) const;
    const std::set<std::string>& getImportNames() const { return importNames; }

private:
    std::map<Atom, tEntries> entries;
    std::set<std::string> importNames;
    // Tells the widgets' lists of these rules from those of earlier rules or other stylesheets.
    uint64_t generation = newGeneration();

    static uint64_t newGeneration();
};

// What the toolkit's default stylesheet holds before the application names its own.
extern const char* const builtInStyleSheet;

} // namespace Bk::Lum
