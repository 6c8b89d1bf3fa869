#!/bin/sh
# Writes fuzz seeds for the decoder to the folder given: slices of the AArch64 C library's code,
# each after an eight-byte address (its offset in the code).
set -e
out=$1
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
aarch64-linux-gnu-objcopy -O binary --only-section=.text /usr/aarch64-linux-gnu/lib/libc.so.6 "$tmp/libc.text"
split -b 4096 -a 4 "$tmp/libc.text" "$tmp/slice-"
n=0
for slice in "$tmp"/slice-*; do
    perl -e 'print pack("Q<", $ARGV[0])' $((n * 4096)) > "$out/$n"
    cat "$slice" >> "$out/$n"
    n=$((n + 1))
done
