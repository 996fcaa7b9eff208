// The download cache: HTTP answers kept on disk, so that a request can be answered without the
// network, or can ask the server only whether its copy changed.
//
// A request consults its cache (HttpRequest::setDownloadCache, by default the class-wide
// HttpRequest::defaultCache()) before it starts (may the cache answer; which validators to send)
// and when it ends (store the answer, or renew its expiry after a 304). Only GET requests use it.
//
// On disk, under the storage path: "SessionStore" (emptied whenever a storage path is set and
// when the client's session is cleared) and "PermanentStore". Each cached URL has two files named
// by its key: "<key>.cachedheaders", a property list of the answer's header fields plus
// "X-HttpRequest-Expires" (real, seconds since 1970, when an expiry is known) and
// "X-HttpRequest-Response-Status-Code" (integer), and "<key>.<ext>", the body as the caller
// reads it (inflated when it came compressed).
#pragma once

#include "http/http_request.h"
#include "http/http_utilities.h"
#include "platform/error_record.h"
#include "platform/property_list.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// Cache policies: bits, combined with |. 0 on a request means the cache's default.
enum HttpCachePolicy : int {
    HttpUseDefaultCachePolicy = 0,
    HttpDoNotReadFromCacheCachePolicy = 1,             // never answer from the cache
    HttpDoNotWriteToCacheCachePolicy = 2,              // never store the answer
    HttpAskServerIfModifiedWhenStaleCachePolicy = 4,   // use a current copy; ask the server about a stale one
    HttpAskServerIfModifiedCachePolicy = 8,            // always send the validators
    HttpOnlyLoadIfNotCachedCachePolicy = 16,           // use any copy, current or not
    HttpDontLoadCachePolicy = 32,                      // answer from the cache only; fail (code 1) without a copy
    HttpFallbackToCacheIfLoadFailsCachePolicy = 64,    // a failed load answers from the cache
};

// Where an answer is kept.
enum HttpCacheStoragePolicy : int {
    HttpCacheForSessionDurationCacheStoragePolicy = 0,  // "SessionStore"
    HttpCachePermanentlyCacheStoragePolicy = 1,         // "PermanentStore" (any value but 0)
};

// The cache's errors: domain, codes, and the description each carries (the failure reason
// names the path).
inline constexpr const char* HttpDownloadCacheErrorDomain = "HttpDownloadCacheErrorDomain";
enum HttpDownloadCacheError {
    HttpCacheFileExistsAtCachePath = 1,          // "FileExistsAtCachePath"
    HttpCacheFailedToCreateCacheDirectory = 2,   // "FailedToCreateCacheDirectory"
    HttpCacheFailedToTraverseCacheDirectory = 3, // "FailedToTraverseCacheDirectory"
    HttpCacheFailedToRemoveCacheFile = 4,        // "FailedToRemoveCacheFile"
};

// What a request needs of a cache. Every call is safe from any thread.
class HttpCacheDelegate {
public:
    virtual ~HttpCacheDelegate() = default;

    virtual int defaultCachePolicy() const = 0;
    virtual std::optional<HttpDate> expiryDateForRequest(HttpRequest& request, double maxAge) = 0;
    virtual void updateExpiryForRequest(HttpRequest& request, double maxAge) = 0;
    virtual void storeResponseForRequest(HttpRequest& request, double maxAge) = 0;
    virtual bool canUseCachedDataForRequest(HttpRequest& request) = 0;
    virtual bool isCachedDataCurrentForRequest(HttpRequest& request) = 0;
    // The stored header fields (with the two entries the cache adds), or nothing on a miss.
    virtual std::optional<PlistDict> cachedResponseHeadersForURL(const Url& url) = 0;
    virtual std::optional<std::string> cachedResponseDataForURL(const Url& url) = 0;
    virtual std::optional<std::filesystem::path> pathToCachedResponseHeadersForURL(const Url& url) = 0;
    virtual std::optional<std::filesystem::path> pathToCachedResponseDataForURL(const Url& url) = 0;
    virtual std::optional<std::filesystem::path> pathToStoreCachedResponseHeadersForRequest(HttpRequest& request) = 0;
    virtual std::optional<std::filesystem::path> pathToStoreCachedResponseDataForRequest(HttpRequest& request) = 0;
    virtual void removeCachedDataForURL(const Url& url) = 0;
    virtual void removeCachedDataForRequest(HttpRequest& request) = 0;
    // Empties one store; an error names what failed.
    virtual ErrorPtr clearCachedResponsesForStoragePolicy(int storagePolicy) = 0;
};

