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

// Reads a tool's options, each an "--option value" pair: adds each to `command` as the table
// header records it and hands it to take(option, value). False when an option lacks its value or
// take refuses one.
template <typename Take>
bool read_options(int argc, char** argv, std::string& command, Take take) {
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) return false;
        const std::string option = argv[i], value = argv[i + 1];
        command += recorded_option(option, value);
        if (!take(option, value)) return false;
    }
    return true;
}

inline bool write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
    return bool(f);
}

}  // namespace lumelle::tools
