/*
 * Maps each of the four web types to the request types it offers and to the pair of factories that
 * make its engine and its sessions. The offered types are fixed arrays picked by a switch. The
 * factories live in one function-local static table: NVServiceClassesFor reads it, and
 * NVSetServiceClasses swaps an entry, so every later lookup sees the replacement. Web types
 * outside 0 to 3 get an empty span, an empty pair, or no change.
 */
#include "netvault/nv_services.h"

#include "netvault/nv_facebook.h"
#include "netvault/nv_flickr.h"
#include "netvault/nv_twitter.h"
#include "netvault/nv_youtube.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::int32_t kFacebook[] = {1, 3, 4, 5, 6, 10};
constexpr std::int32_t kTwitter[] = {0, 1, 3, 5};
constexpr std::int32_t kFlickr[] = {0, 1, 3, 4, 5, 6, 7, 9};
constexpr std::int32_t kYoutube[] = {1, 2, 3, 4, 5, 8};

template <typename Engine>
std::shared_ptr<NVEngine> makeEngine() {
    return std::make_shared<Engine>();
}

// The service classes, by web type.
std::array<NVServiceClasses, 4>& table() {
    // Built on the first call. The index is the web type, so the rows must stay in the order 0
    // Facebook, 1 Twitter, 2 Flickr, 3 YouTube.
    static std::array<NVServiceClasses, 4> classes{
        NVServiceClasses{makeEngine<NVFacebookEngine>, NVFacebookRequestSession::sessionWithRequestType},
        NVServiceClasses{makeEngine<NVTwitterEngine>, NVTwitterRequestSession::sessionWithRequestType},
        NVServiceClasses{makeEngine<NVFlickrEngine>, NVFlickrRequestSession::sessionWithRequestType},
        NVServiceClasses{makeEngine<NVYoutubeEngine>, NVYoutubeRequestSession::sessionWithRequestType},
    };
    return classes;
}

}  // namespace

std::span<const std::int32_t> NVServiceRequestTypes(std::int32_t webType) {
    switch (webType) {
    case NVWebTypeFacebook: return kFacebook;
    case NVWebTypeTwitter: return kTwitter;
    case NVWebTypeFlickr: return kFlickr;
    case NVWebTypeYoutube: return kYoutube;
    }
    return {};
}

bool NVServiceOffers(std::int32_t webType, std::int32_t requestType) {
    const auto types = NVServiceRequestTypes(webType);
    return std::find(types.begin(), types.end(), requestType) != types.end();
}

const NVServiceClasses& NVServiceClassesFor(std::int32_t webType) {
    static const NVServiceClasses none;
    return webType >= 0 && webType < 4 ? table()[std::size_t(webType)] : none;
}

NVServiceClasses NVSetServiceClasses(std::int32_t webType, NVServiceClasses classes) {
    if (webType < 0 || webType >= 4) return {};
    std::swap(table()[std::size_t(webType)], classes);
    return classes;
}
