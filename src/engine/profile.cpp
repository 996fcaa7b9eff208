/*
 * Reads and writes single string entries of property-list profile files, rereading the whole file
 * on every call. readDict sorts a path into missing, read or unreadable; the getters treat a
 * missing file as an empty dictionary and report an unreadable one through ProfileStatus.
 * setPreferenceValue checks the key and value first, renames an unreadable file aside under a
 * time-stamped name, then writes the whole dictionary back with mode 0600. The application-profile
 * functions only refuse empty keys and route to AppProfileFile.
 */
#include "engine/profile.h"

#include "engine/app_paths.h"

#include "platform/property_list.h"

#include <ctime>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Profiles are small; anything larger is not one of ours.
constexpr std::size_t kMaxProfileBytes = 4 << 20;

// Missing and Unreadable differ on purpose: a missing file is simply created on set, while an
// unreadable one is moved aside.
enum class FileState { Missing, Read, Unreadable };

FileState readDict(const fs::path& path, PreferenceDict& dict, std::string& error) {
    std::error_code ec;
    // An error from exists counts as missing, and so does a folder.
    if (!fs::exists(path, ec) || fs::is_directory(path, ec)) return FileState::Missing;
    // With an error code, file_size returns the largest value on failure, so a size that cannot be
    // read is reported as too large.
    if (fs::file_size(path, ec) > kMaxProfileBytes) {
        error = "the file is too large to be a profile";
        return FileState::Unreadable;
    }
    const auto bytes = Read_Memory(path);
    if (!bytes) {
        error = "the file cannot be read or is empty";
        return FileState::Unreadable;
    }
    // On failure `dict` is left untouched and `error` holds the parser's reason.
    auto parsed = ParsePreferenceDict(std::string(bytes->begin(), bytes->end()), &error);
    if (!parsed) return FileState::Unreadable;
    dict = std::move(*parsed);
    return FileState::Read;
}

// The UTC stamp has the form YYYYMMDD-HHMMSS, so its precision is one second.
fs::path asideName(const fs::path& path) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    fs::path aside = path;
    aside += std::string(".unreadable-") + stamp;
    return aside;
}

}  // namespace

std::optional<PreferenceDict> ParsePreferenceDict(const std::string& xml, std::string* error) {
    auto parsed = ParsePlistDict(xml, error);
    if (!parsed) return std::nullopt;
    PreferenceDict dict;
    // Each value is turned to text with asText, so the result holds strings only.
    for (auto& [key, value] : *parsed) dict.emplace(key, value.asText());
    return dict;
}

std::string FormatPreferenceDict(const PreferenceDict& dict) {
    PlistDict plist;
    for (const auto& [key, value] : dict) plist.emplace(key, PlistValue::string(value));
    return FormatPlistDict(plist);
}

std::string getPreferenceValue(const std::string& key, const std::string& fallback, const fs::path& path,
                               ProfileStatus* status) {
    PreferenceDict dict;
    std::string error;
    // A missing file leaves `dict` empty, so the key is not found and `fallback` is returned.
    if (readDict(path, dict, error) == FileState::Unreadable) {
        if (status) *status = {false, "The profile " + path.string() + " cannot be read: " + error, {}};
        return fallback;
    }
    const auto it = dict.find(key);
    return it == dict.end() ? fallback : it->second;
}

ProfileStatus setPreferenceValue(const std::string& key, const std::string& value, const fs::path& path) {
    // Refused before anything is read or written: one unstorable entry would make the whole file
    // unreadable.
    if (const auto why = PlistUnstorableReason(key)) return {false, "The profile key cannot be stored: " + *why + ".", {}};
    if (const auto why = PlistUnstorableReason(value))
        return {false, "The value of profile key \"" + key + "\" cannot be stored: " + *why + ".", {}};
    // Starts as ok with no error; moving a file aside adds a message but still counts as stored if
    // the write succeeds.
    ProfileStatus status;
    PreferenceDict dict;
    std::string error;
    if (readDict(path, dict, error) == FileState::Unreadable) {
        // Never overwrite what we cannot read: it may hold the user's sign-ins.
        const fs::path aside = asideName(path);
        std::error_code ec;
        // If the rename fails, nothing is written and the unreadable file stays in place.
        fs::rename(path, aside, ec);
        if (ec) {
            return {false, "The profile " + path.string() + " cannot be read (" + error +
                               ") and could not be set aside: " + ec.message(), {}};
        }
        // It may hold sign-in tokens: only the user may read it, whatever mode it had.
        fs::permissions(aside, fs::perms::owner_read | fs::perms::owner_write, ec);
        status.error = "The profile " + path.string() + " could not be read (" + error + "); it was kept as " +
                       aside.string() + ".";
        status.keptAside = aside;
        // The new file then holds only the key being set.
        dict.clear();
    }
    dict[key] = value;
    const std::string text = FormatPreferenceDict(dict);
    if (!Write_Memory(path, text.data(), text.size(), 0600)) {
        status.ok = false;
        // Appends to a move-aside message rather than replacing it.
        if (!status.error.empty()) status.error += " ";
        status.error += "The profile " + path.string() + " could not be written.";
    }
    return status;
}

fs::path AppProfileFile() { return GetAppProfilePath() / kAppProfileName; }

ProfileStatus saveAppProfile(const std::string& key, const std::string& value) {
    if (key.empty()) return {false, "No profile key given.", {}};
    return setPreferenceValue(key, value, AppProfileFile());
}

// Unlike getPreferenceValue, a missing key or file is told apart from a stored empty value by
// returning nothing.
std::optional<std::string> loadAppProfile(const std::string& key, ProfileStatus* status) {
    if (key.empty()) return std::nullopt;
    PreferenceDict dict;
    std::string error;
    const fs::path path = AppProfileFile();
    if (readDict(path, dict, error) == FileState::Unreadable) {
        if (status) *status = {false, "The profile " + path.string() + " cannot be read: " + error, {}};
        return std::nullopt;
    }
    const auto it = dict.find(key);
    if (it == dict.end()) return std::nullopt;
    return it->second;
}
