#!/usr/bin/env python3
"""WorkedExample.BuildsAndPlays: builds the worked example of docs/example/
with its own script, as it stands, into a temporary folder, and plays it
with the command-line capture on SDL's offscreen driver. The run must start
the example's behaviour, write the captured frame and end by itself after
it (exit code 0), with no script exception in the log; the picture must show
the scene: the camera's sky above, the lit floor below, the crate's and the
ball's colours in between, not one blank colour.

Usage: worked_example_test.py <source folder> <build folder>"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

# Generous bounds for a loaded machine or a sanitizer build; the test never
# waits for a time, only for the player to end, up to these.
START_SECONDS = 300
EXIT_SECONDS = 120


def read_png(path):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as handle:
        data = handle.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is not a PNG file")
    at, idat, width, height, kind = 8, b"", 0, 0, 0
    while at + 8 <= len(data):
        length, tag = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if tag == b"IHDR":
            width, height, depth, kind = struct.unpack(">IIBB", body[:10])
            if depth != 8 or kind not in (2, 6):
                raise ValueError(f"{path}: colour type {kind} of depth {depth}")
        elif tag == b"IDAT":
            idat += body
        at += 12 + length
    channels = 3 if kind == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        filter_kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if filter_kind == 1:
                line[i] = (line[i] + left) & 255
            elif filter_kind == 2:
                line[i] = (line[i] + up) & 255
            elif filter_kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif filter_kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as handle:
            return handle.read()
    except OSError:
        return ""


def check(source, build, root):
    home = os.path.join(root, "home")
    os.makedirs(os.path.join(home, "run"), mode=0o700)
    environment = dict(os.environ)
    environment.update({
        "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_DATA_HOME": os.path.join(home, "share"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"), "XDG_RUNTIME_DIR": os.path.join(home, "run"),
        "SDL_VIDEODRIVER": "offscreen", "SDL_AUDIODRIVER": "dummy", "ORRERY_LOG_FILE": ""})
    environment["ASAN_OPTIONS"] = environment.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    out = os.path.join(root, "example")
    shot = os.path.join(root, "shot.png")
    log = os.path.join(out, "playground-data", "player.log")
    command = [os.path.join(source, "docs", "example", "build-and-play.sh"), "--build", build, "--out", out,
               "-capture-file", shot, "-capture-frame", "30"]
    with open(os.path.join(root, "output"), "wb") as output:
        player = subprocess.Popen(command, env=environment, stdout=output, stderr=subprocess.STDOUT)
        try:
            # The command-line capture ends the player once its picture is
            # written: nothing is signalled (a signal sent while the player
            # is already ending would end the wrapper script or the player
            # with the signal instead of its own exit code).
            try:
                status = player.wait(timeout=START_SECONDS + EXIT_SECONDS)
            except subprocess.TimeoutExpired:
                status = "none: the player did not end after its capture"
        finally:
            if player.poll() is None:
                player.kill()
                player.wait()
    text = read_text(log)
    failures = []
    if status != 0:
        failures.append(f"the run ended with status {status}")
    for line in ("Playground: created on Ball", "The first content is loaded: 5 entities", "The player is running"):
        if line not in text:
            failures.append(f"the log lacks '{line}'")
    if "Exception" in text:
        failures.append("a script raised an exception")
    if not os.path.exists(shot):
        failures.append("no picture was captured")
    else:
        width, height, rows = read_png(shot)
        colours = {pixel for row in rows for pixel in row}
        sky = rows[height // 8][width // 2]
        floor = rows[height * 15 // 16][width // 2]
        if len(colours) < 200:
            failures.append(f"the picture has only {len(colours)} colours")
        if not (sky[2] > sky[0] + 40):
            failures.append(f"no blue sky at the top: {sky}")
        if not (floor[1] >= floor[2] and floor[1] > 60):
            failures.append(f"no lit floor at the bottom: {floor}")
        # The crate's browns and the ball's yellow, somewhere in the middle.
        middle = [pixel for row in rows[height // 4:height * 3 // 4] for pixel in row]
        if not any(r > 120 and g > 90 and b < 70 for r, g, b in middle):
            failures.append("neither the crate nor the ball shows")
    if failures:
        print("\n".join(failures))
        print("--- output ---\n" + read_text(os.path.join(root, "output")))
        print("--- log ---\n" + text)
        return 1
    print("The worked example was built and played")
    return 0


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    root = tempfile.mkdtemp(prefix="orrery-worked-example-")
    try:
        return check(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), root)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
