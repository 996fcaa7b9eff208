// The texts a user reads, by key, from the language's table "Text/<Language>.ini" in the
// resources (section [Strings], one "key=text" a line). A key the table lacks shows as itself.
#pragma once

#include <QString>

#include <filesystem>
#include <string_view>

QString AppText(std::string_view key);
// Reads the table at `path` in place of the shipped English one (tests, other languages).
void LoadAppTextTable(const std::filesystem::path& path);
