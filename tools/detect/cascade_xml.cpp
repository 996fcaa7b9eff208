/*
 * Reads an OpenCV XML cascade, plain or gzip-compressed, into a HaarCascade. read_all loads the
 * whole text through zlib, Parser turns it into a tree of element names and text, and
 * read_haar_cascade walks opencv_storage/cascade, reading whitespace-separated numbers into
 * features and stump stages. Attributes are dropped, and lookups by name find only the first child
 * of that name. Each check that fails returns false with a message in `error`; `out` is assigned
 * only once every check has passed.
 */
#include "cascade_xml.h"

#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <sstream>

namespace lumelle::tools {
namespace {

// gzread passes plain files through unchanged, so one reader serves both forms.
bool read_all(const std::string& path, std::string& text) {
    // gzopen gives null when the file cannot be opened.
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[1 << 16];
    int n = 0;
    while ((n = gzread(f, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    // gzread returns 0 at the end and −1 on an error, so only a clean end counts as success.
    const bool ok = n == 0;
    gzclose(f);
    return ok;
}

// A minimal element tree: enough of XML for the storage format (no entities, no CDATA).
struct Node {
    std::string name;
    std::string text;
    std::vector<std::unique_ptr<Node>> children;

    // Only the first child of that name is found; later namesakes are ignored.
    const Node* child(const std::string& n) const {
        for (const auto& c : children)
            if (c->name == n) return c.get();
        return nullptr;
    }
};

class Parser {
public:
    explicit Parser(const std::string& s) : s_(s) {}

    // Text before each '<' is appended to the innermost open element, so an element's text joins
    // the runs between its children. Comments are matched up to "-->" before the '>' search, since
    // a comment may hold '>'.
    std::unique_ptr<Node> parse(std::string& error) {
        auto root = std::make_unique<Node>();
        std::vector<Node*> stack{root.get()};
        while (pos_ < s_.size()) {
            const std::size_t lt = s_.find('<', pos_);
            // With no '<' left, the rest of the input is appended.
            stack.back()->text.append(s_, pos_, (lt == std::string::npos ? s_.size() : lt) - pos_);
            if (lt == std::string::npos) break;
            if (s_.compare(lt, 4, "<!--") == 0) {
                const std::size_t e = s_.find("-->", lt);
                if (e == std::string::npos) return fail(error, "unterminated comment");
                pos_ = e + 3;
                continue;
            }
            const std::size_t gt = s_.find('>', lt);
            if (gt == std::string::npos) return fail(error, "unterminated tag");
            std::string tag = s_.substr(lt + 1, gt - lt - 1);
            pos_ = gt + 1;
            // Declarations such as <?xml …?> and <!…>, and an empty <>, add no node.
            if (tag.empty() || tag[0] == '?' || tag[0] == '!') continue;
            if (tag[0] == '/') {
                // A closing tag with only the root open, or naming another element, is refused.
                if (stack.size() < 2 || stack.back()->name != tag.substr(1))
                    return fail(error, "mismatched closing tag </" + tag.substr(1) + ">");
                stack.pop_back();
                continue;
            }
            // A self-closing element is added but never pushed, so it gets no text or children.
            const bool selfClosing = tag.back() == '/';
            if (selfClosing) tag.pop_back();
            auto node = std::make_unique<Node>();
            // The name ends at the first whitespace and attributes are dropped: <_ type_id="x">
            // yields "_".
            node->name = tag.substr(0, tag.find_first_of(" \t\r\n"));
            Node* raw = node.get();
            stack.back()->children.push_back(std::move(node));
            if (!selfClosing) stack.push_back(raw);
        }
        // Only the root may still be open at the end.
        if (stack.size() != 1) return fail(error, "unclosed element <" + stack.back()->name + ">");
        return root;
    }

private:
    static std::unique_ptr<Node> fail(std::string& error, const std::string& what) {
        error = what;
        return nullptr;
    }
    // Held by reference, so the parsed string must outlive the parser.
    const std::string& s_;
    std::size_t pos_ = 0;
};

// Reads numbers until the first token that is not one; a null node gives an empty vector. "0 -1 12
// 3.5e-3" gives four values.
std::vector<double> numbers(const Node* n) {
    std::vector<double> v;
    if (!n) return v;
    std::istringstream in(n->text);
    double d = 0;
    while (in >> d) v.push_back(d);
    return v;
}

// Needs exactly one number, which is truncated to int.
bool one_int(const Node* parent, const char* name, int& out) {
    const auto v = numbers(parent ? parent->child(name) : nullptr);
    if (v.size() != 1) return false;
    out = static_cast<int>(v[0]);
    return true;
}

}  // namespace

bool read_haar_cascade(const std::string& path, HaarCascade& out, std::string& error) {
    std::string text;
    if (!read_all(path, text)) {
        error = "cannot read " + path;
        return false;
    }
    Parser parser(text);
    auto root = parser.parse(error);
    if (!root) return false;
    const Node* storage = root->child("opencv_storage");
    const Node* cascade = storage ? storage->child("cascade") : nullptr;
    if (!cascade) {
        error = "no <cascade> element";
        return false;
    }
    const Node* type = cascade->child("featureType");
    // Any featureType text containing HAAR is accepted.
    if (!type || type->text.find("HAAR") == std::string::npos) {
        error = "not a Haar cascade";
        return false;
    }
    HaarCascade c;
    if (!one_int(cascade, "width", c.width) || !one_int(cascade, "height", c.height) || c.width < 2 ||
        c.height < 2) {
        error = "bad window size";
        return false;
    }
    const Node* features = cascade->child("features");
    const Node* stages = cascade->child("stages");
    if (!features || !stages) {
        error = "missing <features> or <stages>";
        return false;
    }
    for (const auto& f : features->children) {
        int tilted = 0;
        // An absent tilted element counts as upright; a present one must hold exactly 0.
        if (f->child("tilted") && (!one_int(f.get(), "tilted", tilted) || tilted != 0)) {
            error = "tilted features have no upright equivalent";
            return false;
        }
        const Node* rects = f->child("rects");
        if (!rects) {
            error = "a feature without rectangles";
            return false;
        }
        HaarFeature hf;
        for (const auto& r : rects->children) {
            const auto v = numbers(r.get());
            if (v.size() != 5) {
                error = "a rectangle needs x, y, width, height and weight";
                return false;
            }
            // x, y, width and height are truncated to int; the weight stays a double.
            hf.rects.push_back({int(v[0]), int(v[1]), int(v[2]), int(v[3]), v[4]});
        }
        if (hf.rects.size() < 2 || hf.rects.size() > 3) {
            error = "a feature needs 2 or 3 rectangles";
            return false;
        }
        c.features.push_back(std::move(hf));
    }
    for (const auto& s : stages->children) {
        HaarStage hs;
        const auto thr = numbers(s->child("stageThreshold"));
        const Node* weak = s->child("weakClassifiers");
        if (thr.size() != 1 || !weak) {
            error = "stage without threshold or weak classifiers";
            return false;
        }
        hs.threshold = thr[0];
        for (const auto& w : weak->children) {
            const auto node = numbers(w->child("internalNodes"));
            const auto leaf = numbers(w->child("leafValues"));
            // A stump is one internal node whose both children are leaves 0 and 1.
            if (node.size() != 4 || leaf.size() != 2 || node[0] != 0 || node[1] != -1) {
                error = "only stump weak classifiers are supported";
                return false;
            }
            // For internalNodes "0 -1 12 3.5e-3" and leafValues "-0.8 0.6", the stump takes
            // feature 12, threshold 0.0035, left −0.8 and right 0.6.
            const int fi = static_cast<int>(node[2]);
            if (fi < 0 || fi >= static_cast<int>(c.features.size())) {
                error = "feature index out of range";
                return false;
            }
            hs.stumps.push_back({fi, node[3], leaf[0], leaf[1]});
        }
        if (hs.stumps.empty()) {
            error = "empty stage";
            return false;
        }
        c.stages.push_back(std::move(hs));
    }
    if (c.stages.empty()) {
        error = "no stages";
        return false;
    }
    // On every earlier failure `out` is left as it was.
    out = std::move(c);
    return true;
}

}  // namespace lumelle::tools
