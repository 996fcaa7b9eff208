// The three services the share sheet offers, as loopback fakes for the window's tests: each plays
// what sharing needs of its service (the sign-in pages, the token exchange, the user and the
// photo upload) over the netvault fakes' HTTPS server, checks what a real server would (OAuth 1.0a
// signatures, tokens, well-formed multipart) and records the uploads it took. `servicesFile()`
// writes the matching "Services.ini". Every credential holds nvfake::kSecretMark.
#pragma once

#include "netvault/service_fakes.h"

#include <string>
#include <vector>

namespace sharefake {

inline constexpr char kAppId[] = "918273645501928";
inline const std::string kCallback = std::string("fb") + kAppId + "://authorize";
// Twitter answers under the same scheme.
inline const std::string kTwitterCallback = std::string("fb") + kAppId + "://twitter";

// One upload a fake took.
struct Upload {
    std::string title;        // Facebook's caption, Flickr's title, Twitter's status
    std::string description;  // Flickr's description
    std::size_t bytes = 0;    // of the photo part
};

class ShareFake : public nvfake::FakeService {
public:
    std::string userName;  // the name the user information answers
    std::vector<Upload> uploads() const;
    std::size_t signIns() const;  // token exchanges that succeeded

protected:
    void took(Upload upload);
    void signedIn();

private:
    std::vector<Upload> uploads_;
    std::size_t signIns_ = 0;
};

// The OAuth 2 dialog (302 to the callback with the token and the state in the fragment), the
// token exchange, "/me" and "/me/photos".
class FacebookFake : public ShareFake {
public:
    FacebookFake();
};

// OAuth 1.0a for both: request token, authorize page (302 to the callback with the token and a
// verifier), access token, the user and the upload.
class FlickrFake : public ShareFake {
public:
    FlickrFake();
};
class TwitterFake : public ShareFake {
public:
    TwitterFake();
};

// The services file for the three fakes.
std::string servicesFile(const FacebookFake& facebook, const FlickrFake& flickr, const TwitterFake& twitter);

}  // namespace sharefake
