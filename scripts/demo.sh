#!/usr/bin/env bash
# The main job: a direct payment of 12.50 EUR against the terminal emulator,
# which plays a shipped scenario on port 7777 (of every IPv4 interface; the
# demo program connects to 127.0.0.1:7777). Installs what is missing,
# builds the demo program in Release (build/demo), and runs it. Arguments, when
# given, replace the default option list, e.g.
#   ./scripts/demo.sh --peer quorvel-driver-app/scenarios/payment-declined.txt --sleep 1 \
#       --address 127.0.0.1:7777 --open --payment --close
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/demo" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/demo" -j "${QUORVEL_JOBS:-$(nproc)}" --target quorvel-driver-app

if [ $# -eq 0 ]; then
  set -- --log-level I --peer "$root/quorvel-driver-app/scenarios/payment-direct.txt" --sleep 1 \
    --address 127.0.0.1:7777 --open --amount 1250 --payment --close
fi
exec "$root/build/demo/quorvel-driver-app/quorvel-driver-app" "$@"
