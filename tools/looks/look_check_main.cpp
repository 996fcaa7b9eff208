// lumelle_look_check OUTDIR [REPO] [--no-variants] [--sheets] [--only PHOTO-PREFIX] [--style STYLE-PREFIX]
//                    [--load-road] [--strength] [--teeth] [--unseen] [--edges]
//
// Renders each makeup layer and skin effect alone, with the settings of every shipped style that
// uses it, on the check-set portraits (labelled points; upright and turned) and on the generated
// variants (60 pixels between the eyes, cut by each photo edge, rolled ±30 degrees), and prints:
//   - every engine result that is not 0, with its face, layer and style, and a count per code;
//   - per layer, where its changed pixels fell: the least and mean share of the change inside the
//     layer's region (grown by 4 % of the eye distance), the lip layers' least coverage of the lip
//     area and largest share on the teeth of an open mouth; then the least and mean share per
//     style and layer over every face.
// With --sheets it writes OUTDIR/<style>.png: per portrait (upright, or the variant that
// --sheet-variant names: turn90, roll+30, small, cutleft, ...) a column of the photo, the
// style whole and each of its makeup layers alone, cut around the face, with the layer's region
// (grown by 4 % of the eye distance) outlined in green and its changes outside the region in red.
// With --load-road each upright portrait is loaded through the facade and the layers are drawn
// with the points of the load (the point search), and measured against the labels' regions.
// With --teeth the lip layers are drawn on the open mouths with the labelled inner line and with
// its upper points lowered, and the share of their change on the opening is printed.
// With --edges each makeup layer is drawn alone on the upright and turned portraits made one flat
// colour and the steepest rise of its change is printed (looks::EdgeSteepness).
// With --unseen the unseen set's faces are taken too.
// With --strength the lipstick at full strength in the deepest red of its colour well and the
// blush at full strength are drawn on each upright portrait: OUTDIR/strength.png holds, per
// portrait, the photo, each of them and shine removal at full strength, cut around the face, and the mean colour of the lips and
// cheeks before and after is printed beside the colour asked for.
// REPO is the source tree (default: the current folder); templates come from REPO/resources.
#include "engine/facade/lumelle_lib.h"
#include "gray_image.h"
#include "look_check.h"
#include "engine/convert.h"
#include "makeup/synthetic_face.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

namespace {

using lumelle::tools::RgbImage;

struct Figures {
    double minInside = 1, sumInside = 0, minCoverage = 2, maxTeeth = 0;
    int count = 0, coverageCount = 0;
    std::string worst;
};

// The face's neighbourhood, scaled to `side` pixels high.
// Tiles show the face (zoom 1) or, closer, its brows and eyes (zoom > 1).
double g_zoom = 1;
bool g_changes = false;  // tiles of the layers show their change, amplified, not the photo

void PutTile(RgbImage& sheet, int x0, int y0, int side, const looks::CheckFace& f, const RgbaImage& img,
             const std::vector<MByte>* region, const RgbaImage* before = nullptr) {
    const double ed = f.eyeDistance;
    double cx = (f.rect.left + f.rect.right) / 2.0, cy = (f.rect.top + f.rect.bottom) / 2.0;
    if (g_zoom > 1) {
        cx = cy = 0;
        for (int i = 19; i < 63; ++i) cx += f.points[std::size_t(i)].x / 44.0, cy += f.points[std::size_t(i)].y / 44.0;
    }
    const double half = 1.25 * ed / g_zoom;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int sx = int(cx - half + 2 * half * (x + 0.5) / side), sy = int(cy - half + 2 * half * (y + 0.5) / side);
            std::uint8_t* d = &sheet.pixels[(std::size_t(y0 + y) * sheet.width + x0 + x) * 3];
            if (sx < 0 || sy < 0 || sx >= img.width || sy >= img.height) continue;
            const MByte* s = img.pixel(sx, sy);
            d[0] = s[0], d[1] = s[1], d[2] = s[2];
            if (before != nullptr && region != nullptr) {
                const MByte* b = before->pixel(sx, sy);
                const int change = std::abs(b[0] - s[0]) + std::abs(b[1] - s[1]) + std::abs(b[2] - s[2]);
                const bool out = !(*region)[std::size_t(sy) * img.width + sx];
                if (g_changes) {
                    // The change itself, amplified: outside the region in red, inside in blue.
                    const int level = std::min(255, 16 * change);
                    d[0] = d[1] = d[2] = std::uint8_t((s[0] + s[1] + s[2]) / 12);
                    if (out) d[0] = std::uint8_t(std::max<int>(d[0], level));
                    else d[2] = std::uint8_t(std::max<int>(d[2], level));
                } else if (out && change >= 6) {
                    d[0] = 255, d[1] = 0, d[2] = 0;  // a change outside the region
                }
            }
            if (region != nullptr) {
                const auto at = [&](int px, int py) {
                    px = std::clamp(px, 0, img.width - 1), py = std::clamp(py, 0, img.height - 1);
                    return (*region)[std::size_t(py) * img.width + px];
                };
                const int step = std::max(1, int(2 * half / side));
                if (at(sx, sy) && (!at(sx - step, sy) || !at(sx + step, sy) || !at(sx, sy - step) || !at(sx, sy + step)))
                    d[0] = 0, d[1] = 255, d[2] = 0;
            }
        }
}

