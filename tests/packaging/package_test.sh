#!/usr/bin/env bash
# Builds the Debian package from the build directory (cpack -G DEB), unpacks it into a temporary
# directory and checks it: the programs and what they print for --version, the menu entry
# (desktop-file-validate) and its icon in every size, the man pages, the documents, the
# dependencies dpkg-shlibdeps declared, and lintian without errors.
#   package_test.sh BUILD_DIR VERSION
set -uo pipefail
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
ok() { echo "ok   $1"; }
bad() { echo "FAIL $1"; fail=1; }
check() { if eval "$2"; then ok "$1"; else bad "$1"; fi; }

(cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb="$work/out/rivalon_${version}_amd64.deb"
[ -f "$deb" ] || { bad "rivalon_${version}_amd64.deb made"; ls -l "$work/out"; exit 1; }
ok "rivalon_${version}_amd64.deb made ($(stat -c %s "$deb") bytes)"
root="$work/root"
dpkg-deb -x "$deb" "$root" || { bad "dpkg-deb -x"; exit 1; }

check "package name and version" '[ "$(dpkg-deb -f "$deb" Package Version Architecture | tr "\n" " ")" = "Package: rivalon Version: $version Architecture: amd64 " ]'
for prog in rivalon rivalon_sql; do
  check "/usr/bin/$prog is an executable" '[ -x "$root/usr/bin/$prog" ]'
  out=$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/$prog" --version 2>&1)
  case "$prog" in rivalon) want="rivalon $version" ;; *) want="rivalon_sql Ver $version" ;; esac
  check "$prog --version prints \"$want\"" '[ "$out" = "$want" ]'
  check "$prog is stripped" '! file "$root/usr/bin/$prog" | grep -q "not stripped"'
done
check "man page rivalon(6)" 'gzip -t "$root/usr/share/man/man6/rivalon.6.gz" && zcat "$root/usr/share/man/man6/rivalon.6.gz" | grep -q "^\.TH RIVALON 6 .*$version"'
check "man page rivalon_sql(1)" 'gzip -t "$root/usr/share/man/man1/rivalon_sql.1.gz" && zcat "$root/usr/share/man/man1/rivalon_sql.1.gz" | grep -q "^\.TH RIVALON_SQL 1 .*$version"'
check "changelog and copyright" '[ -s "$root/usr/share/doc/rivalon/copyright" ] && zcat "$root/usr/share/doc/rivalon/changelog.gz" | grep -q "^rivalon ($version)"'

desktop="$root/usr/share/applications/rivalon.desktop"
check "menu entry present" '[ -f "$desktop" ]'
if out=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$out" ]; then ok "desktop-file-validate"; else bad "desktop-file-validate: $out"; fi
exec_cmd=$(sed -n 's/^Exec=//p' "$desktop")
icon=$(sed -n 's/^Icon=//p' "$desktop")
check "the entry starts /usr/bin/$exec_cmd" '[ -x "$root/usr/bin/$exec_cmd" ]'
for size in 16 22 24 32 48 64 128 256; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png"
  check "icon ${size}x${size}" 'file "$png" | grep -q "PNG image data, $size x $size"'
done

depends=$(dpkg-deb -f "$deb" Depends)
echo "     Depends: $depends"
for lib in libc6 libstdc++6 libssl3 zlib1g libqt6widgets6 libqt6network6 libqt6gui6 libqt6core6 qt6-qpa-plugins; do
  check "depends on $lib" 'case ", $depends," in *", $lib "* | *", $lib,"*) true ;; *) false ;; esac'
done

# What apt would do with it here: every dependency resolves from Debian 12's archive.
if apt-get install -s -q "$deb" >"$work/apt.log" 2>&1 && grep -q "^Inst rivalon " "$work/apt.log"; then
  ok "apt install resolves the dependencies"
else
  bad "apt install resolves the dependencies"; cat "$work/apt.log"
fi

echo "     contents:"
dpkg-deb -c "$deb" | awk '{print "       " $3 " " $6}'
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1; rc=$?
sed 's/^/     lintian: /' "$work/lintian.log"
check "lintian finds no error" '[ "$rc" = 0 ] && ! grep -q "^E:" "$work/lintian.log"'
exit $fail
