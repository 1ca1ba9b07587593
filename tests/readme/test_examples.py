# SPDX-License-Identifier: ISC
"""The examples of output in the README and the manual pages are what the programs print now, and
the manual pages read at 80 columns break no word, and no literal at its hyphens.

An example follows a marker naming the commands that make it, which run here over the test plug-ins
laid out as the examples show them (FOLDERS), in an empty folder of their own:
  README.md   <!-- example: COMMAND [&& COMMAND...] --> then a fenced block, the whole standard output
              of the last command; or then a code span, the start of one of its lines
  man/*.scd   a line "; example: COMMAND [&& COMMAND...]" (scdoc's comment), then a line whose first
              bold span is the start of one of its lines
In an example "..." stands for any text, across lines. The times of files and scans and the JUCE
version are masked. A failing example is printed as it reads now, ready to paste.
"""

import gzip
import os
import random
import re
import shlex
import shutil
import string
import subprocess
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(os.environ["VELMORA_SOURCE"])
PROGRAMS = {"velmora": os.environ["VELMORA"], "velmora-catalog": os.environ["VELMORA_CATALOG"]}
FIXTURES = Path(os.environ["VELMORA_FIXTURES"])
PLUGINS = Path(os.environ["VELMORA_PLUGINS"])
PAGES = os.environ.get("VELMORA_MANUAL_PAGES")


class Link(str):
    """A symbolic link to the path shown."""


# What the folders the examples show hold: copies of test plug-ins and fixtures, and links.
FOLDERS = {
    "/home/me/.vst3": {
        "CrashOnLoad.vst3": FIXTURES / "CrashOnLoad.vst3",
        "MissingDependency.vst3": FIXTURES / "MissingDependency.vst3",
        "again.vst3": Link("/usr/lib/vst3/again.vst3"),
    },
    "/usr/lib/vst3": {"again.vst3": PLUGINS / "again.vst3"},
}

MASKS = [
    (re.compile(r"(fileTime|infoUpdateTime)(=\"|\":\")[0-9a-f]+"), r"\1\2…"),
    (re.compile(r"\"seconds\":[0-9.e-]+"), "\"seconds\":…"),
    # The table's time column, and its heading, widen with the longest time.
    (re.compile(r"[0-9]+\.[0-9]{3} s( +|$)", re.M), "… s  "),
    (re.compile(r"^(change +outcome +types +time) +path", re.M), r"\1  path"),
    (re.compile(r"JUCE v[0-9.]+"), "JUCE v…"),
]

README_MARKER = re.compile(r"<!-- example: (?P<commands>.+?) -->(?:\n```[a-z]*\n(?P<block>.*?)^```$|`(?P<span>[^`]+)`)?",
                           re.S | re.M)
PAGE_MARKER = re.compile(r"^; example: (?P<commands>.+)\n(?P<line>.*)$", re.M)


def masked(text):
    for pattern, replacement in MASKS:
        text = pattern.sub(replacement, text)
    return text


def as_pattern(example):
    return ".*?".join(re.escape(piece) for piece in masked(example).split("..."))


def make_folder_like(shown, place):
    """A new folder whose path is as long as SHOWN, so that the scanner wraps its attributes where
    it would there, and whose name sorts by PLACE, so that the catalog's path order is the shown
    folders' order."""
    letters = len(shown) - len("/tmp/0")
    assert letters >= 6, f"{shown} is too short a folder for an example"
    while True:
        path = f"/tmp/{place}" + "".join(random.choices(string.ascii_lowercase, k=letters))
        try:
            os.mkdir(path, 0o700)
            return path
        except FileExistsError:
            continue


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def readme_examples():
    """(where, commands, block, span) for every marker in the README: one of block and span is None."""
    text = (SOURCE / "README.md").read_text()
    return [(f"README.md:{line_of(text, found.start())}", found["commands"], found["block"], found["span"])
            for found in README_MARKER.finditer(text)]


def page_examples(page):
    text = page.read_text()
    examples = []
    for found in PAGE_MARKER.finditer(text):
        span = re.search(r"\*([^*]+)\*", found["line"])
        examples.append((f"man/{page.name}:{line_of(text, found.start())}", found["commands"], None,
                         span and span[1]))
    return examples


