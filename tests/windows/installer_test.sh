#!/bin/sh
# The installer under Wine, as a teacher or a school's IT runs it (silently here). For everyone:
# the files in place, the Start-menu shortcut starting Norvane in the folder that holds the
# template, the uninstaller listed in Apps & features and removing everything again. Just for
# the user, beside that: only the user's profile and registry hive change, and its uninstaller
# takes it away and leaves the install for everyone as it was. And the portable zip's contents.
# NORVANE_EXE is the program all of them should carry, stripped of its debug sections; OBJDUMP is
# the mingw-w64 objdump that lists its sections; TEMPLATE_SB3 the Scratch 3 template and
# POLICIES_DIR the folder of the browser policy files they should carry.
#   installer_test.sh WINE_RUN NORVANE_EXE SETUP_EXE PORTABLE_ZIP OBJDUMP TEMPLATE_SB3 POLICIES_DIR
set -eu
wine_run=$1 program=$2 setup=$3 portable=$4 objdump=$5 sb3_template=$6 policies=$7
here=$(dirname "$0")
prefix=$(sed -n "s/^export WINEPREFIX='\(.*\)'$/\1/p" "$wine_run")
folder='C:\NorvaneInstallTest'
unix_folder="$prefix/drive_c/NorvaneInstallTest"
shortcut="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Norvane.lnk"
subkey='Software\Microsoft\Windows\CurrentVersion\Uninstall\Norvane'
key="HKLM\\$subkey"
user_key="HKCU\\$subkey"
# What every install and the zip hold beside the uninstaller, one a line (the MSI's test too).
files=$(cat "$here/installed_files.txt")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
windows_variable() { "$wine_run" cmd /c echo "%$1%" | tr -d '\r'; }
# Through drive_c, which winepath may name by its link dosdevices/c: instead.
unix_path() { readlink -m "$("$wine_run" winepath -u "$1" | tr -d '\r')"; }

# Every file in place and the one built; the stripped program still starts.
check_installed() {  # WINDOWS_FOLDER UNIX_FOLDER
  while IFS= read -r file; do
    [ -f "$2/$file" ] || fail "the installer did not put $file in $1"
  done <<EOF
$files
uninstall.exe
EOF
  cmp -s "$program" "$2/norvane.exe" || fail "the norvane.exe in $1 is not the one built"
  cmp -s "$sb3_template" "$2/Zembrolitavance Template.sb3" ||
    fail "the Scratch 3 template in $1 is not the one built"
  for policy in chrome-allow-editors.reg edge-allow-editors.reg; do
    cmp -s "$policies/$policy" "$2/$policy" || fail "the $policy in $1 is not the one built"
  done
  version=$("$wine_run" "$1\\norvane.exe" --version 2>&1) || fail "norvane.exe --version: $version"
  case "$version" in "norvane "*) ;; *) fail "norvane.exe --version said: $version" ;; esac
}
check_removed() {  # UNIX_FOLDER
  while IFS= read -r file; do
    [ ! -e "$1/$file" ] || fail "the uninstaller left $file"
  done <<EOF
$files
EOF
}
# What the install for everyone is, and must stay while the user's comes and goes.
check_for_everyone() {
  check_installed "$folder" "$unix_folder"
  [ -f "$shortcut" ] || fail "no Start-menu shortcut for everyone"
  /usr/bin/python3 "$here/shortcut_folder.py" "$shortcut" "$folder" || fail "the shortcut's folder"
  "$wine_run" reg query "$key" /v UninstallString | grep -qF "$folder\\uninstall.exe" ||
    fail "the uninstaller is not registered for everyone"
  "$wine_run" reg query "$key" /v DisplayName | grep -q 'Norvane' ||
    fail "no name in Apps & features"
}
# The machine outside the user's profile: every file and folder, and the machine's software keys.
machine_state() {  # OUT_PREFIX
  (cd "$prefix/drive_c" && find . -path "./$profile_below_c" -prune -o -print | sort) >"$1.files"
  "$wine_run" reg export 'HKLM\Software' "Z:$(printf '%s' "$1.reg" | tr / '\\')" /y >/dev/null
}

