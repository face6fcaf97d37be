"""The layer check over small trees: which includes it lets through."""
import pathlib
import tempfile
import unittest

import check_layers

# (including file, include line, refused)
CASES = [
    ("driver/main.cpp", '#include "cleanup/clean_archive.h"', False),
    ("driver/main.cpp", '#include "platform/posix/posix_files.h"', False),
    ("cleanup/clean_archive.cpp", '#include "runner/runner.h"', False),
    ("cleanup/match_entries.h", '#include "archive/entry_table.h"', False),
    ("archive/zip_reader.h", '#include "report/report.h"', False),
    ("runner/runner.cpp", '#include "report/report.h"', False),
    ("report/report.h", '#include "platform/platform.h"', False),
    ("dos/dos_names.cpp", '#include "text/names.h"', False),
    ("platform/platform.h", '#include "dos/dos_memory.h"', False),
    ("platform/posix/posix_files.cpp", '#include "dos/dos_names.h"', False),
    ("platform/posix/posix_console.cpp", '#include "text/cp437.h"', False),
    ("tools/pkzip.cpp", '#include "driver/run_state.h"', False),
    ("tests/unit/a_test.cpp", '#include "driver/run_state.h"', False),
    ("archive/zip_reader.cpp", "#include <vector>", False),
    ("archive/zip_reader.h", '#include "driver/run_state.h"', True),
    ("cleanup/match_entries.h", '#include "driver/run_state.h"', True),
    ("runner/runner.cpp", '#include "cleanup/clean_archive.h"', True),
    ("archive/archive_list.cpp", '#include "cleanup/match_entries.h"', True),
    ("dos/heap.cpp", '#include "archive/entry_table.h"', True),
    ("dos/dos.h", '#include "platform/file_identity.h"', True),
    ("dos/dos_memory.h", '#include "report/report.h"', True),
    ("platform/fake/fake_platform.cpp", '#include "report/report.h"', True),
    ("report/report.cpp", '#include "archive/entry_table.h"', True),
    ("text/names.cpp", '#include "platform/platform.h"', True),
    ("text/cp437.cpp", '#include "dos/dos.h"', True),
    ("platform/platform.h", '#include "tests/unit/zip_fixtures.h"', True),
    ("archive/zip_reader.cpp", '#include "../driver/run_state.h"', True),
    ("cleanup/clean_archive.cpp", '  #  include "driver/run_state.h"', True),
]


class CheckLayers(unittest.TestCase):
    def test_each_include(self):
        for source, line, refused in CASES:
            with self.subTest(source=source, line=line), tempfile.TemporaryDirectory() as root:
                path = pathlib.Path(root, source)
                path.parent.mkdir(parents=True)
                path.write_text(f"// a file\n{line}\n")
                found = check_layers.violations(root)
                if refused:
                    self.assertEqual(len(found), 1, found)
                    self.assertTrue(found[0].startswith(f"{source}:2: "), found)
                else:
                    self.assertEqual(found, [])

    def test_the_exit_status_tells(self):
        with tempfile.TemporaryDirectory() as root:
            good = pathlib.Path(root, "archive", "a.h")
            good.parent.mkdir()
            good.write_text('#include "text/fixed_text.h"\n')
            self.assertEqual(check_layers.main(["check_layers.py", root]), 0)
            pathlib.Path(root, "text").mkdir()
            pathlib.Path(root, "text", "b.h").write_text('#include "archive/a.h"\n')
            self.assertEqual(check_layers.main(["check_layers.py", root]), 1)


if __name__ == "__main__":
    unittest.main()
