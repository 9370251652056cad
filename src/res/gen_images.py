#!/usr/bin/env python3
"""Draws Arclume's image strips and application icon.

    gen_images.py OUTDIR [--preview FILE.png]

writes into OUTDIR:
    imagelist1.bmp   9 images, classic look (tree nodes and menu commands)
    imagelist2.bmp  11 images, the same meanings in a flat, brighter look,
                    plus delete and configure
    imagelist3.bmp   8 images, disabled looks of imagelist2's first 8
    speedglyphs.bmp  3 images, 16-colour look: add, delete, configure
    arclume.ico      application icon, 16x16 and 32x32, 32-bit with AND mask

Every image is 16x16; a strip lays them side by side as a 24-bit BMP.
Magenta (255,0,255) is the transparent colour: the program hands it to
ImageList_AddMasked, so no drawing may use it as a real colour.

Only the standard library is used: the build must not depend on an imaging
package, and the output is byte-for-byte the same on every run.
"""

import os
import struct
import sys
import zlib

MAGENTA = (255, 0, 255)
SIZE = 16


# --------------------------------------------------------------------------
# Canvas and drawing primitives

class Canvas:
    """A grid of pixels; None is transparent, otherwise (r, g, b[, a])."""

    def __init__(self, w=SIZE, h=SIZE):
        self.w, self.h = w, h
        self.px = [[None] * w for _ in range(h)]

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            if isinstance(c, tuple) and c[:3] == MAGENTA:
                raise ValueError("magenta is reserved for transparency")
            self.px[y][x] = c

    def get(self, x, y):
        if 0 <= x < self.w and 0 <= y < self.h:
            return self.px[y][x]
        return None

    def fill(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, c)

    def hline(self, x0, x1, y, c):
        self.fill(x0, y, x1, y, c)

    def vline(self, x, y0, y1, c):
        self.fill(x, y0, x, y1, c)

    def rect(self, x0, y0, x1, y1, c):
        self.hline(x0, x1, y0, c)
        self.hline(x0, x1, y1, c)
        self.vline(x0, y0, y1, c)
        self.vline(x1, y0, y1, c)

    def line(self, x0, y0, x1, y1, c):
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx = 1 if x0 < x1 else -1
        sy = 1 if y0 < y1 else -1
        err = dx + dy
        while True:
            self.set(x0, y0, c)
            if x0 == x1 and y0 == y1:
                return
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def polyline(self, pts, c):
        for (xa, ya), (xb, yb) in zip(pts, pts[1:]):
            self.line(xa, ya, xb, yb, c)

    def poly(self, pts, c, outline=None):
        """Fills the polygon whose corners are the pixel centres pts and
        draws its edge (in c too when outline is None). The inside is what
        a 4-connected flood from the border cannot reach through the edge,
        so the fill meets the outline exactly, with no gap or spill."""
        edge = Canvas(self.w, self.h)
        edge.polyline(pts + pts[:1], True)
        outside = [[False] * self.w for _ in range(self.h)]
        todo = [(x, y) for x in range(self.w) for y in (0, self.h - 1)]
        todo += [(x, y) for y in range(self.h) for x in (0, self.w - 1)]
        while todo:
            x, y = todo.pop()
            if not (0 <= x < self.w and 0 <= y < self.h):
                continue
            if outside[y][x] or edge.px[y][x] is not None:
                continue
            outside[y][x] = True
            todo += [(x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)]
        for y in range(self.h):
            for x in range(self.w):
                if edge.px[y][x] is not None:
                    self.set(x, y, c if outline is None else outline)
                elif not outside[y][x]:
                    self.set(x, y, c)

    def disc(self, cx, cy, r, c):
        for y in range(self.h):
            for x in range(self.w):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    self.set(x, y, c)

    def glyph(self, x0, y0, rows, c):
        """Sets the pixels marked with '#' in a small text picture."""
        for dy, row in enumerate(rows):
            for dx, ch in enumerate(row):
                if ch == '#':
                    self.set(x0 + dx, y0 + dy, c)

    def paste(self, src, dx=0, dy=0, halo=None, diagonal=True,
              halo_on_clear=True):
        """Copies src's opaque pixels; with halo, first rings them in that
        colour so the shape stands apart from what lies beneath it (only
        where something does lie beneath, unless halo_on_clear)."""
        if halo is not None:
            near = [(-1, 0), (1, 0), (0, -1), (0, 1)]
            if diagonal:
                near += [(-1, -1), (1, -1), (-1, 1), (1, 1)]
            for y in range(src.h):
                for x in range(src.w):
                    if src.px[y][x] is None:
                        continue
                    for ox, oy in near:
                        if src.get(x + ox, y + oy) is not None:
                            continue
                        tx, ty = x + ox + dx, y + oy + dy
                        if halo_on_clear or self.get(tx, ty) is not None:
                            self.set(tx, ty, halo)
        for y in range(src.h):
            for x in range(src.w):
                if src.px[y][x] is not None:
                    self.set(x + dx, y + dy, src.px[y][x])

    def map(self, fn):
        out = Canvas(self.w, self.h)
        for y in range(self.h):
            for x in range(self.w):
                c = self.px[y][x]
                out.px[y][x] = None if c is None else fn(c)
        return out


