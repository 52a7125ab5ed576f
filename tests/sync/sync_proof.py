#!/usr/bin/python3
# Two Syncthing instances on loopback share one folder; accountdb changes the database on both
# sides, with the link paused and resumed; the harness counts what was lost or came back.
"""Proof that a database in a folder synchronised by Syncthing loses no entry.

Two Syncthing instances, each with its own home, folder and ports, share one folder both ways.
Everything stays on 127.0.0.1: each device is given the other's address as tcp://127.0.0.1:PORT,
listens and serves its REST API on 127.0.0.1 only, and global and local discovery, relays, NAT
traversal, STUN, usage and crash reporting and upgrades are off. The generated configuration is
checked before each start, the running one and the sockets of each process right after it.

Scenario 1: entries added on A reach B (accountdb list on B shows them).
Scenario 2: the link is paused; A adds 50 (50 separate `accountdb add`s, one write each, as a
person adds them) and deletes 5; B adds 50, edits 5 and deletes 5 others; the link is resumed.
After Syncthing settles, A adds a marker entry, Syncthing settles, B adds one, Syncthing settles:
both sides must hold every added entry, no deleted one, each edit, no conflict copy beside the
database (outside 备份), and the same list.
Scenario 3: scenario 2 with random operations and random pause and resume points (operations
outside the pause run while the link is up, racing Syncthing), seeded; the seed is printed.

Every wait has a deadline; the harness stops both instances itself, by PID, also on failure.
"""

import argparse
import atexit
import hashlib
import json
import os
import random
import re
import secrets
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET

DB_NAME = "数据库.edb"
BACKUP_FOLDER = "备份"
PASSWORD = "sync-proof-pw"
FOLDER_ID = "obrellin-sync"
BASE_ENTRIES = 20

START_DEADLINE_S = 60
CONNECT_DEADLINE_S = 60
PAUSE_DEADLINE_S = 30
SETTLE_DEADLINE_S = 180
STABLE_S = 2.0
POLL_S = 0.5
TOOL_DEADLINE_S = 60
STOP_DEADLINE_S = 10

LOOPBACK_ADDRESS = re.compile(r"^(tcp://)?127\.0\.0\.1:\d+$")
# Never let a proxy from the environment see the REST calls.
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))
PROXY_VARIABLES = ("http_proxy", "https_proxy", "all_proxy", "no_proxy", "ftp_proxy")


class HarnessError(Exception):
    """A step of the harness itself failed (not a finding about the database)."""


def log(text):
    print(text, flush=True)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(what, deadline_s, probe):
    """Polls probe() until it returns something true; HarnessError after deadline_s."""
    end = time.monotonic() + deadline_s
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= end:
            raise HarnessError(f"{what}: not within {deadline_s} s")
        time.sleep(POLL_S)


# ---------------------------------------------------------------------------------------------
# Syncthing instances


STARTED = []  # every instance started and not yet stopped, for the handlers below


def stop_all():
    for inst in list(STARTED):
        inst.stop()


def on_signal(signum, _frame):
    stop_all()
    raise SystemExit(128 + signum)


