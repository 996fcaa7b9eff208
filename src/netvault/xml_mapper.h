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
    std::optional<JsonValue> result_;
    std::vector<JsonValue*> elementStack_;  // the open elements' parents, innermost last
    JsonValue* currentDictionary_ = nullptr;
    std::string currentElementName_;
};

// The element's "_text" entry, or null.
const std::string* XMLTextContent(const JsonValue& element);
