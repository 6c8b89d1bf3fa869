#!/usr/bin/env python3
"""Writes and links a large PE32+ of generated C functions for the code-flow
and call-graph benchmarks: make_large_pe.py <folder> [functions] [copies].
With copies above 1 the compiled functions are linked that many times under
renamed symbols (c1_f0, c2_f0, ...), so the code grows by exactly that factor
and is compiled once; the image is <folder>/large-x<copies>.exe."""
import concurrent.futures
import os
import subprocess
import sys

folder = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 50000
copies = int(sys.argv[3]) if len(sys.argv) > 3 else 1
files = 16
os.makedirs(folder, exist_ok=True)
output = os.path.join(folder, "large.exe" if copies == 1 else f"large-x{copies}.exe")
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
    if os.path.exists(obj):
        return obj
    subprocess.run(["clang-14", "--target=x86_64-pc-windows-msvc", "-O1", "-c", source, "-o", obj], check=True)
    return obj


def rename_table(copy):
    # Every symbol of the parts is a generated function's, defined in one of them.
    table = os.path.join(folder, f"rename-c{copy}.txt")
    with open(table, "w") as out:
        out.writelines(f"f{i} c{copy}_f{i}\n" for i in range(count))
    return table


def renamed(obj, copy, table):
    copied = obj[:-4] + f"-c{copy}.obj"
    if not os.path.exists(copied):
        subprocess.run(["llvm-objcopy-14", "--redefine-syms=" + table, obj, copied], check=True)
    return copied


with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
    objects = list(pool.map(compile_part, range(files)))
    for copy in range(1, copies):
        table = rename_table(copy)
        objects += list(pool.map(lambda obj: renamed(obj, copy, table), objects[:files]))
prefixes = [""] + [f"c{copy}_" for copy in range(1, copies)]
entry = os.path.join(folder, f"entry-x{copies}.c")
with open(entry, "w") as out:
    out.writelines(f"int {p}f0(int, int*);\n" for p in prefixes)
    out.write("int mainCRTStartup(void) { int v[16] = {0}; return " + " + ".join(f"{p}f0(3, v)" for p in prefixes) +
              "; }\n")
subprocess.run(["clang-14", "--target=x86_64-pc-windows-msvc", "-O1", "-c", entry, "-o", entry[:-2] + ".obj"], check=True)
subprocess.run(["lld-link-14", "/machine:x64", "/entry:mainCRTStartup", "/subsystem:console", "/nodefaultlib",
                "/out:" + output, entry[:-2] + ".obj"] + objects, check=True)
print(output)