class Instance:
    def __init__(self, name, root, syncthing):
        self.name = name
        self.syncthing = syncthing
        self.home = os.path.join(root, f"home-{name}")
        self.folder = os.path.join(root, f"folder-{name}")
        self.listen_port = free_port()
        self.gui_port = free_port()
        self.apikey = secrets.token_hex(16)
        self.device_id = None
        self.process = None
        self.log_path = os.path.join(self.home, "syncthing.log")
        os.makedirs(self.folder)
        os.makedirs(os.path.join(self.folder, ".stfolder"))
        self.env = {k: v for k, v in os.environ.items() if k.lower() not in PROXY_VARIABLES}
        self.env.update({"HOME": self.home, "STNOUPGRADE": "1", "STNORESTART": "1",
                         "STNODEFAULTFOLDER": "1"})

    @property
    def config_path(self):
        return os.path.join(self.home, "config.xml")

    def generate(self):
        r = subprocess.run([self.syncthing, "generate", f"--home={self.home}",
                            "--no-default-folder", "--skip-port-probing"],
                           env=self.env, capture_output=True, text=True,
                           timeout=START_DEADLINE_S)
        if r.returncode != 0:
            raise HarnessError(f"syncthing generate for {self.name}: {r.stdout}{r.stderr}")
        devices = ET.parse(self.config_path).getroot().findall("device")
        if len(devices) != 1:
            raise HarnessError(f"{self.name}: the generated configuration has no single device")
        self.device_id = devices[0].get("id")

    def configure(self, peer):
        """Rewrites the generated configuration: loopback only, nothing announced or reported,
        the folder shared with peer, watched with a short delay and rescanned often."""
        tree = ET.parse(self.config_path)
        root = tree.getroot()
        own = root.find("device")
        own.set("name", self.name)
        own.find("address").text = f"tcp://127.0.0.1:{self.listen_port}"
        other = ET.fromstring(ET.tostring(own))
        other.set("id", peer.device_id)
        other.set("name", peer.name)
        other.find("address").text = f"tcp://127.0.0.1:{peer.listen_port}"
        root.insert(list(root).index(own) + 1, other)

        defaults = root.find("defaults")
        # New devices are never accepted here; the template gets the peer's address all the same
        # so that no address in the file leaves the machine.
        defaults.find("device").find("address").text = f"tcp://127.0.0.1:{peer.listen_port}"
        template = defaults.find("folder")
        template.set("rescanIntervalS", "5")
        template.set("fsWatcherDelayS", "1")
        template.find("minDiskFree").text = "0"
        # Every conflict copy stays (none is removed to make room): a copy removed would hide
        # exactly the loss the proof looks for.
        template.find("maxConflicts").text = "-1"
        folder = ET.fromstring(ET.tostring(template))
        folder.set("id", FOLDER_ID)
        folder.set("label", FOLDER_ID)
        folder.set("path", self.folder)
        for d in folder.findall("device"):
            folder.remove(d)
        for device_id in (self.device_id, peer.device_id):
            d = ET.SubElement(folder, "device", {"id": device_id, "introducedBy": ""})
            ET.SubElement(d, "encryptionPassword").text = ""
        root.insert(0, folder)

        gui = root.find("gui")
        gui.find("address").text = f"127.0.0.1:{self.gui_port}"
        gui.find("apikey").text = self.apikey

        options = root.find("options")
        settings = {
            "listenAddress": f"tcp://127.0.0.1:{self.listen_port}",
            "globalAnnounceEnabled": "false",
            "localAnnounceEnabled": "false",
            "relaysEnabled": "false",
            "natEnabled": "false",
            "urAccepted": "-1",
            "urSeen": "3",
            "urURL": "",
            "autoUpgradeIntervalH": "0",
            "releasesURL": "",
            "crashReportingEnabled": "false",
            "crashReportingURL": "",
            "stunKeepaliveStartS": "0",
            "stunKeepaliveMinS": "0",
            "announceLANAddresses": "false",
            "startBrowser": "false",
            "restartOnWakeup": "false",
            "reconnectionIntervalS": "2",
        }
        for tag in ("globalAnnounceServer", "stunServer"):
            for e in options.findall(tag):
                options.remove(e)
        for tag, value in settings.items():
            e = options.find(tag)
            if e is None:
                e = ET.SubElement(options, tag)
            e.text = value
        tree.write(self.config_path, encoding="utf-8", xml_declaration=False)

    def check_config(self):
        """Refuses to start unless every address in the file is on loopback and every feature
        that talks to the outside is off."""
        root = ET.parse(self.config_path).getroot()
        problems = []
        for e in root.iter():
            if e.tag in ("address", "listenAddress"):
                if not LOOPBACK_ADDRESS.match((e.text or "").strip()):
                    problems.append(f"{e.tag} {e.text!r}")
            if e.tag in ("globalAnnounceServer", "stunServer", "urURL", "releasesURL",
                         "crashReportingURL") and (e.text or "").strip():
                problems.append(f"{e.tag} {e.text!r}")
        options = root.find("options")
        expected = {"globalAnnounceEnabled": "false", "localAnnounceEnabled": "false",
                    "relaysEnabled": "false", "natEnabled": "false", "urAccepted": "-1",
                    "crashReportingEnabled": "false", "autoUpgradeIntervalH": "0",
                    "stunKeepaliveStartS": "0", "announceLANAddresses": "false"}
        for tag, value in expected.items():
            e = options.find(tag)
            if e is None or (e.text or "").strip() != value:
                problems.append(f"{tag} is not {value}")
        if problems:
            raise HarnessError(f"{self.name}: configuration not loopback-only: {problems}")

    def start(self):
        self.check_config()
        logf = open(self.log_path, "ab")
        self.process = subprocess.Popen(
            [self.syncthing, "serve", f"--home={self.home}", "--no-browser", "--no-restart",
             "--no-upgrade", f"--gui-address=http://127.0.0.1:{self.gui_port}",
             f"--gui-apikey={self.apikey}"],
            env=self.env, stdin=subprocess.DEVNULL, stdout=logf, stderr=subprocess.STDOUT,
            start_new_session=True)
        logf.close()
        STARTED.append(self)
        wait_until(f"{self.name}: REST API", START_DEADLINE_S, self.ping)
        self.check_running()

    def check_running(self):
        """The running configuration and the process's sockets: loopback only."""
        options = self.api("GET", "/rest/config/options")
        off = ("globalAnnounceEnabled", "localAnnounceEnabled", "relaysEnabled", "natEnabled",
               "crashReportingEnabled", "announceLANAddresses")
        problems = [k for k in off if options.get(k)]
        if options.get("urAccepted") != -1 or options.get("autoUpgradeIntervalH") != 0:
            problems.append("usage reporting or upgrades")
        if any(not LOOPBACK_ADDRESS.match(a) for a in options.get("listenAddresses", [])):
            problems.append(f"listen {options.get('listenAddresses')}")
        for d in self.api("GET", "/rest/config/devices"):
            if any(not LOOPBACK_ADDRESS.match(a) for a in d.get("addresses", [])):
                problems.append(f"device {d.get('name')} {d.get('addresses')}")
        if shutil.which("ss"):
            out = subprocess.run(["ss", "-H", "-tulnp"], capture_output=True, text=True,
                                 timeout=10).stdout
            for line in out.splitlines():
                if f"pid={self.process.pid}," in line:
                    local = line.split()[4]
                    if not local.startswith("127.0.0.1:"):
                        problems.append(f"socket {local}")
        if problems:
            self.stop()
            raise HarnessError(f"{self.name}: running instance not loopback-only: {problems}")

    def ping(self):
        if self.process.poll() is not None:
            raise HarnessError(f"{self.name}: syncthing ended ({self.process.returncode}); "
                               f"log:\n{self.log_tail()}")
        try:
            return self.api("GET", "/rest/system/ping", timeout=2).get("ping") == "pong"
        except (OSError, urllib.error.URLError, ValueError):
            return False

    def api(self, method, path, query=None, timeout=10):
        url = f"http://127.0.0.1:{self.gui_port}{path}"
        if query:
            url += "?" + urllib.parse.urlencode(query)
        req = urllib.request.Request(url, data=b"" if method == "POST" else None, method=method,
                                     headers={"X-API-Key": self.apikey})
        with OPENER.open(req, timeout=timeout) as r:
            raw = r.read()
        return json.loads(raw) if raw.strip() else None

    def stop(self):
        if self.process is None:
            return
        p = self.process
        if p.poll() is None:
            try:
                self.api("POST", "/rest/system/shutdown", timeout=3)
            except (OSError, urllib.error.URLError, ValueError):
                pass
            try:
                p.wait(timeout=STOP_DEADLINE_S)
            except subprocess.TimeoutExpired:
                os.kill(p.pid, signal.SIGTERM)
                try:
                    p.wait(timeout=STOP_DEADLINE_S)
                except subprocess.TimeoutExpired:
                    os.kill(p.pid, signal.SIGKILL)
                    p.wait(timeout=STOP_DEADLINE_S)
        self.process = None
        if self in STARTED:
            STARTED.remove(self)

    def log_tail(self, lines=15):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return ""

    # The link and the folder's state, through the REST API.

    def set_peer_paused(self, peer, paused):
        self.api("POST", "/rest/system/pause" if paused else "/rest/system/resume",
                 {"device": peer.device_id})

    def connected_to(self, peer):
        c = self.api("GET", "/rest/system/connections")["connections"].get(peer.device_id, {})
        return bool(c.get("connected"))

    def idle(self):
        st = self.api("GET", "/rest/db/status", {"folder": FOLDER_ID})
        need = st.get("needTotalItems", st.get("needFiles", 0) + st.get("needDeletes", 0))
        return st.get("state") == "idle" and not need

    def folder_report(self, peer):
        """What this side says about the folder: None unless idle, needing nothing, the peer
        needing nothing and connected; else the database file's global version."""
        st = self.api("GET", "/rest/db/status", {"folder": FOLDER_ID})
        need = st.get("needTotalItems", st.get("needFiles", 0) + st.get("needDeletes", 0))
        if st.get("state") != "idle" or need or st.get("pullErrors"):
            return None
        comp = self.api("GET", "/rest/db/completion",
                        {"folder": FOLDER_ID, "device": peer.device_id})
        if comp.get("completion") != 100 or comp.get("needItems") or comp.get("needDeletes"):
            return None
        if not self.connected_to(peer):
            return None
        try:
            f = self.api("GET", "/rest/db/file", {"folder": FOLDER_ID, "file": DB_NAME})
        except urllib.error.HTTPError:
            return "no file"
        if f.get("local", {}).get("version") != f.get("global", {}).get("version"):
            return None
        return json.dumps(f.get("global", {}).get("version"), sort_keys=True)


