#!/usr/bin/python3
"""The Windows game (duplora.exe) under Wine at 200 % and 150 % display scaling.

Wine's scaling is the prefix's DPI (LogPixels in the registry), set before the
game starts; the game declares itself per-monitor DPI aware and scales itself.
At each DPI the window is the 96-dpi layout times the factor, a click on a
card's scaled picture turns it, and at 200 % the card back on the screen is the
2x art pixel for pixel and not the 1x art magnified (the Linux HiDPI test's
measure: a magnified picture is all 2 x 2 blocks of one colour). At 150 % the
pictures are 150 pixels wide, drawn from the 2x art scaled down; at 200 %
the protocol panel (Ctrl+P) shows the 2x logo. A window
started at 96 dpi that is told of a move to a 192-dpi monitor (WM_DPICHANGED,
sent by the test build's probe: an X server has no monitors of their own
scaling for Wine) is drawn anew as one started at 192 dpi.

Run inside a large X server:
  tests/support/with-xvfb --screen 2560x1600 wine_scaled.py DUPLORA_EXE DUPLORA_PROBED_EXE
Prints "N passed, N failed"; exits 1 on any failure.
"""
import os
import subprocess
import sys
from pathlib import Path

from PIL import Image, ImageChops

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "app"))
sys.path.insert(0, str(HERE.parent / "server"))
sys.path.insert(0, str(HERE.parent.parent / "tools"))
from hidpi_test import SHARP, client_geometry, differing_share  # noqa: E402
from scoreservice import Checks  # noqa: E402
from wine_game import WINDOW_BOUND, Trace, main_window, steady_geometry, wine_on_openbox, wine_program  # noqa: E402
from xgame import Game, wait_for, xdotool  # noqa: E402

ASSETS = HERE.parent.parent / "assets"


def scaled(value, dpi):
    """What the game makes of a 96-dpi length: rounded to the nearest pixel,
    halves away from zero (MulDiv)."""
    return (value * dpi + 48) // 96


def picture_box(position, dpi):
    row, column = divmod(position - 1, 9)
    x, y = scaled(103 * column + 1, dpi), scaled(32 + 103 * row + 1, dpi)
    side = scaled(100, dpi)
    return (x, y, x + side, y + side)


