#!/bin/sh
# Leave-one-out quality of the shape searchers: for each check-set portrait, every table and the
# model file are made again without it, the quality program is rebuilt and measures that portrait
# alone. The committed tables and model file are restored at the end.
#   tools/shape/quality_held_out.sh BUILD_DIR LABELS [PNG_DIR [QUALITY_OPTION...]]
# Options after the PNG folder (give "" for none) go to the quality program, e.g. --boxes detector.
# The tables are made with the committed command's shape and training options; TABLES_OPTIONS, when
# set, replaces them (to measure a step, e.g. TABLES_OPTIONS="--mesh ... --blends ... --jpeg 0.3").
set -e
build=$1
labels=$2
pngs=${3:-}
shift $(( $# < 3 ? $# : 3 ))
photos=tests/data/faces
options=${TABLES_OPTIONS:-"--mesh $photos/mesh468.txt --blends $photos/canonical95.txt --jpeg 0.5"}
# The committed tables come back, and the quality program is built with them again (the two-eye
# searcher's bins and every searcher's descriptors are compiled in).
config=$(mktemp /tmp/gvs_held_out.XXXXXX)
trap 'rm -f "$config"; git checkout -- src/shape/tables/gvs_model_tables.cpp resources/config.dat; cmake --build "$build" --target lumelle_gvs_quality >/dev/null' EXIT
cmake --build "$build" --target lumelle_gvs_tables >/dev/null
for photo in $(grep -v '^#' "$labels" | awk '{print $1}' | grep -v '^unseen/' | sort -u); do
  "$build"/tools/shape/lumelle_gvs_tables --out-tables src/shape/tables/gvs_model_tables.cpp \
    --out-config "$config" --labels "$labels" --photos $photos --hold-out "$photo" \
    $options 2>/dev/null >/dev/null
  cmake --build "$build" --target lumelle_gvs_quality >/dev/null
  "$build"/tools/shape/lumelle_gvs_quality --labels "$labels" --photos $photos --only "$photo" \
    --config "$config" ${pngs:+--png-dir "$pngs"} "$@"
done
