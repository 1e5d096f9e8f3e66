#!/usr/bin/env python3
"""Builds network-checker-explain.html: the explainer's own C++ sources compiled to WebAssembly
(clang for wasm32-wasi, Debian's wasi-libc and libc++), the module carried inside the page as
base64, the page's style and script inline, and a Content-Security-Policy that lets nothing but
those two run and nothing be fetched.

The same commit gives the same bytes: fixed flags, source and build paths mapped away, objects
under fixed names, no time stamp anywhere.

  build.py --cxx CLANG++ --source-dir SRC --generated DIR --known-version V --work DIR --out HTML
"""

import argparse
import base64
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

# The explainer's pure part and what it needs of the tool's core: no system call among them.
SOURCES = [
    "tools/network-checker-explain/explain.cpp",
    "tools/network-checker-explain/reading.cpp",
    "tools/network-checker-explain/render.cpp",
    "tools/network-checker-explain/rules.cpp",
    "tools/network-checker-explain/web_main.cpp",
    "tools/network-checker/core/escape.cpp",
    "tools/network-checker/core/region.cpp",
    "tools/network-checker/core/stamp_reading.cpp",
    "lib/errors/error.cpp",
]

TARGETS = ["wasm32-wasi", "wasm32-wasip1"]


def llvm_prefix(cxx):
    found = shutil.which(cxx)
    if found is None:
        sys.exit(f"build.py: no {cxx}")
    real = os.path.realpath(found)
    return os.path.dirname(os.path.dirname(real))


def find_dir(candidates, marker):
    for d in candidates:
        if os.path.exists(os.path.join(d, marker)):
            return d
    return None


def toolchain(cxx):
    """The include and library directories of libc++ and wasi-libc for clang `cxx`: Debian puts
    them under the LLVM prefix and under /usr, by target triple."""
    prefix = llvm_prefix(cxx)
    for target in TARGETS:
        cxx_inc = find_dir([f"{prefix}/include/{target}/c++/v1", f"/usr/include/{target}/c++/v1"],
                           "expected")
        libc_inc = find_dir([f"/usr/include/{target}"], "stdlib.h")
        cxx_lib = find_dir([f"{prefix}/lib/{target}", f"/usr/lib/{target}"], "libc++.a")
        libc_lib = find_dir([f"/usr/lib/{target}"], "libc.a")
        if cxx_inc and libc_inc and cxx_lib and libc_lib:
            return target, cxx_inc, libc_inc, cxx_lib, libc_lib
    sys.exit(f"build.py: no libc++ and wasi-libc for wasm32 beside {cxx} "
             "(scripts/install-deps.sh installs them)")


def probe(cxx):
    """Exits 0 when `cxx` builds and links C++23 (std::expected) for wasm32, else 1."""
    target, cxx_inc, libc_inc, cxx_lib, libc_lib = toolchain(cxx)
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "probe.cpp")
        with open(source, "w") as f:
            f.write("#include <expected>\n#include <string>\n"
                    'extern "C" __attribute__((export_name("f"))) int f(int n) {\n'
                    "  std::expected<std::string, int> e = std::string(n, 'x');\n"
                    "  return static_cast<int>(e->size());\n}\n")
        result = subprocess.run(
            [cxx, f"--target={target}", "-std=c++2b", "-fno-exceptions", "-nostdlibinc",
             "-isystem", cxx_inc, "-isystem", libc_inc, "-mexec-model=reactor", "-nostdlib++",
             "-L", cxx_lib, "-L", libc_lib, source, "-lc++", "-lc++abi",
             "-o", os.path.join(tmp, "probe.wasm")], capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"build.py: {cxx} cannot build C++23 for {target}:\n{result.stderr[-2000:]}")
    print(f"{cxx} for {target}, libc++ in {cxx_inc}")


def run(cmd):
    result = subprocess.run(cmd)
    if result.returncode != 0:
        sys.exit(f"build.py: failed: {' '.join(cmd)}")


