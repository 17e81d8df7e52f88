#!/usr/bin/env bash
# Authenticode signing of a Windows release with a throw-away certificate:
# packaging/windows-release signs ferrowick.exe and ferrowick.com before it
# packs them, and the MSI after it is made, and each verifies with
# osslsigncode against that certificate; the zip and the MSI carry the
# signed programs; scripts/check-release takes the signed release for what
# the sources build and refuses one whose program was changed and signed
# again. The build's own release, made without a certificate, carries no
# signature.
#
#   signing_test.sh SOURCE_DIR WINDOWS_BUILD_DIR VERSION
set -euo pipefail
source_dir=$1
windows_build=$2
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A code-signing certificate of its own, its key behind a password that only
# a file holds.
printf 'Kennwort des Tests\n' >"$work/password"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj "/CN=Ferrowick Testsignatur/O=Ferrowick" \
  -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
  -passout "file:$work/password" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

mkdir "$work/stage" "$work/out"
cp -r "$windows_build"/program/zip/. "$work/stage/"
# The time the tree's release was made with, so that the two differ by
# their signatures alone.
SOURCE_DATE_EPOCH=$(cat "$windows_build/source-date-epoch")
export SOURCE_DATE_EPOCH
FERROWICK_SIGN_CERT=$work/cert.pem FERROWICK_SIGN_KEY=$work/key.pem FERROWICK_SIGN_KEY_PASSWORD_FILE=$work/password \
  "$source_dir/packaging/windows-release" "$work/stage" "$work/out" "$version" >"$work/release.log" 2>&1 ||
  { cat "$work/release.log" >&2; exit 1; }

verify() { osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.log" 2>&1; }
mkdir "$work/zip"
unzip -q "$work/out/ferrowick-$version-windows.zip" -d "$work/zip"
for file in "$work/stage/ferrowick.exe" "$work/stage/ferrowick.com" "$work/out/ferrowick-$version.msi"; do
  if verify "$file"; then
    grep -q "Ferrowick Testsignatur" "$work/verify.log" || fail "$(basename "$file"): the signer is not the test certificate"
  else
    fail "$(basename "$file") does not verify: $(tail -n 5 "$work/verify.log")"
  fi
done
for program in ferrowick.exe ferrowick.com; do
  cmp -s "$work/stage/$program" "$work/zip/$program" || fail "the zip's $program is not the signed one"
done
# A signature that no longer covers the bytes fails: the check is real.
cp "$work/stage/ferrowick.com" "$work/tampered.com"
printf 'x' | dd of="$work/tampered.com" bs=1 seek=1024 conv=notrunc 2>/dev/null
verify "$work/tampered.com" && fail "a changed ferrowick.com still verifies"

# A signed release checks against the sources with the publisher's
# signatures taken over; one whose program was changed and signed again
# does not.
check_release() {
  (cd "$source_dir" && WINDOWS_BUILD_DIR=$(cd "$windows_build" && pwd) scripts/check-release --built "$@") \
    >"$work/check.log" 2>&1
}
check_release "$work/out/ferrowick-$version-windows.zip" "$work/out/ferrowick-$version.msi" ||
  fail "check-release refuses the signed release: $(cat "$work/check.log")"
mkdir "$work/forged-stage" "$work/forged"
cp -r "$windows_build"/program/zip/. "$work/forged-stage/"
printf 'x' | dd of="$work/forged-stage/ferrowick.com" bs=1 seek=1024 conv=notrunc 2>/dev/null
FERROWICK_SIGN_CERT=$work/cert.pem FERROWICK_SIGN_KEY=$work/key.pem FERROWICK_SIGN_KEY_PASSWORD_FILE=$work/password \
  "$source_dir/packaging/windows-release" "$work/forged-stage" "$work/forged" "$version" >/dev/null 2>&1
check_release "$work/forged/ferrowick-$version-windows.zip" && fail "check-release takes a changed, signed again ferrowick.com"
grep -q "DIFFERENT: ferrowick-$version-windows.zip" "$work/check.log" || fail "check-release says $(cat "$work/check.log")"

for file in "$windows_build/program/zip/ferrowick.exe" "$windows_build/program/zip/ferrowick.com" \
            "$windows_build/ferrowick-$version.msi"; do
  verify "$file" && fail "$(basename "$file") of the unsigned build carries a signature"
  grep -q -i "no signature found\|Failed\|Signature verification: failed" "$work/verify.log" ||
    fail "$(basename "$file"): osslsigncode says $(tail -n 3 "$work/verify.log")"
done

[ "$failures" = 0 ] || exit 1
echo "signing: the three files verify and check against the sources; a forged one does not; the unsigned build carries no signature"
