// The makeup engine's built-in eye templates (liner, lashes, iris texture, lens, catch light),
// written as a C++ source file of constant tables.
#pragma once

#include <string>

namespace resgen {

// The whole generated source file for src/makeup/tables/stand_eye_templates.cpp.
std::string StandEyeTemplatesSource();

}  // namespace resgen
