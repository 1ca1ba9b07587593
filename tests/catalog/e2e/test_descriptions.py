# SPDX-License-Identifier: ISC
"""What the catalog tells about each bundle beyond its outcome: the reason a scan did not succeed,
every type's description in the JSON lines, and one entry for a bundle reached by several paths."""

import os
import subprocess
import unittest
from pathlib import Path
from xml.etree import ElementTree

from harness import CATALOG, FIXTURES, PLUGINS, SCANNER, CatalogTestCase, Workspace

# Every fixture the scanner cannot load or use, with the reason code it must be given.
FIXTURE_REASONS = {
    "MissingDependency.vst3": "missing-library",
    "NeedsNewerLibrary.vst3": "missing-symbol-version",
    "NoEntryPoint.vst3": "no-factory",
    "NoFactory.vst3": "plugin-refused",
    "Renamed.vst3": "module-renamed",
    "OtherMachineOnly.vst3": "other-architecture",
    "WindowsOnly.vst3": "windows-only",
    "MacOnly.vst3": "macos-only",
    "OtherMachine.vst3": "wrong-machine",
    "ModuleInfoNotUtf8.vst3": "module-info-rejected",
    "ModuleInfoTooDeep.vst3": "module-info-rejected",
    "ModuleInfoCutShort.vst3": "module-info-rejected",
    "CrashOnLoad.vst3": "crashed",
    "HostileFlood.vst3": "output-too-large",
    "HostileCloseDescriptors.vst3": "output-not-written",
    "not-a-module/Effect.vst3": "not-elf",
    "upper-case/Effect.VST3": "module-missing",
}

COUNTS = {"numInputs", "numOutputs"}
FLAGS = {"isInstrument", "isShell", "hasARAExtension"}


def document_of(bundle):
    """The PLUGIN elements of the scanner's own document for the bundle, as attribute maps."""
    done = subprocess.run([str(SCANNER), str(bundle)], capture_output=True, timeout=60)
    if not done.stdout.startswith(b"<?xml"):
        return []
    return [dict(element.attrib) for element in ElementTree.fromstring(done.stdout.decode("ascii"))]


def as_document_spells_it(plugin):
    """A JSON plugin object turned back into the document's attribute text."""
    spelled = {}
    for name, value in plugin.items():
        if name == "infoUpdateTime":
            continue
        if name in FLAGS:
            spelled[name] = "1" if value else "0"
        else:
            spelled[name] = str(value)
    return spelled