def folder_tree(folder):
    """Every file of the folder (its 备份 included) with the hash of its bytes, less Syncthing's
    own marker and temporaries."""
    tree = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        dirnames[:] = [d for d in dirnames if d not in (".stfolder", ".stversions")]
        for name in filenames:
            if name.startswith((".syncthing.", "~syncthing~")) and name.endswith(".tmp"):
                continue
            path = os.path.join(dirpath, name)
            try:
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
            except OSError:
                digest = "unreadable"
            tree[os.path.relpath(path, folder)] = digest
    return tree


class Pair:
    """Two instances, started and connected; both stopped on leaving, whatever happened."""

    def __init__(self, root, syncthing):
        self.a = Instance("A", root, syncthing)
        self.b = Instance("B", root, syncthing)

    def __enter__(self):
        try:
            for inst in (self.a, self.b):
                inst.generate()
            self.a.configure(self.b)
            self.b.configure(self.a)
            for inst in (self.a, self.b):
                inst.start()
            wait_until("the two instances connected", CONNECT_DEADLINE_S,
                       lambda: self.a.connected_to(self.b) and self.b.connected_to(self.a))
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def stop(self):
        for inst in (self.a, self.b):
            inst.stop()

    def pause(self):
        self.a.set_peer_paused(self.b, True)
        self.b.set_peer_paused(self.a, True)
        wait_until("the link paused", PAUSE_DEADLINE_S,
                   lambda: not self.a.connected_to(self.b) and not self.b.connected_to(self.a))

    def resume(self):
        self.a.set_peer_paused(self.b, False)
        self.b.set_peer_paused(self.a, False)

    def quiet(self):
        """Waits until both sides hold the same database file and neither instance has anything
        to pull: nothing can then replace the file until the harness writes again (it makes one
        change at a time), so a record number taken from a list names the same record when the
        tool reads the file."""
        def same():
            ta, tb = folder_tree(self.a.folder), folder_tree(self.b.folder)
            return (ta.get(DB_NAME) == tb.get(DB_NAME) and self.a.idle() and self.b.idle())
        wait_until("the database file the same on both sides", SETTLE_DEADLINE_S, same)

    def settle(self):
        """Waits until both sides report the folder idle with nothing needed, the same global
        version of the database file, and the same files on disk, for STABLE_S; returns the
        seconds it took."""
        start = time.monotonic()
        end = start + SETTLE_DEADLINE_S
        last, since = None, None
        while True:
            snap = None
            ra, rb = self.a.folder_report(self.b), self.b.folder_report(self.a)
            if ra is not None and ra == rb:
                ta, tb = folder_tree(self.a.folder), folder_tree(self.b.folder)
                if ta == tb:
                    snap = (ra, json.dumps(ta, sort_keys=True))
            now = time.monotonic()
            if snap is not None and snap == last:
                if now - since >= STABLE_S:
                    return now - start
            else:
                last, since = snap, now
            if now >= end:
                raise HarnessError(
                    f"Syncthing did not settle within {SETTLE_DEADLINE_S} s\n"
                    f"A: {self.a.api('GET', '/rest/db/status', {'folder': FOLDER_ID})}\n"
                    f"B: {self.b.api('GET', '/rest/db/status', {'folder': FOLDER_ID})}\n"
                    f"A log:\n{self.a.log_tail()}\nB log:\n{self.b.log_tail()}")
            time.sleep(POLL_S)


