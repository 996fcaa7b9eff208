// The ini engine behind style files, recommended-colour files and the style browser's titles.
//
// The dialect, exactly (the shipped files rely on it):
// - Content is the file's bytes up to the first 0xFF or NUL byte, at most kIniMaxContent bytes.
// - A section header is a "[" at the start of the content or right after "\n" or "\r"; its name
//   runs to the next "]". A requested section matches every header whose name BEGINS with it
//   ("Eye" matches "[EyeBrow]"); a section may be split over several matching headers.
// - A section's lines start at the first non-blank byte after "]" (so "[S] K=1" holds K) and end
//   at the next header. Lines end at "\n" or "\r"; a line starting with ";" is a comment; a line
//   without "=" is ignored. A key is everything before the line's first "=", spaces included; the
//   value is everything after it up to the line end. Nothing is trimmed.
// - A key line answers a request only when its key equals the requested key byte for byte, so a
//   "Color=" line never answers (nor is overwritten by) a request for "Color_0" or "ColorNum".
// - A write replaces the value of the key in place, keeping every other byte; a missing key is
//   inserted as the first line of the last matching section; a missing section is appended as
//   "\n[S]\nK=V\n" ("[S]\nK=V\n" for an empty file). Every write replaces the file atomically
//   (a temporary file in the same folder, then rename) and keeps its permission bits; a write
//   that fails leaves the old file exactly as it was.
// Every call loads and parses the whole file again; nothing is cached.
#pragma once

#include "platform/mtypes.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kIniBufferSize = 16384;               // the design's working buffer
inline constexpr std::size_t kIniMaxContent = kIniBufferSize - 1;  // content bytes that fit it
inline constexpr std::size_t kIniNameSize = 260;                   // section and file name buffers

// Byte positions in the content found by one parse; -1 where not found.
struct IniLocation {
    long sectionStart = -1;  // first byte of the last matching header's name
    long sectionBody = -1;   // first non-blank byte after that header's "]"
    long keyStart = -1;
    long keyEnd = -1;        // last byte of the key
    long valueStart = -1;    // byte after "="
    long valueEnd = -1;      // the line end, exclusive
};

enum class IniLoadStatus {
    Ok,          // content read
    Missing,     // no such file: reads give defaults, a write creates it
    TooLarge,    // more than kIniMaxContent bytes of content: refused
    Unreadable,  // exists but cannot be opened or read (a folder, no permission, an I/O error)
};

struct IniFileContent {
    IniLoadStatus status = IniLoadStatus::Missing;
    std::string content;  // without the terminating byte
    bool cut = false;     // a 0xFF or NUL byte ended the content before the end of the file
};

// Reads a file's content by the rules above.
IniFileContent LoadIniContent(const std::filesystem::path& path);

// How a requested section meets the headers: by the prefix rule above, or (for files of
// Lumelle's own, where "[FaceBookOld]" must not lend its keys to "FaceBook") only headers whose
// whole name, up to their "]", equals it.
enum class IniSectionMatch { Prefix, Exact };

// Finds `key` in `section` of `content`. True when found; `out` always receives what was found.
// An empty section or key finds nothing.
bool FindIniKey(std::string_view content, std::string_view section, std::string_view key, IniLocation& out,
                IniSectionMatch match = IniSectionMatch::Prefix);

// The value of `key` in `section`, or nothing.
std::optional<std::string_view> IniValue(std::string_view content, std::string_view section, std::string_view key,
                                         IniSectionMatch match = IniSectionMatch::Prefix);

// True when `content` holds a header of `section` (closed by "]" for an exact match).
bool IniHasSection(std::string_view content, std::string_view section, IniSectionMatch match = IniSectionMatch::Prefix);

// Applies one write to `content` in memory by the rules above. False, `content` unchanged, when a
// name is empty or would break the file's structure (a section with "]" or a line end, a key with
// "=" or a line end or starting with ";" or "["), the value holds a line end, the result would
// not fit kIniMaxContent, or the key would not read back (a header without "]" swallows what
// follows it).
bool EditIniContent(std::string& content, std::string_view section, std::string_view key, std::string_view value);

