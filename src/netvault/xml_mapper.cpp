#include "netvault/xml_mapper.h"

// Debian's expat is built with DTD support; its amplification guard is declared only then.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

#include <algorithm>

#include <memory>

namespace {

constexpr const char* kText = "_text";
// Expat stops a document whose entities expand more than this many times over, once its output
// passes the threshold.
constexpr float kMaxAmplification = 100.0f;
constexpr unsigned long long kAmplificationThreshold = 1 << 20;
// Expat takes its input in pieces an int can count.
constexpr std::size_t kPiece = std::size_t(1) << 30;

struct ParserDeleter {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** attributes) {
    auto* m = static_cast<XMLMapper*>(user);
    if (!m->didStartElement(name, attributes)) m->parseErrorOccurred();
}

void XMLCALL onEnd(void* user, const XML_Char*) {
    auto* m = static_cast<XMLMapper*>(user);
    if (!m->didEndElement()) m->parseErrorOccurred();
}

void XMLCALL onText(void* user, const XML_Char* s, int len) {
    static_cast<XMLMapper*>(user)->foundCharacters(std::string_view(s, std::size_t(len)));
}

// The parser in use by the current run on this thread, so that an event can stop it.
thread_local XML_Parser tCurrentParser = nullptr;

}  // namespace

std::optional<JsonValue> XMLMapper::dictionaryMappedFromXMLData(std::string_view data) {
    XMLMapper mapper;
    if (!mapper.runWithData(data)) return std::nullopt;
    return mapper.takeResult();
}

XMLMapper::XMLMapper() = default;

bool XMLMapper::runWithData(std::string_view data) {
    result_ = JsonValue::object();
    elementStack_.clear();
    currentDictionary_ = &*result_;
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

    XML_Parser outer = tCurrentParser;
    tCurrentParser = p;
    bool ok = true;
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(kPiece, data.size() - at);
        const bool last = at + n == data.size();
        if (XML_Parse(p, data.data() + at, int(n), last) != XML_STATUS_OK) ok = false;
        at += n;
    } while (ok && at < data.size());
    tCurrentParser = outer;
    if (!ok || !result_) {
        result_.reset();
        return false;
    }
    elementStack_.clear();
    currentDictionary_ = nullptr;
    return true;
}

bool XMLMapper::didStartElement(std::string_view name, const char** attributes) {
    if (!currentDictionary_) return false;
    JsonValue element = JsonValue::object();
    for (const char** a = attributes; a && a[0]; a += 2) element.set(a[0], JsonValue::string(a[1]));

    JsonValue* placed;
    if (JsonValue* existing = currentDictionary_->find(name)) {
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
        const std::string_view recent = currentElementName_;
        const bool listMember = recent.size() > name.size() && recent.substr(0, name.size()) == name && recent.back() == 's';
        if (listMember) {
            JsonValue list = JsonValue::array();
            list.items().push_back(std::move(element));
            currentDictionary_->members().push_back({std::string(name), std::move(list)});
            placed = &currentDictionary_->members().back().value.items().back();
        } else {
            currentDictionary_->members().push_back({std::string(name), std::move(element)});
            placed = &currentDictionary_->members().back().value;
        }
    }
    elementStack_.push_back(currentDictionary_);
    currentDictionary_ = placed;
    currentElementName_.assign(name);
    return true;
}

bool XMLMapper::didEndElement() {
    if (elementStack_.empty()) return false;
    currentDictionary_ = elementStack_.back();
    elementStack_.pop_back();
    return true;
}

void XMLMapper::foundCharacters(std::string_view text) {
    if (!currentDictionary_) return;
    if (JsonValue* existing = currentDictionary_->find(kText); existing && existing->isString()) {
        existing->mutableString()->append(text);
    } else if (!existing) {
        currentDictionary_->members().push_back({kText, JsonValue::string(std::string(text))});
    }
}

void XMLMapper::parseErrorOccurred() {
    result_.reset();
    currentDictionary_ = nullptr;
    if (tCurrentParser) XML_StopParser(tCurrentParser, XML_FALSE);
}

const std::string* XMLTextContent(const JsonValue& element) {
    const JsonValue* t = element.find(kText);
    return t && t->isString() ? &t->text() : nullptr;
}
