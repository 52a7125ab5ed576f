#!/usr/bin/python3
"""Tests of the power-cut model: the folder rebuilt from a recorded run equals the real one for
every kind of call it reads, and the states it builds follow the persistence model."""

import os
import shutil
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crashsim  # noqa: E402

# Each program runs in the folder (which holds "old" with 5000 bytes and the folder "sub").
RECORDED = {
    "write, seek, positional and vector writes": """
        fd = os.open("a", os.O_CREAT | os.O_WRONLY, 0o644)
        os.write(fd, b"x" * 3000)
        os.lseek(fd, 100, os.SEEK_SET)
        os.write(fd, b"y" * 10)
        os.pwrite(fd, b"z" * 7, 6000)
        os.writev(fd, [b"1" * 5, b"2" * 9])
        os.pwritev(fd, [b"3" * 4, b"4"], 20)
        os.close(fd)
    """,
    "append, truncate on open, ftruncate, truncate": """
        fd = os.open("old", os.O_WRONLY | os.O_APPEND)
        os.write(fd, b"appended")
        os.ftruncate(fd, 4000)
        os.write(fd, b"again")
        os.close(fd)
        os.truncate("old", 4100)
        fd = os.open("old", os.O_WRONLY | os.O_TRUNC)
        os.write(fd, b"short")
        os.close(fd)
    """,
    "renames in a folder and across folders, links, removals": """
        open("b", "wb").write(b"bee")
        os.rename("b", "c")
        os.link("c", "sub/d")
        os.rename("old", "sub/old2")
        os.unlink("c")
        os.mkdir("new")
        os.rename("sub/d", "new/e")
        os.mkdir("gone")
        os.rmdir("gone")
    """,
    "paths relative to a folder descriptor and after chdir": """
        d = os.open("sub", os.O_RDONLY | os.O_DIRECTORY)
        fd = os.open("f", os.O_CREAT | os.O_WRONLY, 0o600, dir_fd=d)
        os.write(fd, b"in sub")
        os.fsync(fd)
        os.close(fd)
        os.rename("f", "g", src_dir_fd=d, dst_dir_fd=d)
        os.fsync(d)
        os.chdir("sub")
        os.mkdir("deeper")
        open("deeper/h", "wb").write(b"relative")
        os.chdir("..")
        os.replace("sub/deeper/h", "top")
    """,
    "copies in the kernel": """
        open("pattern", "wb").write(bytes(range(251)) * 30)
        src = os.open("pattern", os.O_RDONLY)
        out = os.open("copy", os.O_CREAT | os.O_WRONLY, 0o644)
        os.sendfile(out, src, None, 1000)
        os.sendfile(out, src, 4000, 500)
        os.copy_file_range(src, out, 300, 10, 6000)
        os.close(out)
        os.close(src)
    """,
    "a thread writes at its process's position": """
        import threading
        fd = os.open("t", os.O_CREAT | os.O_WRONLY, 0o644)
        os.write(fd, b"main-")
        t = threading.Thread(target=lambda: os.write(fd, b"thread"))
        t.start()
        t.join()
        os.close(fd)
    """,
    "a child process writes too": """
        pid = os.fork()
        if pid == 0:
            open("from-child", "wb").write(b"child")
            os._exit(0)
        os.waitpid(pid, 0)
        open("from-parent", "wb").write(b"parent")
    """,
}


class Folder:
    """A scratch folder with a recorded run of a Python program in it."""

    def __init__(self, program):
        self.base = tempfile.mkdtemp(prefix="crashsim-")
        self.root = os.path.join(self.base, "root")
        os.makedirs(os.path.join(self.root, "sub"))
        with open(os.path.join(self.root, "old"), "wb") as f:
            f.write(b"o" * 5000)
        self.model = crashsim.Model(self.root)
        script = os.path.join(self.base, "run.py")
        with open(script, "w") as f:
            f.write("import os\nos.chdir(%r)\n" % self.root + textwrap.dedent(program))
        trace = os.path.join(self.base, "trace.txt")
        crashsim.record([sys.executable, script], trace)
        crashsim.feed(self.model, trace)

    def states_at_end(self):
        m = self.model
        return [m.build(a) for a in m.states_at(len(m.points) - 1)]

    def close(self):
        shutil.rmtree(self.base)


