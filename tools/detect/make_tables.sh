#!/usr/bin/env bash
# Regenerates the face detector's LUT-Haar tables converted from the OpenCV cascades. Offline
# only; run from the repository root after building (build/ or the directory given as $1).
set -euo pipefail
bin=${1:-build}/tools/detect/lumelle_haar_convert
out=src/detect/tables
cascades=tools/detect/cascades
"$bin" --source $cascades/haarcascade_frontalface_alt.xml.gz \
  --name afFaceModelTable_smallface --out $out/afFaceModelTable_smallface.cpp \
  --description "Frontal faces at 20 x 20: the LUT-Haar form of haarcascade_frontalface_alt.xml (opencv-data)."
"$bin" --source $cascades/haarcascade_profileface.xml.gz \
  --name afFaceModelTable_YAW_90_smallface --out $out/afFaceModelTable_YAW_90_smallface.cpp \
  --mirror-name afFaceModelTable_YAW_90_Mirror_smallface --mirror-out $out/afFaceModelTable_YAW_90_Mirror_smallface.cpp \
  --description "Profile faces (yaw 90) at 20 x 20: the LUT-Haar form of haarcascade_profileface.xml (opencv-data)."