// The upright face with the points the load road finds for it (the face whose box holds the
// labelled nose point 67); none, with a line printed, when the load finds no face or no points.
std::optional<looks::CheckFace> LoadedFace(const std::filesystem::path& repo, const looks::Portrait& portrait,
                                           const looks::CheckFace& labelled) {
    LumelleLib lib;
    if (lib.setImageWithURL((repo / "tests/data/faces" / portrait.labels.file).string(), false) != 0) {
        std::printf("%-22s no face found by the load\n", labelled.name.c_str());
        return std::nullopt;
    }
    // The load cuts an odd photo's top row; these faces cut its bottom row.
    const MInt32 dy = portrait.photo.height & 1;
    const MPOINT c = labelled.points[67];
    looks::CheckFace loaded = labelled;
    for (MInt32 i = 0; i < lib.faceCount(); ++i) {
        const MRECT* r = lib.faceEngine()->faceRect(i);
        if (c.x < r->left || c.x >= r->right || c.y - dy < r->top || c.y - dy >= r->bottom) continue;
        std::array<MPOINT, 95> pts{};
        lib.faceOutlineAt(i)->getAllPoint(pts);
        if (pts[0].x <= 0) break;  // the load found no points
        for (int k = 0; k < 95; ++k) loaded.points[k] = {pts[k].x, std::min(pts[k].y + dy, loaded.photo.height - 2)};
        return loaded;
    }
    std::printf("%-22s the load gave the face no points\n", labelled.name.c_str());
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR [REPO] [--no-variants] [--sheets] [--only PHOTO] [--style STYLE] [--layer LAYER] [--sheet-variant NAME] [--zoom F] [--changes] [--load-road] [--strength] [--teeth] [--unseen] [--edges]\n", argv[0]);
        return 2;
    }
    std::filesystem::path out = argv[1], repo = ".";
    bool variants = true, sheets = false, loadRoad = false, strength = false, teeth = false, unseen = false, edges = false;
    std::string only, onlyStyle, onlyLayer, sheetVariant = "up";
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--only" && i + 1 < argc) only = argv[++i];
        else if (a == "--style" && i + 1 < argc) onlyStyle = argv[++i];
        else if (a == "--layer" && i + 1 < argc) onlyLayer = argv[++i];
        else if (a == "--zoom" && i + 1 < argc) g_zoom = std::max(1.0, std::atof(argv[++i]));
        else if (a == "--sheet-variant" && i + 1 < argc) sheetVariant = argv[++i];
        else if (a == "--no-variants") variants = false;
        else if (a == "--changes") g_changes = true;
        else if (a == "--load-road") loadRoad = true;
        else if (a == "--sheets") sheets = true;
        else if (a == "--strength") strength = true;
        else if (a == "--teeth") teeth = true;
        else if (a == "--unseen") unseen = true;
        else if (a == "--edges") edges = true;
        else repo = a;
    }
    std::filesystem::create_directories(out);
    ::setenv("LUMELLE_RESOURCES", (repo / "resources").c_str(), 1);

    auto portraits = looks::CheckSetPortraits(repo / "tests/data/faces", unseen);
    std::erase_if(portraits, [&](const looks::Portrait& p) { return p.labels.file.rfind(only, 0) != 0; });
    auto layerLooks = looks::LayerLooks(repo / "resources/Style");
    std::erase_if(layerLooks, [&](const looks::LayerLook& l) {
        return !l.style.starts_with(onlyStyle) || !std::string(looks::LayerName(l.layer)).starts_with(onlyLayer);
    });
    if (portraits.empty() || layerLooks.empty()) {
        std::fprintf(stderr, "no portraits or no styles under %s\n", repo.c_str());
        return 1;
    }
    if (strength) {
        // Full strength: the deepest red of the lipstick well, gloss off; the blush's own colours.
        FaceBeautifulParams lips = FaceBeautifulParams::NewBlock();
        lips.LoadFromFile((repo / "resources/Style/Style_0004.txt").c_str(), 4);
        lips = looks::Alone(lips, looks::Layer::Lipstick);
        auto& lipstick = lips.Organ.MouthRegion.Lipstick;
        lipstick.cColor = 0x2a20b0;  // #b0202a, red first in the colour well's text
        lipstick.nIntensity = 100;
        lipstick.bGlossEnable = 0;
        FaceBeautifulParams cheeks = FaceBeautifulParams::NewBlock();
        cheeks.LoadFromFile((repo / "resources/Style/Style_0001.txt").c_str(), 1);
        cheeks = looks::Alone(cheeks, looks::Layer::Blush);
        cheeks.Organ.SkinRegion.Blush.nIntensity = 100;
        FaceBeautifulParams shine = FaceBeautifulParams::NewBlock();
        shine.LoadFromFile((repo / "resources/Style/Style_0000.txt").c_str(), 0);
        shine = looks::Alone(shine, looks::Layer::AntiShine);
        shine.Organ.SkinRegion.AntiShine.nIntensity = 100;
        constexpr int kSide = 256;
        RgbImage sheet;
        sheet.width = kSide * 4;
        sheet.height = kSide * int(portraits.size());
        sheet.pixels.assign(std::size_t(sheet.width) * sheet.height * 3, 255);
        const auto mean = [](const RgbaImage& img, const std::vector<MByte>& region) {
            double acc[3] = {0, 0, 0};
            double n = 0;
            for (int y = 0; y < img.height; ++y)
                for (int x = 0; x < img.width; ++x)
                    if (region[std::size_t(y) * img.width + x]) {
                        const MByte* p = img.pixel(x, y);
                        acc[0] += p[0], acc[1] += p[1], acc[2] += p[2], n += 1;
                    }
            return std::array<int, 3>{int(acc[0] / std::max(n, 1.0)), int(acc[1] / std::max(n, 1.0)), int(acc[2] / std::max(n, 1.0))};
        };
        std::printf("lipstick colour #%06x at %d, blush at %d\n", unsigned((lipstick.cColor & 0xff) << 16 | (lipstick.cColor & 0xff00) | lipstick.cColor >> 16),
                    lipstick.nIntensity, cheeks.Organ.SkinRegion.Blush.nIntensity);
        for (std::size_t row = 0; row < portraits.size(); ++row) {
            const looks::CheckFace face = looks::MakeFace(portraits[row].photo, portraits[row].labels, looks::TurnVariants()[0]);
            const RgbaImage painted = looks::RenderLook(face, lips).after, blushed = looks::RenderLook(face, cheeks).after;
            const int y0 = int(row) * kSide;
            PutTile(sheet, 0, y0, kSide, face, face.photo, nullptr);
            PutTile(sheet, kSide, y0, kSide, face, painted, nullptr);
            PutTile(sheet, 2 * kSide, y0, kSide, face, blushed, nullptr);
            const RgbaImage unshone = looks::RenderLook(face, shine).after;
            PutTile(sheet, 3 * kSide, y0, kSide, face, unshone, nullptr);
            // Shine removal close up, before and after side by side.
            RgbImage pair;
            pair.width = 2 * 2 * kSide, pair.height = 2 * kSide;
            pair.pixels.assign(std::size_t(pair.width) * pair.height * 3, 255);
            PutTile(pair, 0, 0, 2 * kSide, face, face.photo, nullptr);
            PutTile(pair, 2 * kSide, 0, 2 * kSide, face, unshone, nullptr);
            lumelle::tools::write_png((out / (face.name + "_shine.png")).string(), pair);
            const auto lipArea = looks::RegionMask(looks::Layer::Lipstick, face, 0);
            const auto cheekArea = looks::RegionMask(looks::Layer::Blush, face, 0);
            const auto a = mean(face.photo, lipArea), b = mean(painted, lipArea);
            const auto c = mean(face.photo, cheekArea), d = mean(blushed, cheekArea);
            std::printf("%-22s lips %3d %3d %3d -> %3d %3d %3d   cheeks %3d %3d %3d -> %3d %3d %3d\n", face.name.c_str(), a[0], a[1],
                        a[2], b[0], b[1], b[2], c[0], c[1], c[2], d[0], d[1], d[2]);
        }
        lumelle::tools::write_png((out / "strength.png").string(), sheet);
        return 0;
    }
    if (edges) {
        // Each makeup layer's edge on the upright and turned portraits (see EdgeSteepness).
        std::map<std::pair<std::string, std::string>, std::pair<double, std::string>> steepest;
        for (const auto& portrait : portraits)
            for (const auto& v : looks::TurnVariants()) {
                const looks::CheckFace face = looks::MakeFace(portrait.photo, portrait.labels, v);
                for (const auto& look : layerLooks) {
                    if (!looks::IsMakeupLayer(look.layer)) continue;
                    const double e = looks::EdgeSteepness(face, look.block);
                    auto& worst = steepest[{look.style, looks::LayerName(look.layer)}];
                    if (e >= worst.first) worst = {e, face.name};
                }
            }
        std::printf("%-12s %-14s %9s  worst\n", "style", "layer", "steepest");
        for (const auto& [key, w] : steepest)
            std::printf("%-12s %-14s %9.2f  %s\n", key.first.c_str(), key.second.c_str(), w.first, w.second.c_str());
        return 0;
    }
    if (teeth) {
        // The lip layers on the open mouths, with the labelled inner line and with its upper
        // points lowered by a quarter and a half of the opening (as the point search puts them on
        // a wide smile): the share of the change on the labelled opening (the teeth), and the
        // lipstick's coverage of the lips.
        std::printf("%-24s %-10s %-10s %6s %9s %9s %9s\n", "face", "style", "layer", "lowered", "opening", "teeth", "coverage");
        std::map<double, double> worst, worstBright;
        for (const auto& portrait : portraits)
            for (const auto& v : looks::TurnVariants()) {
                const looks::CheckFace face = looks::MakeFace(portrait.photo, portrait.labels, v);
                if (!looks::MouthOpen(face)) continue;
                for (const auto& look : layerLooks) {
                    if (look.layer != looks::Layer::Lipstick && look.layer != looks::Layer::LipTattoo) continue;
                    for (const double share : {0.0, 0.25, 0.5}) {
                        const looks::Rendered r = looks::RenderLook(looks::WithLowInnerLine(face, share), look.block);
                        const looks::Placement p = looks::Measure(look.layer, face, r.after);
                        worst[share] = std::max(worst[share], p.onTeeth);
                        worstBright[share] = std::max(worstBright[share], p.onBrightTeeth);
                        std::printf("%-24s %-10s %-10s %6.2f %9.4f %9.4f %9.3f\n", face.name.c_str(), look.style.c_str(),
                                    looks::LayerName(look.layer), share, p.onTeeth, p.onBrightTeeth, p.coverage);
                    }
                }
            }
        for (const auto& [share, w] : worst)
            std::printf("inner line lowered by %.2f: largest share on the opening %.4f, on its brighter half %.4f\n", share, w,
                        worstBright[share]);
        // The upright open mouths with the load's own points.
        double worstRoad = 0, worstRoadBright = 0;
        for (const auto& portrait : portraits) {
            const looks::CheckFace face = looks::MakeFace(portrait.photo, portrait.labels, looks::TurnVariants()[0]);
            if (!looks::MouthOpen(face)) continue;
            const std::optional<looks::CheckFace> loaded = LoadedFace(repo, portrait, face);
            if (!loaded) continue;
            for (const auto& look : layerLooks) {
                if (look.layer != looks::Layer::Lipstick && look.layer != looks::Layer::LipTattoo) continue;
                const looks::Placement m = looks::Measure(look.layer, face, looks::RenderLook(*loaded, look.block).after);
                worstRoad = std::max(worstRoad, m.onTeeth);
                worstRoadBright = std::max(worstRoadBright, m.onBrightTeeth);
                std::printf("%-24s %-10s %-10s %6s %9.4f %9.4f %9.3f\n", face.name.c_str(), look.style.c_str(),
                            looks::LayerName(look.layer), "load", m.onTeeth, m.onBrightTeeth, m.coverage);
            }
        }
        std::printf("the load's points: largest share on the opening %.4f, on its brighter half %.4f\n", worstRoad, worstRoadBright);
        // Generated smiles (teeth shown, the inner line on the upper lip's edge), at three sizes,
        // upright, turned and rolled.
        std::map<double, double> worstGenerated, worstGeneratedBright;
        for (const double scale : {1.0, 0.6, 0.35}) {
            const MInt32 side = MInt32(400 * scale) & ~1;
            const auto smile = lumelle::test::MakeSyntheticSmile(side, side, scale, 0);
            looks::Portrait p;
            p.labels.file = "smile_" + std::to_string(int(scale * 100)) + ".png";
            for (int i = 0; i < 95; ++i) p.labels.points[std::size_t(i)] = {double(smile.face.points[std::size_t(i)].x), double(smile.face.points[std::size_t(i)].y)};
            p.photo = RgbaImage(side, side);
            YUYVToRGBA(smile.face.yuyv.data(), p.photo.pixels.data(), side, side, p.photo.pitch());
            for (const auto& v : looks::TurnVariants()) {
                const looks::CheckFace face = looks::MakeFace(p.photo, p.labels, v);
                for (const auto& look : layerLooks) {
                    if (look.layer != looks::Layer::Lipstick && look.layer != looks::Layer::LipTattoo) continue;
                    for (const double share : {0.0, 0.25, 0.5}) {
                        const looks::Rendered r = looks::RenderLook(looks::WithLowInnerLine(face, share), look.block);
                        const looks::Placement m = looks::Measure(look.layer, face, r.after);
                        worstGenerated[share] = std::max(worstGenerated[share], m.onTeeth);
                        worstGeneratedBright[share] = std::max(worstGeneratedBright[share], m.onBrightTeeth);
                        std::printf("%-24s %-10s %-10s %6.2f %9.4f %9.4f %9.3f\n", face.name.c_str(), look.style.c_str(),
                                    looks::LayerName(look.layer), share, m.onTeeth, m.onBrightTeeth, m.coverage);
                    }
                }
            }
        }
        for (const auto& [share, w] : worstGenerated)
            std::printf("generated smiles, inner line lowered by %.2f: largest share on the opening %.4f, on its brighter half %.4f\n",
                        share, w, worstGeneratedBright[share]);
        return 0;
    }
    if (loadRoad) {
        // Per portrait and layer: the share inside the labels' region of what the load's points drew.
        std::printf("%-22s %-14s %8s %8s %8s\n", "portrait", "layer", "min-in", "mean-in", "looks");
        for (const auto& portrait : portraits) {
            const looks::CheckFace labelled = looks::MakeFace(portrait.photo, portrait.labels, looks::TurnVariants()[0]);
            const std::optional<looks::CheckFace> road = LoadedFace(repo, portrait, labelled);
            if (!road) continue;
            const looks::CheckFace& loaded = *road;
            double sumDist = 0;
            for (int k = 0; k < 95; ++k)
                sumDist += std::hypot(loaded.points[k].x - labelled.points[k].x, loaded.points[k].y - labelled.points[k].y);
            std::map<std::string, std::pair<double, std::pair<double, int>>> perLayer;
            for (const auto& look : layerLooks) {
                if (!looks::IsMakeupLayer(look.layer)) continue;
                const looks::Rendered r = looks::RenderLook(loaded, look.block);
                const looks::Placement p = looks::Measure(look.layer, labelled, r.after);
                auto& e = perLayer.try_emplace(looks::LayerName(look.layer), 1.0, std::make_pair(0.0, 0)).first->second;
                e.first = std::min(e.first, p.inside);
                e.second.first += p.inside;
                ++e.second.second;
            }
            std::printf("%-22s mean point error %.1f %% of the eye distance\n", labelled.name.c_str(),
                        100 * sumDist / 95 / labelled.eyeDistance);
            for (const auto& [layer, e] : perLayer)
                std::printf("%-22s %-14s %8.3f %8.3f %8d\n", labelled.name.c_str(), layer.c_str(), e.first,
                            e.second.first / e.second.second, e.second.second);
        }
        return 0;
    }
    auto all = looks::TurnVariants();
    const std::size_t turnCount = all.size();
    if (variants)
        for (auto& v : looks::GeneratedVariants()) all.push_back(v);

    std::map<std::string, int> codeCounts;
    std::map<std::string, Figures> figures;  // layer name -> figures over upright and turned faces
    std::map<std::string, Figures> variantFigures;
    std::map<std::pair<std::string, std::string>, Figures> styleFigures;  // (style, layer), every face
    int renders = 0, refused = 0;
    for (const auto& portrait : portraits) {
        for (std::size_t vi = 0; vi < all.size(); ++vi) {
            const looks::CheckFace face = looks::MakeFace(portrait.photo, portrait.labels, all[vi]);
            for (const auto& look : layerLooks) {
                const looks::Rendered r = looks::RenderLook(face, look.block);
                ++renders;
                if (!r.ok) std::printf("RENDER-FAILED %s %s %s\n", face.name.c_str(), look.style.c_str(), looks::LayerName(look.layer));
                for (const auto& [engine, code] : r.refusals) {
                    ++refused;
                    ++codeCounts[engine + " " + std::to_string(code)];
                    std::printf("REFUSAL %-28s %-12s %-14s %s %d (eyes %.0f px apart)\n", face.name.c_str(), look.style.c_str(),
                                looks::LayerName(look.layer), engine.c_str(), code, face.eyeDistance);
                }
                if (!looks::IsMakeupLayer(look.layer)) continue;
                const looks::Placement p = looks::Measure(look.layer, face, r.after);
                Figures& fig = (vi < turnCount ? figures : variantFigures)[looks::LayerName(look.layer)];
                ++fig.count;
                fig.sumInside += p.inside;
                if (p.inside < fig.minInside) {
                    fig.minInside = p.inside;
                    fig.worst = face.name + " " + look.style;
                }
                Figures& perStyle = styleFigures[{look.style, looks::LayerName(look.layer)}];
                ++perStyle.count;
                perStyle.sumInside += p.inside;
                if (p.inside < perStyle.minInside) {
                    perStyle.minInside = p.inside;
                    perStyle.worst = face.name;
                }
                if (p.coverage >= 0) {
                    fig.minCoverage = std::min(fig.minCoverage, p.coverage);
                    ++fig.coverageCount;
                }
                fig.maxTeeth = std::max(fig.maxTeeth, p.onTeeth);
                if (p.inside < 0.97 || (look.layer == looks::Layer::Lipstick && p.coverage < 0.85) || p.onTeeth > 0.01)
                    std::printf("PLACEMENT %-28s %-12s %-14s inside %.3f coverage %.3f teeth %.3f%s\n", face.name.c_str(),
                                look.style.c_str(), looks::LayerName(look.layer), p.inside, p.coverage, p.onTeeth,
                                p.mouthOpen ? " (open mouth)" : "");
            }
        }
    }
    std::printf("\n%d renders, %d refusals\n", renders, refused);
    for (const auto& [code, n] : codeCounts) std::printf("  %-28s %d\n", code.c_str(), n);
    const auto table = [](const char* title, const std::map<std::string, Figures>& figs) {
        std::printf("\n%s\n%-14s %6s %8s %8s %9s %8s  worst\n", title, "layer", "renders", "min-in", "mean-in", "min-cover",
                    "max-teeth");
        for (const auto& [layer, f] : figs)
            std::printf("%-14s %6d %8.3f %8.3f %9s %8.3f  %s\n", layer.c_str(), f.count, f.minInside, f.sumInside / f.count,
                        f.coverageCount ? std::to_string(f.minCoverage).substr(0, 5).c_str() : "-", f.maxTeeth, f.worst.c_str());
    };
    table("Placement on the check-set portraits, upright and turned:", figures);
    if (variants) table("Placement on the generated variants:", variantFigures);
    std::printf("\nPlacement per style and layer, every face above:\n%-12s %-14s %6s %8s %8s  worst\n", "style", "layer",
                "renders", "min-in", "mean-in");
    for (const auto& [key, f] : styleFigures)
        std::printf("%-12s %-14s %6d %8.3f %8.3f  %s\n", key.first.c_str(), key.second.c_str(), f.count, f.minInside,
                    f.sumInside / f.count, f.worst.c_str());

    if (sheets) {
        std::map<std::string, std::vector<const looks::LayerLook*>> byStyle;
        for (const auto& look : layerLooks) byStyle[look.style].push_back(&look);
        constexpr int kSide = 256;
        for (const auto& [style, looksOfStyle] : byStyle) {
            FaceBeautifulParams whole = FaceBeautifulParams::NewBlock();
            whole.LoadFromFile((repo / "resources/Style" / (style + ".txt")).c_str(), 0);
            if (!style.starts_with(onlyStyle)) continue;
            // One column per portrait; rows: the photo, the whole style, then each makeup layer
            // alone with its region outlined.
            std::vector<const looks::LayerLook*> shown{nullptr, nullptr};
            for (const auto* look : looksOfStyle)
                if (looks::IsMakeupLayer(look->layer)) shown.push_back(look);
            RgbImage sheet;
            sheet.width = kSide * int(portraits.size());
            sheet.height = kSide * int(shown.size());
            sheet.pixels.assign(std::size_t(sheet.width) * sheet.height * 3, 255);
            for (std::size_t col = 0; col < portraits.size(); ++col) {
                const auto variant = std::find_if(all.begin(), all.end(), [&](const looks::Variant& v) { return v.name == sheetVariant; });
                const looks::CheckFace face =
                    looks::MakeFace(portraits[col].photo, portraits[col].labels, variant != all.end() ? *variant : all[0]);
                const int x0 = int(col) * kSide;
                PutTile(sheet, x0, 0, kSide, face, face.photo, nullptr);
                // The photo as the engines see it (through YUYV), to tell changes from conversion.
                FaceBeautifulParams nothing = FaceBeautifulParams::NewBlock();
                nothing.bEnable = 0;
                const RgbaImage before = looks::RenderLook(face, nothing).after;
                PutTile(sheet, x0, kSide, kSide, face, looks::RenderLook(face, whole).after, nullptr);
                for (std::size_t r = 2; r < shown.size(); ++r) {
                    const auto after = looks::RenderLook(face, shown[r]->block).after;
                    const auto region = looks::RegionMask(shown[r]->layer, face, looks::Reach(shown[r]->layer, face));
                    PutTile(sheet, x0, kSide * int(r), kSide, face, after, &region, &before);
                }
            }
            lumelle::tools::write_png((out / (style + ".png")).string(), sheet);
            std::printf("%s: photo, whole style, then", style.c_str());
            for (std::size_t r = 2; r < shown.size(); ++r) std::printf(" %s,", looks::LayerName(shown[r]->layer));
            std::printf("\n");
        }
    }
    return 0;
}
