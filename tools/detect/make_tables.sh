#!/usr/bin/env bash
# Regenerates the face detector's tables made by our tools. Offline only; run from the repository
# root after building (build/ or the directory given as $1).
#
# The frontal and sparse tables also need the non-face photos of tools/detect/negatives.txt and
# tools/detect/negatives_nature.txt, which are files of Debian packages; fetch them once (no
# installing) and point NEG_ROOT at the extracted tree:
#   apt-get download python3-skimage python-matplotlib-data python-xraylarch-doc \
#     mate-backgrounds plasma-workspace-wallpapers ukui-wallpapers lomiri-wallpapers
#   for p in *.deb; do dpkg-deb -x "$p" negroot/; done
#   NEG_ROOT=$PWD/negroot tools/detect/make_tables.sh build
set -euo pipefail
build=${1:-build}
out=src/detect/tables
cascades=tools/detect/cascades
frontal=$cascades/haarcascade_frontalface_alt.xml.gz
profile=$cascades/haarcascade_profileface.xml.gz

convert=$build/tools/detect/lumelle_haar_convert
"$convert" --source $profile \
  --name afFaceModelTable_YAW_90_smallface --out $out/afFaceModelTable_YAW_90_smallface.cpp \
  --mirror-name afFaceModelTable_YAW_90_Mirror_smallface --mirror-out $out/afFaceModelTable_YAW_90_Mirror_smallface.cpp \
  --description "Profile faces (yaw 90) at 20 x 20: the LUT-Haar form of haarcascade_profileface.xml (opencv-data)."

[ -n "${NEG_ROOT:-}" ] || { echo "NEG_ROOT not set: frontal and sparse tables skipped"; exit 0; }
export NEG_ROOT
# The frontal table: the source's stages as lumelle_haar_convert makes them, and one stage boosted
# on the windows they accept in the non-face photos.
"$build/tools/detect/lumelle_lut_stage_train" --source $frontal --faces tests/data/faces/checkset.txt \
  --negatives tools/detect/negatives.txt --negatives tools/detect/negatives_nature.txt --negatives-root "$NEG_ROOT" \
  --features 20 --recall 0.99 --seed 1 --spread-bins 0 --threads 2 \
  --name afFaceModelTable_smallface --out $out/afFaceModelTable_smallface.cpp \
  --description "Frontal faces at 20 x 20: the LUT-Haar form of haarcascade_frontalface_alt.xml (opencv-data), with a last stage boosted on its mistakes in non-face photos."
sparse=$build/tools/detect/lumelle_sparse_convert
common=(--faces tests/data/faces/checkset.txt --negatives tools/detect/negatives.txt --negatives-root "$NEG_ROOT")
# Upright and turned frontal faces, each with two boosted stages in front that reject most windows
# early. Every other sparse table is off in src/detect/tables/tables.list (see tools/README.md,
# "Which views are generated and which are off"): the big-face views would be a second fit of the
# same source; the profile (YAW_90) pair converts the same way (--source $profile, calibrated on
# the profile cascade's own windows in other photos, its tables fitted to the source's stage sums:
# the command is in tools/README.md, "the profile pair with fitted tables"), but no variant that
# keeps 95% of its source's windows leaves the frontal figures alone, so it is not made here.
# The upright table ends in a stage that passes every window, the one the detector leaves unrun (a
# stage boosted on its mistakes in non-face photos, run there, lost faces: tools/README.md, "The
# upright sparse table's last stage").
"$sparse" --source $frontal "${common[@]}" --seed 1 --prefilter 2 \
  --name afSmallFaceSparseModelTable --out $out/afSmallFaceSparseModelTable.cpp \
  --description "Upright frontal faces, candidate search: sparse form of haarcascade_frontalface_alt.xml, ending in a stage that passes every window (left unrun by the detector)." &
"$sparse" --source $frontal "${common[@]}" --seed 3 --roll 30 --prefilter 2 --false-ratio 1 --stage-recall 0.985 \
  --name afSmallFaceSparseModelTableRoll30 --out $out/afSmallFaceSparseModelTableRoll30.cpp \
  --mirror-name afSmallFaceSparseModelTableRolln30 --mirror-out $out/afSmallFaceSparseModelTableRolln30.cpp \
  --description "Frontal faces turned 30 degrees counter-clockwise: sparse form of haarcascade_frontalface_alt.xml." &
wait
# The ±30 degree look-up-table pair (afFaceModelTableRoll30_smallface, its mirror Rolln30) stays off:
# lumelle_lut_roll_train, taught by the frontal cascade on windows turned back, finds more held-out
# faces but confirms ten to thirty times the false positives (tools/README.md, "The ±30 degree
# look-up-table pair").
# The ±30 degree pair gets a gate stage after its two front stages (lumelle_sparse_gate): boosted on
# the windows the table's own later stages accept and reject in the photos of both lists and the
# labelled faces' photos, so most windows that would die in its costly stages stop after ten
# features. (The same gate on the upright table loses a face of the unseen set; see tools/README.md.)
"$build/tools/detect/lumelle_sparse_gate" --in $out/afSmallFaceSparseModelTableRoll30.cpp \
  --faces tests/data/faces/checkset.txt --photos tools/detect/negatives.txt --photos tools/detect/negatives_nature.txt \
  --negatives-root "$NEG_ROOT" --shallow-share 0.0003 --deep-share 1 --threads 4 --roll 30 --depth 24 --features 10 \
  --name afSmallFaceSparseModelTableRoll30 --out $out/afSmallFaceSparseModelTableRoll30.cpp \
  --mirror-name afSmallFaceSparseModelTableRolln30 --mirror-out $out/afSmallFaceSparseModelTableRolln30.cpp \
  --description "Frontal faces turned 30 degrees counter-clockwise: sparse form of haarcascade_frontalface_alt.xml, with a gate stage taught by its own later stages."