def layer():
    return Canvas()


# --------------------------------------------------------------------------
# Looks. Classic keeps to the 16 VGA colours, with black outlines and a
# bevel (light top-left, dark bottom-right). Modern is flat and brighter:
# each shape is edged only in a darker tone of its own colour, and shapes
# laid over others are cut out with a white rim instead of a black line.

BLACK, WHITE = (0, 0, 0), (255, 255, 255)
GRAY, SILVER = (128, 128, 128), (192, 192, 192)
MAROON, RED = (128, 0, 0), (255, 0, 0)
GREEN, LIME = (0, 128, 0), (0, 255, 0)
OLIVE, YELLOW = (128, 128, 0), (255, 255, 0)
NAVY, BLUE = (0, 0, 128), (0, 0, 255)
TEAL, AQUA = (0, 128, 128), (0, 255, 255)
PURPLE = (128, 0, 128)
VGA16 = {BLACK, WHITE, GRAY, SILVER, MAROON, RED, GREEN, LIME, OLIVE,
         YELLOW, NAVY, BLUE, TEAL, AQUA, PURPLE, MAGENTA}


class Look:
    def __init__(self, **kw):
        self.__dict__.update(kw)


CLASSIC = Look(
    bevel=True,
    page=WHITE, page_edge=BLACK, page_fold=SILVER, page_text=GRAY,
    page_shade=SILVER,
    folder=YELLOW, folder_back=YELLOW, folder_edge=BLACK,
    folder_light=WHITE, folder_shade=OLIVE,
    sheet=WHITE,
    arrow=GREEN, arrow_rim=BLACK, rim_diagonal=False, rim_on_clear=True,
    red=RED, red_rim=MAROON,
    check=GREEN,
    window_edge=BLACK, window_title=NAVY, window_button=SILVER,
    window_body=WHITE, window_text=GRAY, window_check=BLACK,
    door=OLIVE, door_frame=BLACK, door_panel_dark=BLACK,
    door_panel_light=YELLOW, door_knob=YELLOW,
    disk=NAVY, disk_edge=BLACK, disk_label=WHITE, disk_label_text=GRAY,
    disk_shutter=SILVER, disk_shutter_edge=BLACK, disk_hole=NAVY,
    help_back=WHITE, help_edge=BLACK, help_shade=SILVER, help_mark=NAVY,
)

