// lumelle_eye_table: converts a source Haar eye cascade (stumps over two- and three-rectangle
// features) into the eye locators' stored cascade, as a C++ source.
//
//   lumelle_eye_table --source CASCADE.xml[.gz] --name TABLE --out TABLE.cpp [--description TEXT]
#include "cascade_xml.h"
#include "eye_table.h"
#include "haar_convert.h"

#include <cstdio>
#include <fstream>
#include <string>

using namespace lumelle::tools;

int main(int argc, char** argv) {
    std::string source, name, out, description = "Open-eye cascade.";
    std::string command = "build/tools/eyes/lumelle_eye_table";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        command += " " + a + " '" + v + "'";
        if (a == "--source") source = v;
        else if (a == "--name") name = v;
        else if (a == "--out") out = v;
        else if (a == "--description") description = v;
        else return 2;
    }
    if (source.empty() || name.empty() || out.empty()) {
        std::fprintf(stderr, "usage: lumelle_eye_table --source CASCADE.xml[.gz] --name TABLE --out TABLE.cpp\n");
        return 2;
    }
    HaarCascade src;
    HaarConversion conv;
    std::string error;
    if (!read_haar_cascade(source, src, error) || !convert_haar_cascade(src, conv, error)) {
        std::fprintf(stderr, "%s: %s\n", source.c_str(), error.c_str());
        return 1;
    }
    const auto words = write_eye_cascade(conv.cascade);
    std::ofstream f(out, std::ios::binary);
    f << emit_eye_table_source(words, name, description, command);
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("%s: %zu stages, leaf scale %.0f, kinds", name.c_str(), conv.cascade.stages.size(), conv.leafScale);
    for (int k : conv.kindCount) std::printf(" %d", k);
    std::printf(", %zu bytes -> %s\n", 4 * words.size(), out.c_str());
    return 0;
}
