# SPDX-License-Identifier: ISC
"""Every public bundle fetched by the bootstrap scans to a well-formed document that matches it."""

import unittest
import xml.etree.ElementTree as ElementTree

import json5

from harness import PLUGINS, document_text, scan

ATTRIBUTE_ORDER = ["name", "descriptiveName", "format", "category", "manufacturer", "version", "file",
                   "uniqueId", "isInstrument", "fileTime", "infoUpdateTime", "numInputs", "numOutputs",
                   "isShell", "hasARAExtension", "uid"]


def scan_document(bundle):
    """Scans the bundle, checks the road a host relies on, and returns the PLUGIN elements."""
    run = scan(str(bundle))
    assert run.status == 0, run
    assert run.stderr == b"", run.stderr
    root = ElementTree.fromstring(document_text(run.stdout))
    assert root.tag == "SCAN_RESULT" and not root.attrib and not (root.text or "").strip()
    return list(root)


class RealPluginTests(unittest.TestCase):
    def bundles(self, pattern):
        found = sorted(PLUGINS.glob(pattern))
        self.assertTrue(found, f"no {pattern} in {PLUGINS}: run scripts/bootstrap")
        return found

    def check_common_form(self, bundle, elements):
        for element in elements:
            self.assertEqual(element.tag, "PLUGIN")
            names = list(element.attrib)
            self.assertEqual(names, [n for n in ATTRIBUTE_ORDER if n in names])
            self.assertEqual(len(names), len(ATTRIBUTE_ORDER) - 1)  # descriptiveName equals the name
            self.assertEqual(element.get("format"), "VST3")
            # The framework names the bundle folder on Linux, on both roads.
            self.assertEqual(element.get("file"), str(bundle))
            self.assertEqual(element.get("isInstrument"), "1" if "Instrument" in element.get("category") else "0")

    def test_module_information_bundles_match_their_moduleinfo(self):
        bundles = [b for b in self.bundles("*.vst3") if (b / "Contents/Resources/moduleinfo.json").exists()]
        self.assertIn("again.vst3", [b.name for b in bundles])
        self.assertIn("mda-vst3.vst3", [b.name for b in bundles])

        for bundle in bundles:
            with self.subTest(bundle.name):
                info = json5.loads((bundle / "Contents/Resources/moduleinfo.json").read_text(encoding="utf-8"))
                classes = [c for c in info["Classes"] if c["Category"] == "Audio Module Class"]
                elements = scan_document(bundle)

                self.check_common_form(bundle, elements)
                self.assertEqual([e.get("name") for e in elements], [c["Name"] for c in classes])
                self.assertEqual([e.get("version") for e in elements], [c["Version"] for c in classes])
                self.assertEqual([e.get("category") for e in elements],
                                 ["|".join(c.get("Sub Categories", [])) for c in classes])
                self.assertEqual({e.get("manufacturer") for e in elements}, {info["Factory Info"]["Vendor"]})
                self.assertEqual({(e.get("numInputs"), e.get("numOutputs")) for e in elements}, {("0", "0")})

    def test_known_bundles_hold_the_expected_number_of_types(self):
        for name, count in [("again.vst3", 2), ("mda-vst3.vst3", 34)]:
            with self.subTest(name):
                self.assertEqual(len(scan_document(PLUGINS / name)), count)

    def test_dragonfly_modules_are_loaded_and_report_their_channels(self):
        for bundle in self.bundles("Dragonfly*.vst3"):
            with self.subTest(bundle.name):
                self.assertFalse((bundle / "Contents/Resources/moduleinfo.json").exists())
                elements = scan_document(bundle)

                self.check_common_form(bundle, elements)
                self.assertEqual(len(elements), 1)
                self.assertTrue(elements[0].get("name").startswith("Dragonfly"))
                self.assertTrue(elements[0].get("manufacturer").startswith("Michael Willis"))
                self.assertEqual((elements[0].get("numInputs"), elements[0].get("numOutputs")), ("2", "2"))


if __name__ == "__main__":
    unittest.main()
