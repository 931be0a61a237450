#!/usr/bin/python3
"""velkscan-dask on a LocalCluster against one velkscan run of the same tree.

The merged report holds the records and totals of the single run; a worker
process of a cluster started apart (dask scheduler, dask worker), killed
with SIGKILL in the middle of a repairing shard, loses no record and
repeats none; shards with -r over files hard-linked across directories of
different shards repair each file once. Run by ctest; skips (exit 77) where
Dask distributed (python3-distributed) is missing.
"""
import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

try:
    import distributed  # noqa: F401
except ImportError:
    print("SKIPPED: python3-distributed is not installed (scripts/setup test)")
    sys.exit(77)

BUILD = os.environ.get("VELK_BINARY_DIR", "build/release")
SOURCE = os.environ.get("VELK_SOURCE_DIR",
                        os.path.dirname(os.path.dirname(os.path.dirname(
                            os.path.abspath(__file__)))))
VELKSCAN = os.path.join(BUILD, "velkscan")
SAMPLES = os.path.join(BUILD, "tools", "velkscan-samples", "velkscan-samples")
DRIVER = os.path.join(SOURCE, "tools", "velkscan-dask", "velkscan-dask")
KILLER = os.path.join(SOURCE, "tests", "dask", "kill-worker-velkscan")
PYTHON = "/usr/bin/python3"


def records_of(text):
    return [json.loads(line) for line in text.splitlines() if line]


def scan(*args):
    done = subprocess.run([VELKSCAN, "--json"] + list(args),
                          capture_output=True, check=False)
    return records_of(done.stdout.decode("ascii")), done.returncode


def drive(*args, env=None):
    done = subprocess.run([PYTHON, DRIVER] + list(args), capture_output=True,
                          env=env, check=False, timeout=240)
    return (records_of(done.stdout.decode("ascii")), done.returncode,
            done.stderr.decode("utf-8", "replace"))


def relative(text, root):
    return text[len(root):] if text.startswith(root) else text


def normal(record, root):
    """A record with its paths relative to `root`, as a sortable text."""
    copy = dict(record)
    for key in ("path", "root"):
        if key + "_bytes" in copy and copy[key + "_bytes"] is not None:
            raw = base64.b64decode(copy.pop(key + "_bytes"))
            copy[key] = relative(os.fsdecode(raw), root)
        elif isinstance(copy.get(key), str):
            copy[key] = relative(copy[key], root)
    return json.dumps(copy, sort_keys=True)


def body(records, root):
    """Every record but the start and end ones, normalised and sorted."""
    return sorted(normal(r, root) for r in records
                  if r["type"] not in ("start", "end"))


def only(records, kind):
    found = [r for r in records if r["type"] == kind]
    assert len(found) == 1, (kind, len(found))
    return found[0]


def make_tree(path, files, depth, infected_every, files_per_dir=None):
    shape = (["--files-per-dir", str(files_per_dir)] if files_per_dir
             else ["--depth", str(depth)])
    subprocess.run([SAMPLES, "tree", path, "--files", str(files),
                    "--infected-every", str(infected_every)] + shape,
                   check=True, capture_output=True)


def fnv1a64(data):
    value = 14695981039346656037
    for byte in data:
        value = ((value ^ byte) * 1099511628211) % (1 << 64)
    return value


def shard_of(relative_path, count):
    return fnv1a64(relative_path.encode()) % count + 1


class Workdir(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="velkscan-dask-test.")
        self.env = dict(os.environ)
        self.env["PATH"] = BUILD + os.pathsep + self.env.get("PATH", "")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def twin_trees(self, files, depth, infected_every):
        """Two equal trees, at paths of the same length."""
        one, two = (os.path.join(self.dir, n) for n in ("tree1", "tree2"))
        make_tree(one, files, depth, infected_every)
        subprocess.run(["cp", "-a", one, two], check=True)
        return one, two


