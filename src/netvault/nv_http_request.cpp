#include "netvault/nv_http_request.h"

#include "platform/log.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

NVParamValue NVParamValue::bytes(std::shared_ptr<const std::string> d) {
    NVParamValue v("");
    v.kind = Kind::Data;
    v.data = d ? std::move(d) : std::make_shared<const std::string>();
    return v;
}

NVParamValue NVParamValue::file(std::string path) {
    NVParamValue v(std::move(path));
    v.kind = Kind::File;
    return v;
}

NVHttpParams::NVHttpParams(std::initializer_list<Entry> entries) {
    for (const auto& [k, v] : entries) set(k, v);
}

void NVHttpParams::set(NVParamKey key, NVParamValue value) {
    for (auto& e : entries_)
        if (e.first == key) {
            e.second = std::move(value);
            return;
        }
    entries_.emplace_back(std::move(key), std::move(value));
}

const NVParamValue* NVHttpParams::find(std::string_view name) const {
    for (const auto& e : entries_)
        if (e.first.name == name) return &e.second;
    return nullptr;
}

namespace {

// A name inside a part's header line: a quote, CR or LF would end the field or the line early.
std::string headerSafe(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    return out;
}

// Body sinks: a string (to look at) or the request itself (one copy of every byte).
struct StringSink {
    std::string out;
    void append(std::string_view s) { out.append(s); }
    void appendFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

struct RequestSink {
    HttpRequest& request;
    void append(std::string_view s) { request.appendPostData(s); }
    void appendFile(const std::string& path) { request.appendPostDataFromFile(path); }
};

// The client's request for a session. Its body is written when the client freezes it, on the
// client's network thread just before sending: the media is read there, never on the interface
// thread, and a media file that cannot be read whole fails the request before anything is sent.
class NVClientRequest final : public HttpRequest {
public:
    using BodyWriter = std::function<void(HttpRequest&)>;
    NVClientRequest(const Url& url, BodyWriter writer) : HttpRequest(url), writer_(std::move(writer)) {}

protected:
    void buildPostBody() override {
        if (haveBuiltPostBody()) return;
        if (BodyWriter writer = std::exchange(writer_, nullptr)) writer(*this);
        HttpRequest::buildPostBody();
    }

private:
    BodyWriter writer_;
};

}  // namespace

std::shared_ptr<NVHttpRequest> NVHttpRequest::getRequestWithParams(NVHttpParams params, std::string httpMethod,
                                                                   NVOrderedParams headerFields, std::int32_t postDataType,
                                                                   std::weak_ptr<NVRequestDelegate> delegate, std::string url) {
    return std::make_shared<NVHttpRequest>(std::move(params), std::move(httpMethod), std::move(headerFields), postDataType,
                                           std::move(delegate), std::move(url));
}

NVHttpRequest::NVHttpRequest(NVHttpParams params, std::string httpMethod, NVOrderedParams headerFields,
                             std::int32_t postDataType, std::weak_ptr<NVRequestDelegate> delegate, std::string url)
    : url_(std::move(url)),
      httpMethod_(std::move(httpMethod)),
      params_(std::move(params)),
      postDataType_(postDataType),
      headerFields_(std::move(headerFields)),
      delegate_(std::move(delegate)) {}

NVHttpRequest::~NVHttpRequest() {
    stop();
    LumelleLog("%s", "NVHttpRequest dealloc");
}

std::string NVHttpRequest::serializeURL(std::string_view url, const NVHttpParams& params, std::string_view httpMethod) {
    std::string out(url);
    out += url.find('?') != std::string_view::npos ? '&' : '?';
    bool first = true;
    for (const auto& [key, value] : params) {
        if (!value.isText()) {
            if (httpMethod == "GET") LumelleLog("can not use GET to upload a file");
            continue;
        }
        if (!first) out += '&';
        first = false;
        out += key.name;
        out += '=';
        out += NVURLEncodedString(value.text);
    }
    return out;
}

std::string NVHttpRequest::stringFromDictionary(const NVHttpParams& params) {
    std::string out;
    for (const auto& [key, value] : params) {
        if (!value.isText()) continue;
        if (!out.empty()) out += '&';
        out += key.name;
        out += '=';
        out += NVURLEncodedString(value.text);
    }
    return out;
}

template <typename Sink>
void NVHttpRequest::writeBody(const NVHttpParams& params, std::int32_t postDataType, Sink& sink) {
    if (postDataType == NVPostDataForm) {
        sink.append(stringFromDictionary(params));
        return;
    }
    if (postDataType != NVPostDataMultipartForm && postDataType != NVPostDataMultipartRelated) return;
    const bool related = postDataType == NVPostDataMultipartRelated;
    const std::string boundary = kBoundary;
    const std::string separator = "\r\n--" + boundary + "\r\n";
    const std::string closing = "\r\n--" + boundary + "--\r\n\r\n";

    std::vector<const NVHttpParams::Entry*> texts, parts;
    for (const auto& e : params) (e.second.isText() ? texts : parts).push_back(&e);

    if (texts.empty() && parts.empty()) {  // no part at all: the close delimiter alone
        sink.append("--" + boundary + "--\r\n\r\n");
        return;
    }
    sink.append("--" + boundary + "\r\n");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto& [key, value] = *texts[i];
        sink.append(related ? "Content-Type: " + key.name + "\r\n\r\n"
                            : "Content-Disposition: form-data; name=\"" + headerSafe(key.name) + "\"\r\n\r\n");
        sink.append(value.text);
        // Without a data part the last text part closes the body.
        sink.append(parts.empty() && i + 1 == texts.size() ? closing : separator);
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& [key, value] = *parts[i];
        sink.append("Content-Disposition: form-data; name=\"" + headerSafe(key.name) + "\"; filename=\"" +
                    headerSafe(key.filename ? *key.filename : "media") + "\"\r\n");
        sink.append("Content-Type: application/octet-stream\r\n\r\n");
        if (value.kind == NVParamValue::Kind::File) sink.appendFile(value.text);
        else sink.append(*value.data);
        const bool last = i + 1 == parts.size();
        if (related || last) sink.append(closing);
        else sink.append(separator);
    }
}

