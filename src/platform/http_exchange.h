// One HTTP exchange on a run loop: looks the host up (off the loop's thread), tries each address
// in turn, speaks TLS for https, sends the request head and body, and parses the answer. The
// client hears three events, on the loop's thread in the loop's mode: bytes available (the
// answer's head is complete and maybe body bytes wait), error occurred and end encountered.
#pragma once

#include "platform/error_record.h"
#include "platform/http_message.h"
#include "platform/run_loop.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

class TlsChannel;
struct TlsClientIdentity;
struct addrinfo;

class HttpExchange : public std::enable_shared_from_this<HttpExchange> {
public:
    enum class Event { BytesAvailable = 2, ErrorOccurred = 8, EndEncountered = 16 };
    // Gives up to `size` body bytes: the count, 0 at the end, negative on a read error.
    using BodySource = std::function<std::ptrdiff_t(char* buffer, std::size_t size)>;
    using Client = std::function<void(Event)>;

    // The way to the server: straight, through an HTTP proxy (a forward request for http, a
    // CONNECT tunnel for https) or through a SOCKS5 proxy (no authentication; the proxy resolves
    // the name).
    struct Proxy {
        enum class Type { None, Http, Socks } type = Type::None;
        std::string host;
        int port = 0;
    };

    struct Options {
        bool validatesCertificate = true;
        Proxy proxy;
        std::shared_ptr<const TlsClientIdentity> clientIdentity;
        // Non-zero: the connection may be kept under this number once the answer was read to its
        // end (keepConnection) and is taken up again by the next exchange with the same number.
        std::uint64_t connectionId = 0;
    };

    // One address to try: its family and socket address (port included).
    struct Address {
        int family = 0;
        std::vector<unsigned char> sockaddr;
    };
    // Turns a host name and port into the addresses to try, in order, or sets `error`.
    using NameLookup = std::function<std::vector<Address>(const std::string& host, const std::string& port, ErrorPtr& error)>;
    // Replaces the system's lookup (getaddrinfo) for names in later exchanges; an empty one puts
    // it back. Numeric hosts never go through it. Tests use it to give one name several addresses.
    static void setNameLookup(NameLookup lookup);

    static std::shared_ptr<HttpExchange> create(HttpRequestMessage request, BodySource body, Options options,
                                                std::string mode, Client client);
    ~HttpExchange();

    // Starts on the calling thread's run loop. Events follow, never from inside open().
    void open();
    // Stops at once: no more events; the socket closes.
    void close();

    // The answer's head once complete (1xx answers skipped), else null.
    const HttpResponseMessage* response() const;
    bool hasBytesAvailable() const { return bodyRead_ < body_.size(); }
    std::size_t bytesAvailable() const { return body_.size() - bodyRead_; }
    // Takes up to `size` body bytes (chunked coding already removed).
    std::size_t read(char* buffer, std::size_t size);
    // Body bytes handed to the socket so far.
    std::uint64_t bodyBytesWritten() const { return bodyBytesWritten_; }
    // After ErrorOccurred.
    ErrorPtr error() const { return error_; }
    // A paused exchange leaves its socket alone (neither reads nor writes) until resumed; for
    // bandwidth throttling. Loop thread only.
    void setPaused(bool paused);
    bool isPaused() const { return paused_; }

    // After the end: parks the open connection under its number for the next exchange with that
    // number and the same origin and proxy. False (and nothing kept) when the answer was framed by
    // the connection's close or was not read to its end. A proxy's 407 to CONNECT is kept too: the
    // next exchange sends its CONNECT again on that connection.
    bool keepConnection();
    // This exchange runs on a connection kept from an earlier one.
    bool reusedConnection() const { return reused_; }
    // Closes a kept connection; and whether one is kept under that number.
    static void dropKeptConnection(std::uint64_t connectionId);
    static bool isKept(std::uint64_t connectionId);

private:
    HttpExchange() = default;
    void resolved(std::vector<Address> addresses, ErrorPtr error);
    void connectNext();
    void onSocket(short revents);
    void onConnected();
    void startTls();
    void sendRequest();
    bool takeKeptConnection();
    bool proxyHandshake();  // SOCKS5 or CONNECT; false once it failed or handed over
    bool readHandshakeBytes();
    void connectAnswer();
    void pump();  // moves bytes both ways as far as the socket allows
    bool writeSome();
    bool readSome();
    void updateInterest();
    void fail(ErrorPtr error);
    void fail(const char* domain, int code, std::string text) { fail(ErrorRecord::make(domain, code, std::move(text))); }
    void deliver();
    // The whole answer is in: keep the connection when it may serve again, then deliver.
    void finishAnswer();
    void closeSocket();

    HttpRequestMessage request_;
    BodySource bodySource_;
    Options options_;
    std::string mode_;
    Client client_;
    std::shared_ptr<RunLoop> loop_;

    std::vector<Address> addresses_;
    std::size_t nextAddress_ = 0;
    int lastConnectErrno_ = 0;
    int fd_ = -1;
    RunLoop::SourceId source_ = 0;
    enum class Phase { Idle, Resolving, Connecting, Proxy, Handshake, Open, Finished, Closed } phase_ = Phase::Idle;
    enum class ProxyStep { Greeting, Connect, Tunnel } proxyStep_ = ProxyStep::Greeting;
    std::string proxyIn_;  // the proxy's answer so far
    bool reused_ = false;
    bool tunnelPending_ = false;  // the proxy answered CONNECT with 407 on this connection
    bool keepable_ = false;  // the answer ended cleanly and the socket is still open
    std::unique_ptr<TlsChannel> tls_;
    bool tlsWantsWrite_ = false;

    std::string out_;  // bytes waiting for the socket
    std::size_t outSent_ = 0;
    std::size_t headLeft_ = 0;  // head bytes still in out_ (not counted as body)
    bool bodyDone_ = false;
    std::uint64_t bodyBytesWritten_ = 0;

    std::unique_ptr<char[]> readBuffer_;
    HttpResponseParser parser_;
    std::string body_;
    std::size_t bodyRead_ = 0;
    bool headSignalled_ = false;
    bool ended_ = false;
    bool paused_ = false;
    ErrorPtr error_;
};
