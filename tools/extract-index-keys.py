#!/usr/bin/env python3
"""Extracts (values, key bytes) pairs from the index leaves of real Jet 4 files made by Access and by
the Jet engine, for the test that checks our index key encoding against them.

For every real index of every table whose columns all have a type we encode, it walks the leaf pages
from the root (following the leaf chain), reads the row each entry points at, and prints one line:

    file <TAB> table <TAB> index <TAB> columns <TAB> key

where `columns` lists, for each column of the index, "type:order:value" separated by "|": the column
type code in hex, "a" or "d", and the value as hex of its stored bytes (UTF-16LE for text, the
little-endian fixed bytes otherwise), "null" or, for Yes/No, "1"/"0"; `key` is the hex of the entry's
key bytes (the entry without its 4-byte row pointer). A pair already printed is not repeated.

Usage: tools/extract-index-keys.py FIXTURE_DIR > tests/jet/data/index-keys.tsv
The committed output was made from ../shared/fixtures/jet4 (Access 2000/2003 and ADOX files from the
Jackcess and mdb-reader test suites; see their SOURCES.md).
"""
import glob
import os
import struct
import sys

PAGE = 4096
SUPPORTED = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x0A, 0x0F}
FIXED_SIZE = {0x02: 1, 0x03: 2, 0x04: 4, 0x05: 8, 0x06: 4, 0x07: 8, 0x08: 8, 0x0F: 16}


class Database:
    def __init__(self, path):
        with open(path, 'rb') as f:
            self.data = f.read()

    def page(self, number):
        return self.data[number * PAGE:(number + 1) * PAGE]

    def row(self, pointer):
        page = self.page(pointer >> 8)
        slot = pointer & 0xFF
        offsets = [struct.unpack_from('<H', page, 14 + 2 * i)[0] for i in range(slot + 1)]
        start = offsets[slot] & 0x1FFF
        end = PAGE if slot == 0 else offsets[slot - 1] & 0x1FFF
        return offsets[slot], page[start:end]

    def table_definition(self, number):
        data = bytearray(self.page(number))
        following = struct.unpack_from('<I', data, 4)[0]
        seen = {number}
        while following and following not in seen:
            seen.add(following)
            page = self.page(following)
            data += page[8:]
            following = struct.unpack_from('<I', page, 4)[0]
        return bytes(data)


def parse_table(db, number):
    b = db.table_definition(number)
    num_var, num_cols = struct.unpack_from('<HH', b, 43)
    num_idx, num_real = struct.unpack_from('<II', b, 47)
    o = 63 + 12 * num_real
    columns = []
    for _ in range(num_cols):
        c = b[o:o + 25]
        o += 25
        columns.append({'type': c[0], 'num': struct.unpack_from('<H', c, 5)[0],
                        'var': struct.unpack_from('<H', c, 7)[0], 'flags': c[15],
                        'fixed': struct.unpack_from('<H', c, 21)[0]})
    for c in columns:
        length = struct.unpack_from('<H', b, o)[0]
        c['name'] = b[o + 2:o + 2 + length].decode('utf-16le')
        o += 2 + length
    reals = []
    for _ in range(num_real):
        r = b[o:o + 52]
        o += 52
        cols = [struct.unpack_from('<HB', r, 4 + 3 * k) for k in range(10)]
        reals.append({'cols': [c for c in cols if c[0] != 0xFFFF], 'root': struct.unpack_from('<I', r, 38)[0]})
    logical = []
    for _ in range(num_idx):
        r = b[o:o + 28]
        o += 28
        logical.append(struct.unpack_from('<I', r, 8)[0])
    names = []
    for _ in range(num_idx):
        length = struct.unpack_from('<H', b, o)[0]
        names.append(b[o + 2:o + 2 + length].decode('utf-16le'))
        o += 2 + length
    for real, name in sorted(zip(logical, names)):
        reals[real].setdefault('name', name)
    return {'num_var': num_var, 'columns': columns, 'reals': reals}


