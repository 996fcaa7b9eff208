// Command-line options of the shape tools: "--name value" pairs and bare flags.
#pragma once

#include <string>

namespace gvs_cli {

// The value after `name`, or empty when the option is not given.
inline std::string argValue(int argc, char** argv, const std::string& name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name) return argv[i + 1];
    return {};
}

inline bool hasFlag(int argc, char** argv, const std::string& name) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] == name) return true;
    return false;
}

}  // namespace gvs_cli
