#!/usr/bin/python3
"""tools/make-ico: the icon holds each of the art's icon pictures with the same
pixels, in colour order and upright, as an icon reader (Pillow's) sees them.
Usage: make_ico_test.py MAKE-ICO ICON.png [ICON.png ...]"""
import os
import subprocess
import sys
import tempfile

from PIL import Image


def main():
    make_ico, pictures = sys.argv[1], sys.argv[2:]
    failed = 0
    with tempfile.TemporaryDirectory() as folder:
        icon_path = os.path.join(folder, "duplora.ico")
        subprocess.run([sys.executable, make_ico, icon_path, *pictures], check=True)
        icon = Image.open(icon_path)
        for path in pictures:
            picture = Image.open(path).convert("RGBA")
            held = icon.ico.getimage(picture.size).convert("RGBA")
            if held.tobytes() != picture.tobytes():
                failed += 1
                print(f"FAIL: the {picture.size[0]}-pixel picture differs from {path}")
    print(f"{len(pictures) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