# ---------------------------------------------------------------------------------------------
# The database through accountdb


class Side:
    def __init__(self, name, folder, accountdb):
        self.name = name
        self.folder = folder
        self.db = os.path.join(folder, DB_NAME)
        self.accountdb = accountdb
        self.failed = []  # operations the tool failed
        self.refused = []  # edits refused because the record changed meanwhile

    def tool(self, args, lines):
        env = dict(os.environ, LC_ALL="C")
        r = subprocess.run([self.accountdb] + args, input="".join(l + "\n" for l in lines),
                           capture_output=True, text=True, env=env, timeout=TOOL_DEADLINE_S)
        return r.returncode, r.stdout, r.stderr

    def entries(self):
        """The list as (url, account, password, remark) tuples, in list's order."""
        code, out, err = self.tool(["list", self.db], [PASSWORD])
        if code != 0:
            raise HarnessError(f"{self.name}: accountdb list failed: {err}")
        rows = []
        for line in out.splitlines():
            fields = line.split("\t")
            if len(fields) != 5:
                raise HarnessError(f"{self.name}: unexpected list line {line!r}")
            rows.append(tuple(fields[1:]))
        return rows

    def add(self, values):
        code, _, err = self.tool(["add", self.db], [PASSWORD] + list(values))
        return self.note(code, f"add {values[0]}", err)

    def delete(self, url):
        n = self.number_of(url)
        if n is None:
            return self.note(1, f"delete {url}", "not in the list")
        code, _, err = self.tool(["delete", self.db, str(n)], [PASSWORD])
        return self.note(code, f"delete {url}", err)

    def edit(self, url, values):
        n = self.number_of(url)
        if n is None:
            return self.note(1, f"edit {url}", "not in the list")
        # The URL line empty: kept; the other three replaced.
        code, _, err = self.tool(["edit", self.db, str(n)], [PASSWORD, ""] + list(values[1:]))
        return self.note(code, f"edit {url}", err)

    def number_of(self, url):
        for i, row in enumerate(self.entries()):
            if row[0] == url:
                return i + 1
        return None

    def note(self, code, what, err):
        if code != 0 and "after it was read" in err:
            # The record changed between the tool's read and its write (a copy of it merged at
            # the write): refusing is right; the model keeps the other change.
            self.refused.append(what)
        elif code != 0:
            self.failed.append(f"{what}: {err.strip()}")
        return code == 0

    def conflict_copies(self):
        """Files beside the database (not in 备份) that a sync service or a writer left: copies
        of it under other names."""
        left = []
        stem = DB_NAME[: -len(".edb")]
        for name in sorted(os.listdir(self.folder)):
            path = os.path.join(self.folder, name)
            if not os.path.isfile(path) or name in (DB_NAME, DB_NAME + ".lock"):
                continue
            # Syncthing's own temporaries (a pull cut short when the other side moved a copy
            # away): kept by Syncthing to resume a pull, removed by it after a day.
            if name.startswith((".syncthing.", "~syncthing~")) and name.endswith(".tmp"):
                continue
            if "sync-conflict" in name or (name.startswith(stem) and name.endswith(".edb")):
                left.append(name)
        return left


