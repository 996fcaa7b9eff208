// The service table: for each web type (0 Facebook, 1 Twitter, 2 Flickr, 3 YouTube) the engine
// class and the session class per request type, and which request types the service offers.
#pragma once

#include "netvault/nv_engine.h"

#include <functional>
#include <memory>
#include <span>

struct NVServiceClasses {
    // A new engine of the service's class; empty: the plain NVEngine.
    std::function<std::shared_ptr<NVEngine>()> makeEngine;
    // A new session of the service's class for the request type, or none.
    std::function<std::shared_ptr<NVRequestSession>(std::int32_t requestType)> sessionWithRequestType;
};

// The request types a web type offers (empty for an unknown web type).
std::span<const std::int32_t> NVServiceRequestTypes(std::int32_t webType);
bool NVServiceOffers(std::int32_t webType, std::int32_t requestType);

// The classes in place for a web type (empty ones for an unknown type), and putting others in
// place (returns the previous ones; an unknown web type is ignored).
const NVServiceClasses& NVServiceClassesFor(std::int32_t webType);
NVServiceClasses NVSetServiceClasses(std::int32_t webType, NVServiceClasses classes);
