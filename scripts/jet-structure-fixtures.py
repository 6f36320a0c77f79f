#!/usr/bin/env python3
"""Makes the three fixtures of the file's structures that the Access corpus
lacks, each by patching bytes of a corpus file (see tests/fixtures/README.md):

  jet3-jump-table/      a Jet 3 row with a real jump and a dummy jump entry
  columns-out-of-order/ a table whose definition lists its columns out of
                        number order
  jet3-code-page-1251/  a Jet 3 header with code page 1251

Run from the top of the tree; it writes the three Reports.mdb files.
"""

import os
import struct

FIXTURES = "tests/fixtures"


def write(folder, data):
    os.makedirs(os.path.join(FIXTURES, folder), exist_ok=True)
    with open(os.path.join(FIXTURES, folder, "Reports.mdb"), "wb") as out:
        out.write(data)


def jump_table():
    # MSP_PROJECTS of test2V1997 has one row, alone on page 50: 290 bytes,
    # 74 columns, 22 variable ones, and one jump entry, a dummy (0xFF).
    # PROJ_NAME (variable column 0, a Text of 255) grows by 247 characters to
    # its full 255, so the variable data ends at 502: the row's 538 bytes
    # give it two jump entries, the first real (variable column 1 now starts
    # at 400), the second a dummy, since no offset reaches 512.
    data = bytearray(open(FIXTURES + "/access-corpus/V1997/test2V1997.mdb", "rb").read())
    page_size, page = 2048, 50
    base = page * page_size
    start = struct.unpack_from("<H", data, base + 10)[0] & 0x1FFF
    row = bytes(data[base + start:base + page_size])
    columns = row[0]
    mask = row[-((columns + 7) // 8):]
    count_at = len(row) - len(mask) - 1
    count = row[count_at]
    jumps = (len(row) - 1) // 256
    first = count_at - jumps - 1
    offsets = [row[first - i] for i in range(count + 1)]  # all below 256 here
    grow = 247
    name_end = offsets[1]
    fixed_and_vars = row[:name_end] + b"X" * grow + row[name_end:offsets[count]]
    new_offsets = [offsets[0]] + [o + grow for o in offsets[1:]]
    new_jumps = [next(i for i, o in enumerate(new_offsets) if o >= 256), 0xFF]
    tail = bytes(o & 0xFF for o in reversed(new_offsets)) + bytes(reversed(new_jumps)) + bytes([count]) + mask
    new_row = fixed_and_vars + tail
    assert len(new_row) == 538 and (len(new_row) - 1) // 256 == 2
    new_start = page_size - len(new_row)
    data[base + new_start:base + page_size] = new_row
    struct.pack_into("<H", data, base + 10, new_start)
    free = struct.unpack_from("<H", data, base + 2)[0]
    struct.pack_into("<H", data, base + 2, free - (len(new_row) - len(row)))
    write("jet3-jump-table", data)


def columns_out_of_order():
    # Table VLAN of the sample: its definition (Jet 4, one page) lists the
    # columns by number; the blocks and names of the first two trade places.
    data = bytearray(open(FIXTURES + "/sample/Reports.mdb", "rb").read())
    page_size = 4096
    for page in range(3, len(data) // page_size):
        base = page * page_size
        if data[base] != 0x02:
            continue
        columns = struct.unpack_from("<H", data, base + 45)[0]
        reals = struct.unpack_from("<I", data, base + 51)[0]
        blocks = base + 63 + 12 * reals
        names = blocks + 25 * columns
        spans, at = [], names
        for _ in range(columns):
            length = struct.unpack_from("<H", data, at)[0]
            spans.append((at, at + 2 + length))
            at += 2 + length
        text = [bytes(data[a:b]) for a, b in spans]
        if b"I\x00p\x00A\x00d\x00d\x00r\x00" not in b"".join(text):
            continue
        first, second = bytes(data[blocks:blocks + 25]), bytes(data[blocks + 25:blocks + 50])
        data[blocks:blocks + 25], data[blocks + 25:blocks + 50] = second, first
        text[0], text[1] = text[1], text[0]
        data[names:at] = b"".join(text)
        write("columns-out-of-order", data)
        return
    raise SystemExit("no definition of table VLAN found")


def code_page_1251():
    # The header's code page (at 0x3C, under the header's RC4 mask) goes from
    # 1252 to 1251: the mask is a stream XORed over the bytes, so XORing the
    # stored byte with old ^ new changes the plain one.
    data = bytearray(open(FIXTURES + "/access-corpus/V1997/testIndexCodesV1997.mdb", "rb").read())
    data[0x3C] ^= (1252 & 0xFF) ^ (1251 & 0xFF)
    write("jet3-code-page-1251", data)


jump_table()
columns_out_of_order()
code_page_1251()