sections=$("$objdump" -h "$program") || fail "objdump cannot read $program"
if printf '%s\n' "$sections" | grep -q ' \.debug_'; then
  fail "$program carries debug sections"
fi
printf '%s\n' "$sections" | grep -q ' \.gnu_debuglink ' || fail "$program names no debug file"

# For everyone (the default for an administrator, as Wine's user is).
rm -rf "$unix_folder"
"$wine_run" "$setup" /S "/D=$folder"
check_for_everyone

# Just for the user, beside it: in the user's own programs folder, with the user's shortcut and
# entry in Apps & features, and nothing changed outside the profile and the user's hive.
profile=$(unix_path "$(windows_variable USERPROFILE)")
profile_below_c=${profile#"$prefix/drive_c/"}
user_windows_folder="$(windows_variable LOCALAPPDATA)\\Programs\\Norvane"
user_folder=$(unix_path "$user_windows_folder")
user_programs="$(unix_path "$(windows_variable APPDATA)")/Microsoft/Windows/Start Menu/Programs"
user_shortcut="$user_programs/Norvane.lnk"
case "$user_folder" in "$profile"/*) ;; *) fail "the user's programs folder $user_folder" ;; esac
machine_state "$scratch/before"
"$wine_run" "$setup" /S /CurrentUser
check_installed "$user_windows_folder" "$user_folder"
[ -f "$user_shortcut" ] || fail "no Start-menu shortcut for the user"
/usr/bin/python3 "$here/shortcut_folder.py" "$user_shortcut" "$user_windows_folder" ||
  fail "the user's shortcut's folder"
"$wine_run" reg query "$user_key" /v UninstallString |
  grep -qF "$user_windows_folder\\uninstall.exe" ||
  fail "the uninstaller is not registered for the user"
machine_state "$scratch/after"
diff "$scratch/before.files" "$scratch/after.files" >&2 ||
  fail "the install for the user changed files outside the user's profile"
cmp -s "$scratch/before.reg" "$scratch/after.reg" ||
  fail "the install for the user changed the machine's registry (HKLM\\Software)"
check_for_everyone

# In place (_?=), so that this waits for it; the uninstaller itself then stays behind.
"$wine_run" "$user_windows_folder\\uninstall.exe" /S "_?=$user_windows_folder"
check_removed "$user_folder"
[ ! -e "$user_shortcut" ] || fail "the uninstaller left the user's shortcut"
if "$wine_run" reg query "$user_key" >/dev/null 2>&1; then
  fail "the uninstaller left the user's key"
fi
check_for_everyone
rm -rf "$user_folder"

"$wine_run" "$folder\\uninstall.exe" /S "_?=$folder"
check_removed "$unix_folder"
[ ! -e "$shortcut" ] || fail "the uninstaller left the shortcut"
if "$wine_run" reg query "$key" >/dev/null 2>&1; then fail "the uninstaller left its key"; fi
rm -rf "$unix_folder"

listing=$(unzip -Z1 "$portable" | sort | tr '\n' '|')
expected=$({ echo; printf '%s\n' "$files"; } | sed 's|^|Norvane/|' | sort | tr '\n' '|')
[ "$listing" = "$expected" ] || fail "the portable zip holds $listing, expected $expected"
unzip -p "$portable" Norvane/norvane.exe | cmp -s "$program" - || fail "the zip's norvane.exe"
unzip -p "$portable" 'Norvane/Zembrolitavance Template.sb3' | cmp -s "$sb3_template" - ||
  fail "the zip's Scratch 3 template"
for policy in chrome-allow-editors.reg edge-allow-editors.reg; do
  unzip -p "$portable" "Norvane/$policy" | cmp -s "$policies/$policy" - || fail "the zip's $policy"
done
echo "installer and portable zip: passed"
