/*
 * Groups sequence elements into classes with a union-find forest held in a sequence of nodes, one
 * node per input element. writeNodes builds the nodes in a child storage, mergeClasses joins every
 * pair that the caller's predicate accepts, and writeLabels numbers the roots and writes one label
 * per element into the result sequence. The three must run in that order on the same node
 * sequence. The similarity tests at the end widen their inputs to 64 bits before doing any
 * arithmetic.
 */
#include "detect/base/partition.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// One node per input element: a union-find forest over the elements that take part.
struct Node {
    Node* parent;           // null for a root
    const MVoid* element;   // null when the element takes no part
    MInt32 rank;            // tree height while merging; a labelled root holds ~class
};

Node* findRoot(Node* node) {
    while (node->parent != nullptr) node = node->parent;
    return node;
}

// Points every node on the path from `node` up to its root at `root`.
void compressPath(Node* node, Node* root) {
    // Called once the root is known: each node on the path is pointed straight at it, so later
    // findRoot calls take one step.
    while (node->parent != nullptr) {
        Node* up = node->parent;
        node->parent = root;
        node = up;
    }
}

Node* current(const AfSeqReader& reader) { return reinterpret_cast<Node*>(reader.ptr); }

// Without isSet every element takes part. With it, the first 32-bit word is read by memcpy, which
// needs no alignment of the element.
bool takesPart(const MUInt8* element, MInt32 isSet) {
    if (isSet == 0) return true;
    MInt32 first;
    std::memcpy(&first, element, sizeof first);
    return first >= 0;
}

// Writes one node per input element through a writer; false when the storage ran out.
bool writeNodes(const AfSeq* seq, AfSeq* nodes, MInt32 isSet, MHandle mem) {
    AfSeqWriter writer;
    afStartAppendToSeq(nodes, &writer);
    AfSeqReader reader;
    afStartReadSeq(seq, &reader, 0);
    for (MInt32 i = 0; i < seq->total; ++i) {
        // An element that takes no part still gets a node, with a null element, so node i always
        // matches input element i.
        const Node node{nullptr, takesPart(reader.ptr, isSet) ? reader.ptr : nullptr, 0};
        if (!afWriteSeqElem(&writer, &node, mem)) {
            afEndWriteSeq(&writer);
            return false;
        }
        afNextSeqElem(&reader);
    }
    afEndWriteSeq(&writer);
    return true;
}

void mergeClasses(AfSeq* nodes, AfCmpFunc isEqual, MVoid* userdata) {
    const MInt32 count = nodes->total;
    AfSeqReader outer;
    afStartReadSeq(nodes, &outer, 0);
    // Every ordered pair (i, j) is tried, so an asymmetric predicate joins a pair when it holds
    // either way round, at a cost of count x count calls.
    for (MInt32 i = 0; i < count; ++i, afNextSeqElem(&outer)) {
        Node* a = current(outer);
        if (a->element == nullptr) continue;
        Node* root = findRoot(a);
        AfSeqReader inner;
        afStartReadSeq(nodes, &inner, 0);
        for (MInt32 j = 0; j < count; ++j, afNextSeqElem(&inner)) {
            Node* b = current(inner);
            if (b->element == nullptr || b == a || isEqual(a->element, b->element, userdata) == 0) continue;
            Node* root2 = findRoot(b);
            if (root2 != root) {
                // Union by rank: the shallower tree goes under the deeper one. On a tie, root goes
                // under root2 and root2's rank grows, so two singletons of rank 0 give root2 rank
                // 1. root then follows the new top.
                if (root->rank > root2->rank) {
                    root2->parent = root;
                } else {
                    root->parent = root2;
                    root2->rank += root->rank == root2->rank ? 1 : 0;
                    root = root2;
                }
            }
            // Both paths are flattened onto the current root, so a's root stays one step away for
            // the rest of the inner loop.
            compressPath(b, root);
            compressPath(a, root);
        }
    }
}

// Writes the labels; the number of classes, or -1 when the storage ran out.
MInt32 writeLabels(AfSeq* nodes, AfSeq* labels, MHandle mem) {
    AfSeqWriter writer;
    afStartAppendToSeq(labels, &writer);
    AfSeqReader reader;
    afStartReadSeq(nodes, &reader, 0);
    MInt32 classes = 0;
    for (MInt32 i = 0; i < nodes->total; ++i, afNextSeqElem(&reader)) {
        Node* node = current(reader);
        MInt32 label = -1;
        if (node->element != nullptr) {
            Node* root = findRoot(node);
            // A root seen for the first time takes ~classes, a negative value that no union rank
            // can have, and this marks it as labelled. Class 0 is stored as -1 and read back as
            // ~(-1) = 0, so classes are numbered in the order of their first elements.
            if (root->rank >= 0) root->rank = ~classes++;
            label = ~root->rank;
        }
        if (!afWriteSeqElem(&writer, &label, mem)) {
            afEndWriteSeq(&writer);
            return -1;
        }
    }
    afEndWriteSeq(&writer);
    return classes;
}