class RecorderTest(unittest.TestCase):
    def test_rebuilt_folder_equals_the_real_one(self):
        for name, program in RECORDED.items():
            with self.subTest(name):
                f = Folder(program)
                try:
                    self.assertEqual(f.model.current_tree(), crashsim.real_tree(f.root))
                finally:
                    f.close()


class StatesTest(unittest.TestCase):
    def states(self, program):
        f = Folder(program)
        self.addCleanup(f.close)
        return f.states_at_end(), crashsim.real_tree(f.root)

    def test_file_and_folder_flushed_leave_only_the_final_state(self):
        states, real = self.states("""
            fd = os.open("a", os.O_CREAT | os.O_WRONLY, 0o644)
            os.write(fd, b"q" * 2000)
            os.fsync(fd)
            os.close(fd)
            d = os.open(".", os.O_RDONLY | os.O_DIRECTORY)
            os.fsync(d)
        """)
        self.assertTrue(all(s == real for s in states))

    def test_unflushed_data_may_be_lost_or_torn_at_a_sector(self):
        states, real = self.states("""
            fd = os.open("a", os.O_CREAT | os.O_WRONLY, 0o644)
            os.write(fd, b"q" * 2000)
            os.close(fd)
            d = os.open(".", os.O_RDONLY | os.O_DIRECTORY)
            os.fsync(d)
        """)
        contents = {s["a"] for s in states}
        self.assertIn(real["a"], contents)
        self.assertIn(b"", contents)  # the name durable, the data not
        self.assertIn(bytes(2000), contents)  # zero-filled
        self.assertIn(b"q" * 512, contents)  # torn after the first sector
        self.assertIn(b"q" * 1024 + bytes(976), contents)

    def test_an_entry_needs_its_folder_flushed(self):
        states, real = self.states("""
            fd = os.open("a", os.O_CREAT | os.O_WRONLY, 0o644)
            os.write(fd, b"new")
            os.fsync(fd)
            os.close(fd)
            os.rename("a", "old")
        """)
        self.assertIn(real, states)
        self.assertTrue(any(s.get("old") == b"o" * 5000 for s in states))
        self.assertTrue(all(s.get("old") in (b"new", b"o" * 5000) for s in states))

    def test_sync_file_range_makes_nothing_durable(self):
        states, real = self.states("""
            import ctypes
            fd = os.open("old", os.O_WRONLY)
            os.write(fd, b"n" * 100)
            # SYNC_FILE_RANGE_WRITE (2): write-back starts, nothing is waited for.
            assert ctypes.CDLL(None).sync_file_range(fd, 0, 0, 2) == 0
            os.close(fd)
        """)
        self.assertTrue(any(s["old"] == b"o" * 5000 for s in states))
        self.assertIn(real, states)

    def test_fdatasync_makes_the_data_durable(self):
        states, real = self.states("""
            fd = os.open("old", os.O_WRONLY)
            os.write(fd, b"n" * 100)
            os.fdatasync(fd)
            os.close(fd)
        """)
        self.assertTrue(all(s == real for s in states))

    def test_many_pending_changes_are_built_in_families(self):
        program = "\n".join('open("f%d", "wb").write(b"x")' % i for i in range(14))
        f = Folder(program)
        self.addCleanup(f.close)
        m = f.model
        last = len(m.points) - 1
        states = [m.build(a) for a in m.states_at(last)]
        self.assertLess(len(states), 2 ** 14)
        names = [set(s) - {"old", "sub"} for s in states]
        self.assertIn(set(), names)  # nothing kept
        self.assertIn({"f%d" % i for i in range(14)}, names)  # all kept
        self.assertIn({"f%d" % i for i in range(13)}, names)  # a prefix
        self.assertIn({"f%d" % i for i in range(14)} - {"f3"}, names)  # one dropped


if __name__ == "__main__":
    unittest.main()
