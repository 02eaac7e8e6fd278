#!/usr/bin/env python3
"""Process queries through tarnu-hostq against real processes: the tool's own ancestry under two
nested shells (checked with ps), sleepers found by name patterns, and the environment of a child
with credential-like variables.

usage: check_process_queries.py <tarnu-hostq>
"""
import json
import os
import subprocess
import sys
import tempfile

HOSTQ = sys.argv[1]
failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")
    else:
        print(f"ok: {what}")


def ask(query):
    env = dict(os.environ)
    env.pop("TARNU_HOST_FIXTURE", None)
    out = subprocess.run([HOSTQ, json.dumps(query)], env=env, capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f"tarnu-hostq failed ({out.returncode}): {out.stdout}{out.stderr}")
    return json.loads(out.stdout)["data"]


with tempfile.TemporaryDirectory() as tmp:
    # Two shells that do not exec the tool; each writes its own pid.
    script = (
        f'echo $$ > {tmp}/outer; '
        f'bash -c \'echo $$ > {tmp}/inner; ps -o ppid= -p $$ > {tmp}/inner_ppid; "{HOSTQ}" "{{\\"SelfInfo\\":\\"Ancestry\\"}}" > {tmp}/out; true\'; true')
    env = dict(os.environ)
    env.pop("TARNU_HOST_FIXTURE", None)
    subprocess.run(["bash", "-c", script], check=True, env=env)
    outer = int(open(f"{tmp}/outer").read())
    inner = int(open(f"{tmp}/inner").read())
    chain = json.loads(open(f"{tmp}/out").read())["data"]
    pids = [p["pid"] for p in chain]
    check("ancestry shells", pids[1:3], [inner, outer])
    check("ancestry tool's parent", chain[0]["parent_pid"], inner)
    check("ancestry never holds pid 1", 1 in pids, False)
    check("ancestry inner shell's parent (ps)", int(open(f"{tmp}/inner_ppid").read()), outer)

sleepers = [subprocess.Popen(["sleep", "300"]) for _ in range(3)]
try:
    by = ask({"Processes": {"ByNames": {"patterns": ["SLEEP", "no-such-name"]}}})["results"]
    found = {p["pid"] for p in by["SLEEP"]}
    check("three sleepers under SLEEP", {s.pid for s in sleepers} <= found, True)
    check("no-such-name", by["no-such-name"], [])
finally:
    for s in sleepers:
        s.kill()
        s.wait()

child = subprocess.Popen(["env", "-i", "GITHUB_TOKEN=x", "MY_TOKENIZERS_PARALLELISM=1", "TOKENIZERS_PARALLELISM=1",
                          "sleep", "300"])
try:
    import time
    for _ in range(100):  # until env has exec'd sleep with the new environment
        if os.readlink(f"/proc/{child.pid}/exe").endswith("sleep") and open(f"/proc/{child.pid}/environ", "rb").read():
            break
        time.sleep(0.05)
    vars = ask({"Security": {"EnvironmentVariables": {"scope": {"process": {"pid": child.pid}}}}})["variables"]
    check("child environment", vars, [
        {"name": "GITHUB_TOKEN", "is_redacted": True},
        {"name": "MY_TOKENIZERS_PARALLELISM", "is_redacted": True},
        {"name": "TOKENIZERS_PARALLELISM", "value": "1", "is_redacted": False},
    ])
finally:
    child.kill()
    child.wait()

if failures:
    print("\n".join(failures))
    sys.exit(1)
