# The Windows files' signatures, sourced by scripts/suites/55-windows.sh, which built them signed
# by a throwaway authority (scripts/lib/signing-ca.sh) in $signing; uses its pass and fail.

# signed_by_test_ca FILE: osslsigncode verifies FILE's Authenticode signature (SHA-256) and
# its chain up to the test authority.
signed_by_test_ca() {
  local out
  out=$(osslsigncode verify -in "$1" -CAfile "$signing/ca.pem" 2>&1) || return 1
  grep -q 'Signature verification: ok' <<<"$out" && grep -q 'Subject: /CN=Ovrin Test Publisher' <<<"$out" \
    && grep -qi 'digest algorithm.*sha256' <<<"$out"
}

# check_signed FILE LABEL
check_signed() {
  if signed_by_test_ca "$1"; then
    pass "$2 is signed (Authenticode, SHA-256) and verifies against the signing authority"
  else
    fail "$2 does not verify: $(osslsigncode verify -in "$1" -CAfile "$signing/ca.pem" 2>&1 | grep -iE 'error|fail|mismatch' | head -n 2 | tr '\n' ' ')"
  fi
}

signing_checks() {
  local version setup file label copy size
  version=$(sed -nE 's/^project\(ovrin .*VERSION ([0-9.]+)\).*/\1/p' CMakeLists.txt)
  setup="$win/Ovrin-Console-Setup-$version.exe"
  for file in "$win/signed/ovrin-console.exe" "$win/signed/ovrin-serve.exe" "$win/signed/ovrin-demo.exe" "$setup"; do
    check_signed "$file" "$(basename "$file")"
  done
  # Trust comes from the authority: another one does not vouch for the same files.
  if osslsigncode verify -in "$setup" -CAfile "$signing/other-ca.pem" >/dev/null 2>&1; then
    fail "the installer verifies against an authority that did not sign it"
  else
    pass "the installer does not verify against another authority"
  fi
  # One changed byte, in the program's code and in the installer's packed data, breaks the signature.
  for label in ovrin-console.exe installer; do
    file="$win/signed/ovrin-console.exe"
    [ "$label" = installer ] && file=$setup
    copy="$work/changed-$label"
    cp "$file" "$copy"
    size=$(stat -c %s "$copy")
    printf '\x5a' | dd of="$copy" bs=1 seek=$((size / 2)) conv=notrunc status=none
    cmp -s "$file" "$copy" && printf '\xa5' | dd of="$copy" bs=1 seek=$((size / 2)) conv=notrunc status=none
    if signed_by_test_ca "$copy"; then
      fail "$label with one byte changed still verifies"
    else
      pass "$label with one byte changed fails verification"
    fi
    rm -f "$copy"
  done
  # WebView2Loader.dll is Microsoft's: shipped exactly as NuGet has it, with Microsoft's signature.
  local nuget_loader sig
  nuget_loader=$(ls "$win"/_deps/nuget/microsoft.web.webview2/*/build/native/x64/WebView2Loader.dll | tail -n 1)
  cmp -s "$nuget_loader" "$win/signed/WebView2Loader.dll" \
    && pass "the shipped WebView2Loader.dll is the NuGet package's file, unchanged" \
    || fail "the shipped WebView2Loader.dll differs from the NuGet package's"
  # Without Microsoft's root here the chain cannot be checked, but the signed digest can: it must
  # be the digest of the file as shipped.
  local digests
  digests=$(osslsigncode verify -in "$win/signed/WebView2Loader.dll" 2>&1 | sed -nE 's/^(Current|Calculated) message digest\s*:\s*([0-9A-F]+).*/\2/p')
  if [ "$(wc -l <<<"$digests")" = 2 ] && [ "$(sort -u <<<"$digests" | wc -l)" = 1 ]; then
    pass "WebView2Loader.dll's signed digest matches its bytes"
  else
    fail "WebView2Loader.dll's signed digest does not match its bytes: $(tr '\n' ' ' <<<"$digests")"
  fi
  sig="$work/loader-signature.pem"
  if osslsigncode extract-signature -pem -in "$win/signed/WebView2Loader.dll" -out "$sig" >/dev/null 2>&1 \
     && openssl pkcs7 -in "$sig" -print_certs -noout 2>/dev/null | grep -q '^subject=.*O = Microsoft Corporation.*CN = Microsoft'; then
    pass "WebView2Loader.dll carries Microsoft's Authenticode signature"
  else
    fail "WebView2Loader.dll has no Microsoft signature"
  fi
  rm -f "$sig"
}
