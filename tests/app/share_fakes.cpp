#include "share_fakes.h"

#include <mutex>

namespace sharefake {

using nvfake::findParam;
using nvfake::Params;
using nvfake::Reply;
using lumelle::test::RecordedRequest;

namespace {

// The Facebook app secret is checked on the token exchange and written into the services file by
// servicesFile(), so the client can only pass the exchange with what the file gives it.
const std::string kFacebookSecret = "fbsecret-S3CR3T";
// The short token holds '/' and '+'. percentEncode must escape them in the dialog's redirect
// fragment, and the client must send the decoded value back intact to the exchange, which compares
// it exactly.
const std::string kShortToken = "short/S3CR3T+1";
// The long token is what the exchange answers with. Only "/me" and "/me/photos" accept it, so a
// client still using the short token fails there.
const std::string kLongToken = "long-S3CR3T-fb";
// The Flickr and Twitter consumer key and secret pairs go to checkOAuth1 and into the services
// file. A signature the client makes with the file's keys can therefore be verified here.
const std::string kFlickrKey = "flickr-key";
const std::string kFlickrSecret = "flsecret-S3CR3T";
const std::string kTwitterKey = "twitter-key";
const std::string kTwitterSecret = "twsecret-S3CR3T";

// The OAuth 1.0a side of a fake: its request and access tokens and their secrets.
struct OAuthSide {
    // The request and access token pairs are fixed when the fake is made. The verifier is what the
    // authorize redirect hands out and the access-token step demands back.
    std::string requestToken, requestSecret, verifier, accessToken, accessSecret;
    // The callback is empty until a request-token call succeeds. The authorize route redirects to
    // whatever was last stored here.
    std::string callback;  // the request token's oauth_callback