// Replaces the file with `content` atomically, keeping the old file's permission bits (0644 for a
// new file). False, the old file untouched, on any failure.
bool StoreIniContent(const std::filesystem::path& path, std::string_view content);

// The C library's atoi reading of a value (leading blanks, an optional sign, decimal digits up to
// the first other byte; 0 without digits), saturated at the 32-bit limits instead of overflowing.
// `clean`, when given, is set when the text is exactly an optional sign and digits.
MInt32 IniAtoi(std::string_view text, bool* clean = nullptr);

// The ini engine's classic interface. All text is zero-terminated bytes.
class CIniHelper {
public:
    explicit CIniHelper(const char* fileName);
    virtual ~CIniHelper() = default;

    // 1 and the content (zero-terminated, `*size` bytes before the zero) in `buffer`, which must
    // hold kIniBufferSize bytes; 0 and size 0 when the file is missing, unreadable or too large.
    static int load_ini_file(const char* path, char* buffer, int* size);
    // 1 when the key was found in a matching section, else 0; the six positions as in IniLocation.
    static int parse_file(const char* section, const char* key, const char* content, int* sectionStart,
                          int* sectionBody, int* keyStart, int* keyEnd, int* valueStart, int* valueEnd);
    // 1 and the value (cut to size - 1 bytes, terminated) in `dest`; otherwise 0 and `def`, when
    // given, cut to size - 1 bytes and terminated. 0 for a null or empty name, null `dest` or
    // path, or a size below 1.
    static int read_profile_string(const char* section, const char* key, char* dest, int size, const char* def,
                                   const char* path);
    // IniAtoi of the value's first 31 bytes, or `def` when the key is not found.
    static int read_profile_int(const char* section, const char* key, int def, const char* path);
    // 1 when the file was rewritten with the value, else 0 (bad arguments, a file that exists but
    // cannot be read whole, a result beyond the size limit, or a failed write).
    static int write_profile_string(const char* section, const char* key, const char* value, const char* path);

    static int newline(char c) { return c == '\n' || c == '\r'; }
    static int end_of_string(char c) { return c == '\0'; }
    static int left_barce(char c) { return c == '['; }
    static int right_brace(char c) { return c == ']'; }

    // Copies the name (cut to 259 bytes) as the object's section and returns it.
    const char* setSection(const char* name);
    const char* getSection() const { return section_.c_str(); }
    const char* getFileName() const { return fileName_.c_str(); }
    int write(const char* key, const char* text);
    int write(const char* key, int value);
    // The value (at most 4095 bytes) or `def` in `out` (which the caller sizes for 4096 bytes).
    int readStr(const char* key, const char* def, char* out);
    int readInt(const char* key, int def);
    // Counts the file's section headers and keeps their names (at most kMaxSections, each cut
    // to 259 bytes); 0 when the file cannot be loaded.
    int getTotalSection();
    const std::vector<std::string>& sectionNames() const { return sectionNames_; }

    static constexpr std::size_t kMaxSections = 256;

private:
    std::string fileName_;
    std::string section_;
    std::vector<std::string> sectionNames_;
};

// The private-profile functions.
// IniAtoi of the value, or `def`.
int GetPrivateProfileInt(const char* section, const char* key, int def, const char* path);
// 1 and the value in `dest` (cut to size - 1 bytes), or 0 and `def` (empty when null) in `dest`.
int GetPrivateProfileString(const char* section, const char* key, const char* def, char* dest, int size,
                            const char* path);
// 1 when the file was rewritten with "%d" of the value, else 0.
int WritePrivateProfileInt(const char* section, const char* key, int value, const char* path);
// 1 when the file was rewritten with the value, else 0.
int WritePrivateProfileString(const char* section, const char* key, const char* value, const char* path);
