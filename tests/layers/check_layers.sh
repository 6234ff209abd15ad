#!/usr/bin/env bash
# Fails when a package under internal/ includes a header of a package on its
# own line or a higher one of internal/layers.txt, or when a package folder is
# missing from that list.
#   tests/layers/check_layers.sh [internal_dir]
set -euo pipefail
internal=$(cd "${1:-$(dirname "$0")/../../internal}" && pwd)

declare -A rank
line=0
while read -r -a names; do
  ((${#names[@]})) || continue
  [[ ${names[0]} == \#* ]] && continue
  line=$((line + 1))
  for n in "${names[@]}"; do rank[$n]=$line; done
done <"$internal/layers.txt"

# The package of a file or an include path: the longest listed folder prefix.
package_of() {
  local path=$1 best=""
  for p in "${!rank[@]}"; do
    if [[ $path == "$p"/* && ${#p} -gt ${#best} ]]; then best=$p; fi
  done
  printf '%s' "$best"
}

faults=0
while IFS= read -r file; do
  rel=${file#"$internal"/}
  pkg=$(package_of "$rel")
  if [[ -z $pkg ]]; then
    echo "$rel: its folder is not listed in internal/layers.txt"
    faults=$((faults + 1))
    continue
  fi
  while IFS=: read -r num target; do
    dep=$(package_of "$target")
    # Quoted includes that name no package (a header of the same folder) are the package's own.
    [[ -z $dep || $dep == "$pkg" ]] && continue
    if ((rank[$dep] >= rank[$pkg])); then
      echo "$rel:$num: $pkg includes \"$target\" of $dep, which is not below it"
      faults=$((faults + 1))
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
           sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/' || true)
done < <(find "$internal" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

if ((faults)); then
  echo "$faults include(s) point up or sideways"
  exit 1
fi
echo "every include of internal/ points down"
