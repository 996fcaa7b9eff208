// The application profile "MainIni.plist" and the generic preference store under it.
//
// A profile is an XML property list holding one dictionary of string keys and string values; the
// share dialog keeps its sign-in tokens there, so the file is written atomically with mode 0600.
// A profile that exists but cannot be read is never overwritten: it is moved aside (renamed with
// a ".unreadable" suffix and a time stamp) and the caller is told.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

using PreferenceDict = std::map<std::string, std::string>;

inline constexpr const char* kAppProfileName = "MainIni.plist";

struct ProfileStatus {
    bool ok = true;             // the value was stored (set) or read (get)
    std::string error;          // what went wrong, for the user; empty when nothing did
    std::filesystem::path keptAside;  // where an unreadable profile was moved, if it was
};

// Parses a property-list dictionary of strings. Nothing, with `error` set, for anything else.
std::optional<PreferenceDict> ParsePreferenceDict(const std::string& xml, std::string* error = nullptr);
// The XML text of a dictionary, keys in order.
std::string FormatPreferenceDict(const PreferenceDict& dict);

// The value of `key` in the file at `path`; `fallback` when there is no file (or a folder), the
// key is missing, or the file cannot be read (then `status`, when given, says why).
std::string getPreferenceValue(const std::string& key, const std::string& fallback,
                               const std::filesystem::path& path, ProfileStatus* status = nullptr);

// Sets `key` to `value` in the file at `path`, keeping every other entry, and replaces the file
// atomically (mode 0600). An unreadable existing file is moved aside first (mode 0600) and
// reported. A key or value that is not UTF-8 or holds a control character other than tab, line
// feed and carriage return is refused with an error, and the file is left as it was.
ProfileStatus setPreferenceValue(const std::string& key, const std::string& value,
                                 const std::filesystem::path& path);

// "MainIni.plist" in GetAppProfilePath().
std::filesystem::path AppProfileFile();
// Stores the pair in the application profile; nothing for an empty key.
ProfileStatus saveAppProfile(const std::string& key, const std::string& value);
// The stored value; nothing for a missing key or file, or an unreadable file.
std::optional<std::string> loadAppProfile(const std::string& key, ProfileStatus* status = nullptr);
