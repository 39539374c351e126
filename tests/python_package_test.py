"""The Python package as pip builds it from pyproject.toml with setuptools, offline: installed from
a copy of the source tree into a folder of its own, the store compiled into its module, then
imported by a fresh interpreter that keeps a row in a new database and reads it back. Also: the
module is built from the sources and definitions CMake builds the store and the library from.

Run by CTest with TABSTORE_SOURCE (the source tree), TABSTORE_BUILD (the CMake build folder, for
its compile_commands.json) and TABSTORE_VERSION (the project's version). Without pip, setuptools
or wheel it reports what is missing and exits 77, which CTest counts as skipped."""

import importlib.util
import json
import os
import shlex
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(os.environ["TABSTORE_SOURCE"])
BUILD = Path(os.environ["TABSTORE_BUILD"])
VERSION = os.environ["TABSTORE_VERSION"]
SKIPPED = 77

# What the fresh interpreter runs: the package from the folder pip installed it in, and nothing
# from the environment (-I) or the system's path before it.
ROUND_TRIP = """
import importlib.metadata, json, os, sys, tempfile
sys.path.insert(0, sys.argv[1])
import tabstore
with tempfile.TemporaryDirectory() as work:
    path = os.path.join(work, "t.db")
    with tabstore.open(path, write=True, create=True) as db:
        db.add_table("t", [("name", str), ("age", float)])
        db.insert("t", ["Ada", 36.0])
    with tabstore.open(path) as db:
        rows = db.select("t")
print(json.dumps({"rows": rows, "tuples": rows == [("Ada", 36.0)], "package": tabstore.__file__,
                  "module": tabstore._tabstore.__file__, "library": tabstore.version,
                  "distribution": importlib.metadata.version("tabstore")}))
"""


def load_setup(root):
    """setup.py as a module (it runs setup() only as a script)."""
    found = importlib.util.spec_from_file_location("tabstore_setup", root / "setup.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def copy_tree(source, destination):
    """The tracked and new files, without what git ignores (build folders); every file but .git
    and build*/ where the tree is no git checkout."""
    try:
        listed = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", "-z"], cwd=source,
                                check=True, capture_output=True).stdout
        names = [n for n in listed.decode("utf-8", "surrogateescape").split("\0") if n]
    except (OSError, subprocess.CalledProcessError):
        names = None
    if names is None:
        shutil.copytree(source, destination, symlinks=True,
                        ignore=lambda folder, _names: [n for n in _names if Path(folder) == source
                                                       and (n == ".git" or n.startswith("build"))])
        return
    for name in names:
        if (source / name).is_file():
            (destination / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source / name, destination / name, follow_symlinks=False)


def files_under(root):
    return {p.relative_to(root).as_posix() for p in root.rglob("*") if not p.is_dir()}


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, check=False, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{shlex.join(map(str, command))} ended with {result.returncode}:\n"
                             f"{result.stdout}\n{result.stderr}")
    return result.stdout