MODERN = Look(
    bevel=False,
    page=WHITE, page_edge=(92, 126, 170), page_fold=(200, 218, 240),
    page_text=(150, 180, 218), page_shade=None,
    folder=(255, 202, 64), folder_back=(236, 162, 24),
    folder_edge=(204, 136, 12), folder_light=(255, 226, 140),
    folder_shade=None,
    sheet=WHITE,
    arrow=(30, 168, 72), arrow_rim=WHITE, rim_diagonal=True,
    rim_on_clear=False,
    red=(232, 40, 40), red_rim=None,
    check=(30, 168, 72),
    window_edge=(80, 112, 156), window_title=(0, 120, 215),
    window_button=WHITE, window_body=WHITE, window_text=(170, 188, 210),
    window_check=(30, 168, 72),
    door=(184, 116, 56), door_frame=(116, 72, 36),
    door_panel_dark=None, door_panel_light=(212, 152, 92),
    door_knob=(255, 214, 72),
    disk=(0, 120, 215), disk_edge=(0, 84, 166), disk_label=WHITE,
    disk_label_text=(150, 190, 232), disk_shutter=(206, 216, 228),
    disk_shutter_edge=None, disk_hole=(0, 84, 166),
    help_back=(0, 120, 215), help_edge=None, help_shade=None,
    help_mark=WHITE,
)


# --------------------------------------------------------------------------
# Small shapes, drawn as text pictures: at 16x16 every pixel of a tick or a
# question mark shows, so they are placed by hand rather than computed.

QUESTION = [
    ".####.",
    "##..##",
    "##..##",
    "...##.",
    "..##..",
    "..##..",
    "......",
    "..##..",
    "..##..",
]

PLUS = [
    "..##..",
    "..##..",
    "######",
    "######",
    "..##..",
    "..##..",
]

TICK_SMALL = [
    "....#",
    "...##",
    "#.##.",
    "###..",
    ".#...",
]

TICK_BOLD = [
    ".......#",
    "......##",
    "#....##.",
    "##..##..",
    ".####...",
    "..##....",
]

# Comes in from the right and bends down into an open folder.
OPEN_ARROW = [
    "....#######",
    "...########",
    "..###......",
    "..##.......",
    "######.....",
    ".####......",
    "..##.......",
]


# --------------------------------------------------------------------------
# Parts shared by several pictures

def draw_page(c, s, x0, y0, x1, y1, fold=4):
    """A sheet of paper with its top-right corner folded over, and lines of
    text on it."""
    c.poly([(x0, y0), (x1 - fold, y0), (x1, y0 + fold), (x1, y1), (x0, y1)],
           s.page, s.page_edge)
    c.poly([(x1 - fold, y0), (x1 - fold, y0 + fold), (x1, y0 + fold)],
           s.page_fold, s.page_edge)
    if s.page_shade:
        c.vline(x1 - 1, y0 + fold + 1, y1 - 1, s.page_shade)
        c.hline(x0 + 1, x1 - 1, y1 - 1, s.page_shade)
    for y in range(y0 + 3, y1 - 1, 2):
        right = x1 - fold - 2 if y <= y0 + fold else x1 - 2
        c.hline(x0 + 2, right, y, s.page_text)


def draw_tab(c, s, x0, y0, fill):
    """The tab on a folder's back, 7 wide and 3 high from (x0, y0)."""
    c.hline(x0 + 1, x0 + 5, y0 + 1, fill)
    c.polyline([(x0, y0 + 2), (x0, y0 + 1), (x0 + 1, y0), (x0 + 5, y0),
                (x0 + 6, y0 + 1), (x0 + 6, y0 + 2)], s.folder_edge)


def draw_folder(c, s, x0, y0, x1, y1):
    """A closed folder: the tab at top left, the body below it."""
    draw_tab(c, s, x0, y0, s.folder_back)
    c.fill(x0, y0 + 2, x1, y1, s.folder)
    c.rect(x0, y0 + 2, x1, y1, s.folder_edge)
    c.hline(x0 + 1, x1 - 1, y0 + 3, s.folder_light)
    if s.bevel:
        c.vline(x0 + 1, y0 + 3, y1 - 1, s.folder_light)
        c.hline(x0 + 2, x1 - 1, y1 - 1, s.folder_shade)
        c.vline(x1 - 1, y0 + 4, y1 - 1, s.folder_shade)


