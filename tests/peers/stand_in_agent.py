#!/usr/bin/env python3
"""A stand-in for an agent program (claude, aider, crush, or any other name).

Installed under several names in a folder put first on PATH, it records what it was started with
and then does what the test asks through its environment:

  STAND_IN_RECORD     path of the JSON record: argv, cwd, every TARNU_* variable, the profile
                      variables (ANTHROPIC_*, OPENAI_*, AIDER_*), the names in STAND_IN_ENV_NAMES
                      (comma-separated; null when unset) and the text of ./crush.json (or null), the pid and whether SIGINT arrived ignored.
                      Written whole (through a temporary file and a rename) before anything else.
  STAND_IN_SIGINT     "ignore" ignores SIGINT; anything else leaves it at its default action.
  STAND_IN_PRINT      lines written to standard output ("\\n"-separated).
  STAND_IN_SLEEP      "1": sleep until killed.
  STAND_IN_EXIT       exit code (default 0; values past 255 are passed to exit() as they are).
"""
import json
import os
import signal
import sys
import time

PROFILE_PREFIXES = ("TARNU_", "ANTHROPIC_", "OPENAI_", "AIDER_")


def record(inherited_sigint):
    path = os.environ.get("STAND_IN_RECORD")
    if not path:
        return
    env = {k: v for k, v in os.environ.items() if k.startswith(PROFILE_PREFIXES)}
    listed = [n for n in os.environ.get("STAND_IN_ENV_NAMES", "").split(",") if n]
    crush = None
    try:
        with open("crush.json", encoding="utf-8") as f:
            crush = f.read()
    except OSError:
        pass
    data = {
        "program": os.path.basename(sys.argv[0]),
        "argv": sys.argv[1:],
        "cwd": os.getcwd(),
        "env": env,
        "listed": {n: os.environ.get(n) for n in listed},
        "crush_json": crush,
        "sigint": "ignore" if inherited_sigint == signal.SIG_IGN else "default",
        "pid": os.getpid(),
    }
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(data, f)
    os.rename(tmp, path)


def main():
    inherited_sigint = signal.getsignal(signal.SIGINT)
    if os.environ.get("STAND_IN_SIGINT") == "ignore":
        signal.signal(signal.SIGINT, signal.SIG_IGN)
    else:
        # Python turns SIGINT into an exception; the stand-in wants the plain default action.
        signal.signal(signal.SIGINT, signal.SIG_DFL)
    record(inherited_sigint)
    text = os.environ.get("STAND_IN_PRINT")
    if text:
        sys.stdout.write(text.replace("\\n", "\n") + "\n")
        sys.stdout.flush()
    if os.environ.get("STAND_IN_SLEEP") == "1":
        while True:
            time.sleep(3600)
    os._exit(int(os.environ.get("STAND_IN_EXIT", "0")))


if __name__ == "__main__":
    main()
