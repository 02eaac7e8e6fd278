#!/usr/bin/python3
"""An ACME server (RFC 8555) for the client's tests, with the device-attestation challenge.

Pebble serves the standard road; this server adds what pebble lacks: the challenge type
"qv-device-attest-rats-01" (answered with {"evidence": base64url}), renewal information
(`replaces`), certificate profiles, Retry-After while an order is processing, and fault knobs.
Python 3 with python3-cryptography; standard-library HTTP. Its CBOR reader is its own.

    acme_attest_server.py --state DIR [--settings JSON] [--eab-kid K --eab-key B64URL]
    acme_attest_server.py --self-test

It serves HTTPS on a free loopback port with a CA it makes at start (or finds in DIR), prints one
JSON line {"port": N, "directory": URL, "ca_file": PATH} on standard output, and appends every
request and decision to DIR/record.jsonl as JSON lines:
    {"method", "path", "protected"?, "payload"?, "decision", "status"}  (and "evidence" when a
    CBOR evidence bundle was read).

Settings (start with --settings, change with POST /__control/settings {...}; plain JSON, no JWS):
  renewal_info: bool (true)        directory offers renewalInfo
  profiles: {name: text} ({})      meta.profiles
  eab_required: bool (false)       newAccount without externalAccountBinding is refused
  strict: bool (true)              evidence checks; a valid challenge answered again is a 400
  replaces: "echo"|"omit"|"alter"  ("echo") what newOrder gives back as "replaces"
  bad_nonce: n (0)                 refuse the next n signed requests with badNonce
  bad_nonce_with_nonce: bool (true)  badNonce answers carry a Replay-Nonce
  processing_refreshes: n (0)      order refreshes answered "processing" after finalize
  retry_after: text|null           Retry-After of those answers ("3", "past-date", "http-date:S"
                                   for now + S seconds as an HTTP date, or any text verbatim)
  fail_once: {step: "500"|"drop"}  the next request of step ("newOrder", "authz", "challenge",
                                   "finalize", "order", "cert", "newAccount") fails once
  order_invalid: null|"with-error"|"without-error"  finalize turns the order invalid
  valid_without_cert_url: bool     valid orders have no "certificate"
  cert_not_utf8: bool              the chain download carries a byte 0xff
  order_location: "absolute"|"relative"|"empty"|"non-ascii"  (absolute)
  problem_not_json: bool           problem answers carry a text body
  slow: seconds (0)                every ACME answer waits this long
  challenge_error: bool            the attestation answer comes back with an "error" problem
  after_answer: "ready"|"pending"|"invalid"  ("ready") what an accepted attestation answer does:
                                   validates the authorization (the order turns ready), leaves the
                                   challenge processing and the order pending, or turns the order
                                   invalid with the problem "attestation refused on purpose"
  max_age: seconds (300)           how old `iat` of the evidence may be in strict mode
"""

import argparse
import base64
import datetime
import email.utils
import hashlib
import hmac
import json
import os
import secrets
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature, encode_dss_signature
from cryptography.x509.oid import NameOID

ATTEST = "qv-device-attest-rats-01"
ERR = "urn:ietf:params:acme:error:"

DEFAULTS = {
    "renewal_info": True, "profiles": {}, "eab_required": False, "strict": True, "replaces": "echo",
    "bad_nonce": 0, "bad_nonce_with_nonce": True, "processing_refreshes": 0, "retry_after": None,
    "fail_once": {}, "order_invalid": None, "valid_without_cert_url": False, "cert_not_utf8": False,
    "order_location": "absolute", "problem_not_json": False, "slow": 0, "challenge_error": False,
    "max_age": 300, "after_answer": "ready",
}


# ---------------------------------------------------------------------------- encodings

def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def b64url_decode(text):
    if not isinstance(text, str) or "=" in text:
        raise ValueError("not unpadded base64url")
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def b64_any_decode(text):
    """Base64 in the standard or URL alphabet, padded or not."""
    text = text.rstrip("=")
    text = text.replace("-", "+").replace("_", "/")
    return base64.b64decode(text + "=" * (-len(text) % 4), validate=True)


class CborError(Exception):
    pass


def cbor_decode(data):
    """Definite and indefinite lengths, tags (kept as {"tag": n, "value": v}), simple values."""
    value, end = _cbor_item(data, 0)
    if end != len(data):
        raise CborError("trailing bytes")
    return value


_BREAK = object()


