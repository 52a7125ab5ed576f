"""Power-cut states of a folder: an strace record read into file-system operations, the folder
rebuilt from them, and the states a power cut may leave at each point under a weak persistence
model (data durable after the file's fsync, folder entries after the folder's fsync)."""

import hashlib
import itertools
import os
import re
import subprocess

SECTOR = 512
# The calls the model reads (and a few it refuses, to fail loudly rather than miss a change).
TRACED = ("open,openat,openat2,creat,write,pwrite64,writev,pwritev,pwritev2,lseek,ftruncate,"
          "truncate,fallocate,rename,renameat,renameat2,link,linkat,symlink,symlinkat,unlink,"
          "unlinkat,rmdir,mkdir,mkdirat,fsync,fdatasync,sync_file_range,sync,syncfs,chdir,"
          "fchdir,clone,clone3,fork,vfork,copy_file_range,sendfile,splice,mmap")
# Up to this many pending changes every combination is built; beyond it, families of them.
ALL_COMBINATIONS_UP_TO = 10

_HEX = re.compile(rb"\\x([0-9a-f]{2})")


class TraceError(Exception):
    """A call the model cannot represent touched the folder, or the record is malformed."""


def _unhex(text):
    """The bytes of a string strace printed with -xx (every byte as \\xNN)."""
    return bytes(int(m, 16) for m in re.findall(r"\\x([0-9a-f]{2})", text))


def _split_args(s):
    """Splits an argument list at its top-level commas (quotes, brackets and the <path> that -y
    adds after a descriptor nest)."""
    out, cur, stack, i, n = [], [], [], 0, len(s)
    while i < n:
        c = s[i]
        if c == '"':
            j = i + 1
            while j < n and s[j] != '"':
                j += 2 if s[j] == "\\" else 1
            cur.append(s[i : j + 1])
            i = j + 1
            continue
        if c in "([{":
            stack.append(c)
        elif c == "<" and cur and (cur[-1][-1:].isdigit() or cur[-1].endswith("AT_FDCWD")):
            stack.append(c)
        elif stack and ((c == ")" and stack[-1] == "(") or (c == "]" and stack[-1] == "[") or
                        (c == "}" and stack[-1] == "{") or (c == ">" and stack[-1] == "<")):
            stack.pop()
        elif c == "," and not stack:
            out.append("".join(cur).strip())
            cur = []
            i += 1
            continue
        cur.append(c)
        i += 1
    if cur or out:
        out.append("".join(cur).strip())
    return out


_CALL = re.compile(r"^(\d+) +([a-z_0-9]+)\((.*)$")
_RESUMED = re.compile(r"^(\d+) +<\.\.\. ([a-z_0-9]+) resumed>(.*)$")


def _args_and_ret(rest):
    """rest is everything after 'name(': the arguments and ') = RET'."""
    depth, i, n, in_str = 1, 0, len(rest), False
    while i < n:
        c = rest[i]
        if in_str:
            if c == "\\":
                i += 2
                continue
            if c == '"':
                in_str = False
        elif c == '"':
            in_str = True
        elif c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0:
                break
        i += 1
    args = rest[:i]
    m = re.match(r"\)\s+=\s+(.*)$", rest[i:])
    return _split_args(args), (m.group(1) if m else "?")


# Calls made by the thousand (Wine's server protocol alone writes tens of thousands of
# messages): read only when the line names the folder, as every one that touches it does.
_FREQUENT = {"write", "writev", "pwrite64", "pwritev", "pwritev2", "lseek", "mmap", "openat"}


def _hex(text):
    return "".join("\\x%02x" % b for b in os.fsencode(text))