// Integer helpers: the rules compare values that may come from any int, so they widen first.
bool within(std::int64_t v, std::int64_t centre, std::int64_t tolerance) {
    // Inclusive at both ends.
    return v >= centre - tolerance && v <= centre + tolerance;
}

// Adds 0.5 and truncates: 0.2 x 24 gives 5 and 1.2 x 24 gives 29.
std::int64_t roundScaled(double factor, MInt32 v) { return static_cast<std::int64_t>(factor * v + 0.5); }

}  // namespace

MInt32 afPartitionSeq(MHandle mem, const AfSeq* seq, AfMemStorage* storage, AfSeq** labels,
                      AfCmpFunc isEqual, MVoid* userdata, MInt32 isSet) {
    // *labels is cleared first, so every early return leaves it null.
    if (labels != nullptr) *labels = nullptr;
    if (labels == nullptr || seq == nullptr || isEqual == nullptr) return 0;
    if (storage == nullptr) storage = seq->storage;
    if (storage == nullptr) return 0;

    // The nodes live in a child storage that is released below on every path; the labels go into
    // the caller's storage and outlive it.
    AfMemStorage* temp = afCreateChildMemStorage(storage, mem);
    if (temp == nullptr) return 0;
    MInt32 classes = 0;
    AfSeq* nodes = afCreateSeq(0, sizeof(AfSeq), sizeof(Node), temp, mem);
    if (nodes != nullptr && writeNodes(seq, nodes, isSet, mem)) {
        mergeClasses(nodes, isEqual, userdata);
        AfSeq* result = afCreateSeq(0, sizeof(AfSeq), sizeof(MInt32), storage, mem);
        if (result != nullptr) {
            classes = writeLabels(nodes, result, mem);
            // A labelling that runs out of memory reports 0 classes and leaves *labels null.
            if (classes >= 0) *labels = result;
            else classes = 0;
        }
    }
    afReleaseMemStorage(&temp, mem);
    return classes;
}

MBool afSimilarFaceWindows(MInt32 x1, MInt32 y1, MInt32 size1, MInt32 x2, MInt32 y2, MInt32 size2) {
    // Centres use size >> 1. For sizes 20 and 29 the centres may differ by 29 >> 2 = 7 on each
    // axis, and 29 < (3 x 20) >> 1 = 30 passes, while 30 would fail.
    const std::int64_t cx1 = std::int64_t{x1} + (size1 >> 1), cy1 = std::int64_t{y1} + (size1 >> 1);
    const std::int64_t cx2 = std::int64_t{x2} + (size2 >> 1), cy2 = std::int64_t{y2} + (size2 >> 1);
    const std::int64_t larger = std::max(size1, size2), smaller = std::min(size1, size2);
    const std::int64_t d = larger >> 2;
    if (!within(cx1 - cx2, 0, d) || !within(cy1 - cy2, 0, d)) return MFalse;
    return larger < ((3 * smaller) >> 1) ? MTrue : MFalse;
}

MBool afSimilarEyeRects(MInt32 x1, MInt32 y1, MInt32 w1, MInt32 h1, MInt32 x2, MInt32 y2, MInt32 w2, MInt32 h2) {
    // The position tolerances come from the first rectangle only, so swapping the rectangles can
    // change the result. Width 20 allows 4 pixels of offset and a second width of up to (6 x 20 +
    // 2) / 5 = 24.
    const std::int64_t dx = (std::int64_t{w1} + 2) / 5, dy = (std::int64_t{h1} + 2) / 5;
    if (!within(x2, x1, dx) || !within(y2, y1, dy)) return MFalse;
    return w2 <= (6 * std::int64_t{w1} + 2) / 5 && w1 <= (6 * std::int64_t{w2} + 2) / 5 ? MTrue : MFalse;
}

MBool afSimilarPatterns(MInt32 x1, MInt32 y1, MInt32 size1, MInt32 x2, MInt32 y2, MInt32 size2) {
    const std::int64_t d = roundScaled(0.2, size1);
    if (!within(x2, x1, d) || !within(y2, y1, d)) return MFalse;
    return size2 <= roundScaled(1.2, size1) && size1 <= roundScaled(1.2, size2) ? MTrue : MFalse;
}
