// Eye brightening: brightens the eyes of every face, in place (retouch/eye_brighten.h holds the
// handle, its setters and the steps).
#pragma once

#include "retouch/eye_brighten.h"

#define LUMELLE_HAVE_AEB 1

// Brightens the eyes of every face; `src` and `dst` must be one descriptor. The orientation is
// read from the eye centres (the record's codes are not used). Returns 0 (also for a level below
// 1, faces without centres or skin colour, and faces of 9999 pixels or fewer, left alone), -2
// (null arguments or two descriptors), -3 (an eye centre outside its face: the faces before it
// are done), -201 or a toolkit code.
MRESULT AEB_Eye_Brightening(AEB_HANDLE handle, const AKFW_OFFSCREEN* src, const AKFW_FACEINFO_ORIENT* faces,
                            AKFW_OFFSCREEN* dst);
