#!/bin/sh
# The installer under Wine, as a teacher runs it (silently here): the files in place, the
# Start-menu shortcut starting Norvane in the folder that holds the template, the uninstaller
# listed in Apps & features and removing everything again; and the portable zip's contents.
# NORVANE_EXE is the program both should carry, stripped of its debug sections; OBJDUMP is the
# mingw-w64 objdump that lists its sections; TEMPLATE_SB3 the Scratch 3 template both should carry.
#   installer_test.sh WINE_RUN NORVANE_EXE SETUP_EXE PORTABLE_ZIP OBJDUMP TEMPLATE_SB3
set -eu
wine_run=$1 program=$2 setup=$3 portable=$4 objdump=$5 sb3_template=$6
prefix=$(sed -n "s/^export WINEPREFIX='\(.*\)'$/\1/p" "$wine_run")
folder='C:\NorvaneInstallTest'
unix_folder="$prefix/drive_c/NorvaneInstallTest"
shortcut="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Norvane.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Norvane'
fail() { echo "FAIL: $*" >&2; exit 1; }

sections=$("$objdump" -h "$program") || fail "objdump cannot read $program"
if printf '%s\n' "$sections" | grep -q ' \.debug_'; then
  fail "$program carries debug sections"
fi
printf '%s\n' "$sections" | grep -q ' \.gnu_debuglink ' || fail "$program names no debug file"

rm -rf "$unix_folder"
"$wine_run" "$setup" /S "/D=$folder"
for file in norvane.exe 'Zembrolitavance Template.sb2' 'Zembrolitavance Template.sb3' norvane.ico \
  device.ico uninstall.exe; do
  [ -f "$unix_folder/$file" ] || fail "the installer did not put $file in place"
done
cmp -s "$program" "$unix_folder/norvane.exe" || fail "the installed norvane.exe is not the one built"
cmp -s "$sb3_template" "$unix_folder/Zembrolitavance Template.sb3" ||
  fail "the installed Scratch 3 template is not the one built"
# The stripped program still starts.
version=$("$wine_run" "$folder\\norvane.exe" --version 2>&1) || fail "norvane.exe --version: $version"
case "$version" in "norvane "*) ;; *) fail "norvane.exe --version said: $version" ;; esac

[ -f "$shortcut" ] || fail "no Start-menu shortcut"
/usr/bin/python3 - "$shortcut" "$folder" <<'PYTHON' || fail "the shortcut's working folder"
import struct, sys
data = open(sys.argv[1], "rb").read()
flags = struct.unpack_from("<I", data, 20)[0]
at = 76
if flags & 0x1:  # the target's id list
    at += 2 + struct.unpack_from("<H", data, at)[0]
if flags & 0x2:  # the link information
    at += struct.unpack_from("<I", data, at)[0]
unicode = bool(flags & 0x80)
strings = {}
for bit, name in ((0x4, "name"), (0x8, "relative path"), (0x10, "working folder"),
                  (0x20, "arguments"), (0x40, "icon")):
    if flags & bit:
        count = struct.unpack_from("<H", data, at)[0]
        size = count * (2 if unicode else 1)
        raw = data[at + 2:at + 2 + size]
        strings[name] = raw.decode("utf-16-le" if unicode else "mbcs").rstrip("\0")
        at += 2 + size
if strings.get("working folder", "").rstrip("\\").lower() != sys.argv[2].lower():
    sys.exit(f"working folder {strings.get('working folder')!r}, expected {sys.argv[2]!r}")
PYTHON

"$wine_run" reg query "$key" /v UninstallString | grep -qF "$folder\\uninstall.exe" ||
  fail "the uninstaller is not registered"
"$wine_run" reg query "$key" /v DisplayName | grep -q 'Norvane' || fail "no name in Apps & features"

# In place (_?=), so that this waits for it; the uninstaller itself then stays behind.
"$wine_run" "$folder\\uninstall.exe" /S "_?=$folder"
for file in norvane.exe 'Zembrolitavance Template.sb2' 'Zembrolitavance Template.sb3' norvane.ico \
  device.ico; do
  [ ! -e "$unix_folder/$file" ] || fail "the uninstaller left $file"
done
[ ! -e "$shortcut" ] || fail "the uninstaller left the shortcut"
if "$wine_run" reg query "$key" >/dev/null 2>&1; then fail "the uninstaller left its key"; fi
rm -rf "$unix_folder"

listing=$(unzip -Z1 "$portable" | sort | tr '\n' '|')
expected='Norvane/|Norvane/Zembrolitavance Template.sb2|Norvane/Zembrolitavance Template.sb3|Norvane/device.ico|Norvane/norvane.exe|Norvane/norvane.ico|'
[ "$listing" = "$expected" ] || fail "the portable zip holds $listing"
unzip -p "$portable" Norvane/norvane.exe | cmp -s "$program" - || fail "the zip's norvane.exe"
unzip -p "$portable" 'Norvane/Zembrolitavance Template.sb3' | cmp -s "$sb3_template" - ||
  fail "the zip's Scratch 3 template"
echo "installer and portable zip: passed"
