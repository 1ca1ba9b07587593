# SPDX-License-Identifier: ISC
"""Runs the catalog again over the same folder: a bundle whose module-information and module files
have not changed is not scanned again, whatever happened to its folder's own time; a changed one
is; a removed one is dropped; failed scans are repeated only when asked. Each run reports the
paths it was given, with each bundle's change since the last run."""

import os
import shutil
import unittest

from harness import CatalogTestCase, read_back

MACHINE = os.uname().machine
BUNDLES = ["Chatty.vst3", "CrashOnLoad.vst3", "ModuleInfoValid.vst3", "NoFactory.vst3", "ThreeTypes.vst3"]


def change_keeping_folder_time(bundle, change):
    """Applies the change inside the bundle, then puts back the times of the bundle's folders, so
    only the files inside tell of it."""
    folders = [bundle] + [path for path in bundle.rglob("*") if path.is_dir()]
    times = {folder: os.stat(folder) for folder in folders}
    change()
    for folder, stat in times.items():
        os.utime(folder, ns=(stat.st_atime_ns, stat.st_mtime_ns))


def later_mtime(path):
    stat = os.stat(path)
    os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns + 5_000_000_000))


def grow_keeping_mtime(path):
    stat = os.stat(path)
    with open(path, "ab") as file:
        file.write(b" ")
    os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns))


def add_module(path):
    (path.parent / "Extra.so").write_bytes(b"not a module")


# (bundle, file inside it, change): each must lead to a scan of that bundle alone.
CHANGES = [
    ("ThreeTypes.vst3", f"Contents/{MACHINE}-linux/ThreeTypes.so", later_mtime),
    ("ThreeTypes.vst3", f"Contents/{MACHINE}-linux/ThreeTypes.so", grow_keeping_mtime),
    ("ThreeTypes.vst3", f"Contents/{MACHINE}-linux/ThreeTypes.so", add_module),
    ("ModuleInfoValid.vst3", "Contents/Resources/moduleinfo.json", later_mtime),
    ("ModuleInfoValid.vst3", "Contents/Resources/moduleinfo.json", grow_keeping_mtime),
]


