"""Builds the Python package tabstore for pip (pyproject.toml, setuptools):

    pip install --no-build-isolation .

The module tabstore._tabstore is compiled together with the library (lib/*.cpp) and the store, so
that it needs no libtabstore beside it. What makes up the store is read from store/CMakeLists.txt
(the sources of store_objects for this platform, its definitions, and the system probes those
depend on, run here as CMake runs them), and the version from the project() line of the top
CMakeLists.txt, so that neither is written twice. CMake's own build of the module
(python/CMakeLists.txt) links the shared library instead.

TABSTORE_WARNINGS_AS_ERRORS=ON in the environment makes a compiler warning fail the build.
"""

import os
import re
import subprocess
import sys
import sysconfig
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(os.path.abspath(__file__)).parent
# setuptools' build folder and its metadata, under the build folder the presets use (ignored by
# git), rather than ./build/lib.* beside them and python/tabstore.egg-info in the sources.
BUILD_BASE = "build/setuptools"
MODULE = "tabstore._tabstore"
TRUE_WORDS = {"1", "ON", "YES", "TRUE", "Y"}


def project_version(root=ROOT):
    """The x.y.z of project(tabstore VERSION x.y.z ...) in the top CMakeLists.txt."""
    text = (Path(root) / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"^\s*project\s*\(\s*tabstore\s+VERSION\s+([0-9]+(?:\.[0-9]+){0,3})[\s)]",
                      text, re.MULTILINE | re.IGNORECASE)
    if not match:
        raise RuntimeError("CMakeLists.txt has no project(tabstore VERSION x.y.z) line")
    return match.group(1)


# ---- store/CMakeLists.txt, read as CMake reads it, for the commands that choose what is built ----


class CMakeCommand:
    def __init__(self, name, args, line):
        self.name = name.lower()
        self.args = args  # (text, quoted)
        self.line = line


def cmake_commands(text):
    """The commands of a CMake file, each with its arguments (quoted or not) and line."""
    commands = []
    i, line, n = 0, 1, len(text)
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
        elif c.isspace():
            i += 1
        elif c == "#":
            while i < n and text[i] != "\n":
                i += 1
        else:
            match = re.compile(r"([A-Za-z_][A-Za-z0-9_]*)\s*\(").match(text, i)
            if not match:
                raise RuntimeError(f"line {line}: not a command CMake would read")
            name, start, i = match.group(1), line, match.end()
            args, depth = [], 0
            while True:
                if i >= n:
                    raise RuntimeError(f"line {start}: {name}( is never closed")
                c = text[i]
                if c == "\n":
                    line += 1
                    i += 1
                elif c.isspace():
                    i += 1
                elif c == "#":
                    while i < n and text[i] != "\n":
                        i += 1
                elif c == '"':
                    j, value = i + 1, []
                    while text[j] != '"':
                        if text[j] == "\\":
                            j += 1
                        value.append(text[j])
                        line += text[j] == "\n"
                        j += 1
                    args.append(("".join(value), True))
                    i = j + 1
                elif c == "(":
                    depth += 1
                    args.append(("(", False))
                    i += 1
                elif c == ")":
                    i += 1
                    if depth == 0:
                        break
                    depth -= 1
                    args.append((")", False))
                else:
                    match = re.compile(r'[^\s()#"]+').match(text, i)
                    args.append((match.group(0), False))
                    i = match.end()
            commands.append(CMakeCommand(name, args, start))
    return commands


class UnknownBranch(Exception):
    pass


