#!/usr/bin/env bash
# Fetches the pristine upstream sources of the third-party libraries that the
# firmware builds with its own configuration (lwIP, mbedTLS) from Debian's
# source packages, checks them, and unpacks them into a cache outside the repo.
# Prints nothing when the cache is already complete. The build finds the cache
# through TOVI_THIRD_PARTY (default: ~/.cache/tovi-third-party).
set -euo pipefail
cache="${TOVI_THIRD_PARTY:-$HOME/.cache/tovi-third-party}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# name  debian-version  orig tarball  sha256  unpacked directory
sources=(
  "lwip 2.1.3+dfsg1-2 lwip_2.1.3+dfsg1.orig.tar.xz 0a8276d09fc4e97bbba2f953d74af2388fc2195ea156be9d7589e297a68fde24 lwip-2.1.3"
  "mbedtls 2.28.3-1 mbedtls_2.28.3.orig.tar.gz 3b4953aa55a681e084d31892d9904cc5328d6b4958ea57b90ae4b4f94ae69a8d mbedtls-2.28.3"
)

ensure_deb_src() {
  if grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ || grep -qs '^deb-src' /etc/apt/sources.list; then
    return
  fi
  echo "fetch-sources: adding a deb-src entry for Debian's source packages"
  local suites
  suites="$(. /etc/os-release && echo "$VERSION_CODENAME $VERSION_CODENAME-updates")"
  printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$suites" | $SUDO tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
  $SUDO apt-get update -q >/dev/null
}

mkdir -p "$cache/downloads"
for row in "${sources[@]}"; do
  read -r name version tarball sha dir <<<"$row"
  [ -f "$cache/$dir/.complete" ] && continue
  if [ ! -f "$cache/downloads/$tarball" ]; then
    ensure_deb_src
    (cd "$cache/downloads" && apt-get source --download-only -q "$name=$version" >/dev/null 2>&1) || {
      echo "fetch-sources: cannot download the source package $name=$version" >&2; exit 1; }
  fi
  echo "$sha  $cache/downloads/$tarball" | sha256sum -c --quiet - || {
    echo "fetch-sources: $tarball does not match its checksum" >&2; exit 1; }
  rm -rf "${cache:?}/$dir.tmp" && mkdir -p "$cache/$dir.tmp"
  tar -xf "$cache/downloads/$tarball" -C "$cache/$dir.tmp" --strip-components=1
  rm -rf "${cache:?}/$dir" && mv "$cache/$dir.tmp" "$cache/$dir"
  touch "$cache/$dir/.complete"
  echo "fetch-sources: $dir ready in $cache"
done
