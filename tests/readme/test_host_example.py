# SPDX-License-Identifier: ISC
"""Builds the README's example host exactly as written there, against this build's JUCE tree and
module, and runs it over fixtures: the example a host developer copies must build and work."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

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


class ReadmeHostExample(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = Path(tempfile.mkdtemp(prefix="velmora-example-host."))
        cls.addClassCleanup(shutil.rmtree, cls.root, ignore_errors=True)
        project = cls.root / "host"
        project.mkdir()
        (project / "CMakeLists.txt").write_text(readme_block("# CMakeLists.txt of the example host"))
        (project / "Main.cpp").write_text(readme_block("// Main.cpp of the example host"))

        build = cls.root / "build"
        run_or_show(["cmake", "-S", project, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                     f"-DJUCE_DIR={JUCE}", f"-DVELMORA_DIR={SOURCE}", f"-DVELMORA_SCANNER={SCANNER}"], timeout=900)
        run_or_show(["cmake", "--build", build], timeout=1500)
        (cls.host,) = build.glob("ExampleHost_artefacts/*/ExampleHost")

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
