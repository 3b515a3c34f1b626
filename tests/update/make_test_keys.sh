#!/bin/bash
# Makes the end-to-end update test's Ed25519 key pairs in the build tree:
#   <dir>/<name>.pem      the private key (PKCS#8 PEM, owner-only)
#   <dir>/<name>.pub.b64  the raw 32-byte public key, standard base64 (what the builds carry)
# for each name given after the folder.
set -euo pipefail
dir=$1
shift
mkdir -p "$dir"
umask 077
for name in "$@"; do
  openssl genpkey -algorithm ed25519 -out "$dir/$name.pem.tmp"
  # The DER form of an Ed25519 public key ends with the 32 raw key bytes.
  openssl pkey -in "$dir/$name.pem.tmp" -pubout -outform DER | tail -c 32 | openssl base64 -A > "$dir/$name.pub.b64.tmp"
  mv "$dir/$name.pem.tmp" "$dir/$name.pem"
  mv "$dir/$name.pub.b64.tmp" "$dir/$name.pub.b64"
done
