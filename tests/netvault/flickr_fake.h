// The Flickr fake: OAuth 1.0a sign-in, REST methods and upload, as Lumelle's Flickr client uses them.
#pragma once

#include "netvault/nv_flickr.h"
#include "netvault/service_fakes.h"

#include <map>
#include <string>
#include <vector>

namespace nvfake::flickr {

// Only the callback scheme uses this id: kCallback is "fb" followed by it, and the test's services
// file also places it under a [FaceBook] section.
const std::string kFacebookId = "918273645501928";
const std::string kKey = "fl-key";
const std::string kSecret = "flsecret-S3CR3T";
// The request-token route compares the client's oauth_callback with this value, and authorise()
// redirects back to it, so both halves of sign-in depend on it.
const std::string kCallback = "fb" + kFacebookId + "://authorize";
const std::string kAccessToken = "72157-S3CR3T";
const std::string kAccessSecret = "ats-S3CR3T";
// The NSID contains "@", so the access-token answer percent-encodes it, and the client has to
// decode it before it reaches NVLogin::userId.
const std::string kNsid = "12037949754@N01";

// Wraps `inner` in a successful rsp envelope behind an XML declaration; ok("") is a well-formed
// but empty answer that tests use to provoke "no ... element" errors.
inline std::string ok(const std::string& inner) { return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rsp stat=\"ok\">" + inner + "</rsp>"; }

// Speaks Flickr's OAuth 1.0a sign-in, REST methods and upload.
// Every call but the request token carries its signature among its ordinary parameters.
class FlickrFake : public OAuth1Fake {
public:
    // Sign-in has to follow route order: request token, then authorize, then access token. The
    // exchange needs a verifier from authorise() and a token from issueRequestToken(), while the
    // later routes only accept the access token that addToken registers.
    FlickrFake() : OAuth1Fake(kKey, kSecret) {
        userName = "ann";
        route("/services/oauth/request_token", [this](const RecordedRequest& r) {
            // A bad signature is refused before the callback is looked at; a wrong callback is
            // only recorded as a problem, and FlickrTest::TearDown turns it into a failure.
            const OAuthResult check = checked(r, "GET", "/services/oauth/request_token");
            if (!check.ok) return Reply(401, "oauth_problem=signature_invalid", "text/plain");
            if (check.value("oauth_callback") != kCallback) problem("callback " + check.value("oauth_callback"));
            return Reply(200, "oauth_callback_confirmed=true&" + issueRequestToken("72157-rt-S3CR3T-"), "text/plain");
        });
        route("/services/oauth/authorize", [this](const RecordedRequest& r) {
            const Params q = queryOf(r);
            const std::string* perms = findParam(q, "perms");
            // A missing perms, or any value other than "write", is recorded as a problem but
            // sign-in still goes on.
            if (!perms || *perms != "write") problem("perms");
            return authorise(r, kCallback);
        });
        route("/services/oauth/access_token", [this](const RecordedRequest& r) {
            const OAuthResult check = checked(r, "GET", "/services/oauth/access_token", "");
            if (!check.ok) return Reply(401, "oauth_problem=signature_invalid", "text/plain");
            // A wrong verifier both counts as a problem and gets a 401, so the client sees no
            // token.
            if (!verifierMatches(check)) {
                problem("verifier");
                return Reply(401, "oauth_problem=verifier_invalid", "text/plain");
            }
            // From this point checked() accepts calls signed with the access token; countSignIn
            // tallies the completed exchanges.
            addToken(kAccessToken, kAccessSecret);
            countSignIn();
            // Form-encoded answer: the token, NSID and username are percent-encoded and fullname
            // is already encoded, so the client must decode the values.
            return Reply(200, "fullname=Ann%20Lee&oauth_token=" + percentEncode(kAccessToken) + "&oauth_token_secret=" +
                                  kAccessSecret + "&user_nsid=" + percentEncode(kNsid) + "&username=" + percentEncode(userName),
                         "text/plain");
        });
        route("/services/rest", [this](const RecordedRequest& r) { return rest(r); });
        route("/services/upload/", [this](const RecordedRequest& r) {
            const OAuthResult check = checked(r, "POST", "/services/upload/", "");
            // Upload errors come back as HTTP 200 with a fail rsp, so the client can tell failure
            // from success only by reading the body.
            if (!check.ok) return Reply(200, R"(<rsp stat="fail"><err code="98" msg="Invalid auth token" /></rsp>)", "text/xml");
            if (check.value("oauth_token") != kAccessToken) problem("upload token");
            // The signature is verified over the ordinary parameters, so a "photo" among them
            // shows that the client wrongly signed the file field.
            if (findParam(check.params, "photo")) problem("the photo was signed");
            const auto parts = parseMultipart(r.header("Content-Type"), r.body);
            const Part* photo = nullptr;
            if (parts)
                for (const Part& p : *parts)
                    if (p.name == "photo" && p.hasFilename) photo = &p;
            if (!photo) {
                problem("no photo part");
                return Reply(200, R"(<rsp stat="fail"><err code="2" msg="No photo specified" /></rsp>)", "text/xml");
            }
            // The signed parameters, the size and the first kUploadHeadBytes bytes of the accepted
            // upload are kept for tests to inspect.
            lastUpload = check.params;
            lastPhotoBytes = photo->body.size();
            lastPhotoHead = std::string(photo->body.substr(0, kUploadHeadBytes));
            took({check.value("title"), check.value("description"), photo->body.size(), lastPhotoHead});
            // Every accepted upload is answered with photo id 1234.
            return Reply(200, ok("<photoid>1234</photoid>"), "text/xml");
        });
    }

