// Form posts: URL-encoded and multipart bodies byte for byte, file parts from disk, and the
// failures of adding a file.
#include "http/http_form_data_request.h"

#include "http/http_test_server.h"
#include "http/http_test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace lumelle::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kId = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
constexpr const char* kBoundary = "0xKhTmLbOuNdArY-1B4E28BA-2FA1-11D2-883F-0016D3CCA427";

class HttpFormTest : public MainLoopTest {
protected:
    void SetUp() override {
        MainLoopTest::SetUp();
        // The folder is shared by every test in this process; TearDown removes it after each one.
        dir_ = fs::temp_directory_path() / ("lumelle-form-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        // The server answers every request with 200 and "ok"; the tests look only at what it
        // recorded.
        server_ = std::make_unique<HttpTestServer>([](const RecordedRequest&, HttpTestConnection& c) { c.write(Answer(200, "OK", {}, "ok")); });
    }
    void TearDown() override {
        // Clearing the id source keeps a fixed id set by one test out of the next;
        // EachRequestGetsItsOwnBoundary depends on ids that differ.
        HttpFormDataRequest::setUniqueIdSource({});
        server_.reset();
        fs::remove_all(dir_);
        MainLoopTest::TearDown();
    }
    HttpFormDataRequestPtr form() {
        auto f = HttpFormDataRequest::requestWithURL(*Url::parse(server_->url("/form")));
        // The 5 s time-out stops a stuck request from hanging the test.
        f->setTimeOutSeconds(5);
        return f;
    }
    // Sends `f` and answers what the server received.
    RecordedRequest send(const HttpFormDataRequestPtr& f) {
        f->startSynchronous();
        // The streamed description is evaluated only when the expectation fails, so a null error
        // is never dereferenced.
        EXPECT_EQ(f->error(), nullptr) << f->error()->description;
        return server_->requests().back();
    }
    // Binary mode writes the CR LF in the bytes unchanged; the returned path is the file that was
    // written.
    fs::path file(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return dir_ / name;
    }
    fs::path dir_;
    std::unique_ptr<HttpTestServer> server_;
};

TEST_F(HttpFormTest, UrlEncodedFieldsInOrderWithoutATrailingAmpersand) {
    auto f = form();
    // addPostValue takes the value first and the key second, so these calls give a=1 and b=x y.
    f->addPostValue("1", "a");
    f->addPostValue("x y", "b");
    const auto sent = send(f);
    EXPECT_EQ(sent.method, "POST");
    // A space becomes %20, not +, and "a=1&b=x%20y" is 11 bytes, which matches Content-Length.
    EXPECT_EQ(sent.body, "a=1&b=x%20y");
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_EQ(sent.header("Content-Length"), "11");

    f = form();
    // Both the key and the value are escaped, so = and & inside them cannot split or end a field.
    f->addPostValue("p&q=r", "k=&");
    f->addPostValue("one", "dup");
    f->addPostValue("two", "dup");
    // setPostValue replaces the earlier pair whose key is gone, so only gone=y is sent, while both
    // addPostValue pairs for dup stay, in order.
    f->addPostValue("x", "gone");
    f->setPostValue("y", "gone");
    EXPECT_EQ(send(f).body, "k%3D%26=p%26q%3Dr&dup=one&dup=two&gone=y");
}

TEST_F(HttpFormTest, EncodeUrlEscapesEverythingButLettersDigitsAndThreeMarks) {
    auto f = form();
    struct Case {
        const char* text;
        const char* encoded;
    };
    // Only A-Z, a-z, 0-9 and - . _ pass unchanged. Even ~ and the reserved marks become %XX in
    // uppercase hex, and each UTF-8 byte is escaped by itself.
    const Case cases[] = {
        {"aZ09-._", "aZ09-._"},
        {" ", "%20"},
        {"~+*'()!$,;:/?#[]@", "%7E%2B%2A%27%28%29%21%24%2C%3B%3A%2F%3F%23%5B%5D%40"},
        {"\"<>%{}|\\^`", "%22%3C%3E%25%7B%7D%7C%5C%5E%60"},
        {"\xC3\xA9\n", "%C3%A9%0A"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(f->encodeURL(c.text), c.encoded) << c.text;
    // In Latin-1, é is one byte; a character Latin-1 cannot hold gives nothing.
    f->setStringEncoding(5);
    // The two UTF-8 bytes C3 A9 become the single Latin-1 byte E9.
    EXPECT_EQ(f->encodeURL("\xC3\xA9"), "%E9");
    EXPECT_EQ(f->encodeURL("\xE2\x82\xAC"), "");
}

TEST_F(HttpFormTest, MultipartBodiesByteForByte) {
    // A fixed id makes the boundary kBoundary, so whole bodies can be written out in the
    // expectations.
    HttpFormDataRequest::setUniqueIdSource([] { return kId; });
    const std::string b = kBoundary;

    auto f = form();
    f->setPostFormat(HttpFormDataRequest::MultipartFormDataPostFormat);
    f->addPostValue("Ann", "name");
    auto sent = send(f);
    EXPECT_EQ(sent.header("Content-Type"), "multipart/form-data; charset=utf-8; boundary=" + b);
    // Each part is --boundary, CR LF, its headers, a blank line, then the value and CR LF; the
    // body closes with --boundary-- and CR LF.
    EXPECT_EQ(sent.body, "--" + b + "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nAnn\r\n--" + b + "--\r\n");

    // A file turns the default URL-encoded form into a multipart one.
    f = form();
    f->addPostValue("Ann", "name");
    // The file's embedded CR LF must reach the part unchanged, and the part's type is expected to
    // be text/plain.
    f->addFile(file("photo.txt", "file\r\nbytes").string(), "photo");
    sent = send(f);
    EXPECT_EQ(f->postFormat(), HttpFormDataRequest::MultipartFormDataPostFormat);
    EXPECT_EQ(sent.body, "--" + b + "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nAnn" +
                             "\r\n--" + b + "\r\n" +
                             "Content-Disposition: form-data; name=\"photo\"; filename=\"photo.txt\"\r\n" +
                             "Content-Type: text/plain\r\n\r\nfile\r\nbytes" +
                             "\r\n--" + b + "--\r\n");
    // Content-Length must count the body actually sent, file bytes included.
    EXPECT_EQ(sent.header("Content-Length"), std::to_string(sent.body.size()));
}

TEST_F(HttpFormTest, DataPartsDefaultsAndNamesThatCannotBreakTheBody) {
    HttpFormDataRequest::setUniqueIdSource([] { return kId; });
    auto f = form();
    // Given only data and a key, the part's expected file name is "file" and its type
    // application/octet-stream.
    f->addData("raw", "blob");
    f->addData("first", "a.bin", "image/png", "two");
    // setData replaces the part keyed two, so "first" never appears, and an empty content type
    // falls back to application/octet-stream.
    f->setData("second", "b.bin", "", "two");
    // Arguments are data, file name, type and key. A quote or CR LF in a name is percent-escaped
    // inside the quoted header value, so it cannot end the header line and add an X-Injected
    // header.
    f->addData("q", "say \"hi\"\r\nX-Injected: 1", "text/plain", "na\"me");
    const auto sent = send(f);
    const std::string& body = sent.body;
    EXPECT_NE(body.find("name=\"blob\"; filename=\"file\"\r\nContent-Type: application/octet-stream\r\n\r\nraw"), std::string::npos);
    EXPECT_EQ(body.find("first"), std::string::npos);
    EXPECT_NE(body.find("name=\"two\"; filename=\"b.bin\"\r\nContent-Type: application/octet-stream\r\n\r\nsecond"), std::string::npos);
    EXPECT_NE(body.find("name=\"na%22me\"; filename=\"say %22hi%22%0D%0AX-Injected: 1\"\r\n"), std::string::npos);
    EXPECT_EQ(body.find("\r\nX-Injected"), std::string::npos);
}

TEST_F(HttpFormTest, MissingFileFailsWithCode6AndThePartIsKept) {
    // A directory is not a file, so both paths must fail in the same way.
    fs::create_directories(dir_ / "folder");
    for (const fs::path& path : {dir_ / "missing.jpg", dir_ / "folder"}) {
        auto delegate = std::make_shared<RecordingDelegate>();
        auto f = form();
        f->setDelegate(delegate);
        // addFile sets the request's error at once, before any send, yet it still records the part
        // with the path's last component as its file name.
        f->addFile(path.string(), "photo");
        ASSERT_NE(f->error(), nullptr);
        EXPECT_EQ(f->error()->code, HttpInternalErrorWhileBuildingRequestType);
        EXPECT_EQ(f->error()->description, "No file exists at " + path.string());
        ASSERT_EQ(f->fileData().size(), 1u);
        EXPECT_EQ(f->fileData()[0].fileName, path.filename().string());
        f->startSynchronous();  // ends at once, without sending
        EXPECT_TRUE(f->complete());
        // The delegate's failed callback arrives through the main loop, so the loop is pumped
        // until exactly one is counted.
        EXPECT_TRUE(pumpUntil([&] { return delegate->count("failed") == 1; }));
    }
    EXPECT_EQ(server_->requestCount(), 0u);
}

// In ISO Latin 1, text Latin 1 holds goes as its bytes; text it cannot hold fails the request
// before anything is sent, and the error says which text.
TEST_F(HttpFormTest, TextTheEncodingCannotHoldFailsTheRequest) {
    const std::string euro = "\xE2\x82\xAC";  // €: not in Latin 1
    struct Case {
        const char* name;
        std::function<void(HttpFormDataRequest&)> fill;
        const char* reason;  // "" when it fits
    };
    const Case cases[] = {
        {"fits, URL-encoded", [](HttpFormDataRequest& f) { f.addPostValue("caf\xC3\xA9", "drink"); }, ""},
        {"value", [&](HttpFormDataRequest& f) { f.addPostValue("5 " + euro, "price"); }, "It is the value of field 'price'."},
        {"field name", [&](HttpFormDataRequest& f) { f.addPostValue("5", "price " + euro); }, "It is the name of field 'price \xE2\x82\xAC'."},
        {"multipart value",
         [&](HttpFormDataRequest& f) {
             f.setPostFormat(HttpFormDataRequest::MultipartFormDataPostFormat);
             f.addPostValue("ok", "first");
             f.addPostValue(euro, "second");
         },
         "It is the value of field 'second'."},
        {"file name", [&](HttpFormDataRequest& f) { f.addData("bytes", euro + ".txt", "text/plain", "doc"); }, "It is the file name of part 'doc'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taking the count before each case shows that a failing case sent nothing, even after the
        // fitting case has sent its request.
        const std::size_t before = server_->requestCount();
        auto delegate = std::make_shared<RecordingDelegate>();
        auto f = form();
        f->setStringEncoding(5);
        f->setDelegate(delegate);
        c.fill(*f);
        f->startSynchronous();
        // An empty reason marks the one case expected to succeed.
        if (*c.reason == '\0') {
            ASSERT_EQ(f->error(), nullptr) << f->error()->description;
            EXPECT_EQ(server_->requests().back().body, "drink=caf%E9");
            continue;
        }
        ASSERT_NE(f->error(), nullptr);
        EXPECT_EQ(f->error()->code, HttpInternalErrorWhileBuildingRequestType);
        EXPECT_EQ(f->error()->description, "The form holds text that cannot be written in iso-8859-1");
        // The reason names the role of the failing text and its field; a field name is quoted in
        // its UTF-8 form, as with 'price €'.
        EXPECT_EQ(f->error()->failureReason, c.reason);
        EXPECT_EQ(server_->requestCount(), before);
        EXPECT_TRUE(pumpUntil([&] { return delegate->count("failed") == 1; }));
    }
}

// TearDown cleared the id source, so each request draws its own id.
TEST_F(HttpFormTest, EachRequestGetsItsOwnBoundary) {
    auto a = form(), b = form();
    a->addData("x", "f");
    b->addData("x", "f");
    // addData makes both requests multipart, so each Content-Type carries a boundary.
    const std::string typeA = send(a).header("Content-Type"), typeB = send(b).header("Content-Type");
    const std::string prefix = "multipart/form-data; charset=utf-8; boundary=0xKhTmLbOuNdArY-";
    ASSERT_EQ(typeA.rfind(prefix, 0), 0u);
    // 36 characters follow the prefix, the same length as kId.
    EXPECT_EQ(typeA.size(), prefix.size() + 36);
    EXPECT_NE(typeA, typeB);
}

TEST_F(HttpFormTest, CopyCarriesFieldsFilesFormatAndEncoding) {
    auto f = form();
    f->addPostValue("1", "a");
    f->addData("bytes", "d");
    f->setStringEncoding(5);
    f->setPostFormat(HttpFormDataRequest::MultipartFormDataPostFormat);
    f->setRequestMethod("PUT");
    // copy() returns a base-class pointer; the cast checks that the copy is still a form request.
    auto c = std::dynamic_pointer_cast<HttpFormDataRequest>(f->copy());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->postData(), f->postData());
    EXPECT_EQ(c->fileData(), f->fileData());
    EXPECT_EQ(c->stringEncoding(), 5u);
    EXPECT_EQ(c->postFormat(), HttpFormDataRequest::MultipartFormDataPostFormat);
    EXPECT_EQ(c->requestMethod(), "PUT");
    const auto sent = send(c);
    EXPECT_EQ(sent.method, "PUT");
    EXPECT_NE(sent.body.find("bytes"), std::string::npos);
    // The copied encoding shows on the wire as charset=iso-8859-1.
    EXPECT_NE(sent.header("Content-Type").find("charset=iso-8859-1"), std::string::npos);
}

}  // namespace
}  // namespace lumelle::test
