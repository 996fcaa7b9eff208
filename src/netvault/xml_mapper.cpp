/*
 * Turns an XML document into nested JsonValue dictionaries and arrays by driving expat with three
 * C callbacks that forward to an XMLMapper. runWithData seeds a root dictionary and a stack of
 * open elements. Each start tag looks its name up in the current element through that element's
 * MemberIndex, adds a dictionary or array entry, and pushes it; each end tag pops, and character
 * data accumulates under "_text". A callback that finds an unmappable structure clears the result
 * and the stack and stops the parser through the thread-local current parser, so the run reports
 * failure.
 */
#include "netvault/xml_mapper.h"

// Debian's expat is built with DTD support; its amplification guard is declared only then.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

#include <algorithm>
#include <bit>
#include <functional>

#include <memory>

namespace {

constexpr const char* kText = "_text";
// Expat stops a document whose entities expand more than this many times over, once its output
// passes the threshold.
constexpr float kMaxAmplification = 100.0f;
constexpr unsigned long long kAmplificationThreshold = 1 << 20;
// Expat takes its input in pieces an int can count.
constexpr std::size_t kPiece = std::size_t(1) << 30;

// Lets unique_ptr free the parser on every return path of runWithData.
struct ParserDeleter {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

// Expat passes attributes as a null-terminated array of alternating names and values; a refused
// start stops the whole parse.
void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** attributes) {
    auto* m = static_cast<XMLMapper*>(user);
    if (!m->didStartElement(name, attributes)) m->parseErrorOccurred();
}

void XMLCALL onEnd(void* user, const XML_Char*) {
    auto* m = static_cast<XMLMapper*>(user);
    if (!m->didEndElement()) m->parseErrorOccurred();
}

// Expat may split one run of text across several calls, so foundCharacters appends rather than
// replaces.
void XMLCALL onText(void* user, const XML_Char* s, int len) {
    static_cast<XMLMapper*>(user)->foundCharacters(std::string_view(s, std::size_t(len)));
}

// The parser in use by the current run on this thread, so that an event can stop it.
thread_local XML_Parser tCurrentParser = nullptr;

}  // namespace

// A fresh mapper per call leaves no state from an earlier document; the result is moved out of it.
std::optional<JsonValue> XMLMapper::dictionaryMappedFromXMLData(std::string_view data) {
    XMLMapper mapper;
    if (!mapper.runWithData(data)) return std::nullopt;
    return mapper.takeResult();
}

XMLMapper::XMLMapper() = default;

// Every run starts over. The root dictionary is the stack's bottom entry, which didEndElement
// never pops, so top-level elements become members of the root.
bool XMLMapper::runWithData(std::string_view data) {
    result_ = JsonValue::object();
    elementStack_.clear();
    elementStack_.push_back({&*result_, {}});
    currentElementName_.clear();

    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
    if (!parser) {
        result_.reset();
        return false;
    }
    XML_Parser p = parser.get();
    XML_SetUserData(p, this);
    XML_SetElementHandler(p, onStart, onEnd);
    XML_SetCharacterDataHandler(p, onText);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(p, kMaxAmplification);
    XML_SetBillionLaughsAttackProtectionActivationThreshold(p, kAmplificationThreshold);

    // The previous thread-local parser is saved and put back afterwards, so a run started while
    // another is in progress on this thread leaves the outer run able to stop its own parser.
    XML_Parser outer = tCurrentParser;
    tCurrentParser = p;
    bool ok = true;
    std::size_t at = 0;
    // A do-while, so empty data still gets one XML_Parse call flagged final, letting expat judge
    // the document; larger data goes in pieces of at most kPiece, only the last flagged final.
    do {
        const std::size_t n = std::min(kPiece, data.size() - at);
        const bool last = at + n == data.size();
        if (XML_Parse(p, data.data() + at, int(n), last) != XML_STATUS_OK) ok = false;
        at += n;
    } while (ok && at < data.size());
    tCurrentParser = outer;
    // A callback that stopped the parser has already reset result_, and XML_Parse then reports an
    // error, so either check catches the failure.
    if (!ok || !result_) {
        result_.reset();
        return false;
    }
    // The stack holds pointers into result_, so it is emptied before the result can be moved out.
    elementStack_.clear();
    return true;
}

// Below kIndexFrom members a straight scan is used; from there on the table is first brought up to
// date, then probed linearly from the hash's low bits until a match or an empty slot. The probe
// always ends because catchUp keeps the table at most half full.
std::size_t XMLMapper::MemberIndex::find(const JsonObject& members, std::string_view name) {
    // Positions are held in 32 bits: a larger element (which memory would hardly hold) is searched.
    if (members.size() < kIndexFrom || members.size() >= kEmpty) {
        for (std::size_t i = 0; i < members.size(); ++i)
            if (members[i].key == name) return i;
        return npos;
    }
    catchUp(members);
    // Only 32 bits of the hash are kept, as in each Slot; a key comparison settles each candidate.
    const auto hash = std::uint32_t(std::hash<std::string_view>{}(name));
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.position == kEmpty) return npos;
        if (slot.hash == hash && members[slot.position].key == name) return slot.position;
    }
}