class MergedReport(Workdir):
    def test_same_records_and_totals_as_one_run(self):
        # Chains of directories, each by its own path; and a collection of
        # 400 directories of 25 files, whose subtrees go whole to a shard.
        for files_per_dir in (None, 25):
            with self.subTest(files_per_dir=files_per_dir):
                self.same_records_and_totals(files_per_dir)

    def same_records_and_totals(self, files_per_dir):
        tree = os.path.join(self.dir, "tree%s" % files_per_dir)
        make_tree(tree, 10000, 12, 10, files_per_dir)
        single, single_code = scan(tree, "--exit-code")
        merged, code, errors = drive("--local", "4", tree, "--json",
                                     "--exit-code", env=self.env)
        self.assertEqual(code, single_code, errors)
        self.assertEqual(code, 1)  # infections found
        self.assertEqual(body(merged, tree), body(single, tree))
        self.assertEqual(merged[0], only(single, "start"))
        self.assertEqual(merged[-1]["type"], "end")
        end, single_end = merged[-1], only(single, "end")
        self.assertEqual(end["totals"], single_end["totals"])
        self.assertEqual(end["exit_code"], single_end["exit_code"])
        # The statistics line, as the program prints it for the whole tree.
        screen = subprocess.run([VELKSCAN, tree], capture_output=True,
                                check=False).stdout.decode("ascii", "replace")
        line = next(t.strip() for t in screen.splitlines()
                    if "files checked." in t)
        self.assertEqual(end["statistics"], line)

    def test_plain_report_ends_with_the_statistics_line(self):
        tree = os.path.join(self.dir, "tree")
        make_tree(tree, 300, 4, 7)
        done = subprocess.run([PYTHON, DRIVER, "--local", "2", tree],
                              capture_output=True, env=self.env, check=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        text = done.stdout.decode("ascii").splitlines()
        screen = subprocess.run([VELKSCAN, tree], capture_output=True,
                                check=False).stdout.decode("ascii", "replace")
        wanted = next(t.strip() for t in screen.splitlines()
                      if "files checked." in t)
        self.assertEqual(text[-1], wanted)
        self.assertEqual(sum(1 for t in text if "Velkor." in t),
                         sum(1 for t in screen.splitlines() if "Velkor." in t))

    def test_refused_command_lines(self):
        for args in (["/tmp"], ["--local", "2", "--scheduler", "tcp://x:1",
                                "/tmp"],
                     ["--local", "0", "/tmp"], ["--local", "2"],
                     ["--local", "2", "--shard=1/2", "/tmp"],
                     ["--local", "2", "--shards=70000", "/tmp"]):
            records, code, errors = drive(*args, env=self.env)
            self.assertEqual(code, 2, args)
            self.assertIn("velkscan-dask: ", errors, args)
            self.assertEqual(records, [], args)


class RunningCluster:
    """A cluster started the usual way, `dask scheduler` and `dask worker`
    (worker processes under a nanny, which starts a killed one again), in
    a process group of its own; `address` once `workers` have joined. One
    thread a worker: the shard killed with its worker is the killer's own,
    not also a neighbour's, whose records would die in its killer's pipe."""

    def __init__(self, directory, env, workers):
        self.procs = []
        self.log = open(os.path.join(directory, "cluster.log"), "wb")
        address_file = os.path.join(directory, "scheduler.json")
        self.start(["scheduler", "--host", "127.0.0.1", "--port", "0",
                    "--no-dashboard", "--dashboard-address", "127.0.0.1:0",
                    "--scheduler-file", address_file], env)
        self.start(["worker", "--scheduler-file", address_file,
                    "--nworkers", str(workers), "--nthreads", "1",
                    "--no-dashboard", "--local-directory", directory], env)
        from distributed import Client

        # Client waits for the scheduler to write its address file.
        with Client(scheduler_file=address_file, timeout=120) as client:
            client.wait_for_workers(workers, timeout=120)
            self.address = client.scheduler.address

    def start(self, args, env):
        self.procs.append(subprocess.Popen(
            ["/usr/bin/dask"] + args, env=env, stdin=subprocess.DEVNULL,
            stdout=self.log, stderr=self.log, start_new_session=True))

    def stop(self):
        for proc in reversed(self.procs):
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()
        self.log.close()


class KilledWorker(Workdir):
    def test_report_complete_and_each_repair_once(self):
        # The worker must be a process of its own to be killed: --local's
        # are threads of the driver, so the shards run on a cluster started
        # apart, whose nanny starts the killed worker again.
        tree, twin = self.twin_trees(3000, 10, 3)
        mark = os.path.join(self.dir, "killed")
        env = dict(self.env, VELK_REAL_VELKSCAN=os.path.abspath(VELKSCAN),
                   VELK_KILL_MARK=mark, VELK_KILL_AFTER="6")
        cluster = RunningCluster(self.dir, env, 4)
        self.addCleanup(cluster.stop)
        merged, code, errors = drive(
            "--scheduler", cluster.address, "--shards", "8", "--velkscan",
            KILLER, tree, "-r", "--json", env=env)
        self.assertEqual(code, 0, errors)
        with open(mark) as f:
            self.assertGreaterEqual(int(f.read()), 6)  # a worker died
        single, _ = scan(twin, "-r")
        # Every record once: a repair made by the attempt that died is
        # reported by it alone, and nothing was repaired a second time.
        self.assertEqual(body(merged, tree), body(single, twin))
        wanted = only(single, "end")["totals"]
        got = merged[-1]["totals"]
        for key in ("files_checked", "infected", "cleaned"):
            self.assertEqual(got[key], wanted[key], key)
        # Both trees end alike.
        self.assertEqual(body(scan(tree)[0], tree), body(scan(twin)[0], twin))


class HardLinksAcrossShards(Workdir):
    def test_each_file_repaired_once(self):
        count = 4
        # Directories of four different shards.
        names, taken = [], set()
        for n in range(1000):
            name = "D%03d" % n
            if shard_of(name, count) not in taken:
                taken.add(shard_of(name, count))
                names.append(name)
            if len(names) == count:
                break
        tree = os.path.join(self.dir, "tree")
        for name in names:
            os.makedirs(os.path.join(tree, name))
        files = 40
        for i in range(files):
            first = os.path.join(tree, names[0], "P%03d.EXE" % i)
            subprocess.run([SAMPLES, "file", "velkor-438", first], check=True,
                           capture_output=True)
            for name in names[1:]:
                os.link(first, os.path.join(tree, name, "P%03d.EXE" % i))
        twin = os.path.join(self.dir, "twin")
        subprocess.run(["cp", "-a", tree, twin], check=True)
        merged, code, errors = drive("--local", "4", "--shards", str(count),
                                     tree, "-r", "--json", env=self.env)
        self.assertEqual(code, 0, errors)
        removed = [r for r in merged if r["type"] == "detection"]
        self.assertEqual(len(removed), files,
                         "\n".join(json.dumps(r) for r in removed))
        self.assertTrue(all(r["verdict"] == "removed" for r in removed))
        # One removal per file, whichever of its names got there first.
        self.assertEqual(len({os.path.basename(r["path"]) for r in removed}),
                         files)
        self.assertEqual(merged[-1]["totals"]["cleaned"], files)
        single, _ = scan(twin, "-r")
        self.assertEqual(only(single, "end")["totals"]["cleaned"], files)
        again, _ = scan(tree)
        self.assertEqual(only(again, "end")["totals"]["infected"], 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