def decode_text(raw):
    if len(raw) >= 2 and raw[:2] == b'\xff\xfe':
        out = bytearray()
        compressed = True
        i = 2
        while i < len(raw):
            if raw[i] == 0:
                compressed = not compressed
                i += 1
            elif compressed:
                out += bytes([raw[i], 0])
                i += 1
            else:
                out += raw[i:i + 2]
                i += 2
        return bytes(out)
    return raw


def column_value(table, column, row):
    count = struct.unpack_from('<H', row, 0)[0]
    mask = row[-((count + 7) // 8):]
    number = column['num']
    present = number < count and (mask[number // 8] >> (number % 8)) & 1
    if column['type'] == 0x01:
        return '1' if present else '0'
    if not present:
        return 'null'
    if column['flags'] & 0x01:
        size = FIXED_SIZE[column['type']]
        return row[2 + column['fixed']:2 + column['fixed'] + size].hex()
    end = len(row) - len(mask)
    var_count = struct.unpack_from('<H', row, end - 2)[0]
    offsets = [struct.unpack_from('<H', row, end - 4 - 2 * i)[0] for i in range(var_count + 1)]
    index = column['var']
    return decode_text(row[offsets[index]:offsets[index + 1]]).hex()


def leaf_entries(db, root):
    page_number = root
    seen = set()
    descended = set()
    while True:  # find the first leaf
        page = db.page(page_number)
        if page[0] == 0x04:
            break
        entries = page_entries(page)
        following = struct.unpack_from('>I', entries[0][-4:])[0] if entries else struct.unpack_from('<I', page, 20)[0]
        if following in descended:
            return
        descended.add(following)
        page_number = following
    while page_number and page_number not in seen:
        seen.add(page_number)
        page = db.page(page_number)
        yield from page_entries(page)
        page_number = struct.unpack_from('<I', page, 16)[0]


def page_entries(page):
    prefix_length = struct.unpack_from('<H', page, 24)[0]
    bitmap = page[27:27 + 453]
    entries = []
    start = 0
    first = None
    for bit in range(453 * 8):
        if bitmap[bit // 8] >> (bit % 8) & 1:
            raw = page[0x1E0 + start:0x1E0 + bit]
            if first is None:
                first = raw
                entries.append(raw)
            else:
                entries.append(first[:prefix_length] + raw)
            start = bit
    return entries


def main():
    root_dir = sys.argv[1]
    printed = set()  # the same system table entries recur in every file: print each pair once
    for path in sorted(glob.glob(os.path.join(root_dir, '*.mdb'))):
        db = Database(path)
        if db.data[0x14] != 0x01:
            continue
        name = os.path.basename(path)
        for number in range(2, len(db.data) // PAGE):
            page = db.page(number)
            if page[0] != 0x02 or page[40] not in (0x4E, 0x53) or page[8:12] == b'\0\0\0\0':
                continue
            try:
                table = parse_table(db, number)
            except (struct.error, UnicodeDecodeError, IndexError):
                continue
            by_number = {c['num']: c for c in table['columns']}
            for real in table['reals']:
                columns = [(by_number.get(n), order) for n, order in real['cols']]
                if not columns or any(c is None or c['type'] not in SUPPORTED for c, _ in columns):
                    continue
                if not any(c['type'] == 0x0A for c, _ in columns) and name != 'jackcess__compIndexTestV2000.mdb':
                    continue  # integer keys: one file with a descending index is enough
                for entry in leaf_entries(db, real['root']):
                    pointer = (struct.unpack_from('>I', b'\0' + entry[-4:-1])[0] << 8) | entry[-1]
                    flags, row = db.row(pointer)
                    if flags & 0xC000:
                        continue
                    values = '|'.join('%02x:%s:%s' % (c['type'], 'a' if order else 'd', column_value(table, c, row))
                                      for c, order in columns)
                    if (values, entry[:-4]) in printed:
                        continue
                    printed.add((values, entry[:-4]))
                    print('\t'.join([name, str(number), real.get('name', '?'), values, entry[:-4].hex()]))


if __name__ == '__main__':
    main()