def values_for(side, run, k):
    return (f"https://{side.lower()}{run}-{k:03d}.example", f"{side}-account-{k}",
            f"pw-{side}-{k}-{secrets.token_hex(3)}", f"remark {side}{k}")


class Model:
    """What each entry must be after the merges: operations apply in the order they were made
    (the harness makes them one at a time), so the later change of an entry wins, a deletion
    after the last change removes it and a change after a deletion keeps it."""

    def __init__(self):
        self.entries = {}  # url -> values, or None once deleted

    def apply(self, url, values):
        self.entries[url] = values


def create_database(side, store_child):
    code, _, err = side.tool(["create", side.db], [])
    if code != 0:
        raise HarnessError(f"accountdb create: {err}")
    # A cheap Argon2id cost, kept by the file: every open by accountdb is then fast.
    r = subprocess.run([store_child, "protect", side.db, PASSWORD], capture_output=True,
                       text=True, timeout=TOOL_DEADLINE_S)
    if r.returncode != 0:
        raise HarnessError(f"store_child protect: {r.returncode} {r.stderr}")


def check_sides(a, b, model):
    """Compares both sides' lists with the model. Returns the findings: for each kind, the
    entries (or files, or operations) concerned, each with the sides it was found on."""
    lists = {"A": a.entries(), "B": b.entries()}
    f = {k: {} for k in ("lost", "edits lost", "resurrected", "duplicates", "unknown")}

    def found(kind, what, side):
        f[kind][what] = f[kind].get(what, "") + side

    for name, rows in lists.items():
        seen = {}
        for row in rows:
            seen.setdefault(row[0], []).append(tuple(row))
        for url, rs in seen.items():
            if len(rs) > 1:
                found("duplicates", url, name)
            if url not in model.entries:
                found("unknown", url, name)
        for url, values in model.entries.items():
            if values is None:
                if url in seen:
                    found("resurrected", url, name)
            elif url not in seen:
                found("lost", url, name)
            elif tuple(values) not in seen[url]:
                found("edits lost", url, name)
    f["conflict copies left"] = {}
    for name, side in (("A", a), ("B", b)):
        for copy in side.conflict_copies():
            found("conflict copies left", copy, name)
    f["lists differ"] = {} if lists["A"] == lists["B"] else {"A and B": ""}
    f["failed operations"] = {}
    for name, side in (("A", a), ("B", b)):
        for op in side.failed:
            found("failed operations", op, name)
    return f


