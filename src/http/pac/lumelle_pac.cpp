// lumelle-pac: runs one proxy auto-configuration script. Standard input holds the URL, the host
// (one line each) and then the script; standard output gets FindProxyForURL's answer. Exit
// status 0 with an answer, 1 when the script does not compile, throws or answers no string.
// The client starts one per evaluation and kills it when it runs too long.
#include <duktape.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMELLE_PAC_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LUMELLE_PAC_ASAN 1
#endif

namespace {

constexpr const char kPacFunctions[] =
#include "pac_functions.inc"
    ;

// The script's heap: a budget of its own, whatever the process limit.
constexpr std::size_t kHeapBudget = 64u << 20;
std::size_t gHeapUsed = 0;

struct Block {
    std::size_t size;
    std::max_align_t align[1];
};

void* budgetAlloc(void*, duk_size_t size) {
    if (size == 0) return nullptr;
    if (gHeapUsed + size > kHeapBudget) return nullptr;
    auto* b = static_cast<Block*>(std::malloc(offsetof(Block, align) + size));
    if (!b) return nullptr;
    b->size = size;
    gHeapUsed += size;
    return b->align;
}

Block* blockOf(void* p) { return reinterpret_cast<Block*>(static_cast<char*>(p) - offsetof(Block, align)); }

void budgetFree(void*, void* p) {
    if (!p) return;
    Block* b = blockOf(p);
    gHeapUsed -= b->size;
    std::free(b);
}

void* budgetRealloc(void* udata, void* p, duk_size_t size) {
    if (!p) return budgetAlloc(udata, size);
    if (size == 0) {
        budgetFree(udata, p);
        return nullptr;
    }
    Block* b = blockOf(p);
    if (size > b->size && gHeapUsed + (size - b->size) > kHeapBudget) return nullptr;
    const std::size_t old = b->size;
    auto* n = static_cast<Block*>(std::realloc(b, offsetof(Block, align) + size));
    if (!n) return nullptr;
    gHeapUsed = gHeapUsed - old + size;
    n->size = size;
    return n->align;
}

void fatal(void*, const char* message) {
    std::fprintf(stderr, "lumelle-pac: %s\n", message ? message : "fatal error");
    std::_Exit(1);
}

// dnsResolve(host): its first IPv4 address as text, or null.
duk_ret_t dnsResolve(duk_context* ctx) {
    const char* host = duk_safe_to_string(ctx, 0);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) {
        duk_push_null(ctx);
        return 1;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr, text, sizeof text);
    ::freeaddrinfo(list);
    duk_push_string(ctx, text);
    return 1;
}

// myIpAddress(): the first IPv4 address of an interface that is up and not loopback, read from
// the interfaces (no name lookup); 127.0.0.1 when there is none.
duk_ret_t myIpAddress(duk_context* ctx) {
    std::string found = "127.0.0.1";
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs* a = list; a; a = a->ifa_next) {
            if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
            if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
            found = text;
            break;
        }
        ::freeifaddrs(list);
    }
    duk_push_string(ctx, found.c_str());
    return 1;
}

}  // namespace

int main() {
#ifndef LUMELLE_PAC_ASAN
    // A ceiling on the whole process too (the address sanitizer's shadow memory cannot live
    // under one).
    const rlimit cap{512u << 20, 512u << 20};
    ::setrlimit(RLIMIT_AS, &cap);
#endif
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    const auto first = input.find('\n');
    const auto second = first == std::string::npos ? std::string::npos : input.find('\n', first + 1);
    if (second == std::string::npos) return 1;
    const std::string url = input.substr(0, first);
    const std::string host = input.substr(first + 1, second - first - 1);
    const std::string script = input.substr(second + 1);

    duk_context* ctx = duk_create_heap(budgetAlloc, budgetRealloc, budgetFree, nullptr, fatal);
    if (!ctx) return 1;
    duk_push_c_function(ctx, dnsResolve, 1);
    duk_put_global_string(ctx, "dnsResolve");
    duk_push_c_function(ctx, myIpAddress, 0);
    duk_put_global_string(ctx, "myIpAddress");
    int status = 1;
    if (duk_peval_string(ctx, kPacFunctions) != 0) {
        std::fprintf(stderr, "lumelle-pac: %s\n", duk_safe_to_string(ctx, -1));
    } else {
        duk_pop(ctx);
        duk_push_lstring(ctx, script.data(), script.size());
        duk_push_string(ctx, "pac");
        if (duk_pcompile(ctx, 0) != 0 || duk_pcall(ctx, 0) != 0) {
            std::fprintf(stderr, "lumelle-pac: %s\n", duk_safe_to_string(ctx, -1));
        } else {
            duk_pop(ctx);
            duk_get_global_string(ctx, "FindProxyForURL");
            duk_push_string(ctx, url.c_str());
            duk_push_string(ctx, host.c_str());
            if (duk_pcall(ctx, 2) != 0) {
                std::fprintf(stderr, "lumelle-pac: %s\n", duk_safe_to_string(ctx, -1));
            } else if (duk_is_string(ctx, -1)) {
                std::fputs(duk_get_string(ctx, -1), stdout);
                status = 0;
            }
        }
    }
    duk_destroy_heap(ctx);
    return status;
}
