"""The command interpreter stand-in, build/korvan-command, run for real: one
program with its arguments and redirections, the program lookup, exit codes,
and command lines read from standard input."""

import os
import shutil
import signal
import subprocess
import unittest

from korvan_e2e import KORVAN_COMMAND, TempDirTest


class Interpreter(TempDirTest):
    def setUp(self):
        super().setUp()
        self.bin = self.path("bin")
        self.work = self.path("work")
        os.makedirs(self.bin)
        os.makedirs(self.work)
        self.path_variable = self.bin + os.pathsep + "/usr/bin" + os.pathsep + "/bin"

    def script(self, directory, name, body):
        path = os.path.join(directory, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body + "\n")
        os.chmod(path, 0o755)
        return path

    def run_interpreter(self, *args, stdin=b"", path=None, interpreter=KORVAN_COMMAND):
        env = dict(os.environ)
        env["PATH"] = self.path_variable if path is None else path
        p = subprocess.run([interpreter] + list(args), cwd=self.work, env=env, input=stdin,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        return p.returncode, p.stdout, p.stderr

    def read(self, name):
        with open(os.path.join(self.work, name), "rb") as f:
            return f.read()

    def test_output_to_nul_is_not_seen(self):
        self.script(self.bin, "LOUD", 'echo "loud output $*"')
        for redirection in ([">NUL"], [">", "NUL"], [">nul"]):
            with self.subTest(redirection=redirection):
                code, out, err = self.run_interpreter("/C", "loud", "-d", *redirection)
                self.assertEqual((code, out, err), (0, b"", b""))
        code, out, _ = self.run_interpreter("/C", "loud", "-d")
        self.assertEqual((code, out), (0, b"loud output -d\n"))

    def test_output_to_a_file_and_appended_to_it(self):
        self.script(self.bin, "say", 'echo "$1"')
        self.assertEqual(self.run_interpreter("/C", "say", "one", ">", "out.txt")[0], 0)
        self.assertEqual(self.run_interpreter("/C", "say", "two", ">>out.txt")[0], 0)
        self.assertEqual(self.run_interpreter("/C", "say", "three", ">>", ".\\out.txt")[0], 0)
        self.assertEqual(self.read("out.txt"), b"one\ntwo\nthree\n")
        self.assertEqual(self.run_interpreter("/C", "say", "new", ">.\\out.txt")[0], 0)
        self.assertEqual(self.read("out.txt"), b"new\n")

    def test_input_from_a_file(self):
        self.script(self.bin, "readit", 'while read line; do echo "got $line"; done')
        with open(os.path.join(self.work, "in.txt"), "wb") as f:
            f.write(b"a\nb\n")
        code, out, _ = self.run_interpreter("/C", "readit", "<", "in.txt", ">", "res.txt")
        self.assertEqual((code, out), (0, b""))
        self.assertEqual(self.read("res.txt"), b"got a\ngot b\n")

    def test_exit_codes_pass_through(self):
        self.script(self.bin, "ends", 'exit "$1"')
        for status in (0, 1, 7, 255):
            with self.subTest(status=status):
                self.assertEqual(self.run_interpreter("/C", "ends", str(status))[0], status)

    def test_a_child_ended_by_a_signal_ends_the_interpreter_so(self):
        self.script(self.bin, "dies", "kill -TERM $$")
        self.assertEqual(self.run_interpreter("/C", "dies")[0], -signal.SIGTERM)

    def test_a_name_in_another_case_is_found_without_extension(self):
        self.script(self.bin, "TOOLX", 'echo "TOOLX $*"')
        self.script(self.bin, "OTHER.EXE", 'echo "OTHER.EXE"')
        for name in ("toolx", "ToolX", "TOOLX"):
            with self.subTest(name=name):
                self.assertEqual(self.run_interpreter("/C", name, "a")[:2], (0, b"TOOLX a\n"))
        self.assertEqual(self.run_interpreter("/c", "other")[:2], (0, b"OTHER.EXE\n"))

    def test_a_program_in_the_current_directory_is_not_run(self):
        marker = os.path.join(self.work, "ran")
        self.script(self.work, "toolx", 'touch "%s"' % marker)
        for path in (self.path_variable, self.path_variable + os.pathsep + ".",
                     os.pathsep + self.path_variable, self.path_variable + os.pathsep, "work:bin"):
            with self.subTest(path=path):
                code, out, err = self.run_interpreter("/C", "toolx", path=path)
                self.assertEqual((code, out), (1, b""))
                self.assertIn(b"toolx", err)
                self.assertFalse(os.path.exists(marker))

    def test_its_own_directory_comes_before_path(self):
        own = self.path("own")
        os.makedirs(own)
        interpreter = os.path.join(own, "korvan-command")
        shutil.copy2(KORVAN_COMMAND, interpreter)
        self.script(own, "pkzip", "echo own")
        self.script(self.bin, "PKZIP", "echo path")
        self.assertEqual(self.run_interpreter("/C", "Pkzip", interpreter=interpreter)[:2], (0, b"own\n"))
        bare = self.path("bare")
        os.makedirs(bare)
        alone = os.path.join(bare, "korvan-command")
        shutil.copy2(KORVAN_COMMAND, alone)
        self.assertEqual(self.run_interpreter("/C", "Pkzip", interpreter=alone)[:2], (0, b"path\n"))

    def test_not_found_is_reported_on_stderr_with_exit_code_1(self):
        code, out, err = self.run_interpreter("/C", "no-such-program", ">", "out.txt")
        self.assertEqual((code, out), (1, b""))
        self.assertIn(b"no-such-program", err)
        self.assertFalse(os.path.exists(os.path.join(self.work, "out.txt")))

    def test_a_redirection_never_writes_through_a_link(self):
        self.script(self.bin, "say", "echo written")
        victim = self.path("victim")
        with open(victim, "wb") as f:
            f.write(b"keep")
        os.symlink(victim, os.path.join(self.work, "out.txt"))
        for redirection in (">", ">>"):
            with self.subTest(redirection=redirection):
                code, out, err = self.run_interpreter("/C", "say", redirection, "out.txt")
                self.assertEqual((code, out), (1, b""))
                self.assertNotEqual(err, b"")
                with open(victim, "rb") as f:
                    self.assertEqual(f.read(), b"keep")

    def test_lines_it_cannot_carry_out_are_refused_not_run(self):
        marker = os.path.join(self.work, "ran")
        self.script(self.bin, "mark", 'touch "%s"' % marker)
        for line in (["mark", ">", "out.txt", "extra"],   # a redirection not at the end
                     ["mark", "|", "more"],               # no pipes
                     ["mark", "a>b"],                     # a redirection inside a word
                     ["mark", ">"],                       # no file name
                     ["mark", ">", "C:\\OUT.TXT"]):       # no drives
            with self.subTest(line=line):
                code, out, err = self.run_interpreter("/C", *line)
                self.assertEqual((code, out), (1, b""))
                self.assertNotEqual(err, b"")
                self.assertFalse(os.path.exists(marker))
                self.assertEqual(sorted(os.listdir(self.work)), [])

    def test_interactive_lines_until_exit(self):
        self.script(self.bin, "say", 'echo "$1"')
        stdin = b"say one > a.txt\r\n\nnothing-like-this\nsay two >> a.txt\nexit\nsay three > b.txt\n"
        code, out, err = self.run_interpreter(stdin=stdin)
        self.assertEqual((code, out), (0, b""))
        self.assertIn(b"nothing-like-this", err)
        self.assertEqual(self.read("a.txt"), b"one\ntwo\n")
        self.assertFalse(os.path.exists(os.path.join(self.work, "b.txt")))

    def test_interactive_until_the_end_of_input_leaves_the_rest_to_the_program(self):
        self.script(self.bin, "say", 'echo "$1"')
        self.script(self.bin, "readone", 'read line; echo "read $line"')
        code, out, _ = self.run_interpreter(stdin=b"readone\nfor the program\nsay last")
        self.assertEqual((code, out), (0, b"read for the program\nlast\n"))


if __name__ == "__main__":
    unittest.main()