class Reasons(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = work = Workspace(cls.addClassCleanup)
        folder = work.folder()
        for name in FIXTURE_REASONS:
            (folder / name).parent.mkdir(parents=True, exist_ok=True)
            work.copy_fixture(name, (folder / name).parent)
        cls.folder = folder
        cls.run_ = work.run("--json", folder, PLUGINS)
        cls.lines = {line["path"]: line for line in cls.run_.json_lines()}
        work.scans()

    def test_every_fixture_that_does_not_scan_gets_its_reason(self):
        self.assertEqual(self.run_.status, 0, self.run_)
        for name, code in FIXTURE_REASONS.items():
            with self.subTest(bundle=name):
                line = self.lines[str(self.folder / name)]
                self.assertEqual(line["reason"]["code"], code, line)
                self.assertGreater(len(line["reason"]["text"]), 20)

    def test_every_public_plugin_that_does_not_scan_gets_a_reason_naming_what_is_missing(self):
        failed = {path: line for path, line in self.lines.items()
                  if path.startswith(str(PLUGINS)) and line["outcome"] not in ("scanned", "unsupported")}
        for path, line in failed.items():
            with self.subTest(bundle=path):
                self.assertIn("reason", line)
                self.assertNotEqual(line["reason"]["code"], "plugin-refused", line)
        # On a system older than the one they were built for, some zam-plugins lack a library.
        zam_verb = self.lines.get(str(PLUGINS / "ZamVerb.vst3"))
        if zam_verb is not None and zam_verb["outcome"] == "failed-to-load":
            self.assertEqual(zam_verb["reason"]["code"], "missing-library")
            self.assertIn("libzita-convolver.so.4", zam_verb["reason"]["text"])

    def test_the_reasons_are_kept_in_the_catalog_and_shown_in_the_table_of_the_next_run(self):
        table = self.work.run("--all", self.folder).stdout
        row = next(line for line in table.splitlines() if "/Renamed.vst3" in line)
        self.assertRegex(row, r"^unchanged +failed-to-load +0 +\d+\.\d{3} s +/\S+/Renamed\.vst3  module-renamed: .*BeforeRenaming")
        self.assertEqual(self.work.scans(), [])


class Descriptions(CatalogTestCase):
    def test_json_lines_carry_each_types_description_as_the_document_spells_it(self):
        folder = self.work.folder()
        for name in ("ThreeTypes.vst3", "Chatty.vst3", "NoFactory.vst3"):
            self.work.copy_fixture(name, folder)
        for bundle in sorted(PLUGINS.glob("Dragonfly*.vst3"))[:1] + sorted(PLUGINS.glob("again*.vst3"))[:1]:
            (folder / bundle.name).symlink_to(bundle)

        first = self.work.run("--json", folder)
        second = self.work.run("--json", folder)

        self.assertEqual((first.status, second.status), (0, 0))
        for run, examined in ((first, True), (second, False)):
            for line in run.json_lines():
                with self.subTest(bundle=line["path"], examined=examined):
                    self.assertIs(line["examinedNow"], examined)
                    # The time of the scan differs from run to run; the rest is the document's.
                    expected = document_of(Path(line["path"]).resolve())
                    for plugin in expected:
                        plugin["file"] = line["path"]
                        del plugin["infoUpdateTime"]
                    self.assertTrue(all(len(p["infoUpdateTime"]) > 0 for p in line["plugins"]))
                    self.assertEqual([as_document_spells_it(p) for p in line["plugins"]], expected)
                    for plugin in line["plugins"]:
                        self.assertTrue(all(isinstance(plugin[name], int) for name in COUNTS & plugin.keys()))
                        self.assertTrue(all(isinstance(plugin[name], bool) for name in FLAGS & plugin.keys()))
                        self.assertTrue(all(isinstance(plugin[name], str) for name in plugin.keys() - COUNTS - FLAGS))


class Duplicates(CatalogTestCase):
    def test_a_bundle_reached_by_several_paths_is_cataloged_once_under_the_first(self):
        system = self.work.folder("system")
        user = self.work.folder("user")
        bundle = self.work.copy_fixture("ThreeTypes.vst3", system)
        (user / "Linked.vst3").symlink_to(bundle)
        (user / "system").symlink_to(system)

        cases = {
            "a link to a bundle, the link's folder first": ((user, system), [str(user / "Linked.vst3")], 2),
            "a folder given twice": ((system, system), [str(bundle)], 1),
            "a bundle given and its folder": ((bundle, system), [str(bundle)], 1),
        }
        for name, (paths, cataloged, duplicates) in cases.items():
            with self.subTest(case=name):
                json = self.work.run("--json", *paths, output=False)
                table = self.work.run(*paths, output=False)

                self.assertEqual(json.status, 0, json)
                self.assertEqual(list(json.outcomes()), cataloged)
                summary = table.stdout.splitlines()[-1]
                self.assertIn(f"; {duplicates} duplicate path{'s' if duplicates > 1 else ''} of a bundle skipped", summary)


class NoDefaultFolder(unittest.TestCase):
    def test_with_no_path_and_no_default_folder_one_line_says_which_were_searched(self):
        work = Workspace(self.addCleanup)
        home = work.folder("home")
        if any(Path(folder).is_dir() for folder in ("/usr/lib/vst3", "/usr/local/lib/vst3")):
            self.skipTest("this machine has a system VST3 folder")

        run = work.run(output=False, env=dict(os.environ, HOME=str(home)))

        self.assertEqual(run.status, 0, run)
        self.assertEqual(run.stderr, f"velmora-catalog: none of the default VST3 folders is there, so there is nothing "
                                     f"to catalog: searched {home}/.vst3, /usr/lib/vst3, /usr/local/lib/vst3\n")


if __name__ == "__main__":
    unittest.main()
