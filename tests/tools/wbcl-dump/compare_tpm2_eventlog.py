#!/usr/bin/env python3
"""Compares wbcl-dump with tpm2_eventlog on boot logs: the same events in the same order (PCR,
event type, digests) and, where tpm2_eventlog replays SHA-256, the same PCR values.

usage: compare_tpm2_eventlog.py WBCL_DUMP LOG...
"""
import re
import subprocess
import sys


def tpm2_events(log):
    out = subprocess.run(["tpm2_eventlog", log], capture_output=True, text=True, check=True).stdout
    events, pcrs, bank = [], {}, None
    cur = None
    in_pcrs = False
    for line in out.splitlines():
        if line.startswith("pcrs:"):
            in_pcrs = True
            continue
        if in_pcrs:
            m = re.match(r"^  (\w+):$", line)
            if m:
                bank = m.group(1)
                continue
            m = re.match(r"^\s+(\d+)\s*:\s*0x([0-9a-fA-F]+)$", line)
            if m and bank == "sha256":
                pcrs[int(m.group(1))] = m.group(2).lower()
            continue
        if line.startswith("- EventNum:"):
            cur = {"pcr": None, "type": None, "digests": [], "specid": False}
            events.append(cur)
        elif cur is not None:
            m = re.match(r"^  PCRIndex: (\d+)$", line)
            if m:
                cur["pcr"] = int(m.group(1))
            m = re.match(r"^  EventType: (\S+)$", line)
            if m:
                cur["type"] = m.group(1)
            m = re.match(r"^  - AlgorithmId: (\S+)$", line)
            if m:
                cur["digests"].append([m.group(1), None])
            m = re.match(r'^    Digest: "([0-9a-f]+)"$', line)
            if m and cur["digests"]:
                cur["digests"][-1][1] = m.group(1)
            if line.startswith("  SpecID:"):
                cur["specid"] = True
    events = [e for e in events if not e["specid"]]
    return [(e["pcr"], e["type"], [tuple(d) for d in e["digests"]]) for e in events], pcrs


def dump_events(dump, log):
    out = subprocess.run([dump, log], capture_output=True, text=True).stdout
    events, pcrs = [], {}
    for line in out.splitlines():
        words = line.split()
        if words and words[0] == "EVENT":
            pcr = int(words[1].split("=")[1])
            typ = words[2].split("=")[1]
            digests = [tuple(w.split("=", 1)) for w in words[3:] if not w.startswith(("var=", "data="))]
            events.append((pcr, typ, digests))
        elif words and words[0] == "PCR" and words[1] == "sha256":
            pcrs[int(words[2])] = words[3]
    return events, pcrs


def main():
    dump, logs = sys.argv[1], sys.argv[2:]
    failed = False
    for log in logs:
        theirs, their_pcrs = tpm2_events(log)
        ours, our_pcrs = dump_events(dump, log)
        if theirs != ours:
            failed = True
            print(f"{log}: events differ")
            for i, (a, b) in enumerate(zip(theirs, ours)):
                if a != b:
                    print(f"  event {i}: tpm2_eventlog {a}\n  event {i}: wbcl-dump      {b}")
                    break
            print(f"  counts: tpm2_eventlog {len(theirs)}, wbcl-dump {len(ours)}")
        if their_pcrs and their_pcrs != our_pcrs:
            failed = True
            print(f"{log}: sha256 PCRs differ\n  tpm2_eventlog {their_pcrs}\n  wbcl-dump     {our_pcrs}")
        if not failed:
            print(f"{log}: {len(ours)} events and {len(our_pcrs)} sha256 PCRs agree")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