class HttpDownloadCache : public HttpCacheDelegate {
public:
    static constexpr const char* kExpiresKey = "X-HttpRequest-Expires";
    static constexpr const char* kStatusCodeKey = "X-HttpRequest-Response-Status-Code";
    // A header file larger than this is not one of ours: a miss.
    static constexpr std::uintmax_t kMaxHeaderFileBytes = 1 << 20;

    HttpDownloadCache() = default;

    // The shared cache, in AppCacheDir() / "HttpRequestCache", made on first use. Nothing when
    // its folders cannot be made (`error`, when given, says why).
    static std::shared_ptr<HttpDownloadCache> sharedCache(ErrorPtr* error = nullptr);

    // The key of a URL: MD5 of its text without one trailing "/", as 32 upper-case hex digits;
    // empty for an empty URL.
    static std::string keyForURL(const Url& url);
    // The body file's extension: the URL path's own when it is 1 to 10 ASCII letters and digits
    // and not a server script ("asp", "aspx", "jsp", "php", "rb", "py", "pl", "cgi"); else "html".
    static std::string bodyExtensionForURL(const Url& url);
    // False when "Cache-Control" names no-store or no-cache anywhere in its list, or "Pragma" is
    // no-cache.
    static bool serverAllowsResponseCachingForRequest(HttpRequest& request);

    int defaultCachePolicy() const override;
    void setDefaultCachePolicy(int policy);  // 0 stores 4
    bool shouldRespectCacheControlHeaders() const;
    void setShouldRespectCacheControlHeaders(bool respect);

    std::filesystem::path storagePath() const;
    // Empties the session store at the old path, makes the folder and its two stores at the new
    // one and empties its session store. An error (FileExistsAtCachePath when a file stands where
    // a folder goes, FailedToCreateCacheDirectory) leaves the cache without a storage path: every
    // lookup misses and nothing is stored.
    ErrorPtr setStoragePath(const std::filesystem::path& path);

    std::optional<HttpDate> expiryDateForRequest(HttpRequest& request, double maxAge) override;
    void updateExpiryForRequest(HttpRequest& request, double maxAge) override;
    void storeResponseForRequest(HttpRequest& request, double maxAge) override;
    bool canUseCachedDataForRequest(HttpRequest& request) override;
    bool isCachedDataCurrentForRequest(HttpRequest& request) override;
    std::optional<PlistDict> cachedResponseHeadersForURL(const Url& url) override;
    std::optional<std::string> cachedResponseDataForURL(const Url& url) override;
    std::optional<std::filesystem::path> pathToCachedResponseHeadersForURL(const Url& url) override;
    std::optional<std::filesystem::path> pathToCachedResponseDataForURL(const Url& url) override;
    std::optional<std::filesystem::path> pathToStoreCachedResponseHeadersForRequest(HttpRequest& request) override;
    std::optional<std::filesystem::path> pathToStoreCachedResponseDataForRequest(HttpRequest& request) override;
    void removeCachedDataForURL(const Url& url) override;
    void removeCachedDataForRequest(HttpRequest& request) override;
    ErrorPtr clearCachedResponsesForStoragePolicy(int storagePolicy) override;

private:
    std::optional<std::filesystem::path> pathToFile(const std::string& fileName) const;
    std::optional<PlistDict> readHeaderFile(const std::filesystem::path& path) const;
    std::optional<PlistDict> storedHeadersForURL(const Url& url) const;  // only with a body beside them
    bool writeHeaderFile(const std::filesystem::path& path, const PlistDict& dict) const;

    mutable std::recursive_mutex accessLock_;
    std::filesystem::path storagePath_;
    int defaultCachePolicy_ = HttpAskServerIfModifiedWhenStaleCachePolicy;
    bool shouldRespectCacheControlHeaders_ = true;
};
