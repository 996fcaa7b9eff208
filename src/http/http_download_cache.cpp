/*
 * Keeps HTTP answers on disk as two files per URL, a property-list header file and a body file,
 * named by an MD5 key of the URL and placed in a session or a permanent store under the storage
 * path. storeResponseForRequest checks status, policy and cache headers, removes the old entry,
 * writes the body and then the headers. Lookups go through pathToFile, and storedHeadersForURL
 * counts a hit only when both files exist and the body is not shorter than its stored length.
 * canUseCachedDataForRequest and isCachedDataCurrentForRequest decide by policy bits, validators
 * and the stored expiry. A recursive mutex guards the settings and storage path, so locked methods
 * can call each other.
 */
#include "http/http_download_cache.h"

#include "http/http_text.h"
#include "platform/app_dirs.h"
#include "platform/digest.h"
#include "platform/file_io.h"
#include "platform/http_message.h"
#include "platform/unique_id.h"

#include <algorithm>
#include <cmath>

namespace fs = std::filesystem;

namespace {

// Folder names under the storage path; pathToFile searches the session store before the permanent
// one.
constexpr const char* kSessionStore = "SessionStore";
constexpr const char* kPermanentStore = "PermanentStore";
constexpr const char* kHeaderExtension = "cachedheaders";

// The record carries the cache's error domain, the numeric code, the name from the header's table
// and a reason naming the path; its last field stays empty.
ErrorPtr cacheError(int code, const char* name, std::string reason) {
    auto e = std::make_shared<ErrorRecord>(ErrorRecord{HttpDownloadCacheErrorDomain, code, name, std::move(reason), {}});
    return e;
}

// The form an expiry takes in a header file: fractional seconds since 1970, compared against the
// current time in the same form.
double secondsSince1970(HttpDate date) { return std::chrono::duration<double>(date.time_since_epoch()).count(); }

std::optional<std::string> headerValue(const HttpHeaders& headers, const char* name) {
    const auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

// A field of a stored header dictionary, whatever the case its name was stored in.
const PlistValue* storedField(const PlistDict& dict, std::string_view name) {
    // A linear scan, because stored names keep the case the server sent, e.g. "ETag" matches a
    // lookup for "Etag".
    for (const auto& [key, value] : dict)
        if (HeaderNameEquals(key, name)) return &value;
    return nullptr;
}

// Sets a field of a header dictionary, replacing it in whatever case its name was stored;
// nothing for `value` removes it.
void setField(PlistDict& dict, std::string_view name, std::optional<PlistValue> value) {
    // Every case variant is removed first, so "content-length" and "Content-Length" cannot both
    // remain; the new entry takes the spelling of `name`.
    std::erase_if(dict, [&](const auto& entry) { return HeaderNameEquals(entry.first, name); });
    if (value) dict.emplace(std::string(name), std::move(*value));
}

// Copies `from` over `to` through a temporary file beside it and a rename: a crash leaves the
// old file or the new one, never half of one.
bool copyFileAtomically(const fs::path& from, const fs::path& to) {
    fs::path temporary = to;
    // Eight characters of a fresh id keep two copies to the same target from sharing a temporary
    // file.
    temporary += ".tmp-" + NewUniqueId().substr(0, 8);
    std::error_code ec;
    // A failed copy may leave a partial temporary file, which is removed so the store holds no
    // stray files.
    if (!fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, ec) || ec) {
        fs::remove(temporary, ec);
        return false;
    }
    // The rename replaces `to` in one step; on failure the temporary file is removed and `to`
    // keeps its old content.
    fs::rename(temporary, to, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

}  // namespace

// The static mutex makes the first creation happen once across threads. A failed setStoragePath
// leaves `shared` empty, so a later call tries again.
std::shared_ptr<HttpDownloadCache> HttpDownloadCache::sharedCache(ErrorPtr* error) {
    static std::mutex lock;
    static std::shared_ptr<HttpDownloadCache> shared;
    std::lock_guard guard(lock);
    if (!shared) {
        auto cache = std::make_shared<HttpDownloadCache>();
        std::error_code ec;
        fs::create_directories(AppCacheDir(), ec);  // the cache's own folder is made without parents
        if (ErrorPtr e = cache->setStoragePath(AppCacheDir() / "HttpRequestCache")) {
            if (error) *error = e;
            return nullptr;
        }
        shared = std::move(cache);
    }
    return shared;
}

std::string HttpDownloadCache::keyForURL(const Url& url) {
    std::string text = url.str();
    if (text.empty()) return {};
    if (text.back() == '/') text.pop_back();
    const auto md5 = digest::md5(digest::bytes(text));
    std::string key = digest::hex(md5);
    std::transform(key.begin(), key.end(), key.begin(), [](char c) { return char(std::toupper(static_cast<unsigned char>(c))); });
    return key;
}

// Only the last path segment counts, so dots in folder names are ignored. Examples:
// "/img/logo.PNG" gives "PNG" with its case kept; "/dir.d/file" has no dot and gives "html";
// "/file." has an empty extension and gives "html".
std::string HttpDownloadCache::bodyExtensionForURL(const Url& url) {
    const std::string& path = url.path();
    const std::size_t slash = path.rfind('/');
    const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return "html";
    const std::string_view ext = name.substr(dot + 1);
    // Only a short run of letters and digits names the file: nothing a URL carries can steer it
    // elsewhere.
    const bool plain = !ext.empty() && ext.size() <= 10 && std::all_of(ext.begin(), ext.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
    if (!plain) return "html";
    // Compared lower-cased, so "/index.PHP" also gives "html".
    static constexpr const char* kScripts[] = {"asp", "aspx", "jsp", "php", "rb", "py", "pl", "cgi"};
    const std::string lower = AsciiLower(ext);
    if (std::any_of(std::begin(kScripts), std::end(kScripts), [&](const char* s) { return lower == s; })) return "html";
    return std::string(ext);
}

// Reads the response's header fields; it does not look at the request's own headers.
bool HttpDownloadCache::serverAllowsResponseCachingForRequest(HttpRequest& request) {
    const HttpHeaders headers = request.responseHeaders();
    if (const auto control = headerValue(headers, "Cache-Control")) {
        // A list of directives: any of them may forbid it, wherever it stands.
        std::string_view rest = *control;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            // Each comma-separated item is trimmed and lower-cased, so " No-Store" matches. A
            // directive with an argument is cut at "=", so `no-cache="Set-Cookie"` counts as
            // no-cache.
            std::string directive = AsciiLower(TrimWhitespace(rest.substr(0, comma)));
            if (const std::size_t eq = directive.find('='); eq != std::string::npos) directive = std::string(TrimWhitespace(directive.substr(0, eq)));
            if (directive == "no-store" || directive == "no-cache") return false;
            // Without a further comma the rest is emptied, which ends the loop after the last
            // item.
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    if (const auto pragma = headerValue(headers, "Pragma")) {
        std::string_view rest = *pragma;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            if (AsciiLower(TrimWhitespace(rest.substr(0, comma))) == "no-cache") return false;
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    return true;
}

// ---------------------------------------------------------------- settings

int HttpDownloadCache::defaultCachePolicy() const {
    std::lock_guard lock(accessLock_);
    return defaultCachePolicy_;
}

void HttpDownloadCache::setDefaultCachePolicy(int policy) {
    std::lock_guard lock(accessLock_);
    // 0 is stored as AskServerIfModifiedWhenStale (4), so this getter never returns 0.
    defaultCachePolicy_ = policy == 0 ? HttpAskServerIfModifiedWhenStaleCachePolicy : policy;
}

bool HttpDownloadCache::shouldRespectCacheControlHeaders() const {
    std::lock_guard lock(accessLock_);
    return shouldRespectCacheControlHeaders_;
}

void HttpDownloadCache::setShouldRespectCacheControlHeaders(bool respect) {
    std::lock_guard lock(accessLock_);
    shouldRespectCacheControlHeaders_ = respect;
}

fs::path HttpDownloadCache::storagePath() const {
    std::lock_guard lock(accessLock_);
    return storagePath_;
}

ErrorPtr HttpDownloadCache::setStoragePath(const fs::path& path) {
    std::lock_guard lock(accessLock_);
    // Empties the session store at the old path. An empty old path makes this a no-op, and the
    // recursive mutex lets it lock again here.
    clearCachedResponsesForStoragePolicy(HttpCacheForSessionDurationCacheStoragePolicy);
    // If any check below fails, the path stays empty, and the path and lookup methods then return
    // nothing.
    storagePath_.clear();  // until the new folders stand
    // The root comes first because create_directory makes only one level and the two stores sit
    // inside it.
    for (const fs::path& dir : {path, path / kSessionStore, path / kPermanentStore}) {
        std::error_code ec;
        const auto status = fs::status(dir, ec);
        if (fs::exists(status) && !fs::is_directory(status)) {
            return cacheError(HttpCacheFileExistsAtCachePath, "FileExistsAtCachePath",
                              "Cannot create a directory for the cache at '" + dir.string() + "', because a file already exists");
        }
        if (!fs::exists(status)) {
            // The result is checked by is_directory rather than by the create call's error, so a
            // folder that already stands counts as success.
            fs::create_directory(dir, ec);
            if (!fs::is_directory(dir, ec)) {
                return cacheError(HttpCacheFailedToCreateCacheDirectory, "FailedToCreateCacheDirectory",
                                  "Failed to create a directory for the cache at '" + dir.string() + "'");
            }
        }
    }
    storagePath_ = path;
    // The path is already set when this runs, so a failure to empty the new session store is
    // returned with the path in place.
    return clearCachedResponsesForStoragePolicy(HttpCacheForSessionDurationCacheStoragePolicy);
}

// ---------------------------------------------------------------- files

std::optional<fs::path> HttpDownloadCache::pathToFile(const std::string& fileName) const {
    std::lock_guard lock(accessLock_);
    if (storagePath_.empty()) return std::nullopt;
    std::error_code ec;
    for (const char* store : {kSessionStore, kPermanentStore}) {
        fs::path candidate = storagePath_ / store / fileName;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> HttpDownloadCache::pathToCachedResponseHeadersForURL(const Url& url) {
    const std::string key = keyForURL(url);
    if (key.empty()) return std::nullopt;
    return pathToFile(key + "." + kHeaderExtension);
}

std::optional<fs::path> HttpDownloadCache::pathToCachedResponseDataForURL(const Url& url) {
    const std::string key = keyForURL(url);
    if (key.empty()) return std::nullopt;
    return pathToFile(key + "." + bodyExtensionForURL(url));
}

std::optional<fs::path> HttpDownloadCache::pathToStoreCachedResponseHeadersForRequest(HttpRequest& request) {
    std::lock_guard lock(accessLock_);
    const std::string key = keyForURL(request.url());
    if (storagePath_.empty() || key.empty()) return std::nullopt;
    // Storage policy 0 goes to the session store; any other value goes to the permanent store.
    const char* store = request.cacheStoragePolicy() == HttpCacheForSessionDurationCacheStoragePolicy ? kSessionStore : kPermanentStore;
    return storagePath_ / store / (key + "." + kHeaderExtension);
}

std::optional<fs::path> HttpDownloadCache::pathToStoreCachedResponseDataForRequest(HttpRequest& request) {
    std::lock_guard lock(accessLock_);
    const Url url = request.url();
    const std::string key = keyForURL(url);
    if (storagePath_.empty() || key.empty()) return std::nullopt;
    const char* store = request.cacheStoragePolicy() == HttpCacheForSessionDurationCacheStoragePolicy ? kSessionStore : kPermanentStore;
    return storagePath_ / store / (key + "." + bodyExtensionForURL(url));
}

std::optional<PlistDict> HttpDownloadCache::readHeaderFile(const fs::path& path) const {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // The size is checked before reading, so an empty file or one over 1 MiB is a miss without
    // being loaded.
    if (ec || size == 0 || size > kMaxHeaderFileBytes) return std::nullopt;
    const auto bytes = Read_Memory(path);
    if (!bytes) return std::nullopt;
    auto dict = ParsePlistDict(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    // Ours always carry the status; a file without one (or with a garbled one) is not ours.
    if (!dict) return std::nullopt;
    const auto it = dict->find(kStatusCodeKey);
    // asInteger gives nothing for a non-integer value, e.g. a status stored as text, and that
    // counts as not ours.
    if (it == dict->end() || !it->second.asInteger()) return std::nullopt;
    return dict;
}

bool HttpDownloadCache::writeHeaderFile(const fs::path& path, const PlistDict& dict) const {
    const std::string text = FormatPlistDict(dict);
    if (text.size() > kMaxHeaderFileBytes) return false;  // it would read back as a miss
    return Write_Memory(path, text.data(), text.size());
}

std::optional<PlistDict> HttpDownloadCache::storedHeadersForURL(const Url& url) const {
    std::lock_guard lock(accessLock_);
    const std::string key = keyForURL(url);
    if (key.empty()) return std::nullopt;
    // Both names come from the same key, and the body's extension comes from the URL, so a URL
    // whose extension maps to a different file misses.
    const auto headers = pathToFile(key + "." + kHeaderExtension);
    const auto body = pathToFile(key + "." + bodyExtensionForURL(url));
    if (!headers || !body) return std::nullopt;
    auto dict = readHeaderFile(*headers);
    if (!dict) return std::nullopt;
    // A body cut short (a full disk, a crash while it was written) is no copy of the answer.
    if (const PlistValue* length = storedField(*dict, "Content-Length")) {
        // An unparsable length passes the check, and a body longer than the stored length is
        // accepted. Example: stored "1000" with a 600-byte body is a miss.
        const auto stored = ParseContentLength(length->asText());
        std::error_code ec;
        const auto size = fs::file_size(*body, ec);
        if (ec || (stored && size < *stored)) return std::nullopt;
    }
    return dict;
}

std::optional<PlistDict> HttpDownloadCache::cachedResponseHeadersForURL(const Url& url) { return storedHeadersForURL(url); }

std::optional<std::string> HttpDownloadCache::cachedResponseDataForURL(const Url& url) {
    std::lock_guard lock(accessLock_);
    const auto path = pathToCachedResponseDataForURL(url);
    if (!path) return std::nullopt;
    std::error_code ec;
    // An empty body file is a hit with an empty string and is not read. Only the body file is
    // consulted, not the headers.
    if (fs::file_size(*path, ec) == 0 && !ec) return std::string();
    const auto bytes = Read_Memory(*path);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// ---------------------------------------------------------------- storing

std::optional<HttpDate> HttpDownloadCache::expiryDateForRequest(HttpRequest& request, double maxAge) {
    // The expiry comes from the response headers, `maxAge` and the current time;
    // ExpiryDateForResponse may find none.
    return ExpiryDateForResponse(request.responseHeaders(), maxAge, std::chrono::system_clock::now());
}

void HttpDownloadCache::storeResponseForRequest(HttpRequest& request, double maxAge) {
    std::lock_guard lock(accessLock_);
    const int status = request.responseStatusCode();
    // A failed request, one without response headers, or one whose policy has the do-not-write bit
    // stores nothing.
    if (request.error() || !request.haveResponseHeaders() || (request.cachePolicy() & HttpDoNotWriteToCacheCachePolicy)) return;
    // Only 200 and the redirect statuses 301, 302, 303 and 307 are kept; a 304 is handled by
    // updateExpiryForRequest instead.
    if (status != 200 && status != 301 && status != 302 && status != 303 && status != 307) return;
    if (shouldRespectCacheControlHeaders_ && !serverAllowsResponseCachingForRequest(request)) return;
    const auto headerPath = pathToStoreCachedResponseHeadersForRequest(request);
    const auto dataPath = pathToStoreCachedResponseDataForRequest(request);
    if (!headerPath || !dataPath) return;

    PlistDict dict;
    // Every header value is stored as a string under the name the server sent.
    for (const auto& [name, value] : request.responseHeaders()) dict[name] = PlistValue::string(value);
    if (request.isResponseCompressed()) setField(dict, "Content-Encoding", std::nullopt);  // the body is kept inflated
    // Expires is written only when one is known, so isCachedDataCurrentForRequest later treats the
    // entry as stale when respecting cache headers.
    if (const auto expiry = expiryDateForRequest(request, maxAge)) dict[kExpiresKey] = PlistValue::real(secondsSince1970(*expiry));
    dict[kStatusCodeKey] = PlistValue::integer(status);

    // A body that does not inflate is no answer to keep (the request fails with it).
    const std::string& destination = request.downloadDestinationPath();
    std::optional<std::string> body;
    // With a download destination the body stays in that file; otherwise a missing body returns
    // before the old entry is touched.
    if (destination.empty() && !(body = request.responseData())) return;

    // The old entry goes first, wherever it is, so a crash between the two writes leaves a body
    // without headers (a miss), never new headers over an old body.
    removeCachedDataForURL(request.url());
    bool stored;
    if (body) {
        stored = Write_Memory(*dataPath, body->data(), body->size());
        // Example: 400 gzip bytes inflating to 1500 store "1500", so the length check in
        // storedHeadersForURL compares against the inflated file.
        if (request.isResponseCompressed()) setField(dict, "Content-Length", PlistValue::string(std::to_string(body->size())));
    } else {
        // The caller's file stays where it is: the store gets a copy.
        stored = fs::path(destination) == *dataPath || copyFileAtomically(destination, *dataPath);
        std::error_code ec;
        const auto size = fs::file_size(*dataPath, ec);
        if (!ec && request.isResponseCompressed()) setField(dict, "Content-Length", PlistValue::string(std::to_string(size)));
    }
    // Headers are written only after the body is stored. If their write fails, the body is removed
    // too, which leaves a plain miss.
    if (stored && !writeHeaderFile(*headerPath, dict)) {
        std::error_code ec;
        fs::remove(*dataPath, ec);
    }
}

// Only the Expires entry changes; the other stored fields stay. Without a header file or a known
// expiry, the old expiry remains.
void HttpDownloadCache::updateExpiryForRequest(HttpRequest& request, double maxAge) {
    std::lock_guard lock(accessLock_);
    const auto path = pathToCachedResponseHeadersForURL(request.url());
    if (!path) return;
    auto dict = readHeaderFile(*path);
    if (!dict) return;
    const auto expiry = expiryDateForRequest(request, maxAge);
    if (!expiry) return;
    (*dict)[kExpiresKey] = PlistValue::real(secondsSince1970(*expiry));
    writeHeaderFile(*path, *dict);
}

// ---------------------------------------------------------------- answering

bool HttpDownloadCache::canUseCachedDataForRequest(HttpRequest& request) {
    const int policy = request.cachePolicy();
    // The do-not-read bit wins over every other bit.
    if (policy & HttpDoNotReadFromCacheCachePolicy) return false;
    // "Cache only" answers from a stored copy or not at all: the request fails when there is
    // none, rather than finishing with nothing.
    if (!storedHeadersForURL(request.url())) return false;
    // Either bit accepts any stored copy, however old.
    if (policy & (HttpDontLoadCachePolicy | HttpOnlyLoadIfNotCachedCachePolicy)) return true;
    // The fallback bit applies only once the request has finished.
    if (request.complete() && (policy & HttpFallbackToCacheIfLoadFailsCachePolicy)) return true;
    // Without either ask-server bit no further case applies, so the cache does not answer.
    if (!(policy & (HttpAskServerIfModifiedWhenStaleCachePolicy | HttpAskServerIfModifiedCachePolicy))) return false;
    // Policy 8 alone refuses before the server has answered, so the validators are sent first;
    // after a 304, isCachedDataCurrentForRequest accepts the copy.
    if ((policy & HttpAskServerIfModifiedCachePolicy) && !(policy & HttpAskServerIfModifiedWhenStaleCachePolicy) &&
        !request.haveResponseHeaders())
        return false;
    return isCachedDataCurrentForRequest(request);
}

bool HttpDownloadCache::isCachedDataCurrentForRequest(HttpRequest& request) {
    std::lock_guard lock(accessLock_);
    const auto stored = storedHeadersForURL(request.url());
    if (!stored) return false;
    // A 304 makes the copy current whatever its stored expiry says.
    if (request.haveResponseHeaders() && request.responseStatusCode() == 304) return true;
    if (request.haveResponseHeaders() && request.complete()) {
        // The server's copy must be ours: the same validators, each present on both sides.
        const HttpHeaders fresh = request.responseHeaders();
        // Both validators must appear on both sides and match as text; a server that sends only an
        // Etag makes the copy not current.
        for (const char* name : {"Etag", "Last-Modified"}) {
            const PlistValue* mine = storedField(*stored, name);
            const auto theirs = headerValue(fresh, name);
            if (!mine || !theirs || mine->asText() != *theirs) return false;
        }
    }
    // When cache headers are ignored, a stored copy that passed the checks above is current.
    if (!shouldRespectCacheControlHeaders_) return true;
    const PlistValue* expires = storedField(*stored, kExpiresKey);
    const auto when = expires ? expires->asReal() : std::nullopt;
    // A missing or non-real Expires counts as stale; an expiry equal to the current second is
    // still current.
    return when && *when >= secondsSince1970(std::chrono::system_clock::now());
}

// ---------------------------------------------------------------- removing

void HttpDownloadCache::removeCachedDataForURL(const Url& url) {
    std::lock_guard lock(accessLock_);
    if (storagePath_.empty()) return;
    std::error_code ec;
    // Each path comes from pathToFile, so only the first store holding each file loses it in one
    // call.
    if (const auto p = pathToCachedResponseHeadersForURL(url)) fs::remove(*p, ec);
    if (const auto p = pathToCachedResponseDataForURL(url)) fs::remove(*p, ec);
}

void HttpDownloadCache::removeCachedDataForRequest(HttpRequest& request) { removeCachedDataForURL(request.url()); }

ErrorPtr HttpDownloadCache::clearCachedResponsesForStoragePolicy(int storagePolicy) {
    std::lock_guard lock(accessLock_);
    if (storagePath_.empty()) return nullptr;
    const fs::path dir = storagePath_ / (storagePolicy == HttpCacheForSessionDurationCacheStoragePolicy ? kSessionStore : kPermanentStore);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return nullptr;
    std::vector<fs::path> entries;
    // The whole listing is taken first, so removals do not disturb the iteration; increment(ec)
    // ends the loop on an error.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    if (ec) {
        return cacheError(HttpCacheFailedToTraverseCacheDirectory, "FailedToTraverseCacheDirectory",
                          "Listing cache directory failed at path '" + dir.string() + "'");
    }
    for (const fs::path& entry : entries) {
        // The first failed removal returns at once, leaving later entries in place; the error
        // names the store folder, not the entry.
        fs::remove_all(entry, ec);
        if (ec) {
            return cacheError(HttpCacheFailedToRemoveCacheFile, "FailedToRemoveCacheFile",
                              "Failed to remove cached data at path '" + dir.string() + "'");
        }
    }
    return nullptr;
}
