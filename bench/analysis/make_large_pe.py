#!/usr/bin/env python3
"""Writes and links a large PE32+ of generated C functions for the code-flow
and call-graph benchmarks: make_large_pe.py <folder> [functions]."""
import concurrent.futures
import os
import subprocess
import sys

folder = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 50000
files = 16
os.makedirs(folder, exist_ok=True)
output = os.path.join(folder, "large.exe")
if os.path.exists(output):
    print(output)
    sys.exit(0)

declarations = "".join(f"int f{i}(int, int*);\n" for i in range(count))


def body(i):
    # Calls forward in a lattice, a loop, a switch over a jump table and a
    # call through a pointer, so the code looks like compiled programs do.
    a, b, c = (i * 7 + 1) % count, (i * 13 + 5) % count, (i + 1) % count
    return f"""__attribute__((noinline)) int f{i}(int x, int* p) {{
  int s = 0;
  for (int k = 0; k < (x & 15); ++k) s += p[k] * {i % 97 + 3};
  switch (x & 7) {{
  case 0: s += f{a}(x >> 1, p); break;
  case 1: s ^= f{b}(x - 3, p + 1); break;
  case 2: s -= x * {i % 31 + 1}; break;
  case 3: s += p[x & 3] << 2; break;
  case 4: s |= f{c}(s, p); break;
  case 5: s += (int)(long long)&f{b}; break;
  default: s += x;
  }}
  return s + (x > {i % 1000} ? f{c}(x - 1, p) : 0);
}}
"""


def compile_part(part):
    source = os.path.join(folder, f"part{part}.c")
    with open(source, "w") as out:
        out.write(declarations)
        for i in range(part, count, files):
            out.write(body(i))
    obj = source[:-2] + ".obj"
    subprocess.run(["clang-14", "--target=x86_64-pc-windows-msvc", "-O1", "-c", source, "-o", obj], check=True)
    return obj


with open(os.path.join(folder, "entry.c"), "w") as out:
    out.write("int f0(int, int*);\nint mainCRTStartup(void) { int v[16] = {0}; return f0(3, v); }\n")
with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
    objects = list(pool.map(compile_part, range(files)))
subprocess.run(["clang-14", "--target=x86_64-pc-windows-msvc", "-O1", "-c", os.path.join(folder, "entry.c"), "-o",
                os.path.join(folder, "entry.obj")], check=True)
subprocess.run(["lld-link-14", "/machine:x64", "/entry:mainCRTStartup", "/subsystem:console", "/nodefaultlib",
                "/out:" + output, os.path.join(folder, "entry.obj")] + objects, check=True)
print(output)
