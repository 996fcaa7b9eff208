/*
 * Checks the random values and the OAuth signing code. Each nonce, GUID and dialog state must
 * match its pattern, must not repeat within one process, and must differ between a forked child
 * and its parent and between two fresh runs of the same program. A fixed nonce and clock are
 * injected into the provider so that its signatures and headers can be compared with known
 * results. The low-level base string, signing key, digests, URL escaping, query parsing and date
 * parsing are also checked directly. The spawned-process test depends on a static initializer that
 * turns this program into a draw-printing child before any test runs.
 */
#include "netvault/nv_oauth.h"

#include "netvault/nv_encoders.h"
#include "netvault/nv_service_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <set>
#include <thread>
#include <vector>

// Declared by hand because the spawned child is given an explicit environment, copied from this
// one with the child variable added.
extern char** environ;

namespace {

// ---------------------------------------------------------------- random values

// The values that must not be guessed: an OAuth nonce, a GUID string and a dialog's state.
struct RandomDraw {
    // Used in SCOPED_TRACE so a failure names the kind of value.
    const char* name;
    // Each call must produce a fresh value; the tests call it many times and across processes.
    std::function<std::string()> draw;
    // ECMAScript regex that the whole value must match; the first two describe a version-4 UUID in
    // upper-case hex, the last 64 lower-case hex digits.
    const char* pattern;
};

// A function-local static, so the list is built on first use even when that first use happens
// during the static initialization of kIsDrawChild.
const std::vector<RandomDraw>& randomDraws() {
    static const std::vector<RandomDraw> draws = {
        {"nonce", [] { return NVOAuthProvider("k", "s").genNonce(); },
         "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"},
        {"guid", [] { return NVGUIDString(); }, "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"},
        {"state", [] { return nvutil::newState(); }, "[0-9a-f]{64}"},
    };
    return draws;
}

// Set only in the environment of children started by drawsOfSpawnedChild.
constexpr const char* kDrawChildVariable = "LUMELLE_RANDOM_DRAW_CHILD";

// Started again as a child with the variable set, this program prints one draw of each kind and
// leaves before any test runs.
[[maybe_unused]] const bool kIsDrawChild = [] {
    // In a normal test run the variable is absent, so initialization does nothing and gtest runs
    // as usual.
    if (!std::getenv(kDrawChildVariable)) return false;
    // Printed in the order of randomDraws(), one per line; the parent relies on that order to
    // match line i with draw i.
    for (const RandomDraw& d : randomDraws()) std::printf("%s\n", d.draw().c_str());
    std::fflush(stdout);
    // _exit skips static destructors and atexit handlers, so the child writes nothing but its
    // draws and never reaches main or the tests.
    _exit(0);
    return true;
}();

// Reads until end of file. Because it stops only at EOF, every write end of the pipe must be
// closed first, or the call blocks.
std::string readAll(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        // A read interrupted by a signal is retried; any other error ends the loop and returns
        // what was read so far.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(buffer, std::size_t(n));
    }
    return out;
}

// Splits on '\n' and keeps only terminated lines. For "a\nb" it yields {"a"}, so a child cut off
// mid-line contributes no partial value.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    // at moves one past each newline; the loop stops when no further newline is found.
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        out.push_back(text.substr(at, end - at));
    return out;
}