class Examples(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folders = {}
        for place, shown in enumerate(sorted(FOLDERS)):
            cls.folders[shown] = make_folder_like(shown, place)
            cls.addClassCleanup(shutil.rmtree, cls.folders[shown], ignore_errors=True)
        for shown, contents in FOLDERS.items():
            for name, source in contents.items():
                target = Path(cls.folders[shown], name)
                if isinstance(source, Link):
                    target.symlink_to(cls.real(source))
                else:
                    shutil.copytree(source, target, symlinks=False)

    @classmethod
    def real(cls, argument):
        for shown, real in cls.folders.items():
            if argument == shown or argument.startswith(shown + "/"):
                return real + argument[len(shown):]
        return argument

    def shown(self, text):
        for shown, real in self.folders.items():
            text = text.replace(real, shown)
        return text.replace("\r\n", "\n")

    def run_example(self, commands):
        """The standard output of the last command, with the folders as shown, and its standard error."""
        workspace = tempfile.mkdtemp(prefix="velmora-example.")
        self.addCleanup(shutil.rmtree, workspace, ignore_errors=True)
        environment = dict(os.environ, LC_ALL="C.UTF-8", HOME=workspace)
        for command in commands.split("&&"):
            program, *arguments = shlex.split(command)
            self.assertIn(program, PROGRAMS, f"an example runs {program}, which is not one of ours")
            done = subprocess.run([PROGRAMS[program], *map(self.real, arguments)], cwd=workspace, env=environment,
                                  capture_output=True, text=True, timeout=300)
        return self.shown(done.stdout), self.shown(done.stderr)

    def check(self, examples):
        self.assertNotEqual(examples, [], "no example markers found")
        for where, commands, block, span in examples:
            with self.subTest(where):
                self.assertTrue(block is not None or span, f"{where}: the marker is followed by no example")
                output, errors = self.run_example(commands)
                if block is not None:
                    matches = re.fullmatch(as_pattern(block.rstrip("\n")), masked(output.rstrip("\n")), re.S)
                    problem = "the block differs from"
                else:
                    matches = any(re.match(as_pattern(span), masked(line)) for line in output.splitlines())
                    problem = f"no line starts with `{span}` in"
                self.assertTrue(matches, f"\n{where}: {problem} what `{commands}` prints now:\n{output}"
                                         f"(standard error: {errors!r})")

    def test_the_readme_examples_are_what_the_programs_print(self):
        self.check(readme_examples())

    def test_the_manual_pages_examples_are_what_the_programs_print(self):
        self.check([example for page in sorted((SOURCE / "man").glob("*.scd")) for example in page_examples(page)])


def cells(line):
    """What grotty's overstruck line shows: each character, with whether it is bold or italic."""
    shown = []
    i = 0
    while i < len(line):
        if i + 1 < len(line) and line[i + 1] == "\b":
            while i + 1 < len(line) and line[i + 1] == "\b":
                i += 2
            shown.append((line[i], True))
        else:
            shown.append((line[i], False))
        i += 1
    return shown


class ManualPages(unittest.TestCase):
    def test_no_line_breaks_inside_a_word_or_a_literal_at_80_columns(self):
        if PAGES is None:
            self.skipTest("scdoc was not found when this build was configured: the manual pages are not built")
        pages = sorted(Path(PAGES).glob("*.1.gz"))
        self.assertNotEqual(pages, [])
        for page in pages:
            text = subprocess.run(["groff", "-k", "-man", "-Tutf8", "-rLL=80n", "-rLT=80n", "-P-c"],
                                  input=gzip.decompress(page.read_bytes()), capture_output=True, check=True).stdout
            lines = [cells(line) for line in text.decode().splitlines()]
            for number, (this, following) in enumerate(zip(lines, lines[1:]), start=1):
                last = "".join(char for char, _ in this).rstrip()
                ends_emphasised = last and this[len(last) - 1][1]
                starts_emphasised = next((emphasised for char, emphasised in following if char != " "), False)
                hyphenated = last.endswith("\u2010")
                literal_cut = last.endswith("-") and ends_emphasised and starts_emphasised
                self.assertFalse(hyphenated or literal_cut, f"{page.name}, line {number} ends inside a word or a literal:\n"
                                                            f"{last}\n{''.join(char for char, _ in following)}")


if __name__ == "__main__":
    unittest.main()
