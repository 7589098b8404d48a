#!/usr/bin/python3
"""The real program on high-resolution screens: scale factors 2, 1.5 and 3
(QT_SCALE_FACTOR) under openbox, on an X server large enough for all three.

At each scale the window, the layout and the hit areas grow with the factor,
and the card pictures are drawn with the screen's own pixels: at 2 and 3 the
card back on the screen is exactly the art drawn for that scale, and at 2 it is
not the 1x art magnified (a magnified picture is all 2 x 2 blocks of one
colour; a sharp one has edges that cut through them). The logo of the
protocol panel is the 2x picture as well.

Run inside a large X server: tests/support/with-xvfb --screen 3840x3072 hidpi_test.py PATH-TO-duplora
Prints "N passed, N failed"; exits 1 on any failure.
"""

import os
import subprocess
import sys
from pathlib import Path

from PIL import Image, ImageChops, ImageGrab

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from xgame import TITLE, TracedGame, start_window_manager, wait_for, windows_named, xdotool  # noqa: E402

ASSETS = Path(__file__).resolve().parent.parent.parent / "assets"
results = []


def expect(name, got, wanted):
    results.append(got == wanted)
    if got != wanted:
        print(f"FAIL: {name}: expected {wanted!r}, got {got!r}", flush=True)


def client_geometry(window):
    """(x, y, width, height) of a window's client area on the screen; under a
    window manager xwininfo's absolute corner is the client's own."""
    info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True, check=True).stdout
    values = {}
    for line in info.splitlines():
        name, _, value = line.strip().partition(":")
        values[name] = value.strip()
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
            int(values["Width"]), int(values["Height"]))


def picture_box(position, scale):
    """The card picture of a cell on the screen, in device pixels of the client area."""
    row, column = divmod(position - 1, 9)
    x, y = 103 * column + 1, 32 + 103 * row + 1
    return (round(x * scale), round(y * scale), round((x + 100) * scale), round((y + 100) * scale))


def edge_blocks(art):
    """The 2 x 2 blocks, in a 1x picture magnified by 2, that lie on an edge of
    the picture: where a pixel differs from its right or lower neighbour."""
    pixels = art.load()
    return [(x, y) for y in range(art.height - 1) for x in range(art.width - 1)
            if pixels[x, y] != pixels[x + 1, y] or pixels[x, y] != pixels[x, y + 1]]


def differing_share(shot, art):
    """How many of the 1x art's edge blocks the scale-2 screenshot draws other
    than the art magnified by 2 (every pixel of the block the art's pixel). A
    magnified picture differs nowhere; one drawn with the screen's pixels
    differs wherever an edge does not fall on the 1x grid."""
    pixels, art_pixels = shot.load(), art.load()
    blocks = edge_blocks(art)
    same = sum(1 for x, y in blocks
               if pixels[2 * x, 2 * y] == pixels[2 * x + 1, 2 * y] == pixels[2 * x, 2 * y + 1]
               == pixels[2 * x + 1, 2 * y + 1] == art_pixels[x, y])
    return 1 - same / len(blocks)


# At least this share of the edges must be drawn anew at scale 2. The card
# back's shapes are placed on whole pixels, so about half of its edges fall
# on the 1x grid and look the same at both scales; the faces' emoji differ
# almost everywhere.
SHARP = 0.3


class Run:
    def __init__(self, exe, scale):
        self.scale = scale
        self.game = TracedGame([exe], dict(os.environ, QT_SCALE_FACTOR=str(scale)))
        # The window manager frames the window, the program corrects its place
        # once the frame is known, and only then is the client area where it
        # stays; the first frame has been painted by then too.
        self.game.first_frame()
        self.game.placed("Zendavo Duplora")
        self.window = wait_for(lambda: windows_named(TITLE), "the main window")[0]
        self.left, self.top, self.width, self.height = client_geometry(self.window)

    def client(self):
        screen = ImageGrab.grab(xdisplay=os.environ["DISPLAY"])
        return screen.crop((self.left, self.top, self.left + self.width, self.top + self.height)).convert("RGB")

    def click(self, x, y):
        """Clicks at a point given in the window's units (1x pixels)."""
        xdotool("mousemove", "--window", self.window, round(x * self.scale), round(y * self.scale), "click", "1")

    def settled(self, box, before):
        """The client area's box once it differs from before and two grabs in a
        row agree: a change that has been painted whole."""
        last = [before]

        def painted():
            shot = self.client().crop(box)
            done = shot != before and shot == last[0]
            last[0] = shot
            return done and shot
        return wait_for(painted, "a painted change")

    def close(self):
        self.game.close()


def check_scale(exe, scale):
    run = Run(exe, scale)
    try:
        expect(f"{scale}: window size", (run.width, run.height), (round(926 * scale), round(650 * scale)))
        back_box = picture_box(1, scale)
        back = run.client().crop(back_box)
        if scale in (2, 3):
            art = Image.open(ASSETS / f"cards@{scale}x.png").convert("RGB").crop((0, 0, 100 * scale, 100 * scale))
            expect(f"{scale}: card back is the {scale}x art, pixel for pixel",
                   ImageChops.difference(back, art).getbbox(), None)
        if scale == 2:
            art_1x = Image.open(ASSETS / "cards.png").convert("RGB").crop((0, 0, 100, 100))
            magnified = art_1x.resize((200, 200), Image.Resampling.NEAREST)
            expect("2: the measure finds no sharp edge in the 1x back magnified", differing_share(magnified, art_1x), 0)
            share = differing_share(back, art_1x)
            expect(f"2: card back sharp ({share:.0%} of its edges drawn anew)", share >= SHARP, True)

        # The hit area of a card grows with it: a click near its corner turns it.
        run.click(103 * 2 + 1 + 90, 32 + 1 + 10)  # card 3, inside its picture
        face_box = picture_box(3, scale)
        face = run.settled(face_box, back)
        if scale == 2:
            art_1x = Image.open(ASSETS / "cards.png").convert("RGB")
            faces = [art_1x.crop((i % 4 * 100, i // 4 * 100, i % 4 * 100 + 100, i // 4 * 100 + 100))
                     for i in range(1, 28)]
            # The face in the 1x art that is nearest to this one, magnified.
            nearest = min(faces, key=lambda f: sum(ImageChops.difference(
                f.resize((200, 200), Image.Resampling.NEAREST), face).convert("L").getdata()))
            share = differing_share(face, nearest)
            expect(f"2: card face sharp ({share:.0%} of its edges drawn anew)", share >= SHARP, True)
            # The protocol's logo (Ctrl+P) is the 2x picture.
            logo_box = (792 * 2, 24 * 2, (792 + 133) * 2, (24 + 61) * 2)
            board = run.client().crop(logo_box)
            xdotool("key", "--window", run.window, "ctrl+p")
            logo = run.settled(logo_box, board)
            art = Image.open(ASSETS / "logo@2x.jpg").convert("RGB")
            extremes = ImageChops.difference(logo, art).getextrema()
            expect("2: logo is the 2x picture", max(high for _, high in extremes) <= 8, True)
    finally:
        run.close()


def main():
    exe = os.path.realpath(sys.argv[1])
    manager = start_window_manager()
    try:
        for scale in (2, 1.5, 3):
            check_scale(exe, scale)
    finally:
        manager.kill()
        manager.wait()
    print(f"{sum(results)} passed, {len(results) - sum(results)} failed")
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
