"""Shared steps of the tarnu-hostq checks: one query against a recorded machine, and the list of
failed checks a script reports at its end."""

import json
import os
import subprocess

failures = []


def ask(hostq, query, fixture, log=None):
    """The answer's data and the standard error of one query on the recorded machine `fixture`."""
    env = dict(os.environ)
    env["TARNU_HOST_FIXTURE"] = fixture
    env.pop("TARNU_LOG", None)
    if log:
        env["TARNU_LOG"] = log
    out = subprocess.run([hostq, json.dumps(query)], env=env, capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f"tarnu-hostq failed ({out.returncode}): {out.stdout}{out.stderr}")
    return json.loads(out.stdout)["data"], out.stderr


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")
    else:
        print(f"ok: {what}")
