/*
 * Drag movement shifts the view's focus point the opposite way, so the image follows the pointer.
 */
#include "canvas/pp_editing_tool.h"

#include "canvas/pp_image_view.h"

void PPMoveTool::mouseDraggedTo(PPPoint, PPPoint relative) {
    const PPPoint f = view().focusPoint();
    view().setFocusPoint({f.x - relative.x, f.y - relative.y});
}

std::optional<Qt::CursorShape> PPMoveTool::cursor() const {
    return clicking() ? Qt::ClosedHandCursor : Qt::OpenHandCursor;
}
