// A started toolkit with a pane and a small canvas for the widget tests: rules go into the default
// stylesheet, events go through the pane's dispatchEvent, pixels are read from the canvas.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/region.h"
#include "lum/src/canvas.h"
#include "lum/src/init_lum.h"
#include "lum/src/manager_container.h"
#include "lum/src/pane.h"
#include "lum/src/style_sheet.h"
#include "lum/src/widget.h"
#include "style_test_support.h"
#include "uia/monolith/src/event_target.h"

namespace Bk::Lum::Test {

// Starts the toolkit before and shuts it down after every member declared after it.
struct ToolkitStart {
    ToolkitStart() { init(); }
    ~ToolkitStart() { shutdown(); }
    ToolkitStart(const ToolkitStart&) = delete;
    ToolkitStart& operator=(const ToolkitStart&) = delete;
};

class ToolkitTest : public ::testing::Test {
protected:
    static constexpr int32_t kPaneWidth = 200;
    static constexpr int32_t kPaneHeight = 100;

    ToolkitTest() {
        pane.setSize(kPaneWidth, kPaneHeight);
        canvas.setSize(kPaneWidth, kPaneHeight);
    }

    static StyleSheet& defaultSheet() {
        return getManagerContainer()->getRegistry().getDefaultEntry().styleSheet;
    }
    static void loadStyle(const char* text) { defaultSheet().loadFromString(text); }

    // The root goes on the pane, which runs its update passes.
    void attach(const std::shared_ptr<Widget>& root) {
        pane.setRootWidget(root, "root");
        update();
    }
    void update() {
        Bk::GP::Region damage;
        pane.updateWidgets(damage);
    }
    // Updates, then paints the whole root.
    void paintAll() {
        update();
        Bk::GP::Region region;
        pane.paint(canvas, region, kPaintRoot);
    }
    uint32_t pixel(int32_t x, int32_t y) {
        return canvas.getBuffer().getPixels()[y * canvas.getBuffer().getWidth() + x];
    }

    // Mouse events as the window sends them, in pane coordinates.
    void move(int32_t x, int32_t y) {
        Bk::UIA::MouseMoveEventData record{x, y, 0};
        pane.dispatchEvent(Bk::UIA::kEventMouseMove, &record);
    }
    void mouseButton(int32_t x, int32_t y, int32_t which, int32_t action, uint32_t modifiers = 0) {
        Bk::UIA::MouseEventData record{x, y, modifiers, which, action};
        pane.dispatchEvent(Bk::UIA::kEventMouseButton, &record);
    }
    void press(int32_t x, int32_t y, int32_t which = 1) { mouseButton(x, y, which, Bk::UIA::kActionPress); }
    void release(int32_t x, int32_t y, int32_t which = 1) {
        mouseButton(x, y, which, Bk::UIA::kActionRelease);
    }
    void doubleClick(int32_t x, int32_t y) { mouseButton(x, y, 1, Bk::UIA::kActionDoubleClick); }

    TestModule module;
    ErrorLog log;
    ToolkitStart start;
    BackgroundDrawingCanvas canvas;
    Pane pane;
};

} // namespace Bk::Lum::Test
