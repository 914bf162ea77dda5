#!/usr/bin/env bash
# R CMD check of the built tarball as a user without one suggested package
# sees it: the site library is replaced by a view of it without that
# package (and what depends on it). Usage: check-without.sh PACKAGE
set -euo pipefail
cd "$(dirname "$0")/.."
hidden="$1"
view="$(mktemp -d)"
trap 'rm -rf "$view" corvex-without.Rcheck' EXIT
# What depends on the hidden package would fail to load without it.
mapfile -t dependants < <(Rscript --vanilla -e \
  "cat(tools::dependsOnPkgs('$hidden', installed = installed.packages()), sep = '\n')")
for lib in /usr/local/lib/R/site-library /usr/lib/R/site-library; do
  [ -d "$lib" ] || continue
  for pkg in "$lib"/*; do
    name="$(basename "$pkg")"
    [ "$name" = "$hidden" ] && continue
    printf '%s\n' "${dependants[@]}" | grep -qx "$name" && continue
    [ -e "$view/$name" ] || ln -s "$pkg" "$view/$name"
  done
done
tarball="$(ls -t corvex_*.tar.gz | head -1)"
R_LIBS_SITE="$view" R_LIBS="$PWD/.lib" Rscript --vanilla -e \
  "stopifnot(!requireNamespace('$hidden', quietly = TRUE))"
mkdir -p corvex-without.Rcheck
R_LIBS_SITE="$view" R_LIBS="$PWD/.lib" _R_CHECK_FORCE_SUGGESTS_=false \
  R CMD check --no-manual -o corvex-without.Rcheck "$tarball"
