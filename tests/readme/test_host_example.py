# SPDX-License-Identifier: ISC
"""Builds the README's example host exactly as written there, against this build's JUCE tree and
module, and runs it over fixtures: the example a host developer copies must build and work.

The host is built in a folder that outlives the run (VELMORA_EXAMPLE_HOST, in the test build), so
that a run with nothing changed only checks it is up to date: its sources are rewritten only when
the README's blocks change, and a folder configured otherwise is made anew."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

EXAMPLE = Path(os.environ["VELMORA_EXAMPLE_HOST"])
SOURCE = Path(os.environ["VELMORA_SOURCE"])
JUCE = Path(os.environ["VELMORA_JUCE_DIR"])
SCANNER = Path(os.environ["VELMORA"])
FIXTURES = Path(os.environ["VELMORA_FIXTURES"])
CATALOG = Path(os.environ["VELMORA_CATALOG"])


def readme_block(first_line):
    """The fenced code block of the README whose first line is the one given."""
    text = (SOURCE / "README.md").read_text()
    for block in re.findall(r"^```[a-z]*\n(.*?)^```$", text, flags=re.S | re.M):
        if block.splitlines()[0] == first_line:
            return block
    raise AssertionError(f"the README has no block starting with {first_line!r}")


def run_or_show(command, timeout):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=timeout)
    if done.returncode != 0:
        raise AssertionError(f"{command} failed with {done.returncode}:\n{done.stdout[-6000:]}")


def write_if_changed(path, text):
    """Writes the file unless it already holds the text, so its build is not made out of date."""
    if not path.is_file() or path.read_text() != text:
        path.write_text(text)


def build_example_host():
    """Builds the README's host in EXAMPLE and returns the program."""
    project = EXAMPLE / "host"
    project.mkdir(parents=True, exist_ok=True)
    write_if_changed(project / "CMakeLists.txt", readme_block("# CMakeLists.txt of the example host"))
    write_if_changed(project / "Main.cpp", readme_block("// Main.cpp of the example host"))

    build = EXAMPLE / "build"
    configure = ["cmake", "-S", str(project), "-B", str(build), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                 f"-DJUCE_DIR={JUCE}", f"-DVELMORA_DIR={SOURCE}", f"-DVELMORA_SCANNER={SCANNER}"]
    # The framework's helper tool is built once per folder, from the tree it was first given.
    stamp, configured = "\n".join(configure), EXAMPLE / "configured-with"
    if not ((build / "build.ninja").is_file() and configured.is_file() and configured.read_text() == stamp):
        shutil.rmtree(build, ignore_errors=True)
        configured.unlink(missing_ok=True)
        run_or_show(configure, timeout=900)
        configured.write_text(stamp)
    run_or_show(["cmake", "--build", build], timeout=1500)
    (host,) = build.glob("ExampleHost_artefacts/*/ExampleHost")
    return host


class ReadmeHostExample(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = build_example_host()
        cls.root = Path(tempfile.mkdtemp(prefix="velmora-example-host."))
        cls.addClassCleanup(shutil.rmtree, cls.root, ignore_errors=True)
        cls.plugins = cls.root / "plugins"
        cls.plugins.mkdir()
        for name in ("ThreeTypes.vst3", "MissingDependency.vst3", "Renamed.vst3"):
            shutil.copytree(FIXTURES / name, cls.plugins / name, symlinks=False)

    def test_it_lists_the_types_found_and_the_reason_for_each_failure(self):
        done = subprocess.run([self.host, self.plugins], capture_output=True, text=True, timeout=120)

        self.assertEqual(done.returncode, 0, done)
        lines = done.stdout.splitlines()
        self.assertEqual(sum(" in " + str(self.plugins / "ThreeTypes.vst3") in line for line in lines), 3, lines)
        self.assertIn(f"{self.plugins}/MissingDependency.vst3: missing-library: ", done.stdout)
        self.assertIn(f"{self.plugins}/Renamed.vst3: module-renamed: ", done.stdout)

    def test_it_loads_a_catalog_through_the_guarded_reader(self):
        catalog = self.root / "catalog.xml"
        subprocess.run([CATALOG, "--scanner", SCANNER, "--output", catalog, self.plugins], check=True,
                       capture_output=True, timeout=120)

        done = subprocess.run([self.host, self.plugins, catalog], capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done)
        self.assertEqual(done.stdout.splitlines()[-1], "3 types cataloged")

        catalog.write_text("<KNOWNPLUGINS>" * 10)
        refused = subprocess.run([self.host, self.plugins, catalog], capture_output=True, text=True, timeout=120)
        self.assertEqual(refused.returncode, 1)
        self.assertNotEqual(refused.stderr, "")


if __name__ == "__main__":
    unittest.main()
