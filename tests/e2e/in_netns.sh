#!/usr/bin/env bash
# Runs a command inside a private network, UTS and mount namespace whose host
# name resolves to 127.0.0.2, so the server under test listens on a loopback
# address and nothing outside this machine can be reached.
set -euo pipefail
if [[ "${ZENTIPLY_IN_NETNS:-}" != "1" ]]; then
    if [[ $(id -u) -ne 0 ]] || ! unshare --net --uts --mount true 2>/dev/null; then
        echo "SKIP: private network namespaces need root and unshare" >&2
        exit 77
    fi
    exec env ZENTIPLY_IN_NETNS=1 unshare --net --uts --mount "$0" "$@"
fi
ip link set lo up 2>/dev/null || true
hostname zentiply-test
hosts=$(mktemp)
printf '127.0.0.2 zentiply-test\n127.0.0.1 localhost\n' > "$hosts"
chmod 644 "$hosts"
mount --bind "$hosts" /etc/hosts
exec "$@"
