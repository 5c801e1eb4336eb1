#!/usr/bin/env bash
# Builds qantor-server and qantor-desktop, checks their contents and metadata, unpacks them into a
# temporary root and carries out a whole run with the unpacked programs: the server on a temporary
# SQLite database, the host offscreen with the module it finds beside itself.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
tmp=$(mktemp -d /tmp/qantor-package-test.XXXXXX)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() { echo "FALLO: $*"; failures=$((failures + 1)); }
expect_match() { # text, extended regular expression, what
  grep -Eq -- "$2" <<<"$1" || fail "$3: no se encontró «$2»"
}

debs=$("$repo/scripts/package" "$tmp/debs") || { echo "FALLO: scripts/package"; exit 1; }
server_deb=$(grep '/qantor-server_.*_amd64\.deb$' <<<"$debs")
desktop_deb=$(grep '/qantor-desktop_.*_amd64\.deb$' <<<"$debs")
[ -f "$server_deb" ] && [ -f "$desktop_deb" ] || { echo "FALLO: faltan paquetes en: $debs"; exit 1; }

# Metadata: names, the dependencies nothing links (drivers, window plug-ins), the conffile, the scripts.
server_info=$(dpkg-deb --info "$server_deb")
desktop_info=$(dpkg-deb --info "$desktop_deb")
expect_match "$server_info" '^ Package: qantor-server$' "control de qantor-server"
expect_match "$server_info" '^ Depends: .*adduser' "qantor-server depende de adduser"
expect_match "$server_info" '^ Depends: .*libqt6sql6-sqlite.*' "qantor-server depende del controlador SQLite"
expect_match "$server_info" '^ Depends: .*libqt6sql6-psql' "qantor-server depende del controlador PostgreSQL"
expect_match "$server_info" '^ Depends: .*libsodium' "qantor-server depende de libsodium (dpkg-shlibdeps)"
expect_match "$desktop_info" '^ Package: qantor-desktop$' "control de qantor-desktop"
expect_match "$desktop_info" '^ Depends: .*qt6-qpa-plugins' "qantor-desktop depende de los complementos de ventanas"
expect_match "$desktop_info" '^ Depends: .*libqt6widgets6' "qantor-desktop depende de Qt Widgets (dpkg-shlibdeps)"
[ "$(dpkg-deb --ctrl-tarfile "$server_deb" | tar -xOf - ./conffiles)" = /etc/qantor/qnmactva-server.ini ] ||
  fail "el archivo de configuración no es un conffile"
postinst=$(dpkg-deb --ctrl-tarfile "$server_deb" | tar -xOf - ./postinst)
expect_match "$postinst" 'adduser --system' "postinst crea el usuario de sistema"
expect_match "$postinst" 'install -d -o qantor -g qantor -m 0700 /var/lib/qantor' "postinst crea la carpeta de datos"
sh -n <<<"$postinst" || fail "postinst no es un guion de shell válido"

# Contents, with the modes that matter.
server_files=$(dpkg-deb --contents "$server_deb")
desktop_files=$(dpkg-deb --contents "$desktop_deb")
expect_match "$server_files" '^-rwxr-xr-x root/root .* \./usr/bin/qnmactva-server$' "programa del servidor"
expect_match "$server_files" '^-rw------- root/root .* \./etc/qantor/qnmactva-server\.ini$' "configuración solo para su dueño"
expect_match "$server_files" ' \./usr/lib/systemd/system/qnmactva-server\.service$' "unidad de systemd"
for lib in rtl db remote; do
  expect_match "$server_files" " \./usr/lib/qantor-server/libqantor_$lib\.so$" "biblioteca $lib del servidor"
done
expect_match "$desktop_files" ' \./usr/bin/qantor-host -> \.\./lib/qantor-desktop/qantor-host$' "enlace del anfitrión"
for file in libCNmActva.so libQantorHost.so libqantor_report.so libqantor_sql.so qantor-host; do
  expect_match "$desktop_files" " \./usr/lib/qantor-desktop/$file$" "$file del escritorio"
done
expect_match "$desktop_files" ' \./usr/share/applications/qantor-host\.desktop$' "entrada de escritorio"
expect_match "$desktop_files" ' \./usr/share/icons/hicolor/scalable/apps/qantor-host\.svg$' "icono"
# The two packages never own the same file, so either installs beside the other.
shared=$(comm -12 <(awk '$1 !~ /^d/ {print $6}' <<<"$server_files" | sort) \
                  <(awk '$1 !~ /^d/ {print $6}' <<<"$desktop_files" | sort))
[ -z "$shared" ] || fail "archivos en los dos paquetes: $shared"

lint=$(lintian --tag-display-limit 0 "$server_deb" "$desktop_deb" 2>&1)
if grep -q '^E: ' <<<"$lint"; then fail "lintian encontró errores:"; grep '^E: ' <<<"$lint"; fi

root=$tmp/root
mkdir -p "$root"
dpkg-deb -x "$server_deb" "$root" && dpkg-deb -x "$desktop_deb" "$root" || fail "no se pudieron desempaquetar"

