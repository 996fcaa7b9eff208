// The three services the share sheet offers, as the netvault fakes play them, with the services
// file that points the program at them. Each fake answers its user information with a name of
// its own, so that a test sees whose answer reached the sheet.
#pragma once

#include "netvault/facebook_fake.h"
#include "netvault/flickr_fake.h"
#include "netvault/twitter_fake.h"

#include <string>
#include <vector>

namespace sharefake {

// Every sign-in answers under the program's own scheme, which comes from the Facebook key. Not an
// inline variable: those may be initialised before the key they are made from, which Clang does.
const std::string kTwitterCallback = "fb" + nvfake::facebook::kAppId + "://twitter";

struct ShareFakes {
    nvfake::facebook::FacebookFake facebook;
    nvfake::flickr::FlickrFake flickr;
    nvfake::twitter::TwitterFake twitter{kTwitterCallback};

    ShareFakes() {
        flickr.userName = "ann.flickr";
        twitter.userName = "ann_tw";
    }
    std::string servicesFile() const {
        return facebook.servicesSection() + flickr.servicesSection() + twitter.servicesSection();
    }
    std::vector<const nvfake::FakeService*> all() const { return {&facebook, &flickr, &twitter}; }
};

}  // namespace sharefake
