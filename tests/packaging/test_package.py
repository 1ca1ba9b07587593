# SPDX-License-Identifier: ISC
"""Checks the Debian package that scripts/package made, as CI does after building it: its control
fields and contents, then its programs run from an unpacked root over the test plug-ins, and a
host configured against that root with find_package (Velmora CONFIG). Also runs the scripts from
another folder than the clone's top one.

  VELMORA_DEB=build-package/packages/velmora_..._amd64.deb python3 -m unittest -v test_package
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "standin"))
from test_imports import check_imports  # noqa: E402 (the build's own check of what the programs import)
DEB = Path(os.environ["VELMORA_DEB"]).resolve()
PLUGINS = ROOT / ".cache" / "plugins" / "usr" / "lib" / "vst3"
JUCE = ROOT / ".cache" / "juce"

EXPECTED_FILES = [
    "usr/bin/velmora",
    "usr/bin/velmora-catalog",
    "usr/share/man/man1/velmora.1.gz",
    "usr/share/man/man1/velmora-catalog.1.gz",
    "usr/share/bash-completion/completions/velmora-catalog",
    "usr/share/velmora/modules/velmora_host/velmora_host.h",
    "usr/share/velmora/modules/velmora_host/velmora_host.cpp",
    "usr/lib/cmake/Velmora/VelmoraConfig.cmake",
    "usr/lib/cmake/Velmora/VelmoraConfigVersion.cmake",
    "usr/share/doc/velmora/copyright",
    "usr/share/doc/velmora/changelog.Debian.gz",
]


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(Velmora VERSION (\S+)", text).group(1)


def os_release():
    lines = Path("/etc/os-release").read_text().splitlines()
    return {key: value.strip('"') for key, _, value in (line.partition("=") for line in lines)}


def package_version():
    """The version a package built on this machine carries: 1.0.0-1~deb12 on Debian 12."""
    release = os_release()
    system = "deb" if release["ID"] == "debian" else release["ID"]
    return f"{project_version()}-1~{system}{release['VERSION_ID']}"


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = Path(tempfile.mkdtemp(prefix="velmora-package."))
        cls.addClassCleanup(shutil.rmtree, cls.root, ignore_errors=True)
        subprocess.run(["dpkg-deb", "-x", DEB, cls.root], check=True)

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", DEB, name], capture_output=True, text=True, check=True).stdout.strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "velmora")
        self.assertEqual(self.field("Version"), package_version())
        self.assertEqual(self.field("Section"), "sound")
        self.assertIn("libc6", self.field("Depends"))
        self.assertEqual(DEB.name, f"velmora_{package_version()}_{self.field('Architecture')}.deb")

    def test_contents_are_what_the_readme_lists_and_the_programs_are_stripped(self):
        for name in EXPECTED_FILES:
            self.assertTrue((self.root / name).is_file(), name)
        for program in ("velmora", "velmora-catalog"):
            sections = subprocess.run(["readelf", "-S", self.root / "usr/bin" / program], capture_output=True,
                                      text=True, check=True).stdout
            self.assertNotIn(".symtab", sections, program)
        self.assertIn("Files: *", (self.root / "usr/share/doc/velmora/copyright").read_text())

    def test_the_programs_load_only_the_c_library_and_libm(self):
        for program in ("velmora", "velmora-catalog"):
            with self.subTest(program):
                check_imports(self, self.root / "usr/bin" / program, lean=True)

    def test_the_installed_catalog_runs_the_installed_scanner_over_the_test_plugins(self):
        catalog = self.root / "usr/bin/velmora-catalog"
        version = subprocess.run([catalog, "--version"], capture_output=True, text=True, check=True).stdout
        self.assertTrue(version.startswith(f"velmora-catalog {project_version()} "), version)

        # Started by name, as a user does: it finds the scanner beside itself, not in the working folder.
        done = subprocess.run(["velmora-catalog", "--json", PLUGINS], capture_output=True, text=True, timeout=300, cwd="/",
                              env=dict(os.environ, PATH=f"{self.root / 'usr/bin'}:{os.environ['PATH']}"))
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = [json.loads(line) for line in done.stdout.splitlines()]
        self.assertEqual(len(lines), len(list(PLUGINS.glob("*.vst3"))))
        self.assertGreater(sum(line["outcome"] == "scanned" for line in lines), 30)
        self.assertTrue(all("reason" in line for line in lines if line["outcome"] != "scanned"))

    def test_a_host_finds_the_module_and_the_scanner_with_find_package(self):
        host = self.root / "host"
        host.mkdir()
        (host / "CMakeLists.txt").write_text(f"""
cmake_minimum_required(VERSION 3.22)
project(PackagedHost VERSION 1.0.0 LANGUAGES C CXX)
find_package(Velmora {project_version()} CONFIG REQUIRED)
add_subdirectory("{JUCE}" juce EXCLUDE_FROM_ALL)
juce_add_module("${{VELMORA_HOST_MODULE_DIR}}")
juce_add_console_app(PackagedHost)
target_sources(PackagedHost PRIVATE Main.cpp)
target_compile_definitions(PackagedHost PRIVATE JUCE_PLUGINHOST_VST3=1 JUCE_WEB_BROWSER=0 JUCE_USE_CURL=0
    VELMORA_SCANNER="${{VELMORA_SCANNER}}")
target_link_libraries(PackagedHost PRIVATE velmora_host juce::juce_audio_processors)
file(WRITE "${{CMAKE_BINARY_DIR}}/found.txt" "${{VELMORA_HOST_MODULE_DIR}}\\n${{VELMORA_SCANNER}}\\n")
""")
        (host / "Main.cpp").write_text("#include <velmora_host/velmora_host.h>\nint main() { return 0; }\n")
        build = self.root / "host-build"
        done = subprocess.run(["cmake", "-S", host, "-B", build, "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={self.root / 'usr'}"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=900)
        self.assertEqual(done.returncode, 0, done.stdout[-4000:])
        module, scanner = (build / "found.txt").read_text().splitlines()
        self.assertEqual(Path(module), self.root / "usr/share/velmora/modules/velmora_host")
        self.assertEqual(Path(scanner), self.root / "usr/bin/velmora")


class ScriptsFromAnotherFolder(unittest.TestCase):
    def test_scan_and_catalog_work_from_any_folder(self):
        elsewhere = Path(tempfile.mkdtemp(prefix="velmora-elsewhere."))
        self.addCleanup(shutil.rmtree, elsewhere, ignore_errors=True)

        scan = subprocess.run([ROOT / "scripts/scan"], cwd=elsewhere, capture_output=True, timeout=900)
        self.assertEqual(scan.returncode, 0, scan.stderr[-3000:])
        self.assertTrue(scan.stdout.startswith(b"<?xml"), scan.stdout[:200])

        catalog = subprocess.run([ROOT / "scripts/catalog", "--json", PLUGINS / "again.vst3"], cwd=elsewhere,
                                 capture_output=True, timeout=900)
        self.assertEqual(catalog.returncode, 0, catalog.stderr[-3000:])
        self.assertEqual(json.loads(catalog.stdout)["outcome"], "scanned")


if __name__ == "__main__":
    unittest.main()
