#!/usr/bin/env python3
"""Records a few frames of every scene below a folder and reports per folder.

    tests/e2e/scenes_report.py [--bin BUILD/bin/reelwright] [--frames 5] [--size 160x120]
                               [--timeout 30] [--format avi|images] [--antialias] [--jobs N] [ROOT]

ROOT defaults to ../shared/scenes beside the source tree; without it the script says so
and exits 0. Each scene runs in its own settings folder with no display. The report
lists, per top-level folder, how many scenes ended with each exit status, then every
scene that crashed (killed by a signal), hung (past the timeout), or wrote a movie whose
frame count FFmpeg does not confirm, with the last lines of its standard error.
Exit status: 0 when nothing crashed or hung, 1 otherwise.
"""
import argparse
import collections
import concurrent.futures
import os
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
SCENE_SUFFIXES = (".wrl", ".wrz", ".wrl.gz")


def find_scenes(root):
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if name.lower().endswith(SCENE_SUFFIXES):
                yield os.path.join(folder, name)


def count_frames(movie):
    try:
        out = subprocess.run(
            ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
             "stream=nb_read_frames", "-of", "default=nokey=1:noprint_wrappers=1", movie],
            capture_output=True, text=True, timeout=60)
        return int(out.stdout.strip()) if out.returncode == 0 else -1
    except (ValueError, subprocess.TimeoutExpired):
        return -1


def record(binary, scene, args):
    work = tempfile.mkdtemp(prefix="rw-sweep-")
    env = dict(os.environ)
    env.update(QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=os.path.join(work, "config"),
               HOME=os.path.join(work, "home"))
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    if args.format == "images":
        output = os.path.join(work, "frames")
        extra = ["--format", "images", "--codec", "PNG"]
    else:
        output = os.path.join(work, "movie.avi")
        extra = []
    if args.antialias:
        extra.append("--antialias")
    command = [binary, "--record", scene, "--frames", str(args.frames), "--size", args.size,
               "--output", output] + extra
    result = {"scene": scene, "status": None, "err": "", "frames": None}
    try:
        p = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             start_new_session=True)
        try:
            out, err = p.communicate(timeout=args.timeout)
            result["status"] = p.returncode
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            out, err = p.communicate()
            result["status"] = "hang"
        result["err"] = err.decode("utf-8", "replace")
        if result["status"] == 0:
            written = out.decode("utf-8", "replace").strip().splitlines()
            path = written[-1] if written else output
            if args.format == "images":
                result["frames"] = len(os.listdir(path)) if os.path.isdir(path) else -1
            else:
                result["frames"] = count_frames(path)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return result


def describe(status):
    if status == "hang":
        return "hang"
    if isinstance(status, int) and status < 0:
        return "signal %s" % signal.Signals(-status).name
    return "exit %s" % status


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root", nargs="?", default=os.path.join(SOURCE, "..", "shared", "scenes"))
    parser.add_argument("--bin", default=os.path.join(SOURCE, "build", "bin", "reelwright"))
    parser.add_argument("--frames", type=int, default=5)
    parser.add_argument("--size", default="160x120")
    parser.add_argument("--timeout", type=float, default=30)
    parser.add_argument("--format", choices=["avi", "images"], default="avi")
    parser.add_argument("--antialias", action="store_true", help="record with antialias passes")
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    args = parser.parse_args()

    root = os.path.abspath(args.root)
    if not os.path.isdir(root):
        print("no scenes at %s: nothing to report" % root)
        return 0
    scenes = list(find_scenes(root))
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda s: record(args.bin, s, args), scenes))

    per_folder = collections.OrderedDict()
    faults = []
    for r in results:
        folder = os.path.relpath(r["scene"], root).split(os.sep)[0]
        counts = per_folder.setdefault(folder, collections.Counter())
        counts[describe(r["status"])] += 1
        if r["err"].strip():
            counts["with messages"] += 1
        # A scene either records (0) or cannot be loaded (1); anything else is a fault.
        bad_status = r["status"] not in (0, 1)
        short = r["status"] == 0 and r["frames"] != args.frames
        if bad_status or short:
            faults.append(r)

    print("%d scenes below %s, %d frames at %s each (%s%s)" % (len(results), root, args.frames, args.size,
                                                             args.format, ", antialiased" if args.antialias else ""))
    for folder, counts in per_folder.items():
        print("  %-10s %s" % (folder, ", ".join("%s: %d" % kv for kv in sorted(counts.items()))))
    for r in faults:
        what = describe(r["status"])
        if r["status"] == 0:
            what = "%d frames written instead of %d" % (r["frames"], args.frames)
        print("\n%s: %s" % (os.path.relpath(r["scene"], root), what))
        for line in r["err"].strip().splitlines()[-5:]:
            print("    " + line[:200])
    errors = collections.Counter()
    for r in results:
        if r["status"] == 1:
            lines = [l for l in r["err"].strip().splitlines() if l.strip()]
            # The reason rather than the closing line; file names left out so that like counts with like.
            reasons = [l.split(": error: ", 1)[1] for l in lines if ": error: " in l]
            errors[(reasons[0] if reasons else lines[-1] if lines else "(no message)")[:120]] += 1
    if errors:
        print("\nmessages of scenes that could not be loaded (exit 1):")
        for text, n in errors.most_common():
            print("  %3d  %s" % (n, text))
    crashed = [r for r in faults if r["status"] == "hang" or (isinstance(r["status"], int) and r["status"] < 0)]
    return 1 if crashed else 0


if __name__ == "__main__":
    sys.exit(main())
