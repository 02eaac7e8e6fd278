#!/usr/bin/env python3
"""Firewall and antivirus queries through tarnu-hostq on recorded machines: the rule-set digest
recomputed here over the answer's own rule samples, partial data when the rules cannot be read, the
port summary of ranges and keywords, and the primary antivirus of Security Center and Defender.

usage: check_protection_queries.py <tarnu-hostq> <win11-pro fixture> <win2022-server fixture>
"""
import hashlib
import json
import os
import re
import shutil
import sys
import tempfile

import hostq_check
from hostq_check import check, failures

HOSTQ, WIN11, SERVER = sys.argv[1], sys.argv[2], sys.argv[3]
NS = "ROOT\\StandardCimv2"
RULES = "SELECT InstanceID, ElementName, DisplayName, Enabled, Direction, Action, Profiles FROM MSFT_NetFirewallRule"
PORTS = "SELECT InstanceID, Protocol, LocalPort, RemotePort FROM MSFT_NetProtocolPortFilter"
ADDRESSES = "SELECT InstanceID, LocalAddress, RemoteAddress FROM MSFT_NetAddressFilter"


def ask(query, fixture, log=None):
    return hostq_check.ask(HOSTQ, query, fixture, log)


def firewall(samples=True, max_samples=None, digest=True, summary=False, segments=False):
    return {"Security": {"Firewall": {"collection_config": {
        "include_port_summaries": summary, "include_network_segments": segments, "include_rule_samples": samples,
        "max_rule_samples": max_samples, "include_ruleset_hash": digest, "preset": None}}}}


def digest_of(rules):
    return hashlib.sha256(json.dumps(rules, separators=(",", ":"), ensure_ascii=False).encode("utf-8")).hexdigest()


def copy_of(fixture):
    d = tempfile.mkdtemp()
    shutil.copytree(fixture, d, dirs_exist_ok=True)
    return d


def replace_query(wmi_path, wql, body):
    """Replaces the [[query]] of `wql` (and its rows) in wmi.toml with `body`."""
    text = open(wmi_path, encoding="utf-8").read()
    blocks = re.split(r"(?m)^(?=\[\[query\]\]$|# )", text)
    kept = [b for b in blocks if f"wql = '{wql}'" not in b]
    open(wmi_path, "w", encoding="utf-8").write("".join(kept) + "\n" + body)


def query_block(wql, rows="", hresult=None):
    out = f"[[query]]\nnamespace = '{NS}'\nwql = '{wql}'\n"
    if hresult:
        out += f"hresult = {hresult}\n"
    return out + rows


# ---- the digest over the answer's own samples
data, _ = ask(firewall(), WIN11)
state = data["data"]
check("platform", data["platform"], "windows")
check("ruleset_hash recomputed over rule_samples", state["ruleset_hash"], digest_of(state["rule_samples"]))
check("hash_algorithm", state["hash_algorithm"], "SHA256")
check("the rule named r", [r for r in state["rule_samples"] if r["name"] == "r"],
      [{"name": "r", "enabled": True, "direction": "inbound", "action": "accept"}])
cut, _ = ask(firewall(max_samples=2), WIN11)
check("digest independent of the sample cut", cut["data"]["ruleset_hash"], state["ruleset_hash"])
check("two samples, truncated", (len(cut["data"]["rule_samples"]), cut["data"]["rules_truncated"]), (2, True))

# ---- no rule at all: the digest of "[]"
empty = copy_of(WIN11)
replace_query(os.path.join(empty, "wmi.toml"), RULES, query_block(RULES))
data, _ = ask(firewall(summary=True, segments=True), empty)
check("empty rule list hashes []", data["data"]["ruleset_hash"], hashlib.sha256(b"[]").hexdigest())
check("empty rule list samples", (data["data"]["rule_count"], data["data"]["rule_samples"]), (0, []))