def draw_open_folder(c, s, x0, y0, x1, y1, shift=3):
    """An open folder: its back with the tab, a sheet of paper inside, and
    the front flap tipped towards the viewer. The flap's slant is one pixel
    across for every two down, so its sides step evenly."""
    top = y1 - 2 * shift
    draw_tab(c, s, x0, y0, s.folder_back)
    c.fill(x0, y0 + 2, x1 - 2, y1, s.folder_back)
    c.rect(x0, y0 + 2, x1 - 2, y1, s.folder_edge)
    if s.bevel:
        c.vline(x0 + 1, y0 + 3, y1 - 1, s.folder_light)
    c.fill(x0 + 3, y0 + 4, x1 - 5, top - 1, s.sheet)
    c.poly([(x0 + shift, top), (x1, top), (x1 - shift, y1), (x0, y1)],
           s.folder, s.folder_edge)
    c.hline(x0 + shift + 1, x1 - 2, top + 1, s.folder_light)
    if s.bevel:
        c.hline(x0 + 2, x1 - shift - 1, y1 - 1, s.folder_shade)


def arrow_up(tip_x, tip_y, head, length, color):
    """An upward arrow on its own layer: head half-width `head`, shaft three
    pixels wide."""
    a = layer()
    for i in range(head + 1):
        a.hline(tip_x - i, tip_x + i, tip_y + i, color)
    a.fill(tip_x - 1, tip_y + head, tip_x + 1, tip_y + length, color)
    return a


def arrow_right(tip_x, tip_y, head, tail_x, color):
    a = layer()
    for i in range(head + 1):
        a.vline(tip_x - i, tip_y - i, tip_y + i, color)
    a.fill(tail_x, tip_y - 1, tip_x - head, tip_y + 1, color)
    return a


def shape(x0, y0, rows, color):
    m = layer()
    m.glyph(x0, y0, rows, color)
    return m


def cross(s, x0, y0, n):
    """An X from (x0, y0), n + 2 pixels square. Classic strokes are two
    pixels wide with a darker rim; flat ones a bolder three."""
    m = layer()
    for i in range(n + 1):
        for x in (x0 + i, x0 + n - i):
            m.fill(x, y0 + i, x + 1, y0 + i, s.red)
            if s.red_rim is None:
                m.fill(x, y0 + i + 1, x + 1, y0 + i + 1, s.red)
    return m


def overlay(c, s, part):
    """Lays an arrow or mark over a picture, ringed so it stays readable."""
    c.paste(part, halo=s.arrow_rim, diagonal=s.rim_diagonal,
            halo_on_clear=s.rim_on_clear)


# --------------------------------------------------------------------------
# The pictures

def pic_document(s):
    c = layer()
    draw_page(c, s, 2, 0, 13, 15)
    return c


def pic_folder(s):
    c = layer()
    draw_folder(c, s, 0, 2, 15, 14)
    return c


def pic_open_folder(s):
    c = layer()
    draw_open_folder(c, s, 0, 2, 15, 14)
    return c


def pic_exit(s):
    """A door with an arrow leading out through it."""
    c = layer()
    c.fill(0, 0, 8, 15, s.door_frame)
    c.fill(1, 1, 7, 15, s.door)
    for y0, y1 in ((2, 6), (9, 13)):
        if s.door_panel_dark:
            # sunken panels: shadowed above and left, lit below and right
            c.hline(3, 5, y0, s.door_panel_dark)
            c.vline(3, y0, y1, s.door_panel_dark)
            c.hline(4, 5, y1, s.door_panel_light)
            c.vline(5, y0 + 1, y1, s.door_panel_light)
        else:
            c.fill(3, y0, 5, y1, s.door_panel_light)
    c.fill(6, 7, 6, 8, s.door_knob)
    overlay(c, s, arrow_right(15, 8, 3, 8, s.arrow))
    return c


