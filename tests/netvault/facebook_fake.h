// The Facebook fake: the sign-in dialog and the Graph API, as Lumelle's Facebook client uses them.
#pragma once

#include "netvault/nv_facebook.h"
#include "netvault/service_fakes.h"

#include <map>
#include <string>
#include <vector>

namespace nvfake::facebook {

// The app id also forms the callback scheme below, and both the dialog and the exchange compare
// client_id against it.
const std::string kAppId = "918273645501928";
// The exchange refuses any request whose client_secret differs from this; servicesSection hands it
// to the client.
const std::string kAppSecret = "fbsecret-S3CR3T";
// The dialog's token needs escaping in the redirect's fragment.
const std::string kShortToken = "short/S3CR3T+1";
// Only this token passes signedIn, and only the exchange hands it out, so every Graph route needs
// a client that has already exchanged the dialog's token.
const std::string kLongToken = "long-S3CR3T-2";
// redirect_uri must equal this exactly in the dialog, and the dialog redirects here with the token
// and the state in the fragment.
const std::string kCallback = "fb" + kAppId + "://authorize";


// Speaks the Graph API and the sign-in dialog.
class FacebookFake : public FakeService {
public:
    // These routes exist from construction; the paged album route is added only when a test calls
    // servePages.
    FacebookFake() {
        userName = "Ann Lee";
        route("/dialog/oauth", [this](const RecordedRequest& r) { return dialog(r); });
        route("/oauth/access_token", [this](const RecordedRequest& r) { return exchange(r); });
        // Any token but the long one gets the expired reply instead of the user fields.
        route("/me", [this](const RecordedRequest& r) {
            if (!signedIn(r, "GET")) return expired();
            return Reply{200, R"({"id":"1001","name":")" + userName + R"(","link":"https://fb.test/ann","website":"https://ann.test",)"
                              R"("updated_time":"2012-03-04T05:06:07+0000"})"};
        });
        route("/me/photos", [this](const RecordedRequest& r) { return upload(r, false); });
        route("/me/videos", [this](const RecordedRequest& r) { return upload(r, true); });
        // GET lists albums and POST creates one; passing r.method to signedIn means no method
        // problem is ever recorded here, and only the token decides.
        route("/me/albums", [this](const RecordedRequest& r) {
            if (!signedIn(r, r.method)) return expired();
            if (r.method == "POST") {
                const Params q = queryOf(r);
                // A POST without name or privacy is still answered with the new id; the recorded
                // problem is what fails the test in TearDown.
                if (!findParam(q, "name") || !findParam(q, "privacy")) problem("album without name or privacy");
                return Reply{200, R"({"id":"album-9"})"};
            }
            // The list mixes cases on purpose: an empty id, an album with no can_upload, and one
            // whose can_upload is 0 rather than a boolean.
            return Reply{200, R"({"data":[)"
                              R"({"id":"a1","name":"Trip","privacy":"custom","count":3,"cover_photo":"c1","can_upload":true},)"
                              R"({"id":"","name":"skipped"},)"
                              R"({"id":"a2","name":"Home","privacy":"friends-of-friends"},)"
                              R"({"id":"a3","privacy":"everyone","can_upload":0}]})"};
        });
    }

    // Photos of "album-1": pages of the sizes given, each with a "next" unless it is the last.
    std::vector<int> pageSizes;
    std::string nextOrigin;  // another origin for the next pages (empty: this fake)

    void servePages() {
        // The lambda reads pageSizes and nextOrigin when each request arrives, so a test may
        // change them between runs without registering the route again.
        route("/album-1/photos", [this](const RecordedRequest& r) {
            if (!signedIn(r, "GET")) return expired();
            const Params q = queryOf(r);
            const std::string* page = findParam(q, "page");
            // A request without page is the first one, index 0; each next link carries
            // page=index+1, so later requests name their page.
            const int index = page ? std::stoi(*page) : 0;
            // Only the first request must carry limit=50 and fields; later ones follow the next
            // link as given, which carries neither.
            if (!page && (!findParam(q, "limit") || *findParam(q, "limit") != "50" || !findParam(q, "fields")))
                problem("first page without limit or fields");
            std::string body = R"({"data":[)";
            // Ids are index*100+i, so the first photo of page 1 is "100"; ids stay distinct while
            // no page holds more than 100 photos.
            for (int i = 0; i < pageSizes.at(std::size_t(index)); ++i) {
                if (i) body += ",";
                const std::string id = std::to_string(index * 100 + i);
                body += R"({"id":")" + id + R"(","name":"p)" + id +
                        R"(","images":[{"height":480,"width":640,"source":"https://cdn.test/)" + id + R"(.jpg"}]})";
            }
            body += "]";
            // Every page but the last gets a next link, whatever its size, so the client alone
            // decides when to stop.
            if (std::size_t(index + 1) < pageSizes.size())
                body += R"(,"paging":{"next":")" + (nextOrigin.empty() ? origin() : nextOrigin) +
                        "/album-1/photos?access_token=" + percentEncode(kLongToken) + "&page=" + std::to_string(index + 1) +
                        R"("})";
            return Reply{200, body + "}"};
        });
    }

    // The [FaceBook] section of a services file for this fake.
    std::string servicesSection() const {
        // All three hosts point at this fake, so sign-in pages, Graph calls and video uploads all
        // reach the routes above.
        return "[FaceBook]\nAppKey=" + kAppId + "\nAppSecret=" + kAppSecret + "\nWebHost=" + host() + "\nGraphHost=" + host() +
               "\nGraphVideoHost=" + host() + "\n";
    }

    // Holds the state the dialog last received, so a test can compare it with what the client
    // checks later.
    std::string lastState;
    // Set from the latest upload's text parts; a part missing from a later upload leaves the
    // earlier value in place.
    std::string lastCaption, lastPrivacy, lastTitle, lastDescription, lastFileName;
    std::size_t lastFileBytes = 0;

