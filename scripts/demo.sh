#!/usr/bin/env bash
# The main road for a person to watch: a fresh device (a temporary state folder and a software TPM
# made with swtpm_setup, behind tpm2-abrmd on a private D-Bus bus) launches the stand-in agent as
# `claude` through tarnu with the local service embedded, against the stand-in cloud proxy and its
# tenant page on loopback. The launch enrolls the device (headless), signs in, asks the policy,
# connects the channel and runs the agent, which sends a streamed model request and an MCP request
# through the local service and runs `tarnu cmd 'echo hi'`.
#
#   scripts/demo.sh              # builds tarnu first when build/ has none
#   TARNU_HOST_FIXTURE=$PWD/tests/fixtures/hosts/win11-pro scripts/demo.sh   # a Windows-shaped posture
#
# Needs what scripts/install-deps.sh installs (swtpm, swtpm-tools, tpm2-abrmd, dbus-daemon,
# python3-cryptography). Everything lives in one temporary folder, removed at the end unless
# DEMO_KEEP=1; the peers are stopped by their process ids.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARNU_BUILD_DIR:-$root/build}"
tarnu="$build/apps/cli/tarnu"
if [ ! -x "$tarnu" ]; then
  "$root/scripts/build.sh" tarnu
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/tarnu-demo.XXXXXX")"
pids=()
cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ "${DEMO_KEEP:-0}" = 1 ] || [ "$status" -ne 0 ]; then
    echo "demo folder kept: $work" >&2
  else
    rm -rf "$work"
  fi
  exit "$status"
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*" >&2; }

# A port whose next one is free too: the TPM's TCTI reaches its control channel at port + 1.
free_port_pair() {
  python3 - <<'PY'
import socket
for _ in range(100):
    a = socket.socket(); a.bind(("127.0.0.1", 0)); port = a.getsockname()[1]
    b = socket.socket()
    try:
        b.bind(("127.0.0.1", port + 1))
    except OSError:
        a.close(); b.close(); continue
    a.close(); b.close(); print(port); break
PY
}

wait_for() {  # wait_for <description> <command...>
  local what="$1"; shift
  for _ in $(seq 1 300); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.05
  done
  echo "demo: $what did not start" >&2
  return 1
}

# ---- the software TPM, manufactured with an endorsement key and its certificates ----
step "software TPM"
mkdir -p "$work/tpm/state" "$work/tpm/localca" "$work/tpm/config"
cat > "$work/tpm/config/swtpm_setup.conf" <<EOF
create_certs_tool = $(command -v swtpm_localca)
create_certs_tool_config = $work/tpm/config/swtpm-localca.conf
create_certs_tool_options = $work/tpm/config/swtpm-localca.options
active_pcr_banks = sha256
EOF
cat > "$work/tpm/config/swtpm-localca.conf" <<EOF
statedir = $work/tpm/localca
signingkey = $work/tpm/localca/signkey.pem
issuercert = $work/tpm/localca/issuercert.pem
certserial = $work/tpm/localca/certserial
EOF
printf -- '--platform-manufacturer tarnu\n--platform-version 2.1\n--platform-model swtpm\n' \
  > "$work/tpm/config/swtpm-localca.options"
XDG_CONFIG_HOME="$work/tpm/config" HOME="$work/tpm" TMPDIR="$work/tpm" \
  swtpm_setup --tpm2 --tpm-state "$work/tpm/state" --createek --create-ek-cert --create-platform-cert \
  --config "$work/tpm/config/swtpm_setup.conf" --overwrite > "$work/tpm/setup.log" 2>&1
tpm_port="$(free_port_pair)"
ctrl_port=$((tpm_port + 1))
swtpm socket --tpm2 --tpmstate "dir=$work/tpm/state" \
  --server "type=tcp,port=$tpm_port,bindaddr=127.0.0.1" --ctrl "type=tcp,port=$ctrl_port,bindaddr=127.0.0.1" \
  --flags not-need-init,startup-clear > "$work/tpm/swtpm.log" 2>&1 &
pids+=($!)
wait_for "swtpm" bash -c "exec 3<>/dev/tcp/127.0.0.1/$tpm_port"

# ---- tpm2-abrmd in front of it, on a D-Bus bus of its own ----
mkdir -p "$work/bus"
cat > "$work/bus/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus/socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$work/bus/bus.conf" --nofork --nopidfile > "$work/bus/dbus.log" 2>&1 &
pids+=($!)
wait_for "dbus-daemon" test -S "$work/bus/socket"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus/socket"
bus_name="com.intel.tss2.Tabrmd.demo$$"
TSS2_LOG=all+NONE tpm2-abrmd --session "--tcti=swtpm:host=127.0.0.1,port=$tpm_port" "--dbus-name=$bus_name" \
  --max-sessions=4 --allow-root > "$work/bus/abrmd.log" 2>&1 &
pids+=($!)
export TARNU_TPM_TCTI="tabrmd:bus_type=session,bus_name=$bus_name"
wait_for "tpm2-abrmd" tpm2_getcap -T "$TARNU_TPM_TCTI" algorithms

# ---- the stand-in cloud proxy, which is also the tenant's enrollment page ----
step "stand-in cloud proxy"
python3 "$root/tests/peers/fake_cloud_proxy.py" > "$work/cloud.out" 2> "$work/cloud.log" &
pids+=($!)
wait_for "the stand-in cloud" grep -q '"port"' "$work/cloud.out"
cloud="http://127.0.0.1:$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["port"])' \
  "$work/cloud.out")/"

# ---- the stand-in agent, first on PATH as claude ----
mkdir -p "$work/bin"
ln -s "$root/tests/peers/stand_in_agent.py" "$work/bin/claude"

# ---- the device: its own folders, the TPM, the cloud ----
export PATH="$work/bin:$PATH"
export TARNU_STATE_DIR="$work/state" HOME="$work/home" USERPROFILE="$work/home" LOCALAPPDATA="$work/local" \
  APPDATA="$work/local" PROGRAMDATA="$work/machine" XDG_DATA_HOME="$work/local"
export CLOUD_PROXY_BASE_URL="$cloud" AGENT_BASE_URL="$cloud"
export STAND_IN_RECORD="$work/agent-record.json" STAND_IN_RESULT="$work/agent-result.json"
export STAND_IN_MODEL=stream STAND_IN_MCP=1 STAND_IN_CMD="echo hi" STAND_IN_TARNU="$tarnu"

step "tarnu --headless launch --embed-authenticator claude --x"
"$tarnu" --headless launch --embed-authenticator claude --x

step "what the agent did through the local service"
python3 - "$work/agent-result.json" <<'EOF'
import json, sys
result = json.load(open(sys.argv[1]))
model, mcp, cmd = result.get("model", {}), result.get("mcp", {}), result.get("cmd", {})
print("model request:", model.get("status"), "(streamed:", "[DONE]" in model.get("body", "") and "yes)" or "no)")
print("MCP request:  ", mcp.get("status"))
print("tarnu cmd 'echo hi':", repr(cmd.get("stdout")), "exit", cmd.get("exit_code"))
ok = model.get("status") == 200 and mcp.get("status") == 200 and cmd.get("exit_code") == 0
sys.exit(0 if ok else 1)
EOF
