# SPDX-License-Identifier: ISC
"""The progress line on a terminal: it fits the terminal's columns whatever script a bundle's name
is written in, and a name shortened to fit is cut between whole characters."""

import unicodedata
import unittest

from harness import SCANNER, CatalogTestCase, draw_on_terminal

# Katakana with the voiced sound mark as a combining character of its own (U+3099), as names
# copied from a file system that decomposes them hold: two code points, two columns.
VOICED = unicodedata.normalize("NFD", "ガギグゲゴ")
SOFT_VOICED = unicodedata.normalize("NFD", "ザジズゼゾ")
NAME = f"{VOICED}・リバーブ・{SOFT_VOICED}ホール.vst3"


def columns(text):
    """The columns a terminal gives the text: two for East Asian wide and fullwidth characters,
    none for combining marks and zero-width format characters, one for every other."""
    def width(character):
        if unicodedata.combining(character) or unicodedata.category(character) in ("Mn", "Me", "Cf"):
            return 0
        return 2 if unicodedata.east_asian_width(character) in "WF" else 1
    return sum(map(width, text))


def is_mark(character):
    return unicodedata.combining(character) != 0


class WideNames(CatalogTestCase):
    def setUp(self):
        super().setUp()
        # Each scan lasts long enough for the line to be drawn while the bundle runs.
        self.work.scanner.write_text(f'#!/bin/sh\nsleep 0.4\nexec "{SCANNER}" "$@"\n')
        self.folder = self.work.folder()
        self.work.copy_fixture("ThreeTypes.vst3", self.folder, as_name=NAME)

    def draw(self, width):
        """The lines the run draws on a terminal of this width as its standard error."""
        status, drawn = draw_on_terminal(self.work.command(self.folder, output=False), width)
        self.assertEqual(status, 0)
        # Strict decoding: a name cut inside a UTF-8 sequence fails here.
        return [line.replace("\x1b[K", "") for line in drawn.decode("utf-8").split("\r")]

    def shown_names(self, lines):
        """The name on each line that shows one: what follows the elapsed time."""
        return [line.split("  ")[-1] for line in lines if line.endswith(".vst3")]

    def test_no_line_is_wider_than_the_terminal_and_a_long_name_is_cut_between_whole_characters(self):
        self.assertGreater(columns(NAME), 30)
        for width in (40, 41, 46):
            with self.subTest(width=width):
                lines = self.draw(width)

                self.assertTrue(all(columns(line) < width for line in lines), [(columns(line), line) for line in lines])
                names = self.shown_names(lines)
                self.assertTrue(names, lines)
                for shown in names:
                    head, dots, tail = shown.partition("...")
                    self.assertEqual(dots, "...", shown)
                    self.assertTrue(head and tail, shown)
                    self.assertTrue(NAME.startswith(head) and NAME.endswith(tail), shown)
                    # Neither part splits a character from the mark that belongs to it.
                    self.assertFalse(is_mark(NAME[len(head)]), shown)
                    self.assertFalse(is_mark(tail[0]), shown)

    def test_a_wide_name_that_fits_is_shown_whole(self):
        lines = self.draw(100)

        self.assertTrue(all(columns(line) < 100 for line in lines), lines)
        self.assertIn(NAME, self.shown_names(lines))


if __name__ == "__main__":
    unittest.main()