std::uint64_t NVHttpRequest::mediaBytes() const {
    if (postDataType_ != NVPostDataMultipartForm && postDataType_ != NVPostDataMultipartRelated) return 0;
    std::uint64_t total = 0;
    for (const auto& [key, value] : params_) {
        if (value.kind == NVParamValue::Kind::Data) total += value.data->size();
        else if (value.kind == NVParamValue::Kind::File) {
            std::error_code error;
            const auto size = std::filesystem::file_size(value.text, error);
            if (!error) total += size;
        }
    }
    return total;
}

std::string NVHttpRequest::generatePostBody() const {
    StringSink sink;
    writeBody(params_, postDataType_, sink);
    return std::move(sink.out);
}

void NVHttpRequest::start() {
    if (started_) return;
    started_ = true;
    bytesWritten_ = 0;
    // A POST with a body form carries its parameters in the body alone: in the request line they
    // would reach the logs of servers and proxies (passwords, client secrets, refresh tokens).
    const bool paramsInBody = httpMethod_ == "POST" && (postDataType_ == NVPostDataForm || postDataType_ == NVPostDataMultipartForm);
    const std::string address = postDataType_ == NVPostDataMultipartRelated || paramsInBody
                                    ? url_
                                    : serializeURL(url_, params_, httpMethod_);
    // The body is written by the client's thread from a copy of the parameters (text is small,
    // bytes are shared, files are read there), which outlives this object if need be.
    NVClientRequest::BodyWriter writer;
    if (httpMethod_ == "POST")
        writer = [params = params_, type = postDataType_](HttpRequest& request) {
            RequestSink sink{request};
            writeBody(params, type, sink);
        };
    // An address that does not parse fails the way the client fails it: asynchronously, code 5.
    request_ = std::make_shared<NVClientRequest>(Url::parse(address).value_or(Url()), std::move(writer));
    HttpRequest& r = *request_;
    r.setRequestMethod(httpMethod_);
    r.setTimeOutSeconds(kTimeOutSeconds);
    r.setShouldRedirect(true);
    r.setValidatesSecureCertificate(true);
    r.setUseCookiePersistence(true);
    for (const auto& [name, value] : headerFields_) r.addRequestHeader(name, value);
    if (httpMethod_ == "POST") {
        const std::string boundary = kBoundary;
        if (postDataType_ == NVPostDataForm) r.addRequestHeader("Content-Type", "application/x-www-form-urlencoded");
        else if (postDataType_ == NVPostDataMultipartForm) r.addRequestHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
        else if (postDataType_ == NVPostDataMultipartRelated) r.addRequestHeader("Content-Type", "multipart/related; boundary=" + boundary);
        // The client sets Content-Length (64 bits) when the body is not empty. A body with large
        // media goes through the client's temporary file: held in memory, the body would be a
        // second copy of the photo, and a third while the string grows past it.
        if (mediaBytes() >= kStreamFromDiskBytes) r.setShouldStreamPostDataFromDisk(true);
    }

    std::weak_ptr<NVHttpRequest> weak = weak_from_this();
    requestDelegate_ = std::make_shared<HttpRequestDelegate>();
    requestDelegate_->didReceiveResponseHeaders = [weak](HttpRequest& hr, const HttpHeaders& headers) {
        auto self = weak.lock();
        if (!self) return;
        self->statusCode_ = hr.responseStatusCode();
        self->responseHeaders_ = headers;
        if (auto d = self->delegate_.lock()) d->requestDidReceiveResponse(*self, self->statusCode_);
    };
    requestDelegate_->requestFinished = [weak](HttpRequest& hr) {
        auto self = weak.lock();
        if (!self) return;
        self->statusCode_ = hr.responseStatusCode();
        self->responseHeaders_ = hr.responseHeaders();
        const std::string body = hr.responseData().value_or(std::string());
        if (auto d = self->delegate_.lock()) d->requestDidReceiveRawData(*self, body);
    };
    requestDelegate_->requestFailed = [weak](HttpRequest& hr) {
        auto self = weak.lock();
        if (!self) return;
        // The client stops at a 401 to look for credentials of its own; the services' 401 is an
        // answer like any other, with a body the session judges.
        const ErrorPtr& e = hr.error();
        if (hr.responseStatusCode() == 401 && e && e->domain == HttpRequestErrorDomain &&
            (e->code == HttpAuthenticationErrorType || e->code == HttpInternalErrorWhileApplyingCredentialsType)) {
            self->statusCode_ = 401;
            self->responseHeaders_ = hr.responseHeaders();
            const std::string body = hr.responseData().value_or(std::string());
            if (auto d = self->delegate_.lock()) d->requestDidReceiveRawData(*self, body);
            return;
        }
        self->reportFailure(e);
    };
    r.setDelegate(requestDelegate_);
    r.setBytesSentBlock([weak](std::uint64_t amount, std::uint64_t total) {
        auto self = weak.lock();
        if (!self) return;
        // The client reports increments (negative when a retry starts over).
        self->bytesWritten_ += std::int64_t(amount);
        if (self->bytesWritten_ < 0) self->bytesWritten_ = 0;
        if (auto d = self->delegate_.lock()) d->requestTotalBytesWritten(*self, self->bytesWritten_, std::int64_t(total));
    });
    r.startAsynchronous();
}

void NVHttpRequest::reportFailure(const ErrorPtr& clientError) {
    auto d = delegate_.lock();
    if (!d) return;
    const ErrorPtr cause = clientError ? clientError
                                       : ErrorRecord::make(HttpRequestErrorDomain, HttpConnectionFailureErrorType,
                                                           "A connection failure occurred");
    auto error = std::make_shared<ErrorRecord>(
        ErrorRecord{cause->domain, NVConnectionFailureErrorCode, cause->description, cause->failureReason, cause});
    d->requestDidFailWithError(*this, error);
}

void NVHttpRequest::stop() {
    if (request_) {
        request_->clearDelegatesAndCancel();
        request_->setBytesSentBlock(nullptr);
        request_.reset();
    }
    requestDelegate_.reset();
}
