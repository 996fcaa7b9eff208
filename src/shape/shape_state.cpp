/*
 * Keeps the library's single ShapeModuleState as a function-local static, created zero-initialised
 * on first call.
 */
#include "shape/shape_state.h"

ShapeModuleState& shapeModuleState() {
    static ShapeModuleState state{};
    return state;
}
