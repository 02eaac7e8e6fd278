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

After the record, and before printing, sleeping or exiting, it can act as an agent would, writing
what happened to the JSON file named by STAND_IN_RESULT:

  STAND_IN_MODEL      "1": one model request with what its profile gave it: for ANTHROPIC_BASE_URL
                      a POST of <base>v1/messages with ANTHROPIC_CUSTOM_HEADERS ("Name: value" lines)
                      and ANTHROPIC_API_KEY as x-api-key; for AIDER_OPENAI_API_BASE or
                      OPENAI_BASE_URL a POST of <base>/chat/completions with the key as a bearer
                      token; for crush, its ./crush.json's first provider ("anthropic" or "openai").
                      Result "model": {url, status, body} or {url, error}. "stream" asks for a
                      streamed answer ("stream": true in the body); its body is the events' text.
  STAND_IN_MCP        "1": one MCP "initialize" request to the first server of the --mcp-config
                      argument (claude) or of ./crush.json's "mcp", with its headers. Result "mcp".
  STAND_IN_CMD        a command text run as `<STAND_IN_TARNU or tarnu> cmd <text>`.
                      Result "cmd": {exit_code, stdout, stderr}.
"""
import json
import os
import signal
import subprocess
import sys
import time
import urllib.error
import urllib.request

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


def post(url, headers, body):
    data = json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method="POST")
    req.add_header("Content-Type", "application/json")
    for name, value in headers.items():
        req.add_header(name, value)
    try:
        with urllib.request.urlopen(req, timeout=30) as answer:
            return {"url": url, "status": answer.status, "body": answer.read().decode("utf-8", "replace")}
    except urllib.error.HTTPError as e:
        return {"url": url, "status": e.code, "body": e.read().decode("utf-8", "replace")}
    except (urllib.error.URLError, OSError, ValueError) as e:
        return {"url": url, "error": str(e)}


def crush_file():
    try:
        with open("crush.json", encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def model_request():
    env = os.environ
    message = {"role": "user", "content": "hello"}
    extra = {"stream": True} if env.get("STAND_IN_MODEL") == "stream" else {}
    if env.get("ANTHROPIC_BASE_URL"):
        headers = {"anthropic-version": "2023-06-01"}
        for line in env.get("ANTHROPIC_CUSTOM_HEADERS", "").split("\n"):
            if ":" in line:
                name, value = line.split(":", 1)
                headers[name.strip()] = value.strip()
        if env.get("ANTHROPIC_API_KEY"):
            headers["x-api-key"] = env["ANTHROPIC_API_KEY"]
        return post(env["ANTHROPIC_BASE_URL"] + "v1/messages", headers,
                    {"model": "claude", "max_tokens": 16, "messages": [message], **extra})
    base = env.get("AIDER_OPENAI_API_BASE") or env.get("OPENAI_BASE_URL")
    key = env.get("AIDER_OPENAI_API_KEY") or env.get("OPENAI_API_KEY")
    crush = crush_file()
    if not base and crush and crush.get("providers"):
        provider = next(iter(crush["providers"].values()))
        key = provider.get("api_key")
        if provider.get("type") == "anthropic":
            return post(provider["base_url"] + "/v1/messages", {"x-api-key": key or ""},
                        {"model": "claude", "max_tokens": 16, "messages": [message], **extra})
        base = provider.get("base_url")
    if not base:
        return {"error": "no model endpoint in the environment"}
    return post(base.rstrip("/") + "/chat/completions", {"Authorization": "Bearer " + (key or "")},
                {"model": "gpt", "messages": [message], **extra})


def mcp_request():
    servers = {}
    args = sys.argv[1:]
    if "--mcp-config" in args and args.index("--mcp-config") + 1 < len(args):
        servers = json.loads(args[args.index("--mcp-config") + 1]).get("mcpServers", {})
    else:
        crush = crush_file()
        if crush:
            servers = crush.get("mcp", {})
    for server in servers.values():
        if server.get("url"):
            return post(server["url"], server.get("headers", {}),
                        {"jsonrpc": "2.0", "id": 1, "method": "initialize",
                         "params": {"protocolVersion": "2025-03-26", "capabilities": {},
                                    "clientInfo": {"name": "stand-in", "version": "1"}}})
    return {"error": "no MCP server with a URL"}


def run_cmd(text):
    tarnu = os.environ.get("STAND_IN_TARNU", "tarnu")
    done = subprocess.run([tarnu, "cmd", text], stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    return {"exit_code": done.returncode, "stdout": done.stdout.decode("utf-8", "replace"),
            "stderr": done.stderr.decode("utf-8", "replace")}


def act():
    path = os.environ.get("STAND_IN_RESULT")
    results = {}
    if os.environ.get("STAND_IN_MODEL") in ("1", "stream"):
        results["model"] = model_request()
    if os.environ.get("STAND_IN_MCP") == "1":
        results["mcp"] = mcp_request()
    if os.environ.get("STAND_IN_CMD") is not None:
        results["cmd"] = run_cmd(os.environ["STAND_IN_CMD"])
    if path and results:
        tmp = path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(results, f)
        os.rename(tmp, path)


def main():
    inherited_sigint = signal.getsignal(signal.SIGINT)
    if os.environ.get("STAND_IN_SIGINT") == "ignore":
        signal.signal(signal.SIGINT, signal.SIG_IGN)
    else:
        # Python turns SIGINT into an exception; the stand-in wants the plain default action.
        signal.signal(signal.SIGINT, signal.SIG_DFL)
    record(inherited_sigint)
    act()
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
