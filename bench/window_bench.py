"""The window under a virtual display: the processor time that an idle window takes, the time of a
frame while a simulation runs flat out against one while it is paused, how fast a simulation runs
under the window against the same run without one, and the memory that a thousand reloads leave
behind."""

import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

from timing import SORVEL

WINDOW_FRAMES = "build/release/bench/window_frames"
SUMMARY = re.compile(r"draw ([\d.]+)ms/frame .* — (\d+) firings in ([\d.]+)s")

IDLE = """use std::*
x = spread([0.0, 6.0], 200)
main = canvas2d([0.0, 6.0], [-1.1, 1.1]) { line(x, sin(x)) }
"""

# `go` runs it or pauses it, and a drag of the slider makes frames either way.
FRAMES = """use std::*
port go = true
port k = 1.0
state n = 0
every none while go { n <- n + 1 }
x = spread([0.0, 6.0], 200)
plot = canvas2d([0.0, 6.0], [-1.1, 1.1]) { line(x, sin(k * x + 0.01 * n)) : { width: 2.0 } }
main = block : { pad: 12, gap: 8 } {
  plot
  [text("k"), slider(k, [0.5, 2.0])]
}
"""
SLIDER = (325, 628, 375)  # Its track's ends and height in the window, as FRAMES lays it out.

SIMULATION = """use std::*
state n = 0
every 0.002 { n <- n + 1 }
x = spread([0.0, 6.0], 200)
main = canvas2d([0.0, 6.0], [-1.1, 1.1]) { line(x, sin(x + 0.001 * n)) }
"""


# The same pace under a figure that takes tens of milliseconds a frame on a processor's GPU driver.
SLOW_FIGURE = """use std::*
state n = 0
every 0.002 { n <- n + 1 }
t = spread([0.0, 6.0], 5000)
at = vec(cos(7.0 * t), sin(7.0 * t), 0.2 * t)
main = canvas3d { points(at) : { color: rgb(0.5 + 0.5 * sin(t + 0.05 * n), 0.5, 0.8) } }
"""


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        return int(re.search(r"VmRSS:\s+(\d+)", status.read()).group(1))


def start_display():
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24",
                               "-nocursor"], pass_fds=[write], stderr=subprocess.DEVNULL)
    os.close(write)
    number = os.read(read, 64).decode().strip()
    os.environ["DISPLAY"] = f":{number}"
    os.environ.pop("WAYLAND_DISPLAY", None)
    return server


def view(folder, text, show="none"):
    path = os.path.join(folder, "doc.sorv")
    with open(path, "w") as file:
        file.write(text)
    return subprocess.Popen([os.path.abspath(SORVEL), "view", path, "--show", show], cwd=folder,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def idle_share(folder):
    window = view(folder, IDLE)
    time.sleep(2)
    before, start = cpu_seconds(window.pid), time.monotonic()
    time.sleep(5)
    share = (cpu_seconds(window.pid) - before) / (time.monotonic() - start)
    window.kill()
    return share


def timed_window(document, settings=(), seconds=8, drag=False):
    """The window's summaries of 120 frames each, as (draw milliseconds a frame, firings so far,
    seconds since the start), after the first."""
    run = subprocess.Popen([os.path.abspath(WINDOW_FRAMES), document, *settings],
                           stdout=subprocess.PIPE, text=True)
    window = subprocess.check_output(["xdotool", "search", "--sync", "--pid", str(run.pid)],
                                     text=True).split()[0]
    end = time.monotonic() + seconds
    if drag:
        left, right, y = SLIDER
        moves = ["mousemove", "--window", window, str(left + (right - left) // 3), str(y),
                 "mousedown", "1"]
        while time.monotonic() < end:
            for step in range(100):
                x = left + (right - left) * abs(step % 50 - 25) // 50 + (right - left) // 4
                moves += ["mousemove", "--window", window, str(x), str(y), "sleep", "0.01"]
            subprocess.run(["xdotool", *moves], check=True)
            moves = []
        subprocess.run(["xdotool", "mouseup", "1"], check=True)
    else:
        time.sleep(seconds)
    run.kill()
    summaries = [(float(draw), int(firings), float(at))
                 for draw, firings, at in SUMMARY.findall(run.communicate()[0])]
    return summaries[1:]


def frame_ms(folder, go):
    path = os.path.join(folder, "frames.sorv")
    with open(path, "w") as file:
        file.write(FRAMES)
    summaries = timed_window(path, [f"go={go}"], drag=True)
    return statistics.median(draw for draw, _, _ in summaries) if summaries else float("inf")


def windowed_rate(document, seconds=8):
    """Steps a second once the window runs, between its first and its last summary."""
    summaries = timed_window(document, seconds=seconds)
    if len(summaries) < 2:
        return 0
    (_, first, since), (_, last, until) = summaries[0], summaries[-1]
    return (last - first) / (until - since)


def headless_rate(document, steps=1000):
    """Steps a second, without the time that the process takes to start."""
    def taken(count):
        start = time.monotonic()
        subprocess.run([os.path.abspath(SORVEL), "run", document, "--steps", str(count)],
                       check=True, stdout=subprocess.DEVNULL)
        return time.monotonic() - start
    return steps / (taken(2 * steps) - taken(steps))


def reload_growth(folder, reloads=1000):
    window = view(folder, IDLE)
    path = os.path.join(folder, "doc.sorv")
    texts = [IDLE, IDLE.replace("sin(x)", "cos(x)")]
    time.sleep(2)
    for turn in range(50):
        with open(path, "w") as file:
            file.write(texts[turn % 2])
        time.sleep(0.01)
    before = resident_kib(window.pid)
    for turn in range(reloads):
        with open(path, "w") as file:
            file.write(texts[turn % 2])
        time.sleep(0.01)
    time.sleep(1)
    after = resident_kib(window.pid)
    window.kill()
    return before, after


def main():
    server = start_display()
    failed = False
    try:
        with tempfile.TemporaryDirectory() as folder:
            share = idle_share(folder)
            print(f"idle window: {100 * share:.2f}% of a core (at most 1%)")
            failed |= share >= 0.01

            running, paused = frame_ms(folder, "true"), frame_ms(folder, "false")
            print(f"a frame: {running:.2f} ms while the simulation runs flat out, {paused:.2f} ms "
                  f"while it is paused: {running / paused:.2f} times (at most 1.5)")
            failed |= running > 1.5 * paused

            for name, text, seconds in [("simulation", SIMULATION, 8),
                                        ("simulation with a slow figure", SLOW_FIGURE, 20)]:
                document = view_document(folder, text)
                windowed = windowed_rate(document, seconds)
                headless = headless_rate(document)
                ratio = windowed / headless if headless else 0
                print(f"{name}: {windowed:.0f} steps a second under the window, {ratio:.2f} of "
                      f"its headless {headless:.0f} (at least 0.5)")
                failed |= ratio < 0.5

            before, after = reload_growth(folder)
            print(f"a thousand reloads: {before} KiB resident before, {after} KiB after")
            failed |= after > before * 1.1
    finally:
        server.kill()
    sys.exit(1 if failed else 0)


def view_document(folder, text):
    path = os.path.join(folder, "sim.sorv")
    with open(path, "w") as file:
        file.write(text)
    return path


if __name__ == "__main__":
    main()