def _cbor_head(data, pos):
    if pos >= len(data):
        raise CborError("truncated")
    first = data[pos]
    major, info = first >> 5, first & 0x1F
    pos += 1
    if info < 24:
        return major, info, pos
    if info in (24, 25, 26, 27):
        size = 1 << (info - 24)
        if pos + size > len(data):
            raise CborError("truncated")
        return major, int.from_bytes(data[pos:pos + size], "big"), pos + size
    if info == 31:
        return major, None, pos
    raise CborError("reserved additional information")


def _cbor_item(data, pos):
    major, arg, pos = _cbor_head(data, pos)
    if major == 7 and arg is None:
        return _BREAK, pos
    if major in (0, 1):
        if arg is None:
            raise CborError("indefinite integer")
        return (arg if major == 0 else -1 - arg), pos
    if major in (2, 3):
        if arg is None:
            chunks = []
            while True:
                chunk, pos = _cbor_item(data, pos)
                if chunk is _BREAK:
                    break
                chunks.append(chunk)
            return (b"".join(chunks) if major == 2 else "".join(chunks)), pos
        if pos + arg > len(data):
            raise CborError("truncated")
        raw = bytes(data[pos:pos + arg])
        return (raw if major == 2 else raw.decode("utf-8")), pos + arg
    if major == 4:
        out = []
        while arg is None or len(out) < arg:
            item, pos = _cbor_item(data, pos)
            if item is _BREAK:
                if arg is not None:
                    raise CborError("unexpected break")
                break
            out.append(item)
        return out, pos
    if major == 5:
        out = {}
        count = 0
        while arg is None or count < arg:
            key, pos = _cbor_item(data, pos)
            if key is _BREAK:
                if arg is not None:
                    raise CborError("unexpected break")
                break
            value, pos = _cbor_item(data, pos)
            out[key if not isinstance(key, (list, dict)) else json.dumps(key)] = value
            count += 1
        return out, pos
    if major == 6:
        value, pos = _cbor_item(data, pos)
        return {"tag": arg, "value": value}, pos
    # major 7
    return {20: False, 21: True, 22: None}.get(arg, {"simple": arg}), pos


def jsonable(value):
    if isinstance(value, bytes):
        return {"bytes": b64url(value)}
    if isinstance(value, list):
        return [jsonable(v) for v in value]
    if isinstance(value, dict):
        return {str(k): jsonable(v) for k, v in value.items()}
    return value


# ---------------------------------------------------------------------------- JWS

CURVES = {"P-256": (ec.SECP256R1(), hashes.SHA256(), 32, "ES256"),
          "P-384": (ec.SECP384R1(), hashes.SHA384(), 48, "ES384")}


class AcmeProblem(Exception):
    def __init__(self, status, kind, detail):
        super().__init__(detail)
        self.status, self.kind, self.detail = status, kind, detail


def jwk_public_key(jwk):
    if jwk.get("kty") != "EC" or jwk.get("crv") not in CURVES:
        raise AcmeProblem(400, "badPublicKey", "only EC P-256 and P-384 keys")
    curve, _, size, _ = CURVES[jwk["crv"]]
    x, y = b64url_decode(jwk["x"]), b64url_decode(jwk["y"])
    if len(x) != size or len(y) != size:
        raise AcmeProblem(400, "badPublicKey", "coordinate length")
    return ec.EllipticCurvePublicNumbers(int.from_bytes(x, "big"), int.from_bytes(y, "big"), curve).public_key()


def jwk_thumbprint(jwk):
    canonical = json.dumps({k: jwk[k] for k in ("crv", "kty", "x", "y")}, separators=(",", ":"), sort_keys=True)
    return b64url(hashlib.sha256(canonical.encode()).digest())


def verify_es(jwk, alg, signing_input, signature):
    curve, digest, size, name = CURVES[jwk["crv"]]
    if alg != name:
        raise AcmeProblem(400, "badSignatureAlgorithm", "alg %s does not fit the key" % alg)
    if len(signature) != 2 * size:
        raise AcmeProblem(400, "malformed", "signature length")
    der = encode_dss_signature(int.from_bytes(signature[:size], "big"), int.from_bytes(signature[size:], "big"))
    try:
        jwk_public_key(jwk).verify(der, signing_input, ec.ECDSA(digest))
    except InvalidSignature:
        raise AcmeProblem(400, "malformed", "JWS signature does not verify")


