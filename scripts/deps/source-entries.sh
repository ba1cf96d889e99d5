#!/usr/bin/env bash
# Prints deb-src entries (deb822 form) for the archives this machine installs its
# binary packages from: same URIs, suites, components and keyring. Used by
# scripts/install-deps.sh to write /etc/apt/sources.list.d/korvane-src.sources,
# which `apt-get source` needs. Reads the distribution's deb822 file, or the
# one-line sources.list when the machine has no deb822 file.
set -euo pipefail
deb822=${1:-/etc/apt/sources.list.d/debian.sources}
oneline=${2:-/etc/apt/sources.list}

if [ -f "$deb822" ]; then
  # Every stanza that lists binary packages gets a source twin; comments and
  # other fields are left out.
  awk '
    function flush() {
      if (is_deb && uris != "") {
        printf "%sTypes: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n", sep, uris, suites, comps
        if (keys != "") printf "Signed-By: %s\n", keys
        sep = "\n"
      }
      is_deb = 0; uris = suites = comps = keys = ""
    }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^Types:/ { is_deb = ($0 ~ /[ \t]deb([ \t]|$)/) }
    /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uris = $0 }
    /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
    /^Components:/ { sub(/^Components:[ \t]*/, ""); comps = $0 }
    /^Signed-By:/ { sub(/^Signed-By:[ \t]*/, ""); keys = $0 }
    END { flush() }' "$deb822"
elif [ -f "$oneline" ]; then
  # "deb [opt=value ...] URI SUITE COMPONENT..."; only signed-by is carried over.
  awk '
    $1 == "deb" {
      key = ""; i = 2
      if ($2 ~ /^\[/) {
        for (; i <= NF; i++) {
          if ($i ~ /signed-by=/) { key = $i; sub(/.*signed-by=/, "", key); sub(/\]$/, "", key) }
          if ($i ~ /\]$/) { i++; break }
        }
      }
      comps = ""
      for (j = i + 2; j <= NF; j++) comps = comps (comps == "" ? "" : " ") $j
      printf "%sTypes: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n", sep, $i, $(i + 1), comps
      if (key != "") printf "Signed-By: %s\n", key
      sep = "\n"
    }' "$oneline"
fi
