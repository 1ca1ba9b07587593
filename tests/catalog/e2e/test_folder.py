# SPDX-License-Identifier: ISC
"""Catalogs one folder of the public test plug-ins and fixture plug-ins in parallel, and checks the
outcome of every bundle, the table, the JSON lines and the catalog file as a JUCE host reads it."""

import os
import re
import unittest
from pathlib import Path

from harness import PLUGINS, Workspace, ends_with_plugins_leak, process_exists, read_back, scanner_types

MACHINE = os.uname().machine

# Fixture: (outcome, types, signal), scanned with a time limit of 2 seconds.
FIXTURE_OUTCOMES = {
    "ThreeTypes.vst3": ("scanned", 3, None),
    "Chatty.vst3": ("scanned", 1, None),
    "NoFactory.vst3": ("failed-to-load", 0, None),
    "MissingDependency.vst3": ("failed-to-load", 0, None),
    "CrashOnLoad.vst3": ("crashed", 0, "SIGSEGV"),
    "HostileHang.vst3": ("timed-out", 0, None),
    "HostileExit.vst3": ("failed-to-load", 0, None),
    "HostileFlood.vst3": ("bad-output", 0, None),
    "HostileHelper.vst3": ("scanned", 1, None),
    "not-a-module/Effect.vst3": ("failed-to-load", 0, None),
}

TIME_LIMIT = 2


def setUpModule():
    if not os.uname().sysname == "Linux":
        raise unittest.SkipTest("the fixture modules are built as Linux bundles only")


class FolderOfPluginsAndFixtures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = work = Workspace(cls.addClassCleanup)
        cls.folder = folder = work.folder()
        fixtures = folder / "fixtures"
        fixtures.mkdir()
        for name in FIXTURE_OUTCOMES:
            (fixtures / name).parent.mkdir(parents=True, exist_ok=True)
            work.copy_fixture(name, (fixtures / name).parent)
        work.copy_fixture("wrong-extension/Effect.dll", fixtures)

        # A bundle inside a bundle is part of the outer one, which is not entered.
        (fixtures / "nested").mkdir()
        inner = work.copy_fixture("ThreeTypes.vst3", fixtures / "nested") / "Contents" / "Resources"
        inner.mkdir()
        work.copy_fixture("CrashOnLoad.vst3", inner)

        # The public plug-ins are read-only here, so links to them will do.
        public = folder / "public"
        public.mkdir()
        for bundle in sorted(PLUGINS.glob("*.vst3")):
            (public / bundle.name).symlink_to(bundle)

        cls.pid_file = work.root / "helper.pid"
        environment = dict(os.environ, VELMORA_FIXTURE_PIDFILE=str(cls.pid_file))
        cls.first = work.run("--json", "--jobs", "4", folder, timeout=TIME_LIMIT, env=environment)
        cls.first_scans = work.scans()
        cls.second = work.run("--jobs", "4", "--all", folder, timeout=TIME_LIMIT)
        cls.second_scans = work.scans()

    def expected_outcomes(self):
        expected = {str(self.folder / "fixtures" / name): outcome for name, outcome in FIXTURE_OUTCOMES.items()}
        expected[str(self.folder / "fixtures" / "nested" / "ThreeTypes.vst3")] = ("scanned", 3, None)
        for bundle in sorted(PLUGINS.glob("*.vst3")):
            types = len(scanner_types(str(bundle)))
            if ends_with_plugins_leak(str(bundle)):
                outcome = ("bad-output", 0, None)
            else:
                outcome = ("scanned", types, None) if types else ("failed-to-load", 0, None)
            expected[str(self.folder / "public" / bundle.name)] = outcome
        return expected

    def test_every_bundle_gets_its_own_outcome_and_nothing_else_is_listed(self):
        self.assertEqual(self.first.status, 0, self.first)
        self.assertEqual(self.first.outcomes(), self.expected_outcomes())

    def test_each_bundle_was_scanned_once(self):
        self.assertEqual(self.first_scans, sorted(self.expected_outcomes()))

    @property
    def same_types_as(self):
        """The one plug-in installed twice: the bundle searched later names the earlier one."""
        fixtures = self.folder / "fixtures"
        return {str(fixtures / "nested" / "ThreeTypes.vst3"): str(fixtures / "ThreeTypes.vst3")}

    def test_json_lines_hold_exactly_the_documented_members_once_each(self):
        lines = self.first.json_lines()
        self.assertEqual(sorted(line["path"] for line in lines), sorted(self.expected_outcomes()))
        for line in lines:
            failed = line["outcome"] not in ("scanned", "unsupported")
            keys = (["path", "change", "outcome", "types"] + (["signal"] if line["outcome"] == "crashed" else [])
                    + ["seconds", "examinedNow"] + (["reason"] if failed else [])
                    + [key for key in ("warning", "standardError", "sameTypesAs") if key in line] + ["plugins"])
            self.assertEqual(list(line), keys, line)
            self.assertEqual(line["change"], "added", line)
            self.assertIsInstance(line["types"], int)
            self.assertEqual(len(line["plugins"]), line["types"])
            self.assertGreaterEqual(line["seconds"], 0)
            self.assertIs(line["examinedNow"], True)
            for key in ("reason", "warning"):
                if key in line:
                    self.assertEqual(list(line[key]), ["code", "text"], line)
                    self.assertRegex(line[key]["code"], r"^[a-z]+(-[a-z]+)*$")
            # Written as its result came, a line names the earlier bundle when that one's result
            # was in by then; the table of the second run always does.
            self.assertIn(line.get("sameTypesAs"), (None, self.same_types_as.get(line["path"])), line)
            # A warning is for what scanned; the plug-in's own words for what did not.
            self.assertNotIn("warning" if failed else "standardError", line)
        # Seconds to the millisecond, as written: no long tail of binary fractions.
        for text in self.first.stdout.splitlines():
            self.assertRegex(text, r'"seconds":[0-9]+(\.[0-9]{1,3})?,')

    def test_a_hung_plugin_costs_its_time_limit_and_no_more(self):
        hang = {line["path"]: line for line in self.first.json_lines()}[str(self.folder / "fixtures" / "HostileHang.vst3")]
        self.assertGreaterEqual(hang["seconds"], TIME_LIMIT)
        self.assertLess(hang["seconds"], TIME_LIMIT + 1)

    def test_a_helper_the_plugin_detached_does_not_outlive_the_run(self):
        pid = int(self.pid_file.read_text())
        self.assertFalse(process_exists(pid), f"helper {pid} survived the catalog run")

    def test_standard_error_stays_empty_when_a_new_catalog_starts_and_when_it_is_read_back(self):
        self.assertEqual((self.first.stderr, self.second.stderr), ("", ""))

    def test_known_plugin_list_reads_back_every_type_and_blacklists_crashed_and_hung(self):
        listed = read_back(self.work.catalog)
        expected = []
        for path, (outcome, _, _) in self.expected_outcomes().items():
            if outcome == "scanned":
                # The links to the public plug-ins are scanned at their source, once for all tests.
                source = PLUGINS / Path(path).name if Path(path).parent.name == "public" else path
                expected += [(path, name, uid) for _, name, uid in scanner_types(str(source))]
        self.assertEqual(sorted((t["file"], t["name"], t["uid"]) for t in listed["types"]), sorted(expected))
        self.assertEqual(sorted(listed["blacklisted"]),
                         [str(self.folder / "fixtures" / name) for name in ("CrashOnLoad.vst3", "HostileHang.vst3")])

    def test_a_second_run_starts_no_scanner_and_reports_the_same_outcomes_in_a_table(self):
        self.assertEqual(self.second.status, 0, self.second)
        self.assertEqual(self.second_scans, [])

        *rows, summary = self.second.stdout.splitlines()
        header, *rows = rows
        self.assertEqual(header.split(), ["change", "outcome", "types", "time", "path"])
        table = {}
        for row in rows:
            match = re.fullmatch(r"unchanged +(\S+)(?: \((SIG\w+)\))? +(\d+) +(\d+\.\d{3}) s +(/\S+)(?:  ([a-z-]+): .+?)?(?:  warning [a-z-]+: .+?)?(?:  the same plug-in types as (/\S+))?", row)
            self.assertIsNotNone(match, row)
            outcome, signal, types, _, path, reason, same = match.groups()
            table[path] = (outcome, int(types), signal)
            self.assertEqual(same, self.same_types_as.get(path), row)
            self.assertEqual(reason is None, outcome in ("scanned", "unsupported"), row)
        self.assertEqual(list(table), sorted(table))
        self.assertEqual(table, self.expected_outcomes())

        counts = {}
        for outcome, _, _ in table.values():
            counts[outcome] = counts.get(outcome, 0) + 1
        self.assertTrue(summary.startswith(f"{len(table)} bundles: "), summary)
        for outcome, count in counts.items():
            self.assertIn(f"{count} {outcome}", summary)
        self.assertIn(f"; since the last run {len(table)} unchanged; 0 examined now;", summary)


