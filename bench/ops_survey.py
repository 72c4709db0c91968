#!/usr/bin/python3
"""Times every operation id of Viqworks as the F2 operation on a photograph, from the command line.

Each operation runs in a fresh program folder (VIQ_HOME) whose viq.ini makes it the current entry of
the recent-operation list and keeps no undo copy, as `Viqworks in.tif out.tif` (open, F2, save,
close; offscreen). The table gives the wall time and the CPU time (user + system) of the whole run, and the same two for
the operation alone: the run less a run of the empty operation (open and save only). CPU / wall of
the operation tells whether it keeps one core busy (about 1) or several.

Every operation first runs on a 2 MP crop of the photo; those that take at most --small-limit
seconds there run again on the 24 MP photo, the others are reported at 2 MP.

Needs Debian's mate-backgrounds (the photo) and python3-pil (scaling it), e.g.
    scripts/install-deps mate-backgrounds python3-pil
Run from the source folder after a Release build:
    bench/ops_survey.py --viqworks build/bin/Viqworks > survey.md
    OMP_NUM_THREADS=1 bench/ops_survey.py ...   (the same with one thread)
Two tables side by side (for example an older build's and a newer one's):
    bench/ops_survey.py --merge before.md after.md
All threads against one, each operation run both ways one after the other (the one-thread run
with OMP_NUM_THREADS=1), with the ratio of the op walls and the peak resident memory of each run;
--small-timeout lets slow operations finish at 2 MP:
    bench/ops_survey.py --one-thread-too --ids 4330,4315 --small-timeout 900
"""

import argparse
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

PHOTO = "/usr/share/backgrounds/mate/nature/Garden.jpg"

# Operations that are not timed, and why.
SKIPPED = {
    4000: "file dialog",
    4001: "file dialog",
    4093: "file dialogs",
    4119: "printer",
    4121: "runs a program",
    4212: "Viqworker",
    4309: "Viqworker",
    4310: "Viqworker's pyramid",
    4312: "Viqworker",
    4325: "Viqworker",
    4359: "clipboard",
    4360: "Viqworker",
    4361: "Viqworker",
}

RECENT_OPERATIONS = 24  # byte offsets in viq.ini: the recent-operation list,
RECENT_INDEX = 124      # its current entry,
UNDO_BACKUPS = 156      # and the number of undo copies (0: none, so no copy is written per run)


def operation_names(source):
    names = {}
    with open(os.path.join(source, "resources", "operation_names.inc")) as f:
        for line in f:
            m = re.match(r'OPNAME\((\d+), "(.*)"\)', line)
            if m:
                names[int(m.group(1))] = m.group(2)
    return names


def prepare_photos(folder):
    """The 24 MP photo (the 2560 x 1600 photo scaled 2.4 times, Lanczos) and a 2 MP crop of the
    original, both as 8-bit RGB TIFF."""
    from PIL import Image

    big = os.path.join(folder, "photo24.tif")
    small = os.path.join(folder, "photo2.tif")
    if not os.path.exists(big) or not os.path.exists(small):
        im = Image.open(PHOTO).convert("RGB")
        im.resize((6144, 3840), Image.LANCZOS).save(big)
        w, h = 1728, 1152
        x, y = (im.width - w) // 2, (im.height - h) // 2
        im.crop((x, y, x + w, y + h)).save(small)
    return big, small


