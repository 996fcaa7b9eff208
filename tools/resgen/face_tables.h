// The makeup engine's built-in face-layer templates (cheek, brow, eye shadow, glitter, lip
// tattoo), taken from the shipped template drawings and written as a C++ source file of constant
// tables.
#pragma once

#include <string>

namespace resgen {

// The whole generated source file for src/makeup/tables/face_templates.cpp.
std::string FaceTemplatesSource();

}  // namespace resgen
