/*
 * Builds a stylesheet's rules from parsed statements and gives each widget the entries that can
 * apply to it. load and loadFromString parse text with StyleParser2, then buildRules feeds each
 * statement's declarations to a StatementLook. The look gathers font, picture and displacement
 * declarations into derived properties ("picture", "dye-mask-picture", "picture-displacement",
 * "text-displacement", "font"). Every entry is staged per property name by selector specificity.
 * getCandidates keeps, in the widget's own cache, the matching entries per name. The generation
 * number, renewed by every load, marks those cached lists stale.
 */
#include "lum/src/style_sheet.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <utility>

#include "lum/src/init_lum.h"
#include "lum/src/manager_container.h"
#include "lum/src/style_parser.h"
#include "uia/monolith/src/picture.h"

namespace Bk::Lum {

// Every widget gets a grey background, a darker border and a black foreground. The down and over
// states change only the background, and Bar gets a dark one.
const char* const builtInStyleSheet = R"(* {
    background-color: rgb(192, 192, 192);
    background-border-color: rgb(128, 128, 128);
    foreground-color: rgb(0, 0, 0);
}
*:down {
    background-color: rgb(176, 176, 176);
}
*:over {
    background-color: rgb(208, 208, 208);
}
Bar {
    background-color: rgb(32, 32, 32);
    /* margin: 2; spacing: 2; */
}
)";

namespace {

// What the declarations of one statement say about its font, pictures and displacements.
struct StatementLook {
    // Starts as the default spec; buildRules compares against it to tell whether any font
    // declaration changed it.
    ResourceRef font = defaultFontSpec();
    // Set only by font-family; makes buildRules add kFontFromResource to the flags.
    bool fontFamily = false;
    // Geometry for the image and for the dye mask; the fixed declarations change both alike.
    Bk::UIA::PictureProperties pictureProperties;
    Bk::UIA::PictureProperties maskProperties;
    // An empty string means the declaration said "no"; nullopt means there was no usable
    // declaration at all.
    std::optional<std::string> pictureName;
    std::optional<std::string> maskName;
    // Set by the first relative declaration; the axis not given stays 0.
    std::optional<Bk::GP::Point> pictureDisplacement;
    std::optional<Bk::GP::Point> textDisplacement;

