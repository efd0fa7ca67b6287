/*
 * Fills LazyPicture's per-scale cache by loading or resampling, and tests a Property for the bare
 * word "no".
 */
#include "lum/src/style_value.h"

#include <utility>

#include "uia/monolith/src/picture.h"

namespace Bk::Lum {

// A null function makes an empty LazyPicture.
LazyPicture::LazyPicture(tFunction function)
    : state(function ? std::make_shared<State>(State{std::move(function), {}}) : nullptr) {}

// The picture is kept under scale 1.0 and other scales are resampled from it.
LazyPicture::LazyPicture(std::shared_ptr<const Bk::UIA::Picture> unitPicture)
    : state(unitPicture ? std::make_shared<State>() : nullptr) {
    if (state) state->pictures.emplace(1.0f, std::move(unitPicture));
}

// Scales are exact float keys, so 1.5 and 1.5001 are kept apart.
std::shared_ptr<const Bk::UIA::Picture> LazyPicture::get(float scale) const {
    if (!state) return nullptr;
    auto& pictures = state->pictures;
    if (auto found = pictures.find(scale); found != pictures.end()) return found->second;
    const auto keep = [&pictures](float at, std::shared_ptr<const Bk::UIA::Picture> picture) {
        if (picture) pictures.emplace(at, picture);
        return picture;
    };
    std::shared_ptr<const Bk::UIA::Picture> unit;
    if (state->function) {
        if (auto made = state->function(scale)) return keep(scale, std::move(made));
        // The loader was just asked for this very scale.
        if (scale == 1.0f) return nullptr;
        // Example: get(2.0) where the loader fails at 2.0 asks it for 1.0, keeps that if made,
        // then keeps a resampled copy at 2.0.
        auto found = pictures.find(1.0f);
        unit = found != pictures.end() ? found->second : keep(1.0f, state->function(1.0f));
    } else if (auto found = pictures.find(1.0f); found != pictures.end()) {
        unit = found->second;
    }
    if (!unit) return nullptr;
    // A null scaled copy is not kept, so the next call tries again.
    return keep(scale, unit->createScaledCopy(scale));
}

// Never calls the loader or resamples.
std::shared_ptr<const Bk::UIA::Picture> LazyPicture::peek(float scale) const {
    if (!state) return nullptr;
    const auto found = state->pictures.find(scale);
    return found != state->pictures.end() ? found->second : nullptr;
}

bool Property::isNo() const {
    const std::string* text = std::get_if<std::string>(&value);
    return unit == kUnitString && text && *text == "no";
}

} // namespace Bk::Lum
