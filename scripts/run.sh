#!/usr/bin/env bash
# Builds everything and starts Rasto. Arguments go to the program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh"
if [ -x "$root/build/bin/rasto" ]; then
  exec "$root/build/bin/rasto" "$@"
fi
# The desktop application is not built yet; the converter is.
echo "The Rasto window is not available yet; showing the converter instead." >&2
exec "$root/build/bin/rastoconv" --help
