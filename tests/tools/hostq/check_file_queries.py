#!/usr/bin/env python3
"""File, contents and configuration-file queries through tarnu-hostq, checked against the host's
own tools (readelf, sha256sum) and against the recorded machine win11-pro.

usage: check_file_queries.py <tarnu-hostq> <win11-pro fixture folder>
"""
import base64
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HOSTQ, WIN11 = sys.argv[1], sys.argv[2]
failures = []


def ask(query, fixture=None, limit_memory=False):
    env = dict(os.environ)
    env.pop("TARNU_HOST_FIXTURE", None)
    if fixture:
        env["TARNU_HOST_FIXTURE"] = fixture
    cmd = [HOSTQ, json.dumps(query)]
    if limit_memory:
        cmd = ["sh", "-c", 'ulimit -v 2000000 && exec "$0" "$1"', HOSTQ, json.dumps(query)]
    out = subprocess.run(cmd, env=env, capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f"tarnu-hostq failed ({out.returncode}): {out.stdout}{out.stderr}")
    return json.loads(out.stdout)["data"]


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")
    else:
        print(f"ok: {what}")


def b64(data):
    return base64.urlsafe_b64decode(data + "=" * (-len(data) % 4))


def file_info(target, algorithms=("sha256",), verify=False):
    return {"Security": {"FileInfo": {"target": target, "hash_algorithms": list(algorithms),
                                      "include_ima_xattr": False, "verify_signature": verify}}}


def contents(path, limit, offset):
    return {"Security": {"FileContents": {"path": path, "limit_bytes": limit, "offset": offset}}}


def conf(path, key, fmt=None):
    return {"Security": {"ConfQuery": {"path": path, "key": key, "fmt": fmt, "op": "Get"}}}


MACHINES = {"Advanced Micro Devices X86-64": "x86_64", "AArch64": "aarch64", "Intel 80386": "x86"}

# An ELF program of this machine, against readelf and sha256sum.
ls = shutil.which("ls")
machine = next(line.split(":", 1)[1].strip() for line in subprocess.run(
    ["readelf", "-h", ls], capture_output=True, text=True).stdout.splitlines() if line.strip().startswith("Machine:"))
info = ask(file_info({"Path": ls}))[0]
check("ls format", info["binary_metadata"]["format"], "elf")
check("ls architecture", info["binary_metadata"]["architecture"], MACHINES.get(machine, machine))
check("ls class", info["binary_metadata"]["binary_class"], "bit64")
sha = subprocess.run(["sha256sum", ls], capture_output=True, text=True).stdout.split()[0]
check("ls sha256", b64(info["digests"][0]["digest"]).hex(), sha)

with tempfile.TemporaryDirectory() as tmp:
    # A PE image whose COFF machine no table names.
    pe = bytearray(0x200)
    pe[0:2] = b"MZ"
    struct.pack_into("<I", pe, 0x3C, 0x80)
    pe[0x80:0x84] = b"PE\0\0"
    struct.pack_into("<H", pe, 0x84, 0x1C4)
    open(os.path.join(tmp, "odd.exe"), "wb").write(pe)
    odd = ask(file_info({"Path": os.path.join(tmp, "odd.exe")}, ()))[0]["binary_metadata"]
    check("pe 0x1c4", odd, {"format": "pe", "architecture": {"other": "pe-01c4"}, "binary_class": "bit64"})

    # Contents of an eight-byte file, both ends.
    eight = os.path.join(tmp, "eight.bin")
    open(eight, "wb").write(b"12345678")
    for offset, want in (("head", b"1234"), ("tail", b"5678")):
        c = ask(contents(eight, 4, offset))
        check(f"{offset} bytes", b64(c["bytes"]), want)
        check(f"{offset} truncated", (c["truncated"], c["file_size"]), (True, 8))
        check(f"{offset} content hash", b64(c["content_hash"]["digest"]).hex(), hashlib.sha256(b"12345678").hexdigest())

    # A 4 GiB sparse file under a 2 GB address-space limit: streamed, never held.
    sparse = os.path.join(tmp, "sparse.bin")
    with open(sparse, "wb") as f:
        f.truncate(4 << 30)
    c = ask(contents(sparse, 4096, "tail"), limit_memory=True)
    want = subprocess.run(["sha256sum", sparse], capture_output=True, text=True).stdout.split()[0]
    check("sparse file hash", b64(c["content_hash"]["digest"]).hex(), want)
    check("sparse file size", c["file_size"], 4 << 30)
    os.remove(sparse)

    # Configuration files.
    open(os.path.join(tmp, "server.PEM"), "w").write("k = 1\n")
    check("denylisted key store", ask(conf(os.path.join(tmp, "server.PEM"), "k", "toml"))["exists"], False)
    big = os.path.join(tmp, "big.toml")
    open(big, "w").write("k = 1\n#" + "x" * (1048577 - 8) + "\n")
    check("oversized toml", ask(conf(big, "k")), None)
    open(os.path.join(tmp, "prod.env"), "w").write('NAME="abc"\n')
    check("dotenv", ask(conf(os.path.join(tmp, "prod.env"), "NAME"))["value"], {"type": "string", "value": "abc"})
    open(os.path.join(tmp, "app.ini"), "w").write("[db]\nhost = example ; primary\n")
    check("ini db.host", ask(conf(os.path.join(tmp, "app.ini"), "db.host"))["value"], {"type": "string", "value": "example"})
    check("ini host", ask(conf(os.path.join(tmp, "app.ini"), "host"))["exists"], False)
    relative = ask(conf("relative/app.ini", "db.host"))
    check("relative path", (relative["exists"], relative.get("value")), (False, None))

# Authenticode: the recorded machine's trust table, and no trust provider on Linux.
notepad = ask(file_info({"Path": "C:\\Windows\\System32\\notepad.exe"}, (), True), fixture=WIN11)[0]
sig = notepad["metadata"]["signature"]
check("recorded not_signed", (sig["status"], sig.get("signature_type"), sig.get("verification_level")),
      ("not_signed", "authenticode", "best_effort"))
check("recorded pe format", notepad["binary_metadata"]["architecture"], "x86_64")
tool = ask(file_info({"Path": "C:\\Program Files\\Vendor\\tool.exe"}, (), True), fixture=WIN11)[0]
check("recorded bad digest", tool["metadata"]["signature"]["status"], "invalid")
on_linux = ask(file_info({"Path": ls}, (), True))[0]["metadata"]["signature"]
check("linux verdict", (on_linux["status"], on_linux["status_detail"]),
      ("unknown", {"type": "Unknown", "detail": {"message": "WinVerifyTrust failed: 0x800B0001"}}))

if failures:
    print("\n".join(failures))
    sys.exit(1)
