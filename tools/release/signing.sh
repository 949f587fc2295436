# shellcheck shell=bash
# Sourced by tools/release.sh: Authenticode signing of Update.exe with osslsigncode, from a
# PKCS#12 file holding the publisher's key, certificate and CA certificates.
#
# The password never appears on a command line, where any user of the machine could read it:
# it is read from a file, a pipe or the terminal (without echo) into this shell, and handed to
# openssl and osslsigncode on their standard input. From signing_open to signing_close it is
# held in a variable, and tracing (set -x) is off all that time, so that it never shows in a
# trace.
#
# The caller defines die MESSAGE (prints it on stderr and ends the release).

SYSTEM_CA_BUNDLE=/etc/ssl/certs/ca-certificates.crt

signing_pkcs12=''
signing_password=''
signing_trust=''
signing_work=''
signing_signer=''
signing_was_tracing=''

# openssl pkcs12 on the PKCS#12 file with the password on stdin. Files from older tools are
# encrypted with RC2, which OpenSSL 3 reads only through its legacy provider.
pkcs12_openssl() {
  local status=0
  printf '%s\n' "$signing_password" |
    openssl pkcs12 -in "$signing_pkcs12" -passin stdin "$@" 2>"$signing_work/openssl.err" ||
    status=$?
  if [ "$status" -ne 0 ] && grep -q 'unsupported' "$signing_work/openssl.err"; then
    status=0
    printf '%s\n' "$signing_password" |
      openssl pkcs12 -legacy -in "$signing_pkcs12" -passin stdin "$@" 2>"$signing_work/openssl.err" ||
      status=$?
  fi
  return "$status"
}

# The reason of openssl's first error ("HEX:error:CODE:library:function:reason:..."), or its
# first line of output where it printed no such error.
openssl_reason() {
  awk -F: '/:error:/ { print $4 ": " $6; found = 1; exit }
           NF && !first { first = $0 }
           END { if (!found) print first }' "$signing_work/openssl.err"
}

