// A widget for the core tests: it fills its rectangle with its colour, writes what reaches it
// (mouse, wheel, keys, timers, passes) into a journal shared by a test's widgets, and counts its
// layouts, updates, damage collections and geometry notifications.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lum/src/canvas.h"
#include "lum/src/widget.h"
#include "uia/monolith/src/event_target.h"

namespace Bk::Lum::Test {

// Overrides either append a line to the borrowed journal or bump a counter, then run the matching
// optional hook. This lets a test see both the order of calls across several probes and how many
// times each happened.
class Probe : public WidgetTemplate<Probe> {
public:
    // The journal is not owned and may be null, in which case nothing is recorded. className is
    // what getClass reports, so stylesheet selectors can target probes by a chosen class.
    explicit Probe(std::string name, std::vector<std::string>* journal = nullptr,
                   std::string className = "Probe")
        : name(std::move(name)), className(std::move(className)), journal(journal) {}

    static std::shared_ptr<Probe> make(const std::string& name, std::vector<std::string>* journal = nullptr,
                                       const std::string& className = "Probe") {
        return std::make_shared<Probe>(name, journal, className);
    }

    std::string getClass() const override { return className; }

    // The journal line carries the pass number, for example "a paint1". A colour of 0 paints
    // nothing, and the fill covers the probe's own rectangle from (0, 0). onPaintDo runs after the
    // fill.
    void paint(PaintContext& context) override {
        note("paint" + std::to_string(context.pass));
        if (colour) context.canvas.fillRect({0, 0, width, height}, colour);
        if (onPaintDo) onPaintDo();
    }
    // When relayoutInLayout is set, the probe invalidates itself during its own layout, asking for
    // another layout from inside one.
    void layout() override {
        ++layouts;
        if (relayoutInLayout) invalidate();
        if (onLayoutDo) onLayoutDo();
    }
    void onChildrenUpdated() override { ++updates; }
    // Each call is counted and the result still comes from the Widget base, so counting does not
    // change update behaviour.
    int32_t getUpdateMode(Bk::GP::Region& scratch, uint32_t mask) override {
        ++updateModeAsks;
        return Widget::getUpdateMode(scratch, mask);
    }
    void onGeometryChanged() override {
        ++geometryChanges;
        if (onGeometryDo) onGeometryDo();
    }
    void onAttachedChanged(bool attached) override {
        if (onAttachedDo) onAttachedDo(attached);
    }
    void onShownChanged(bool shown) override { note(shown ? "shown" : "hidden"); }
    // claimsEverything claims points even outside the probe; claims alone claims only points
    // inside it.
    bool claimsPoint(bool inside, const Bk::GP::Point&) override {
        return claimsEverything || (claims && inside);
    }
    // The entry reads "type@x,y", with x and y taken from the event data.
    void handleMouseEvent(uint32_t type, const void* data) override {
        const auto& at = *static_cast<const Bk::UIA::MouseMoveEventData*>(data);
        note(std::to_string(type) + "@" + std::to_string(at.x) + "," + std::to_string(at.y));
    }
    void handleWheelEvent(const WheelEventData& record) override {
        note("wheel " + std::to_string(record.steps) + "@" + std::to_string(record.x) + "," +
             std::to_string(record.y));
        // With passWheelUp set, the wheel also goes to the base Widget handling after it is
        // journalled.
        if (passWheelUp) Widget::handleWheelEvent(record);
    }
    bool handleKeyEvent(uint32_t type, void*) override {
        note("key " + std::to_string(type));
        if (onKeyDo) onKeyDo();
        // The result is whatever takesKeys is set to, so a test decides how the key call reports
        // back.
        return takesKeys;
    }
    void onTimer() override {
        note("timer");
        if (onTimerDo) onTimerDo();
    }
    void onInputChanged() override { note("input changed"); }

    void setZ(int32_t z) { zIndex = z; }
    void setFlagBits(uint32_t bits, bool on) { setFlag(bits, on); }

    std::string name;
    std::string className;
    std::vector<std::string>* journal;
    uint32_t colour = 0;
    int32_t layouts = 0;
    int32_t updates = 0;
    int32_t updateModeAsks = 0;
    int32_t geometryChanges = 0;
    bool relayoutInLayout = false;
    bool claims = false;
    bool claimsEverything = false;
    bool takesKeys = false;
    bool passWheelUp = false;
    std::function<void()> onTimerDo;
    std::function<void()> onLayoutDo;
    std::function<void()> onKeyDo;
    std::function<void()> onPaintDo;
    std::function<void()> onGeometryDo;
    std::function<void(bool)> onAttachedDo;

private:
    // Each entry is the probe's name, a blank and the event, so one journal shared by several
    // probes still shows who received what.
    void note(const std::string& what) {
        if (journal) journal->push_back(name + " " + what);
    }
};

} // namespace Bk::Lum::Test
