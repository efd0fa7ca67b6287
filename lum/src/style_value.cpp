#include "lum/src/style_value.h"

#include <utility>

namespace Bk::Lum {

LazyPicture::LazyPicture(tFunction function)
    : state(function ? std::make_shared<State>(State{std::move(function), {}}) : nullptr) {}

std::shared_ptr<const Bk::UIA::Picture> LazyPicture::get(float scale) const {
    if (!state) return nullptr;
    const auto [found, isNew] = state->pictures.try_emplace(scale);
    if (isNew) found->second = state->function(scale);
    return found->second;
}

bool Property::isNo() const {
    const std::string* text = std::get_if<std::string>(&value);
    return unit == kUnitString && text && *text == "no";
}

} // namespace Bk::Lum
