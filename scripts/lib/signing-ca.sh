# A throwaway certificate authority and code-signing certificate for the signing tests.
# make_signing_ca DIR writes into DIR:
#   ca.pem                   the authority's certificate (what `osslsigncode verify -CAfile` trusts)
#   signer.pem, signer.key   the code-signing certificate and its unencrypted key
#   signer.p12, password     the same in a PKCS#12 file, and the file holding its password
#   other-ca.pem             an authority that signed nothing here
# The signing certificate is valid from a day before the last commit, whose time the build signs
# at, until a month from now.
make_signing_ca() {
  local dir=$1 start end
  mkdir -p "$dir"
  start=$(date -u -d "@$(( ${SOURCE_DATE_EPOCH:-$(date +%s)} - 86400 ))" +%Y%m%d%H%M%SZ)
  end=$(date -u -d "@$(( $(date +%s) + 30 * 86400 ))" +%Y%m%d%H%M%SZ)
  (
    cd "$dir" || exit 1
    mkdir -p ca/new && : >ca/index && echo 1000 >ca/serial
    cat >ca.cnf <<EOF
[ca]
default_ca = test_ca
[test_ca]
dir = ca
database = ca/index
new_certs_dir = ca/new
serial = ca/serial
default_md = sha256
policy = anything
unique_subject = no
[anything]
commonName = supplied
[code_signing]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[authority]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
EOF
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 -subj "/CN=Ovrin Test Root" \
      -config ca.cnf -extensions authority &&
    openssl req -x509 -newkey rsa:2048 -nodes -keyout other-ca.key -out other-ca.pem -days 3650 -subj "/CN=Another Root" \
      -config ca.cnf -extensions authority &&
    openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Ovrin Test Publisher" &&
    openssl ca -batch -config ca.cnf -extensions code_signing -cert ca.pem -keyfile ca.key \
      -startdate "$start" -enddate "$end" -in signer.csr -out signer.pem &&
    openssl rand -hex 16 >password &&
    openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -passout file:password -out signer.p12
  ) >"$dir/make.log" 2>&1
}
