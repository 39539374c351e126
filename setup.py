"""Builds the Python package tabstore for pip (pyproject.toml, setuptools):

    pip install --no-build-isolation .

The module tabstore._tabstore is compiled together with the library (every lib/*.cpp) and the
store, so that it needs no libtabstore beside it. What CMake compiles them with is read from the
CMake files rather than written again here: the store's sources for this platform and its
definitions from store_objects in store/CMakeLists.txt (with the system probes they depend on,
run as CMake runs them), the library's definitions from tabstore_api in lib/CMakeLists.txt, and
the version from the project() line of the top CMakeLists.txt. CMake's own build of the module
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


# ---- a folder's CMakeLists.txt, read as CMake reads it, for what one target compiles ----


class CMakeCommand:
    def __init__(self, name, args, line):
        self.name = name.lower()
        self.args = args  # (text, quoted)
        self.line = line


def cmake_commands(text):
    """The commands of a CMake file, each with its arguments (quoted or not) and line."""
    commands = []
    i, line, n = 0, 1, len(text)

    def quoted(i):
        """The text of the quoted argument that opens at i, and where it ends."""
        j, value = i + 1, []
        while j < n and text[j] != '"':
            if text[j] == "\\" and j + 1 < n:
                j += 1
            value.append(text[j])
            j += 1
        return "".join(value), j + 1

    while i < n:
        c = text[i]
        if c.isspace():
            line += c == "\n"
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
                if c.isspace():
                    line += c == "\n"
                    i += 1
                elif c == "#":
                    while i < n and text[i] != "\n":
                        i += 1
                elif c == '"':
                    value, end = quoted(i)
                    line += text.count("\n", i, end)
                    args.append((value, True))
                    i = end
                elif c in "()":
                    i += 1
                    if c == ")" and depth == 0:
                        break
                    depth += 1 if c == "(" else -1
                    args.append((c, False))
                else:
                    # An unquoted argument; a quoted part inside it (A="x") keeps its quotes.
                    j = i
                    while j < n and not text[j].isspace() and text[j] not in "()#":
                        j = quoted(j)[1] if text[j] == '"' else j + 1
                    args.append((text[i:j], False))
                    i = j
            commands.append(CMakeCommand(name, args, start))
    return commands


class UnknownValue(Exception):
    """A variable whose value this reader does not know: never set, or set where it could not
    tell whether, or by a command it does not follow."""


class TargetReader:
    """Follows the commands of one folder's CMakeLists.txt that decide what one target compiles:
    set, list(APPEND), if/elseif/else/endif on the platform's variables and the file's own,
    foreach, check_cxx_symbol_exists (run through probe), and the target's add_library,
    target_sources and target_compile_definitions. What decides the target's sources or
    definitions in a way this reader cannot follow fails the build, rather than building other
    than what CMake builds."""

    # Commands that set variables in ways not followed here: what they may set is unknown after.
    UNFOLLOWED = {"string", "file", "math", "list", "get_filename_component", "cmake_path",
                  "execute_process", "find_file", "find_path", "find_library", "find_program",
                  "get_property", "get_target_property", "get_directory_property", "option",
                  "configure_file", "include", "cmake_parse_arguments"}

    def __init__(self, folder, target, probe, variables=None):
        self.folder = Path(folder)
        self.target = target
        self.probe = probe
        self.vars = {"CMAKE_CURRENT_SOURCE_DIR": str(self.folder),
                     "PROJECT_SOURCE_DIR": str(self.folder.parent),
                     "CMAKE_SOURCE_DIR": str(self.folder.parent)}
        self.vars.update(variables or {})
        if sys.platform == "win32":
            self.vars["WIN32"] = "1"
        else:
            self.vars["UNIX"] = "1"
            if sys.platform == "darwin":
                self.vars["APPLE"] = "1"
        self.unknown = set()
        self.sources = None
        self.definitions = []

    def fail(self, command, why):
        name = self.folder.name + "/CMakeLists.txt"
        raise RuntimeError(f"{name} line {command.line}: {why}; setup.py must learn to read it "
                           "as CMake does")

    def expand(self, text):
        def value(match):
            name = match.group(1)
            if name in self.unknown or name not in self.vars:
                raise UnknownValue(name)
            return self.vars[name]

        return re.sub(r"\$\{([A-Za-z0-9_]+)\}", value, text)

    def arguments(self, command):
        out = []
        for text, quoted in command.args:
            text = self.expand(text)
            if quoted:
                out.append(text)
            else:
                out.extend(item for item in text.split(";") if item)
        return out

    def truth(self, word):
        upper = word.upper()
        if upper in TRUE_WORDS or re.fullmatch(r"[1-9][0-9]*", word):
            return True
        if upper in {"", "0", "OFF", "NO", "FALSE", "N", "IGNORE", "NOTFOUND"} or \
                upper.endswith("-NOTFOUND"):
            return False
        if word in self.unknown:
            return None
        return word in self.vars and self.truth(self.vars[word]) is True

    def condition(self, command):
        """True, False, or None where this reader cannot evaluate it: terms (a constant or a
        variable, each maybe after NOT) joined by AND and OR, left to right."""
        try:
            words = self.arguments(command)
        except UnknownValue:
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
        """mode: True where the commands run, None where this reader cannot tell."""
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
                if mode is not False:
                    items = self.items(command)
                    if items is None:
                        # A loop over what this reader does not know: its body runs as far as
                        # it can tell, and fails there only if it touches the target.
                        self.unknown.add(self.items_variable)
                        self.run(body, None)
                        continue
                    for item in items:
                        self.vars[self.items_variable] = item
                        self.run(body, mode)
            elif mode is not False:
                self.command(command, mode)

    def items(self, command):
        """The items a foreach goes over, or None where this reader does not know them."""
        self.items_variable = command.args[0][0] if command.args else ""
        try:
            words = self.arguments(command)
        except UnknownValue:
            return None
        self.items_variable, items = words[0], words[1:]
        if items[:1] != ["IN"]:
            return items
        items, kind = [], None
        for word in words[2:]:
            if word in ("LISTS", "ITEMS"):
                kind = word
            elif kind == "LISTS":
                if word in self.unknown:
                    return None
                items.extend(x for x in self.vars.get(word, "").split(";") if x)
            else:
                items.append(word)
        return items

    def command(self, command, mode):
        name = command.name
        ours = name in ("add_library", "target_sources", "target_compile_definitions") and \
            command.args and command.args[0][0] == self.target
        if name == "list" and command.args and command.args[0][0] == "APPEND":
            name = "list_append"
        if name in ("set", "list_append"):
            variable = self.expand_name(command, command.args[1 if name == "list_append" else 0])
            try:
                args = self.arguments(command)
            except UnknownValue:
                self.unknown.add(variable)
                return
            if mode is None:
                self.unknown.add(variable)
            elif name == "set":
                self.vars[variable] = ";".join(args[1:])
                self.unknown.discard(variable)
            else:
                old = self.vars.get(variable, "")
                self.vars[variable] = ";".join(x for x in [old] + args[2:] if x)
        elif name in self.UNFOLLOWED:
            for text, _ in command.args:
                if text in self.vars:
                    self.unknown.add(text)
        elif name == "check_cxx_symbol_exists" or ours:
            if mode is None:
                self.fail(command, "the condition around it is not one this reader evaluates")
            try:
                args = self.arguments(command)
            except UnknownValue as e:
                self.fail(command, f"${{{e.args[0]}}} is not known here")
            if any("$<" in arg for arg in args):
                self.fail(command, "generator expressions are not read here")
            if name == "check_cxx_symbol_exists":
                symbol, headers, variable = args[0], args[1].split(";"), args[2]
                self.vars[variable] = "1" if self.probe(symbol, headers) else ""
                self.unknown.discard(variable)
            elif name == "add_library":
                self.sources = [a for a in args[1:] if a not in
                                ("STATIC", "SHARED", "MODULE", "OBJECT", "EXCLUDE_FROM_ALL")]
            elif name == "target_sources":
                self.sources += [a for a in args[1:] if a not in ("PRIVATE", "PUBLIC",
                                                                  "INTERFACE")]
            else:
                scope = None
                for arg in args[1:]:
                    if arg in ("PRIVATE", "PUBLIC", "INTERFACE"):
                        scope = arg
                    elif scope != "INTERFACE":
                        self.definitions.append(arg)

    def expand_name(self, command, arg):
        try:
            return self.expand(arg[0])
        except UnknownValue as e:
            self.fail(command, f"${{{e.args[0]}}} is not known here")


def target_plan(root, folder, target, probe, variables=None):
    """What target, defined in folder's CMakeLists.txt, compiles on this platform: its sources
    (relative to root) and definitions, as (name, value or None)."""
    directory = Path(root) / folder
    reader = TargetReader(directory, target, probe, variables)
    reader.run(cmake_commands((directory / "CMakeLists.txt").read_text(encoding="utf-8")))
    if reader.sources is None:
        raise RuntimeError(f"{folder}/CMakeLists.txt defines no {target} library")
    sources = []
    for source in reader.sources:
        path = Path(source) if os.path.isabs(source) else directory / source
        sources.append(Path(os.path.relpath(path, root)).as_posix())
    definitions = [tuple(d.split("=", 1)) if "=" in d else (d, None) for d in reader.definitions]
    return sources, definitions


def store_plan(root, probe):
    """The store's sources and definitions: the store_objects library of store/CMakeLists.txt."""
    return target_plan(root, "store", "store_objects", probe)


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
    # The library's sources are every lib/*.cpp but tests; its definitions are tabstore_api's.
    lib_sources = sorted(p.relative_to(root).as_posix() for p in (root / "lib").glob("*.cpp")
                         if not p.name.endswith("_test.cpp"))
    _, lib_definitions = target_plan(root, "lib", "tabstore_api", probe,
                                     {"PROJECT_VERSION": version})
    return [
        ("store", store_sources, store_definitions),
        ("lib", lib_sources, lib_definitions),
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