def split_flattened(body):
    try:
        jws = json.loads(body)
        protected = json.loads(b64url_decode(jws["protected"]))
        payload_b64 = jws["payload"]
        signature = b64url_decode(jws["signature"])
    except (ValueError, KeyError, TypeError):
        raise AcmeProblem(400, "malformed", "not a flattened JWS")
    payload = None if payload_b64 == "" else json.loads(b64url_decode(payload_b64))
    signing_input = (jws["protected"] + "." + payload_b64).encode("ascii")
    return protected, payload, payload_b64, signing_input, signature


def verify_eab(binding, account_jwk, url, eab_kid, eab_key):
    protected, payload, _, signing_input, signature = split_flattened(json.dumps(binding))
    if protected.get("alg") != "HS256" or protected.get("kid") != eab_kid or "nonce" in protected:
        raise AcmeProblem(400, "malformed", "external account binding header")
    if protected.get("url") != url:
        raise AcmeProblem(400, "malformed", "external account binding url")
    if payload != account_jwk:
        raise AcmeProblem(400, "malformed", "external account binding is not over the account key")
    expected = hmac.new(eab_key, signing_input, hashlib.sha256).digest()
    if not hmac.compare_digest(expected, signature):
        raise AcmeProblem(400, "unauthorized", "external account binding signature does not verify")


# ---------------------------------------------------------------------------- CA

