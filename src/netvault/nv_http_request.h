// One HTTP request of a web-service session, over the HTTP client's asynchronous HttpRequest: it
// builds the query and the body (URL-encoded form, multipart form data or multipart related),
// sends it, and reports the whole answer, the upload's progress or a failure to its delegate on
// the main thread. Set up as the services expect: 180 s time-out, redirects followed, nothing
// cached, certificates verified, cookies in the client's shared jar, the answer's body delivered
// whatever its status.
//
// No header, body or query reaches the log.
#pragma once

#include "http/http_request.h"
#include "netvault/nv_encoders.h"
#include "platform/error_record.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Error code of a connection failure; the error underneath is the HTTP client's.
inline constexpr int NVConnectionFailureErrorCode = 206;

// Body forms.
enum NVPostDataType : std::int32_t {
    NVPostDataNone = 0,
    NVPostDataForm = 1,              // application/x-www-form-urlencoded
    NVPostDataMultipartForm = 2,     // multipart/form-data
    NVPostDataMultipartRelated = 3,  // multipart/related; the address keeps no query
};

// A parameter's key: a field name, or for a file part a field name and a file name.
struct NVParamKey {
    std::string name;
    std::optional<std::string> filename;
    NVParamKey(std::string n) : name(std::move(n)) {}
    NVParamKey(const char* n) : name(n) {}
    NVParamKey(std::string n, std::string file) : name(std::move(n)), filename(std::move(file)) {}
    friend bool operator==(const NVParamKey&, const NVParamKey&) = default;
};

// A parameter's value: text, bytes (shared, copied only into the request's body) or the
// contents of a file, read by the HTTP client's thread as it builds the body. A file that cannot
// be opened, or ends before its size, fails the request (206) before anything is sent.
struct NVParamValue {
    enum class Kind { Text, Data, File };
    Kind kind = Kind::Text;
    std::string text;                         // Text: the value; File: the path
    std::shared_ptr<const std::string> data;  // Data

    NVParamValue(std::string t) : text(std::move(t)) {}
    NVParamValue(const char* t) : text(t) {}
    static NVParamValue bytes(std::shared_ptr<const std::string> d);
    static NVParamValue file(std::string path);
    bool isText() const { return kind == Kind::Text; }
};

// Parameters in insertion order; setting a key again replaces its value in place.
class NVHttpParams {
public:
    using Entry = std::pair<NVParamKey, NVParamValue>;
    NVHttpParams() = default;
    NVHttpParams(std::initializer_list<Entry> entries);
    void set(NVParamKey key, NVParamValue value);
    const NVParamValue* find(std::string_view name) const;
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }

private:
    std::vector<Entry> entries_;
};

class NVHttpRequest;

// What a request reports; a delegate "responds" to the calls it overrides.
class NVRequestDelegate {
public:
    virtual ~NVRequestDelegate() = default;
    virtual void requestDidReceiveResponse(NVHttpRequest& request, int statusCode) {}
    // The whole answer body, whatever the status.
    virtual void requestDidReceiveRawData(NVHttpRequest& request, const std::string& body) {}
    // Error 206 whose domain and text are the HTTP client's error's, that error underneath.
    virtual void requestDidFailWithError(NVHttpRequest& request, const ErrorPtr& error) {}
    // Body bytes written so far and the body's size.
    virtual void requestTotalBytesWritten(NVHttpRequest& request, std::int64_t written, std::int64_t expected) {}
};

class NVHttpRequest : public std::enable_shared_from_this<NVHttpRequest> {
public:
    // The multipart boundary of both multipart forms.
    static constexpr const char* kBoundary = "5w7sqSif5vSTpAxqHqtkTwLnQbIVzbOLVzup2r4b";
    static constexpr double kTimeOutSeconds = 180.0;
    // Media parts of at least this size go out through a temporary file rather than memory.
    static constexpr std::uint64_t kStreamFromDiskBytes = 1u << 20;

    static std::shared_ptr<NVHttpRequest> getRequestWithParams(NVHttpParams params, std::string httpMethod,
                                                               NVOrderedParams headerFields, std::int32_t postDataType,
                                                               std::weak_ptr<NVRequestDelegate> delegate, std::string url);
    ~NVHttpRequest();

    // The address with the text parameters as a query: "&" after an existing query, else "?";
    // values percent-encoded, keys as they are; bytes and files left out (logged for "GET").
    static std::string serializeURL(std::string_view url, const NVHttpParams& params, std::string_view httpMethod = "GET");
    // The text parameters as "key=value" pairs joined by "&", values percent-encoded.
    static std::string stringFromDictionary(const NVHttpParams& params);
    // The body of this request's form (empty for type 0 and unknown types).
    std::string generatePostBody() const;

    // Sends the request (on the main thread; reports arrive there). The text parameters travel in
    // the query, except for a POST with a form or multipart form body, which carries them alone.
    // A second start does nothing.
    void start();
    // Cancels: nothing more is reported.
    void stop();

    const std::string& url() const { return url_; }
    const std::string& httpMethod() const { return httpMethod_; }
    const NVHttpParams& payloadParams() const { return params_; }
    const NVOrderedParams& headerFields() const { return headerFields_; }
    std::int32_t postDataType() const { return postDataType_; }
    void setDelegate(std::weak_ptr<NVRequestDelegate> delegate) { delegate_ = std::move(delegate); }
    // The answer's status (0 before one arrived) and header fields.
    int statusCode() const { return statusCode_; }
    const HttpHeaders& responseHeaders() const { return responseHeaders_; }

    NVHttpRequest(NVHttpParams params, std::string httpMethod, NVOrderedParams headerFields, std::int32_t postDataType,
                  std::weak_ptr<NVRequestDelegate> delegate, std::string url);  // use getRequestWithParams

private:
    // Bytes of the multipart body's data and file parts (0 for other forms).
    std::uint64_t mediaBytes() const;
    template <typename Sink>
    static void writeBody(const NVHttpParams& params, std::int32_t postDataType, Sink& sink);
    void reportFailure(const ErrorPtr& clientError);

    std::string url_, httpMethod_;
    NVHttpParams params_;
    std::int32_t postDataType_;
    NVOrderedParams headerFields_;
    std::weak_ptr<NVRequestDelegate> delegate_;
    HttpRequestPtr request_;
    std::shared_ptr<HttpRequestDelegate> requestDelegate_;
    bool started_ = false;
    int statusCode_ = 0;
    HttpHeaders responseHeaders_;
    std::int64_t bytesWritten_ = 0;
};