// This program run again, alike, as a child that prints its draws.
std::vector<std::string> drawsOfSpawnedChild() {
    int pipeFds[2];
    // O_CLOEXEC keeps both ends from staying open in the exec'd child; only the duplicate made on
    // fd 1 survives the exec, because dup2 clears the flag on the new descriptor.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, so its printf lines reach this
    // process.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    // The copied environment plus the marker variable makes the child take the kIsDrawChild branch
    // and exit after printing.
    env.push_back(std::string(kDrawChildVariable) + "=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The Linux path to the running executable, so the child runs this very test binary with no
    // arguments.
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading; otherwise readAll never sees EOF,
    // since this process would still hold a writer.
    close(pipeFds[1]);
    // If the spawn failed, nothing is read, and the empty result makes the size assertions in the
    // caller fail.
    const std::string out = spawned == 0 ? readAll(pipeFds[0]) : std::string();
    close(pipeFds[0]);
    int status = 0;
    // Reaps the child so no zombie is left; its exit status is not checked here.
    if (spawned == 0) waitpid(pid, &status, 0);
    // One entry per draw kind when the child succeeded; fewer if it failed or was cut short.
    return lines(out);
}

// Within one process, 1000 draws of each kind must all match the pattern and be pairwise distinct.
TEST(NVRandomValues, WellFormedAndDistinct) {
    for (const RandomDraw& d : randomDraws()) {
        SCOPED_TRACE(d.name);
        const std::regex form(d.pattern);
        std::set<std::string> seen;
        for (int i = 0; i < 1000; ++i) {
            const std::string v = d.draw();
            ASSERT_TRUE(std::regex_match(v, form)) << v;
            // set::insert returns false in .second for a value already seen, so any repeat within
            // the 1000 draws fails here.
            EXPECT_TRUE(seen.insert(v).second) << v;
        }
    }
}

TEST(NVRandomValues, ForkedProcessesDrawDifferentValues) {
    // A generator held by the process would be copied into the child with its state, and both
    // would go on with the same values.
    for (const RandomDraw& d : randomDraws()) {
        SCOPED_TRACE(d.name);
        (void)d.draw();  // whatever a first draw sets up is in place before the fork
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        // The fork happens after the warm-up draw, so any per-process generator state already
        // exists and would be copied into the child.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child draws once, sends it through the pipe, and leaves with _exit so it never runs
        // the rest of the gtest program.
        if (pid == 0) {
            close(pipeFds[0]);
            const std::string v = d.draw();
            const ssize_t written = write(pipeFds[1], v.data(), v.size());
            // Exit code 1 reports a short write, which the parent then sees through WEXITSTATUS.
            _exit(written == ssize_t(v.size()) ? 0 : 1);
        }
        // Closing the parent's copy of the write end lets readAll see EOF once the child exits.
        close(pipeFds[1]);
        const std::string parent = d.draw();
        // The parent draws before reading, so both processes draw from the state they had right
        // after the fork.
        const std::string child = readAll(pipeFds[0]);
        close(pipeFds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // Equal lengths show that the child's whole value arrived, so the inequality below
        // compares two complete values.
        ASSERT_EQ(child.size(), parent.size());
        EXPECT_NE(child, parent);
    }
}

// Two children started the same way must not print the same values, so the values must not come
// from a seed that is identical on every start.
TEST(NVRandomValues, ProcessesStartedAlikeDrawDifferentValues) {
    const std::vector<std::string> first = drawsOfSpawnedChild();
    const std::vector<std::string> second = drawsOfSpawnedChild();
    // A size mismatch means a child failed to spawn or printed nothing, and the comparisons below
    // would be meaningless.
    ASSERT_EQ(first.size(), randomDraws().size());
    ASSERT_EQ(second.size(), randomDraws().size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        SCOPED_TRACE(randomDraws()[i].name);
        EXPECT_TRUE(std::regex_match(first[i], std::regex(randomDraws()[i].pattern))) << first[i];
        // Only the first child's values are checked against the pattern; both children ran the
        // same code.
        EXPECT_NE(first[i], second[i]);
    }
}

// ---------------------------------------------------------------- signatures

TEST(NVOAuthProvider, OAuthCoreAppendixAThroughTheProvider) {
    // Consumer key and secret, as the first and second constructor arguments.
    NVOAuthProvider provider("dpf43f3p2l4k3l03", "kd24iq12o263ja94");
    // Fixed nonce and clock sources replace the random and wall-clock ones, so the signature is
    // reproducible.
    provider.setNonceSource([] { return std::string("kllo9940pd9333jh"); });
    provider.setClock([] { return std::int64_t(1191242096); });
    // Arguments are token, token secret, URL, method, verifier (empty here) and the request's own
    // parameters.
    const auto set = provider.getOAuthDict("nnpp935s01sl7vtp", "pfsferu6ol9j7j98", "http://photos.example.net/photos",
                                           NVHttpMethodGet, "", {{"file", "vacation.jpg"}, {"size", "original"}});
    ASSERT_TRUE(set);
    ASSERT_TRUE(set->find("oauth_signature"));
    // The signature is returned raw, not URL-encoded; the header test encodes it separately.
    EXPECT_EQ(*set->find("oauth_signature"), "tR3+Ty81lMeYAr/Fid0kMTYa/WM=");
    // The given parameters first, then the defaults, the token and the signature.
    std::vector<std::string> keys;
    for (const auto& [k, v] : *set) keys.push_back(k);
    // The set keeps insertion order, and this is the order in which the provider adds its entries.
    EXPECT_EQ(keys, (std::vector<std::string>{"file", "size", "oauth_consumer_key", "oauth_timestamp", "oauth_nonce",
                                              "oauth_version", "oauth_signature_method", "oauth_token", "oauth_signature"}));
}

// One signing input and its expected Base64 HMAC-SHA1 signature; tokenSecret is empty when no
// token exists.
struct SigningCase {
    const char* name;
    const char* method;
    const char* url;
    NVOrderedParams params;
    const char* consumerSecret;
    const char* tokenSecret;
    const char* signature;
};

// The expected signatures are known results for these inputs. Their parameters are listed out of
// key order, so sorting inside NVOAuthSignature is exercised too.
TEST(NVOAuthSignature, PublishedExamples) {
    const SigningCase cases[] = {
        {"RFC 5849 temporary credentials", "POST", "https://photos.example.net/initiate",
         {{"oauth_consumer_key", "dpf43f3p2l4k3l03"},
          {"oauth_signature_method", "HMAC-SHA1"},
          {"oauth_timestamp", "137131200"},
          {"oauth_nonce", "wIjqoS"},
          {"oauth_callback", "http://printer.example.com/ready"}},
         "kd24iq12o263ja94", "", "74KNZJeDHnMBp0EMJ9ZHt/XKycU="},
        {"RFC 5849 token credentials", "POST", "https://photos.example.net/token",
         {{"oauth_consumer_key", "dpf43f3p2l4k3l03"},
          {"oauth_token", "hh8y41x9cueuliin"},
          {"oauth_signature_method", "HMAC-SHA1"},
          {"oauth_timestamp", "137131201"},
          {"oauth_nonce", "walatlh"},
          {"oauth_verifier", "hfdp7dh39dks9884"}},
         "kd24iq12o263ja94", "hdhd0244k9j7ao03", "gKgrFCywp7rO0OXSjdot/IHF7IU="},
        {"RFC 5849 protected resource", "GET", "http://photos.example.net/photos",
         {{"file", "vacation.jpg"},
          {"size", "original"},
          {"oauth_consumer_key", "dpf43f3p2l4k3l03"},
          {"oauth_token", "nnpp935s01sl7vtp"},
          {"oauth_signature_method", "HMAC-SHA1"},
          {"oauth_timestamp", "137131202"},
          {"oauth_nonce", "chapoH"}},
         "kd24iq12o263ja94", "pfsferu6ol9j7j98", "MdpQcU8iPSUjWoN/UDMsK2sui9I="},
        {"Twitter status update", "POST", "https://api.twitter.com/1/statuses/update.json",
         {{"status", "Hello Ladies + Gentlemen, a signed OAuth request!"},
          {"include_entities", "true"},
          {"oauth_consumer_key", "xvz1evFS4wEEPTGEFPHBog"},
          {"oauth_nonce", "kYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg"},
          {"oauth_signature_method", "HMAC-SHA1"},
          {"oauth_timestamp", "1318622958"},
          {"oauth_token", "379629081-TrCcUDmFiGpMDrEGElAFRpVFFO2IwXVlP3tqZFKd"},
          {"oauth_version", "1.0"}},
         "kAcSOqF21Fu85e7zjz7ZN2U4ZRhfV3WpwPAoE3Z7kBw", "LswwdoUaIvS8ltyTt5jkRh4J50vUPVVHtR2YPi5kE",
         "tnnArxj06cWHq44gCs1OSKk/jLY="},
    };
    // The case name is streamed so a failure shows which example broke.
    for (const auto& c : cases)
        EXPECT_EQ(NVOAuthSignature(c.method, c.url, c.params, c.consumerSecret, c.tokenSecret), c.signature) << c.name;
}

TEST(NVOAuthSignature, BaseStringAndKey) {
    const std::string base = NVOAuthBaseString("GET", "http://h/p a", {{"b", "x y"}, {"a key", "1"}});
    EXPECT_EQ(base, "GET&http%3A%2F%2Fh%2Fp%20a&a key%3D1%26b%3Dx%2520y");  // keys unencoded, values twice
    // The key is always consumer secret, '&', token secret, so an empty token secret leaves the
    // trailing '&'.
    EXPECT_EQ(NVOAuthSigningKey("cs", ""), "cs&");
    // Neither secret is escaped when the key is built: "c&s" and "t s" appear as given.
    EXPECT_EQ(NVOAuthSigningKey("c&s", "t s"), "c&s&t s");
}

TEST(NVOAuthProvider, HeaderListsTheSignedSetInOrder) {
    NVOAuthProvider provider("key", "secret");
    // A fixed nonce and clock, so the header and the set computed separately below carry the same
    // signature.
    provider.setNonceSource([] { return std::string("n"); });
    provider.setClock([] { return std::int64_t(5); });
    // getOAuthHeader takes the same arguments as getOAuthDict, plus a realm after the verifier.
    const auto header = provider.getOAuthHeader("", "", "https://api.example.com/req", NVHttpMethodPost, "", "",
                                                {{"oauth_callback", "myscheme://cb?x=1"}});
    ASSERT_TRUE(header);
    const auto set = provider.getOAuthDict("", "", "https://api.example.com/req", NVHttpMethodPost, "",
                                           {{"oauth_callback", "myscheme://cb?x=1"}});
    ASSERT_TRUE(set);
    // Parameter values are URL-encoded and quoted. Entries follow the set's order: given
    // parameters, then defaults, then the signature. Empty token and verifier add no entries.
    EXPECT_EQ(*header, "OAuth oauth_callback=\"myscheme%3A%2F%2Fcb%3Fx%3D1\", oauth_consumer_key=\"key\", "
                       "oauth_timestamp=\"5\", oauth_nonce=\"n\", oauth_version=\"1.0\", "
                       "oauth_signature_method=\"HMAC-SHA1\", oauth_signature=\"" +
                           NVURLEncodedString(*set->find("oauth_signature")) + "\"");
    // A realm of "Photos" is placed first and unquoted; token and verifier appear once non-empty.
    const auto withRealm = provider.getOAuthHeader("t", "", "https://x", NVHttpMethodGet, "v", "Photos", {});
    ASSERT_TRUE(withRealm);
    // rfind(..., 0) returning 0 is a prefix test: the header must begin with these exact
    // characters.
    EXPECT_EQ(withRealm->rfind("OAuth realm=Photos, oauth_consumer_key=\"key\"", 0), 0u) << *withRealm;
    EXPECT_NE(withRealm->find("oauth_token=\"t\", oauth_verifier=\"v\""), std::string::npos);

    // An empty consumer secret makes getOAuthDict return nothing instead of signing.
    const NVOAuthProvider noSecret("key", "");
    EXPECT_FALSE(noSecret.getOAuthDict("", "", "https://x", NVHttpMethodGet, "", {}));
    // An empty URL makes getOAuthHeader return nothing.
    EXPECT_FALSE(provider.getOAuthHeader("", "", "", NVHttpMethodGet, "", "", {}));
    // A clock that reports 0 produces an empty timestamp.
    provider.setClock([] { return std::int64_t(0); });
    EXPECT_EQ(provider.genTimestamp(), "");
    NVOAuthProvider fresh("k", "s");
    // Without an injected nonce source, two calls on one provider give different nonces.
    EXPECT_NE(fresh.genNonce(), fresh.genNonce());
}

TEST(NVOAuthProvider, HeaderCarriesOnlyTheProtocolParameters) {
    NVOAuthProvider provider("key", "secret");
    provider.setClock([] { return std::int64_t(5); });
    provider.setNonceSource([] { return std::string("n"); });
    const NVOrderedParams params{{"status", "hi there"}, {"oauth_callback", "cb"}};
    // The token and token secret are non-empty here, so the signing key includes a token secret.
    const auto header = provider.getOAuthHeader("tok", "ts", "https://api.example.com/post", NVHttpMethodPost, "", "", params);
    const auto set = provider.getOAuthDict("tok", "ts", "https://api.example.com/post", NVHttpMethodPost, "", params);
    ASSERT_TRUE(header && set);
    // "status" is signed (the same signature as the full set) but goes with the request's body.
    EXPECT_EQ(header->find("status"), std::string::npos) << *header;
    // Parameters whose names start with oauth_ stay in the header even when passed in as request
    // parameters.
    EXPECT_NE(header->find("oauth_callback=\"cb\""), std::string::npos);
    EXPECT_NE(header->find("oauth_signature=\"" + NVURLEncodedString(*set->find("oauth_signature")) + "\""),
              std::string::npos);
}

// ---------------------------------------------------------------- encoders

TEST(NVEncoders, DigestsInTheirForms) {
    // The MD5 digest is shown as upper-case hex.
    EXPECT_EQ(NVMD5EncodedString("abc"), "900150983CD24FB0D6963F7D28E17F72");
    const auto mac = NVHMACSHA1EncodedData("Hi There", std::string(20, '\x0b'));  // RFC 2202 case 1
    // The HMAC comes back as raw bytes; digest::hex renders it in lower case for comparison.
    EXPECT_EQ(digest::hex(mac), "b617318655057264e28bc0b6fb378c8ef146be00");
    // Six input bytes give eight Base64 characters with no padding.
    EXPECT_EQ(NVBase64EncodedString("foobar"), "Zm9vYmFy");
}

// Each pair is checked both ways, so the encoder and decoder must be exact inverses on these
// inputs.
TEST(NVEncoders, UrlEncoding) {
    const std::pair<std::string, std::string> cases[] = {
        {"a/b c", "a%2Fb%20c"},
        {"-._~AZaz09", "-._~AZaz09"},
        {"=,!$&'()*+;@?\n\"<>#\t :/", "%3D%2C%21%24%26%27%28%29%2A%2B%3B%40%3F%0A%22%3C%3E%23%09%20%3A%2F"},
        {"%41", "%2541"},
        {"caf\xc3\xa9 \xef\xbf\xbc", "caf%C3%A9%20%EF%BF%BC"},
        {"[]{}|\\^`", "%5B%5D%7B%7D%7C%5C%5E%60"},
    };
    for (const auto& [plain, coded] : cases) {
        EXPECT_EQ(NVURLEncodedString(plain), coded);
        EXPECT_EQ(NVURLDecodedString(coded), plain);
    }
    // A lone '%', one hex digit or a non-hex digit are refused. "%FF" is a well-formed escape yet
    // still refused, so decoding checks the resulting bytes as well as the escape syntax.
    for (const char* bad : {"%", "%4", "%G1", "%FF"}) EXPECT_EQ(NVURLDecodedString(bad), std::nullopt) << bad;
}

TEST(NVEncoders, QueryParsing) {
    // A repeated key keeps its first position but takes the later value, so "a" ends up "2" ahead
    // of "b".
    EXPECT_EQ(NVParseURLParams("a=%41&b=x%20y&a=2"), (NVOrderedParams{{"a", "2"}, {"b", "x y"}}));
    // The NoDecode variant splits on '&' and '=' but leaves escapes as written.
    EXPECT_EQ(NVParseURLParamsNoDecode("a=%41&b=x%20y"), (NVOrderedParams{{"a", "%41"}, {"b", "x%20y"}}));
    // A key without '=' gets an empty value, an empty segment between "&&" is dropped, and only
    // the first '=' splits, so "abc==" stays whole.
    EXPECT_EQ(NVParseURLParams("flag&&t=abc=="), (NVOrderedParams{{"flag", ""}, {"t", "abc=="}}));
    // An undecodable value is kept as its raw text; the pair is not dropped.
    EXPECT_EQ(NVParseURLParams("bad=%ZZ"), (NVOrderedParams{{"bad", "%ZZ"}}));
    // Empty input yields no pairs.
    EXPECT_TRUE(NVParseURLParams("").empty());
}

TEST(NVEncoders, InternetDates) {
    using std::chrono::milliseconds;
    // Converts each date string to milliseconds since the epoch, with -1 when parsing fails, so
    // every case is a plain number comparison.
    const auto instant = [](const char* text) {
        const auto d = NVConvertInternetDate(text);
        return d ? d->time_since_epoch().count() : std::int64_t(-1);
    };
    const std::int64_t t = 1317904496000;  // 2011-10-06 12:34:56 GMT
    const std::pair<const char*, std::int64_t> cases[] = {
        {"2011-10-06T12:34:56Z", t},
        {"2011-10-06T12:34:56+00:00", t},
        {"2011-10-06t12:34:56z", t},
        {"2011-10-06T14:34:56+02:00", t},
        {"2011-10-06T12:34:56.250Z", t + 250},
        {"2011-10-06T12:34:56", t},
        {"Thu, 06 Oct 2011 12:34:56 GMT", t},
        {"Thu, 6 Oct 11 12:34:56 GMT", t},
        {"Thu, 06 Oct 2011 08:34:56 EDT", t},
        {"Thu, 06 Oct 2011 12:34 +0000", t - 56000},
        {"6 Oct 2011 12:34:56 UTC", t},
        {"6 October 2011 12:34", t - 56000},
        {"2011-02-30T00:00:00Z", -1},
        {"not a date", -1},
        {"", -1},
    };
    // The cases accept ISO 8601 in either letter case, offsets, milliseconds and a missing zone
    // read as UTC, and RFC 822 style with two-digit years and named zones. A missing seconds field
    // counts as zero, giving t - 56000. An impossible calendar date is refused.
    for (const auto& [text, expected] : cases) EXPECT_EQ(instant(text), expected) << text;

    // No shared state: many threads at once read what one thread reads.
    std::vector<std::thread> threads;
    // Each thread counts its mistakes in its own slot, so the counters need no lock.
    std::vector<int> wrong(8, 0);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 200; ++k)
                for (const auto& [text, expected] : cases)
                    if (instant(text) != expected) ++wrong[std::size_t(i)];
        });
    for (auto& th : threads) th.join();
    // Comparing the whole vector shows which thread, if any, saw a wrong result.
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace
