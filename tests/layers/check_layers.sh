#!/usr/bin/env bash
# Fails when a package under internal/ includes a header of a package on its
# own line or a higher one of internal/layers.txt, or when a package folder is
# missing from that list.
#   tests/layers/check_layers.sh [internal_dir]
set -euo pipefail
internal=$(cd "${1:-$(dirname "$0")/../../internal}" && pwd)

# One awk pass over the list and every file: a process per include line made
# this check take a minute on a busy machine.
find "$internal" -type f \( -name '*.h' -o -name '*.cpp' \) | sort |
  awk -v internal="$internal" -v list="$internal/layers.txt" '
    # The package of a file or an include path: the longest listed folder prefix.
    function package_of(path,   p, best) {
      best = ""
      for (p in rank) {
        if (index(path, p "/") == 1 && length(p) > length(best)) best = p
      }
      return best
    }
    BEGIN {
      line = 0
      while ((getline entry < list) > 0) {
        if (entry ~ /^[[:space:]]*(#|$)/) continue
        line++
        n = split(entry, names, /[[:space:]]+/)
        for (i = 1; i <= n; i++) if (names[i] != "") rank[names[i]] = line
      }
      faults = 0
    }
    {
      file = $0
      rel = substr(file, length(internal) + 2)
      pkg = package_of(rel)
      if (pkg == "") {
        print rel ": its folder is not listed in internal/layers.txt"
        faults++
        next
      }
      num = 0
      while ((getline text < file) > 0) {
        num++
        if (text !~ /^[[:space:]]*#[[:space:]]*include[[:space:]]*"/) continue
        target = text
        sub(/^[^"]*"/, "", target)
        sub(/".*$/, "", target)
        dep = package_of(target)
        # Quoted includes that name no package (a header of the same folder) belong to the package itself.
        if (dep == "" || dep == pkg) continue
        if (rank[dep] >= rank[pkg]) {
          print rel ":" num ": " pkg " includes \"" target "\" of " dep ", which is not below it"
          faults++
        }
      }
      close(file)
    }
    END {
      if (faults) {
        print faults " include(s) point up or sideways"
        exit 1
      }
      print "every include of internal/ points down"
    }'
