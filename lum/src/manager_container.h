// The toolkit's resource container: pictures, stylesheets and fonts found by name in the linked
// resources or, in development mode, in a "skin" folder; the picture and font caches; and the
// style registry with the stylesheets and every styled widget's cached paint values.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "common/file_path.h"
#include "common/stream.h"
#include "lum/src/style.h"
#include "lum/src/style_sheet.h"
#include "uia/monolith/src/font.h"
#include "uia/monolith/src/picture.h"

namespace Bk::Lum {

// A font description: a name, or a linked font resource id, with size and flags.
using ResourceRef = Bk::UIA::FontDescription;

// Flag of a description: load the linked font resource even though a name is given.
inline constexpr uint32_t kFontFromResource = 0x8;

ResourceRef makeResourceRef(const std::string& name, int32_t size, uint32_t flags);
ResourceRef makeResourceRef(int32_t resourceId, int32_t size, uint32_t flags);
// Linked font 1 at 12 pixels, no flags.
const ResourceRef& defaultFontSpec();

class ManagerContainer {
public:
    enum eKind : int32_t { kPicture = 0, kStyleSheet = 1, kFont = 2 };
    enum eResourceMode : int32_t { kModeUndecided = 0, kModeLinked = 1, kModeFolder = 2 };

    class Registry {
    public:
        struct StyleSheetEntry {
            std::string name;
            StyleSheet styleSheet;
        };

        // Makes the default stylesheet from the built-in rules.
        explicit Registry(ManagerContainer* container);
        Registry(const Registry&) = delete;
        Registry& operator=(const Registry&) = delete;

        // Made on first use; the record stays in place until it is erased.
        StyleData& getStyleData(const StyleWidgetView& widget);
        void eraseStyleData(const StyleWidgetView& widget);
        // Drops the widget's candidate lists from every stylesheet.
        void forgetWidget(const StyleWidgetView& widget);

        // The first entry: the stylesheet of every pane without one of its own.
        StyleSheetEntry& getDefaultEntry() { return styleSheets.front(); }

    private:
        ManagerContainer* container;
        std::list<StyleSheetEntry> styleSheets;
        std::map<const StyleWidgetView*, StyleData> styleData;
    };

    ManagerContainer();
    ManagerContainer(const ManagerContainer&) = delete;
    ManagerContainer& operator=(const ManagerContainer&) = delete;
    ~ManagerContainer();

    Registry& getRegistry() { return *registry; }

    // Empty on failure, reported when asked to.
    std::shared_ptr<Bk::GP::Stream> getResourceStream(const std::string& name, int32_t kind,
                                                      bool reportErrors);
    std::shared_ptr<Bk::GP::Stream> getResourceStream(const std::string& name) {
        return getResourceStream(name, kStyleSheet, true);
    }
    void findResourceRoot();
    // A file, or an item inside a container file when the path has a subpath.
    static bool openFile(Bk::GP::FileStream& stream, const Bk::GP::FilePath& path);
    int32_t getResourceMode() const { return resourceMode; }
    const Bk::GP::FilePath& getResourceRoot() const { return resourceRoot; }

    // The "@2x" picture for scales other than 1.0. Missing pictures are reported only at 1.0 and
    // are not cached.
    std::shared_ptr<const Bk::UIA::Picture>
    getPictureForScale(const std::string& name, const Bk::UIA::PictureProperties& properties, float scale);
    std::shared_ptr<const Bk::UIA::Picture>
    loadResource(const std::string& name, const Bk::UIA::PictureProperties& properties, bool reportErrors);
    // Null when the font cannot be had; a failed load is tried again on the next request.
    std::shared_ptr<Bk::UIA::Font> getFont(const ResourceRef& description);

private:
    struct FontOrder {
        bool operator()(const ResourceRef& a, const ResourceRef& b) const;
    };
    struct PictureKey {
        std::string name;
        Bk::UIA::PictureProperties properties;
        bool operator<(const PictureKey& other) const;
    };

    std::unique_ptr<Registry> registry;
    int32_t resourceMode = kModeUndecided;
    Bk::GP::FilePath resourceRoot;
    std::map<ResourceRef, std::shared_ptr<Bk::UIA::Font>, FontOrder> fontCache;
    std::map<PictureKey, std::shared_ptr<const Bk::UIA::Picture>> pictureCache;
};

// The registry's default stylesheet; null while the toolkit is not started.
StyleSheet* getDefaultStyleSheet();

} // namespace Bk::Lum