    // Builds the keys for checkOAuth1. The resolver maps a token to its secret: an empty token
    // maps to an empty secret (the request-token step signs without one), the request token maps
    // to its secret, the access token maps to its secret, and any other token maps to nullopt.
    nvfake::OAuthKeys keys(const std::string& consumerKey, const std::string& consumerSecret) const {
        // The lambda captures this. Each fake keeps its OAuthSide in a shared_ptr held by every
        // route lambda, and keys() is called inside the handler, so the side outlives the keys
        // used for one request.
        return {consumerKey, consumerSecret, [this](const std::string& token) -> std::optional<std::string> {
                    if (token.empty()) return std::string();
                    if (token == requestToken) return requestSecret;
                    if (token == accessToken) return accessSecret;
                    return std::nullopt;
                }};
    }
};

// An absent key and a present key with another value both give false, so a handler refuses a
// missing parameter and a wrong one alike.
bool paramIs(const Params& params, std::string_view key, std::string_view value) {
    const std::string* found = findParam(params, key);
    return found != nullptr && *found == value;
}

// The photo part and the string parts of a multipart upload; nothing when it is not well formed.
struct Multipart {
    Params strings;
    std::size_t photoBytes = 0;
    bool hasPhoto = false;
};
// Splits the body by its Content-Type boundary. Returns nullopt when parseMultipart fails, so a
// malformed body and a body without a photo are both refused by the callers.
std::optional<Multipart> multipart(const RecordedRequest& r, std::string_view photoField) {
    const auto parts = nvfake::parseMultipart(r.header("Content-Type"), r.body);
    if (!parts) return std::nullopt;
    Multipart out;
    for (const auto& part : *parts) {
        // Only a file part (one with a filename) under photoField counts as the photo. A string
        // part of that name falls to the next branch. File parts under other names are dropped.
        if (part.name == photoField && part.hasFilename) {
            out.hasPhoto = true;
            // When there are several photo parts, the last one's size is kept.
            out.photoBytes = part.body.size();
        } else if (!part.hasFilename) {
            out.strings.emplace_back(part.name, std::string(part.body));
        }
    }
    return out;
}

// A missing string part is recorded as an empty string, so an upload without a caption or title
// still records its photo.
std::string text(const std::string* value) { return value ? *value : std::string(); }

}  // namespace

// Returns a copy taken under mutex_, so the caller gets a whole vector even while a handler is
// appending through took().
std::vector<Upload> ShareFake::uploads() const {
    std::lock_guard lock(mutex_);
    return uploads_;
}

// Counts only successful token exchanges. Stored tokens that go straight to the user never reach
// the exchange, so signing in again from them leaves this unchanged.
std::size_t ShareFake::signIns() const {
    std::lock_guard lock(mutex_);
    return signIns_;
}

// Takes the same mutex_ as uploads(), so a reader never sees a half-appended vector.
void ShareFake::took(Upload upload) {
    std::lock_guard lock(mutex_);
    uploads_.push_back(std::move(upload));
}

void ShareFake::signedIn() {
    std::lock_guard lock(mutex_);
    ++signIns_;
}

// ---- Facebook.

FacebookFake::FacebookFake() {
    userName = "Ann Lee";
    // The dialog needs the app id, the exact callback as redirect_uri and a non-empty state. For
    // example, a state of s1 gives a 302 to the callback followed by #access_token=<encoded short
    // token>&expires_in=3600&state=s1.
    route("/dialog/oauth", [this](const RecordedRequest& r) {
        const Params q = nvfake::queryOf(r);
        const std::string* state = findParam(q, "state");
        if (!paramIs(q, "client_id", kAppId) || !paramIs(q, "redirect_uri", kCallback) || !state || state->empty()) {
            problem("dialog parameters");
            return Reply{400, "bad dialog", "text/plain"};
        }
        // Both the token and the state go in the fragment, percent-encoded, so the client has to
        // parse the fragment rather than the query.
        return nvfake::redirectTo(kCallback + "#access_token=" + nvfake::percentEncode(kShortToken) +
                                  "&expires_in=3600&state=" + nvfake::percentEncode(*state));
    });
    route("/oauth/access_token", [this](const RecordedRequest& r) {
        const Params q = nvfake::queryOf(r);
        // All three must match: the app id, the secret from the services file, and the short token
        // exactly as the dialog issued it.
        if (!paramIs(q, "client_id", kAppId) || !paramIs(q, "client_secret", kFacebookSecret) ||
            !paramIs(q, "fb_exchange_token", kShortToken)) {
            problem("token exchange parameters");
            return Reply{400, R"({"error":{"message":"Invalid exchange","type":"OAuthException"}})"};
        }
        // This is the only place Facebook counts a sign-in, after every check has passed.
        signedIn();
        // The long token comes back form-encoded, not as JSON.
        return Reply{200, "access_token=" + kLongToken + "&expires=5183999", "text/plain"};
    });
    route("/me", [this](const RecordedRequest& r) {
        // "/me" takes only the long token, as a query parameter. A missing or wrong token gets a
        // 400 with an OAuthException body and is not reported as a problem.
        if (!paramIs(nvfake::queryOf(r), "access_token", kLongToken)) {
            return Reply{400, R"({"error":{"message":"Error validating access token","type":"OAuthException"}})"};
        }
        // userName is spliced into the JSON unescaped, so a name must not contain quotes or
        // backslashes.
        return Reply{200, R"({"id":"1001","name":")" + userName + R"("})"};
    });
    route("/me/photos", [this](const RecordedRequest& r) {
        // A GET, or a POST without the long token, is refused before the body is read.
        if (r.method != "POST" || !paramIs(nvfake::queryOf(r), "access_token", kLongToken)) {
            return Reply{400, R"({"error":{"message":"Error validating access token","type":"OAuthException"}})"};
        }
        // The photo must be a file part named "source". Only the "caption" string part is kept, as
        // the upload's title.
        const auto body = multipart(r, "source");
        if (!body || !body->hasPhoto) {
            problem("photo upload without a well-formed photo part");
            return Reply{400, R"({"error":{"message":"no file"}})"};
        }
        // Facebook has no description, so that field stays empty.
        took({text(findParam(body->strings, "caption")), {}, body->photoBytes});
        return Reply{200, R"({"id":"photo-5","post_id":"1_2"})"};
    });
}

// ---- Flickr.

FlickrFake::FlickrFake() {
    userName = "ann.flickr";
    // The side is shared by the route lambdas below. The callback stored by request_token is
    // therefore the one authorize redirects to, and the tokens issued are the ones later checked.
    auto side = std::make_shared<OAuthSide>(OAuthSide{"fl-request-S3CR3T", "fl-request-secret-S3CR3T", "fl-verifier-S3CR3T",
                                                      "fl-access-S3CR3T", "fl-access-secret-S3CR3T", {}});
    // The request-token call must be a GET to this path, signed with the consumer pair and no
    // token.
    route("/services/oauth/request_token", [this, side](const RecordedRequest& r) {
        const auto check = nvfake::checkOAuth1(r, origin(), "GET", "/services/oauth/request_token",
                                               side->keys(kFlickrKey, kFlickrSecret));
        if (!check.ok) {
            problem("request token: " + check.why);
            return Reply{401, "oauth_problem=signature_invalid", "text/plain"};
        }
        // oauth_callback is taken from the checked signature parameters and kept for the authorize
        // redirect.
        side->callback = check.value("oauth_callback");
        return Reply{200, "oauth_callback_confirmed=true&oauth_token=" + side->requestToken +
                              "&oauth_token_secret=" + side->requestSecret, "text/plain"};
    });
    // The authorize page is unsigned and captures only the side. It checks just that the query
    // names the issued request token.
    route("/services/oauth/authorize", [side](const RecordedRequest& r) {
        if (!paramIs(nvfake::queryOf(r), "oauth_token", side->requestToken)) return Reply{400, "unknown token", "text/plain"};
        return nvfake::redirectTo(side->callback + "?oauth_token=" + side->requestToken + "&oauth_verifier=" + side->verifier);
    });
    route("/services/oauth/access_token", [this, side](const RecordedRequest& r) {
        const auto check = nvfake::checkOAuth1(r, origin(), "GET", "/services/oauth/access_token",
                                               side->keys(kFlickrKey, kFlickrSecret), "");
        // The signature must check out, and the signed oauth_token and oauth_verifier must be the
        // ones issued. The problem text says which of the two parts failed.
        if (!check.ok || check.value("oauth_token") != side->requestToken || check.value("oauth_verifier") != side->verifier) {
            problem("access token: " + (check.ok ? std::string("token or verifier") : check.why));
            return Reply{401, "oauth_problem=token_rejected", "text/plain"};
        }
        // A Flickr sign-in is counted only after this check has passed.
        signedIn();
        // user_nsid is sent percent-encoded. The "/services/rest" route compares the decoded
        // "12345@N01".
        return Reply{200, "fullname=Ann&oauth_token=" + side->accessToken + "&oauth_token_secret=" + side->accessSecret +
                              "&user_nsid=12345%40N01&username=" + userName, "text/plain"};
    });
    // The REST call is unsigned: it needs the method, the consumer key and that user id. A wrong
    // call still gets HTTP 200 with stat="fail" in the XML, and is not reported as a problem.
    route("/services/rest", [this](const RecordedRequest& r) {
        const Params q = nvfake::queryOf(r);
        if (!paramIs(q, "method", "flickr.people.getInfo") || !paramIs(q, "api_key", kFlickrKey) ||
            !paramIs(q, "user_id", "12345@N01")) {
            return Reply{200, R"(<rsp stat="fail"><err code="1" msg="User not found"/></rsp>)", "text/xml"};
        }
        return Reply{200, R"(<rsp stat="ok"><person nsid="12345@N01" iconserver="0"><username>)" + userName +
                              "</username></person></rsp>", "text/xml"};
    });
    // The upload must be a POST signed with the access token, with a multipart body whose file
    // part is named "photo".
    route("/services/upload/", [this, side](const RecordedRequest& r) {
        const auto check = nvfake::checkOAuth1(r, origin(), "POST", "/services/upload/",
                                               side->keys(kFlickrKey, kFlickrSecret), "");
        const auto body = multipart(r, "photo");
        // The signature, the token and the photo part are all tested in one branch. A failure
        // still answers 200 with stat="fail", as the service does.
        if (!check.ok || check.value("oauth_token") != side->accessToken || !body || !body->hasPhoto) {
            problem("upload: " + (check.ok ? std::string("token or photo part") : check.why));
            return Reply{200, R"(<rsp stat="fail"><err code="98" msg="Invalid auth token"/></rsp>)", "text/xml"};
        }
        // Flickr keeps both the "title" and "description" string parts.
        took({text(findParam(body->strings, "title")), text(findParam(body->strings, "description")), body->photoBytes});
        return Reply{200, R"(<rsp stat="ok"><photoid>5101</photoid></rsp>)", "text/xml"};
    });
}

// ---- Twitter.

TwitterFake::TwitterFake() {
    userName = "ann_tw";
    // Same shape as Flickr's side, with Twitter's own tokens and verifier.
    auto side = std::make_shared<OAuthSide>(OAuthSide{"tw-request-S3CR3T", "tw-request-secret-S3CR3T", "tw-verifier-S3CR3T",
                                                      "tw-access-S3CR3T", "tw-access-secret-S3CR3T", {}});
    // Twitter's request-token and access-token steps must be POSTs, unlike Flickr's GETs. A
    // refusal answers 401 with an empty body.
    route("/oauth/request_token", [this, side](const RecordedRequest& r) {
        const auto check = nvfake::checkOAuth1(r, origin(), "POST", "/oauth/request_token",
                                               side->keys(kTwitterKey, kTwitterSecret));
        if (!check.ok) {
            problem("request token: " + check.why);
            return Reply{401, "", "text/plain"};
        }
        side->callback = check.value("oauth_callback");
        return Reply{200, "oauth_token=" + side->requestToken + "&oauth_token_secret=" + side->requestSecret +
                              "&oauth_callback_confirmed=true", "text/plain"};
    });
    // Unsigned like Flickr's page: only the request token in the query is checked before the 302
    // back with the verifier.
    route("/oauth/authorize", [side](const RecordedRequest& r) {
        if (!paramIs(nvfake::queryOf(r), "oauth_token", side->requestToken)) return Reply{400, "unknown token", "text/plain"};
        return nvfake::redirectTo(side->callback + "?oauth_token=" + side->requestToken + "&oauth_verifier=" + side->verifier);
    });
    route("/oauth/access_token", [this, side](const RecordedRequest& r) {
        const auto check = nvfake::checkOAuth1(r, origin(), "POST", "/oauth/access_token",
                                               side->keys(kTwitterKey, kTwitterSecret));
        if (!check.ok || check.value("oauth_token") != side->requestToken || check.value("oauth_verifier") != side->verifier) {
            problem("access token: " + (check.ok ? std::string("token or verifier") : check.why));
            return Reply{401, "", "text/plain"};
        }
        signedIn();
        // user_id=777 here is the id "/1/users/show.json" requires next, so the client must store
        // it and send it back.
        return Reply{200, "oauth_token=" + side->accessToken + "&oauth_token_secret=" + side->accessSecret +
                              "&user_id=777&screen_name=" + userName, "text/plain"};
    });
    // The user lookup must be signed with the access token and carry user_id 777 among the signed
    // parameters.
    route("/1/users/show.json", [this, side](const RecordedRequest& r) {
        const auto check = nvfake::checkOAuth1(r, origin(), "GET", "/1/users/show.json",
                                               side->keys(kTwitterKey, kTwitterSecret));
        if (!check.ok || check.value("oauth_token") != side->accessToken || check.value("user_id") != "777") {
            problem("user: " + (check.ok ? std::string("token or user") : check.why));
            return Reply{401, R"({"error":"Could not authenticate you."})"};
        }
        return Reply{200, R"({"id_str":"777","screen_name":")" + userName + R"(","url":null})"};
    });
    // The upload must be a signed POST whose file part is named "media[]". Its "status" string is
    // kept as the title.
    route("/1/statuses/update_with_media.json", [this, side](const RecordedRequest& r) {
        const auto check = nvfake::checkOAuth1(r, origin(), "POST", "/1/statuses/update_with_media.json",
                                               side->keys(kTwitterKey, kTwitterSecret));
        const auto body = multipart(r, "media[]");
        if (!check.ok || check.value("oauth_token") != side->accessToken || !body || !body->hasPhoto) {
            problem("upload: " + (check.ok ? std::string("token or media part") : check.why));
            return Reply{401, R"({"error":"Could not authenticate you."})"};
        }
        took({text(findParam(body->strings, "status")), {}, body->photoBytes});
        return Reply{200, R"({"id_str":"9001"})"};
    });
}

// Writes one section per service, with the consumer pairs above and each fake's host. Facebook
// uses one host for its web, graph and video hosts. Twitter uses one for its API, upload and web
// hosts, and answers on kTwitterCallback.
std::string servicesFile(const FacebookFake& facebook, const FlickrFake& flickr, const TwitterFake& twitter) {
    return "[FaceBook]\nAppKey=" + std::string(kAppId) + "\nAppSecret=" + kFacebookSecret + "\nWebHost=" + facebook.host() +
           "\nGraphHost=" + facebook.host() + "\nGraphVideoHost=" + facebook.host() +
           "\n\n[Flickr]\nAppKey=" + kFlickrKey + "\nAppSecret=" + kFlickrSecret + "\nWebHost=" + flickr.host() +
           "\nApiHost=" + flickr.host() +
           "\n\n[Twitter]\nAppKey=" + kTwitterKey + "\nAppSecret=" + kTwitterSecret + "\nResponseUrl=" + kTwitterCallback +
           "\nApiHost=" + twitter.host() + "\nUploadHost=" + twitter.host() + "\nWebHost=" + twitter.host() + "\n";
}

}  // namespace sharefake
