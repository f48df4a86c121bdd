"""The window under a virtual display: the processor time that an idle window takes, how fast a
simulation runs under it against the same run without a window, and the memory that a thousand
reloads leave behind."""

import os
import re
import subprocess
import sys
import tempfile
import time

from timing import SORVEL

IDLE = """use std::*
x = spread([0.0, 6.0], 200)
main = canvas2d([0.0, 6.0], [-1.1, 1.1]) { line(x, sin(x)) }
"""

SIMULATION = """use std::*
state n = 0
every 0.002 { n <- n + 1 }
x = spread([0.0, 6.0], 200)
main = canvas2d([0.0, 6.0], [-1.1, 1.1]) { line(x, sin(x + 0.001 * n)) }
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


def windowed_rate(document, seconds=4):
    """Steps a second, as the readout of a window counts them."""
    run = subprocess.Popen([os.path.abspath(SORVEL), "view", document, "--show", "summary"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    time.sleep(seconds)
    run.kill()
    text = run.communicate()[0]
    commits = re.findall(r"line 3\s+3\s+(\d+)", text)
    elapsed = re.findall(r"●\s+([\d.]+) s", text)
    return int(commits[-1]) / float(elapsed[-1]) if commits and elapsed else 0


def headless_rate(document, steps=1000):
    start = time.monotonic()
    subprocess.run([os.path.abspath(SORVEL), "run", document, "--steps", str(steps)], check=True,
                   stdout=subprocess.DEVNULL)
    return steps / (time.monotonic() - start)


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

            windowed = windowed_rate(view_document(folder))
            headless = headless_rate(view_document(folder))
            ratio = windowed / headless if headless else 0
            print(f"simulation under the window: {ratio:.2f} of its headless rate (at least 0.5)")
            failed |= ratio < 0.5

            before, after = reload_growth(folder)
            print(f"a thousand reloads: {before} KiB resident before, {after} KiB after")
            failed |= after > before * 1.1
    finally:
        server.kill()
    sys.exit(1 if failed else 0)


def view_document(folder):
    path = os.path.join(folder, "sim.sorv")
    with open(path, "w") as file:
        file.write(SIMULATION)
    return path


if __name__ == "__main__":
    main()
