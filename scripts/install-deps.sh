#!/usr/bin/env bash
# Installs what this machine lacks: the Debian packages listed in scripts/deps/*.apt and the npm
# packages of every package-lock.json of ours. Safe to run again; it skips what is there.
#   scripts/install-deps.sh [debian|npm]: only the Debian packages, or only Node and the npm ones
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
part="${1:-all}"
case "$part" in all | debian | npm) ;; *) echo "install-deps: unknown part $part" >&2; exit 2 ;; esac

if [ "$part" != npm ]; then
  mapfile -t wanted < <(cat "$root"/scripts/deps/*.apt | sed 's/#.*//' | awk 'NF {print $1}' | sort -u)
  # Node.js may come from outside Debian (its npm then is not a Debian package): ask Debian only
  # when there is none.
  command -v node >/dev/null 2>&1 || wanted+=(nodejs)
  command -v npm >/dev/null 2>&1 || wanted+=(npm)
  # One query for all of them: what is installed, then what of the wanted list is not among it.
  mapfile -t installed < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null |
    awk '$2 == "install" && $3 == "ok" && $4 == "installed" {print $1}')
  mapfile -t missing < <(comm -23 <(printf '%s\n' "${wanted[@]}" | sort -u) <(printf '%s\n' "${installed[@]}" | sort -u))
  if ((${#missing[@]})); then
    echo "== installing: ${missing[*]}"
    sudo_cmd=""
    [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
fi
[ "$part" != debian ] || exit 0

# Node.js 20.19 and npm 11 or newer (the lockfiles need them): the project's own where the
# machine's do not serve.
# shellcheck source=lib/node.sh
. "$root/scripts/lib/node.sh"
kavro_ensure_node

# shellcheck source=lib/npm.sh
. "$root/scripts/lib/npm.sh"
kavro_npm_modules "$root"/web "$root"/testing/* "$root"/testing/*/e2e