class IncrementalRun(CatalogTestCase):
    def setUp(self):
        super().setUp()
        self.folder = self.work.folder()
        for name in BUNDLES:
            self.work.copy_fixture(name, self.folder)
        self.first = self.work.run("--json", self.folder)
        self.assertEqual(self.first.status, 0, self.first)
        self.assertEqual(self.work.scans(), [str(self.folder / name) for name in BUNDLES])

    def test_nothing_changed_scans_nothing_and_reports_the_same(self):
        again = self.work.run("--json", self.folder)

        self.assertEqual((again.status, again.stderr), (0, ""))
        self.assertEqual(self.work.scans(), [])
        self.assertEqual(again.outcomes(), self.first.outcomes())
        self.assertEqual(set(again.changes().values()), {"unchanged"})
        self.assertEqual(self.work.scanner_checks(), 0)

    def test_a_change_inside_a_bundle_scans_that_bundle_alone(self):
        for name, inside, change in CHANGES:
            with self.subTest(bundle=name, file=inside, change=change.__name__):
                bundle = self.folder / name
                change_keeping_folder_time(bundle, lambda: change(bundle / inside))

                again = self.work.run("--json", self.folder)

                self.assertEqual(again.status, 0, again)
                self.assertEqual(self.work.scans(), [str(bundle)])
                self.assertEqual(again.outcomes(), self.first.outcomes())
                self.assertEqual(again.changes()[str(bundle)], "updated")

    def test_a_removed_bundle_is_dropped_from_the_report_and_the_catalog(self):
        gone = self.folder / "ThreeTypes.vst3"
        for path in sorted(gone.rglob("*"), reverse=True):
            path.unlink() if not path.is_dir() else path.rmdir()
        gone.rmdir()

        again = self.work.run("--json", self.folder)

        self.assertEqual(self.work.scans(), [])
        expected = self.first.outcomes()
        del expected[str(gone)]
        self.assertEqual(again.outcomes(), expected)
        self.assertEqual(again.json_lines()[-1], {"path": str(gone), "change": "removed", "outcome": "scanned"})
        self.assertNotIn(str(gone), {t["file"] for t in read_back(self.work.catalog)["types"]})

        table = self.work.run(self.folder)
        self.assertNotIn(str(gone), table.stdout)
        self.assertIn("since the last run 4 unchanged;", table.stdout)

    def test_a_new_bundle_is_the_only_one_scanned(self):
        added = self.work.copy_fixture("HostileExit.vst3", self.folder)

        again = self.work.run("--json", self.folder)

        self.assertEqual(self.work.scans(), [str(added)])
        self.assertEqual(again.outcomes()[str(added)], ("failed-to-load", 0, None))
        self.assertEqual(again.changes(), {**{str(self.folder / name): "unchanged" for name in BUNDLES}, str(added): "added"})
        # The line of the bundle examined comes first, as its result does.
        self.assertEqual(again.json_lines()[0]["path"], str(added))

    def test_failed_bundles_are_scanned_again_only_when_asked(self):
        self.work.run("--json", self.folder)
        self.assertEqual(self.work.scans(), [])

        again = self.work.run("--json", "--retry-failed", self.folder)

        self.assertEqual(self.work.scans(), [str(self.folder / "CrashOnLoad.vst3"), str(self.folder / "NoFactory.vst3")])
        self.assertEqual(again.outcomes(), self.first.outcomes())

    def test_a_run_over_another_folder_adds_it_and_keeps_the_rest_as_it_was(self):
        other = self.work.folder("other")
        bundle = self.work.copy_fixture("Chatty.vst3", other)
        before = self.work.catalog.read_text()

        run = self.work.run("--json", other)

        self.assertEqual((run.status, self.work.scans()), (0, [str(bundle)]))
        self.assertEqual(run.outcomes(), {str(bundle): ("scanned", 1, None)})
        after = self.work.catalog.read_text()
        for line in before.splitlines():
            if "<BUNDLE " in line or "<FILE " in line:
                self.assertIn(line, after)

    def test_a_run_over_one_bundle_rescans_it_and_keeps_every_other_entry(self):
        one = self.folder / "ThreeTypes.vst3"
        (one / "Contents/x86_64-linux/ThreeTypes.so").touch()

        run = self.work.run("--json", one)

        self.assertEqual((run.status, self.work.scans()), (0, [str(one)]))
        self.assertEqual(run.outcomes(), {str(one): self.first.outcomes()[str(one)]})
        kept = self.work.run("--json", self.folder)
        self.assertEqual(kept.outcomes(), self.first.outcomes())

        table = self.work.run(one)
        self.assertEqual([line.split()[-1] for line in table.stdout.splitlines()[1:-1]], [str(one)], table.stdout)

    def test_a_bundle_removed_from_a_folder_given_is_dropped_but_one_outside_it_is_kept(self):
        inner = self.work.folder("plugins/inner")
        nested = self.work.copy_fixture("Chatty.vst3", inner)
        self.work.run(self.folder)
        self.work.scans()
        shutil.rmtree(self.folder / "NoFactory.vst3")
        shutil.rmtree(nested)

        run = self.work.run("--json", inner)

        self.assertEqual(run.status, 0, run)
        self.assertEqual(run.changes(), {str(nested): "removed"})
        catalog = self.work.catalog.read_text()
        self.assertNotIn(f'path="{nested}"', catalog)
        self.assertIn(f'path="{self.folder / "NoFactory.vst3"}"', catalog)


class ManyBundlesRun(CatalogTestCase):
    """Enough bundles that their files are stamped on several threads at once; each bundle's
    module-information file has a time of its own, so a stamp taken for the wrong bundle shows."""

    COUNT = 700

    def test_a_change_among_many_bundles_scans_that_bundle_alone(self):
        folder = self.work.folder()
        bundles = [self.work.copy_fixture("ModuleInfoValid.vst3", folder, f"Bundle{i:03}.vst3") for i in range(self.COUNT)]
        for i, bundle in enumerate(bundles):
            os.utime(bundle / "Contents/Resources/moduleinfo.json", ns=(0, (1_700_000_000 + i) * 1_000_000_000))

        first = self.work.run("--json", "--jobs", "4", folder)
        self.assertEqual(first.status, 0, first)
        self.assertEqual(self.work.scans(), sorted(map(str, bundles)))

        changed = [bundles[0], bundles[self.COUNT // 2], bundles[-1]]
        for bundle in changed:
            change_keeping_folder_time(bundle, lambda: later_mtime(bundle / "Contents/Resources/moduleinfo.json"))

        again = self.work.run("--json", "--jobs", "4", folder)

        self.assertEqual(again.status, 0, again)
        self.assertEqual(self.work.scans(), sorted(map(str, changed)))
        self.assertEqual(again.outcomes(), first.outcomes())


if __name__ == "__main__":
    unittest.main()
