#!/usr/bin/python3
"""The power-cut test: runs each workload of accountdb commands under strace, rebuilds the folder
from the record (and checks it against the real one), builds every state a power cut may leave
at every point, opens each with the store (crash_check) and compares it with what was
acknowledged. Builds left without a flush must fail it."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crashsim  # noqa: E402

DB = "数据库.edb"
BACKUPS = "备份"
OLD_BACKUP = "数据库-20240101-000000.edb"
# A dated backup, made before the write that needed it.
DATED = re.compile(r"^备份/数据库-\d{8}-\d{6}(-\d+)?\.edb$")
CSV = ("name,url,username,password,note\n"
       "甲,https://a.example/,alice,pa55-1,one\n"
       "乙,https://b.example/login,bob,pa55-2,\n"
       "丙,https://c.example/,carol,pa55-3,three\n")

# One row per workload: what is in the folder (and beside it) first, made natively with cheap
# keys; the commands, each with its standard input; every password its files may carry.
# Setup items: ("db", path in the folder, password, records, prefix), ("other", name beside the
# folder, ...), ("csv", name beside the folder). "{in}" in a command stands for the folder beside.
# ("copy", source in the folder, copy in the folder, password, more records, prefix): a copy that
# shares the source's key. "outputs": files besides the database that a command writes and must
# have made durable.
WORKLOADS = [
    {"name": "create", "setup": [],
     "commands": [(["create", DB], []),
                  (["add", DB], ["", "https://new.example/", "n", "s", "r"])],
     "passwords": ["-"]},
    {"name": "first-password", "setup": [],
     "commands": [(["create", DB], []), (["passwd", DB], ["pw-first", "pw-first"])],
     "passwords": ["-", "pw-first"]},
    {"name": "add", "setup": [("db", DB, "pw-add1", 2, "a")],
     "commands": [(["add", DB], ["pw-add1", "https://x.example/", "x", "sx", "rx"]),
                  (["add", DB], ["pw-add1", "https://y.example/", "y", "sy", ""])],
     "passwords": ["pw-add1"]},
    {"name": "import", "setup": [("db", DB, "pw-imp1", 2, "a"), ("csv", "list.csv")],
     "commands": [(["import", DB, "{in}/list.csv"], ["pw-imp1"])],
     "passwords": ["pw-imp1"]},
    {"name": "first-import", "setup": [("csv", "list.csv")],
     "commands": [(["create", DB], []),
                  (["import", DB, "{in}/list.csv"], ["pw-fim1", "pw-fim1"])],
     "passwords": ["-", "pw-fim1"]},
    {"name": "export", "setup": [("db", DB, "pw-exp1", 3, "a")],
     "commands": [(["export", DB, "--output", "list-out.csv"], ["pw-exp1"])],
     "passwords": ["pw-exp1"], "outputs": ["list-out.csv"]},
    {"name": "passwd", "setup": [("db", DB, "pw-old1", 3, "a")],
     "commands": [(["passwd", DB], ["pw-old1", "pw-new1", "pw-new1"])],
     "passwords": ["pw-old1", "pw-new1"]},
    {"name": "merge",
     "setup": [("db", DB, "pw-mrg1", 2, "a"), ("other", "other.edb", "pw-oth1", 3, "o")],
     "commands": [(["merge", DB, "{in}/other.edb"], ["pw-mrg1", "pw-oth1"])],
     "passwords": ["pw-mrg1"]},
    {"name": "backup", "setup": [("db", DB, "pw-bak1", 2, "a"),
                                 ("db", "备份/" + OLD_BACKUP, "pw-bak1", 1, "a")],
     "commands": [(["add", DB], ["pw-bak1", "https://z.example/", "z", "sz", "rz"])],
     "passwords": ["pw-bak1"]},
    {"name": "restore", "setup": [("db", DB, "pw-rst1", 2, "a"),
                                  ("db", "备份/" + OLD_BACKUP, "pw-rst1", 3, "b")],
     "commands": [(["restore", DB, OLD_BACKUP], ["pw-rst1", "pw-rst1"])],
     "passwords": ["pw-rst1"]},
    {"name": "restore-all", "setup": [("db", DB, "pw-rsa1", 2, "a"),
                                      ("db", "备份/" + OLD_BACKUP, "pw-rsa1", 3, "b")],
     "commands": [(["restore", DB, OLD_BACKUP, "--all"], ["pw-rsa1", "pw-rsa1"])],
     "passwords": ["pw-rsa1"]},
    {"name": "delete", "setup": [("db", DB, "pw-del1", 3, "a")],
     "commands": [(["delete", DB, "2"], ["pw-del1"])],
     "passwords": ["pw-del1"]},
    {"name": "edit", "setup": [("db", DB, "pw-edt1", 3, "a")],
     "commands": [(["edit", DB, "2"], ["pw-edt1", "https://e.example/", "", "new", ""])],
     "passwords": ["pw-edt1"]},
    {"name": "conflict-merge",
     "setup": [("db", DB, "pw-cnf1", 2, "a"),
               ("copy", DB, "数据库.sync-conflict-20240101-000000-ABCDEFG.edb", "pw-cnf1", 2, "c")],
     "commands": [(["add", DB], ["pw-cnf1", "https://k.example/", "k", "sk", ""])],
     "passwords": ["pw-cnf1"]},
    {"name": "reseal", "setup": [("db", DB, "pw-cur1", 2, "a"),
                                 ("db", "备份/" + OLD_BACKUP, "pw-old1", 3, "b")],
     "commands": [(["backups", DB, "--reseal"], ["pw-cur1", "pw-old1"])],
     "passwords": ["pw-cur1"]},
]

# The builds with one flush left out, and the workloads that must show their damage.
VARIANTS = {"no_file_flush": ["add", "import"], "no_folder_flush": ["add", "import"]}


def sh_quote(s):
    return "'" + s.replace("'", "'\\''") + "'"


class Runner:
    def __init__(self, checker, scratch, wine_prefix=None, keep=False):
        self.checker = checker
        self.scratch = scratch
        self.wine_prefix = wine_prefix
        self.keep = keep

    def prepare(self, wl, work, inputs):
        for item in wl["setup"]:
            kind = item[0]
            if kind == "csv":
                with open(os.path.join(inputs, item[1]), "w", encoding="utf-8") as f:
                    f.write(CSV)
                continue
            if kind == "copy":
                # A copy of a file already set up, grown by some records: a conflict copy a
                # sync service leaves, which shares the file's key and records.
                _, src, rel, pw, count, prefix = item
                made = tempfile.mkdtemp(dir=self.scratch)
                path = os.path.join(made, "x.edb")
                shutil.copyfile(os.path.join(work, src), path)
                subprocess.run([self.checker, "append", path, pw, str(count), prefix], check=True)
                shutil.copyfile(path, os.path.join(work, rel))
                os.chmod(os.path.join(work, rel), 0o644)
                shutil.rmtree(made)
                continue
            _, rel, pw, count, prefix = item
            # Made in a folder of its own, so that only the database file is copied in.
            made = tempfile.mkdtemp(dir=self.scratch)
            path = os.path.join(made, "x.edb")
            subprocess.run([self.checker, "prepare", path, pw, str(count), prefix], check=True)
            dest = os.path.join(work if kind == "db" else inputs, rel)
            os.makedirs(os.path.dirname(dest), exist_ok=True)
            shutil.copyfile(path, dest)
            os.chmod(dest, 0o644)
            shutil.rmtree(made)

    def driver(self, wl, tool, work, inputs, marks, logs, snaps):
        lines = ["set -u", "cd %s" % sh_quote(work)]
        if self.wine_prefix:
            # The server is started here, under the same trace as the program: it makes the
            # creates and renames, the program's own process the writes and flushes.
            lines.append("wineserver -p")
        for k, (argv, stdin) in enumerate(wl["commands"], 1):
            for m in ("begin", "end"):
                open(os.path.join(marks, "%s-%d" % (m, k)), "w").close()
            args = " ".join(sh_quote(a.replace("{in}", inputs)) for a in argv)
            feed = "printf '%s\\n' " + " ".join(sh_quote(s) for s in stdin) if stdin else "true"
            lines += [
                ": < %s" % sh_quote(os.path.join(marks, "begin-%d" % k)),
                "%s | %s %s >%s 2>&1; echo $? >%s" % (
                    feed, tool, args, sh_quote(os.path.join(logs, "%d.out" % k)),
                    sh_quote(os.path.join(logs, "%d.rc" % k))),
                "cp -r . %s" % sh_quote(os.path.join(snaps, "%d-folder" % k)),
                ": < %s" % sh_quote(os.path.join(marks, "end-%d" % k)),
            ]
        if self.wine_prefix:
            lines.append("wineserver -k")
        return "\n".join(lines) + "\n"

    def run(self, wl, tool, label):
        base = tempfile.mkdtemp(prefix="%s-%s-" % (label, wl["name"]), dir=self.scratch)
        work, inputs, marks, logs, snaps, states = (
            os.path.join(base, d) for d in ("work", "in", "marks", "logs", "snaps", "states"))
        for d in (work, inputs, marks, logs, snaps, states):
            os.makedirs(d)
        self.prepare(wl, work, inputs)
        shutil.copytree(work, os.path.join(snaps, "0-folder"))
        model = crashsim.Model(work)
        script = os.path.join(base, "driver.sh")
        with open(script, "w") as f:
            f.write(self.driver(wl, tool, work, inputs, marks, logs, snaps))
        trace = os.path.join(base, "trace.txt")
        env = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")
        if self.wine_prefix:
            env.update(WINEPREFIX=self.wine_prefix, WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=")
        crashsim.record(["bash", script], trace, env)
        for k in range(1, len(wl["commands"]) + 1):
            with open(os.path.join(logs, "%d.rc" % k)) as f:
                rc = f.read().strip()
            if rc != "0":
                with open(os.path.join(logs, "%d.out" % k), errors="replace") as f:
                    raise RuntimeError("%s %s: command %d failed (%s): %s" %
                                       (label, wl["name"], k, rc, f.read()))
        crashsim.feed(model, trace, {os.path.join(marks, n): n for n in os.listdir(marks)})
        # The recorder's own test: the folder rebuilt from the record is the real one.
        rebuilt, real = model.current_tree(), crashsim.real_tree(work)
        if rebuilt != real:
            diff = sorted(k for k in set(rebuilt) | set(real)
                          if rebuilt.get(k, 1) != real.get(k, 1))
            raise RuntimeError("%s %s: the folder rebuilt from the record differs in %s" %
                               (label, wl["name"], diff))
        result = self.check(wl, model, snaps, states)
        # The database keeps its mode through every replacement (prepared ones are 0644); one
        # the workload made has no execute bit and is writable by its owner only.
        mode = os.stat(os.path.join(work, DB)).st_mode & 0o777
        prepared = any(item[0] == "db" and item[1] == DB for item in wl["setup"])
        if (mode != 0o644) if prepared else (mode & 0o133):
            result["mode_error"] = "the database's mode became %o" % mode
        if not self.keep:
            shutil.rmtree(base)
        return result

    def check(self, wl, model, snaps, states):
        n_cmd = len(wl["commands"])
        # The acknowledged database after each command (0: before the first).
        snap_trees = {}
        # The files besides the database that a returned command has made durable (its backups
        # and its outputs), as the folder held them after each command: path -> bytes.
        kept = {}
        for k in range(n_cmd + 1):
            folder = crashsim.real_tree(os.path.join(snaps, "%d-folder" % k))
            snap_trees[k] = {DB: folder[DB]} if DB in folder else {}
            kept[k] = {rel: content for rel, content in folder.items()
                       if content is not None and (rel in wl.get("outputs", ()) or (
                           rel.startswith(BACKUPS + "/") and rel.endswith(".edb")))}
        # Which snapshots a state at each point may show: both around a command in flight,
        # the last one between commands.
        begins = {int(l.split("-")[1]): p for p, l in model.marks if l.startswith("begin")}
        ends = {int(l.split("-")[1]): p for p, l in model.marks if l.startswith("end")}

        def allowed(point):
            done = sum(1 for k, p in ends.items() if p <= point)
            running = [k for k, p in begins.items() if p <= point and ends[k] > point]
            return {done} | ({running[0]} if running else set())

        trees = {}  # digest -> tree
        pairs = set()
        built = 0
        cache = {}
        for point in range(len(model.points)):
            ok_snaps = frozenset(allowed(point))
            for applied in model.states_at(point):
                built += 1
                digest = cache.get(applied)
                if digest is None:
                    tree = model.build(applied)
                    digest = crashsim.tree_digest(tree)
                    cache[applied] = digest
                    trees.setdefault(digest, tree)
                pairs.add((digest, ok_snaps))
        order = sorted(trees)
        for k, tree in snap_trees.items():
            order.append(("snap", k))
        lines = []
        for i, key in enumerate(order):
            dest = os.path.join(states, str(i))
            tree = snap_trees[key[1]] if isinstance(key, tuple) else trees[key]
            crashsim.write_tree(tree, dest)
            lines.append("%s\t%s\t%s" % (dest, DB, ",".join(wl["passwords"])))
        out = subprocess.run([self.checker, "check"], input="\n".join(lines) + "\n",
                             capture_output=True, text=True, check=True).stdout.splitlines()
        if len(out) != len(order):
            raise RuntimeError("the checker answered %d of %d states" % (len(out), len(order)))
        answer = dict(zip(order, out))
        snap_digest = {}
        for k in snap_trees:
            a = answer[("snap", k)].split()
            snap_digest[k] = a[2] if a[0] == "open" else ("absent" if a[1] == "absent" else None)
            if snap_digest[k] is None:
                raise RuntimeError("the database after command %d does not open: %s" % (k, a))
        damaged, lost, backups_lost, old_left, examples = set(), set(), set(), set(), []
        for digest, ok_snaps in pairs:
            # Between commands no image of an older content is left beside the database: it
            # would keep records the last write deleted.
            if len(ok_snaps) == 1 and any(n.startswith(DB + ".~") and n.endswith(".old")
                                          for n in trees[digest]):
                old_left.add(digest)
                examples.append(("an old image left beside the database", digest,
                                 sorted(ok_snaps)))
            # Every backup and output made by a command that returned is there, whole (or as the
            # command in flight leaves it).
            tree = trees[digest]
            for rel in kept[min(ok_snaps)]:
                if tree.get(rel) not in {kept[k].get(rel) for k in ok_snaps}:
                    backups_lost.add(digest)
                    examples.append(("%s lost" % rel, digest, sorted(ok_snaps)))
            a = answer[digest].split()
            want = {snap_digest[k] for k in ok_snaps}
            if a[0] == "fail" and a[1] == "absent":
                if "absent" not in want:
                    lost.add(digest)
                    examples.append(("missing database", digest, sorted(ok_snaps)))
            elif a[0] == "fail" or a[4] != "added":
                damaged.add(digest)
                examples.append(("damaged: " + " ".join(a), digest, sorted(ok_snaps)))
            elif a[2] not in want:
                lost.add(digest)
                examples.append(("acknowledged write lost: %s records" % a[3], digest,
                                 sorted(ok_snaps)))
            elif len(ok_snaps) == 2 and a[2] == snap_digest[max(ok_snaps)] != snap_digest[
                    min(ok_snaps)]:
                # The write in flight has landed: the dated backup it made first must be there
                # too.
                new = max(ok_snaps)
                made = set(kept[new]) - set(kept[new - 1])
                if any(tree.get(rel) != kept[new][rel] for rel in made if DATED.match(rel)):
                    backups_lost.add(digest)
                    examples.append(("the write landed without the backup made before it",
                                     digest, sorted(ok_snaps)))
        return {"points": len(model.points), "built": built, "checked": len(trees),
                "damaged": len(damaged), "lost": len(lost), "backups_lost": len(backups_lost),
                "old_left": len(old_left),
                "examples": examples[:3]}


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--native", help="the native build folder")
    ap.add_argument("--windows", help="the Windows build folder (run under Wine)")
    ap.add_argument("--builds", default="native,wine",
                    help="which builds to test: native, wine (needs --windows), comma-separated")
    ap.add_argument("--only", help="workloads to run, comma-separated")
    ap.add_argument("--no-variants", action="store_true", help="skip the builds without a flush")
    ap.add_argument("--keep", action="store_true", help="keep the scratch folders")
    opt = ap.parse_args()
    opt.native = os.path.abspath(opt.native)
    opt.windows = opt.windows and os.path.abspath(opt.windows)
    checker = os.path.join(opt.native, "tests/crash/crash_check")
    only = set(opt.only.split(",")) if opt.only else None
    started = time.time()
    wanted = set(opt.builds.split(","))
    builds = []
    if "native" in wanted:
        builds.append(("native", os.path.join(opt.native, "accountdb"), None,
                       {v: os.path.join(opt.native, "tests/crash/accountdb_" + v)
                        for v in VARIANTS}))
    if "wine" in wanted and opt.windows and not os.path.exists(
            os.path.join(opt.windows, "accountdb.exe")):
        print("no Windows build in %s: skipped" % opt.windows)
        return 77
    if "wine" in wanted and opt.windows:
        prefix = os.path.join(opt.windows, "crash-wineprefix")
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=")
            subprocess.run(["wineboot", "-i"], env=env, capture_output=True)
            subprocess.run(["wineserver", "-w"], env=env)
        builds.append(("wine", "wine " + os.path.join(opt.windows, "accountdb.exe"), prefix,
                       {v: "wine " + os.path.join(opt.windows, "tests/crash/accountdb_%s.exe" % v)
                        for v in VARIANTS}))
    # States are written and opened by the thousand: a memory file system where there is one.
    scratch = tempfile.mkdtemp(prefix="crash-test-",
                               dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        failures, rows = run_builds(builds, checker, scratch, only, opt)
    finally:
        if not opt.keep:
            shutil.rmtree(scratch)
    print("%-26s %-15s %7s %8s %8s %8s %5s %8s %8s" % ("build", "workload", "points", "built",
                                                      "checked", "damaged", "lost", "kept lost",
                                                      "old left"))
    for label, name, r in rows:
        print("%-26s %-15s %7d %8d %8d %8d %5d %8d %8d" %
              (label, name, r["points"], r["built"], r["checked"], r["damaged"], r["lost"],
               r["backups_lost"], r["old_left"]))
    print("wall time %.0f s" % (time.time() - started))
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


def run_builds(builds, checker, scratch, only, opt):
    """Every workload on every build, then the broken builds: the failures and the figures."""
    failures = []
    rows = []
    for label, tool, prefix, variants in builds:
        runner = Runner(checker, scratch, prefix, opt.keep)
        for wl in WORKLOADS:
            if only and wl["name"] not in only:
                continue
            r = runner.run(wl, tool, label)
            rows.append((label, wl["name"], r))
            if "mode_error" in r:
                failures.append("%s %s: %s" % (label, wl["name"], r["mode_error"]))
            if r["damaged"] or r["lost"] or r["backups_lost"] or r["old_left"]:
                failures.append("%s %s: %d damaged, %d lost, %d with a backup or output lost, "
                                "%d with an old image left: %s" %
                                (label, wl["name"], r["damaged"], r["lost"], r["backups_lost"],
                                 r["old_left"], r["examples"]))
        if opt.no_variants:
            continue
        for variant, names in VARIANTS.items():
            caught, ran = 0, 0
            for wl in WORKLOADS:
                if wl["name"] not in names or (only and wl["name"] not in only):
                    continue
                ran += 1
                r = runner.run(wl, variants[variant], label)
                rows.append((label + " " + variant, wl["name"], r))
                caught += r["damaged"] + r["lost"]
            if ran and not caught:
                failures.append("%s %s: no damaged or lost state found" % (label, variant))
    return failures, rows


if __name__ == "__main__":
    sys.exit(main())
