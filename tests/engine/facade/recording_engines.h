// A recording engine table: every entry appends one line to the current log (name, then the
// arguments that matter to the order and the rules of a render) and answers 0 unless the log
// is told otherwise. One log at a time; its constructor makes it current.
#pragma once

#include "engine/facade/engine_table.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace render_test {

// Records the engine calls made while one log is current. The table entries reach the log only
// through current(), so an EngineLog must be alive whenever any entry runs. Making a second log
// replaces the first as current. Destroying either log sets current back to nullptr.
struct EngineLog {
    // Holds the calls in order. Each line is the bare entry name, or the name, one space, then the
    // detail.
    std::vector<std::string> calls;
    // Keyed by the bare name without the detail, so one answer applies to every call of that entry
    // whatever its arguments. Setting answer["ADB_Init"] = 5 makes each ADB_Init call return 5.
    std::map<std::string, MInt32> answer;  // entry name -> result (default 0)

    // The constructor takes over the current slot, so the log built last is the one that receives
    // calls.
    EngineLog() { current() = this; }
    // Clears the slot unconditionally, even when a newer log had replaced this one as current.
    ~EngineLog() { current() = nullptr; }
    // The pointer lives in a function-local static of an inline member, so every translation unit
    // that includes this header shares the same slot.
    static EngineLog*& current() {
        static EngineLog* log = nullptr;
        return log;
    }
    // Appends the line, then looks up the answer. For example, add("ASS_SetSoftenLevel", "40")
    // appends "ASS_SetSoftenLevel 40" and returns answer["ASS_SetSoftenLevel"], or 0 when no
    // answer is set. An empty detail leaves the line as the name alone, with no trailing space.
    static MInt32 add(const std::string& name, const std::string& detail = {}) {
        EngineLog* log = current();
        log->calls.push_back(detail.empty() ? name : name + " " + detail);
        const auto it = log->answer.find(name);
        return it == log->answer.end() ? 0 : it->second;
    }
    // Calls whose name starts with `prefix`.
    std::vector<std::string> with(const std::string& prefix) const {
        // rfind with position 0 only matches at the start, so this is a prefix test on the whole
        // line. The prefix "AFM_SetEyeLine" matches both the colour and the intensity lines, and
        // "ADB_Init" matches "ADB_Init 3".
        std::vector<std::string> out;
        for (const std::string& c : calls)
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        // find returns npos for a line without a space, and substr(0, npos) keeps the whole line.
        // So "ADB_UnInit" stays as it is, and "ADB_Init 3" becomes "ADB_Init".
        for (const std::string& c : calls) out.push_back(c.substr(0, c.find(' ')));
        return out;
    }
};

// Prints a rectangle as "[left,top,right,bottom]" or as "null". The detail string then shows
// whether an optional rectangle was passed at all.
inline std::string Str(const MRECT* r) {
    if (r == nullptr) return "null";
    char b[64];
    std::snprintf(b, sizeof b, "[%d,%d,%d,%d]", r->left, r->top, r->right, r->bottom);
    return b;
}
// Prints only the first rectangle, followed by the count. One face at (0,0)-(10,10) gives
// "[0,0,10,10]x1", and a null array gives "nullx0".
inline std::string Faces(const MRECT* rects, MInt32 n) { return Str(rects) + "x" + std::to_string(n); }
inline std::string Pt(const MPOINT& p) { return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")"; }

// Returns the address of one static int, so every init receives the same non-null handle and a
// test cannot tell two engines apart by their handle.
inline MHandle FakeHandle() {
    static int token;
    return &token;
}