// Rebuilds the table whenever the members would fill more than half of it, sized to the power of
// two at or above twice their count so that masking works. Example: 17 members exceed half of 32
// slots, giving bit_ceil(34) = 64 slots. Otherwise only members added since the last call are
// inserted.
void XMLMapper::MemberIndex::catchUp(const JsonObject& members) {
    if (members.size() * 2 > slots_.size()) {
        slots_.assign(std::bit_ceil(members.size() * 2), Slot{});
        indexed_ = 0;
    }
    for (; indexed_ < members.size(); ++indexed_)
        insert(std::uint32_t(std::hash<std::string_view>{}(members[indexed_].key)), std::uint32_t(indexed_));
}

// Linear probing to the first empty slot; entries are never removed, which the lookup's
// stop-at-empty rule relies on.
void XMLMapper::MemberIndex::insert(std::uint32_t hash, std::uint32_t position) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].position != kEmpty) i = (i + 1) & mask;
    slots_[i] = Slot{hash, position};
}

JsonValue* XMLMapper::findMember(std::string_view name) {
    OpenElement& open = elementStack_.back();
    JsonObject& members = open.dictionary->members();
    const std::size_t at = open.index.find(members, name);
    return at == MemberIndex::npos ? nullptr : &members[at].value;
}

JsonValue& XMLMapper::addMember(std::string_view name, JsonValue value) {
    JsonObject& members = elementStack_.back().dictionary->members();
    members.push_back({std::string(name), std::move(value)});
    return members.back().value;
}

// An empty stack means the run has already failed, so the event is refused.
bool XMLMapper::didStartElement(std::string_view name, const char** attributes) {
    if (elementStack_.empty()) return false;
    // Expat refuses a repeated attribute, so each name comes once.
    JsonValue element = JsonValue::object();
    for (const char** a = attributes; a && a[0]; a += 2) element.members().push_back({a[0], JsonValue::string(a[1])});

    JsonValue* placed;
    // A repeat of an earlier child's name turns that member into an array in document order: an
    // object becomes the array's first item, and an array just grows.
    if (JsonValue* existing = findMember(name)) {
        if (existing->isArray()) {
            existing->items().push_back(std::move(element));
        } else if (existing->isObject()) {
            JsonValue list = JsonValue::array();
            list.items().push_back(std::move(*existing));
            list.items().push_back(std::move(element));
            *existing = std::move(list);
        } else {
            return false;  // a text or an attribute of that name: the structure cannot be mapped
        }
        placed = &existing->items().back();
    } else {
        // A first child becomes a one-item array when the most recently started element (not
        // necessarily the parent) has a longer name that begins with this one and ends in 's',
        // e.g. "photoset" after "photosets"; otherwise it is a plain dictionary member.
        const std::string_view recent = currentElementName_;
        const bool listMember = recent.size() > name.size() && recent.substr(0, name.size()) == name && recent.back() == 's';
        if (listMember) {
            JsonValue list = JsonValue::array();
            list.items().push_back(std::move(element));
            placed = &addMember(name, std::move(list)).items().back();
        } else {
            placed = &addMember(name, std::move(element));
        }
    }
    // The parent takes no member while this element is open, so `placed` stays where it is.
    elementStack_.push_back({placed, {}});
    // Recorded for the list test of the next start tag, whichever element that tag falls in.
    currentElementName_.assign(name);
    return true;
}

bool XMLMapper::didEndElement() {
    // The root dictionary itself is never closed.
    if (elementStack_.size() < 2) return false;
    elementStack_.pop_back();
    return true;
}

// Text is dropped once a failed run has emptied the stack. If "_text" is held by a non-string
// member, such as a child element of that name, the text is discarded as well.
void XMLMapper::foundCharacters(std::string_view text) {
    if (elementStack_.empty()) return;
    if (JsonValue* existing = findMember(kText); existing && existing->isString()) {
        existing->mutableString()->append(text);
    } else if (!existing) {
        addMember(kText, JsonValue::string(std::string(text)));
    }
}

// Called from inside a callback, so it stops the current run's parser instead of returning an
// error; XML_FALSE makes the stop final, and XML_Parse then reports an error.
void XMLMapper::parseErrorOccurred() {
    result_.reset();
    elementStack_.clear();
    if (tCurrentParser) XML_StopParser(tCurrentParser, XML_FALSE);
}

// The pointer refers into `element` and is good only while that element is alive and unchanged.
const std::string* XMLTextContent(const JsonValue& element) {
    const JsonValue* t = element.find(kText);
    return t && t->isString() ? &t->text() : nullptr;
}
