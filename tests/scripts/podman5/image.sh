#!/bin/bash
# Inside a Podman 5 sandbox, as the account: the verification's test image
# from busybox-static, imported under the name given (no registry needed).
#   image.sh NAME
set -euo pipefail
name=$1
root=$(mktemp -d)
trap 'rm -rf "$root" "$root.tar"' EXIT
mkdir -p "$root/bin" "$root/etc" "$root/tmp"
cp /usr/bin/busybox "$root/bin/busybox"
for applet in $("$root/bin/busybox" --list); do
    [[ $applet == busybox ]] || ln -s busybox "$root/bin/$applet"
done
echo 'root:x:0:0:root:/root:/bin/sh' >"$root/etc/passwd"
echo 'root:x:0:' >"$root/etc/group"
# SIGKILL: busybox as PID 1 ignores SIGTERM, and every stop would wait 10 s.
tar -C "$root" -cf "$root.tar" .
podman import -q --change 'CMD ["/bin/sh"]' --change 'STOPSIGNAL SIGKILL' --change 'ENV PATH=/bin' \
    "$root.tar" "$name" >/dev/null
rm -f "$root.tar"
