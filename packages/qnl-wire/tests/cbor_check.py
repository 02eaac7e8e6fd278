#!/usr/bin/env python3
"""Independent check of the CBOR writer: decodes one CBOR item with nothing but the standard
library, insists on shortest heads, definite lengths and no tags, and compares the decoded value
with the JSON form of the same record.

usage: cbor_check.py ITEM.cbor ITEM.json [KEY ...]
Byte strings under the named KEYs, at any depth, are turned into their JSON text form first: 16
bytes as a hyphenated UUID, others as unpadded base64url.
"""
import base64
import json
import struct
import sys
import uuid


class Bad(Exception):
    pass


def decode(data, pos=0):
    ib = data[pos]
    major, info = ib >> 5, ib & 0x1F
    pos += 1
    if major == 7:
        if ib == 0xF4:
            return False, pos
        if ib == 0xF5:
            return True, pos
        if ib == 0xF6:
            return None, pos
        if ib == 0xFB:
            return struct.unpack(">d", data[pos:pos + 8])[0], pos + 8
        raise Bad("simple value or float form 0x%02x is never written" % ib)
    if major == 6:
        raise Bad("tag written")
    if info < 24:
        arg = info
    elif info in (24, 25, 26, 27):
        n = 1 << (info - 24)
        arg = int.from_bytes(data[pos:pos + n], "big")
        pos += n
        limit = {24: 24, 25: 0x100, 26: 0x10000, 27: 0x100000000}[info]
        if arg < limit:
            raise Bad("head of %d is not in its shortest form" % arg)
    else:
        raise Bad("indefinite length or reserved information %d" % info)
    if major == 0:
        return arg, pos
    if major == 1:
        return -1 - arg, pos
    if major == 2:
        return bytes(data[pos:pos + arg]), pos + arg
    if major == 3:
        return data[pos:pos + arg].decode("utf-8"), pos + arg
    if major == 4:
        items = []
        for _ in range(arg):
            v, pos = decode(data, pos)
            items.append(v)
        return items, pos
    entries = []
    for _ in range(arg):
        k, pos = decode(data, pos)
        if not isinstance(k, str):
            raise Bad("map key is not text")
        v, pos = decode(data, pos)
        entries.append((k, v))
    keys = [k for k, _ in entries]
    if len(set(keys)) != len(keys):
        raise Bad("repeated map key")
    return dict(entries), pos


def as_text(b):
    if len(b) == 16:
        return str(uuid.UUID(bytes=b))
    return base64.urlsafe_b64encode(b).decode().rstrip("=")


def as_text_under(value, key):
    """Turns the byte strings under `key` anywhere in `value` into text; whether any was found."""
    found = False
    if isinstance(value, list):
        for v in value:
            found = as_text_under(v, key) or found
    elif isinstance(value, dict):
        for k, v in value.items():
            if k == key and isinstance(v, bytes):
                value[k] = as_text(v)
                found = True
            else:
                found = as_text_under(v, key) or found
    return found


def main():
    data = open(sys.argv[1], "rb").read()
    expected = json.load(open(sys.argv[2]))
    value, end = decode(data)
    if end != len(data):
        raise Bad("trailing bytes after the item")
    for key in sys.argv[3:]:
        if not as_text_under(value, key):
            raise Bad("%s is not a byte string" % key)
    if value != expected:
        raise Bad("decoded %r\nexpected %r" % (value, expected))
    # Keys come in the order of the JSON form (declaration order).
    if list(value.keys()) != list(expected.keys()):
        raise Bad("key order differs")


if __name__ == "__main__":
    try:
        main()
    except Bad as e:
        print("cbor_check:", e, file=sys.stderr)
        sys.exit(1)