# The first line of FILE, without a Windows line end. FILE is read once, from its start, so
# that a pipe or a process substitution serves as well as a file. A password file that other
# users may read is pointed out.
read_password_file() {
  if [ ! -r "$1" ] || [ -d "$1" ]; then
    die "cannot read the password file $1"
  fi
  local mode
  mode=$(stat -L -c '%a' -- "$1" 2>/dev/null) || mode=
  if [ -f "$1" ] && [ -n "$mode" ] && (( 8#$mode & 8#044 )); then
    printf 'release: warning: the password file %s may be read by other users of this machine (mode %s): chmod 600 it, or give the password through a pipe, e.g. --password-file <(pass show publisher)\n' \
      "$1" "$mode" >&2
  fi
  signing_password=
  IFS= read -r signing_password <"$1" || true
  signing_password=${signing_password%$'\r'}
}

# A file without a password opens with the empty one; any other is asked for on the terminal.
# (A file that cannot be read at all is left to signing_open to report.)
ask_password() {
  signing_password=
  if pkcs12_openssl -noout || ! grep -q 'invalid password' "$signing_work/openssl.err"; then
    return 0
  fi
  if ! { exec 3<>/dev/tty; } 2>/dev/null; then
    die "$signing_pkcs12 needs a password, and there is no terminal to ask for it on: give --password-file FILE"
  fi
  # read's own prompt: it is shown only once echo is off, so that nothing typed after it is
  # echoed.
  IFS= read -rs -p "Password of $signing_pkcs12: " signing_password <&3 2>&3 || true
  printf '\n' >&3
  exec 3>&-
}

# signing_open PKCS12 PASSWORD_FILE WORK: reads the password, opens the PKCS#12 file with it,
# and makes the trust set the signature is verified against: the file's CA certificates and
# the system's CA bundle. Refuses an unreadable file and a wrong password.
signing_open() {
  case $- in
    *x*) signing_was_tracing=yes; { set +x; } 2>/dev/null ;;
  esac
  signing_pkcs12=$1
  signing_work=$3
  if [ ! -f "$signing_pkcs12" ] || [ ! -r "$signing_pkcs12" ]; then
    die "cannot read the certificate $signing_pkcs12"
  fi
  if [ -n "$2" ]; then
    read_password_file "$2"
  else
    ask_password
  fi
  if ! pkcs12_openssl -nokeys -cacerts -out "$signing_work/pkcs12-ca.pem"; then
    if grep -q 'invalid password' "$signing_work/openssl.err"; then
      die "wrong password for the certificate $signing_pkcs12"
    fi
    die "cannot read the certificate $signing_pkcs12 as a PKCS#12 file ($(openssl_reason))"
  fi
  signing_trust=$signing_work/trust.pem
  cat "$signing_work/pkcs12-ca.pem" >"$signing_trust"
  if [ -f "$SYSTEM_CA_BUNDLE" ]; then
    cat "$SYSTEM_CA_BUNDLE" >>"$signing_trust"
  fi
}

# signing_close: forgets the password, and traces again if the caller did.
signing_close() {
  signing_password=
  unset signing_password
  [ -z "$signing_was_tracing" ] || set -x
}

# signing_sign IN OUT DESCRIPTION TIMESTAMP_URL: an Authenticode signature with a SHA-256
# digest; with a URL, an RFC 3161 time stamp from that server.
signing_sign() {
  local log=$signing_work/sign.log
  local timestamp_option=()
  [ -z "$4" ] || timestamp_option=(-ts "$4")
  printf '%s\n' "$signing_password" |
    osslsigncode sign -pkcs12 "$signing_pkcs12" -readpass /dev/stdin -h sha256 -n "$3" \
      "${timestamp_option[@]}" -in "$1" -out "$2" >"$log" 2>&1 ||
    die "signing failed: $(grep -v -e '^$' -e '^Failed$' "$log" | head -n 2 | tr '\n' ' ')"
}

# The value of the first "KEY: value" line of a verify report (leading tabs ignored).
report_field() {
  sed -n "s/^[[:space:]]*$1[[:space:]]*: //p" "$2" | head -n 1
}

# What a failed verify report says went wrong: OpenSSL's verify error, or its first failure.
verify_reason() {
  { sed -n 's/.*Verify error: //p' "$1"; grep -i -e 'failed' -e 'error' "$1"; } | head -n 1
}

# signing_verify SIGNED BUILT TIMESTAMPED: verifies the signature against the trust set (and
# the time stamp, when one was asked for), and that removing the signature gives back the
# built bytes exactly. Prints the signer and keeps its subject in signing_signer.
signing_verify() {
  local report=$signing_work/verify.log
  if ! osslsigncode verify -CAfile "$signing_trust" -TSA-CAfile "$signing_trust" -in "$1" \
         >"$report" 2>&1 || ! grep -q '^Signature verification: ok' "$report"; then
    die "the signature of Update.exe does not verify against the CA certificates of $signing_pkcs12 and $SYSTEM_CA_BUNDLE ($(verify_reason "$report"))"
  fi
  if [ -n "$3" ] && ! grep -q '^Timestamp Server Signature verification: ok' "$report"; then
    die "the time stamp of Update.exe does not verify against the same certificates ($(verify_reason "$report"))"
  fi
  signing_signer=$(sed -n '/^Signer.s certificate:/,/Subject:/s/^[[:space:]]*Subject: //p' "$report")
  echo "      signer:      $signing_signer"
  echo "      issuer:      $(report_field 'Issuer' "$report")"
  echo "      description: $(report_field 'Text description' "$report")"
  if [ -n "$3" ]; then
    echo "      time stamp:  $(report_field 'Timestamp time' "$report") (verified)"
  fi
  echo "      signature verified against the CA certificates of the PKCS#12 file and $SYSTEM_CA_BUNDLE"
  # The file's own CA certificates prove only that the chain is whole. Whether players'
  # systems trust its root is another matter: a root in the system's bundle is a good sign,
  # a root that is only in the file (a test certificate, say) is not.
  if ! osslsigncode verify -CAfile "$SYSTEM_CA_BUNDLE" -TSA-CAfile "$signing_trust" -in "$1" \
         >"$signing_work/verify-system.log" 2>&1; then
    echo "      note: its chain ends at a root that $SYSTEM_CA_BUNDLE does not hold; players'"
    echo "            Windows will not trust this signature unless they trust that root"
  fi

  osslsigncode remove-signature -in "$1" -out "$signing_work/unsigned.exe" >/dev/null 2>&1 ||
    die "cannot remove the signature of the signed Update.exe again"
  cmp -s "$signing_work/unsigned.exe" "$2" ||
    die "the signed Update.exe without its signature differs from the built one"
  echo "      without its signature: the built bytes exactly"
}