    // Declarations of an unknown name or of the wrong type leave the look as it is; buildRules
    // still adds them as entries.
    void apply(const Property& declaration);
};

// A picture name given as url(...), or the word "no" for none.
std::optional<std::string> pictureNameOf(const Property& declaration) {
    // "url(x)" gives x and the word "no" gives an empty name; anything else gives nullopt, so an
    // earlier name stands.
    const std::string* text = std::get_if<std::string>(&declaration.value);
    if (text && declaration.unit == Property::kUnitUrl) return *text;
    if (declaration.isNo()) return std::string();
    return std::nullopt;
}

// Each branch assigns, so a later declaration of the same statement overrides an earlier one.
void StatementLook::apply(const Property& declaration) {
    const std::string& name = declaration.name.str();
    const Property::eUnit unit = declaration.unit;
    const std::string* text = std::get_if<std::string>(&declaration.value);
    const bool* flag = std::get_if<bool>(&declaration.value);
    // Sizes, margins and displacements are whole numbers of no unit or "px".
    const int32_t* number = unit == Property::kUnitNone || unit == Property::kUnitPixels
                                ? std::get_if<int32_t>(&declaration.value)
                                : nullptr;
    // Resource ids and animation counts take only unitless numbers; "px" is refused for them.
    const int32_t* plainNumber = unit == Property::kUnitNone ? number : nullptr;
    // The clamped value serves the fixed and relative declarations; font-size takes the number
    // unclamped.
    const int32_t geometry = number ? clampStyleGeometry(*number) : 0;
    // Applies one change to the picture's and the mask's properties alike.
    auto bothPictures = [this](auto&& change) {
        change(pictureProperties);
        change(maskProperties);
    };

    if (name == "font-size" && number) {
        font.size = *number;
    } else if (name == "font-hinting" && flag && unit == Property::kUnitBool) {
        // true sets the hinting bit and false clears it, leaving the other flags.
        font.flags = *flag ? font.flags | Bk::UIA::FontDescription::kHinting
                           : font.flags & ~Bk::UIA::FontDescription::kHinting;
    } else if (name == "font-style" && text && unit == Property::kUnitString) {
        // The parsed bits are ORed in, so two font-style declarations combine and none clears a
        // bit.
        font.flags |= parseFontStyle(*text);
    } else if (name == "font-resid" && plainNumber) {
        font.resourceId = *plainNumber;
    } else if (name == "font-name" && text && unit == Property::kUnitUrl) {
        font.name = *text;
    } else if (name == "font-family" && text && unit == Property::kUnitString) {
        // Both font-name and font-family set the name; only font-family marks it as a family.
        font.name = *text;
        fontFamily = true;
    } else if (name == "image") {
        // A value that is neither a url nor "no" keeps the name from before.
        if (std::optional<std::string> named = pictureNameOf(declaration)) pictureName = std::move(named);
    } else if (name == "dye-mask") {
        if (std::optional<std::string> named = pictureNameOf(declaration)) maskName = std::move(named);
    } else if (name == "animations" && plainNumber) {
        pictureProperties.setAnimations(static_cast<uint32_t>(*plainNumber));
    } else if (name == "dye-mask-animations" && plainNumber) {
        maskProperties.setAnimations(static_cast<uint32_t>(*plainNumber));
    } else if (name == "fixed" && number) {
        // Example: "fixed: 4" sets all four edges of both pictures to 4 and fixes both axes.
        bothPictures([n = geometry](Bk::UIA::PictureProperties& p) {
            p.setFixedTop(n);
            p.setFixedBottom(n);
            p.setFixedLeft(n);
            p.setFixedRight(n);
            p.setFixedVertical(true);
            p.setFixedHorizontal(true);
        });
    } else if (name == "fixed-top" && number) {
        bothPictures([n = geometry](Bk::UIA::PictureProperties& p) {
            p.setFixedTop(n);
            p.setFixedVertical(true);
        });
    } else if (name == "fixed-bottom" && number) {
        bothPictures([n = geometry](Bk::UIA::PictureProperties& p) {
            p.setFixedBottom(n);
            p.setFixedVertical(true);
        });
    } else if (name == "fixed-left" && number) {
        bothPictures([n = geometry](Bk::UIA::PictureProperties& p) {
            p.setFixedLeft(n);
            p.setFixedHorizontal(true);
        });
    } else if (name == "fixed-right" && number) {
        bothPictures([n = geometry](Bk::UIA::PictureProperties& p) {
            p.setFixedRight(n);
            p.setFixedHorizontal(true);
        });
    } else if (name == "relative-left" && number) {
        // value_or keeps the other axis: relative-left 3 then relative-top 5 gives {3, 5}.
        pictureDisplacement = pictureDisplacement.value_or(Bk::GP::Point{});
        pictureDisplacement->x = geometry;
    } else if (name == "relative-top" && number) {
        pictureDisplacement = pictureDisplacement.value_or(Bk::GP::Point{});
        pictureDisplacement->y = geometry;
    } else if (name == "foreground-relative-left" && number) {
        textDisplacement = textDisplacement.value_or(Bk::GP::Point{});
        textDisplacement->x = geometry;
    } else if (name == "foreground-relative-top" && number) {
        textDisplacement = textDisplacement.value_or(Bk::GP::Point{});
        textDisplacement->y = geometry;
    }
}

// An empty name gives an empty LazyPicture, which yields no picture. Otherwise the loader captures
// the name and properties by value and asks the manager container only when a scale is requested,
// yielding null when there is no container.
LazyPicture makeLazyPicture(const std::string& name, const Bk::UIA::PictureProperties& properties) {
    if (name.empty()) return LazyPicture();
    return LazyPicture([name, properties](float scale) -> std::shared_ptr<const Bk::UIA::Picture> {
        ManagerContainer* container = getManagerContainer();
        return container ? container->getPictureForScale(name, properties, scale) : nullptr;
    });
}

// The font is resolved now, while the rules are built; null when there is no manager container.
const Bk::UIA::Font* makeFont(const ResourceRef& description) {
    ManagerContainer* container = getManagerContainer();
    return container ? container->getFont(description).get() : nullptr;
}

} // namespace

// A missing resource or a failed parse leaves the old rules in place.
void StyleSheet::load(const std::string& name) {
    if (const std::shared_ptr<Bk::GP::Stream> stream = getResourceStream(name)) {
        StyleParser2 parser(this);
        if (parser.parseStream(stream, name)) buildRules(parser);
    }
    // Runs whether or not the rules changed, so every widget rebuilds its lists on its next
    // getCandidates.
    clearCandidateCache();
}

void StyleSheet::loadFromString(const char* text) {
    StyleParser2 parser(this);
    if (parser.parse(text)) buildRules(parser);
    clearCandidateCache();
}

std::shared_ptr<Bk::GP::Stream> StyleSheet::getResourceStream(const std::string& name) const {
    ManagerContainer* container = getManagerContainer();
    return container ? container->getResourceStream(name) : nullptr;
}

