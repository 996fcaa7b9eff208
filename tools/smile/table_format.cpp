/*
 * Serialises trained cascades into flat int32 word arrays and wraps those words in C++ source.
 * Both writers emit a five-word header: a byte count, the stage count, the total weak count, 20
 * and 14. Each stage then gets its counts, threshold, offset/scale pairs, the 48-word tables and
 * the geometry. Within a stage the weak classifiers are regrouped so each kind is contiguous. The
 * first word is patched once the size is known.
 */
#include "table_format.h"

#include <cstring>
#include <sstream>

namespace smiletools {
namespace {

// Bytes are assembled little-endian with b[0] lowest, so {1, 2, 3, 4} gives 0x04030201. The memcpy
// reinterprets the unsigned value as signed.
std::int32_t pack4(const std::uint8_t* b) {
    std::uint32_t v = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                      (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    std::int32_t s;
    std::memcpy(&s, &v, 4);
    return s;
}

}  // namespace

std::vector<std::int32_t> write_haar_table(const HaarCascadeDesc& cascade) {
    std::vector<std::int32_t> w;
    std::int32_t weakTotal = 0;
    for (const HaarStage& s : cascade.stages) weakTotal += static_cast<std::int32_t>(s.weak.size());
    w.push_back(0);  // payload byte count, patched below
    w.push_back(static_cast<std::int32_t>(cascade.stages.size()));
    w.push_back(weakTotal);
    w.push_back(20);
    w.push_back(14);
    for (const HaarStage& s : cascade.stages) {
        std::vector<const HaarWeak*> ordered;
        std::int32_t counts[13] = {};
        // Weak classifiers are emitted by type, 0 to 12 in turn, keeping their stage order within
        // a type; only these types are written and counted.
        for (int t = 0; t < 13; ++t)
            for (const HaarWeak& k : s.weak)
                if (k.type == t) {
                    ordered.push_back(&k);
                    ++counts[t];
                }
        w.push_back(static_cast<std::int32_t>(ordered.size()));
        for (std::int32_t c : counts) w.push_back(c);
        w.push_back(s.threshold);
        for (const HaarWeak* k : ordered) {
            w.push_back(k->offset);
            w.push_back(k->scale);
        }
        // All tables follow all the offset/scale pairs, 48 words per weak, in the same grouped
        // order.
        for (const HaarWeak* k : ordered) w.insert(w.end(), k->table.begin(), k->table.end());
        for (const HaarWeak* k : ordered) {
            w.push_back(pack4(k->geometry.data()));
            w.push_back(pack4(k->geometry.data() + 4));
        }
    }
    // The byte count leaves out the five header words. One stage holding a single weak adds 1 + 13
    // + 1 + 2 + 48 + 2 = 67 words, so the count is 268.
    w[0] = static_cast<std::int32_t>((w.size() - 5) * 4);
    return w;
}

std::vector<std::int32_t> write_mix_table(const MixCascadeDesc& cascade) {
    std::vector<std::int32_t> w;
    std::int32_t weakTotal = 0;
    for (const MixStage& s : cascade.stages) weakTotal += static_cast<std::int32_t>(s.weak.size());
    w.push_back(0);
    w.push_back(static_cast<std::int32_t>(cascade.stages.size()));
    w.push_back(weakTotal);
    w.push_back(20);
    w.push_back(14);
    for (const MixStage& s : cascade.stages) {
        std::vector<const MixWeak*> ordered;
        std::int32_t counts[4] = {};
        // The counts are indexed by kind, so counts[0] stays unused; kinds other than 1, 2 and 3
        // are not written.
        for (int kind : {2, 1, 3})
            for (const MixWeak& k : s.weak)
                if (k.kind == kind) {
                    ordered.push_back(&k);
                    ++counts[kind];
                }
        w.push_back(static_cast<std::int32_t>(ordered.size()));
        w.push_back(counts[2]);
        w.push_back(counts[1]);
        w.push_back(counts[3]);
        w.push_back(s.threshold);
        for (const MixWeak* k : ordered) {
            w.push_back(k->offset);
            w.push_back(k->scale);
        }
        for (const MixWeak* k : ordered) w.insert(w.end(), k->table.begin(), k->table.end());
        for (const MixWeak* k : ordered) {
            w.push_back(k->kind);
            if (k->kind == 2) {
                w.push_back(16);
                // The 16 points are packed two to a word, giving eight words after the count 16.
                for (int i = 0; i < 16; i += 2) {
                    const std::uint8_t b[4] = {k->points[i][0], k->points[i][1], k->points[i + 1][0], k->points[i + 1][1]};
                    w.push_back(pack4(b));
                }
            } else {
                w.push_back(static_cast<std::int32_t>(k->rects.size()));
                for (const MixWeak::Rect& r : k->rects) {
                    // A rectangle gets a geometry word plus a full weight word. A block keeps its
                    // weight as a signed byte in the fourth position, so −3 is stored as 0xFD.
                    if (k->kind == 1) {
                        const std::uint8_t b[4] = {r.x, r.y, r.w, r.h};
                        w.push_back(pack4(b));
                        w.push_back(r.weight);
                    } else {
                        const std::uint8_t b[4] = {r.x, r.y, r.w, static_cast<std::uint8_t>(static_cast<std::int8_t>(r.weight))};
                        w.push_back(pack4(b));
                    }
                }
            }
        }
    }
    // Unlike the Haar writer, this count includes the header words.
    w[0] = static_cast<std::int32_t>(w.size() * 4);
    return w;
}

// The provenance text is written verbatim before the include, so it must already be comment text.
// The words follow twelve to a line, each with a trailing comma, and name becomes the table's
// identifier.
std::string table_source(const std::string& name, const std::vector<std::int32_t>& words, const std::string& provenance) {
    std::ostringstream o;
    o << provenance;
    o << "#include \"smile/tables/smile_tables.h\"\n\nnamespace lumelle::smile {\nnamespace {\n\nconst MInt32 kWords[] = {";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i % 12 == 0) o << "\n   ";
        o << ' ' << words[i] << ',';
    }
    o << "\n};\n\n}  // namespace\n\nconst CascadeTable " << name << "{kWords, sizeof(kWords) / sizeof(kWords[0])};\n\n"
      << "}  // namespace lumelle::smile\n";
    return o.str();
}

}  // namespace smiletools
