#!/bin/sh
# Writes fuzz seeds to the folder given: containers made by mkapfs, stored as
# the sparse records the fuzz target reads (block number, then the block).
set -e
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
n=0
for options in "" "-s" "-z"; do
    truncate -s 128M "$work/c.img"
    mkapfs $options -L Seed "$work/c.img" >/dev/null
    python3 - "$work/c.img" "$out/mkapfs-$n" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
with open(sys.argv[2], 'wb') as out:
    for block in range(len(data) // 4096):
        chunk = data[block * 4096:(block + 1) * 4096]
        if any(chunk):
            out.write(struct.pack('<I', block) + chunk)
PY
    rm -f "$work/c.img"
    n=$((n + 1))
done