def read_trace(path, folder=None):
    """The calls of an strace -f -y -xx record, in the order they returned: (pid, name, args,
    ret). With folder, the frequent calls that do not name it are left out."""
    needle = _hex(folder) if folder else None
    pending = {}
    calls = []
    with open(path, "r", encoding="ascii", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            m = _RESUMED.match(line)
            if m:
                pid, name, rest = m.groups()
                start = pending.pop((pid, name), None)
                if start is None:
                    continue
                line_rest = start + rest
            else:
                m = _CALL.match(line)
                if not m:
                    continue
                pid, name, rest = m.groups()
                if rest.endswith("<unfinished ...>"):
                    pending[(pid, name)] = rest[: -len("<unfinished ...>")].rstrip()
                    continue
                line_rest = rest
            if needle and name in _FREQUENT and needle not in line_rest:
                continue
            args, ret = _args_and_ret(line_rest)
            calls.append((int(pid), name, args, ret))
    return calls


def fd_path(token):
    """The path -y printed for a descriptor ('3<\\x2f...>', 'AT_FDCWD<...>'), else None."""
    m = re.match(r"^(?:-?\d+|AT_FDCWD)<(.*)>$", token)
    if not m or not m.group(1).startswith("\\x"):
        return None
    p = os.fsdecode(_unhex(m.group(1)))
    return None if p.endswith(" (deleted)") else p


def fd_number(token):
    m = re.match(r"^(-?\d+)", token)
    return int(m.group(1)) if m else None


def str_arg(token):
    if not token.startswith('"'):
        return None
    end = token.rfind('"')
    if token[end + 1 :].startswith("..."):
        raise TraceError("a string longer than the record keeps (strace -s)")
    return _unhex(token[1:end])


def ret_value(ret):
    m = re.match(r"^(-?\d+|0x[0-9a-f]+)", ret)
    if not m:
        return None
    return int(m.group(1), 0)


class Op:
    """One change: data ops (write, trunc) on an inode, entry ops (link, unlink, rename) in a
    folder."""

    __slots__ = ("kind", "ino", "off", "data", "size", "dir", "name", "new", "durable_at")

    def __init__(self, kind, **kw):
        self.kind = kind
        self.durable_at = None
        for k in ("ino", "off", "data", "size", "dir", "name", "new"):
            setattr(self, k, kw.get(k))

    @property
    def is_data(self):
        return self.kind in ("write", "trunc")


class Model:
    """The folder under root as the record changes it, with the log of changes and when each
    became durable."""

    def __init__(self, root):
        self.root = os.path.realpath(root)
        self.kinds = {}  # ino -> "file" | "dir"
        self.init_data = {}  # ino -> bytes (files present at the start)
        self.init_entries = {}  # ino -> {name: ino} (folders present at the start)
        self.cur_data = {}
        self.cur_entries = {}
        self.ops = []
        # (number of ops, None) before the first call and after each change of state or
        # durability: the crash points.
        self.points = [(0, None)]
        self.marks = []  # (number of points, label) of the workload's markers
        self.offsets = {}  # (pid, fd) -> [ino, offset, append]
        self.cwd = {}
        self.process = {}  # thread -> its process, for threads other than the first
        self.next_ino = 1
        self._real = {}
        self.root_ino = self._load(self.root)

    def _new(self, kind, data=b"", entries=None):
        ino = self.next_ino
        self.next_ino += 1
        self.kinds[ino] = kind
        if kind == "file":
            self.init_data[ino] = data
            self.cur_data[ino] = bytearray(data)
        else:
            self.init_entries[ino] = dict(entries or {})
            self.cur_entries[ino] = dict(entries or {})
        return ino

    def _load(self, path):
        if os.path.isdir(path) and not os.path.islink(path):
            entries = {name: self._load(os.path.join(path, name)) for name in os.listdir(path)}
            return self._new("dir", entries=entries)
        if os.path.islink(path) or not os.path.isfile(path):
            raise TraceError("only files and folders are modelled: %s" % path)
        with open(path, "rb") as f:
            return self._new("file", f.read())

    # --- paths ---------------------------------------------------------------------------
    def canon(self, path):
        """path with the symbolic links of its folders followed (Wine's server names files
        through its drive links, dosdevices/z: and the like), when it is not plainly inside."""
        path = os.path.normpath(path)
        if path == self.root or path.startswith(self.root + os.sep):
            return path
        folder, name = os.path.split(path)
        real = self._real.get(folder)
        if real is None:
            real = self._real[folder] = os.path.realpath(folder)
        return os.path.join(real, name)

    def _inside(self, path):
        path = self.canon(path)
        if path == self.root:
            return []
        if path.startswith(self.root + os.sep):
            return path[len(self.root) + 1 :].split(os.sep)
        return None

    def resolve(self, path):
        parts = self._inside(path) if path else None
        if parts is None:
            return None
        ino = self.root_ino
        for p in parts:
            if self.kinds[ino] != "dir" or p not in self.cur_entries[ino]:
                return None
            ino = self.cur_entries[ino][p]
        return ino

    def parent_of(self, path):
        """(folder ino, name) for a path inside the folder, None outside it."""
        parts = self._inside(path) if path else None
        if not parts:
            return None
        d = self.resolve(os.path.join(self.root, *parts[:-1]))
        if d is None or self.kinds[d] != "dir":
            raise TraceError("a change in a folder the model does not know: %s" % path)
        return d, parts[-1]

    def full(self, pid, dir_token, name_bytes):
        name = os.fsdecode(name_bytes)
        if name.startswith("/"):
            return name
        base = fd_path(dir_token) if dir_token is not None else self.cwd.get(pid)
        if base is None:
            base = self.cwd.get(pid, self.root)
        return os.path.join(base, name)

    # --- changes -------------------------------------------------------------------------
    def _add(self, op):
        self.ops.append(op)
        if op.kind == "write":
            buf = self.cur_data[op.ino]
            end = op.off + len(op.data)
            if len(buf) < end:
                buf.extend(b"\0" * (end - len(buf)))
            buf[op.off : end] = op.data
        elif op.kind == "trunc":
            buf = self.cur_data[op.ino]
            if len(buf) > op.size:
                del buf[op.size :]
            else:
                buf.extend(b"\0" * (op.size - len(buf)))
        elif op.kind == "link":
            self.cur_entries[op.dir][op.name] = op.ino
        elif op.kind == "unlink":
            self.cur_entries[op.dir].pop(op.name, None)
        elif op.kind == "rename":
            e = self.cur_entries[op.dir]
            if op.name in e:
                e[op.new] = e.pop(op.name)
        self.points.append((len(self.ops), None))

    def _durable(self, test):
        changed = False
        for op in self.ops:
            if op.durable_at is None and test(op):
                op.durable_at = len(self.points)
                changed = True
        self.points.append((len(self.ops), None))
        return changed

    def mark(self, label):
        """A workload's marker: the crash points from here on come after it (a point of its own,
        so that a cut right after a command returned is tried too)."""
        self.marks.append((len(self.points), label))
        self.points.append((len(self.ops), None))

    def _open(self, pid, fd, path, flags):
        inside = self._inside(path)
        if inside is None:
            return
        ino = self.resolve(path)
        if ino is None:
            if "O_CREAT" not in flags:
                return
            d, name = self.parent_of(path)
            ino = self._new("file")
            self.init_data[ino] = b""
            self._add(Op("link", dir=d, name=name, ino=ino))
        elif "O_TRUNC" in flags and self.kinds[ino] == "file" and len(self.cur_data[ino]):
            self._add(Op("trunc", ino=ino, size=0))
        if self.kinds[ino] == "file":
            self.offsets[(pid, fd)] = [ino, 0, "O_APPEND" in flags]

    def _position(self, pid, token, ino):
        """The file position of a descriptor. One this record did not see opened (Wine's server
        opens files and passes the descriptors to the program's process) starts at 0; the
        comparison of the rebuilt folder with the real one tells if that was wrong."""
        key = (pid, fd_number(token))
        pos = self.offsets.get(key)
        if pos is None or pos[0] != ino:
            pos = self.offsets[key] = [ino, 0, False]
        return pos

    def _write(self, pid, token, data, off=None):
        path = fd_path(token)
        ino = self.resolve(path) if path else None
        if ino is None:
            return
        if self.kinds[ino] != "file":
            raise TraceError("a write to a folder: %s" % path)
        if off is None:
            pos = self._position(pid, token, ino)
            off = len(self.cur_data[ino]) if pos[2] else pos[1]
            pos[1] = off + len(data)
        if data:
            self._add(Op("write", ino=ino, off=off, data=bytes(data)))

    def _rename(self, old, new):
        src = self.parent_of(old) if self._inside(old) else None
        dst = self.parent_of(new) if self._inside(new) else None
        if src is None and dst is None:
            return
        if src is None or dst is None:
            raise TraceError("a rename across the folder's edge: %s -> %s" % (old, new))
        ino = self.cur_entries[src[0]].get(src[1])
        if ino is None:
            raise TraceError("a rename of a name the model does not hold: %s" % old)
        if src[0] == dst[0]:
            self._add(Op("rename", dir=src[0], name=src[1], new=dst[1]))
        else:
            self._add(Op("link", dir=dst[0], name=dst[1], ino=ino))
            self._add(Op("unlink", dir=src[0], name=src[1]))

    def _two_paths(self, pid, args, plain):
        """The source and target of a rename or link: (old, new) or (olddirfd, old, newdirfd,
        new)."""
        if plain:
            return (self.full(pid, None, str_arg(args[0])), self.full(pid, None, str_arg(args[1])))
        return (self.full(pid, args[0], str_arg(args[1])),
                self.full(pid, args[2], str_arg(args[3])))

    def apply_call(self, pid, name, args, ret):
        """Feeds one recorded call to the model. pid is the thread's: descriptors, their
        positions and the working folder belong to its process."""
        rv = ret_value(ret)
        pid = self.process.get(pid, pid)
        for a in args[:1]:
            if a.startswith("AT_FDCWD<"):
                self.cwd[pid] = fd_path(a)
        if name in ("clone", "clone3", "fork", "vfork"):
            if rv is not None and rv > 0:
                if any("CLONE_THREAD" in a for a in args):
                    self.process[rv] = pid
                elif pid in self.cwd:
                    self.cwd[rv] = self.cwd[pid]
            return
        if rv is None or rv < 0:
            return
        if name in ("chdir",):
            self.cwd[pid] = self.full(pid, None, str_arg(args[0]))
        elif name == "fchdir":
            self.cwd[pid] = fd_path(args[0])
        elif name in ("open", "openat", "creat", "openat2"):
            if name == "open":
                path, flags = self.full(pid, None, str_arg(args[0])), args[1]
            elif name == "creat":
                path, flags = self.full(pid, None, str_arg(args[0])), "O_CREAT|O_WRONLY|O_TRUNC"
            else:
                path, flags = self.full(pid, args[0], str_arg(args[1])), args[2]
            real = fd_path(ret)
            self._open(pid, rv, real or path, flags)
        elif name == "write":
            self._write(pid, args[0], str_arg(args[1])[:rv])
        elif name == "pwrite64":
            self._write(pid, args[0], str_arg(args[1])[:rv], int(args[3]))
        elif name in ("writev", "pwritev", "pwritev2"):
            if '"...' in args[1]:
                raise TraceError("a string longer than the record keeps (strace -s)")
            data = b"".join(_unhex(m) for m in re.findall(r'iov_base="([^"]*)"', args[1]))[:rv]
            self._write(pid, args[0], data, int(args[3]) if name != "writev" else None)
        elif name == "lseek":
            ino = self.resolve(fd_path(args[0]))
            if ino is not None and self.kinds[ino] == "file":
                self._position(pid, args[0], ino)[1] = rv
        elif name in ("ftruncate", "truncate", "fallocate"):
            if name == "truncate":
                path = self.full(pid, None, str_arg(args[0]))
            else:
                path = fd_path(args[0])
            ino = self.resolve(path)
            if ino is None:
                return
            if name == "fallocate":
                if args[1] != "0":
                    return
                size = max(len(self.cur_data[ino]), int(args[2]) + int(args[3]))
            else:
                size = int(args[1])
            self._add(Op("trunc", ino=ino, size=size))
        elif name in ("rename", "renameat", "renameat2", "link", "linkat"):
            old, new = self._two_paths(pid, args, name in ("rename", "link"))
            if name == "renameat2" and "RENAME_EXCHANGE" in args[4]:
                raise TraceError("RENAME_EXCHANGE is not modelled")
            if name.startswith("rename"):
                self._rename(old, new)
                return
            if self._inside(new) is None:
                return
            ino = self.resolve(old)
            if ino is None:
                raise TraceError("a link to a file the model does not hold: %s" % old)
            d, n = self.parent_of(new)
            self._add(Op("link", dir=d, name=n, ino=ino))
        elif name in ("unlink", "unlinkat", "rmdir"):
            if name == "unlinkat":
                path = self.full(pid, args[0], str_arg(args[1]))
            else:
                path = self.full(pid, None, str_arg(args[0]))
            if self._inside(path):
                d, n = self.parent_of(path)
                self._add(Op("unlink", dir=d, name=n))
        elif name in ("mkdir", "mkdirat"):
            if name == "mkdir":
                path = self.full(pid, None, str_arg(args[0]))
            else:
                path = self.full(pid, args[0], str_arg(args[1]))
            if self._inside(path):
                d, n = self.parent_of(path)
                ino = self._new("dir")
                self._add(Op("link", dir=d, name=n, ino=ino))
        elif name in ("symlink", "symlinkat"):
            target = str_arg(args[-1])
            if self._inside(self.full(pid, args[-2] if name == "symlinkat" else None, target)):
                raise TraceError("symbolic links are not modelled")
        elif name in ("fsync", "fdatasync"):
            ino = self.resolve(fd_path(args[0]))
            if ino is None:
                return
            if self.kinds[ino] == "file":
                self._durable(lambda op: op.is_data and op.ino == ino)
            else:
                self._durable(lambda op: not op.is_data and op.dir == ino)
        elif name == "sync_file_range":
            # Starts write-back of the range only: nothing becomes durable (no metadata, no
            # flush of the device's cache).
            if self.resolve(fd_path(args[0])) is not None:
                self.points.append((len(self.ops), None))
        elif name in ("sync", "syncfs"):
            self._durable(lambda op: True)
        elif name in ("copy_file_range", "sendfile"):
            # A copy in the kernel: the bytes come from the source as the model holds it.
            if name == "sendfile":
                out, src, src_off, out_off = args[0], args[1], args[2], "NULL"
            else:
                src, src_off, out, out_off = args[0], args[1], args[2], args[3]
            out_ino = self.resolve(fd_path(out))
            if out_ino is None or rv == 0:
                return
            src_ino = self.resolve(fd_path(src))
            if src_ino is None:
                raise TraceError("a copy into the folder from outside it")
            m = re.match(r"^\[(\d+)\]", src_off)
            if m:
                start = int(m.group(1))
            else:
                pos = self._position(pid, src, src_ino)
                start = pos[1]
                pos[1] += rv
            data = bytes(self.cur_data[src_ino][start : start + rv])
            m = re.match(r"^\[(\d+)\]", out_off)
            self._write(pid, out, data, int(m.group(1)) if m else None)
        elif name == "splice":
            if self.resolve(fd_path(args[2])) is not None:
                raise TraceError("splice into the folder is not modelled")
        elif name == "mmap":
            if ("MAP_SHARED" in args[3] and "PROT_WRITE" in args[2] and
                    self.resolve(fd_path(args[4])) is not None):
                raise TraceError("a shared writable mapping of a file in the folder")

    # --- states --------------------------------------------------------------------------
    def current_tree(self):
        """The folder as the record left it: {relative path: bytes or None for a folder}."""
        return self._tree(self.cur_entries, self.cur_data)

    def _tree(self, entries, data):
        out = {}

        def walk(ino, prefix):
            for name, child in sorted(entries[ino].items()):
                rel = prefix + name
                if self.kinds[child] == "dir":
                    out[rel] = None
                    walk(child, rel + "/")
                else:
                    out[rel] = bytes(data[child])

        walk(self.root_ino, "")
        return out

    def build(self, applied):
        """The folder with the initial content and the ops applied ((index, variant) in log
        order). Variants of a write: whole, zero, (head, b), (headcut, b), (tail, b)."""
        data = {}
        entries = {ino: dict(e) for ino, e in self.init_entries.items()}
        for i, variant in applied:
            op = self.ops[i]
            if op.is_data:
                buf = data.get(op.ino)
                if buf is None:
                    buf = data[op.ino] = bytearray(self.init_data[op.ino])
                if op.kind == "trunc":
                    if len(buf) > op.size:
                        del buf[op.size :]
                    else:
                        buf.extend(b"\0" * (op.size - len(buf)))
                    continue
                chunk = op.data
                if variant == "zero":
                    chunk = bytes(len(chunk))
                elif variant != "whole":
                    how, b = variant
                    cut = b - op.off
                    if how == "head":
                        chunk = chunk[:cut] + bytes(len(chunk) - cut)
                    elif how == "headcut":
                        chunk = chunk[:cut]
                    else:
                        chunk = bytes(cut) + chunk[cut:]
                end = op.off + len(chunk)
                if len(buf) < end:
                    buf.extend(b"\0" * (end - len(buf)))
                buf[op.off : end] = chunk
            elif op.kind == "link":
                entries[op.dir][op.name] = op.ino
            elif op.kind == "unlink":
                entries[op.dir].pop(op.name, None)
            elif op.kind == "rename":
                e = entries[op.dir]
                if op.name in e:
                    e[op.new] = e.pop(op.name)

        class Lazy(dict):
            def __missing__(inner, ino):
                return self.init_data[ino]

        return self._tree(entries, Lazy(data))

    def states_at(self, point):
        """The op lists ((index, variant) ...) a power cut right after point may leave: each a
        tuple, with the family it belongs to."""
        n_ops = self.points[point][0]
        durable = [i for i in range(n_ops) if self.ops[i].durable_at is not None and
                   self.ops[i].durable_at <= point]
        dset = set(durable)
        pending = [i for i in range(n_ops) if i not in dset]

        def with_kept(kept, variant_of=None):
            chosen = sorted(dset | set(kept))
            return tuple((i, variant_of.get(i, "whole") if variant_of else "whole")
                         for i in chosen)

        out = []
        if len(pending) <= ALL_COMBINATIONS_UP_TO:
            for r in range(len(pending) + 1):
                for kept in itertools.combinations(pending, r):
                    out.append(with_kept(kept))
        else:
            for k in range(len(pending) + 1):
                out.append(with_kept(pending[:k]))
            for i in pending:
                out.append(with_kept([j for j in pending if j != i]))
                out.append(with_kept([i]))
            names = [i for i in pending if not self.ops[i].is_data]
            out.append(with_kept(names))
            out.append(with_kept([i for i in pending if self.ops[i].is_data]))
        # Tears: each pending write zero-filled or torn at each sector boundary inside it, with
        # every other pending change kept, and with only the changes before it kept.
        for idx, i in enumerate(pending):
            op = self.ops[i]
            if op.kind != "write":
                continue
            variants = ["zero"]
            first = (op.off // SECTOR + 1) * SECTOR
            for b in range(first, op.off + len(op.data), SECTOR):
                variants += [("head", b), ("headcut", b), ("tail", b)]
            for v in variants:
                out.append(with_kept(pending, {i: v}))
                out.append(with_kept(pending[: idx + 1], {i: v}))
        return out


def tree_digest(tree):
    h = hashlib.sha256()
    for rel in sorted(tree):
        h.update(rel.encode("utf-8", "surrogateescape") + b"\0")
        content = tree[rel]
        if content is None:
            h.update(b"D\0")
        else:
            h.update(b"F%d\0" % len(content))
            h.update(content)
    return h.hexdigest()


def real_tree(root):
    """The folder on disk in the form of Model.current_tree."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        prefix = "" if rel == "." else rel + "/"
        for d in dirnames:
            out[prefix + d] = None
        for f in filenames:
            with open(os.path.join(dirpath, f), "rb") as fh:
                out[prefix + f] = fh.read()
    return out


def write_tree(tree, dest):
    os.makedirs(dest, exist_ok=True)
    for rel in sorted(tree):
        p = os.path.join(dest, rel)
        if tree[rel] is None:
            os.makedirs(p, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "wb") as f:
                f.write(tree[rel])


def record(argv, trace, env=None):
    """Runs argv under strace, following every child, each descriptor named by its path and
    every byte written in the record."""
    subprocess.run(["strace", "-f", "--seccomp-bpf", "-qq", "-y", "-xx", "-s", "16777216", "-e",
                    "trace=" + TRACED, "-o", trace] + list(argv), check=True, env=env)


def feed(model, trace, marks=None):
    """Feeds the record to a Model made of the folder before the recorded run. marks maps paths
    whose opening marks a point of the workload to their labels."""
    marks = marks or {}
    # The markers lie outside the folder: their opening is read too.
    folder = os.path.commonpath([model.root] + list(marks)) if marks else model.root
    for pid, name, args, ret in read_trace(trace, folder):
        if name == "openat" and marks and ret[:1].isdigit() and fd_path(ret) in marks:
            model.mark(marks[fd_path(ret)])
            continue
        model.apply_call(pid, name, args, ret)
    return model
