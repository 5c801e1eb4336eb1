#!/usr/bin/env bash
# ./run as a newcomer meets it on a machine whose DISPLAY names a display that is not there, with
# no runtime folder: its own lines only (no "Aborted" from the shell, no toolkit warning), the demo
# run carried out offscreen to its summary, which ends with errors on purpose.
#   run_dead_display.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1 build_dir=$2
work=$(mktemp -d /tmp/qantor-run-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
output=$work/output.txt
env -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR -u QT_QPA_PLATFORM DISPLAY=:4711 QANTOR_BUILD="$build_dir" \
  QANTOR_DATA="$work/data" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/share" \
  "$source_dir/run" >"$output" 2>&1
rc=$?
failed=0
expect() { grep -qF -- "$1" "$output" || { echo "falta: $1"; failed=1; }; }
refuse() { ! grep -qE -- "$1" "$output" || { echo "sobra: $(grep -E -- "$1" "$output" | head -n 1)"; failed=1; }; }
[ "$rc" -eq 0 ] || { echo "./run terminó con código $rc"; failed=1; }
expect "run: la pantalla :4711 no responde; la demostración se ejecuta sin ventanas"
expect "Proceso Terminado con Errores. Ver Detalle."
refuse "Aborted|Abortado|core dumped|Terminated|Killed"
refuse "XDG_RUNTIME_DIR|QStandardPaths|qt\\.qpa|This plugin"
[ -f "$work/data/reporte-errores.pdf" ] || { echo "falta el reporte $work/data/reporte-errores.pdf"; failed=1; }
if [ "$failed" -ne 0 ]; then
  echo "--- salida de ./run:"
  cat "$output"
fi
exit "$failed"
