// Small helpers shared by the command-line tools.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace lumelle::tools {

// The argument as a POSIX shell reads it back: single-quoted when it holds anything but plain
// path characters.
inline std::string shell_quote(const std::string& v) {
    if (!v.empty() && v.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./=,") ==
                          std::string::npos)
        return v;
    std::string q = "'";
    for (char c : v) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// One option of a tool's command line as the table header records it. The non-face photos' root
// differs from machine to machine, so it is named by the variable the table script sets.
inline std::string recorded_option(const std::string& option, const std::string& value) {
    const char* negRoot = std::getenv("NEG_ROOT");
    const bool root = option == "--negatives-root" && negRoot && value == negRoot;
    return " " + option + " " + (root ? std::string("\"$NEG_ROOT\"") : shell_quote(value));
}

inline bool write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
    return bool(f);
}

}  // namespace lumelle::tools