def pic_open(s):
    c = layer()
    draw_open_folder(c, s, 0, 5, 13, 15, shift=2)
    overlay(c, s, shape(3, 0, OPEN_ARROW, s.arrow))
    return c


def pic_save(s):
    """A floppy disk: body, paper label, metal shutter."""
    c = layer()
    c.poly([(1, 1), (13, 1), (14, 2), (14, 14), (1, 14)], s.disk, s.disk_edge)
    c.fill(4, 2, 11, 7, s.disk_label)
    c.hline(5, 10, 3, s.disk_label_text)
    c.hline(5, 10, 5, s.disk_label_text)
    c.fill(4, 10, 11, 14, s.disk_shutter)
    if s.disk_shutter_edge:
        c.rect(4, 10, 11, 14, s.disk_shutter_edge)
        c.vline(5, 11, 13, WHITE)
    c.fill(8, 11, 9, 13, s.disk_hole)
    return c


def pic_settings(s):
    """A window holding ticked options."""
    c = layer()
    c.fill(0, 1, 15, 14, s.window_body)
    c.fill(0, 1, 15, 3, s.window_title)
    c.hline(12, 13, 2, s.window_button)
    c.rect(0, 1, 15, 14, s.window_edge)
    for y in (4, 9):
        c.glyph(2, y, TICK_SMALL, s.window_check)
        c.hline(9, 13, y + 2, s.window_text)
    return c


def pic_folder_up(s):
    c = layer()
    draw_folder(c, s, 0, 3, 14, 15)
    overlay(c, s, arrow_up(10, 0, 4, 10, s.arrow))
    return c


def pic_help(s):
    c = layer()
    c.disc(7.5, 7.5, 8, s.help_back)
    if s.help_edge:
        ring = layer()
        ring.disc(7.5, 7.5, 8, True)
        for y in range(SIZE):
            for x in range(SIZE):
                if ring.get(x, y) and not all(
                        ring.get(x + dx, y + dy)
                        for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))):
                    c.set(x, y, s.help_edge)
                elif ring.get(x, y) and (x - 6.5) ** 2 + (y - 6.5) ** 2 > 36:
                    c.set(x, y, s.help_shade)
    c.glyph(5, 3, QUESTION, s.help_mark)
    return c


def pic_delete(s):
    c = layer()
    c.paste(cross(s, 2, 2, 10), halo=s.red_rim, diagonal=False)
    return c


def pic_configure(s):
    c = layer()
    draw_page(c, s, 1, 0, 11, 15, fold=4)
    overlay(c, s, shape(7, 8, TICK_BOLD, s.check))
    return c


def pic_add(s):
    c = layer()
    draw_open_folder(c, s, 0, 5, 13, 15, shift=2)
    overlay(c, s, shape(9, 0, PLUS, s.arrow))
    return c


# --------------------------------------------------------------------------
# Disabled looks: grey and paler, keeping the shading, as Windows shows a
# command that cannot be used.

def grey(c):
    r, g, b = c[:3]
    lum = (299 * r + 587 * g + 114 * b) // 1000
    v = 96 + lum * 136 // 255
    return (v, v, v)


# --------------------------------------------------------------------------
# File writers

def strip(pictures):
    out = Canvas(SIZE * len(pictures), SIZE)
    for i, p in enumerate(pictures):
        out.paste(p, dx=SIZE * i)
    return out