class StoreReader:
    """Follows the commands of store/CMakeLists.txt that decide what the store_objects library
    compiles: set, list(APPEND), if/elseif/else/endif on the platform's variables and on variables
    of this file, foreach, check_cxx_symbol_exists (run through probe), and add_library,
    target_sources and target_compile_definitions of store_objects. A command that decides what
    is compiled under a condition this reader cannot evaluate fails the build, rather than
    building something else than CMake builds."""

    TARGET = "store_objects"

    def __init__(self, store_dir, probe):
        self.store_dir = Path(store_dir)
        self.probe = probe
        self.vars = {"CMAKE_CURRENT_SOURCE_DIR": str(self.store_dir),
                     "PROJECT_SOURCE_DIR": str(self.store_dir.parent),
                     "CMAKE_SOURCE_DIR": str(self.store_dir.parent)}
        if sys.platform == "win32":
            self.vars["WIN32"] = "1"
        else:
            self.vars["UNIX"] = "1"
            if sys.platform == "darwin":
                self.vars["APPLE"] = "1"
        self.unknown = set()  # variables set where this reader could not tell whether they were
        self.sources = None
        self.definitions = []

    def fail(self, command, why):
        raise RuntimeError(f"store/CMakeLists.txt line {command.line}: {why}; setup.py must learn "
                           "to read it as CMake does")

    def expand(self, command, text):
        def value(match):
            name = match.group(1)
            if name in self.unknown:
                raise UnknownBranch(name)
            if name not in self.vars:
                self.fail(command, f"${{{name}}} is not set here")
            return self.vars[name]

        return re.sub(r"\$\{([A-Za-z0-9_]+)\}", value, text)

    def arguments(self, command):
        out = []
        for text, quoted in command.args:
            text = self.expand(command, text)
            if quoted:
                out.append(text)
            else:
                out.extend(item for item in text.split(";") if item)
        return out

    def truth(self, word):
        if word.upper() in TRUE_WORDS or re.fullmatch(r"[1-9][0-9]*", word):
            return True
        if word.upper() in {"", "0", "OFF", "NO", "FALSE", "N", "IGNORE", "NOTFOUND"} or \
                word.upper().endswith("-NOTFOUND"):
            return False
        if word in self.unknown:
            return None
        return word in self.vars and self.truth(self.vars[word]) is True

    def condition(self, command):
        """True, False, or None where this reader cannot evaluate it: terms (a constant or a
        variable, each maybe after NOT) joined by AND and OR, left to right."""
        try:
            words = self.arguments(command)
        except UnknownBranch:
            return None
        result, joiner, i = None, None, 0
        while True:
            negate = False
            while i < len(words) and words[i] == "NOT":
                negate, i = not negate, i + 1
            # Anything else (parentheses, DEFINED, STREQUAL, ...) is not evaluated here.
            if i >= len(words) or words[i] in ("(", ")", "AND", "OR") or \
                    i + 1 < len(words) and words[i + 1] not in ("AND", "OR"):
                return None
            term = self.truth(words[i])
            term = term if term is None or not negate else not term
            if joiner is None:
                result = term
            elif joiner == "AND":
                result = self.both(result, term)
            else:
                result = True if True in (result, term) else \
                    (None if None in (result, term) else False)
            if i + 1 == len(words):
                return result
            joiner, i = words[i + 1], i + 2

    @staticmethod
    def both(a, b):
        if a is False or b is False:
            return False
        return None if a is None or b is None else True

    def run(self, commands, mode=True):
        i, stack = 0, []  # per open if: [mode outside it, whether a branch was taken]
        while i < len(commands):
            command = commands[i]
            name = command.name
            i += 1
            if name == "if":
                taken = self.condition(command) if mode is not False else False
                stack.append([mode, taken])
                mode = self.both(mode, taken)
            elif name in ("elseif", "else"):
                outer, taken = stack[-1]
                if outer is False or taken is True:
                    mode = False
                    continue
                this = self.condition(command) if name == "elseif" else True
                branch = this if taken is False else (False if this is False else None)
                stack[-1][1] = True if branch is True else (None if None in (taken, branch)
                                                            else False)
                mode = self.both(outer, branch)
            elif name == "endif":
                mode = stack.pop()[0]
            elif name == "foreach":
                depth, end = 1, i
                while depth:
                    if end >= len(commands):
                        self.fail(command, "foreach( is never closed")
                    depth += {"foreach": 1, "endforeach": -1}.get(commands[end].name, 0)
                    end += 1
                body, i = commands[i:end - 1], end
                if mode is False:
                    continue
                words = self.arguments(command)
                variable, items = words[0], words[1:]
                if items[:1] == ["IN"]:
                    items, kind = [], None
                    for word in words[2:]:
                        if word in ("LISTS", "ITEMS"):
                            kind = word
                        elif kind == "LISTS":
                            items.extend(x for x in self.vars.get(word, "").split(";") if x)
                        else:
                            items.append(word)
                for item in items:
                    self.vars[variable] = item
                    self.run(body, mode)
            elif mode is not False:
                try:
                    self.command(command, mode)
                except UnknownBranch as e:
                    self.fail(command, f"${{{e.args[0]}}} may or may not be set here")

    def command(self, command, mode):
        name = command.name
        relevant = name in ("set", "list", "check_cxx_symbol_exists") or (
            name in ("add_library", "target_sources", "target_compile_definitions") and
            command.args and command.args[0][0] == self.TARGET)
        if not relevant:
            return
        args = self.arguments(command)
        if mode is None:
            if name in ("set", "list", "check_cxx_symbol_exists"):
                self.unknown.add(args[2] if name == "check_cxx_symbol_exists" else args[1]
                                 if name == "list" else args[0])
                return
            self.fail(command, "the condition around it is not one this reader evaluates")
        if any("$<" in arg for arg in args):
            self.fail(command, "generator expressions are not read here")
        if name == "set":
            self.vars[args[0]] = ";".join(args[1:])
            self.unknown.discard(args[0])
        elif name == "list":
            if args[0] != "APPEND":
                self.fail(command, f"list({args[0]}) is not read here")
            old = self.vars.get(args[1], "")
            self.vars[args[1]] = ";".join(x for x in [old] + args[2:] if x)
        elif name == "check_cxx_symbol_exists":
            symbol, headers, variable = args[0], args[1].split(";"), args[2]
            self.vars[variable] = "1" if self.probe(symbol, headers) else ""
        elif name == "add_library":
            self.sources = [a for a in args[1:] if a not in
                            ("STATIC", "SHARED", "MODULE", "OBJECT", "EXCLUDE_FROM_ALL")]
        elif name == "target_sources":
            self.sources += [a for a in args[1:] if a not in ("PRIVATE", "PUBLIC", "INTERFACE")]
        elif name == "target_compile_definitions":
            scope = None
            for arg in args[1:]:
                if arg in ("PRIVATE", "PUBLIC", "INTERFACE"):
                    scope = arg
                elif scope != "INTERFACE":
                    self.definitions.append(arg)