private:
    // Status 400 with type OAuthException and code 190.
    static Reply expired() {
        return Reply{400, R"({"error":{"message":"Error validating access token","type":"OAuthException","code":190}})"};
    }

    // A wrong method is only recorded as a problem; the result depends on access_token alone,
    // which must equal kLongToken.
    bool signedIn(const RecordedRequest& r, const std::string& method) {
        const Params q = queryOf(r);
        const std::string* token = findParam(q, "access_token");
        if (r.method != method) problem("method " + r.method);
        return token && *token == kLongToken;
    }

    // Needs client_id, redirect_uri, response_type=token, a scope and a state of at least 16
    // characters; any miss is recorded and answered with a 400.
    Reply dialog(const RecordedRequest& r) {
        const Params q = queryOf(r);
        auto is = [&](const char* key, const std::string& value) {
            const std::string* v = findParam(q, key);
            return v && *v == value;
        };
        const std::string* state = findParam(q, "state");
        if (!is("client_id", kAppId) || !is("redirect_uri", kCallback) || !is("response_type", "token") ||
            !findParam(q, "scope") || !state || state->size() < 16) {
            problem("dialog parameters");
            return Reply{400, "bad dialog", "text/plain"};
        }
        lastState = *state;
        // The state is echoed unchanged, so the client can match this answer to the dialog it
        // opened.
        return redirectTo(kCallback + "#access_token=" + percentEncode(kShortToken) + "&expires_in=3600&state=" + *state);
    }

    Reply exchange(const RecordedRequest& r) {
        const Params q = queryOf(r);
        auto is = [&](const char* key, const std::string& value) {
            const std::string* v = findParam(q, key);
            return v && *v == value;
        };
        // Only the dialog's short token, with this app's id and secret, is exchanged; a bad
        // exchange gets a 400 but no recorded problem, so a test may send one on purpose.
        if (!is("client_id", kAppId) || !is("client_secret", kAppSecret) || !is("grant_type", "fb_exchange_token") ||
            !is("fb_exchange_token", kShortToken))
            return Reply{400, R"({"error":{"message":"Invalid exchange","type":"OAuthException"}})"};
        // Counted only after every check passed.
        countSignIn();
        // Form-encoded text rather than JSON: the long token and an expiry in seconds.
        return Reply{200, "access_token=" + kLongToken + "&expires=5183999", "text/plain"};
    }

    Reply upload(const RecordedRequest& r, bool video) {
        if (!signedIn(r, "POST")) return expired();
        const auto parts = parseMultipart(r.header("Content-Type"), r.body);
        // A body that does not parse as multipart against its Content-Type is both recorded and
        // refused.
        if (!parts) {
            problem("upload body is not multipart");
            return Reply{400, R"({"error":{"message":"bad body"}})"};
        }
        const Part* file = nullptr;
        // The file is the part with a filename and must be named source; other parts set the text
        // fields by name, and unknown names are ignored.
        for (const Part& p : *parts) {
            if (p.hasFilename) {
                if (p.name != "source") problem("file part named " + p.name);
                file = &p;
            } else if (p.name == "caption") lastCaption = p.body;
            else if (p.name == "privacy") lastPrivacy = p.body;
            else if (p.name == "title") lastTitle = p.body;
            else if (p.name == "description") lastDescription = p.body;
        }
        if (!file) {
            problem("upload without its file");
            return Reply{400, R"({"error":{"message":"no file"}})"};
        }
        lastFileName = file->filename;
        lastFileBytes = file->body.size();
        // Photos need a caption and videos a title; a missing one is recorded, but the upload
        // still succeeds.
        if (video ? lastTitle.empty() : lastCaption.empty()) problem("upload without its text");
        // Records the text, the size and the first kUploadHeadBytes of the file, so a test can
        // count and inspect the uploads.
        took({video ? lastTitle : lastCaption, video ? lastDescription : std::string(), file->body.size(),
              std::string(file->body.substr(0, kUploadHeadBytes))});
        // Photos answer with an id and a post_id, videos with an id alone.
        return Reply{200, video ? R"({"id":"video-7"})" : R"({"id":"photo-5","post_id":"1_2"})"};
    }
};

}  // namespace nvfake::facebook
