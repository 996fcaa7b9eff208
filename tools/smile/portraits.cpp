/*
 * Holds the hand-marked training portraits as one static list and turns a portrait's eye and mouth
 * marks into a square, upright face box. The box centre lies midway between the eye midpoint and
 * the mouth, then is raised by a tenth of the side.
 */
#include "portraits.h"

#include <cmath>

namespace smiletools {

// The list is a function-local static, so it is built on the first call and every caller gets the
// same vector; its order gives the portrait index that callers pass along with each portrait.
const std::vector<Portrait>& portraits() {
    // Marked by hand on the full-size files; smiles judged by eye (teeth shown or corners raised).
    static const std::vector<Portrait> list = {
        {"astronaut.png", {203, 102}, {245, 103}, {205, 142}, {245, 140}, {225, 145}, true},
        {"joconde.jpg", {300, 252}, {382, 250}, {306, 342}, {370, 339}, {337, 344}, true},
        {"grace_hopper.jpg", {225, 190}, {302, 187}, {232, 277}, {297, 275}, {265, 276}, false},
        {"Charles_Barkla.jpg", {1261, 1261}, {1996, 1296}, {1450, 2170}, {1880, 2170}, {1660, 2190}, false},
        {"Dmitri_Mendeleev.jpg", {352, 302}, {460, 302}, {375, 427}, {437, 425}, {405, 430}, false},
        {"Henry_Moseley.jpg", {96, 145}, {155, 145}, {102, 220}, {150, 220}, {127, 222}, false},
        {"Marie_Curie.jpg", {122, 132}, {165, 138}, {121, 184}, {148, 184}, {135, 186}, false},
    };
    return list;
}

FaceBox face_box(const Portrait& p) {
    // Worked example for the second entry: the eye midpoint is (341, 251), d ≈ 82.0 and em ≈ 93.1,
    // so side ≈ 192.6, cx = 339 and cy ≈ 344 − 19.3 ≈ 324.7.
    const double ex = (p.leftEye.x + p.rightEye.x) / 2, ey = (p.leftEye.y + p.rightEye.y) / 2;
    const double d = std::hypot(p.rightEye.x - p.leftEye.x, p.rightEye.y - p.leftEye.y);
    const double em = std::hypot(p.mouthCentre.x - ex, p.mouthCentre.y - ey);
    FaceBox b;
    b.side = 1.1 * (d + em);
    b.cx = (ex + p.mouthCentre.x) / 2;
    b.cy = p.mouthCentre.y - 0.1 * b.side;
    return b;
}

}  // namespace smiletools