class PipInstall(unittest.TestCase):
    """pip install --no-build-isolation --no-deps --target FOLDER . in a copy of the tree, whose
    build folders of other builds (planted here) must stay out of the wheel."""

    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="tabstore-pip-"))
        cls.tree = cls.work / "src"
        cls.tree.mkdir()
        copy_tree(SOURCE, cls.tree)
        for planted in ("build/dev/CMakeCache.txt", "build/dev/python/tabstore/__init__.py",
                        "build/lib/tabstore/planted.py"):
            (cls.tree / planted).parent.mkdir(parents=True, exist_ok=True)
            (cls.tree / planted).write_text("# not part of the package\n")
        cls.before = files_under(cls.tree)
        cls.target = cls.work / "site"
        environment = dict(os.environ, TABSTORE_WARNINGS_AS_ERRORS="ON",
                           PIP_DISABLE_PIP_VERSION_CHECK="1")
        environment.pop("PYTHONPATH", None)
        cls.pip = run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-deps",
                       "--no-index", "--no-cache-dir", "--root-user-action=ignore", "--target",
                       cls.target, "."], cwd=cls.tree, env=environment)
        module = sorted((cls.target / "tabstore").glob("_tabstore*"))
        cls.module = module[0] if module else None

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def test_a_fresh_interpreter_keeps_a_row_and_reads_it_back(self):
        out = json.loads(run([sys.executable, "-I", "-B", "-c", ROUND_TRIP, self.target],
                             cwd=self.work, env={"PATH": os.environ.get("PATH", "")}))
        self.assertEqual(out["rows"], [["Ada", 36.0]])
        self.assertTrue(out["tuples"])
        self.assertEqual(Path(out["package"]), self.target / "tabstore" / "__init__.py")
        self.assertEqual(Path(out["module"]), self.module)
        # The one version: the project's, as the distribution's and as the library's.
        self.assertEqual(out["distribution"], VERSION)
        self.assertEqual(out["library"], VERSION)

    def test_only_the_package_and_its_metadata_are_installed(self):
        installed = {name for name in files_under(self.target) if "__pycache__" not in name}
        self.assertIsNotNone(self.module)
        expected = {"tabstore/__init__.py", "tabstore/_tabstore.pyi", "tabstore/py.typed",
                    self.module.relative_to(self.target).as_posix()}
        metadata = f"tabstore-{VERSION}.dist-info/"
        self.assertEqual({n for n in installed if not n.startswith(metadata)}, expected)
        record = (self.target / f"tabstore-{VERSION}.dist-info" / "RECORD").read_text()
        self.assertNotIn("planted", record)
        self.assertNotIn("CMakeCache", record)

    def test_the_build_leaves_files_in_the_build_folder_only(self):
        made = files_under(self.tree) - self.before
        self.assertTrue(made, "setuptools kept no build folder at all")
        self.assertEqual({name for name in made if not name.startswith("build/")}, set())
        self.assertTrue(self.before <= files_under(self.tree))

    @unittest.skipUnless(shutil.which("readelf") and shutil.which("nm"), "needs binutils")
    @unittest.skipUnless(sys.platform.startswith("linux"), "an ELF module")
    def test_the_module_needs_no_libtabstore_and_exports_its_entry_point_alone(self):
        dynamic = run(["readelf", "-d", self.module])
        needed = [line.split("[")[1].rstrip("]") for line in dynamic.splitlines()
                  if "(NEEDED)" in line]
        self.assertTrue(needed)
        self.assertEqual([n for n in needed if "tabstore" in n], [])
        exported = [line.split()[-1] for line in
                    run(["nm", "-D", "--defined-only", self.module]).splitlines() if line.strip()]
        self.assertEqual(exported, ["PyInit__tabstore"])

    def test_the_sdist_holds_what_the_build_reads_and_no_build_folder(self):
        dist = self.work / "sdist"
        name = run([sys.executable, "-B", "-c",
                    "import sys, setuptools.build_meta as b; print(b.build_sdist(sys.argv[1]))",
                    dist], cwd=self.tree).strip().splitlines()[-1]
        with tarfile.open(dist / name) as archive:
            prefix = f"tabstore-{VERSION}/"
            members = {m.name[len(prefix):] for m in archive.getmembers() if m.isfile()}
        setup = load_setup(self.tree)
        wanted = {"pyproject.toml", "setup.py", "PKG-INFO", "CMakeLists.txt",
                  "store/CMakeLists.txt", "lib/CMakeLists.txt", "python/tabstore/__init__.py",
                  "python/tabstore/_tabstore.pyi", "python/tabstore/py.typed"}
        for _, sources, _ in setup.plan(self.tree, lambda symbol, headers: True, VERSION):
            wanted.update(sources)
        wanted.update(setup.headers(self.tree))
        self.assertEqual(wanted - members, set())
        self.assertEqual({m for m in members if m.startswith("build")}, set())


class SameBuildAsCMake(unittest.TestCase):
    """setup.py reads what the store is from store/CMakeLists.txt; this compares what it read with
    what CMake compiled in this build folder, source for source and definition for definition."""

    def test_sources_definitions_and_warnings_are_cmakes(self):
        commands = BUILD / "compile_commands.json"
        if not commands.exists():
            self.skipTest(f"{commands} is not there (CMAKE_EXPORT_COMPILE_COMMANDS)")
        cmake = {"store": {}, "lib": {}}
        flags = set()
        for entry in json.loads(commands.read_text()):
            words = shlex.split(entry["command"])
            output = words[words.index("-o") + 1]
            group = ("store" if "/store_objects.dir/" in output else
                     "lib" if "/tabstore_api.dir/" in output else None)
            if group:
                source = Path(entry["file"]).resolve().relative_to(SOURCE.resolve()).as_posix()
                cmake[group][source] = sorted(w[2:] for w in words if w.startswith("-D"))
                flags.update(w for w in words if w.startswith("-W") and w != "-Werror")
        setup = load_setup(SOURCE)
        # The probes as CMake ran them: with its compiler.
        compiler = shlex.split(json.loads(commands.read_text())[0]["command"])[:1]
        ours = {}
        for group, sources, definitions in setup.plan(SOURCE, setup.symbol_probe(compiler),
                                                      VERSION):
            spelled = sorted(n if v is None else f"{n}={v}" for n, v in definitions)
            ours[group] = {source: spelled for source in sources}
        self.assertEqual(ours["store"], cmake["store"])
        self.assertEqual(ours["lib"], cmake["lib"])
        clang = "clang" in run(compiler + ["--version"])
        self.assertEqual(flags - set(setup.compile_flags(clang, False)), set())


