#!/bin/sh
# Writes fuzz seeds to two folders given: code bytes for the decoder (slices
# of this machine's own executables) and lines for the assembler (the typed lines
# of the assembler tests).
set -e
code=$1
lines=$2
here=$(dirname "$0")
mkdir -p "$code" "$lines"
objcopy -O binary --only-section=.text /bin/ls "$code/ls.text"
split -b 2048 -a 3 "$code/ls.text" "$code/ls-"
rm "$code/ls.text"
printf '\352\000\000\377\377\146\147\360\363\017\020\000\017\070\000\300\304\342\171\030\000' > "$code/prefixes"
n=0
grep -hoE '"[a-zA-Z]{2,8} [^"]{1,60}"' "$here"/../X86Assembler*.cpp "$here"/../X86FormSamples.h |
    sed 's/^"//; s/"$//' | sort -u | while IFS= read -r line; do
    printf '%s' "$line" > "$lines/$n"
    n=$((n + 1))
done
