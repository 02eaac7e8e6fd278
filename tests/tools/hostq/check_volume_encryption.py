#!/usr/bin/env python3
"""BitLocker through tarnu-hostq on the recorded workstation: both protected volumes with their key
protectors validated by the running boot's log (EV_IPL on PCR 11), the same machine with a log
without that event, and with a log that cannot be read.

usage: check_volume_encryption.py <tarnu-hostq> <win11-pro fixture> <sample boot logs folder>
"""
import os
import shutil
import sys
import tempfile

import hostq_check
from hostq_check import check, failures

HOSTQ, WIN11, LOGS = sys.argv[1], sys.argv[2], sys.argv[3]
QUERY = {"Security": {"VolumeEncryption": {}}}


def ask(fixture, log=None):
    return hostq_check.ask(HOSTQ, QUERY, fixture, log)


def with_registry_log(data):
    """A copy of win11-pro whose registry copy of the running boot's log holds `data`."""
    d = tempfile.mkdtemp()
    shutil.copytree(WIN11, d, dirs_exist_ok=True)
    hexed = ",".join(f"{b:02x}" for b in data)
    with open(os.path.join(d, "registry", "wbcl.reg"), "w") as f:
        f.write("Windows Registry Editor Version 5.00\n\n"
                "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\IntegrityServices]\n"
                f"\"WBCL\"=hex:{hexed}\n")
    return d


def volumes(data):
    check("platform", data["platform"], "windows")
    return data["data"]["encrypted_volumes"]


data, _ = ask(WIN11)
summary = data["data"]
check("detection method with the unlock event", summary["detection_method"], "wmi_with_boot_attestation")
vs = volumes(data)
check("two protected volumes", [v["drive_letter"] for v in vs], ["C:", "D:"])
for v in vs:
    d = v["drive_letter"]
    check(f"{d} method and state", (v["encryption_method"], v["conversion_status"]), ("xts_aes128", "fully_encrypted"))
    kp = v["key_protector"]
    check(f"{d} protectors", kp["protector_types"], ["tpm", "numerical_password"])
    check(f"{d} pcr policy and bank", (kp["pcr_policy"], kp["pcr_bank"]), ([7, 11], "sha256"))
    check(f"{d} recovery", (kp["tpm_bound"], kp["has_recovery"], kp["recovery_backed_up"]), (True, True, True))
    check(f"{d} validated", v.get("tpm_validated"), True)

no_unlock = with_registry_log(open(os.path.join(LOGS, "sha256-no-unlock.log"), "rb").read())
data, _ = ask(no_unlock)
check("detection method without the unlock event", data["data"]["detection_method"], "wmi_with_key_protectors")
check("no volume validated", [v.get("tpm_validated") for v in volumes(data)], [None, None])

unreadable = with_registry_log(open(os.path.join(LOGS, "hostile", "unknown-algorithm-before-spec-id.log"), "rb").read())
data, log = ask(unreadable, "qnl_hostinfo=warn")
check("detection method with an unreadable log", data["data"]["detection_method"], "wmi_with_key_protectors")
warnings = [l for l in log.splitlines() if "WARN" in l]
check("two warnings", (len(warnings), any("TPM PCR snapshot failed" in l for l in warnings),
                       any("WBCL check failed, attestation unavailable" in l for l in warnings)), (2, True, True))

for d in (no_unlock, unreadable):
    shutil.rmtree(d)
if failures:
    print("\n".join(failures))
    sys.exit(1)
