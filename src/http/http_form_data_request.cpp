/*
 * Builds a form request's body once, when the request starts. Fields and file parts collect in
 * postData_ and fileData_ under the request lock. buildPostBody first checks that every key,
 * value, file name and content type fits the string encoding, then writes the body URL-encoded or
 * as multipart. A URL-encoded request that holds any file part switches itself to multipart for
 * good. The multipart boundary's unique part comes from a process-wide source that a single mutex
 * guards.
 */
#include "http/http_form_data_request.h"

#include "http/http_text.h"
#include "http/http_utilities.h"
#include "platform/percent_encoding.h"
#include "platform/unique_id.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace {

// Guards gUniqueIdSource, which setUniqueIdSource may replace while another thread is building a
// body.
std::mutex gUniqueIdLock;
std::function<std::string()> gUniqueIdSource;

// The lock is held across the call, so a replacement cannot take effect partway through it; an
// empty function falls back to NewUniqueId.
std::string boundaryId() {
    std::lock_guard lock(gUniqueIdLock);
    return gUniqueIdSource ? gUniqueIdSource() : NewUniqueId();
}

// Form fields: everything but letters, digits and "-._" is escaped (so "~" too, and a space is
// %20, not "+").
const PercentEncodeSet& formFieldSet() {
    // Built on first use; C++ makes the initialization of a function-local static thread-safe.
    static const PercentEncodeSet set = PercentEncodeSet::alphanumericsAnd("-._");
    return set;
}

// Names inside a multipart header's quotes: a quote or a line break would end the name (or the
// header) early, so they are escaped as browsers escape them.
const PercentEncodeSet& multipartNameSet() {
    static const PercentEncodeSet set = PercentEncodeSet::allExcept("\"\r\n");
    return set;
}

}  // namespace

void HttpFormDataRequest::setUniqueIdSource(std::function<std::string()> source) {
    std::lock_guard lock(gUniqueIdLock);
    gUniqueIdSource = std::move(source);
}

HttpFormDataRequestPtr HttpFormDataRequest::requestWithURL(const Url& url) { return std::make_shared<HttpFormDataRequest>(url); }

HttpFormDataRequest::HttpFormDataRequest(const Url& url) : HttpRequest(url) {}

HttpRequestPtr HttpFormDataRequest::makeSameKind(const Url& url) const { return requestWithURL(url); }

// One lock spans the base copy and the member copies, so the copy's fields, files, format and
// encoding all come from the same moment.
HttpRequestPtr HttpFormDataRequest::copy() {
    std::lock_guard lock(requestLock());
    auto c = std::static_pointer_cast<HttpFormDataRequest>(HttpRequest::copy());
    c->postData_ = postData_;
    c->fileData_ = fileData_;
    c->postFormat_ = postFormat_;
    c->stringEncoding_ = stringEncoding_;
    return c;
}

// ---------------------------------------------------------------- fields and files

void HttpFormDataRequest::addPostValue(const std::string& value, const std::string& key) {
    std::lock_guard lock(requestLock());
    postData_.push_back({key, value});
}

void HttpFormDataRequest::setPostValue(const std::string& value, const std::string& key) {
    std::lock_guard lock(requestLock());
    // Removes every earlier field of the key and appends the new one: fields k=a, x=1, k=c
    // followed by setPostValue("b", "k") leave x=1, k=b.
    std::erase_if(postData_, [&](const Field& f) { return f.key == key; });
    postData_.push_back({key, value});
}

void HttpFormDataRequest::addFile(const std::string& path, const std::string& key) { addFile(path, {}, {}, key); }

void HttpFormDataRequest::addFile(const std::string& path, const std::string& fileName, const std::string& contentType,
                                  const std::string& key) {
    std::lock_guard lock(requestLock());
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // A failed status call leaves a status that does not exist, so a path that cannot be examined
    // also fails the request.
    if (!fs::exists(status) || fs::is_directory(status)) {
        failWithError(ErrorRecord::make(HttpRequestErrorDomain, HttpInternalErrorWhileBuildingRequestType, "No file exists at " + path));
    }
    // With no fileName given, "/home/ann/photo.jpg" yields "photo.jpg".
    const std::string name = fileName.empty() ? fs::path(path).filename().string() : fileName;
    const std::string type = !contentType.empty() ? contentType : MimeTypeForFileAtPath(path).value_or("application/octet-stream");
    fileData_.push_back({key, name, type, path, true});
}

void HttpFormDataRequest::setFile(const std::string& path, const std::string& key) { setFile(path, {}, {}, key); }

void HttpFormDataRequest::setFile(const std::string& path, const std::string& fileName, const std::string& contentType,
                                  const std::string& key) {
    std::lock_guard lock(requestLock());
    // addFile below locks requestLock() again while this guard still holds it, so that lock must
    // allow the same thread to take it twice.
    std::erase_if(fileData_, [&](const FilePart& f) { return f.key == key; });
    addFile(path, fileName, contentType, key);
}

void HttpFormDataRequest::addData(std::string data, const std::string& key) { addData(std::move(data), "file", {}, key); }

void HttpFormDataRequest::addData(std::string data, const std::string& fileName, const std::string& contentType,
                                  const std::string& key) {
    std::lock_guard lock(requestLock());
    fileData_.push_back({key, fileName, contentType.empty() ? "application/octet-stream" : contentType, std::move(data), false});
}

void HttpFormDataRequest::setData(std::string data, const std::string& key) { setData(std::move(data), "file", {}, key); }