# The big-face views (views 11-15) are off in src/detect/tables/tables.list: converted as the
# small-face tables, with the source's window framed at 29/33 (upright) and 29/32 (turned) of
# theirs (--frame), they found no face more on the check set, at most one more on the unseen
# photos, and cost 25-70% more time (tools/README.md, "Face detector: the big-face tables").
# BIG_FACE_TABLES=1 makes the upright table and the gated ±30 degree pair again, as measured there;
# switch their lines in tables.list on to compile them in.
if [ -n "${BIG_FACE_TABLES:-}" ]; then
  "$sparse" --source $frontal "${common[@]}" --seed 1 --prefilter 2 --frame 0.8788 \
    --last-stage 16 --last-recall 0.99 --last-negatives tools/detect/negatives.txt \
    --last-negatives tools/detect/negatives_nature.txt --threads 2 \
    --name afBigFaceSparseModelTable --out $out/afBigFaceSparseModelTable.cpp \
    --description "Upright frontal faces framed with a margin (big-face views), candidate search: sparse form of haarcascade_frontalface_alt.xml, its window 1/0.8788 of the source's, with a last stage boosted on its mistakes in non-face photos."
  "$sparse" --source $frontal "${common[@]}" --seed 3 --roll 30 --prefilter 2 --false-ratio 1 --stage-recall 0.985 --frame 0.9063 \
    --last-stage 16 --last-recall 0.99 --last-negatives tools/detect/negatives.txt \
    --last-negatives tools/detect/negatives_nature.txt --threads 2 \
    --name afBigFaceSparseModelTableRoll30 --out $out/afBigFaceSparseModelTableRoll30.cpp \
    --mirror-name afBigFaceSparseModelTableRolln30 --mirror-out $out/afBigFaceSparseModelTableRolln30.cpp \
    --description "Frontal faces turned 30 degrees counter-clockwise and framed with a margin (big-face views): sparse form of haarcascade_frontalface_alt.xml, its window 1/0.9063 of the source's, with a last stage boosted on its mistakes in non-face photos."
  "$build/tools/detect/lumelle_sparse_gate" --in $out/afBigFaceSparseModelTableRoll30.cpp \
    --faces tests/data/faces/checkset.txt --photos tools/detect/negatives.txt --photos tools/detect/negatives_nature.txt \
    --negatives-root "$NEG_ROOT" --shallow-share 0.0003 --deep-share 1 --threads 2 --roll 30 --frame 0.9063 --depth 24 --features 16 \
    --name afBigFaceSparseModelTableRoll30 --out $out/afBigFaceSparseModelTableRoll30.cpp \
    --mirror-name afBigFaceSparseModelTableRolln30 --mirror-out $out/afBigFaceSparseModelTableRolln30.cpp \
    --description "Frontal faces turned 30 degrees counter-clockwise and framed with a margin (big-face views): sparse form of haarcascade_frontalface_alt.xml, with a last stage boosted on its mistakes in non-face photos and a gate stage taught by its own later stages."
fi
# The yaw-with-roll views (views 5-8) are off in src/detect/tables/tables.list: the profile
# cascade converted as the profile pair is (calibrated on the profile cascade's own windows in
# other photos, windows mined by source depth and seen turned, tables fitted to the source's stage
# sums, the thresholds at their defaults) with its sample points turned. View 5 finds faces turned
# clockwise (--roll -30), view 7 counter-clockwise (--roll 30); each mirror blob finds the other
# profile turned the other way (views 6 and 8). Their look-up-table cascades stay off (rectangles
# cannot turn), so a candidate becomes a face by grouping alone; switched on, the pairs found more
# faces turned by 30 degrees but added false positives and doubled the time (tools/README.md,
# "Face detector: the yaw-with-roll tables"). YAW_ROLL_TABLES=1 makes both pairs again, as measured
# there (the two share one mining of the source's windows); switch their lines in tables.list on to
# compile them in.
if [ -n "${YAW_ROLL_TABLES:-}" ]; then
  mined=$(mktemp)
  trap 'rm -f "$mined"' EXIT
  for roll in -30 30; do
    if [ $roll = -30 ]; then view=_YAW_Roll_30 turn=clockwise; else view=_YAW_Roll_n30 turn=counter-clockwise; fi
    "$sparse" --source $profile \
      --faces tools/detect/profile_faces.txt --mirrored-faces tools/detect/profile_faces_mirrored.txt --mirror-faces 0 \
      --negatives tools/detect/negatives.txt --negatives-root "$NEG_ROOT" --seed 5 --roll $roll \
      --mine tools/detect/negatives.txt --mine tools/detect/negatives_nature.txt \
      --mine-checkset tests/data/faces/unseen/checkset.txt --mine-longest 800 --positives-per-face 400 \
      --fit-tables 1 --threads 3 --mine-cache "$mined" \
      --name afSmallFaceSparseModelTable$view --out $out/afSmallFaceSparseModelTable$view.cpp \
      --mirror-name afSmallFaceSparseModelTable${view}_mirror --mirror-out $out/afSmallFaceSparseModelTable${view}_mirror.cpp \
      --description "Profile faces turned 30 degrees $turn: sparse form of haarcascade_profileface.xml, its tables fitted to the source's stage sums."
  done
fi
