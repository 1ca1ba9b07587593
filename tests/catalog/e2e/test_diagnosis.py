# SPDX-License-Identifier: ISC
"""Why a bundle failed to load, found the hostile way: bundles built here with cc and patched, each
of which once made the search for the reason run the bundle's code, believe its lines, wait on it,
take gigabytes, or name the wrong cause. Each is cataloged with --json; the reason's code, the
time the run took, the peak memory of the catalog and marker files that a bundle's code would
write are checked. The reasons found are also held against the system's own ldd on every
fixture and public plug-in."""

import os
import platform
import re
import resource
import shutil
import stat
import subprocess
import textwrap
import time
import unittest
from pathlib import Path

from harness import FIXTURES, PLUGINS, Workspace

MACHINE_FOLDER = f"Contents/{platform.machine()}-linux"
ELF_HEADER_PHOFF, ELF_HEADER_PHNUM = 32, 56


def compile_library(source, output, *options):
    """cc's shared library of C source, with the linker options given."""
    c_file = output.with_suffix(".c")
    c_file.write_text(textwrap.dedent(source))
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(output), str(c_file), *options], check=True, capture_output=True)
    c_file.unlink()
    return output


def bundle_folder(root, name):
    """NAME.vst3 and its module folder, made; returns the module's path."""
    folder = root / f"{name}.vst3" / MACHINE_FOLDER
    folder.mkdir(parents=True)
    return folder / f"{name}.so"


FACTORY = "void* GetPluginFactory (void) { return 0; }\n"


def needed_names(module):
    """The module's needed names, read with readelf (a tool that only reads)."""
    done = subprocess.run(["readelf", "-dW", str(module)], capture_output=True, check=True)
    return re.findall(rb"\(NEEDED\)\s+Shared library: \[(.*)\]", done.stdout)


def peak_memory_of_children_kib():
    return resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss


