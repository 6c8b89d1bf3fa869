#!/bin/sh
# Writes fuzz seeds to the folder given: small images made by xorriso and
# genisoimage, without their first 16 sectors (the fuzz target adds them)
# and without trailing zeros.
set -e
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/Docs/Deep/Deeper" "$work/tree/empty"
echo hello > "$work/tree/README.TXT"
echo nested > "$work/tree/Docs/Deep/Deeper/file with a long name.text"
for i in 1 2 3 10; do echo "$i" > "$work/tree/Docs/File$i"; done
xorriso -outdev "$work/a.iso" -joliet on -map "$work/tree" / >/dev/null 2>&1
genisoimage -quiet -R -o "$work/b.iso" "$work/tree"
genisoimage -quiet -J -iso-level 1 -o "$work/c.iso" "$work/tree"
# Trailing padding is left out too: it reads as zeros past the end.
for name in a b c; do
    tail -c +32769 "$work/$name.iso" | python3 -c 'import sys; sys.stdout.buffer.write(sys.stdin.buffer.read().rstrip(b"\0"))' > "$out/$name"
done
