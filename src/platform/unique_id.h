// Fresh random identifiers.
#pragma once

#include <string>

// A fresh random (version 4) UUID in its 36-character textual form (uppercase hex, hyphens).
std::string NewUniqueId();
