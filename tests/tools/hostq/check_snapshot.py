#!/usr/bin/env python3
"""Posture snapshots through tarnu-hostq --snapshot: the recorded Windows machine without and
with colour (every line on standard error, nothing on standard output), its JSON form, and the
Linux host, whose OS line comes from /etc/os-release and whose Windows-only claims fail.

usage: check_snapshot.py <tarnu-hostq> <recorded machine folder>
"""
import json
import os
import subprocess
import sys

HOSTQ, WIN11 = sys.argv[1], sys.argv[2]
failures = []


def check(what, ok, detail=""):
    if ok:
        print(f"ok: {what}")
    else:
        failures.append(f"{what}: {detail}")


def run(args, fixture=None, **env_extra):
    env = {k: v for k, v in os.environ.items() if k not in ("TARNU_HOST_FIXTURE", "NO_COLOR", "CLICOLOR_FORCE", "CLICOLOR")}
    env["TARNU_LOG"] = "off"
    if fixture:
        env["TARNU_HOST_FIXTURE"] = fixture
    env.update(env_extra)
    out = subprocess.run([HOSTQ, "--snapshot", *args], env=env, capture_output=True)
    if out.returncode != 0:
        raise SystemExit(f"tarnu-hostq failed ({out.returncode}): {out.stdout!r} {out.stderr!r}")
    return out.stdout, out.stderr.decode()


WANTED = [
    "● Device Posture",
    "    ✓ hostinfo (Self, System, Processes, Security, Boot, Network, Hardware, Users)",
    "    os: Windows windows11 Pro",
    "    claims: 2 ok, 2 failed",
    "    ✓ boot-integrity",
    "    ✓ firewall",
]

stdout, stderr = run(["--verbose"], WIN11, NO_COLOR="1")
lines = stderr.splitlines()
check("recorded machine: nothing on standard output", stdout == b"", repr(stdout))
check("recorded machine: no escape byte without colour", "\x1b" not in stderr, repr(stderr))
for want in WANTED:
    check(f"recorded machine: line {want!r}", want in lines, stderr)
check("recorded machine: key lines last, in key order", lines[-2:] == WANTED[-2:], stderr)

stdout, stderr = run(["--verbose"], WIN11, CLICOLOR_FORCE="1")
lines = stderr.splitlines()
for want in [
    "\x1b[32m●\x1b[0m Device Posture",
    "    \x1b[32m✓\x1b[0m \x1b[1mhostinfo\x1b[0m \x1b[2m(Self, System, Processes, Security, Boot, Network, Hardware, Users)\x1b[0m",
    "    \x1b[2mos:\x1b[0m \x1b[36mWindows windows11 Pro\x1b[0m",
    "    \x1b[2mclaims:\x1b[0m \x1b[33m2 ok, 2 failed\x1b[0m",
    "    \x1b[32m✓\x1b[0m \x1b[36mboot-integrity\x1b[0m",
    "    \x1b[32m✓\x1b[0m \x1b[36mfirewall\x1b[0m",
]:
    check(f"recorded machine in colour: line {want!r}", want in lines, repr(stderr))

stdout, stderr = run(["--verbose", "--json"], WIN11, CLICOLOR_FORCE="1")
posture = json.loads(stderr)
check("JSON: the ten members in order", list(posture) == [
    "collected_at", "capabilities", "current_process", "ancestors", "os_info", "security_info", "query_count",
    "query_duration_ms", "evidence_stats", "evidence"], list(posture))
check("JSON: claims counted", posture["evidence_stats"]["success_count"] == 2
      and posture["evidence_stats"]["failure_count"] == 2, posture["evidence_stats"])
check("JSON: the firewall claim", posture["evidence"]["submods"]["firewall"][0]["data"]["platform"] == "windows",
      posture["evidence"]["submods"].keys())

os_release = {}
for path in ("/etc/os-release", "/usr/lib/os-release"):
    if os.path.exists(path):
        for line in open(path, encoding="utf-8"):
            if "=" in line:
                k, v = line.rstrip("\n").split("=", 1)
                os_release[k] = v.strip('"')
        break
stdout, stderr = run(["--verbose"], None, NO_COLOR="1")
os_line = next((l for l in stderr.splitlines() if l.startswith("    os: ")), "")
distro = os_release.get("ID", "")
# The identity keeps the version as a semantic version: "12" is 12.0.0, "22.04" is 22.4.0.
parts = [str(int(x)) for x in os_release.get("VERSION_ID", "0").split(".") if x.isdigit()][:3]
version = ".".join(parts + ["0"] * (3 - len(parts)))
check("Linux host: OS line names the distribution and its version",
      os_line == f"    os: Linux ({distro} {version})", f"{os_line!r} for ID={distro} VERSION_ID={version}")
check("Linux host: the Windows-only claims fail, the snapshot does not",
      "    claims: 0 ok, 4 failed" in stderr.splitlines(), stderr)
stdout, stderr = run([], None, NO_COLOR="1")
check("Linux host summary", "    os family: Linux" in stderr.splitlines(), stderr)

if failures:
    print("\n".join(failures))
    sys.exit(1)
