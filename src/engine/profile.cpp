#include "engine/profile.h"

#include "engine/app_paths.h"

#include <expat.h>

#include <ctime>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Profiles are small; anything larger is not one of ours.
constexpr std::size_t kMaxProfileBytes = 4 << 20;

struct ParseState {
    PreferenceDict dict;
    std::vector<std::string> path;  // open elements
    std::string text;
    std::optional<std::string> pendingKey;
    std::string error;
    bool sawDict = false;

    void fail(std::string why) {
        if (error.empty()) error = std::move(why);
    }
};

bool isValueElement(const std::string& name) {
    return name == "string" || name == "integer" || name == "real" || name == "date" || name == "true" ||
           name == "false";
}

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char**) {
    auto& s = *static_cast<ParseState*>(user);
    const std::string n = name;
    const std::size_t depth = s.path.size();
    if (depth == 0 && n != "plist") s.fail("the file is not a property list");
    else if (depth == 1 && n != "dict") s.fail("the property list does not hold a dictionary");
    else if (depth == 1 && s.sawDict) s.fail("the property list holds more than one dictionary");
    else if (depth == 2 && n != "key" && !isValueElement(n)) s.fail("unsupported value <" + n + ">");
    else if (depth >= 3) s.fail("nested values are not supported");
    if (depth == 1) s.sawDict = true;
    s.path.push_back(n);
    s.text.clear();
}

void XMLCALL onEnd(void* user, const XML_Char*) {
    auto& s = *static_cast<ParseState*>(user);
    if (s.path.size() == 3) {
        const std::string& n = s.path.back();
        if (n == "key") {
            if (s.pendingKey) s.fail("key \"" + *s.pendingKey + "\" has no value");
            s.pendingKey = s.text;
        } else {
            if (!s.pendingKey) s.fail("a value without a key");
            else s.dict[*s.pendingKey] = n == "true" ? "1" : n == "false" ? "0" : s.text;
            s.pendingKey.reset();
        }
    }
    if (s.path.size() == 2 && s.pendingKey) s.fail("key \"" + *s.pendingKey + "\" has no value");
    s.path.pop_back();
    s.text.clear();
}

void XMLCALL onText(void* user, const XML_Char* text, int len) {
    auto& s = *static_cast<ParseState*>(user);
    s.text.append(text, std::size_t(len));
}

void appendEscaped(std::string& out, const std::string& text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            // A reader folds a bare carriage return into a line feed: written as a reference it
            // reads back as itself.
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
}

// Why `text` cannot be stored in a property list, or nothing when it can: it must be UTF-8 and
// hold no control character other than tab, line feed and carriage return.
std::optional<std::string> unstorableReason(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned c = p[i];
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return "it holds a control character";
            ++i;
            continue;
        }
        // Lead byte: the length of the sequence and the smallest code point it may carry.
        std::size_t len;
        unsigned cp, min;
        if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
        else return "it is not UTF-8 text";
        if (n - i < len) return "it is not UTF-8 text";
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return "it is not UTF-8 text";
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
            return "it is not UTF-8 text";
        i += len;
    }
    return std::nullopt;
}

enum class FileState { Missing, Read, Unreadable };

FileState readDict(const fs::path& path, PreferenceDict& dict, std::string& error) {
    std::error_code ec;
    if (!fs::exists(path, ec) || fs::is_directory(path, ec)) return FileState::Missing;
    if (fs::file_size(path, ec) > kMaxProfileBytes) {
        error = "the file is too large to be a profile";
        return FileState::Unreadable;
    }
    const auto bytes = Read_Memory(path);
    if (!bytes) {
        error = "the file cannot be read or is empty";
        return FileState::Unreadable;
    }
    auto parsed = ParsePreferenceDict(std::string(bytes->begin(), bytes->end()), &error);
    if (!parsed) return FileState::Unreadable;
    dict = std::move(*parsed);
    return FileState::Read;
}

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
    ParseState state;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (parser == nullptr) {
        if (error) *error = "out of memory";
        return std::nullopt;
    }
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    const bool parsed = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
    if (!parsed) {
        state.fail(std::string("XML error at line ") + std::to_string(XML_GetCurrentLineNumber(parser)) + ": " +
                   XML_ErrorString(XML_GetErrorCode(parser)));
    }
    XML_ParserFree(parser);
    if (state.error.empty() && !state.sawDict) state.fail("the property list does not hold a dictionary");
    if (!state.error.empty()) {
        if (error) *error = state.error;
        return std::nullopt;
    }
    return std::move(state.dict);
}

std::string FormatPreferenceDict(const PreferenceDict& dict) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (const auto& [key, value] : dict) {
        out += "\t<key>";
        appendEscaped(out, key);
        out += "</key>\n\t<string>";
        appendEscaped(out, value);
        out += "</string>\n";
    }
    out += "</dict>\n</plist>\n";
    return out;
}

std::string getPreferenceValue(const std::string& key, const std::string& fallback, const fs::path& path,
                               ProfileStatus* status) {
    PreferenceDict dict;
    std::string error;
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
    if (const auto why = unstorableReason(key)) return {false, "The profile key cannot be stored: " + *why + ".", {}};
    if (const auto why = unstorableReason(value))
        return {false, "The value of profile key \"" + key + "\" cannot be stored: " + *why + ".", {}};
    ProfileStatus status;
    PreferenceDict dict;
    std::string error;
    if (readDict(path, dict, error) == FileState::Unreadable) {
        // Never overwrite what we cannot read: it may hold the user's sign-ins.
        const fs::path aside = asideName(path);
        std::error_code ec;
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
        dict.clear();
    }
    dict[key] = value;
    const std::string text = FormatPreferenceDict(dict);
    if (!Write_Memory(path, text.data(), text.size(), 0600)) {
        status.ok = false;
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
