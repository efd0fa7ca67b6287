/*
 * Finds toolkit resources either among the program's linked resources or, in development mode,
 * under a "skin" folder, and caches the pictures and fonts made from them. getResourceStream
 * settles the mode on first use through findResourceRoot and turns a name and kind into a stream.
 * loadResource reads a picture from such a stream, and getPictureForScale caches it under its
 * resolved name and properties. getFont caches fonts by their full description. The registry holds
 * the stylesheets, the first built from the built-in rules, and per-widget style records whose
 * default font comes from the container.
 */
#include "lum/src/manager_container.h"

#include <tuple>
#include <utility>

#include <boost/algorithm/string/replace.hpp>

#include "lum/src/init_lum.h"
#include "uia/monolith/src/app_module.h"
#include "uia/monolith/src/picture_loading.h"

namespace Bk::Lum {

namespace {

// Indexed by eKind, so the entries must stay in the order picture, stylesheet, font.
struct ResourceKind {
    const char* folder;
    const char* type;
};
const ResourceKind kResourceKinds[] = {
    {"pictures", "PICTURE"}, {"stylesheets", "STYLESHEET"}, {"fonts", "TTFd"}};

// The picture properties that PictureKey compares, in this order, once the names are equal.
auto propertiesTuple(const Bk::UIA::PictureProperties& p) {
    return std::make_tuple(p.getHasTransparency(), p.getAnimationLayout(), p.getAnimations(),
                           p.getFixedFlags(), p.getFixedTop(), p.getFixedBottom(), p.getFixedLeft(),
                           p.getFixedRight());
}

} // namespace

ResourceRef makeResourceRef(const std::string& name, int32_t size, uint32_t flags) {
    return ResourceRef{name, 0, size, flags, &Bk::UIA::getGlyphCacheRegistry()};
}

ResourceRef makeResourceRef(int32_t resourceId, int32_t size, uint32_t flags) {
    return ResourceRef{std::string(), resourceId, size, flags, &Bk::UIA::getGlyphCacheRegistry()};
}

const ResourceRef& defaultFontSpec() {
    // Made on the first call and shared by every later caller.
    static const ResourceRef description = makeResourceRef(1, 12, 0);
    return description;
}

bool ManagerContainer::FontOrder::operator()(const ResourceRef& a, const ResourceRef& b) const {
    // Lexicographic over all five fields, registry pointer included, so the same font through
    // another registry gets its own cache entry.
    return std::tie(a.name, a.resourceId, a.size, a.flags, a.registry) <
           std::tie(b.name, b.resourceId, b.size, b.flags, b.registry);
}

bool ManagerContainer::PictureKey::operator<(const PictureKey& other) const {
    if (name != other.name) return name < other.name;
    return propertiesTuple(properties) < propertiesTuple(other.properties);
}

// ---- registry --------------------------------------------------------------------------------

ManagerContainer::Registry::Registry(ManagerContainer* container) : container(container) {
    // Made first, so the list's front, which getDefaultEntry returns, is this built-in stylesheet.
    styleSheets.emplace_back();
    styleSheets.back().styleSheet.loadFromString(builtInStyleSheet);
}

StyleData& ManagerContainer::Registry::getStyleData(const StyleWidgetView& widget) {
    // Keyed by the widget's address. An existing record is returned untouched; only a new one gets
    // its widget and default font. The font is null when the default font fails to load.
    auto [found, isNew] = styleData.try_emplace(&widget);
    if (isNew) {
        found->second.widget = &widget;
        found->second.defaultFont = container->getFont(defaultFontSpec()).get();
    }
    return found->second;
}

void ManagerContainer::Registry::eraseStyleData(const StyleWidgetView& widget) {
    styleData.erase(&widget);
}

void ManagerContainer::Registry::forgetWidget(const StyleWidgetView& widget) {
    widget.forgetStyleCandidates();
}

// ---- container -------------------------------------------------------------------------------

ManagerContainer::ManagerContainer() : registry(std::make_unique<Registry>(this)) {}

ManagerContainer::~ManagerContainer() = default;

void ManagerContainer::findResourceRoot() {
    // Linked unless a skin folder is found below; either result replaces the undecided mode, so
    // getResourceStream searches only once.
    resourceMode = kModeLinked;
    if (!isDevelopmentMode()) return;
    const auto trySkin = [this](const std::string& folder) {
        Bk::GP::FilePath skin;
        skin.setDirectory(folder + "skin", true);
        if (!Bk::GP::FilePath::directoryExists(skin)) return false;
        resourceMode = kModeFolder;
        resourceRoot = skin;
        return true;
    };
    // Beside the program first, then in the working directory.
    if (const Bk::UIA::AppModule* module = Bk::UIA::AppModule::getCurrent();
        module && !module->getFilePath().getDirectory(true).empty() &&
        trySkin(module->getFilePath().getDirectory(true)))
        return;
    Bk::GP::FilePath current;
    // Reached only when the module is absent, its directory is empty, or it has no skin folder
    // beside it.
    if (Bk::GP::FilePath::getCurrentDirectory(current)) trySkin(current.getDirectory(true));
}

bool ManagerContainer::openFile(Bk::GP::FileStream& stream, const Bk::GP::FilePath& path) {
    return Bk::GP::openFileStream(stream, path);
}

std::shared_ptr<Bk::GP::Stream> ManagerContainer::getResourceStream(const std::string& name, int32_t kind,
                                                                    bool reportErrors) {
    // Rejects kinds outside the three-entry table before it is indexed.
    if (kind < kPicture || kind > kFont) return nullptr;
    if (resourceMode == kModeUndecided) findResourceRoot();
    const ResourceKind& resourceKind = kResourceKinds[kind];
    if (resourceMode == kModeFolder) {
        // Every slash in the name becomes a backslash. For example, picture "ui/ok.png" is looked
        // for as "ui\ok.png" after the root and "pictures\".
        const std::string path = resourceRoot.wholePath() + resourceKind.folder + "\\" +
                                 boost::algorithm::replace_all_copy(name, "/", "\\");
        auto stream = std::make_shared<Bk::GP::FileStream>();
        if (openFile(*stream, Bk::GP::FilePath(path))) return stream;
        if (reportErrors)
            reportError("Lum::ManagerContainer::getResourceStream - can't find resource: " + path);
        return nullptr;
    }
    const Bk::UIA::AppModule* module = Bk::UIA::AppModule::getCurrent();
    auto stream = std::make_shared<Bk::GP::ResourceStream>();
    // Looks the name up under the kind's type label; without a current module a null instance
    // handle is passed.
    if (stream->openByName(module ? module->getInstanceHandle() : nullptr, name.c_str(), resourceKind.type))
        return stream;
    if (reportErrors)
        reportError("Lum::ManagerContainer::getResourceStream - can't load linked resource " + name);
    return nullptr;
}

std::shared_ptr<const Bk::UIA::Picture>
ManagerContainer::getPictureForScale(const std::string& name, const Bk::UIA::PictureProperties& properties,
                                     float scale) {
    // The key holds the resolved name, so the picture for each scale has its own entry.
    PictureKey key{Bk::UIA::resolvePictureNameForScale(name, scale), properties};
    const auto found = pictureCache.find(key);
    if (found != pictureCache.end()) return found->second;
    // Only a scale of exactly 1.0 reports a missing picture. A failed load is not stored, so the
    // next request tries again.
    std::shared_ptr<const Bk::UIA::Picture> picture = loadResource(key.name, properties, scale == 1.0f);
    if (picture) pictureCache.emplace(std::move(key), picture);
    return picture;
}

std::shared_ptr<const Bk::UIA::Picture>
ManagerContainer::loadResource(const std::string& name, const Bk::UIA::PictureProperties& properties,
                               bool reportErrors) {
    const std::shared_ptr<Bk::GP::Stream> stream = getResourceStream(name, kPicture, reportErrors);
    if (!stream) return nullptr;
    // Picture data is read little-endian.
    stream->setByteOrder(Bk::GP::Stream::kLittleEndian);
    auto picture = std::make_shared<Bk::UIA::Picture>();
    if (!picture->load(stream, true)) return nullptr;
    picture->setAnimationLayout(properties.getAnimationLayout());
    picture->setAnimations(properties.getAnimations());
    picture->setFixedTop(properties.getFixedTop());
    picture->setFixedBottom(properties.getFixedBottom());
    picture->setFixedLeft(properties.getFixedLeft());
    picture->setFixedRight(properties.getFixedRight());
    picture->setFixedVertical(properties.getFixedFlags() & Bk::UIA::PictureProperties::kFixedVertical);
    picture->setFixedHorizontal(properties.getFixedFlags() & Bk::UIA::PictureProperties::kFixedHorizontal);
    picture->findTransparentPatches();
    return picture;
}

std::shared_ptr<Bk::UIA::Font> ManagerContainer::getFont(const ResourceRef& description) {
    // operator[] makes an empty entry on the first request. A failed load leaves it empty, so the
    // next request loads again and the failure returns null.
    std::shared_ptr<Bk::UIA::Font>& cached = fontCache[description];
    if (cached) return cached;
    auto font = std::make_shared<Bk::UIA::Font>();
    bool loaded = false;
    // Read through a resource stream only when the description has a name, no resource id and no
    // kFontFromResource flag; otherwise the font loads from the description alone.
    if (!description.name.empty() && description.resourceId == 0 &&
        !(description.flags & kFontFromResource)) {
        if (const std::shared_ptr<Bk::GP::Stream> stream = getResourceStream(description.name, kFont, true))
            loaded = font->load(description, *stream);
    } else {
        loaded = font->load(description);
    }
    if (loaded) cached = std::move(font);
    return cached;
}

StyleSheet* getDefaultStyleSheet() {
    ManagerContainer* container = getManagerContainer();
    // Null when no container exists, before the toolkit is started or after it is shut down.
    return container ? &container->getRegistry().getDefaultEntry().styleSheet : nullptr;
}

} // namespace Bk::Lum
