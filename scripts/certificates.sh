#!/usr/bin/env bash
# Sourced by the scripts that start a MariaDB server of their own (testdb.sh, play.sh):
#   make_certificates DIR   makes, in DIR (emptied first), a private CA (ca.pem), the server's
#                           certificate for 127.0.0.1 and localhost (server.pem, server-key.pem),
#                           a client certificate signed by that CA (client.pem, client-key.pem)
#                           and other-ca.pem, a CA that signed none of them.
# EC keys: quick to make, and every TLS 1.2+ peer speaks them.
make_certificates() {
  local tls=$1
  rm -rf "$tls"
  mkdir -p "$tls"
  (
    cd "$tls"
    umask 077
    local ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
    openssl req -x509 "${ec[@]}" -days 3650 -subj "/CN=Rivalon Test CA" \
      -keyout ca-key.pem -out ca.pem 2>/dev/null
    openssl req -x509 "${ec[@]}" -days 3650 -subj "/CN=Rivalon Other CA" \
      -keyout other-ca-key.pem -out other-ca.pem 2>/dev/null
    openssl req "${ec[@]}" -subj "/CN=localhost" -keyout server-key.pem -out server.csr 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 3650 \
      -extfile server.ext -out server.pem 2>/dev/null
    openssl req "${ec[@]}" -subj "/CN=rivalon-client" -keyout client-key.pem -out client.csr 2>/dev/null
    printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n' >client.ext
    openssl x509 -req -in client.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 3650 \
      -extfile client.ext -out client.pem 2>/dev/null
    rm -f ./*.csr ./*.ext ./*.srl
    # The certificates are public; the keys stay the owner's.
    chmod 644 ca.pem other-ca.pem server.pem client.pem
  )
}
