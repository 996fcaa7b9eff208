// The web framework's parsers and encoders: JSON read (beside RapidJSON's DOM parse of the same
// bytes, full precision, UTF-8 checked) and written, XML mapped, Base64 both ways, OAuth signing.
#include "netvault/base64_codec.h"
#include "netvault/nv_oauth.h"
#include "netvault/qk_json.h"
#include "netvault/xml_mapper.h"

#include <benchmark/benchmark.h>
#include <expat.h>
#include <rapidjson/document.h>

#include <random>
#include <string>

namespace {

// About `bytes` of JSON like a service's answer: an array of objects with long ids, escaped
// text, floats, nested arrays and objects. Fixed seed.
const std::string& jsonDocument() {
    // Built once on first use; records are appended until the text reaches 4u << 20 = 4,194,304
    // bytes, so it ends up to one record longer than that.
    static const std::string doc = [] {
        std::mt19937_64 rng(42);
        std::string s = "{\"data\":[";
        // Some entries carry raw multibyte UTF-8 and others JSON escape sequences, so both the
        // decoding of escapes and the checking of UTF-8 are exercised.
        const char* words[] = {"sunset", "caf\xc3\xa9", "line\\nbreak", "\\\"quoted\\\"", "\xe4\xb8\xad\xe6\x96\x87",
                               "tab\\there", "path\\/to", "\\u00e9t\\u00e9"};
        for (int i = 0; s.size() < (4u << 20); ++i) {
            // A comma before every record but the first.
            if (i) s += ',';
            s += "{\"id\":\"" + std::to_string(rng()) + "_" + std::to_string(rng() % 100000000) + "\",";
            s += "\"from\":{\"name\":\"";
            for (int w = 0; w < 3; ++w) s += std::string(words[rng() % 8]) + " ";
            // Shifting the 64-bit draw right by one keeps the id at most 2^63 - 1, so it fits a
            // signed 64-bit integer.
            s += "\",\"id\":" + std::to_string(rng() >> 1) + "},";
            s += "\"message\":\"";
            for (int w = 0; w < 12; ++w) s += std::string(words[rng() % 8]) + " ";
            s += "\",\"width\":" + std::to_string(rng() % 4000) + ",\"height\":" + std::to_string(rng() % 4000) + ",";
            // rng() % 18000000 / 100000 spans 0..179.99999, so after - 90 the latitude lies in
            // -90..89.99999, printed with six decimals by std::to_string.
            s += "\"lat\":" + std::to_string(double(rng() % 18000000) / 100000.0 - 90.0) + ",";
            // The "e-3" suffix turns each score into exponent form: a draw of 10 gives 10 / 7,
            // written "1.428571e-3".
            s += "\"score\":" + std::to_string(double(rng() % 1000000) / 7.0) + "e-3,";
            s += "\"tags\":[\"a\",\"b\",true,false,null],\"created_time\":\"2011-10-06T12:34:56+0000\"}";
        }
        s += "],\"paging\":{\"next\":\"https://graph.example.com/me/photos?after=abc\"}}";
        return s;
    }();
    return doc;
}

const std::string& xmlDocument() {
    static const std::string doc = [] {
        std::mt19937_64 rng(7);
        std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?><rsp stat=\"ok\"><photosets page=\"1\">";
        // Appended until at least 5u << 20 = 5,242,880 bytes; each record has numeric attributes,
        // an escaped ampersand entity and UTF-8 text.
        while (s.size() < (5u << 20)) {
            s += "<photoset id=\"" + std::to_string(rng()) + "\" primary=\"" + std::to_string(rng() % 1000000) +
                 "\" photos=\"" + std::to_string(rng() % 500) + "\" farm=\"5\">\n  <title>Holiday &amp; friends " +
                 std::to_string(rng() % 100) + "</title>\n  <description>A day at the sea, with caf\xc3\xa9 and sun</description>\n</photoset>\n";
        }
        s += "</photosets></rsp>";
        return s;
    }();
    return doc;
}

void BM_QKJsonParse(benchmark::State& state) {
    const std::string& doc = jsonDocument();
    // One parser is reused for every iteration; each call returns a fresh value tree.
    QKJsonParser parser;
    for (auto _ : state) {
        auto v = parser.objectWithString(doc);
        if (!v) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(v);
    }
    // Throughput is counted on the input document's size.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(doc.size()));
}
BENCHMARK(BM_QKJsonParse)->Unit(benchmark::kMillisecond);

void BM_RapidJsonDomParse(benchmark::State& state) {
    const std::string& doc = jsonDocument();
    for (auto _ : state) {
        // A new Document each iteration, so building the tree is timed as well as reading the
        // text.
        rapidjson::Document d;
        d.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag>(doc.data(), doc.size());
        if (d.HasParseError()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(doc.size()));
}
BENCHMARK(BM_RapidJsonDomParse)->Unit(benchmark::kMillisecond);

void BM_QKJsonWrite(benchmark::State& state) {
    QKJsonParser parser;
    // The tree is parsed once before timing; only its writing is timed.
    const auto value = parser.objectWithString(jsonDocument());
    QKJsonWriter writer;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = writer.stringWithObject(*value);
        // Throughput uses the length of the last output, 0 when the writer returns nothing.
        bytes = text ? text->size() : 0;
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}
BENCHMARK(BM_QKJsonWrite)->Unit(benchmark::kMillisecond);

void BM_XMLMap(benchmark::State& state) {
    const std::string& doc = xmlDocument();
    for (auto _ : state) {
        auto v = XMLMapper::dictionaryMappedFromXMLData(doc);
        if (!v) state.SkipWithError("map failed");
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(doc.size()));
}
BENCHMARK(BM_XMLMap)->Unit(benchmark::kMillisecond);

// One element with `n` children of distinct names, as XML and as the JSON object of the same keys:
// a lookup by name per start tag must not grow with the members already there.
constexpr int kWideNames = 80000;

// Gives k0, k1, ..., k79999: every name is distinct.
std::string wideName(int i) {
    std::string name(1, 'k');
    name += std::to_string(i);
    return name;
}

const std::string& wideXmlDocument() {
    static const std::string doc = [] {
        std::string s = "<rsp>";
        // Each child is an empty self-closing element, one for each of the 80,000 names.
        for (int i = 0; i < kWideNames; ++i) s.append("<").append(wideName(i)).append("/>");
        return s + "</rsp>";
    }();
    return doc;
}

const std::string& wideJsonDocument() {
    static const std::string doc = [] {
        std::string s = "{\"rsp\":{";
        // Each key maps to an empty object, with a comma before every key but the first.
        for (int i = 0; i < kWideNames; ++i) s += (i ? ",\"" : "\"") + wideName(i) + "\":{}";
        return s + "}}";
    }();
    return doc;
}

void BM_XMLMapWideElement(benchmark::State& state) {
    const std::string& doc = wideXmlDocument();
    for (auto _ : state) {
        auto v = XMLMapper::dictionaryMappedFromXMLData(doc);
        // Checks that every distinct name became its own member; find runs only when v is
        // non-null, by short-circuit.
        if (!v || v->find("rsp")->members().size() != std::size_t(kWideNames)) state.SkipWithError("mapping failed");
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(doc.size()));
}
BENCHMARK(BM_XMLMapWideElement)->Unit(benchmark::kMillisecond);

// Expat alone over the same document, with element handlers that do nothing: the floor under
// the mapper (expat keeps a table entry of its own for every distinct element name).
void BM_ExpatAloneWideElement(benchmark::State& state) {
    const std::string& doc = wideXmlDocument();
    for (auto _ : state) {
        XML_Parser p = XML_ParserCreate(nullptr);
        // Captureless lambdas convert to the plain function pointers expat's handler setter takes.
        XML_SetElementHandler(p, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
        // The whole document goes in one call with the final flag set; its size is passed as an
        // int.
        if (XML_Parse(p, doc.data(), int(doc.size()), XML_TRUE) != XML_STATUS_OK) state.SkipWithError("parse failed");
        // The parser is created and freed inside the loop, so both are timed with the parse.
        XML_ParserFree(p);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(doc.size()));
}
BENCHMARK(BM_ExpatAloneWideElement)->Unit(benchmark::kMillisecond);

void BM_QKJsonParseWideObject(benchmark::State& state) {
    const std::string& doc = wideJsonDocument();
    QKJsonParser parser;
    for (auto _ : state) {
        auto v = parser.objectWithString(doc);
        if (!v || v->find("rsp")->members().size() != std::size_t(kWideNames)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(doc.size()));
}
BENCHMARK(BM_QKJsonParseWideObject)->Unit(benchmark::kMillisecond);

const std::string& randomBytes() {
    static const std::string bytes = [] {
        std::mt19937 rng(3);
        std::string b(4u << 20, '\0');
        // char(rng()) keeps the low byte of each draw, so the 4 MiB hold arbitrary byte values,
        // zero included.
        for (auto& c : b) c = char(rng());
        return b;
    }();
    return bytes;
}

void BM_Base64Encode(benchmark::State& state) {
    const std::string& bytes = randomBytes();
    for (auto _ : state) benchmark::DoNotOptimize(Base64Codec::encodeData(bytes));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}
BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond);

void BM_Base64Decode(benchmark::State& state) {
    // Encoded once before timing; decode throughput is counted on the encoded text, about four
    // thirds the size of the raw bytes.
    const std::string text = *Base64Codec::encodeData(randomBytes());
    for (auto _ : state) benchmark::DoNotOptimize(Base64Codec::decodeData(text));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond);

void BM_OAuthSignTenParameters(benchmark::State& state) {
    // Built once; the loop times only building the signed header.
    NVOAuthProvider provider("xvz1evFS4wEEPTGEFPHBog", "kAzPIfP79Ty20p7aeg5IA8N2EOpkZ0VliBBeS8T7aCc");
    NVOrderedParams params;
    // Three parameters, param0..param2, whose values hold spaces and an ampersand, so the signer's
    // percent-encoding has work to do.
    for (int i = 0; i < 3; ++i) params.set("param" + std::to_string(i), "value with spaces & symbols " + std::to_string(i));
    // With the five defaults, the token and the signature: ten signed parameters.
    for (auto _ : state) {
        // The same token, URL, method and parameters every iteration, so each header signs
        // identical inputs.
        auto header = provider.getOAuthHeader("370773112-GmHxMAgYyLbNEtIKZeRNFsMKPR9EyMZeS9weJAEb",
                                              "LswwdoUaIvS8ltyTt5jkRh4J50vUPVVHtR2YPi5kE",
                                              "https://api.example.com/1/statuses/update.json", NVHttpMethodPost, "1234", "", params);
        benchmark::DoNotOptimize(header);
    }
    // One item for each header signed.
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(BM_OAuthSignTenParameters);

}  // namespace
