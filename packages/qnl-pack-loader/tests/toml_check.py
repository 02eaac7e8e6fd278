#!/usr/bin/env python3
"""Reads a TOML file with Python's own reader and compares it with the JSON form of the same record
(absent members, null in JSON, are left out in TOML). Exit status 0 when both agree."""
import json
import sys
import tomllib


def drop_nulls(v):
    if isinstance(v, dict):
        return {k: drop_nulls(x) for k, x in v.items() if x is not None}
    if isinstance(v, list):
        return [drop_nulls(x) for x in v]
    return v


with open(sys.argv[1], "rb") as f:
    toml = tomllib.load(f)
with open(sys.argv[2], "rb") as f:
    want = drop_nulls(json.load(f))
if toml != want:
    print("TOML:", json.dumps(toml, sort_keys=True))
    print("JSON:", json.dumps(want, sort_keys=True))
    sys.exit(1)