# Every library of ours the unpacked programs load comes from the unpacked tree, never from the build.
for program in usr/bin/qnmactva-server usr/lib/qantor-desktop/qantor-host usr/lib/qantor-desktop/libCNmActva.so; do
  while read -r name _ path _; do
    case "$path" in
      "$root"/*) ;;
      *) fail "$program carga $name desde «$path», fuera de la raíz desempaquetada" ;;
    esac
  done < <(ldd "$root/$program" | grep -E 'libqantor|libQantorHost')
done

unit=$root/usr/lib/systemd/system/qnmactva-server.service
unit_text=$(cat "$unit")
for line in 'User=qantor' 'ProtectSystem=strict' 'PrivateTmp=yes' 'NoNewPrivileges=yes' \
            'ReadWritePaths=/var/lib/qantor' 'StateDirectory=qantor' 'StandardError=journal' \
            'ExecStart=/usr/bin/qnmactva-server --settings /etc/qantor/qnmactva-server.ini'; do
  grep -qxF "$line" <<<"$unit_text" || fail "a la unidad le falta «$line»"
done
if command -v systemd-analyze >/dev/null; then
  # The unit as it is, with its program where this test unpacked it; any remark is a failure.
  mkdir -p "$tmp/unit"
  sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$unit" >"$tmp/unit/qnmactva-server.service"
  verify=$(systemd-analyze verify --man=no "$tmp/unit/qnmactva-server.service" 2>&1) && [ -z "$verify" ] ||
    fail "systemd-analyze verify: $verify"
else
  echo "systemd-analyze no está: la unidad no se verifica"
fi

# The shipped settings are valid for the unpacked server (mode 0600 as the package has it).
check=$("$root/usr/bin/qnmactva-server" --check-config --settings "$root/etc/qantor/qnmactva-server.ini" 2>&1) ||
  fail "la configuración del paquete no vale: $check"

# A whole run with the unpacked programs, the server started as the unit starts it: everything from
# the shipped settings file, with its database and ports moved into the temporary folder.
export XDG_RUNTIME_DIR=$tmp/runtime XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
mkdir -p "$tmp/run"
db=$tmp/run/qnmactva.db settings=$tmp/run/qnmactva-server.ini
sed -e "s|^db=/var/lib/qantor/qnmactva.db$|db=$db|" -e 's|^listen=127.0.0.1:5050$|listen=127.0.0.1:0|' \
    -e 's|^; metrics=127.0.0.1:9464$|metrics=127.0.0.1:0|' "$root/etc/qantor/qnmactva-server.ini" >"$settings"
chmod 600 "$settings"
grep -qx "db=$db" "$settings" && grep -qx 'metrics=127.0.0.1:0' "$settings" ||
  fail "la configuración del paquete ya no tiene las líneas db=, listen= y metrics= que este test cambia"
service_settings=$(grep -v '^\[Demo\]' "$settings")
# The second command of the README: the demo data, and the demo login beside the service's settings.
"$root/usr/bin/qnmactva-server" --settings "$settings" --seed-demo 2>"$tmp/seed.log" ||
  { fail "el servidor desempaquetado no creó la base: $(cat "$tmp/seed.log")"; exit 1; }
[ "$(head -n "$(wc -l <<<"$service_settings")" "$settings")" = "$service_settings" ] ||
  fail "--seed-demo cambió los ajustes del servicio"
grep -q '^Clave=' "$settings" || fail "--seed-demo no guardó la clave de demostración"
"$root/usr/bin/qnmactva-server" --settings "$settings" >"$tmp/listening" 2>"$tmp/server.log" &
server_pid=$!
port=""
for _ in $(seq 1 200); do
  port=$(sed -n 's/^listening 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$tmp/listening")
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.05
done
[ -n "$port" ] || { fail "el servidor desempaquetado no escucha: $(cat "$tmp/server.log")"; exit 1; }
metrics_port=$(sed -n 's|^Salud y métricas en http://127\.0\.0\.1:\([0-9]*\)/healthz.*|\1|p' "$tmp/server.log")
health=$(curl -s -m 10 "http://127.0.0.1:$metrics_port/healthz")
expect_match "$health" "^ok: SQLite $db, esquema [0-9]+$" "/healthz del servidor desempaquetado"
transcript=$(printf 'consultar\naceptar\n' |
  QT_QPA_PLATFORM=offscreen timeout 60 "$root/usr/bin/qantor-host" --login-file "$settings" \
    --server "127.0.0.1:$port" --script - 2>"$tmp/host.log")
rc=$?
[ $rc -eq 0 ] || fail "qantor-host terminó con $rc: $(cat "$tmp/host.log")"
expect_match "$transcript" "^Módulo: $root/usr/lib/qantor-desktop/libCNmActva\.so$" "el anfitrión carga el módulo desempaquetado"
expect_match "$transcript" '^    Registros procesados: 180 de 180$' "la ejecución recorre la selección"
expect_match "$transcript" '^    Proceso Terminado con Errores\. Ver Detalle\.$' "la ejecución termina con los errores de la demostración"
scraped=$(curl -s -m 10 "http://127.0.0.1:$metrics_port/metrics")
expect_match "$scraped" '^qnmactva_runs_ended_total\{outcome="ended"\} 1$' "/metrics cuenta la ejecución"
# SIGTERM, as systemctl stop sends it: the server ends cleanly.
kill -TERM "$server_pid"
wait "$server_pid"
rc=$?
server_pid=""
[ $rc -eq 0 ] || fail "el servidor terminó con $rc tras SIGTERM"
# The run as the database holds it, through the unpacked server's own listing.
runs=$("$root/usr/bin/qnmactva-server" --runs --settings "$settings" 2>&1) || fail "--runs: $runs"
expect_match "$runs" '^ +1 +[0-9]+ +QNmActva +DEMO +sin registro +- +6 ' "la ejecución queda en la base con sus 6 errores"

if [ $failures -ne 0 ]; then
  echo "$failures comprobaciones fallaron"
  [ -n "$transcript" ] && printf 'Salida del anfitrión:\n%s\n' "$transcript"
  exit 1
fi
echo "paquetes comprobados: $(basename "$server_deb") $(basename "$desktop_deb")"