void StyleSheet::buildRules(StyleParser2& parser) {
    // Per property name, highest specificity first; equal ones keep the order they came in.
    std::map<Atom, std::multimap<uint32_t, StyleEntry, std::greater<uint32_t>>> staging;
    // add stores one entry per record of the statement, so "A, B { x: 1 }" gives two entries, each
    // with its own selector's specificity. The multimap keeps equal keys in insertion order, so of
    // equal specificity an earlier statement comes first.
    for (const StyleParser2::tStatement& statement : parser.getStatements()) {
        auto add = [&](const Property& declaration) {
            for (const StyleRecord& record : statement.records)
                staging[declaration.name].emplace(Selector::specificity(record),
                                                  StyleEntry{record, declaration});
        };
        // Derived properties carry the line of the statement's first record.
        auto made = [&](const char* name, Property::tValue value, Property::eUnit unit) {
            add(Property{std::move(value), statement.records.front().line, Atom(name), unit});
        };

        StatementLook look;
        // Each declaration is added as written as well as being fed to the look.
        for (const Property& declaration : statement.declarations) {
            look.apply(declaration);
            add(declaration);
        }

        if (look.pictureName)
            made("picture", makeLazyPicture(*look.pictureName, look.pictureProperties),
                 Property::kUnitPicture);
        if (look.maskName)
            made("dye-mask-picture", makeLazyPicture(*look.maskName, look.maskProperties),
                 Property::kUnitPicture);
        if (look.pictureDisplacement)
            made("picture-displacement", *look.pictureDisplacement, Property::kUnitDisplacement);
        if (look.textDisplacement)
            made("text-displacement", *look.textDisplacement, Property::kUnitDisplacement);

        const ResourceRef& byDefault = defaultFontSpec();
        // A named font is made from the name, size and flags. Without a name, a font is made only
        // when the id, size or flags differ from the default. A statement with no font
        // declarations therefore adds no "font" entry.
        if (!look.font.name.empty()) {
            const uint32_t flags = look.font.flags | (look.fontFamily ? kFontFromResource : 0);
            made("font", makeFont(makeResourceRef(look.font.name, look.font.size, flags)),
                 Property::kUnitFont);
        } else if (look.font.resourceId != byDefault.resourceId || look.font.size != byDefault.size ||
                   look.font.flags != byDefault.flags) {
            made("font", makeFont(makeResourceRef(look.font.resourceId, look.font.size, look.font.flags)),
                 Property::kUnitFont);
        }
    }

    // The old rules are dropped wholesale, even names the new sheet does not mention.
    entries.clear();
    for (auto& [name, ordered] : staging) {
        tEntries& list = entries[name];
        list.reserve(ordered.size());
        // Extracting from the front moves the entries out highest specificity first, so each list
        // ends in precedence order.
        while (!ordered.empty())
            list.push_back(std::move(ordered.extract(ordered.begin()).mapped()));
    }
    // Replaces the imported names as well.
    importNames = parser.getImportedNames();
}

// Counts for the whole process and starts at 1. Being atomic, it gives every stylesheet and every
// clear a distinct number even across threads.
uint64_t StyleSheet::newGeneration() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

void StyleSheet::clearCandidateCache() {
    generation = newGeneration();
}

StyleSheet::tCandidates StyleSheet::getCandidates(const StyleWidgetView& widget, Atom name) {
    StyleWidgetView::CandidateCache& cache = widget.candidates;
    // A cache left by another stylesheet, or by earlier rules of this one, is dropped whole before
    // use.
    if (cache.styleSheet != this || cache.generation != generation) {
        widget.forgetStyleCandidates();
        cache.styleSheet = this;
        cache.generation = generation;
    }
    // The widget's lists are kept sorted by name, so a binary search finds the one asked for.
    auto found = std::lower_bound(cache.lists.begin(), cache.lists.end(), name,
                                  [](const auto& list, Atom wanted) { return list.name < wanted; });
    if (found == cache.lists.end() || found->name != name) {
        // On a miss, matching entries are appended to the shared pool in precedence order. The
        // list records where its run starts and how long it is. An empty run is stored too, so the
        // name is not matched again.
        StyleWidgetView::CandidateCache::List list{name, static_cast<uint32_t>(cache.pool.size()), 0};
        if (const tEntries* entries = findEntries(name)) {
            for (const StyleEntry& entry : *entries) {
                if (Selector::matches(entry.record, widget, false)) cache.pool.push_back(&entry);
            }
        }
        list.count = static_cast<uint32_t>(cache.pool.size() - list.start);
        // Inserting at the search position keeps the lists sorted.
        found = cache.lists.insert(found, list);
    }
    // The span points into the pool, so a later miss that grows the pool can move it.
    return {cache.pool.data() + found->start, found->count};
}

void StyleSheet::forgetWidget(const StyleWidgetView& widget) {
    // A widget whose cache belongs to another stylesheet is left alone.
    if (widget.candidates.styleSheet == this) widget.forgetStyleCandidates();
}

const StyleSheet::tEntries* StyleSheet::findEntries(Atom name) const {
    const auto found = entries.find(name);
    // Null when no entry has this property name.
    return found == entries.end() ? nullptr : &found->second;
}

} // namespace Bk::Lum