class Ca:
    def __init__(self, folder):
        self.folder = folder
        root_key_path = os.path.join(folder, "ca-root-key.pem")
        if os.path.exists(root_key_path):
            self.root_key = serialization.load_pem_private_key(open(root_key_path, "rb").read(), None)
            self.root = x509.load_pem_x509_certificate(open(os.path.join(folder, "ca-root.pem"), "rb").read())
            self.inter_key = serialization.load_pem_private_key(open(os.path.join(folder, "ca-inter-key.pem"), "rb").read(), None)
            self.inter = x509.load_pem_x509_certificate(open(os.path.join(folder, "ca-inter.pem"), "rb").read())
            self.tls_key = serialization.load_pem_private_key(open(os.path.join(folder, "tls-key.pem"), "rb").read(), None)
            self.tls = x509.load_pem_x509_certificate(open(os.path.join(folder, "tls.pem"), "rb").read())
            return
        self.root_key = ec.generate_private_key(ec.SECP256R1())
        self.root = self._cert("attesting test root", self.root_key.public_key(), self.root_key, None, ca=True)
        self.inter_key = ec.generate_private_key(ec.SECP256R1())
        self.inter = self._cert("attesting test intermediate", self.inter_key.public_key(), self.root_key, self.root, ca=True)
        self.tls_key = ec.generate_private_key(ec.SECP256R1())
        import ipaddress
        sans = [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]
        self.tls = self._cert("localhost", self.tls_key.public_key(), self.root_key, self.root, sans=sans)
        for name, obj in (("ca-root-key.pem", self.root_key), ("ca-inter-key.pem", self.inter_key), ("tls-key.pem", self.tls_key)):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(obj.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                          serialization.NoEncryption()))
            os.chmod(os.path.join(folder, name), 0o600)
        for name, cert in (("ca-root.pem", self.root), ("ca-inter.pem", self.inter), ("tls.pem", self.tls)):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(cert.public_bytes(serialization.Encoding.PEM))

    @staticmethod
    def _cert(cn, public_key, signing_key, issuer, ca=False, sans=None):
        now = datetime.datetime.now(datetime.timezone.utc)
        subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])
        builder = (x509.CertificateBuilder().subject_name(subject)
                   .issuer_name(issuer.subject if issuer else subject).public_key(public_key)
                   .serial_number(x509.random_serial_number())
                   .not_valid_before(now - datetime.timedelta(minutes=5))
                   .not_valid_after(now + datetime.timedelta(days=30))
                   .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
        if sans:
            builder = builder.add_extension(x509.SubjectAlternativeName(sans), critical=False)
        return builder.sign(signing_key, hashes.SHA256())

    def issue(self, csr, names):
        leaf = self._cert(names[0] if names else "device", csr.public_key(), self.inter_key, self.inter,
                          sans=[x509.DNSName(n) for n in names])
        return (leaf.public_bytes(serialization.Encoding.PEM) + self.inter.public_bytes(serialization.Encoding.PEM))


# ---------------------------------------------------------------------------- server state

class State:
    def __init__(self, folder, settings, eab_kid, eab_key):
        self.lock = threading.Lock()
        self.folder = folder
        self.settings = dict(DEFAULTS)
        self.settings.update(settings)
        self.eab_kid, self.eab_key = eab_kid, eab_key
        self.nonces = set()
        self.accounts = {}     # id -> {"jwk", "thumbprint"}
        self.by_thumb = {}     # thumbprint -> id
        self.orders = {}       # id -> order dict
        self.authzs = {}       # id -> authz dict
        self.challenges = {}   # id -> (authz id, index)
        self.certs = {}        # id -> bytes
        self.ca = Ca(folder)
        self.base = ""
        self.record_path = os.path.join(folder, "record.jsonl")

    def new_nonce(self):
        n = b64url(secrets.token_bytes(16))
        self.nonces.add(n)
        return n

    def record(self, entry):
        with open(self.record_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def take_fault(self, step):
        faults = self.settings.get("fail_once") or {}
        if step in faults:
            kind = faults.pop(step)
            return kind
        return None


def order_view(state, order):
    out = {"status": order["status"], "expires": "2030-01-01T00:00:00Z",
           "identifiers": order["identifiers"],
           "authorizations": [state.base + "/authz/" + a for a in order["authzs"]],
           "finalize": state.base + "/finalize/" + order["id"]}
    if order.get("replaces") is not None:
        out["replaces"] = order["replaces"]
    if order.get("profile") is not None:
        out["profile"] = order["profile"]
    if order.get("error") is not None:
        out["error"] = order["error"]
    if order.get("certificate") is not None:
        out["certificate"] = order["certificate"]
    return out


def authz_view(state, authz):
    return {"identifier": authz["identifier"], "status": authz["status"], "expires": "2030-01-01T00:00:00Z",
            "challenges": [dict(c) for c in authz["challenges"]]}


def refresh_order_status(order, state):
    if order["status"] == "pending" and all(state.authzs[a]["status"] == "valid" for a in order["authzs"]):
        order["status"] = "ready"


def retry_after_value(setting):
    if setting is None:
        return None
    if setting == "past-date":
        return email.utils.formatdate(time.time() - 3600, usegmt=True)
    if isinstance(setting, str) and setting.startswith("http-date:"):
        return email.utils.formatdate(time.time() + float(setting.split(":", 1)[1]), usegmt=True)
    return str(setting)


# ---------------------------------------------------------------------------- evidence

def check_evidence(state, evidence, token, account_jwk):
    """Returns (bundle or None, failure text or None)."""
    try:
        bundle = cbor_decode(evidence)
    except (CborError, UnicodeDecodeError, IndexError):
        return None, None
    if not isinstance(bundle, dict):
        return bundle, None
    if not state.settings["strict"]:
        return bundle, None
    nonce = bundle.get("eat_nonce")
    try:
        nonce_bytes = nonce if isinstance(nonce, bytes) else b64_any_decode(nonce)
    except (ValueError, TypeError, AttributeError):
        return bundle, "eat_nonce is not Base64"
    if nonce_bytes != token.encode("utf-8"):
        return bundle, "eat_nonce does not hold the challenge token"
    spki = bundle.get("cnf_public_key_spki_der")
    try:
        spki_bytes = spki if isinstance(spki, bytes) else b64_any_decode(spki)
    except (ValueError, TypeError, AttributeError):
        return bundle, "cnf_public_key_spki_der is not Base64"
    account_spki = jwk_public_key(account_jwk).public_bytes(serialization.Encoding.DER,
                                                            serialization.PublicFormat.SubjectPublicKeyInfo)
    if spki_bytes != account_spki:
        return bundle, "cnf_public_key_spki_der is not the account key"
    iat = bundle.get("iat")
    if not isinstance(iat, int) or abs(time.time() - iat) > state.settings["max_age"]:
        return bundle, "iat is not recent"
    return bundle, None


# ---------------------------------------------------------------------------- handler

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "acme-attest"

    def log_message(self, *args):
        pass

    @property
    def state(self):
        return self.server.state

    def send(self, status, body=b"", content_type=None, headers=None, nonce=True):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
            content_type = content_type or "application/json"
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        if nonce:
            with self.state.lock:
                self.send_header("Replay-Nonce", self.state.new_nonce())
        for k, v in (headers or []):
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def problem(self, p, extra=None):
        if self.state.settings["problem_not_json"]:
            self.send(p.status, ("problem: " + p.detail).encode(), "text/plain")
        else:
            self.send(p.status, {"type": ERR + p.kind, "detail": p.detail, "status": p.status},
                      "application/problem+json")
        self.state.record(dict(extra or {}, decision="problem " + p.kind + ": " + p.detail, status=p.status))

    def drop(self):
        self.close_connection = True
        try:
            self.connection.shutdown(2)
        except OSError:
            pass

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        path = urlsplit(self.path).path
        st = self.state
        if path == "/dir":
            d = {"newNonce": st.base + "/nonce", "newAccount": st.base + "/account",
                 "newOrder": st.base + "/order", "revokeCert": st.base + "/revoke", "keyChange": st.base + "/keychange",
                 "meta": {"externalAccountRequired": bool(st.settings["eab_required"])}}
            if st.settings["renewal_info"]:
                d["renewalInfo"] = st.base + "/renewal-info"
            if st.settings["profiles"]:
                d["meta"]["profiles"] = st.settings["profiles"]
            self.send(200, d, nonce=False)
            st.record({"method": self.command, "path": path, "decision": "directory", "status": 200})
        elif path == "/nonce":
            self.send(200 if self.command == "HEAD" else 204)
            st.record({"method": self.command, "path": path, "decision": "nonce", "status": 200})
        else:
            self.send(404, b"", nonce=False)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length > 1 << 20:
            raise AcmeProblem(400, "malformed", "body too large")
        return self.rfile.read(length)

    def do_POST(self):
        path = urlsplit(self.path).path
        body = self.read_body()
        st = self.state
        if path == "/__control/settings":
            with st.lock:
                st.settings.update(json.loads(body or b"{}"))
            self.send(200, {"settings": st.settings}, nonce=False)
            return
        entry = {"method": "POST", "path": path}
        try:
            if st.settings["slow"]:
                time.sleep(float(st.settings["slow"]))
            protected, payload, payload_b64, signing_input, signature = split_flattened(body)
            entry["protected"], entry["payload"] = protected, payload
            step = self.step_of(path)
            fault = st.take_fault(step)
            if fault == "drop":
                st.record(dict(entry, decision="dropped once", status=0))
                self.drop()
                return
            if fault == "500":
                raise AcmeProblem(500, "serverInternal", "failing once")
            account_id, jwk = self.authenticate(protected, path, signing_input, signature)
            self.route(path, entry, account_id, jwk, protected, payload, payload_b64)
        except AcmeProblem as p:
            if p.kind == "badNonce" and not st.settings["bad_nonce_with_nonce"]:
                self.send(p.status, {"type": ERR + p.kind, "detail": p.detail, "status": p.status},
                          "application/problem+json", nonce=False)
                st.record(dict(entry, decision="problem badNonce: " + p.detail, status=p.status))
                return
            self.problem(p, entry)

    @staticmethod
    def step_of(path):
        for prefix, step in (("/account", "newAccount"), ("/order/", "order"), ("/order", "newOrder"),
                             ("/authz/", "authz"), ("/chall/", "challenge"), ("/finalize/", "finalize"),
                             ("/cert/", "cert")):
            if path.startswith(prefix):
                return step
        return path

    def authenticate(self, protected, path, signing_input, signature):
        st = self.state
        url = protected.get("url")
        if url != st.base + path:
            raise AcmeProblem(401, "unauthorized", "url %r is not the request URL" % url)
        with st.lock:
            nonce = protected.get("nonce")
            if st.settings["bad_nonce"] > 0:
                st.settings["bad_nonce"] -= 1
                st.nonces.discard(nonce)
                raise AcmeProblem(400, "badNonce", "nonce refused on purpose")
            if nonce not in st.nonces:
                raise AcmeProblem(400, "badNonce", "unknown or used nonce")
            st.nonces.discard(nonce)
        alg = protected.get("alg")
        if path == "/account":
            if "jwk" not in protected or "kid" in protected:
                raise AcmeProblem(400, "malformed", "newAccount is signed with jwk")
            jwk = protected["jwk"]
            verify_es(jwk, alg, signing_input, signature)
            return None, jwk
        if "kid" not in protected or "jwk" in protected:
            raise AcmeProblem(400, "malformed", "requests are signed with kid")
        kid = protected["kid"]
        prefix = st.base + "/acct/"
        account_id = kid[len(prefix):] if kid.startswith(prefix) else None
        if account_id not in st.accounts:
            raise AcmeProblem(400, "accountDoesNotExist", "unknown kid")
        jwk = st.accounts[account_id]["jwk"]
        verify_es(jwk, alg, signing_input, signature)
        return account_id, jwk

    def location(self, url):
        mode = self.state.settings["order_location"]
        if mode == "relative":
            return urlsplit(url).path
        if mode == "empty":
            return ""
        if mode == "non-ascii":
            return url + "/\u00e9"
        return url

    def route(self, path, entry, account_id, jwk, protected, payload, payload_b64):
        st = self.state
        if path == "/account":
            return self.new_account(entry, jwk, protected, payload)
        if path == "/order":
            return self.new_order(entry, account_id, payload)
        parts = path.strip("/").split("/")
        if len(parts) != 2:
            raise AcmeProblem(404, "malformed", "no such resource")
        kind, ident = parts
        if kind == "order":
            order = self.owned(st.orders, ident, account_id)
            return self.get_order(entry, order)
        if kind == "authz":
            authz = self.owned(st.authzs, ident, account_id)
            if payload_b64 != "":
                raise AcmeProblem(400, "malformed", "authorization fetch is a POST-as-GET")
            self.send(200, authz_view(st, authz))
            st.record(dict(entry, decision="authorization " + authz["status"], status=200))
            return
        if kind == "chall":
            return self.answer_challenge(entry, ident, account_id, jwk, payload)
        if kind == "finalize":
            order = self.owned(st.orders, ident, account_id)
            return self.finalize(entry, order, payload)
        if kind == "cert":
            order = self.owned(st.orders, ident, account_id)
            body = st.certs[ident]
            if st.settings["cert_not_utf8"]:
                body = body + b"\xff"
            self.send(200, body, "application/pem-certificate-chain")
            st.record(dict(entry, decision="certificate chain", status=200))
            return
        raise AcmeProblem(404, "malformed", "no such resource")

    @staticmethod
    def owned(table, ident, account_id):
        item = table.get(ident)
        if item is None or item["account"] != account_id:
            raise AcmeProblem(404, "malformed", "no such resource")
        return item

    def new_account(self, entry, jwk, protected, payload):
        st = self.state
        payload = payload or {}
        binding = payload.get("externalAccountBinding")
        if binding is not None:
            if st.eab_key is None:
                raise AcmeProblem(400, "malformed", "no external account binding is configured")
            verify_eab(binding, jwk, protected["url"], st.eab_kid, st.eab_key)
        elif st.settings["eab_required"]:
            raise AcmeProblem(400, "externalAccountRequired", "external account binding required")
        thumb = jwk_thumbprint(jwk)
        with st.lock:
            existing = st.by_thumb.get(thumb)
            if existing is None:
                if payload.get("onlyReturnExisting"):
                    raise AcmeProblem(400, "accountDoesNotExist", "no account for this key")
                existing = secrets.token_hex(8)
                st.accounts[existing] = {"jwk": jwk, "thumbprint": thumb}
                st.by_thumb[thumb] = existing
                status = 201
            else:
                status = 200
        url = st.base + "/acct/" + existing
        self.send(status, {"status": "valid", "contact": payload.get("contact", []), "orders": url + "/orders"},
                  headers=[("Location", url)])
        st.record(dict(entry, decision="account " + ("created" if status == 201 else "existing"), status=status))

    def new_order(self, entry, account_id, payload):
        st = self.state
        identifiers = (payload or {}).get("identifiers")
        if not identifiers or any(i.get("type") != "dns" or not i.get("value") for i in identifiers):
            raise AcmeProblem(400, "rejectedIdentifier", "only dns identifiers")
        replaces = payload.get("replaces")
        profile = payload.get("profile")
        if profile is not None and profile not in st.settings["profiles"]:
            raise AcmeProblem(400, "invalidProfile", "unknown profile")
        mode = st.settings["replaces"]
        echoed = None
        if replaces is not None:
            if mode == "echo":
                echoed = replaces
            elif mode == "alter":
                echoed = replaces + "0"
        with st.lock:
            order_id = secrets.token_hex(8)
            authz_ids = []
            for n, ident in enumerate(identifiers):
                authz_id = secrets.token_hex(8)
                challenges = []
                kinds = [ATTEST, "http-01"] if n == 0 else ["http-01"]
                for kind in kinds:
                    chall_id = secrets.token_hex(8)
                    challenges.append({"type": kind, "url": st.base + "/chall/" + chall_id,
                                       "token": b64url(secrets.token_bytes(16)), "status": "pending"})
                    st.challenges[chall_id] = (authz_id, len(challenges) - 1)
                st.authzs[authz_id] = {"id": authz_id, "account": account_id, "identifier": ident,
                                       "status": "pending", "challenges": challenges, "order": order_id}
                authz_ids.append(authz_id)
            order = {"id": order_id, "account": account_id, "status": "pending", "identifiers": identifiers,
                     "authzs": authz_ids, "replaces": echoed, "profile": profile, "refreshes_left": 0}
            st.orders[order_id] = order
        url = st.base + "/order/" + order_id
        self.send(201, order_view(st, order), headers=[("Location", self.location(url))])
        st.record(dict(entry, decision="order created", status=201, order=url))

    def get_order(self, entry, order):
        st = self.state
        headers = []
        with st.lock:
            if order["status"] == "processing":
                if order["refreshes_left"] > 0:
                    order["refreshes_left"] -= 1
                    value = retry_after_value(st.settings["retry_after"])
                    if value is not None:
                        headers.append(("Retry-After", value))
                else:
                    self.settle(order)
            refresh_order_status(order, st)
            view = order_view(st, order)
        self.send(200, view, headers=headers)
        st.record(dict(entry, decision="order " + order["status"], status=200,
                       retry_after=headers[0][1] if headers else None))

    def settle(self, order):
        st = self.state
        invalid = st.settings["order_invalid"]
        if invalid:
            order["status"] = "invalid"
            if invalid == "with-error":
                order["error"] = {"type": ERR + "badCSR", "detail": "refused on purpose", "status": 400}
            return
        order["status"] = "valid"
        if not st.settings["valid_without_cert_url"]:
            order["certificate"] = st.base + "/cert/" + order["id"]

    def answer_challenge(self, entry, ident, account_id, jwk, payload):
        st = self.state
        if ident not in st.challenges:
            raise AcmeProblem(404, "malformed", "no such challenge")
        authz_id, index = st.challenges[ident]
        authz = self.owned(st.authzs, authz_id, account_id)
        chall = authz["challenges"][index]
        if payload is None:
            self.send(200, chall)
            st.record(dict(entry, decision="challenge " + chall["status"], status=200))
            return
        if chall["status"] == "valid":
            if st.settings["strict"]:
                raise AcmeProblem(400, "malformed", "challenge is already valid")
            self.send(200, chall)
            st.record(dict(entry, decision="challenge already valid, accepted", status=200))
            return
        extra = {}
        if chall["type"] == ATTEST:
            if not isinstance(payload, dict) or not isinstance(payload.get("evidence"), str):
                raise AcmeProblem(400, "malformed", "the answer carries no evidence")
            try:
                evidence = b64url_decode(payload["evidence"])
            except ValueError:
                raise AcmeProblem(400, "malformed", "evidence is not unpadded base64url")
            bundle, failure = check_evidence(st, evidence, chall["token"], jwk)
            extra["evidence_size"] = len(evidence)
            if bundle is not None:
                extra["evidence"] = jsonable(bundle)
            if failure or st.settings["challenge_error"]:
                detail = failure or "refused on purpose"
                answer = dict(chall, status="invalid",
                              error={"type": ERR + "badAttestationStatement", "detail": detail, "status": 400})
                with st.lock:
                    chall.update(answer)
                    authz["status"] = "invalid"
                self.send(200, answer)
                st.record(dict(entry, decision="evidence refused: " + detail, status=200, **extra))
                return
        mode = st.settings["after_answer"]
        with st.lock:
            if mode == "pending":
                chall["status"] = "processing"
                decision = "challenge processing, order kept pending"
            elif mode == "invalid":
                chall["status"] = "processing"
                authz["status"] = "invalid"
                order = st.orders[authz["order"]]
                order["status"] = "invalid"
                order["error"] = {"type": ERR + "unauthorized", "detail": "attestation refused on purpose",
                                  "status": 403}
                decision = "challenge processing, order invalidated"
            else:
                chall["status"] = "valid"
                authz["status"] = "valid"
                refresh_order_status(st.orders[authz["order"]], st)
                decision = "challenge valid"
            answer = dict(chall)
        self.send(200, answer, headers=[("Link", "<%s/authz/%s>;rel=\"up\"" % (st.base, authz_id))])
        st.record(dict(entry, decision=decision, status=200, **extra))

    def finalize(self, entry, order, payload):
        st = self.state
        if order["status"] != "ready":
            raise AcmeProblem(403, "orderNotReady", "order is " + order["status"])
        try:
            csr = x509.load_der_x509_csr(b64url_decode((payload or {}).get("csr", "")))
        except (ValueError, TypeError):
            raise AcmeProblem(400, "badCSR", "not a DER certificate request")
        if not csr.is_signature_valid:
            raise AcmeProblem(400, "badCSR", "certificate request signature does not verify")
        try:
            sans = csr.extensions.get_extension_for_class(x509.SubjectAlternativeName).value.get_values_for_type(x509.DNSName)
        except x509.ExtensionNotFound:
            sans = []
        wanted = [i["value"] for i in order["identifiers"]]
        if sorted(sans) != sorted(wanted):
            raise AcmeProblem(400, "badCSR", "certificate request names %s, order names %s" % (sans, wanted))
        with st.lock:
            st.certs[order["id"]] = st.ca.issue(csr, wanted)
            order["status"] = "processing"
            order["refreshes_left"] = int(st.settings["processing_refreshes"])
            if order["refreshes_left"] == 0:
                self.settle(order)
            view = order_view(st, order)
        self.send(200, view)
        st.record(dict(entry, decision="finalized, order " + order["status"], status=200))


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


# ---------------------------------------------------------------------------- self-test

def self_test():
    """Checks the JWS and EAB verification against signatures made here with the library."""
    failures = []
    for crv in ("P-256", "P-384"):
        curve, digest, size, alg = CURVES[crv]
        key = ec.generate_private_key(curve)
        nums = key.public_key().public_numbers()
        jwk = {"kty": "EC", "crv": crv, "x": b64url(nums.x.to_bytes(size, "big")), "y": b64url(nums.y.to_bytes(size, "big"))}
        signing_input = b"eyJhbGciOiJFUzI1NiJ9.e30"
        r, s = decode_dss_signature(key.sign(signing_input, ec.ECDSA(digest)))
        raw = r.to_bytes(size, "big") + s.to_bytes(size, "big")
        try:
            verify_es(jwk, alg, signing_input, raw)
        except AcmeProblem as p:
            failures.append("%s good signature refused: %s" % (crv, p.detail))
        for bad, what in ((raw[:-1] + bytes([raw[-1] ^ 1]), "changed signature"),
                          (raw, "changed input")):
            try:
                verify_es(jwk, alg, signing_input + (b"x" if what == "changed input" else b""), bad)
                failures.append("%s %s accepted" % (crv, what))
            except AcmeProblem:
                pass
        # The binding over this key.
        eab_key = secrets.token_bytes(32)
        prot = b64url(json.dumps({"alg": "HS256", "kid": "kid-1", "url": "https://x/account"}).encode())
        pay = b64url(json.dumps(jwk).encode())
        tag = hmac.new(eab_key, (prot + "." + pay).encode(), hashlib.sha256).digest()
        binding = {"protected": prot, "payload": pay, "signature": b64url(tag)}
        try:
            verify_eab(binding, jwk, "https://x/account", "kid-1", eab_key)
        except AcmeProblem as p:
            failures.append("good binding refused: " + p.detail)
        try:
            verify_eab(dict(binding, signature=b64url(bytes(32))), jwk, "https://x/account", "kid-1", eab_key)
            failures.append("bad binding tag accepted")
        except AcmeProblem:
            pass
    # CBOR: definite and indefinite forms, tags.
    sample = bytes.fromhex("bf" "636961741864" "6965617a5f6e6f6e6365" "7f626162626364ff" "636172729f0102ff"
                           "63746167c24101" "ff")
    try:
        got = cbor_decode(sample)
        if got != {"iat": 100, "eaz_nonce": "abcd", "arr": [1, 2], "tag": {"tag": 2, "value": b"\x01"}}:
            failures.append("CBOR sample read as %r" % got)
    except CborError as e:
        failures.append("CBOR sample refused: %s" % e)
    print(json.dumps({"failures": failures}))
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--state")
    parser.add_argument("--settings", default="{}")
    parser.add_argument("--eab-kid", default="kid-1")
    parser.add_argument("--eab-key")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    os.makedirs(args.state, mode=0o700, exist_ok=True)
    eab_key = b64url_decode(args.eab_key) if args.eab_key else None
    state = State(args.state, json.loads(args.settings), args.eab_kid, eab_key)
    server = Server(("127.0.0.1", 0), Handler)
    server.state = state
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.state, "tls.pem"), os.path.join(args.state, "tls-key.pem"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    state.base = "https://127.0.0.1:%d" % port
    print(json.dumps({"port": port, "directory": state.base + "/dir",
                      "ca_file": os.path.join(args.state, "ca-root.pem")}), flush=True)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
