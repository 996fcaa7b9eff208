// Editing tools: what the canvas view does with the mouse. The view owns one tool at a time,
// hands it every press, release, double click and movement in view pixels (device pixels, the
// movement since the last event), asks it for a cursor and lets it draw over the image.
// PPEditingTool does nothing; PPMoveTool pans the view by dragging.
#pragma once

#include "canvas/pp_geometry.h"

#include <Qt>
#include <optional>

class PPImageView;
class QOpenGLFunctions_2_1;

class PPEditingTool {
public:
    explicit PPEditingTool(PPImageView& view) : view_(view) {}
    virtual ~PPEditingTool() = default;
    PPEditingTool(const PPEditingTool&) = delete;
    PPEditingTool& operator=(const PPEditingTool&) = delete;

    // The tool was set on the view / taken off it.
    virtual void begin() {}
    virtual void end() {}

    virtual void mouseDownAt(PPPoint) { clicking_ = true; }
    virtual void mouseUpAt(PPPoint) { clicking_ = false; }
    virtual void mouseDoubleClickedAt(PPPoint) { clicking_ = true; }
    virtual void mouseMovedTo(PPPoint, PPPoint /*relative*/) {}
    virtual void mouseDraggedTo(PPPoint, PPPoint /*relative*/) {}

    // The cursor over the view's active area; none leaves the cursor as it is.
    virtual std::optional<Qt::CursorShape> cursor() const { return std::nullopt; }
    // Draws over the image, in view pixels, with the view's context current.
    virtual void draw(QOpenGLFunctions_2_1&) {}

    bool clicking() const { return clicking_; }
    PPImageView& view() const { return view_; }

private:
    PPImageView& view_;
    bool clicking_ = false;
};

// Dragging moves the image with the pointer, as far as the view's clamping lets it.
class PPMoveTool : public PPEditingTool {
public:
    using PPEditingTool::PPEditingTool;
    void mouseDraggedTo(PPPoint point, PPPoint relative) override;
    // Closed hand while a button is down, open hand otherwise.
    std::optional<Qt::CursorShape> cursor() const override;
};
