// RAII over the C standard input and output that the library's text files and log use.
#pragma once

#include <cstdio>
#include <memory>

struct CFileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// An open C stream, closed when the holder goes away; null when fopen failed.
using CFile = std::unique_ptr<std::FILE, CFileCloser>;
