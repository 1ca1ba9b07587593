# SPDX-License-Identifier: ISC
"""Scans the fixture plug-ins of tests/fixtures: hand-written modules and plain files, each showing
one way a plug-in loads, fails or misbehaves, and checks exactly what the scanner reports."""

import os
import resource
import signal
import sys
import unittest
import xml.etree.ElementTree as ElementTree
from unittest import mock

from harness import FAILED_TO_LOAD, FIXTURES, UNSUPPORTED, document_text, scan

# The sanitizer build reports a crash itself and exits, instead of dying by the signal.
SANITIZED = bool(os.environ.get("VELMORA_SANITIZED"))


def setUpModule():
    if not sys.platform.startswith("linux"):
        raise unittest.SkipTest("the fixture modules are built as Linux bundles only")


def bundle(name):
    """The path of a fixture bundle, once its module is known to be where a host looks for it."""
    path = FIXTURES / f"{name}.vst3"
    module = path / "Contents" / f"{os.uname().machine}-linux" / f"{name}.so"
    assert module.is_file(), f"fixture module not built: {module}"
    return path


class DocumentTestCase(unittest.TestCase):
    def plugins_in_document(self, run):
        """The attributes of each PLUGIN element, in order, once the run is known to have written
        the document and nothing else."""
        self.assertEqual(run.status, 0, run)
        text = document_text(run.stdout)
        self.assertTrue(text.startswith('<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n<SCAN_RESULT>\r\n'), text)
        self.assertTrue(text.endswith("</SCAN_RESULT>\r\n"), text)

        root = ElementTree.fromstring(text)
        self.assertEqual(root.tag, "SCAN_RESULT")
        self.assertEqual([child.tag for child in root], ["PLUGIN"] * len(root))
        return [dict(plugin.attrib) for plugin in root]

    def assertDescribes(self, plugin, **expected):
        self.assertEqual({key: plugin.get(key) for key in expected}, expected)


class ModuleWithSeveralTypes(DocumentTestCase):
    """One module holding a synth, an effect with a non-ASCII name and a splitter, with a
    controller class listed among them."""

    def test_every_audio_type_is_listed_in_factory_order_with_its_own_buses(self):
        path = bundle("ThreeTypes")
        run = scan(path)

        self.assertEqual(run.stderr, b"")
        plugins = self.plugins_in_document(run)
        self.assertEqual([p["name"] for p in plugins], ["Three Types Synth", "Café & Co", "Three Types Splitter"])

        expected = [
            dict(category="Instrument|Synth", version="1.0.1", isInstrument="1", numInputs="0", numOutputs="2"),
            dict(category="Fx", version="2.0.0", isInstrument="0", numInputs="1", numOutputs="1"),
            dict(category="Fx|Tools", version="3.1.4", isInstrument="0", numInputs="2", numOutputs="6"),
        ]

        for plugin, attributes in zip(plugins, expected):
            with self.subTest(plugin["name"]):
                self.assertDescribes(plugin, format="VST3", manufacturer="Velmora Fixtures", file=str(path),
                                     **attributes)

        self.assertEqual(len({p["uniqueId"] for p in plugins}), 3)

    def test_non_ascii_and_markup_characters_in_a_name_are_escaped(self):
        text = document_text(scan(bundle("ThreeTypes")).stdout)
        self.assertIn(' name="Caf&#233; &amp; Co" ', text)


class ModulesThatCannotBeLoaded(unittest.TestCase):
    def test_each_gives_the_failed_load_line(self):
        for name in ["NoFactory", "MissingDependency"]:
            with self.subTest(name):
                run = scan(bundle(name))
                self.assertEqual((run.status, run.stdout, run.stderr), (0, FAILED_TO_LOAD, b""))


