// Maps an XML answer onto nested dictionaries and arrays (JsonValue objects, arrays and strings)
// that sessions read by element name. Each element is a dictionary of its attributes (name ->
// value), its character data under "_text" (all of it, white space included) and its children
// under their names. A name met twice in one element maps to an array of the children in document
// order; so does a first child whose name plus "s" is the name of the element most recently
// started ("photoset" inside "photosets"), so such a list is an array even with one member.
//
// Expat runs without namespace processing (names keep their prefixes, "yt:username"), loads no
// external entity and stops entity amplification early. A document that does not parse, or
// whose structure cannot be mapped (an attribute and a child element of one name), gives nothing.
#pragma once

#include "netvault/json_value.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class XMLMapper {
public:
    static std::optional<JsonValue> dictionaryMappedFromXMLData(std::string_view data);

    XMLMapper();
    // Parses `data`; false when it does not parse or map.
    bool runWithData(std::string_view data);
    // The root dictionary after a successful run.
    const std::optional<JsonValue>& resultantDictionary() const { return result_; }
    std::optional<JsonValue> takeResult() { return std::move(result_); }

    // The parser's events (public for expat's C callbacks). The element events answer false when
    // the structure cannot be mapped.
    bool didStartElement(std::string_view name, const char** attributes);
    bool didEndElement();
    void foundCharacters(std::string_view text);
    void parseErrorOccurred();

private:
    // Where each member of an element stands, by name: an element may have any number of children
    // and each start tag looks its name up. Small elements are searched in order; from
    // kIndexFrom members on, an open-addressing table of (hash, position) pairs, at most half
    // full, is brought up to date as it is asked.
    class MemberIndex {
    public:
        static constexpr std::size_t npos = std::size_t(-1);
        std::size_t find(const JsonObject& members, std::string_view name);

    private:
        static constexpr std::size_t kIndexFrom = 16;
        static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
        struct Slot {
            std::uint32_t hash = 0;  // low bits of the name's hash
            std::uint32_t position = kEmpty;
        };
        void catchUp(const JsonObject& members);
        void insert(std::uint32_t hash, std::uint32_t position);
        std::vector<Slot> slots_;
        std::size_t indexed_ = 0;  // members [0, indexed_) are in the table
    };
    struct OpenElement {
        JsonValue* dictionary;
        MemberIndex index;
    };

    // The current element's member of that name (its index kept up to date), or null.
    JsonValue* findMember(std::string_view name);
    JsonValue& addMember(std::string_view name, JsonValue value);

    std::optional<JsonValue> result_;
    std::vector<OpenElement> elementStack_;  // the open elements, the current one last
    std::string currentElementName_;
};

// The element's "_text" entry, or null.
const std::string* XMLTextContent(const JsonValue& element);
