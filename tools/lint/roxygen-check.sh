#!/usr/bin/env bash
# Fails when the committed man/ or NAMESPACE differ from what roxygen
# generates from the sources: documentation edited by hand, or sources
# changed without regenerating it. Runs on a copy of the tracked files.
set -euo pipefail
cd "$(dirname "$0")/../.."
copy="$(mktemp -d)"
trap 'rm -rf "$copy"' EXIT
git ls-files -z | xargs -0 -I{} cp --parents {} "$copy"
# Regenerating needs the package loadable, which the project library holds.
(cd "$copy" && R_LIBS="$1" Rscript --vanilla -e 'roxygen2::roxygenise(roclets = c("rd", "namespace"), load_code = roxygen2::load_installed)' \
  >"$copy/.roxygen.log" 2>&1) || { cat "$copy/.roxygen.log"; exit 1; }
if ! diff -ru man "$copy/man" || ! diff -u NAMESPACE "$copy/NAMESPACE"; then
  echo "man/ or NAMESPACE differ from what roxygen generates: run roxygen2::roxygenise() and commit the result." >&2
  exit 1
fi
echo "roxygen: man/ and NAMESPACE match the sources"
