#!/usr/bin/env bash
# ferrowick.exe and ferrowick.com look like one program in Explorer: the same
# icon (every size and colour depth Explorer may pick) and the same maker,
# product and version in their version blocks; only the description and the
# file names tell the dialog from the command line's door. Neither file
# carries its link time, which would make every build's bytes differ.
#
#   resources_test.sh build-windows/ferrowick.exe
set -euo pipefail
exe=$1
com=${exe%.exe}.com
windres=x86_64-w64-mingw32-windres
objdump=x86_64-w64-mingw32-objdump
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

resources() { "$windres" --input-format=coff -i "$1" -O rc 2>/dev/null; }

# The images of the icon group as "width height bits" lines; width and
# height 0 stand for 256.
icon_images() {
  resources "$1" | sed -n '/RT_GROUP_ICON/,/^END/p' |
    sed -n 's/^ *"\\\([0-7]*\)\\\([0-7]*\)\\[0-7]*\\[0-7]*", 1, \([0-9]*\),.*/\1 \2 \3/p' |
    while read -r width height bits; do
      width=$((8#$width)); height=$((8#$height))
      echo "$((width == 0 ? 256 : width)) $((height == 0 ? 256 : height)) $bits"
    done | sort
}
expected_images=$(printf '%s\n' "16 16 4" "16 16 8" "16 16 32" "32 32 4" "32 32 8" "32 32 32" \
                                "48 48 4" "48 48 8" "48 48 32" "256 256 32" | sort)
# The icon images' bytes, which both files must share.
icon_data() { resources "$1" | sed -n '/RT_ICON/,/^END/p' | sha256sum; }
# VALUE "Name", "text" lines of the version block; wide strings as windres
# writes them (L"…" with escapes).
version_value() {
  resources "$1" | sed -n "s/^ *VALUE \"$2\", L\{0,1\}\"\(.*\)\"$/\1/p"
}

for file in "$exe" "$com"; do
  [ "$(icon_images "$file")" = "$expected_images" ] ||
    fail "$(basename "$file"): icon images are [$(icon_images "$file" | tr '\n' ',')], want [$(echo "$expected_images" | tr '\n' ',')]"
  [ "$("$objdump" -p "$file" | sed -n 's/^Time\/Date[[:space:]]*//p')" = "Thu Jan  1 00:00:00 1970" ] ||
    fail "$(basename "$file") carries a link time: $("$objdump" -p "$file" | grep Time/Date)"
done
[ "$(icon_data "$exe")" = "$(icon_data "$com")" ] || fail "the two files carry different icon images"

# name  ferrowick.exe's value  ferrowick.com's value ("=" for the same as the exe's)
while IFS='|' read -r name exe_value com_value; do
  [ -n "$name" ] || continue
  [ "$com_value" != "=" ] || com_value=$exe_value
  [ "$(version_value "$exe" "$name")" = "$exe_value" ] ||
    fail "ferrowick.exe $name is \"$(version_value "$exe" "$name")\", want \"$exe_value\""
  [ "$(version_value "$com" "$name")" = "$com_value" ] ||
    fail "ferrowick.com $name is \"$(version_value "$com" "$name")\", want \"$com_value\""
done <<'TABLE'
FileDescription|Ferrowick-Updater|Ferrowick-Updater \x2013 Befehlszeile
InternalName|Ferrowick-Updater.exe|ferrowick.com
OriginalFilename|Ferrowick-Updater.exe|ferrowick.com
ProductName|Ferrowick Updater|=
CompanyName|Ferrowick Service-Werkzeuge|=
LegalCopyright|\251 2026 Ferrowick Service-Werkzeuge|=
FileVersion|1.3.0.1|=
ProductVersion|1.3.0.1|=
TABLE
for file in "$exe" "$com"; do
  # grep reads all of it: stopping at the match would end windres by SIGPIPE,
  # which pipefail reports as a failure.
  resources "$file" | grep -c 'VALUE "Translation", 0x407, 1252' >/dev/null || fail "$(basename "$file"): no German (0x407, 1252) translation"
done

[ "$failures" = 0 ] || exit 1
echo "resources: both files carry the icon's 10 images and one product's version block"
