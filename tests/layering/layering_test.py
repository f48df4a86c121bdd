"""The layering check over small trees that keep or break each of its rules."""

import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "layering")


def load_script():
    loader = importlib.machinery.SourceFileLoader("layering", SCRIPT)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("layering", loader))
    loader.exec_module(module)
    return module


layering = load_script()


def tree(files):
    """A folder that holds `files`, each a path with the headers that it includes."""
    root = tempfile.TemporaryDirectory()
    for path, included in files.items():
        full = os.path.join(root.name, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as file:
            file.write("".join(f'#include "{header}"\n' for header in included))
    return root


# A stage that reaches back into the stage that uses it, and a base that reaches up.
BROKEN = {
    "base/text.h": ["sorvel/graph/graph.h"],
    "sorvel/graph/graph.h": ["base/text.h"],
    "sorvel/graph/graph.cpp": ["sorvel/graph/graph.h", "sorvel/kernel/unit.h"],
    "sorvel/kernel/unit.h": ["sorvel/graph/graph.h"],
    "tests/graph/graph_test.cpp": ["sorvel-cli/args.h"],
}

# Downward includes only, and two files of one folder that use each other.
SOUND = {
    "base/text.h": [],
    "sorvel/graph/graph.h": ["base/text.h"],
    "sorvel/graph/op.h": ["sorvel/graph/graph.h"],
    "sorvel/graph/graph.cpp": ["sorvel/graph/graph.h", "sorvel/graph/op.h"],
    "sorvel/kernel/unit.h": ["sorvel/graph/graph.h"],
    "sorvel/kernel/lower/passes.cpp": ["sorvel/kernel/unit.h",
                                       "sorvel/kernel/lower/nodes/nodes.h"],
    "sorvel/kernel/lower/nodes/nodes.h": ["sorvel/kernel/unit.h"],
}


class Layering(unittest.TestCase):
    def faults(self, files, allowed=()):
        with tree(files) as root:
            saved = layering.ALLOWED_CIRCLES
            layering.ALLOWED_CIRCLES = list(allowed)
            try:
                return layering.check(root)
            finally:
                layering.ALLOWED_CIRCLES = saved

    def test_refuses_an_upward_include_and_a_circle_of_folders(self):
        faults, _ = self.faults(BROKEN)
        self.assertEqual(len(faults), 2, faults)
        self.assertEqual(faults[0], "base/text.h includes sorvel/graph/graph.h, of a library "
                                    "listed after its own")
        self.assertEqual(faults[1].splitlines(), [
            "a circle between sorvel/graph, sorvel/kernel:",
            "  sorvel/graph/graph.cpp -> sorvel/kernel/unit.h",
            "  sorvel/kernel/unit.h -> sorvel/graph/graph.h",
        ])

    def test_a_circle_through_a_header_and_its_source_joins_a_folder_to_a_file(self):
        files = {
            "sorvel-cli/answer.cpp": ["sorvel-cli/readout/lines.h"],
            "sorvel-cli/readout/lines.h": ["sorvel-cli/answer.h"],
        }
        faults, _ = self.faults(files)
        self.assertEqual(faults[0].splitlines()[0],
                         "a circle between sorvel-cli/answer, sorvel-cli/readout:")

    def test_passes_downward_includes_and_files_that_use_each_other(self):
        self.assertEqual(self.faults(SOUND), ([], []))

    def test_an_allowed_circle_passes_and_one_that_has_gone_is_told(self):
        allowed = [{"sorvel/graph", "sorvel/kernel"}, {"sorvel/kernel/lower", "sorvel/graph"}]
        faults, stale = self.faults(BROKEN, allowed)
        self.assertEqual(len(faults), 1, faults)
        self.assertEqual(stale, [allowed[1]])

    def test_the_program_fails_on_a_fault_and_passes_without(self):
        for files, status in ((BROKEN, 1), (SOUND, 0)):
            with tree(files) as root:
                run = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True,
                                     check=False)
            self.assertEqual(run.returncode, status, run.stderr)
            self.assertEqual("of a library listed after its own" in run.stderr, status == 1)

if __name__ == "__main__":
    unittest.main()