class HostileBundles(unittest.TestCase):
    """Each bundle in a folder of its own, cataloged alone."""

    def setUp(self):
        self.work = Workspace(self.addCleanup)
        self.root = self.work.folder("built")

    def reason_of(self, bundle, timeout=5):
        started = time.monotonic()
        run = self.work.run("--json", bundle, output=False, timeout=timeout)
        elapsed = time.monotonic() - started
        lines = run.json_lines()
        self.assertEqual(len(lines), 1, run.stdout + run.stderr)
        return lines[0], elapsed

    def library(self, name, soname=None, source="int velmora_dependency (void) { return 1; }\n"):
        return compile_library(source, self.root / name, f"-Wl,-soname,{soname or name}")

    def test_a_modules_audit_libraries_never_run(self):
        marker = self.root / "audit-ran"
        audit = compile_library(f"""
            #include <stdio.h>
            static void mark (void) {{ FILE* f = fopen ("{marker}", "a"); if (f) fclose (f); }}
            __attribute__((constructor)) static void loaded (void) {{ mark(); }}
            unsigned la_version (unsigned version) {{ mark(); return version; }}
            """, self.root / "libaudit.so")
        gone = self.library("libvelmoragone.so")
        module = bundle_folder(self.work.folder(), "Audited")
        compile_library(FACTORY + "int velmora_dependency (void); int use (void) { return velmora_dependency(); }\n", module,
                        str(gone), f"-Wl,--audit,{audit}", f"-Wl,--depaudit,{audit}")
        gone.unlink()

        line, _ = self.reason_of(module.parents[2])

        self.assertEqual(line["reason"]["code"], "missing-library", line)
        self.assertIn("libvelmoragone.so", line["reason"]["text"])
        self.assertFalse(marker.exists(), "the module's audit library ran")

    def test_needed_names_are_named_as_they_are_and_plant_nothing(self):
        planted = b"libz.so.1\nGLIBC_9.99 of /etc/passwd\n"
        not_utf8 = b"lib\xe9t\xe9.so"
        first = self.library("libvelmoraaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.so")
        second = self.library("libvelmorabbbbbbbb.so", source="int velmora_other (void) { return 2; }\n")
        module = bundle_folder(self.work.folder(), "Planted")
        compile_library(FACTORY + "int velmora_dependency (void); int velmora_other (void);"
                        " int use (void) { return velmora_dependency() + velmora_other(); }\n", module, str(first), str(second),
                        "-Wl,--no-as-needed")
        data = module.read_bytes()
        data = data.replace(b"libvelmoraaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.so", planted.ljust(len(first.name), b"x"))
        data = data.replace(b"libvelmorabbbbbbbb.so", not_utf8.ljust(len(second.name), b"x"))
        module.write_bytes(data)
        self.assertEqual(len(needed_names(module)), 2)

        line, _ = self.reason_of(module.parents[2])
        text = line["reason"]["text"]

        self.assertEqual(line["reason"]["code"], "missing-library", line)
        self.assertIn("libz.so.1\\x0aGLIBC_9.99 of /etc/passwd\\x0a", text)
        self.assertIn("lib\\xe9t\\xe9.so", text)
        self.assertNotIn("\n", text)

    def test_a_library_that_is_a_fifo_is_never_waited_on(self):
        gone = self.library("libvelmoragone.so")
        fifo = self.library("libvelmorafifo.so", source="int velmora_other (void) { return 2; }\n")
        module = bundle_folder(self.work.folder(), "Fifo")
        compile_library(FACTORY + "int velmora_dependency (void); int velmora_other (void);"
                        " int use (void) { return velmora_dependency() + velmora_other(); }\n", module, str(gone), str(fifo),
                        "-Wl,--no-as-needed", "-Wl,-rpath,$ORIGIN")
        gone.unlink()
        fifo.unlink()
        os.mkfifo(module.parent / "libvelmorafifo.so")

        line, elapsed = self.reason_of(module.parents[2], timeout=3)

        self.assertEqual(line["reason"]["code"], "missing-library", line)
        self.assertIn("libvelmoragone.so", line["reason"]["text"])
        self.assertLess(elapsed, 2.0)

    def test_a_damaged_library_is_named_with_where_it_is(self):
        short = self.library("libvelmorashort.so")
        module = bundle_folder(self.work.folder(), "DamagedLibrary")
        compile_library(FACTORY + "int velmora_dependency (void); int use (void) { return velmora_dependency(); }\n", module,
                        str(short), "-Wl,-rpath,$ORIGIN")
        (module.parent / "libvelmorashort.so").write_bytes(short.read_bytes()[:10])

        line, _ = self.reason_of(module.parents[2])

        self.assertEqual(line["reason"]["code"], "library-damaged", line)
        self.assertIn(str(module.parent / "libvelmorashort.so"), line["reason"]["text"])

    def test_a_library_that_lacks_a_symbol_the_module_uses_is_named_with_the_symbol(self):
        full = self.library("libvelmoralacking.so", source="int velmora_kept (void) { return 1; } int velmora_dropped (void) { return 2; }\n")
        module = bundle_folder(self.work.folder(), "LacksSymbol")
        compile_library(FACTORY + "int velmora_kept (void); int velmora_dropped (void);"
                        " int use (void) { return velmora_kept() + velmora_dropped(); }\n", module, str(full), "-Wl,-rpath,$ORIGIN")
        compile_library("int velmora_kept (void) { return 1; }\n", module.parent / "libvelmoralacking.so", "-Wl,-soname,libvelmoralacking.so")

        line, _ = self.reason_of(module.parents[2])

        self.assertEqual(line["reason"]["code"], "missing-symbol", line)
        self.assertIn("velmora_dropped", line["reason"]["text"])
        self.assertNotIn("velmora_kept", line["reason"]["text"])
        self.assertIn("libvelmoralacking.so", line["reason"]["text"])

    def test_a_module_cut_short_or_without_segments_is_called_damaged_also_when_the_scan_crashed(self):
        source = FIXTURES / "ThreeTypes.vst3"
        whole = (source / MACHINE_FOLDER / "ThreeTypes.so").read_bytes()
        program_headers = int.from_bytes(whole[ELF_HEADER_PHOFF:ELF_HEADER_PHOFF + 8], "little")
        count = int.from_bytes(whole[ELF_HEADER_PHNUM:ELF_HEADER_PHNUM + 2], "little")
        no_segments = bytearray(whole)
        loaded_end = 0
        for i in range(count):
            at = program_headers + i * 56
            if no_segments[at:at + 4] == b"\x01\0\0\0":
                no_segments[at:at + 4] = b"\0\0\0\0"
                offset, size = int.from_bytes(whole[at + 8:at + 16], "little"), int.from_bytes(whole[at + 32:at + 40], "little")
                loaded_end = max(loaded_end, offset + size)

        # Half of what its segments span, not of the file: what follows them (symbols for a
        # debugger) is never mapped.
        for name, data in (("at 4 KiB", whole[:4096]), ("at half its segments", whole[:loaded_end // 2]), ("with no loadable segment", bytes(no_segments))):
            with self.subTest(name):
                folder = self.work.folder(f"cut-{name.replace(' ', '-')}")
                bundle = shutil.copytree(source, folder / "ThreeTypes.vst3")
                (bundle / MACHINE_FOLDER / "ThreeTypes.so").write_bytes(data)

                line, _ = self.reason_of(bundle)

                self.assertIn(line["outcome"], ("crashed", "failed-to-load"), line)
                self.assertEqual(line["reason"]["code"], "module-damaged", line)

    def test_a_place_the_scanner_passes_over_is_passed_over_by_the_reason_too(self):
        bundle = self.work.copy_fixture("MissingDependency.vst3", self.work.folder())
        (bundle / "Contents" / "Resources").write_text("not a folder")

        line, _ = self.reason_of(bundle)

        self.assertEqual(line["reason"]["code"], "missing-library", line)

    def test_a_module_folder_holding_only_a_library_is_not_called_renamed(self):
        module = bundle_folder(self.work.folder(), "OnlyHelper")
        self.library("libhelper.so").rename(module.parent / "libhelper.so")

        line, _ = self.reason_of(module.parents[2])

        self.assertEqual(line["reason"]["code"], "module-missing", line)

    def test_a_huge_sparse_module_claiming_millions_of_sections_costs_little(self):
        bundle = self.work.copy_fixture("NoFactory.vst3", self.work.folder())
        module = bundle / MACHINE_FOLDER / "NoFactory.so"
        size = 1024 * 1024 * 1024 - 4096
        with open(module, "r+b") as file:
            # Extended section numbering: e_shnum 0, and section header 0 holds 16.7 million.
            section_headers = size - 64
            file.seek(0x28)
            file.write(section_headers.to_bytes(8, "little"))
            file.seek(0x3c)
            file.write((0).to_bytes(2, "little") + (0xffff).to_bytes(2, "little"))
            file.seek(section_headers + 0x20)
            file.write((16_700_000).to_bytes(8, "little"))
            file.truncate(size)

        before = peak_memory_of_children_kib()
        line, elapsed = self.reason_of(bundle, timeout=1)

        self.assertEqual(line["reason"]["code"], "plugin-refused", line)
        self.assertLess(elapsed, 2.0)
        self.assertLess(max(before, peak_memory_of_children_kib()), 256 * 1024)

    def test_a_reason_naming_a_thousand_libraries_stays_under_4_kib(self):
        lib_folder = self.work.folder("many")
        template = compile_library("int velmora_many (void) { return 1; }\n", lib_folder / "libvm0000.so", "-Wl,-soname,libvm0000.so")
        data = template.read_bytes()
        for i in range(1, 1000):
            (lib_folder / f"libvm{i:04}.so").write_bytes(data.replace(b"libvm0000.so", f"libvm{i:04}.so".encode()))
        module = bundle_folder(self.work.folder(), "ManyLibraries")
        compile_library(FACTORY, module, "-Wl,--no-as-needed", f"-L{lib_folder}", *(f"-l:libvm{i:04}.so" for i in range(1000)))
        shutil.rmtree(lib_folder)
        self.assertGreaterEqual(len(needed_names(module)), 1000)

        line, elapsed = self.reason_of(module.parents[2])

        self.assertEqual(line["reason"]["code"], "missing-library", line)
        self.assertLessEqual(len(line["reason"]["text"].encode()), 4096)
        self.assertIn("libvm0000.so", line["reason"]["text"])
        self.assertRegex(line["reason"]["text"], r"and \d+ more")


MODULE_INFO = (FIXTURES / "ModuleInfoValid.vst3" / "Contents" / "Resources" / "moduleinfo.json").read_bytes()


def with_module_information(module):
    """Gives the bundle of a module built here the fixtures' module-information file."""
    resources = module.parents[2] / "Contents" / "Resources"
    resources.mkdir(parents=True, exist_ok=True)
    (resources / "moduleinfo.json").write_bytes(MODULE_INFO)
    return module.parents[2]


class ScannedWithoutLoading(unittest.TestCase):
    """Bundles that scan from their module-information file, whose module is then examined as the
    reason for a failed load is, without running anything of it."""

    def setUp(self):
        self.work = Workspace(self.addCleanup)
        self.root = self.work.folder("built")

    def line_of(self, bundle, timeout=5):
        started = time.monotonic()
        run = self.work.run("--json", bundle, output=False, timeout=timeout)
        elapsed = time.monotonic() - started
        lines = run.json_lines()
        self.assertEqual(len(lines), 1, run.stdout + run.stderr)
        self.assertEqual(lines[0]["outcome"], "scanned", lines[0])
        return lines[0], elapsed

    def test_a_module_that_would_not_load_is_a_warning_and_its_audit_library_never_runs(self):
        marker = self.root / "audit-ran"
        audit = compile_library(f"""
            #include <stdio.h>
            static void mark (void) {{ FILE* f = fopen ("{marker}", "a"); if (f) fclose (f); }}
            __attribute__((constructor)) static void loaded (void) {{ mark(); }}
            unsigned la_version (unsigned version) {{ mark(); return version; }}
            """, self.root / "libaudit.so")
        gone = compile_library("int velmora_dependency (void) { return 1; }\n", self.root / "libvelmoragone.so", "-Wl,-soname,libvelmoragone.so")
        module = bundle_folder(self.work.folder(), "AuditedInfo")
        compile_library(FACTORY + "int velmora_dependency (void); int use (void) { return velmora_dependency(); }\n", module,
                        str(gone), f"-Wl,--audit,{audit}", f"-Wl,--depaudit,{audit}")
        gone.unlink()

        line, _ = self.line_of(with_module_information(module))

        self.assertEqual(line["warning"]["code"], "missing-library", line)
        self.assertIn("libvelmoragone.so", line["warning"]["text"])
        self.assertNotIn("reason", line)
        self.assertFalse(marker.exists(), "the module's audit library ran")

    def test_a_library_that_is_a_fifo_is_named_without_waiting_on_it(self):
        fifo = compile_library("int velmora_other (void) { return 2; }\n", self.root / "libvelmorafifo.so", "-Wl,-soname,libvelmorafifo.so")
        module = bundle_folder(self.work.folder(), "FifoInfo")
        compile_library(FACTORY + "int velmora_other (void); int use (void) { return velmora_other(); }\n", module, str(fifo),
                        "-Wl,-rpath,$ORIGIN")
        os.mkfifo(module.parent / "libvelmorafifo.so")

        line, elapsed = self.line_of(with_module_information(module), timeout=3)

        self.assertEqual(line["warning"]["code"], "library-damaged", line)
        self.assertIn("not a regular file", line["warning"]["text"])
        self.assertLess(elapsed, 2.0)

    def test_a_module_that_would_load_gives_no_warning(self):
        module = bundle_folder(self.work.folder(), "LoadsInfo")
        compile_library(FACTORY, module)

        line, _ = self.line_of(with_module_information(module))

        self.assertNotIn("warning", line)


class StandardError(unittest.TestCase):
    def test_what_a_plug_in_says_before_it_refuses_comes_with_the_reason(self):
        work = Workspace(self.addCleanup)
        module = bundle_folder(work.folder(), "Talks")
        compile_library("""
            #include <stdio.h>
            #include <string.h>
            void* GetPluginFactory (void)
            {
                static char noise[100000];
                memset (noise, 'n', sizeof noise);
                fwrite (noise, 1, sizeof noise, stderr);
                fputs ("\\nTalks: the licence server did not answer\\n", stderr);
                return 0;
            }
            """, module)

        run = work.run("--json", module.parents[2], output=False, timeout=5)
        (line,) = run.json_lines()

        self.assertEqual(line["outcome"], "failed-to-load", line)
        self.assertEqual(line["reason"]["code"], "plugin-refused", line)
        # The last 4 KiB: the noise before the words, cut.
        self.assertRegex(line["standardError"], r"^n{4000,}\nTalks: the licence server did not answer\n$")
        self.assertEqual(len(line["standardError"].encode()), 4096)


def ldd_missing(module):
    """What the system's ldd finds missing for a module: library names and symbol versions. Run
    only over the fixtures built here and the public plug-ins, none of which has an audit library."""
    done = subprocess.run(["ldd", str(module)], capture_output=True, text=True, errors="replace", timeout=60)
    text = done.stdout + done.stderr
    libraries = set(re.findall(r"^\s*(\S+) => not found", text, re.M))
    versions = set(re.findall(r"version `([^']+)' not found", text))
    return libraries, versions


def ldd_missing_libraries(module, environment=None):
    done = subprocess.run(["ldd", str(module)], capture_output=True, text=True, errors="replace", timeout=60, env=environment)
    return set(re.findall(r"^\s*(\S+) => not found", done.stdout + done.stderr, re.M))


def named_missing(line):
    """The libraries a missing-library reason names; none for any other reason."""
    if line["reason"]["code"] != "missing-library":
        return set()
    return set(re.match(r"it needs (.*?), which (?:is|are) not installed", line["reason"]["text"]).group(1).split(", "))


USES_A = FACTORY + "int velmora_a (void); int use (void) { return velmora_a(); }\n"
A_USES_B = "int velmora_b (void); int velmora_a (void) { return velmora_b(); }\n"
B = "int velmora_b (void) { return 2; }\n"


class SearchRules(unittest.TestCase):
    """Each rule of the loader's search, on a bundle laid out for it, held against ldd's verdict."""

    def setUp(self):
        self.work = Workspace(self.addCleanup)

    def lay_out(self, name, module_options, libraries):
        """A bundle NAME whose module uses velmora_a from libvelmoraa.so; libraries maps a folder
        below the module's folder (or an absolute one) to what it holds: "a" (libvelmoraa.so using
        libvelmorab.so), "b" (libvelmorab.so) or "a-other" (libvelmoraa.so patched for another machine)."""
        module = bundle_folder(self.work.folder(), name)
        build = self.work.folder(f"build-{name}")
        b = compile_library(B, build / "libvelmorab.so", "-Wl,-soname,libvelmorab.so")
        a = compile_library(A_USES_B, build / "libvelmoraa.so", "-Wl,-soname,libvelmoraa.so", str(b))
        compile_library(USES_A, module, str(a), *module_options)
        for folder, kinds in libraries.items():
            target = Path(folder) if Path(folder).is_absolute() else module.parent / folder
            target.mkdir(parents=True, exist_ok=True)
            for kind in kinds:
                if kind == "b":
                    shutil.copy2(b, target)
                elif kind == "a":
                    shutil.copy2(a, target)
                else:
                    data = bytearray(a.read_bytes())
                    data[18:20] = (183 if data[18] == 62 else 62).to_bytes(2, "little")
                    (target / "libvelmoraa.so").write_bytes(bytes(data))
        return module

    def test_each_rule_finds_what_the_loader_finds(self):
        elsewhere = self.work.folder("elsewhere")
        cases = [
            ("RunPathOrigin", ["-Wl,-rpath,$ORIGIN/../lib", "-Wl,--enable-new-dtags"], {"../lib": "ab"}, None),
            ("RunPathNotForDependencies", ["-Wl,-rpath,$ORIGIN/lib", "-Wl,--enable-new-dtags"], {"lib": "ab"}, None),
            ("RPathForDependencies", ["-Wl,-rpath,$ORIGIN/lib", "-Wl,--disable-new-dtags"], {"lib": "ab"}, None),
            ("LibAndPlatform", ["-Wl,-rpath,$ORIGIN/$LIB:$ORIGIN/$PLATFORM", "-Wl,--disable-new-dtags"],
             {f"lib/{platform.machine()}-linux-gnu": "a", platform.machine(): "b"}, None),
            ("LibraryPath", [], {str(elsewhere): "ab"}, {"LD_LIBRARY_PATH": str(elsewhere)}),
            ("NoLibraryPath", [], {str(elsewhere): "ab"}, None),
            ("OtherMachinePassedOver", ["-Wl,-rpath,$ORIGIN:$ORIGIN/lib", "-Wl,--disable-new-dtags"], {".": ["a-other"], "lib": "b"}, None),
            ("HardwareCapabilities", ["-Wl,-rpath,$ORIGIN", "-Wl,--disable-new-dtags"], {"glibc-hwcaps/x86-64-v2": "ab"}, None),
        ]

        for name, options, libraries, environment in cases:
            with self.subTest(name):
                module = self.lay_out(name, options, libraries)
                env = dict(os.environ, **(environment or {}))
                run = self.work.run("--json", module.parents[2], output=False, timeout=10, env=env)
                line = run.json_lines()[0]
                self.assertEqual(named_missing(line), ldd_missing_libraries(module, env), line)


class AgreesWithTheSystemsLoader(unittest.TestCase):
    def test_every_bundle_names_what_ldd_finds_missing(self):
        work = Workspace(self.addCleanup)
        folder = work.folder()
        # The fixtures that hang or crash only wait out their time limit here.
        for bundle in FIXTURES.glob("*.vst3"):
            if not bundle.name.startswith(("Hostile", "CrashOnLoad")):
                work.copy_fixture(bundle.name, folder)
        run = work.run("--json", folder, PLUGINS, output=False, timeout=30)
        checked = 0

        for line in run.json_lines():
            if line["outcome"] != "failed-to-load":
                continue
            bundle = Path(line["path"])
            module = bundle / MACHINE_FOLDER / (bundle.stem + ".so")
            if not module.is_file() or line["reason"]["code"] in ("module-info-rejected", "module-damaged", "no-factory", "not-elf", "wrong-machine"):
                continue
            libraries, versions = ldd_missing(module)
            text = line["reason"]["text"]
            with self.subTest(bundle.name):
                checked += 1
                for name in libraries | versions:
                    self.assertIn(name, text, line)
                if not libraries and not versions:
                    self.assertNotIn(line["reason"]["code"], ("missing-library", "missing-symbol-version"), line)
                if libraries:
                    self.assertEqual(line["reason"]["code"], "missing-library", line)
                    named = set(re.match(r"it needs (.*?), which (?:is|are) not installed", text).group(1).split(", "))
                    self.assertEqual(named, libraries, line)

        self.assertGreater(checked, 0)


if __name__ == "__main__":
    unittest.main()