class ModuleWithMissingDependency(DocumentTestCase):
    def test_it_loads_once_the_loader_can_find_its_library(self):
        # Shows that the failed load above is the missing library's doing alone.
        library_folder = str(FIXTURES / "elsewhere")
        with mock.patch.dict(os.environ, {"LD_LIBRARY_PATH": library_folder}):
            run = scan(bundle("MissingDependency"))

        [plugin] = self.plugins_in_document(run)
        self.assertDescribes(plugin, name="Missing Dependency Effect", manufacturer="Velmora Dependency",
                             numInputs="2", numOutputs="2")


class ModuleThatCrashesWhileLoading(unittest.TestCase):
    def setUp(self):
        # No core file from the crash below, wherever the test runs.
        limits = resource.getrlimit(resource.RLIMIT_CORE)
        resource.setrlimit(resource.RLIMIT_CORE, (0, limits[1]))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_CORE, limits)

    def test_the_scan_ends_by_the_crash_and_writes_nothing(self):
        run = scan(bundle("CrashOnLoad"))
        self.assertEqual(run.stdout, b"")

        if SANITIZED:
            self.assertNotEqual(run.status, 0)
            self.assertIn(b"AddressSanitizer", run.stderr)
        else:
            self.assertEqual(run.status, -signal.SIGSEGV, run.stderr)


class ModuleThatPrints(DocumentTestCase):
    """A module that prints to standard output while loaded, queried and unloaded."""

    def test_standard_output_holds_only_the_document(self):
        run = scan(bundle("Chatty"))

        [plugin] = self.plugins_in_document(run)
        self.assertDescribes(plugin, name="Chatty Effect", numInputs="2", numOutputs="3")
        self.assertNotIn(b"chatter", run.stdout)

    def test_what_the_module_prints_goes_to_standard_error(self):
        run = scan(bundle("Chatty"))
        lines = run.stderr.decode().splitlines()

        for stage in ["static initialiser", "ModuleEntry", "getFactoryInfo", "getClassInfo", "initialize",
                      "ModuleExit", "static destructor"]:
            with self.subTest(stage):
                self.assertIn(f"chatter: {stage}", lines)

        self.assertEqual([line for line in lines if not line.startswith("chatter: ")], [])


class FilesThatAreNoBundle(unittest.TestCase):
    def test_each_gives_its_report_line(self):
        cases = [
            # path, status, report line
            (FIXTURES / "wrong-extension" / "Effect.dll", 2, UNSUPPORTED),
            (FIXTURES / "upper-case" / "Effect.VST3", 0, FAILED_TO_LOAD),
            (FIXTURES / "not-a-module" / "Effect.vst3", 0, FAILED_TO_LOAD),
            (str(bundle("ThreeTypes")) + "/", 2, UNSUPPORTED),
        ]

        for path, status, line in cases:
            with self.subTest(str(path)):
                run = scan(path)
                self.assertEqual((run.status, run.stdout, run.stderr), (status, line, b""))


class BundleWithModuleInfo(DocumentTestCase):
    """Two bundles of the same module: one with a valid moduleinfo.json, which the scan reads
    instead of loading code, and one whose moduleinfo.json is cut off, which the scan passes over."""

    def test_the_description_comes_from_module_info_only_when_it_parses(self):
        cases = [
            ("ModuleInfoValid", dict(name="Listed In Module Info", manufacturer="Velmora Module Info",
                                     version="9.9.9", numInputs="0", numOutputs="0")),
            ("ModuleInfoMalformed", dict(name="One Effect", manufacturer="Velmora Fixtures",
                                         version="1.0.0", numInputs="3", numOutputs="5")),
        ]

        for name, expected in cases:
            with self.subTest(name):
                path = bundle(name)
                self.assertTrue((path / "Contents" / "Resources" / "moduleinfo.json").is_file())
                run = scan(path)

                self.assertEqual(run.stderr, b"")
                [plugin] = self.plugins_in_document(run)
                self.assertDescribes(plugin, file=str(path), **expected)


if __name__ == "__main__":
    unittest.main()