def store_plan(root, probe):
    """The store_objects library of store/CMakeLists.txt on this platform: its sources (relative
    to root) and definitions, as (name, value or None)."""
    store = Path(root) / "store"
    reader = StoreReader(store, probe)
    reader.run(cmake_commands((store / "CMakeLists.txt").read_text(encoding="utf-8")))
    if reader.sources is None:
        raise RuntimeError("store/CMakeLists.txt defines no store_objects library")
    sources = []
    for source in reader.sources:
        path = Path(source) if os.path.isabs(source) else store / source
        sources.append(Path(os.path.relpath(path, root)).as_posix())
    definitions = [tuple(d.split("=", 1)) if "=" in d else (d, None) for d in reader.definitions]
    return sources, definitions


def symbol_probe(compiler):
    """check_cxx_symbol_exists as CMake runs it: the program CMake writes, compiled and linked
    as C++20 by compiler (the command and its flags, as a list)."""

    def probe(symbol, headers):
        source = "/* */\n" + "".join(f"#include <{h}>\n" for h in headers)
        check = f"return ((int*)(&{symbol}))[argc];"
        if re.fullmatch(r"[a-zA-Z_][a-zA-Z0-9_]*", symbol):
            check = f"\n#ifndef {symbol}\n  {check}\n#else\n  (void)argc;\n  return 0;\n#endif"
        else:
            check = f"\n  {check}"
        source += f"\nint main(int argc, char** argv)\n{{\n  (void)argv;{check}\n}}"
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "probe.cpp")
            with open(path, "w", encoding="utf-8") as f:
                f.write(source)
            result = subprocess.run(
                list(compiler) + ["-std=c++20", path, "-o", os.path.join(work, "probe")],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        return result.returncode == 0

    return probe


def plan(root, probe, version):
    """What the module is compiled from, in groups of the same definitions, as CMake compiles
    each: the store (store_objects), the library's C API (tabstore_api: every lib/*.cpp), and the
    module, which uses the library as the static library's users do."""
    root = Path(root)
    store_sources, store_definitions = store_plan(root, probe)
    lib_sources = sorted(p.relative_to(root).as_posix() for p in (root / "lib").glob("*.cpp")
                         if not p.name.endswith("_test.cpp"))
    return [
        ("store", store_sources, store_definitions),
        ("lib", lib_sources,
         [("TABSTORE_BUILDING_LIBRARY", None), ("TABSTORE_LIBRARY_VERSION", f'"{version}"')]),
        ("module", ["python/module.cpp"], [("TABSTORE_STATIC_LIBRARY", None)]),
    ]


def headers(root=ROOT):
    """The headers the sources may include, so that a change to one rebuilds."""
    root = Path(root)
    found = []
    for pattern in ("store/*.h", "lib/*.h", "include/tabstore/*.h"):
        found += sorted(p.relative_to(root).as_posix() for p in root.glob(pattern))
    return found


def pybind11_include():
    """The folder that holds pybind11/pybind11.h, or None where it is one the compiler searches
    by itself (Debian's pybind11-dev puts it in /usr/include)."""
    try:
        import pybind11  # python3-pybind11 or a pybind11 on the path
        candidates = [pybind11.get_include()]
    except ImportError:
        candidates = []
    for folder in candidates + ["/usr/local/include", "/usr/include"]:
        if os.path.exists(os.path.join(folder, "pybind11", "pybind11.h")):
            return None if folder in ("/usr/local/include", "/usr/include") else folder
    raise RuntimeError("pybind11's headers were not found: apt-get install pybind11-dev")


def compile_flags(clang, werror):
    """The flags the CMake build gives the store and the library (store_objects, tabstore_api,
    with tabstore_warnings), at -O2."""
    flags = ["-std=c++20", "-O2", "-fvisibility=hidden", "-fvisibility-inlines-hidden", "-pthread",
             "-Wall", "-Wextra", "-Wpedantic", "-Wshadow", "-Wconversion", "-Wsign-conversion",
             "-Wdate-time"]
    if not clang:
        # GCC 12 reports std::string concatenation at -O3 as overlapping memcpy (GCC bug 105651).
        flags.append("-Wno-restrict")
    return flags + (["-Werror"] if werror else [])


def warnings_as_errors():
    return os.environ.get("TABSTORE_WARNINGS_AS_ERRORS", "").upper() in TRUE_WORDS


def main():
    from setuptools import Extension, setup
    from setuptools.command.build_ext import build_ext
    from setuptools.command.sdist import sdist

    class BuildExt(build_ext):
        """Compiles each group of the plan with its definitions, the sources in parallel, and
        links them into the module."""

        def build_extension(self, ext):
            if ext.name != MODULE:
                return super().build_extension(ext)
            if self.compiler.compiler_type not in ("unix", "mingw32", "cygwin"):
                raise RuntimeError("setup.py builds the module with GCC or Clang only, not with "
                                   f"{self.compiler.compiler_type}")
            compiler = list(self.compiler.compiler_so)
            version = self.distribution.get_version()
            groups = plan(ROOT, symbol_probe(compiler), version)
            clang = b"clang" in subprocess.run(compiler[:1] + ["--version"], check=False,
                                               capture_output=True).stdout
            system = [d for d in {sysconfig.get_paths()["include"],
                                  sysconfig.get_paths()["platinclude"], pybind11_include()} if d]
            preargs = [arg for d in sorted(system) for arg in ("-isystem", d)]
            flags = compile_flags(clang, warnings_as_errors())
            includes = [str(ROOT), str(ROOT / "include")]
            # The module first: pybind11 makes it the longest to compile by far.
            jobs = [(source, definitions) for _, sources, definitions in reversed(groups)
                    for source in sources]
            os.makedirs(self.build_temp, exist_ok=True)

            def compile_one(job):
                source, definitions = job
                return self.compiler.compile(
                    [source], output_dir=self.build_temp, macros=list(definitions),
                    include_dirs=includes, extra_preargs=preargs, extra_postargs=flags,
                    depends=ext.depends)[0]

            with ThreadPoolExecutor(self.parallel or os.cpu_count() or 1) as pool:
                objects = list(pool.map(compile_one, jobs))

            link = ["-pthread"]
            if sys.platform.startswith("linux"):
                # The module exports its entry point alone: the library's C API and the store's
                # symbols stay inside it, whatever else the process has loaded.
                script = os.path.join(self.build_temp, "_tabstore.map")
                with open(script, "w", encoding="utf-8") as f:
                    f.write("{\n  global: PyInit__tabstore;\n  local: *;\n};\n")
                link.append("-Wl,--version-script=" + script)
            libraries = ["advapi32"] if sys.platform == "win32" else []
            self.compiler.link_shared_object(
                objects, self.get_ext_fullpath(ext.name), libraries=libraries,
                extra_postargs=link, target_lang="c++", build_temp=self.build_temp)

    class SDist(sdist):
        """The source distribution without the build folder, where setuptools keeps the
        package's metadata (BUILD_BASE); the sdist's PKG-INFO is written apart from it."""

        def make_release_tree(self, base_dir, files):
            inside = BUILD_BASE.split("/")[0] + "/"
            kept = [f for f in files if not Path(f).as_posix().startswith(inside)]
            super().make_release_tree(base_dir, kept)

    os.chdir(ROOT)
    os.makedirs(BUILD_BASE, exist_ok=True)
    setup(
        version=project_version(),
        packages=["tabstore"],
        package_dir={"": "python"},
        package_data={"tabstore": ["_tabstore.pyi", "py.typed"]},
        # The sources are chosen when the module is built (BuildExt); the sdist takes them from
        # MANIFEST.in.
        ext_modules=[Extension(MODULE, sources=["python/module.cpp"], depends=headers(),
                               language="c++")],
        cmdclass={"build_ext": BuildExt, "sdist": SDist},
        options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
        zip_safe=False,
    )


if __name__ == "__main__":
    main()
