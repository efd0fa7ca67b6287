// Values of style properties: the typed value with its unit, pictures made on demand per scale,
// and one declaration of a stylesheet.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "common/region.h"
#include "lum/src/atom.h"

namespace Bk::UIA {
class Font;
class Picture;
} // namespace Bk::UIA

namespace Bk::Lum {

// A picture asked for by scale. In order: the picture kept for the scale; the loader's picture
// for the scale; else the 1.0 picture (kept or loaded) resampled. What was made is kept; a failed
// load is not, so it is tried again. Copies share what was made. An empty one yields no picture.
class LazyPicture {
public:
    using tFunction = std::function<std::shared_ptr<const Bk::UIA::Picture>(float scale)>;

    LazyPicture() = default;
    explicit LazyPicture(tFunction function);
    // No loader: other scales resample this picture.
    explicit LazyPicture(std::shared_ptr<const Bk::UIA::Picture> unitPicture);

    std::shared_ptr<const Bk::UIA::Picture> get(float scale) const;
    // The picture already made for the scale, without making it.
    std::shared_ptr<const Bk::UIA::Picture> peek(float scale) const;
    bool hasFunction() const { return state != nullptr; }

private:
    struct State {
        tFunction function;
        std::map<float, std::shared_ptr<const Bk::UIA::Picture>> pictures;
    };
    std::shared_ptr<State> state;
};

// One declaration: its value, the line it stands on, the property's name and the unit.
struct Property {
    enum eUnit : uint8_t {
        kUnitNone = 0,
        kUnitPixels = 1,
        kUnitPercent = 2,
        kUnitBool = 3,
        kUnitUrl = 4,
        kUnitString = 5,
        kUnitColor = 6,
        kUnitFont = 7,
        kUnitPicture = 8,
        kUnitDisplacement = 9,
    };

    // Index 0 is the empty value; colours are unsigned ARGB words.
    using tValue = std::variant<std::monostate, float, uint32_t, int32_t, bool, std::string,
                                const Bk::UIA::Font*, Bk::GP::Point, LazyPicture>;

    tValue value;
    uint32_t line = 0;
    Atom name;
    eUnit unit = kUnitNone;

    // A bare word "no": found as zero by every typed read.
    bool isNo() const;
};

} // namespace Bk::Lum
