#!/usr/bin/env bash
# Builds the web application into dist/, which the native build embeds. Skips the build when dist/
# was made from exactly the same sources and build settings (VITE_* variables), so an unchanged
# tree neither rebuilds the pages nor makes the native build embed and relink them again.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Kept outside dist/: everything in dist/ is embedded into the program.
stamp="$root/build/web-sources.digest"
# shellcheck source=lib/node.sh
. "$root/scripts/lib/node.sh"
kavro_use_node

sources_digest() {
  (
    cd "$root/web"
    find . -path ./node_modules -prune -o -path ./test-results -prune -o -path ./playwright-report -prune \
      -o -type f -print0 | LC_ALL=C sort -z | xargs -0 sha1sum
    env | grep '^VITE_' | LC_ALL=C sort || true
  ) | sha1sum | cut -d' ' -f1
}

digest="$(sources_digest)"
if [ "${KAVRO_FORCE_WEB_BUILD:-0}" != 1 ] && [ -f "$root/dist/index.html" ] && [ -f "$stamp" ] &&
  [ "$(cat "$stamp")" = "$digest" ]; then
  echo "== web build: dist/ is up to date"
  exit 0
fi
echo "== web build"
(cd "$root/web" && npm run --silent build)
mkdir -p "$(dirname "$stamp")"
echo "$digest" >"$stamp"