void HttpFormDataRequest::setData(std::string data, const std::string& fileName, const std::string& contentType,
                                  const std::string& key) {
    std::lock_guard lock(requestLock());
    std::erase_if(fileData_, [&](const FilePart& f) { return f.key == key; });
    addData(std::move(data), fileName, contentType, key);
}

// ---------------------------------------------------------------- building

std::string HttpFormDataRequest::encodeURL(std::string_view text) const {
    const auto bytes = EncodeFromUtf8(text, stringEncoding_);
    return bytes ? PercentEncode(*bytes, formFieldSet()) : std::string();
}

void HttpFormDataRequest::appendPostString(std::string_view text) {
    // Text the encoding cannot hold is dropped here without notice. The boundary and header text
    // are ASCII, and buildPostBody has already rejected any form text that does not fit.
    if (const auto bytes = EncodeFromUtf8(text, stringEncoding_)) appendPostData(*bytes);
}

// Fields are checked before file parts, and the check stops at the first miss, so the message
// names one offender only. File contents and paths are bytes and are never checked.
std::optional<std::string> HttpFormDataRequest::textTheEncodingCannotHold() const {
    const auto fits = [this](std::string_view text) { return EncodeFromUtf8(text, stringEncoding_).has_value(); };
    for (const Field& f : postData_) {
        if (!fits(f.key)) return "the name of field '" + f.key + "'";
        if (!fits(f.value)) return "the value of field '" + f.key + "'";
    }
    for (const FilePart& p : fileData_) {
        if (!fits(p.key)) return "the name of file part '" + p.key + "'";
        if (!fits(p.fileName)) return "the file name of part '" + p.key + "'";
        if (!fits(p.contentType)) return "the content type of part '" + p.key + "'";
    }
    return std::nullopt;
}

void HttpFormDataRequest::buildPostBody() {
    if (haveBuiltPostBody()) return;
    // With no fields and no files, the base class builds whatever body the request already has.
    if (postData_.empty() && fileData_.empty()) return HttpRequest::buildPostBody();
    // Text the form's encoding cannot hold would be left out of the body: the request fails instead.
    if (const auto what = textTheEncodingCannotHold()) {
        // An encoding with no charset name reads, for example, "encoding 30" in the message.
        const std::string charset = CharsetForEncoding(stringEncoding_).value_or("encoding " + std::to_string(stringEncoding_));
        return failWithError(std::make_shared<ErrorRecord>(
            ErrorRecord{HttpRequestErrorDomain, HttpInternalErrorWhileBuildingRequestType,
                        "The form holds text that cannot be written in " + charset, "It is " + *what + ".", {}}));
    }
    // Any file part, even one built from bytes, turns on streaming before either builder runs.
    if (!fileData_.empty()) setShouldStreamPostDataFromDisk(true);
    if (postFormat_ == URLEncodedPostFormat) buildURLEncodedPostBody();
    else buildMultipartFormDataPostBody();
    // The base build runs last, after the form's content has been appended.
    HttpRequest::buildPostBody();
}

void HttpFormDataRequest::buildURLEncodedPostBody() {
    // Files cannot be URL-encoded, so the request's format changes to multipart and stays that
    // way.
    if (!fileData_.empty()) {
        postFormat_ = MultipartFormDataPostFormat;
        return buildMultipartFormDataPostBody();
    }
    const std::string charset = CharsetForEncoding(stringEncoding_).value_or("utf-8");
    addRequestHeader("Content-Type", "application/x-www-form-urlencoded; charset=" + charset);
    setupPostBody();  // an empty form still has a body, of no bytes
    std::string body;
    for (std::size_t i = 0; i < postData_.size(); ++i) {
        body += encodeURL(postData_[i].key);
        body += '=';
        body += encodeURL(postData_[i].value);
        // Fields a=1 and b="x y" give "a=1&b=x%20y", with no trailing "&".
        if (i + 1 < postData_.size()) body += '&';
    }
    appendPostData(body);
}

void HttpFormDataRequest::buildMultipartFormDataPostBody() {
    const std::string charset = CharsetForEncoding(stringEncoding_).value_or("utf-8");
    // The unique id makes a clash with the body's bytes unlikely; the contents are never scanned
    // for the boundary.
    const std::string boundary = "0xKhTmLbOuNdArY-" + boundaryId();
    addRequestHeader("Content-Type", "multipart/form-data; charset=" + charset + "; boundary=" + boundary);
    // The separator's leading CRLF ends the previous part's content, because content is written
    // with no line break after it.
    const std::string separator = "\r\n--" + boundary + "\r\n";
    appendPostString("--" + boundary + "\r\n");
    for (std::size_t i = 0; i < postData_.size(); ++i) {
        appendPostString("Content-Disposition: form-data; name=\"" + PercentEncode(postData_[i].key, multipartNameSet()) + "\"\r\n\r\n");
        appendPostString(postData_[i].value);
        // A separator follows a field only when another part comes next, so the closing delimiter
        // follows the last part directly.
        if (i + 1 < postData_.size() || !fileData_.empty()) appendPostString(separator);
    }
    for (std::size_t i = 0; i < fileData_.size(); ++i) {
        const FilePart& part = fileData_[i];
        appendPostString("Content-Disposition: form-data; name=\"" + PercentEncode(part.key, multipartNameSet()) +
                         "\"; filename=\"" + PercentEncode(part.fileName, multipartNameSet()) + "\"\r\n");
        // The content type is written as given, with no escaping.
        appendPostString("Content-Type: " + part.contentType + "\r\n\r\n");
        if (part.fromFile) appendPostDataFromFile(part.data);
        else appendPostData(part.data);
        if (i + 1 < fileData_.size()) appendPostString(separator);
    }
    appendPostString("\r\n--" + boundary + "--\r\n");
}