// The table. Handles are a fake address, set by every init.
inline const EngineTable& RecordingEngines() {
    // Built once, on the first call, by the lambda. Every caller gets a reference to the same
    // table. Entries not assigned below keep whatever a default-constructed EngineTable holds.
    static const EngineTable t = [] {
        EngineTable e;
        // Skin engines.
        e.ADB_Init = [](MHandle, MInt32 flags, MHandle* h) { *h = FakeHandle(); return EngineLog::add("ADB_Init", std::to_string(flags)); };
        // Reads p[0] for the line, so every caller must pass at least one point. Only that first
        // point, the count and the last argument appear in the log.
        e.ADB_SetFeaturePts = [](MHandle, const MPOINT* p, MInt32 n, MInt32 f) { return EngineLog::add("ADB_SetFeaturePts", Pt(p[0]) + " " + std::to_string(n) + " " + std::to_string(f)); };
        // Logs the first face box, the count, the first orientation and whether source and
        // destination are the same buffer. That lets a test see whether the stage ran in place
        // ("same") or into a second image ("other").
        e.ADB_Deblemish = [](MHandle, const AKFW_OFFSCREEN* s, const AKFW_FACEINFO_ORIENT* f, AKFW_OFFSCREEN* d, MInt32, MInt32) {
            return EngineLog::add("ADB_Deblemish", Faces(f->prtFaces, f->i32FaceCount) + " o" + std::to_string(f->pi32Orient[0]) + (s == d ? " same" : " other"));
        };
        // UnInit returns nothing, so an answer set for it has no effect beyond the call being
        // logged.
        e.ADB_UnInit = [](MHandle) { EngineLog::add("ADB_UnInit"); };
        e.ADP_Init = [](MHandle, MHandle* h) { *h = FakeHandle(); return EngineLog::add("ADP_Init"); };
        e.ADP_SetFeaturePts = [](MHandle, const MPOINT*, MInt32 n, MInt32 f) { return EngineLog::add("ADP_SetFeaturePts", std::to_string(n) + " " + std::to_string(f)); };
        // Of the arguments, only the faces reach the log, so a test on this line can check which
        // faces were passed but not which images.
        e.ADP_DePouch = [](MHandle, const AKFW_OFFSCREEN*, const AKFW_FACEINFO* f, AKFW_OFFSCREEN*, MInt32, MInt32) { return EngineLog::add("ADP_DePouch", Faces(f->prtFaces, f->i32FaceCount)); };
        e.ADP_UnInit = [](MHandle) { EngineLog::add("ADP_UnInit"); };
        e.ASS_Init = [](MHandle, MHandle* h) { *h = FakeHandle(); return EngineLog::add("ASS_Init"); };
        e.ASS_SetSoftenLevel = [](MHandle, MInt32 v) { return EngineLog::add("ASS_SetSoftenLevel", std::to_string(v)); };
        e.ASS_SetSoftenModel = [](MHandle, MInt32 v) { return EngineLog::add("ASS_SetSoftenModel", std::to_string(v)); };
        e.ASS_SetFeaturePts = [](MHandle, const MPOINT*, MInt32 n, MInt32 f) { return EngineLog::add("ASS_SetFeaturePts", std::to_string(n) + " " + std::to_string(f)); };
        e.ASS_SkinSoften = [](MHandle, const AKFW_OFFSCREEN*, const AKFW_FACEINFO* f, AKFW_OFFSCREEN*) { return EngineLog::add("ASS_SkinSoften", Faces(f->prtFaces, f->i32FaceCount)); };
        e.ASS_UnInit = [](MHandle) { EngineLog::add("ASS_UnInit"); };
        e.ASTB_Init = [](MHandle, MHandle* h) { *h = FakeHandle(); return EngineLog::add("ASTB_Init"); };
        e.ASTB_SetToneBrightLevel = [](MHandle, MInt32 v) { return EngineLog::add("ASTB_SetToneBrightLevel", std::to_string(v)); };
        e.ASTB_SetToneBrightModel = [](MHandle, MInt32 v) { return EngineLog::add("ASTB_SetToneBrightModel", std::to_string(v)); };
        e.ASTB_SkinWhite = [](MHandle, const AKFW_OFFSCREEN*, const AKFW_FACEINFO* f, AKFW_OFFSCREEN*) { return EngineLog::add("ASTB_SkinWhite", Faces(f->prtFaces, f->i32FaceCount)); };
        e.ASTB_UnInit = [](MHandle) { EngineLog::add("ASTB_UnInit"); };
        e.AFD_Init = [](MHandle, MHandle* h) { *h = FakeHandle(); return EngineLog::add("AFD_Init"); };
        e.AFD_SetFoundationLevel = [](MHandle, MInt32 v) { return EngineLog::add("AFD_SetFoundationLevel", std::to_string(v)); };
        // Logs the level and colour arguments in call order, separated by a space.
        e.AFD_SetFoundationModel = [](MHandle, MInt32 v, MUInt32 c) { return EngineLog::add("AFD_SetFoundationModel", std::to_string(v) + " " + std::to_string(c)); };
        e.AFD_Foundation = [](MHandle, const AKFW_OFFSCREEN*, const AKFW_FACEINFO* f, AKFW_OFFSCREEN*) { return EngineLog::add("AFD_Foundation", Faces(f->prtFaces, f->i32FaceCount)); };
        e.AFD_UnInit = [](MHandle) { EngineLog::add("AFD_UnInit"); };
        e.ATW_Init = [](MHandle, MHandle* h) { *h = FakeHandle(); return EngineLog::add("ATW_Init"); };
        e.ATW_SetTeethWhiteningLevel = [](MHandle, MInt32 v) { return EngineLog::add("ATW_SetTeethWhiteningLevel", std::to_string(v)); };
        e.ATW_SetFeaturePts = [](MHandle, const MPOINT* p, MInt32 n, MInt32 f) { return EngineLog::add("ATW_SetFeaturePts", Pt(p[0]) + " " + std::to_string(n) + " " + std::to_string(f)); };
        e.ATW_Teeth_Whitening = [](MHandle, const AKFW_OFFSCREEN*, const AKFW_FACEINFO_TEETH* f, AKFW_OFFSCREEN*) {
            // Dereferences pi32Orient for the first orientation, so the teeth face info must carry
            // at least one orientation.
            return EngineLog::add("ATW_Teeth_Whitening", Faces(f->prtFaces, f->i32FaceCount) + " o" + std::to_string(*f->pi32Orient));
        };
        e.ATW_UnInit = [](MHandle) { EngineLog::add("ATW_UnInit"); };
        e.AEB_Init = [](MHandle, MHandle* h) { *h = FakeHandle(); return EngineLog::add("AEB_Init"); };
        e.AEB_SetEyeBrightLevel = [](MHandle, MInt32 v) { return EngineLog::add("AEB_SetEyeBrightLevel", std::to_string(v)); };
        e.AEB_SetFeaturePts = [](MHandle, const MPOINT*, MInt32 n, MInt32 f) { return EngineLog::add("AEB_SetFeaturePts", std::to_string(n) + " " + std::to_string(f)); };
        e.AEB_Eye_Brightening = [](MHandle, const AKFW_OFFSCREEN*, const AKFW_FACEINFO_ORIENT* f, AKFW_OFFSCREEN*) { return EngineLog::add("AEB_Eye_Brightening", Faces(f->prtFaces, f->i32FaceCount)); };
        e.AEB_UnInit = [](MHandle) { EngineLog::add("AEB_UnInit"); };
        e.AAS_Init = [](MHandle, MHandle* h) { *h = FakeHandle(); return EngineLog::add("AAS_Init"); };
        e.AAS_SetFeaturePts = [](MHandle, const MPOINT*, MInt32 n, MInt32 f) { return EngineLog::add("AAS_SetFeaturePts", std::to_string(n) + " " + std::to_string(f)); };
        e.AAS_Antishine = [](MHandle, const AKFW_OFFSCREEN*, const AKFW_FACEINFO* f, AKFW_OFFSCREEN*) { return EngineLog::add("AAS_Antishine", Faces(f->prtFaces, f->i32FaceCount)); };
        e.AAS_UnInit = [](MHandle) { EngineLog::add("AAS_UnInit"); };

        // Makeup.
        using M = AFM_ENGINE;
        using I = const AFM_OFFSCREEN*;
        using Mo = const AFM_MODEL*;
        // The makeup engine handle is the same fake address, cast to AFM_ENGINE.
        e.AFM_InitialEngine = [](MHandle, AFM_ENGINE* h) { *h = static_cast<AFM_ENGINE>(FakeHandle()); return EngineLog::add("AFM_InitialEngine"); };
        e.AFM_UnInitialEngine = [](M) { EngineLog::add("AFM_UnInitialEngine"); };
        // Logs the pixel format and the pitch of the first plane, which shows the layout handed to
        // the makeup engine.
        e.AFM_SetInputImage = [](M, I i) { return EngineLog::add("AFM_SetInputImage", std::to_string(i->u32PixelArrayFormat) + " " + std::to_string(i->pi32Pitch[0])); };
        e.AFM_SetInputFaceOutline = [](M, const MPOINT*, MInt32 n) { return EngineLog::add("AFM_SetInputFaceOutline", std::to_string(n)); };
        // Either eye rectangle may be null, and it then logs as "null".
        e.AFM_SetInputEyeRect = [](M, const MRECT* a, const MRECT* b) { return EngineLog::add("AFM_SetInputEyeRect", Str(a) + " " + Str(b)); };
        e.AFM_IrisDetect = [](M, AFM_CIRCLE*, AFM_CIRCLE*) { return EngineLog::add("AFM_IrisDetect"); };
        e.AFM_SetInputIrisCircle = [](M, const AFM_CIRCLE*, const AFM_CIRCLE*) { return EngineLog::add("AFM_SetInputIrisCircle"); };
        e.AFM_SetBlushMultiColor = [](M, const MUInt32*, MInt32 n) { return EngineLog::add("AFM_SetBlushMultiColor", std::to_string(n)); };
        e.AFM_SetBlushModel = [](M, Mo) { return EngineLog::add("AFM_SetBlushModel"); };
        e.AFM_SetBlushIntensity = [](M, MInt32 v) { return EngineLog::add("AFM_SetBlushIntensity", std::to_string(v)); };
        e.AFM_Blush = [](M, I) { return EngineLog::add("AFM_Blush"); };
        e.AFM_SetInputEyebrowPts = [](M, const AFM_POINTS* a, const AFM_POINTS* b) {
            // Reads points 0 to 2 of the first eyebrow and point 1 of the second. Both point
            // arrays must hold at least that many, and only these four points show in the log.
            return EngineLog::add("AFM_SetInputEyebrowPts", Pt(a->pPoints[0]) + Pt(a->pPoints[1]) + Pt(a->pPoints[2]) + " " + Pt(b->pPoints[1]));
        };
        e.AFM_SetEyeBrowColor = [](M, MUInt32 v) { return EngineLog::add("AFM_SetEyeBrowColor", std::to_string(v)); };
        e.AFM_SetEyebrowIntensity = [](M, MInt32 v) { return EngineLog::add("AFM_SetEyebrowIntensity", std::to_string(v)); };
        e.AFM_SetEyebrowThickness = [](M, MInt32 v) { return EngineLog::add("AFM_SetEyebrowThickness", std::to_string(v)); };
        e.AFM_SetEyeBrowModel = [](M, Mo) { return EngineLog::add("AFM_SetEyeBrowModel"); };
        e.AFM_Eyebrow = [](M, I) { return EngineLog::add("AFM_Eyebrow"); };
        e.AFM_SetLipStickColor = [](M, MUInt32 v) { return EngineLog::add("AFM_SetLipStickColor", std::to_string(v)); };
        e.AFM_SetLipStickIntensity = [](M, MInt32 v) { return EngineLog::add("AFM_SetLipStickIntensity", std::to_string(v)); };
        e.AFM_SetLipGlossIntensity = [](M, MInt32 v) { return EngineLog::add("AFM_SetLipGlossIntensity", std::to_string(v)); };
        e.AFM_SetLipSmoothIntensity = [](M, MInt32 v) { return EngineLog::add("AFM_SetLipSmoothIntensity", std::to_string(v)); };
        e.AFM_LipStick = [](M, I) { return EngineLog::add("AFM_LipStick"); };
        e.AFM_SetLipTattoosModel = [](M, Mo) { return EngineLog::add("AFM_SetLipTattoosModel"); };
        e.AFM_SetLipTattoosIntensity = [](M, MInt32 v) { return EngineLog::add("AFM_SetLipTattoosIntensity", std::to_string(v)); };
        e.AFM_LipTattoos = [](M, I) { return EngineLog::add("AFM_LipTattoos"); };
        e.AFM_SetEyeShadowMultiColor = [](M, const MUInt32*, MInt32 n) { return EngineLog::add("AFM_SetEyeShadowMultiColor", std::to_string(n)); };
        e.AFM_SetEyeShadowModel = [](M, Mo) { return EngineLog::add("AFM_SetEyeShadowModel"); };
        e.AFM_SetEyeShadowIntensity = [](M, MInt32 v) { return EngineLog::add("AFM_SetEyeShadowIntensity", std::to_string(v)); };
        e.AFM_SetEyeGlitterIntensity = [](M, MInt32 v) { return EngineLog::add("AFM_SetEyeGlitterIntensity", std::to_string(v)); };
        e.AFM_EyeShadow = [](M, I) { return EngineLog::add("AFM_EyeShadow"); };
        e.AFM_SetIrisColor = [](M, MUInt32 v) { return EngineLog::add("AFM_SetIrisColor", std::to_string(v)); };
        e.AFM_SetIrisIntensity = [](M, MInt32 v) { return EngineLog::add("AFM_SetIrisIntensity", std::to_string(v)); };
        e.AFM_SetIrisModel = [](M, Mo) { return EngineLog::add("AFM_SetIrisModel"); };
        e.AFM_IrisColor = [](M, I) { return EngineLog::add("AFM_IrisColor"); };
        // Of the lens arguments, only the trailing flag is logged. The model pointer is ignored.
        e.AFM_SetLenModel = [](M, Mo, MInt32 f) { return EngineLog::add("AFM_SetLenModel", std::to_string(f)); };
        e.AFM_SetContactLenIntensity = [](M, MInt32 v) { return EngineLog::add("AFM_SetContactLenIntensity", std::to_string(v)); };
        e.AFM_ContactLen = [](M, I) { return EngineLog::add("AFM_ContactLen"); };
        e.AFM_SetUpperEyeLineModel = [](M, Mo) { return EngineLog::add("AFM_SetUpperEyeLineModel"); };
        e.AFM_SetEyeLineColor = [](M, MUInt32 v) { return EngineLog::add("AFM_SetEyeLineColor", std::to_string(v)); };
        e.AFM_SetEyeLineIntensity = [](M, MInt32 v) { return EngineLog::add("AFM_SetEyeLineIntensity", std::to_string(v)); };
        e.AFM_EnableLowerEyeLine = [](M, MInt32 v) { return EngineLog::add("AFM_EnableLowerEyeLine", std::to_string(v)); };
        e.AFM_SetLowerEyeLineModel = [](M, Mo) { return EngineLog::add("AFM_SetLowerEyeLineModel"); };
        e.AFM_EyeLine = [](M, I) { return EngineLog::add("AFM_EyeLine"); };
        e.AFM_SetUpperEyeLashModel = [](M, Mo) { return EngineLog::add("AFM_SetUpperEyeLashModel"); };
        e.AFM_SetEyeLashColor = [](M, MUInt32 v) { return EngineLog::add("AFM_SetEyeLashColor", std::to_string(v)); };
        e.AFM_SetLashIntensity = [](M, MInt32 v) { return EngineLog::add("AFM_SetLashIntensity", std::to_string(v)); };
        e.AFM_EnableLowerEyeLash = [](M, MInt32 v) { return EngineLog::add("AFM_EnableLowerEyeLash", std::to_string(v)); };
        e.AFM_SetLowerEyeLashModel = [](M, Mo) { return EngineLog::add("AFM_SetLowerEyeLashModel"); };
        e.AFM_EyeLash = [](M, I) { return EngineLog::add("AFM_EyeLash"); };
        e.AFM_AutoEyeLineFix = [](M, I) { return EngineLog::add("AFM_AutoEyeLineFix"); };

        // Reshaping.
        e.IYG_Init = [](MHandle, MInt32 mode, IYG_HANDLE* h) {
            *h = static_cast<IYG_HANDLE>(FakeHandle());
            return EngineLog::add("IYG_Init", std::to_string(mode));
        };
        e.IYG_SetIntensity = [](IYG_HANDLE, MInt32 v) { return EngineLog::add("IYG_SetIntensity", std::to_string(v)); };
        // Logs the first face box and count, the first orientation after "r", the first point, the
        // point count, and the source and destination pitches. A line such as "pitch 6400/6400"
        // shows that both buffers have the same row stride.
        e.IYG_Transform = [](IYG_HANDLE, IYG_OFFSCREEN* s, const IygFaceInfo* f, IYG_OFFSCREEN* d) {
            return EngineLog::add("IYG_Transform", Faces(f->rects, f->nFaces) + " r" + std::to_string(*f->orients) + " " +
                                                       Pt(f->points[0]) + " " + std::to_string(f->nPoints) + " pitch " +
                                                       std::to_string(s->pitch) + "/" + std::to_string(d->pitch));
        };
        // Nulls the caller's handle through the pointer, which mirrors how the reshaping teardown
        // hands back an empty handle.
        e.IYG_UnInit = [](IYG_HANDLE* h) {
            *h = nullptr;
            return EngineLog::add("IYG_UnInit");
        };
        return e;
    }();
    return t;
}

}  // namespace render_test