# ---------------------------------------------------------------------------------------------
# Scenarios


def plan_fixed(run):
    """Scenario 2: A adds 50 and deletes 5 base entries; B adds 50, edits 5 other base entries
    and deletes 5 others; all while the link is paused."""
    ops = [("A", "add", None)] * 50 + [("A", "delete", f"base-{i}") for i in range(5)]
    ops += [("B", "add", None)] * 50
    ops += [("B", "edit", f"base-{i}") for i in range(5, 10)]
    ops += [("B", "delete", f"base-{i}") for i in range(10, 15)]
    return ops, 0, len(ops)


def plan_random(rng):
    """Scenario 3: random counts and interleaving; targets are picked when the operation runs,
    from what that side lists then; the link is paused and resumed at random points."""
    kinds = ([("A", "add")] * rng.randint(30, 50) + [("A", "delete")] * rng.randint(3, 7) +
             [("A", "edit")] * rng.randint(0, 5) + [("B", "add")] * rng.randint(30, 50) +
             [("B", "edit")] * rng.randint(3, 7) + [("B", "delete")] * rng.randint(3, 7))
    rng.shuffle(kinds)
    n = len(kinds)
    pause_at = rng.randint(0, n // 3)
    resume_at = rng.randint(pause_at + n // 3, n)
    return [(s, k, None) for s, k in kinds], pause_at, resume_at


def run_once(kind, run, seed, args, root):
    """One scenario on a fresh pair of instances; returns (passed, seconds, findings, note)."""
    started = time.monotonic()
    rng = random.Random(seed)
    run_root = os.path.join(root, f"run-{run}")
    os.makedirs(run_root)
    with Pair(run_root, args.syncthing) as pair:
        a = Side("A", pair.a.folder, args.accountdb)
        b = Side("B", pair.b.folder, args.accountdb)
        sides = {"A": a, "B": b}
        model = Model()
        create_database(a, args.store_child)
        base = {}
        for i in range(BASE_ENTRIES):
            v = (f"https://base-{i}.example", f"base-account-{i}", f"base-pw-{i}", f"base {i}")
            if a.add(v):
                model.apply(v[0], v)
                base[f"base-{i}"] = v[0]
        settle = [pair.settle()]
        if kind == 1:
            for k in range(3):
                v = values_for("A", run, k)
                if a.add(v):
                    model.apply(v[0], v)
            settle.append(pair.settle())
            f = check_sides(a, b, model)
            return finish(f, started, f"settled in {settle[-1]:.1f} s")

        ops, pause_at, resume_at = plan_fixed(run) if kind == 2 else plan_random(rng)
        counts = {}
        paused = False
        for i in range(len(ops) + 1):
            if i == pause_at:
                pair.pause()
                paused = True
            if i == resume_at and paused:
                pair.resume()
                paused = False
            if i == len(ops):
                break
            s, op, target = ops[i]
            side = sides[s]
            counts[f"{s}{op}"] = counts.get(f"{s}{op}", 0) + 1
            k = counts[f"{s}{op}"]
            if op == "add":
                v = values_for(s, run, k)
                if side.add(v):
                    model.apply(v[0], v)
                continue
            if not paused:
                # Only adds race Syncthing: a record number must name the record it was read for.
                pair.quiet()
            if target is not None:
                url = base[target]
            else:
                urls = [row[0] for row in side.entries()]
                if not urls:
                    continue
                url = rng.choice(urls)
            if op == "delete":
                if side.delete(url):
                    model.apply(url, None)
            else:
                v = (url, f"edited-{s}-{k}", f"pw-edit-{s}-{k}-{secrets.token_hex(3)}",
                     f"edit {s}{k}")
                if side.edit(url, v):
                    model.apply(url, v)
        if paused:
            pair.resume()
        settle.append(pair.settle())
        # Each side's next write: a marker entry, A then B, Syncthing settling after each.
        for s in ("A", "B"):
            v = (f"https://marker-{s.lower()}{run}.example", f"marker {s}", "m", "")
            if sides[s].add(v):
                model.apply(v[0], v)
            settle.append(pair.settle())
        f = check_sides(a, b, model)
        where = f"paused at op {pause_at} of {len(ops)}, resumed at {resume_at}"
        ops_done = ", ".join(f"{k} {n}" for k, n in sorted(counts.items()))
        return finish(f, started, f"{where}; {ops_done}; settled in " +
                      "/".join(f"{x:.1f}" for x in settle) + " s",
                      len(a.refused) + len(b.refused))


def finish(findings, started, note, refused=0):
    passed = not any(findings.values())
    if refused:
        note += f"; {refused} edits refused as changed meanwhile"
    return passed, time.monotonic() - started, findings, note


def report(title, result):
    passed, seconds, f, note = result
    counts = ", ".join(f"{k} {len(v)}" for k, v in f.items())
    log(f"{title}: {'PASS' if passed else 'FAIL'} in {seconds:.1f} s ({note})")
    log(f"  {counts}")
    if not passed:
        for k, v in f.items():
            if v:
                items = [f"{what} ({sides})" if sides else what for what, sides in v.items()]
                shown = items[:8] + ([f"... {len(items) - 8} more"] if len(items) > 8 else [])
                log(f"  {k}: {'; '.join(shown)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--accountdb", required=True)
    parser.add_argument("--store-child", required=True)
    parser.add_argument("--syncthing", default=shutil.which("syncthing"))
    parser.add_argument("--scenario", choices=["1", "2", "3", "all", "ctest"], default="all")
    parser.add_argument("--runs", type=int, default=20, help="runs of scenario 3")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    if not args.syncthing or not os.access(args.syncthing, os.X_OK):
        log("syncthing is not installed: skipped")
        return 77
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, on_signal)
    atexit.register(stop_all)

    seed = args.seed if args.seed is not None else int.from_bytes(os.urandom(4), "little")
    runs = {"1": [(1, 1)], "2": [(2, 1)], "3": [(3, args.runs)],
            "all": [(1, 1), (2, 1), (3, args.runs)], "ctest": [(1, 1), (2, 1), (3, 2)]}
    log(f"seed {seed} ({subprocess.run([args.syncthing, '--version'], capture_output=True, text=True).stdout.strip()})")
    root = tempfile.mkdtemp(prefix="ob-sync-")
    failures = 0
    try:
        run = 0
        for kind, count in runs[args.scenario]:
            times, passed, totals = [], 0, {}
            for i in range(count):
                run += 1
                # Run i of scenario 3 uses seed + i: "--scenario 3 --runs 1 --seed S" repeats the
                # run printed with seed S (as far as Syncthing's timing allows).
                run_seed = seed + i
                title = f"scenario {kind}" + (f" run {i + 1}/{count} (seed {run_seed})"
                                              if kind == 3 else "")
                try:
                    result = run_once(kind, run, run_seed, args, root)
                except HarnessError as e:
                    result = (False, 0.0, {"harness": {str(e): ""}}, "harness error")
                report(title, result)
                times.append(result[1])
                passed += result[0]
                for k, v in result[2].items():
                    totals[k] = totals.get(k, 0) + len(v)
            failures += count - passed
            if count > 1:
                log(f"scenario {kind}: {passed}/{count} runs passed; time per run min "
                    f"{min(times):.1f} s, median {statistics.median(times):.1f} s, max "
                    f"{max(times):.1f} s; lost {totals.get('lost', 0)}, resurrected "
                    f"{totals.get('resurrected', 0)}, edits lost {totals.get('edits lost', 0)}")
    finally:
        stop_all()
        if args.keep:
            log(f"work folder kept: {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
