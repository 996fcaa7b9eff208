// A request whose body is a form: fields and files, sent URL-encoded
// ("application/x-www-form-urlencoded") or as "multipart/form-data". The body is built once,
// just before the request starts; files are streamed from disk, never read whole into memory.
//
//     auto form = HttpFormDataRequest::requestWithURL(*Url::parse("https://example.com/upload"));
//     form->addPostValue("Ann", "name");
//     form->addFile("/home/ann/photo.jpg", "photo");   // multipart from here on
//     form->startSynchronous();
#pragma once

#include "http/http_request.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class HttpFormDataRequest;
using HttpFormDataRequestPtr = std::shared_ptr<HttpFormDataRequest>;

class HttpFormDataRequest : public HttpRequest {
public:
    enum PostFormat { MultipartFormDataPostFormat = 0, URLEncodedPostFormat = 1 };

    struct Field {
        std::string key, value;
        bool operator==(const Field&) const = default;
    };
    struct FilePart {
        std::string key, fileName, contentType;
        std::string data;      // the bytes, or the path of the file that holds them
        bool fromFile = false;  // `data` is a path
        bool operator==(const FilePart&) const = default;
    };

    static HttpFormDataRequestPtr requestWithURL(const Url& url);
    explicit HttpFormDataRequest(const Url& url);  // use requestWithURL

    // Fields, in the order added; `set` first removes every field of that key.
    void addPostValue(const std::string& value, const std::string& key);
    void setPostValue(const std::string& value, const std::string& key);

    // A file part read from `path` when the body is built. The file name defaults to the path's
    // last component, the content type to the file's MIME type. Nothing at `path` (or a folder)
    // fails the request with code 6, "No file exists at <path>"; the part is added all the same.
    void addFile(const std::string& path, const std::string& key);
    void addFile(const std::string& path, const std::string& fileName, const std::string& contentType, const std::string& key);
    void setFile(const std::string& path, const std::string& key);
    void setFile(const std::string& path, const std::string& fileName, const std::string& contentType, const std::string& key);
    // A file part from bytes: the file name defaults to "file", the content type to
    // "application/octet-stream".
    void addData(std::string data, const std::string& key);
    void addData(std::string data, const std::string& fileName, const std::string& contentType, const std::string& key);
    void setData(std::string data, const std::string& key);
    void setData(std::string data, const std::string& fileName, const std::string& contentType, const std::string& key);

    const std::vector<Field>& postData() const { return postData_; }
    const std::vector<FilePart>& fileData() const { return fileData_; }
    // URLEncodedPostFormat (the default) or multipart; any file makes it multipart.
    int postFormat() const { return postFormat_; }
    void setPostFormat(int format) { postFormat_ = format; }
    // The encoding of the text in the body and the charset the Content-Type names (UTF-8, 4).
    // Text the encoding cannot hold fails the request with code 6 when the body is built.
    std::uint32_t stringEncoding() const { return stringEncoding_; }
    void setStringEncoding(std::uint32_t encoding) { stringEncoding_ = encoding; }

    // A field's key or value as a form carries it: letters, digits, "-", "." and "_" as they are,
    // every other byte (of its text in the string encoding) as %XX, so a space is %20. Empty when
    // the text cannot be written in the encoding.
    std::string encodeURL(std::string_view text) const;

    // The request copy (method included) plus the fields, files, format and encoding.
    HttpRequestPtr copy() override;

    // Tests: where the boundary's unique part comes from (empty: a fresh UUID).
    static void setUniqueIdSource(std::function<std::string()> source);

protected:
    HttpRequestPtr makeSameKind(const Url& url) const override;
    void buildPostBody() override;

private:
    void buildURLEncodedPostBody();
    void buildMultipartFormDataPostBody();
    void appendPostString(std::string_view text);
    // Which text of the form the string encoding cannot hold, or nothing when it holds all.
    std::optional<std::string> textTheEncodingCannotHold() const;

    std::vector<Field> postData_;
    std::vector<FilePart> fileData_;
    int postFormat_ = URLEncodedPostFormat;
    std::uint32_t stringEncoding_ = 4;
};
