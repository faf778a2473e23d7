# kavro_npm_modules DIR...: makes each folder's node_modules match its package-lock.json, with
# `npm ci` only where they do not. "Match" is the lockfile's content as of the last install (a
# stamp in node_modules), not file times: a checkout made later has newer files with the same
# content. A node_modules that is a link (a worktree sharing another checkout's modules) is never
# installed through, since `npm ci` would first empty the other checkout's folder; a stale one
# there is an error that says so.
kavro_npm_modules() {
  local dir lock stamp want
  for dir in "$@"; do
    lock="$dir/package-lock.json"
    [ -f "$lock" ] || continue
    stamp="$dir/node_modules/.kavro-lock-sha256"
    want="$(sha256sum "$lock" | cut -d' ' -f1)"
    [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && continue
    if [ -L "$dir/node_modules" ]; then
      # Without a stamp (modules made before stamps existed) there is nothing to compare with.
      [ -f "$stamp" ] || continue
      echo "${dir}/node_modules is a link to modules made from another package-lock.json: install in the checkout it points to, or replace the link with a folder of its own" >&2
      return 1
    fi
    echo "== npm ci in ${dir#"${KAVRO_ROOT:-}"/}"
    (cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error) || return 1
    echo "$want" >"$stamp"
  done
}