def art_2x(picture, under):
    """Picture 0..27 of the 2x art as the game draws it over `under`: where
    its mask is set, what was there stays."""
    box = (picture % 4 * 200, picture // 4 * 200, picture % 4 * 200 + 200, picture // 4 * 200 + 200)
    art = Image.open(ASSETS / "cards@2x.png").convert("RGB").crop(box)
    mask = Image.open(ASSETS / "cards-mask@2x.png").convert("L").crop(box)
    return Image.composite(under, art, mask)


def set_dpi(wine, dpi):
    """The prefix's DPI, where Wine reads it: the user's desktop settings and
    the current hardware profile's fonts."""
    for key in (r"HKCU\Control Panel\Desktop",
                r"HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts"):
        subprocess.run([wine_program("wine64"), "reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD",
                        "/d", str(dpi), "/f"], env=wine.env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=WINDOW_BOUND)
    # The registry is written out before the game's Wine starts anew.
    wine.stop()


def at_dpi(wine, exe, dpi, checks, folder, moved_from=None):
    """dpi: the monitor's; moved_from: the prefix's DPI when the window is
    started there and then told of the move, once the window manager has
    placed it."""
    set_dpi(wine, moved_from or dpi)
    trigger = os.path.join(folder, f"move-to-{dpi}")
    trace = Trace(folder, f"trace-{dpi}-{moved_from}.txt")
    env = {"DUPLORA_TRACE": "1"}
    if moved_from:
        env["DUPLORA_PROBE_DPI_CHANGE"] = f"{dpi} Z:{trigger.replace('/', chr(92))}"
    # Moved, the window doubles its size: from near the top left it stays on the screen,
    # and the window manager has no reason to move it.
    wine.start(exe, *(("40", "40") if moved_from else ()), env=env, stderr=trace.file)
    window = main_window()
    steady_geometry(window)
    game = Game(window)
    if moved_from:
        Path(trigger).touch()
    if moved_from:
        # The window takes the suggested frame: wait until it has.
        wait_for(lambda: client_geometry(window)[2:] == (scaled(926, dpi), scaled(650, dpi)),
                 "the window at its new size")
        dpi_name = f"{dpi} dpi after a move from {moved_from}"
    else:
        dpi_name = f"{dpi} dpi"
    # Where the client area is on the screen: xwininfo's absolute place (xdotool
    # counts the window manager's title bar in twice here).
    game.left, game.top, game.width, game.height = client_geometry(window)
    checks.expect(f"{dpi_name}: the client area is the layout scaled", (game.width, game.height),
                  (scaled(926, dpi), scaled(650, dpi)))
    if not moved_from:
        # The screen's size in layout pixels, as the Linux game gives it: 2560 x 1600 at 200 % is 1280 x 800.
        wanted = "Auflösung: {} x {} Pixel".format(*((n * 96 + dpi // 2) // dpi for n in (2560, 1600)))
        found = trace.wait_for(r"protocol: > (Auflösung: .*)\n", "the first protocol line")
        checks.expect(f"{dpi_name}: the screen in the protocol", found.group(1), wanted)
    back_box = picture_box(1, dpi)
    side = scaled(100, dpi)

    art = art_2x(0, Image.new("RGB", (200, 200), (255, 255, 255)))

    def drawn_back():
        game.left, game.top, game.width, game.height = client_geometry(window)
        back = game.client().convert("RGB").crop(back_box)
        if dpi == 192:  # the back at its new scale, not what was on the screen before
            return ImageChops.difference(back, art).getbbox() is None and back
        # The back is drawn once no white of the first drawing is left at its middle.
        return back.getpixel((side // 2, side // 2)) != (255, 255, 255) and back
    back = wait_for(drawn_back, f"{dpi_name}: the card backs")
    if dpi == 192:
        checks.expect(f"{dpi_name}: the card back is the 2x art, pixel for pixel",
                      ImageChops.difference(back, art).getbbox(), None)
        art_1x = Image.open(ASSETS / "cards.png").convert("RGB").crop((0, 0, 100, 100))
        share = differing_share(back, art_1x)
        checks.true(f"{dpi_name}: the card back is sharp ({share:.0%} of its edges drawn anew)", share >= SHARP)
    else:
        # Scaled down from the 2x art: close to the same art scaled with a box filter.
        expected = art.resize((side, side), Image.Resampling.BOX)
        mean = sum(ImageChops.difference(back, expected).convert("L").getdata()) / (side * side)
        checks.true(f"{dpi_name}: the card back is the 2x art scaled down (mean difference {mean:.1f})", mean < 24)

    # A click near the far corner of card 3's scaled picture turns it: the hit
    # areas grow with the pictures.
    face_box = picture_box(3, dpi)
    before = game.client().convert("RGB").crop(face_box)
    xdotool("mousemove", "--window", window, face_box[2] - scaled(8, dpi), face_box[1] + scaled(8, dpi), "click", "1")
    face = wait_for(lambda: (shot := game.client().convert("RGB").crop(face_box)) != before and shot,
                    f"{dpi_name}: card 3 turned")
    if dpi == 192:
        checks.true(f"{dpi_name}: the face is one of the 2x art's, pixel for pixel",
                    any(ImageChops.difference(face, art_2x(i, back)).getbbox() is None for i in range(1, 28)))
    if dpi == 192 and not moved_from:
        # The protocol panel (Ctrl+P) at its scaled place shows the 2x logo
        # (JPEG: Wine's decoder and Pillow's may differ by a few levels).
        logo_box = (scaled(792, dpi), scaled(24, dpi), scaled(792 + 133, dpi), scaled(24 + 61, dpi))
        logo_art = Image.open(ASSETS / "logo@2x.jpg").convert("RGB")

        def logo_shown():
            logo = game.client().convert("RGB").crop(logo_box)
            return max(high for _, high in ImageChops.difference(logo, logo_art).getextrema()) <= 8
        xdotool("key", "--window", window, "ctrl+p")
        checks.true(f"{dpi_name}: the protocol's logo is the 2x picture", wait_for(logo_shown, "the 2x logo"))
    wine.stop()


def main():
    exe, probed = map(os.path.realpath, sys.argv[1:3])
    checks = Checks()
    with wine_on_openbox() as (wine, folder):
        for dpi in (192, 144):
            at_dpi(wine, exe, dpi, checks, folder)
        at_dpi(wine, probed, 192, checks, folder, moved_from=96)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
