// The makeup engine's built-in feature templates (eye region, lips, lip outline), drawn with
// anti-aliased curves through their anchors and written as a C++ source file of constant tables.
#pragma once

#include <string>

namespace resgen {

// The whole generated source file for src/makeup/tables/stand_templates.cpp.
std::string StandTemplatesSource();

}  // namespace resgen