# ---- the rules cannot be read: the profiles alone
broken = copy_of(WIN11)
replace_query(os.path.join(broken, "wmi.toml"), RULES, query_block(RULES, hresult="0x80041003"))
data, log = ask(firewall(summary=True, segments=True), broken, "qnl_hostinfo=warn")
state = data["data"]
check("partial data: rule count", state["rule_count"], 0)
check("partial data: enrichment", state["is_enrichment_available"], False)
check("partial data: no rule members",
      [k for k in ("port_summary", "network_segments", "rule_samples", "rules_truncated", "ruleset_hash",
                   "hash_algorithm") if k in state], [])
check("partial data: profiles kept", state["profiles"]["public"]["enabled"], True)
check("partial data warning", "Firewall rule query failed, returning partial data" in log, True)

# ---- the port summary of ranges and keywords
ports = copy_of(WIN11)
rules = ""
filters = ""
for i, local in enumerate(["80, 443 ,8080", "5000-5002", "1000 - 1000", "3000-2000", "1-1002", "RPC"]):
    rules += (f"[[query.rows]]\nInstanceID = {{ cim = \"string\", value = \"p{i}\" }}\n"
              f"ElementName = {{ cim = \"string\", value = \"p{i}\" }}\nDisplayName = {{ cim = \"string\" }}\n"
              "Enabled = { cim = \"uint16\", value = 1 }\nDirection = { cim = \"uint16\", value = 1 }\n"
              "Action = { cim = \"uint16\", value = 2 }\nProfiles = { cim = \"uint16\" }\n")
    filters += (f"[[query.rows]]\nInstanceID = {{ cim = \"string\", value = \"p{i}\" }}\n"
                "Protocol = { cim = \"string\", value = \"TCP\" }\n"
                f"LocalPort = {{ cim = \"string\", array = true, value = [\"{local}\"] }}\n"
                "RemotePort = { cim = \"string\", array = true, value = [\"Any\"] }\n")
replace_query(os.path.join(ports, "wmi.toml"), RULES, query_block(RULES, rules))
replace_query(os.path.join(ports, "wmi.toml"), PORTS, query_block(PORTS, filters))
replace_query(os.path.join(ports, "wmi.toml"), ADDRESSES, query_block(ADDRESSES))
data, log = ask(firewall(samples=False, digest=False, summary=True), ports, "qnl_hostinfo=debug")
summary = data["data"]["port_summary"]
check("open ports", summary["open_ports"], [80, 443, 1000, 5000, 5001, 5002, 8080])
check("tcp breakdown", summary["protocol_breakdown"], {"tcp": {"open": 7, "blocked": 0, "conditional": 0}})
check("one DEBUG for the inverted range",
      len([l for l in log.splitlines() if "DEBUG" in l and "Inverted port range, skipping" in l]), 1)
large = [l for l in log.splitlines() if "WARN" in l and "Skipping large port range" in l]
check("one WARN for the large range", (len(large), "range_size=1001" in (large or [""])[0]), (1, True))

# ---- antivirus
av = {"Security": {"Antivirus": {}}}
data, log = ask(av, WIN11, "qnl_hostinfo=debug")
check("Defender and CrowdStrike enabled", (data["data"]["vendor"], data["data"]["enabled"]), ("crowd_strike", True))
check("passive Defender noted", "Selected non-Defender primary (Defender likely in passive mode)" in log, True)
data, log = ask(av, SERVER, "qnl_hostinfo=info")
check("server without Security Center", (data["data"]["vendor"], data["data"]["enabled"]), ("defender", True))
check("server product list", data["data"].get("security_center_products", []), [])
check("server summary", "security_center_count=0" in log and "has_defender_details=true" in log, True)
check("server Security Center warning", "Security Center query failed (expected on Windows Server)" in log, True)
reset = copy_of(WIN11)
open(os.path.join(reset, "wsc.toml"), "w").write('[[product]]\nname = "Reset Guard"\nstate = 0\nsignature_status = 1\n')
data, _ = ask(av, reset)
check("Reset Guard", data["data"]["security_center_products"][0]["vendor"], "eset")

for d in (empty, broken, ports, reset):
    shutil.rmtree(d)
if failures:
    print("\n".join(failures))
    sys.exit(1)