def build_wasm(args):
    target, cxx_inc, libc_inc, cxx_lib, libc_lib = toolchain(args.cxx)
    src = os.path.realpath(args.source_dir)
    work = os.path.realpath(args.work)
    generated = os.path.realpath(args.generated)
    os.makedirs(os.path.join(work, "include"), exist_ok=True)
    # {fmt} header-only, without the host's other headers on the include path.
    fmt_link = os.path.join(work, "include", "fmt")
    if not os.path.islink(fmt_link):
        os.symlink(os.path.join(args.fmt_include, "fmt"), fmt_link)
    flags = [
        f"--target={target}", "-std=c++2b", "-O2", "-fno-exceptions", "-nostdlibinc",
        "-isystem", cxx_inc, "-isystem", libc_inc, "-isystem", os.path.join(work, "include"),
        "-I", os.path.join(src, "tools/network-checker-explain"),
        "-I", os.path.join(src, "tools/network-checker"), "-I", os.path.join(src, "lib"),
        "-I", generated,
        "-DFMT_HEADER_ONLY", f'-DNCE_KNOWN_VERSION="{args.known_version}"',
        f"-ffile-prefix-map={generated}=generated", f"-ffile-prefix-map={work}=build",
        f"-ffile-prefix-map={src}=.",
        "-Wall", "-Wextra", "-Werror",
    ]
    objects = []
    for source in SOURCES:
        obj = os.path.join(work, source.replace("/", "_") + ".o")
        run([args.cxx, *flags, "-c", os.path.join(src, source), "-o", obj])
        objects.append(obj)
    wasm = os.path.join(work, "explain.wasm")
    run([args.cxx, f"--target={target}", "-mexec-model=reactor", "-nostdlib++",
         "-L", cxx_lib, "-L", libc_lib, *objects, "-lc++", "-lc++abi",
         "-Wl,--strip-all", "-Wl,--gc-sections", "-o", wasm])
    with open(wasm, "rb") as f:
        return f.read()


def csp_hash(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode() + "'"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cxx", required=True)
    p.add_argument("--probe", action="store_true",
                   help="only say whether the toolchain is there (exit status 0) or not")
    p.add_argument("--source-dir")
    p.add_argument("--generated")
    p.add_argument("--known-version")
    p.add_argument("--fmt-include", default="/usr/include")
    p.add_argument("--work")
    p.add_argument("--out")
    args = p.parse_args()
    if args.probe:
        probe(args.cxx)
        return
    for need in ("source_dir", "generated", "known_version", "work", "out"):
        if getattr(args, need) is None:
            p.error(f"--{need.replace('_', '-')} is needed")

    module = build_wasm(args)
    web = os.path.join(args.source_dir, "tools/network-checker-explain/web")
    with open(os.path.join(web, "page.html"), encoding="utf-8") as f:
        page = f.read()
    with open(os.path.join(web, "page.css"), encoding="utf-8") as f:
        style = f.read()
    with open(os.path.join(web, "page.js"), encoding="utf-8") as f:
        script = f.read()
    # Only this style and this script; the module compiled from bytes; nothing fetched, no
    # form sent, no frame, no base URL.
    csp = ("default-src 'none'; "
           f"script-src {csp_hash(script)} 'wasm-unsafe-eval'; "
           f"style-src {csp_hash(style)}; "
           "img-src 'none'; connect-src 'none'; font-src 'none'; media-src 'none'; "
           "object-src 'none'; frame-src 'none'; worker-src 'none'; manifest-src 'none'; "
           "form-action 'none'; base-uri 'none'; "
           # No string ever becomes markup or script: innerHTML and the like throw.
           "require-trusted-types-for 'script'; trusted-types 'none'")
    for key, value in (("@CSP@", csp), ("@VERSION@", args.known_version),
                       ("@MODULE@", base64.b64encode(module).decode()),
                       ("@STYLE@", style), ("@SCRIPT@", script)):
        if key not in page:
            sys.exit(f"build.py: page.html has no {key}")
        page = page.replace(key, value, 1)
    tmp = args.out + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="\n") as f:
        f.write(page)
    os.replace(tmp, args.out)


if __name__ == "__main__":
    main()