class Runner:
    def __init__(self, viqworks, work, timeout):
        self.viqworks = os.path.abspath(viqworks)
        self.env = {}  # added to the environment of every run
        self.measure_peak = False  # run under /usr/bin/time for the peak resident memory
        self.peak = 0  # the last run's peak resident memory, MB
        self.work = work
        self.timeout = timeout
        self.template = None

    def _home(self, op):
        home = tempfile.mkdtemp(prefix="home", dir=self.work)
        if self.template is not None:
            record = bytearray(self.template)
            struct.pack_into("<i", record, RECENT_OPERATIONS, op)
            struct.pack_into("<i", record, RECENT_INDEX, 0)
            struct.pack_into("<i", record, UNDO_BACKUPS, 0)
            with open(os.path.join(home, "viq.ini"), "wb") as f:
                f.write(record)
        # The shipped kernels and nets, which some operations read from the program folder.
        bindir = os.path.dirname(self.viqworks)
        for name in os.listdir(bindir):
            if name == "Kernels" or name.endswith(".net"):
                os.symlink(os.path.join(bindir, name), os.path.join(home, name))
        return home

    def run(self, op, image):
        """(status, wall seconds, CPU seconds, output bytes or None)."""
        home = self._home(op)
        out = os.path.join(home, "out.tif")
        env = dict(os.environ, VIQ_HOME=home, QT_QPA_PLATFORM="offscreen", **self.env)
        env.pop("DISPLAY", None)
        command = [self.viqworks, image, out]
        peak_file = os.path.join(home, "peak.txt")
        if self.measure_peak:
            # The child's own peak: the rusage of wait4 would also count the pages of this script
            # that the fork copied before the exec.
            command = ["/usr/bin/time", "-f", "%M", "-o", peak_file] + command
        start = time.monotonic()
        p = subprocess.Popen(command, env=env, cwd=home, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        status = "ok"
        deadline = start + self.timeout
        while True:
            pid, code, usage = os.wait4(p.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                os.killpg(p.pid, signal.SIGKILL)
                pid, code, usage = os.wait4(p.pid, 0)
                status = "timeout"
                break
            time.sleep(0.02)
        wall = time.monotonic() - start
        cpu = usage.ru_utime + usage.ru_stime
        self.peak = 0
        if self.measure_peak and os.path.exists(peak_file):
            with open(peak_file) as f:
                lines = f.read().split()
            self.peak = int(lines[-1]) / 1024 if lines and lines[-1].isdigit() else 0
        data = None
        if status == "ok":
            if os.waitstatus_to_exitcode(code) != 0:
                status = "failed"
            elif os.path.exists(out):
                with open(out, "rb") as f:
                    data = f.read()
        if self.template is None and os.path.exists(os.path.join(home, "viq.ini")):
            with open(os.path.join(home, "viq.ini"), "rb") as f:
                self.template = f.read()
        shutil.rmtree(home, ignore_errors=True)
        return status, wall, cpu, data


def median(values):
    v = sorted(values)
    return v[len(v) // 2]


def read_table(path):
    """The rows of a table this script printed, by operation id."""
    rows = {}
    with open(path) as f:
        for line in f:
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) in (8, 10) and cells[0].isdigit():
                rows[int(cells[0])] = cells
    return rows


def merge(before_path, after_path):
    before, after = read_table(before_path), read_table(after_path)
    print("| id | operation | size | op wall s, before | CPU/wall, before | op wall s, after | CPU/wall, after | note |")
    print("|---|---|---|---|---|---|---|---|")
    for op in sorted(set(before) | set(after)):
        b = before.get(op, [""] * 8)
        a = after.get(op, [""] * 8)
        name = a[1] or b[1]
        size = a[2] if a[2] == b[2] else f"{b[2]} / {a[2]}"
        note = a[7] if a[7] == b[7] else "; ".join(n for n in (b[7], a[7]) if n)
        print(f"| {op} | {name} | {size} | {b[5]} | {b[6]} | {a[5]} | {a[6]} | {note} |")


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--merge":
        merge(sys.argv[2], sys.argv[3])
        return
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--viqworks", default="build/bin/Viqworks")
    ap.add_argument("--source", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "viq_ops_survey"))
    ap.add_argument("--ids", default="", help="comma-separated operation ids (default: every named one)")
    ap.add_argument("--small-limit", type=float, default=1.5,
                    help="operations slower than this many seconds on 2 MP stay at 2 MP")
    ap.add_argument("--timeout", type=float, default=300)
    ap.add_argument("--small-timeout", type=float, default=40)
    ap.add_argument("--sizes", help="a table of an earlier run: each operation runs at the size it had there")
    ap.add_argument("--one-thread-too", action="store_true",
                    help="run each operation also with OMP_NUM_THREADS=1 and give both, their ratio and peak memory")
    args = ap.parse_args()

    os.makedirs(args.work, exist_ok=True)
    big, small = prepare_photos(args.work)
    names = operation_names(args.source)
    ids = [int(i) for i in args.ids.split(",") if i] or sorted(names)
    sizes = {op: row[2] for op, row in read_table(args.sizes).items()} if args.sizes else {}
    runner = Runner(args.viqworks, args.work, args.small_timeout)

    if args.one_thread_too:
        side_by_side(args, runner, names, ids, sizes, small, big)
        return

    # The empty operation: open and save only (the first run also yields the default viq.ini).
    base = {}
    for label, image in (("2 MP", small), ("24 MP", big)):
        runner.timeout = args.timeout
        runs = [runner.run(0, image) for _ in range(3)]
        base[label] = (median([r[1] for r in runs]), median([r[2] for r in runs]), runs[-1][3])

    print(f"Baseline (open and save only): 2 MP {base['2 MP'][0]:.2f} s wall, {base['2 MP'][1]:.2f} s CPU; "
          f"24 MP {base['24 MP'][0]:.2f} s wall, {base['24 MP'][1]:.2f} s CPU.")
    print(f"OMP_NUM_THREADS={os.environ.get('OMP_NUM_THREADS', '(unset)')}")
    print()
    print("| id | operation | size | run wall s | run CPU s | op wall s | op CPU/wall | note |")
    print("|---|---|---|---|---|---|---|---|")
    sys.stdout.flush()
    for op in ids:
        name = names.get(op, "NoOp")
        if op in SKIPPED:
            print(f"| {op} | {name} | | | | | | skipped: {SKIPPED[op]} |")
            continue
        if sizes.get(op) == "24 MP":
            runner.timeout = args.timeout
            status, wall, cpu, data = runner.run(op, big)
            label = "24 MP"
        else:
            runner.timeout = args.small_timeout
            status, wall, cpu, data = runner.run(op, small)
            label = "2 MP"
            if not sizes and status == "ok" and wall - base["2 MP"][0] <= args.small_limit:
                runner.timeout = args.timeout
                status, wall, cpu, data = runner.run(op, big)
                label = "24 MP"
        note = "" if status == "ok" else status
        if status == "ok" and data == base[label][2]:
            note = "output unchanged"
        opWall, opCpu = wall - base[label][0], cpu - base[label][1]
        ratio = f"{opCpu / opWall:.2f}" if status == "ok" and opWall >= 0.3 else ""
        opText = f"{opWall:.2f}" if status == "ok" else ""
        print(f"| {op} | {name} | {label} | {wall:.2f} | {cpu:.2f} | {opText} | {ratio} | {note} |")
        sys.stdout.flush()


def side_by_side(args, runner, names, ids, sizes, small, big):
    """Each operation with all threads and with one (OMP_NUM_THREADS=1), one run after the other;
    the baselines (open and save) likewise."""
    modes = (("all", {}), ("one", {"OMP_NUM_THREADS": "1"}))
    runner.measure_peak = os.path.exists("/usr/bin/time")
    base = {}
    for label, image in (("2 MP", small), ("24 MP", big)):
        runner.timeout = args.timeout
        for mode, env in modes:
            runner.env = env
            runs = [runner.run(0, image) for _ in range(3)]
            base[label, mode] = (median([r[1] for r in runs]), median([r[2] for r in runs]))
    print("Baseline (open and save only), all threads / one thread: " + "; ".join(
        f"{label} {base[label, 'all'][0]:.2f} / {base[label, 'one'][0]:.2f} s wall" for label in ("2 MP", "24 MP")))
    print(f"Load average at the start: {' '.join(f'{v:.1f}' for v in os.getloadavg())}")
    print()
    print("| id | operation | size | op wall s, all | CPU/wall, all | op wall s, one | all / one | peak MB, all | peak MB, one | note |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    sys.stdout.flush()
    for op in ids:
        name = names.get(op, "NoOp")
        if op in SKIPPED:
            continue
        label = sizes.get(op, "2 MP")
        if not sizes:
            runner.env = {}
            runner.timeout = args.small_timeout
            status, wall, _, _ = runner.run(op, small)
            if status == "ok" and wall - base["2 MP", "all"][0] <= args.small_limit:
                label = "24 MP"
        image = big if label == "24 MP" else small
        runner.timeout = args.timeout if label == "24 MP" else args.small_timeout
        result = {}
        for mode, env in modes:
            runner.env = env
            status, wall, cpu, _ = runner.run(op, image)
            result[mode] = (status, wall - base[label, mode][0], cpu - base[label, mode][1], runner.peak)
        runner.env = {}
        a, o = result["all"], result["one"]
        note = "; ".join(f"{mode}: {r[0]}" for mode, r in result.items() if r[0] != "ok")
        ratio = f"{a[1] / o[1]:.2f}" if not note and o[1] > 0 else ""
        cpu = f"{a[2] / a[1]:.2f}" if not note and a[1] >= 0.3 else ""
        print(f"| {op} | {name} | {label} | {a[1]:.2f} | {cpu} | {o[1]:.2f} | {ratio} | {a[3]:.0f} | {o[3]:.0f} | {note} |")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
