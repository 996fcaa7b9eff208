/*
 * Looks up texts by key in an INI table cached in a function-local optional; an empty value or a
 * missing key returns the key itself.
 */
#include "app/app_texts.h"

#include "engine/app_paths.h"
#include "engine/ini_helper.h"

#include <optional>
#include <string>

namespace {
std::optional<std::string>& table() {
    static std::optional<std::string> content;
    return content;
}
}  // namespace

void LoadAppTextTable(const std::filesystem::path& path) {
    IniFileContent file = LoadIniContent(path);
    // A failed load stores an empty table, which still counts as loaded, so the file is not read
    // again and every key shows as itself.
    table() = file.status == IniLoadStatus::Ok ? std::move(file.content) : std::string();
}

QString AppText(std::string_view key) {
    if (!table()) LoadAppTextTable(GetFullFileName("Text", "English.ini"));
    if (auto value = IniValue(*table(), "Strings", key); value && !value->empty()) {
        return QString::fromUtf8(value->data(), qsizetype(value->size()));
    }
    return QString::fromUtf8(key.data(), qsizetype(key.size()));
}