def bmp24(c):
    """A bottom-up 24-bit BMP; transparent pixels become magenta."""
    row_bytes = (c.w * 3 + 3) & ~3
    pixels = bytearray()
    for y in range(c.h - 1, -1, -1):
        row = bytearray()
        for x in range(c.w):
            r, g, b = (c.px[y][x] or MAGENTA)[:3]
            row += bytes((b, g, r))
        row += b"\0" * (row_bytes - len(row))
        pixels += row
    header = struct.pack("<IiiHHIIiiII", 40, c.w, c.h, 1, 24, 0, len(pixels),
                         2835, 2835, 0, 0)
    offset = 14 + len(header)
    return struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset) \
        + header + pixels


def ico(images):
    """An icon file of 32-bit BGRA images, each with its 1-bpp AND mask
    (set where the pixel is transparent) for systems that ignore alpha."""
    blobs = []
    for c in images:
        xor = bytearray()
        mask = bytearray()
        mask_row_bytes = ((c.w + 31) // 32) * 4
        for y in range(c.h - 1, -1, -1):
            bits = bytearray(mask_row_bytes)
            for x in range(c.w):
                p = c.px[y][x]
                if p is None:
                    xor += b"\0\0\0\0"
                    bits[x // 8] |= 0x80 >> (x % 8)
                else:
                    r, g, b = p[:3]
                    a = p[3] if len(p) > 3 else 255
                    xor += bytes((b, g, r, a))
            mask += bits
        header = struct.pack("<IiiHHIIiiII", 40, c.w, c.h * 2, 1, 32, 0,
                             len(xor) + len(mask), 0, 0, 0, 0)
        blobs.append((c, header + xor + mask))
    out = struct.pack("<HHH", 0, 1, len(blobs))
    offset = 6 + 16 * len(blobs)
    for c, blob in blobs:
        out += struct.pack("<BBBBHHII", c.w % 256, c.h % 256, 0, 0, 1, 32,
                           len(blob), offset)
        offset += len(blob)
    return out + b"".join(blob for _, blob in blobs)


def png(rows):
    """A truecolour PNG from a list of rows of (r, g, b)."""
    h, w = len(rows), len(rows[0])
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + \
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


# --------------------------------------------------------------------------
# The application icon: a folder closed with a zipper, an archive at a
# glance. Each size is laid out on its own pixel grid, not scaled.

ICON_EDGE = (104, 56, 10)
ICON_BACK = (196, 116, 22)
ICON_BODY = (236, 156, 44)
ICON_LIGHT = (252, 200, 110)
ICON_TAPE = (62, 46, 38)
ICON_TOOTH = (222, 226, 234)
ICON_METAL = (170, 176, 190)
ICON_METAL_EDGE = (58, 62, 74)


def app_icon(n):
    c = Canvas(n, n)
    if n == 32:
        tab = (1, 3, 11)                 # left, top, right
        body = (1, 6, 30, 28)
        lights, shade = (7, 8), 27
        tape = (13, 18)
        teeth = ((14, 16), (15, 17))     # even rows, odd rows
        slider = [(12, 19, 8), (12, 19, 9), (13, 18, 10), (14, 17, 11)]
        pull, hole = (14, 12, 17, 17), (15, 16, 14, 15)
    else:
        tab = (0, 1, 6)
        body = (0, 3, 15, 14)
        lights, shade = (4,), None
        tape = (6, 9)
        teeth = ((6, 7), (8, 9))
        slider = [(5, 10, 4)]
        pull, hole = (7, 5, 8, 7), None
    tl, tt, tr = tab
    x0, y0, x1, y1 = body
    c.poly([(tl, y0), (tl, tt + 1), (tl + 1, tt), (tr - 1, tt), (tr, tt + 1),
            (tr, y0)], ICON_BACK, ICON_EDGE)
    c.fill(x0, y0, x1, y1, ICON_BODY)
    c.rect(x0, y0, x1, y1, ICON_EDGE)
    for y in lights:
        c.hline(x0 + 1, x1 - 1, y, ICON_LIGHT)
    if shade:
        c.hline(x0 + 1, x1 - 1, shade, ICON_BACK)
    # the zipper: dark tape with teeth meshing from either side
    c.fill(tape[0], y0, tape[1], y1, ICON_TAPE)
    for y in range(y0 + 1, y1):
        left, right = teeth[y % 2]
        c.hline(left, right, y, ICON_TOOTH)
    # the slider near the top, and the pull hanging from it
    for left, right, y in slider:
        c.hline(left, right, y, ICON_METAL)
    top_row = slider[0][2]
    c.hline(slider[0][0], slider[0][1], top_row - 1, ICON_METAL_EDGE)
    px0, py0, px1, py1 = pull
    c.fill(px0, py0, px1, py1, ICON_TOOTH)
    c.vline(px0 - 1, py0, py1, ICON_METAL_EDGE)
    c.vline(px1 + 1, py0, py1, ICON_METAL_EDGE)
    c.hline(px0, px1, py1 + 1, ICON_METAL_EDGE)
    if hole:
        c.fill(hole[0], hole[2], hole[1], hole[3], ICON_METAL_EDGE)
    return c


# --------------------------------------------------------------------------

MEANINGS = [pic_document, pic_folder, pic_open_folder, pic_exit, pic_open,
            pic_save, pic_settings, pic_folder_up, pic_help]


def build():
    list1 = [f(CLASSIC) for f in MEANINGS]
    list2 = [f(MODERN) for f in MEANINGS] + [pic_delete(MODERN),
                                             pic_configure(MODERN)]
    list3 = [p.map(grey) for p in list2[:8]]
    glyphs = [pic_add(CLASSIC), pic_delete(CLASSIC),
              pic_configure(CLASSIC)]
    for p in glyphs:
        for row in p.px:
            for px in row:
                if px is not None and px[:3] not in VGA16:
                    raise ValueError("speed glyph colour %r is not one of the "
                                     "16 VGA colours" % (px,))
    return {
        "imagelist1.bmp": strip(list1),
        "imagelist2.bmp": strip(list2),
        "imagelist3.bmp": strip(list3),
        "speedglyphs.bmp": strip(glyphs),
    }, [app_icon(16), app_icon(32)]


def preview(strips, icons, scale=6):
    """Every strip, and the icons, enlarged one under another on a
    checkerboard so that the transparent parts show; for judging the
    pictures by eye, not used by the build."""
    sheets = [strips[k] for k in sorted(strips)]
    width = max([s.w for s in sheets] + [sum(i.w + 4 for i in icons)])
    icon_row = Canvas(width, max(i.h for i in icons))
    x = 0
    for i in icons:
        icon_row.paste(i, dx=x)
        x += i.w + 4
    sheets.append(icon_row)
    rows = []
    for sheet in sheets:
        for y in range(sheet.h * scale):
            ry = len(rows)
            row = []
            for x in range(width * scale):
                p = sheet.get(x // scale, y // scale)
                if p is None:
                    p = (236, 236, 236) if (x // 4 + ry // 4) % 2 else (204, 204, 204)
                row.append(p[:3])
            rows.append(row)
        rows += [[(255, 255, 255)] * (width * scale)] * (2 * scale)
    return png(rows)


def main(argv):
    import argparse
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("outdir", help="folder to write the BMP and ICO files into")
    ap.add_argument("--preview", metavar="FILE.png",
                    help="also write an enlarged picture of everything drawn")
    args = ap.parse_args(argv[1:])
    # everything is drawn before anything is written, so a drawing error
    # leaves no half-made set behind for make to take as up to date
    strips, icons = build()
    files = {name: bmp24(c) for name, c in strips.items()}
    files["arclume.ico"] = ico(icons)
    os.makedirs(args.outdir, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(args.outdir, name), "wb") as f:
            f.write(data)
    if args.preview:
        with open(args.preview, "wb") as f:
            f.write(preview(strips, icons))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