    // The [Flickr] section of a services file for this fake (its callback scheme is Facebook's).
    std::string servicesSection() const {
        // Web and API calls both go to the fake's own host; FlickrTest adds the StaticHost
        // template itself.
        return "[Flickr]\nAppKey=" + kKey + "\nAppSecret=" + kSecret + "\nWebHost=" + host() + "\nApiHost=" + host() + "\n";
    }

    Params lastUpload;
    std::size_t lastPhotoBytes = 0;
    std::string lastPhotoHead;
    // Goes into the getInfo reply as iconserver; a test sets it to 0 to get the client's default
    // buddy icon.
    int iconServer = 5;

private:
    // Every REST call needs method, the right api_key and format. people.getInfo is answered
    // without any OAuth check, and every other method must be signed with the access token: POST
    // for the two photoset writes, GET for the rest.
    Reply rest(const RecordedRequest& r) {
        const Params q = queryOf(r);
        const std::string* method = findParam(q, "method");
        const std::string* key = findParam(q, "api_key");
        if (!method || !key || *key != kKey || !findParam(q, "format")) {
            problem("REST call without method, api_key or format");
            return Reply(200, R"(<rsp stat="fail"><err code="100" msg="Invalid API Key" /></rsp>)", "text/xml");
        }
        if (*method == "flickr.people.getInfo") {
            const std::string* user = findParam(q, "user_id");
            if (!user || *user != kNsid) problem("getInfo user");
            return Reply(200, ok("<person id=\"" + kNsid + "\" nsid=\"" + kNsid + "\" iconserver=\"" + std::to_string(iconServer) +
                                 "\" iconfarm=\"3\"><username>" + userName + "</username><profileurl>https://fl.test/people/ann/</profileurl></person>"),
                         "text/xml");
        }
        const bool post = *method == "flickr.photosets.create" || *method == "flickr.photosets.addPhoto";
        const OAuthResult check = checked(r, post ? "POST" : "GET", "/services/rest", "");
        // A failed signature and a token other than the access token both get error 98 inside an
        // HTTP 200.
        if (!check.ok || check.value("oauth_token") != kAccessToken)
            return Reply(200, R"(<rsp stat="fail"><err code="98" msg="Invalid auth token" /></rsp>)", "text/xml");
        if (*method == "flickr.photosets.getList") {
            if (check.value("per_page") != "500") problem("per_page");
            // Two fixed sets; the first counts photos="4" plus videos="1", which the client is
            // expected to report as 5.
            return Reply(200, ok(R"(<photosets cancreate="1"><photoset id="5" primary="2483" secret="abc" server="8" photos="4" videos="1" date_create="1300000000" date_update="1300000100"><title>Test</title><description>foo</description></photoset><photoset id="4" photos="2" videos="0"><title>Test 2</title><description></description></photoset></photosets>)"),
                         "text/xml");
        }
        if (*method == "flickr.photosets.create") {
            if (check.value("title").empty() || check.value("primary_photo_id").empty()) problem("create fields");
            return Reply(200, ok(R"(<photoset id="1234" url="https://fl.test/photos/bees/sets/1234/" />)"), "text/xml");
        }
        if (*method == "flickr.photosets.addPhoto") {
            // Only photo 1234 into set 77 is accepted without a problem being recorded.
            if (check.value("photoset_id") != "77" || check.value("photo_id") != "1234") problem("addPhoto fields");
            return Reply(200, ok(""), "text/xml");
        }
        // A fixed quota; remaining="lots" is a word rather than a number, so the client has to map
        // it to something.
        if (*method == "flickr.people.getUploadStatus")
            return Reply(200, ok(R"(<user id="12037949754@N01" ispro="0"><username>ann</username><bandwidth maxbytes="2147483648" maxkb="2097152" usedbytes="383724" usedkb="374" remainingbytes="2147099924" remainingkb="2096777" /><filesize maxbytes="10485760" maxkb="10240" /><sets created="27" remaining="lots" /><videosize maxbytes="1073741824" /><videos uploaded="5" remaining="lots" /></user>)"),
                         "text/xml");
        // An unknown method is a problem and also gets error 112.
        problem("unknown method " + *method);
        return Reply(200, R"(<rsp stat="fail"><err code="112" msg="Method not found" /></rsp>)", "text/xml");
    }

};

}  // namespace nvfake::flickr
