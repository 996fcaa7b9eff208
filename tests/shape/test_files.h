// Scratch files for the shape tests: one path per test, removed when the holder goes away.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

class ScratchFile {
public:
    explicit ScratchFile(const std::string& tag) {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // Parameterised test names hold '/', which must not reach the file name.
        std::string name = std::string(info->test_suite_name()) + "_" + info->name() + "_" + tag + "_" +
                           std::to_string(::getpid()) + ".txt";
        std::replace(name.begin(), name.end(), '/', '_');
        path_ = (std::filesystem::temp_directory_path() / ("lumelle_shape_" + name)).string();
        std::remove(path_.c_str());
    }
    ~ScratchFile() { std::remove(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const char* c_str() const { return path_.c_str(); }
    void write(const std::string& text) const { std::ofstream(path_, std::ios::binary) << text; }
    std::string read() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string path_;
};
