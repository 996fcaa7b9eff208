/*
 * Checks Base64Codec and XMLMapper against fixed inputs and seeded random ones. The Base64 tests
 * run the standard and web-safe encoders and decoders over known vectors, over a table of decoding
 * cases where the two alphabets and modes differ, and over random round trips whose output lengths
 * are worked out from the input size. The XML tests map documents into JsonValue trees and read
 * them back through the local at helper, member order and XMLTextContent. They cover attributes,
 * repeated children that become arrays, mixed text, documents that must map to nothing, and
 * entity-laden documents that must fail or finish within a time limit.
 */
#include "netvault/base64_codec.h"
#include "netvault/xml_mapper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <random>
#include <string>

namespace {

// ---------------------------------------------------------------- Base64

TEST(Base64Codec, Rfc4648Vectors) {
    // Each pair is a plain input and its padded standard encoding; the six inputs cover one and
    // two leftover bytes as well as whole three-byte groups.
    const std::pair<std::string, std::string> vectors[] = {
        {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, coded] : vectors) {
        EXPECT_EQ(Base64Codec::encodeData(plain), coded);
        EXPECT_EQ(Base64Codec::decodeData(coded), plain);
        EXPECT_EQ(Base64Codec::webSafeDecodeData(coded), plain);
        // Cuts at the first '=', so "Zg==" becomes "Zg"; for "Zm9v" find returns npos and substr
        // clamps the count, so the whole string is kept.
        const std::string unpadded = coded.substr(0, coded.find('='));
        // The second argument chooses padding; with it, the web-safe output equals the standard
        // one because none of these vectors encode to '+' or '/'.
        EXPECT_EQ(Base64Codec::webSafeEncodeData(plain, false), unpadded);
        EXPECT_EQ(Base64Codec::webSafeEncodeData(plain, true), coded);
        EXPECT_EQ(Base64Codec::webSafeDecodeData(unpadded), plain);
    }
    // Empty input gives nullopt in both directions, not an empty string.
    EXPECT_EQ(Base64Codec::encodeData(""), std::nullopt);
    EXPECT_EQ(Base64Codec::decodeData(""), std::nullopt);
}

TEST(Base64Codec, DecodingRules) {
    struct Case {
        std::string text;
        // A nullopt in either column means that decoder must reject the text.
        std::optional<std::string> standard, urlSafe;
    };
    const std::optional<std::string> none;
    const Case cases[] = {
        {"Zm9v \n", "foo", "foo"},               // a full group, white space after
        {"Zm8", none, "fo"},                      // padding required only in standard mode
        {"Zm8=", "fo", "fo"},
        {"Zg=", none, none},                      // after two characters a second "=" must follow
        {"Zg= \t=", "f", "f"},                    // white space between the two
        {"Zg==x", none, none},                    // only white space after the padding
        {"Zg==\v\f\r ", "f", "f"},
        {"Z===", none, none},                     // "=" after one character
        {"=Zg=", none, none},
        {"Zh==", none, none},                     // leftover bits not zero
        {"Zm9=", none, none},
        {"Z", none, none},                        // one leftover character
        {std::string("Zm8=\0junk", 9), "fo", "fo"},  // a zero byte ends the input
        {"Z\xa0g\xff==", "f", "f"},              // bytes 160 and 255 are white space
        {"+/+/", "\xfb\xff\xbf", none},
        {"-_-_", none, "\xfb\xff\xbf"},
        {"Zm 9v\nYm Fy", "foobar", "foobar"},
        {" \n ", none, none},                     // nothing decoded
        {"Zm9v!", none, none},
    };
    for (const auto& c : cases) {
        // The alphabet rows show the split: standard mode rejects '-' and '_', and web-safe mode
        // rejects '+' and '/'.
        EXPECT_EQ(Base64Codec::decodeData(c.text), c.standard) << c.text;
        EXPECT_EQ(Base64Codec::webSafeDecodeData(c.text), c.urlSafe) << c.text;
    }
}

TEST(Base64Codec, RandomBytesRoundTripInBothAlphabets) {
    // A fixed seed makes the 500 rounds the same on every run.
    std::mt19937 rng(4648);
    for (int round = 0; round < 500; ++round) {
        // Lengths run from 1 to 64; the +1 avoids the empty input, which encodes to nullopt.
        std::string bytes(1 + rng() % 64, '\0');
        for (auto& b : bytes) b = char(rng());
        const auto standard = Base64Codec::encodeData(bytes);
        ASSERT_TRUE(standard);
        EXPECT_EQ(standard->size() % 4, 0u);
        EXPECT_EQ(Base64Codec::decodeData(*standard), bytes);
        for (bool padded : {false, true}) {
            const auto safe = Base64Codec::webSafeEncodeData(bytes, padded);
            ASSERT_TRUE(safe);
            EXPECT_EQ(safe->find_first_of("+/"), std::string::npos);
            // For 5 bytes, padded output is (5 + 2) / 3 * 4 = 8 characters, and unpadded output is
            // (40 + 5) / 6 = 7, which is 40 bits rounded up to whole 6-bit characters.
            EXPECT_EQ(safe->size(), padded ? (bytes.size() + 2) / 3 * 4 : (8 * bytes.size() + 5) / 6);
            EXPECT_EQ(Base64Codec::webSafeDecodeData(*safe), bytes);
        }
    }
}

// ---------------------------------------------------------------- XML

const JsonValue& at(const JsonValue& v, std::string_view key) {
    // A missing key yields this shared default value, so chained lookups such as at(at(rsp, "x"),
    // "y") carry on without a null check at each level.
    static const JsonValue none;
    const JsonValue* found = v.find(key);
    return found ? *found : none;
}

TEST(XMLMapper, ListsDictionariesAttributesAndText) {
    const auto r = XMLMapper::dictionaryMappedFromXMLData(
        "<rsp stat=\"ok\">"
        "<photosets><photoset id=\"1\"><title>Trip</title></photoset></photosets>"
        "<people><person nsid=\"a\"/><person nsid=\"b\"/></people>"
        "<owner><person nsid=\"c\"> Ann &amp; Bo </person></owner>"
        "<entry><yt:username>ann</yt:username></entry>"
        "</rsp>");
    ASSERT_TRUE(r);
    const JsonValue& rsp = at(*r, "rsp");
    EXPECT_EQ(at(rsp, "stat").text(), "ok");
    // A single photoset inside photosets already comes back as an array, while the lone person
    // under owner below comes back as an object.
    const JsonValue& sets = at(at(rsp, "photosets"), "photoset");
    ASSERT_TRUE(sets.isArray());
    ASSERT_EQ(sets.items().size(), 1u);
    EXPECT_EQ(at(sets.items()[0], "id").text(), "1");
    // XMLTextContent gives a pointer to an element's collected text, dereferenced here because the
    // title holds text.
    EXPECT_EQ(*XMLTextContent(at(sets.items()[0], "title")), "Trip");
    const JsonValue& people = at(at(rsp, "people"), "person");
    ASSERT_TRUE(people.isArray());
    ASSERT_EQ(people.items().size(), 2u);
    EXPECT_EQ(at(people.items()[1], "nsid").text(), "b");
    const JsonValue& owner = at(at(rsp, "owner"), "person");
    ASSERT_TRUE(owner.isObject());
    EXPECT_EQ(at(owner, "nsid").text(), "c");
    EXPECT_EQ(*XMLTextContent(owner), " Ann & Bo ");  // white space kept
    // The prefixed name is kept verbatim as the key, even though the yt prefix is never declared
    // in this document.
    EXPECT_EQ(*XMLTextContent(at(at(rsp, "entry"), "yt:username")), "ann");
}

TEST(XMLMapper, WideElementKeepsOrderListsAndText) {
    // Thousands of names in one element, some repeated far apart, text between them, and a nested
    // element of the same names that must not be confused with its parent's.
    constexpr int kNames = 3000;
    std::string doc = "<rsp a=\"1\">";
    // Each name nI carries v="I" and is followed by one 't', so the text of rsp gathers kNames 't'
    // characters.
    for (int i = 0; i < kNames; ++i) doc += "<n" + std::to_string(i) + " v=\"" + std::to_string(i) + "\"/>t";
    // n7 and n2999 occur a second time directly under rsp, which makes both two-item arrays, while
    // the same names inside inner each occur once there.
    doc += "<n7 v=\"again\"/><inner><n7/><n2999>x</n2999></inner><n2999 v=\"last\"/>";
    doc += "</rsp>";
    const auto root = XMLMapper::dictionaryMappedFromXMLData(doc);
    ASSERT_TRUE(root);
    const JsonValue* rsp = root->find("rsp");
    ASSERT_TRUE(rsp);
    const JsonObject& m = rsp->members();
    ASSERT_EQ(m.size(), std::size_t(kNames) + 3);  // the attribute, the names, "_text", "inner"
    // Members keep first-appearance order: 0 is the attribute, 1 is n0, 2 is "_text" (created by
    // the first 't'), 3 to 3001 are n1 to n2999, and 3002 is inner; the repeats reuse their first
    // slot.
    EXPECT_EQ(m[0].key, "a");
    EXPECT_EQ(m[1].key, "n0");
    EXPECT_EQ(m[2].key, "_text");
    EXPECT_EQ(m[kNames + 2].key, "inner");
    ASSERT_TRUE(rsp->find("n5") && rsp->find("n5")->isObject());
    EXPECT_EQ(rsp->find("n5")->find("v")->text(), "5");
    const JsonValue* n7 = rsp->find("n7");
    ASSERT_TRUE(n7 && n7->isArray());
    ASSERT_EQ(n7->items().size(), 2u);
    EXPECT_EQ(n7->items()[1].find("v")->text(), "again");
    const JsonValue* last = rsp->find("n2999");
    ASSERT_TRUE(last && last->isArray());
    EXPECT_EQ(last->items()[1].find("v")->text(), "last");
    // The text pieces are joined in document order with no separator.
    EXPECT_EQ(*XMLTextContent(*rsp), std::string(kNames, 't'));
    const JsonValue* inner = rsp->find("inner");
    ASSERT_TRUE(inner && inner->find("n7") && inner->find("n7")->isObject());
    // The inner n2999 stays an object with its own text, apart from its parent's array.
    EXPECT_EQ(*XMLTextContent(*inner->find("n2999")), "x");
    // A child named like an attribute, after thousands of others, still cannot be mapped.
    EXPECT_FALSE(XMLMapper::dictionaryMappedFromXMLData(doc.substr(0, doc.size() - 6) + "<a/></rsp>"));
}

TEST(XMLMapper, ListRuleLooksAtTheElementMostRecentlyStarted) {
    // x is the element most recently started when photoset begins, so photoset maps to an object
    // here, even though the same pair of names gave an array in the first test.
    const auto r = XMLMapper::dictionaryMappedFromXMLData("<photosets><x/><photoset/></photosets>");
    ASSERT_TRUE(r);
    EXPECT_TRUE(at(at(*r, "photosets"), "photoset").isObject());
}

TEST(XMLMapper, UnmappableOrBrokenDocumentsGiveNothing) {
    // After the first row come a mismatched closing tag, an unclosed root, empty input, plain
    // text, and a lone 0xff byte, which is never valid UTF-8.
    const char* bad[] = {
        "<user id=\"1\"><id>2</id></user>",  // an attribute and a child of one name
        "<a><b></a>",
        "<a>",
        "",
        "not xml",
        "<a>\xff</a>",
    };
    for (const char* text : bad) EXPECT_FALSE(XMLMapper::dictionaryMappedFromXMLData(text)) << text;
}

TEST(XMLMapper, ExternalEntitiesAreNotLoaded) {
    const auto r = XMLMapper::dictionaryMappedFromXMLData(
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r>x&e;y</r>");
    // Either outcome passes: the mapper may refuse the document, or map it with text that does not
    // contain "root".
    if (r) {
        const std::string* text = XMLTextContent(at(*r, "r"));
        EXPECT_TRUE(!text || text->find("root") == std::string::npos);
    }
}

TEST(XMLMapper, EntityExpansionBombFailsQuickly) {
    // lol0 is three characters, and each later level holds ten references to the one before, so
    // lol1 is 30 characters, lol2 is 300, and lol9 is 3 followed by nine zeros.
    std::string doc = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol0 \"lol\">";
    for (int i = 1; i <= 9; ++i)
        doc += "<!ENTITY lol" + std::to_string(i) + " \"" + [&] {
            std::string s;
            for (int k = 0; k < 10; ++k) s += "&lol" + std::to_string(i - 1) + ";";
            return s;
        }() + "\">";
    doc += "]><lolz>&lol9;</lolz>";
    // A steady clock keeps clock adjustments out of the measured time.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(XMLMapper::dictionaryMappedFromXMLData(doc));
    // Without the guard this expands to 3 GB; with it, it stops after about a megabyte.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
}

}  // namespace
