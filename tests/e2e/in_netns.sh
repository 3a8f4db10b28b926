#!/usr/bin/env bash
# Runs a command inside a private network, UTS and mount namespace whose host
# name resolves to 127.0.0.2, so the server under test listens on a loopback
# address and nothing outside this machine can be reached.
set -euo pipefail
if [[ "${ZENTIPLY_IN_NETNS:-}" != "1" ]]; then
    if [[ $(id -u) -ne 0 ]] || ! unshare --net --uts --mount true 2>/dev/null; then
        # Without a namespace the tests may still run where the host name
        # already resolves to a loopback address.
        address=$(getent ahostsv4 "$(hostname)" 2>/dev/null | awk 'NR == 1 {print $1}')
        if [[ "$address" == 127.* ]]; then
            echo "note: no private namespace (needs root); $(hostname) resolves to $address" >&2
            exec "$@"
        fi
        echo "SKIP: private network namespaces need root and unshare, and $(hostname)" \
             "resolves to '${address:-nothing}', not to a loopback address" >&2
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
# The mount keeps the file; its name in /tmp is not needed any more.
rm -f "$hosts"
exec "$@"
