#!/usr/bin/python3
"""A stand-in browser for the sign-in tests, named by the test in BROWSER.

It is started with the sign-in address as its only argument, as a browser would be. It takes
`cli_callback` and `cli_session` from the address's query and calls the callback the way the
tenant UI would send the browser back, recording each answer.

Settings come from the environment (the program gets no other argument):
  FAKE_BROWSER_RECORD          JSON-lines file: {"opened": url}, one {"callback", "status",
                               "body"} (or {"callback", "error"}) per call, then {"done": true}
  FAKE_BROWSER_MODE            right (default) | wrong-then-right | twice | never
  FAKE_BROWSER_TOKEN           identity token sent (default "tok123")
  FAKE_BROWSER_FINAL_REDIRECT  final_redirect sent, when set
  FAKE_BROWSER_NEW_USER        is_new_user sent, when set
Standard library only.
"""

import json
import os
import sys
import urllib.error
import urllib.parse
import urllib.request


def record(entry):
    path = os.environ.get("FAKE_BROWSER_RECORD")
    if not path:
        return
    with open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry) + "\n")


def call(callback, session, token):
    params = {"session_id": session, "identity_token": token}
    if "FAKE_BROWSER_FINAL_REDIRECT" in os.environ:
        params["final_redirect"] = os.environ["FAKE_BROWSER_FINAL_REDIRECT"]
    if "FAKE_BROWSER_NEW_USER" in os.environ:
        params["is_new_user"] = os.environ["FAKE_BROWSER_NEW_USER"]
    url = callback + "?" + urllib.parse.urlencode(params)
    try:
        with urllib.request.urlopen(url, timeout=30) as answer:
            record({"callback": url, "status": answer.status, "body": answer.read().decode("utf-8")})
    except urllib.error.HTTPError as e:
        record({"callback": url, "status": e.code, "body": e.read().decode("utf-8")})
    except OSError as e:
        record({"callback": url, "error": str(e)})


def main():
    if len(sys.argv) != 2:
        print("usage: fake_browser.py URL", file=sys.stderr)
        return 2
    opened = sys.argv[1]
    record({"opened": opened})
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(opened).query)
    callback = query.get("cli_callback", [""])[0]
    session = query.get("cli_session", [""])[0]
    token = os.environ.get("FAKE_BROWSER_TOKEN", "tok123")
    mode = os.environ.get("FAKE_BROWSER_MODE", "right")
    if mode == "wrong-then-right":
        call(callback, "wrong-" + session, token)
        call(callback, session, token)
    elif mode == "twice":
        call(callback, session, token)
        call(callback, session, token)
    elif mode == "right":
        call(callback, session, token)
    record({"done": True})
    return 0


if __name__ == "__main__":
    sys.exit(main())