class CMakeListsReading(unittest.TestCase):
    """setup.py's reading of store/CMakeLists.txt and lib/CMakeLists.txt, over changes to
    today's files: what it can follow gives CMake's answer; what it cannot stops the build, never
    guesses."""

    def test_the_librarys_definitions_are_tabstore_apis(self):
        setup = load_setup(SOURCE)
        text = (SOURCE / "lib" / "CMakeLists.txt").read_text()
        anchor = "target_link_libraries(tabstore_api"
        self.assertIn(anchor, text)
        with tempfile.TemporaryDirectory() as root:
            (Path(root) / "lib").mkdir()
            (Path(root) / "lib" / "CMakeLists.txt").write_text(text.replace(
                anchor, "target_compile_definitions(tabstore_api PRIVATE TABSTORE_X=\"${PROJECT_"
                "VERSION}\")\n" + anchor))
            _, definitions = setup.target_plan(Path(root), "lib", "tabstore_api", None,
                                               {"PROJECT_VERSION": "9.8.7"})
        self.assertEqual(definitions, [("TABSTORE_BUILDING_LIBRARY", None),
                                       ("TABSTORE_LIBRARY_VERSION", '"9.8.7"'),
                                       ("TABSTORE_X", '"9.8.7"')])

    def test_changes_it_follows_and_changes_it_refuses(self):
        setup = load_setup(SOURCE)
        text = (SOURCE / "store" / "CMakeLists.txt").read_text()
        head = "set(STORE_SOURCES\n"
        features = "target_compile_definitions(store_objects PRIVATE ${STORE_FEATURES})"
        posix = "else()\n  set(PLATFORM_SOURCES"
        cases = [
            # (what is changed, the change, a source that must be built or None, a definition
            # that must be given or None, the error's words or None)
            ("a source given to store_objects later", text + "\ntarget_sources(store_objects "
             "PRIVATE more.cpp)\n", "store/more.cpp", None, None),
            ("another platform's elseif passed over", text.replace(posix, "elseif(APPLE)\n  set("
             "PLATFORM_SOURCES platform_mac.cpp)\n" + posix), "store/platform_posix.cpp", None,
             None),
            ("a definition beside the probes' (and an interface one, not the target's own)",
             text.replace(features, features + "\ntarget_compile_definitions(store_objects "
                          "PRIVATE TABSTORE_X=2 INTERFACE TABSTORE_Y)"), None, "TABSTORE_X=2",
             None),
            ("a source under a condition not evaluated here", text.replace(
                head, 'if(CMAKE_SYSTEM_NAME STREQUAL "Linux")\n  set(EXTRA x.cpp)\nendif()\n'
                + head + "  ${EXTRA}\n"), None, None, "is not known here"),
            ("a probe under a condition not evaluated here", text.replace(
                "if(NOT WIN32)", "if(DEFINED ENV{X})"), None, None,
             "not one this reader evaluates"),
            ("a source list changed by a command not followed here", text.replace(
                "# What the POSIX", "string(APPEND STORE_SOURCES \";x.cpp\")\n# What the POSIX"),
             None, None, "is not known here"),
            ("a generator expression", text.replace(features, features.replace(
                ")", " $<$<CONFIG:Debug>:TABSTORE_DEBUG>)")), None, None, "generator expressions"),
            ("a loop over a list not known here, around nothing that is built", text.replace(
                head, "set(L ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})\nforeach(x IN LISTS L)\n"
                "  message(STATUS ${x})\nendforeach()\n" + head), "store/select.cpp", None, None),
            ("a loop over a list not known here that gives the target a source", text +
             "\nset(L ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})\nforeach(x IN LISTS L)\n"
             "  target_sources(store_objects PRIVATE ${x})\nendforeach()\n", None, None,
             "not one this reader evaluates"),
            ("a condition not evaluated around nothing that is built", text.replace(
                head, "if(FOO STREQUAL bar)\n  message(STATUS foo)\nendif()\n" + head),
             "store/select.cpp", None, None),
        ]
        for what, changed, source, definition, error in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                (Path(root) / "store").mkdir()
                (Path(root) / "store" / "CMakeLists.txt").write_text(changed)
                # Every symbol but statx found: its definition must be left out.
                probe = lambda symbol, headers: symbol != "statx"  # noqa: E731
                if error:
                    with self.assertRaisesRegex(RuntimeError, error):
                        setup.store_plan(Path(root), probe)
                    continue
                sources, definitions = setup.store_plan(Path(root), probe)
                spelled = [n if v is None else f"{n}={v}" for n, v in definitions]
                self.assertIn("store/platform_fill.cpp", sources)
                self.assertNotIn("store/platform_windows.cpp", sources)
                self.assertNotIn("store/platform_mac.cpp", sources)
                self.assertIn("TABSTORE_HAVE_MALLOPT", spelled)
                self.assertNotIn("TABSTORE_HAVE_STATX", spelled)
                self.assertNotIn("TABSTORE_Y", spelled)
                if source:
                    self.assertIn(source, sources)
                if definition:
                    self.assertIn(definition, spelled)


if __name__ == "__main__":
    missing = [name for name in ("pip", "setuptools", "wheel")
               if importlib.util.find_spec(name) is None]
    if missing:
        print(f"skipped: {sys.executable} has no {', '.join(missing)} to build the package with "
              f"(apt-get install {' '.join('python3-' + name for name in missing)})")
        sys.exit(SKIPPED)
    unittest.main()