class FolderThatLinksToItself(unittest.TestCase):
    def test_each_bundle_is_found_once_however_many_links_lead_back(self):
        work = Workspace(self.addCleanup)
        folder = work.folder()
        work.copy_fixture("ThreeTypes.vst3", folder)
        for name in ("a", "b", "c"):
            (folder / name).symlink_to(folder)

        run = work.run("--json", folder)

        self.assertEqual(run.status, 0, run)
        self.assertEqual(run.outcomes(), {str(folder / "ThreeTypes.vst3"): ("scanned", 3, None)})


class BundleGivenItself(unittest.TestCase):
    def test_a_bundle_path_is_cataloged_as_that_bundle(self):
        work = Workspace(self.addCleanup)
        bundle = work.copy_fixture("ThreeTypes.vst3", work.folder())

        run = work.run("--json", bundle, output=False)

        self.assertEqual((run.status, run.stderr), (0, ""))
        self.assertEqual(run.outcomes(), {str(bundle): ("scanned", 3, None)})


class DefaultFolders(unittest.TestCase):
    def test_with_no_paths_the_frameworks_default_folders_are_cataloged(self):
        work = Workspace(self.addCleanup)
        home = work.folder("home")
        user_folder = home / ".vst3"
        user_folder.mkdir()
        bundle = work.copy_fixture("ThreeTypes.vst3", user_folder)
        defaults = [str(user_folder), "/usr/lib/vst3", "/usr/local/lib/vst3"]

        run = work.run("--json", output=False, env=dict(os.environ, HOME=str(home)))

        self.assertEqual(run.status, 0, run)
        outcomes = run.outcomes()
        self.assertEqual(outcomes.get(str(bundle)), ("scanned", 3, None))
        # Whatever else the machine has installed, nothing outside those folders is listed.
        self.assertEqual([path for path in outcomes if not any(path.startswith(f + "/") for f in defaults)], [])


if __name__ == "__main__":
    unittest.main()
