#!/usr/bin/env python3
"""A stand-in for the cloud proxy that checks every DPoP proof and token it receives.

Standard library only: ES256 signatures are verified with its own P-256 arithmetic, so the code
under test is checked by code that shares none of its libraries. It listens on a free loopback
port (plain HTTP, or TLS with --cert/--key), prints {"port": N} as one JSON line on standard
output, then serves until killed.

    fake_cloud_proxy.py                       # plain HTTP
    fake_cloud_proxy.py --cert c.pem --key k.pem
    fake_cloud_proxy.py --self-test [--jws TOKEN --jwk JSON]...

Cloud routes (paths below the base path, default "/"):
  GET  api/check-version         {"status": "ok"}
  POST api/auth2/challenge       a fresh single-use challenge, `expires_at` in Unix seconds
  POST api/auth2/token           the JWT-bearer grant with a DPoP proof; every check below, then
                                 an access token bound to the proof key's thumbprint
  GET|POST api/signals/nonce?count=N   {"nonces": [N UUIDs]} (resource route); at most the setting
                                 "nonces_per_request" when set; the setting "nonce_answer": "not-uuid"
                                 puts one entry that is no UUID among them; every nonce handed out is
                                 recorded (/__control/received)
  GET|POST api/echo              what the request carried (resource route, for tests)
  GET  channel/events            the command-and-control event stream (text/event-stream, chunked),
                                 open until ended or reset through the control interface; what
                                 /__control/channel/push sends goes to the newest open stream
  POST channel/messages          a message from the agent: 204 without a body (a knob answers
                                 with a message, a status, a delay or a hang)
                                 Both channel routes check the bearer token and proof as a
                                 resource route does when the request carries a token (always
                                 with the setting "channel_checks"); without one they answer as
                                 they are, for clients that talk to the channel directly.
  POST api/enroll/init           body "{}": a fresh single-use enrollment nonce
  POST api/enroll/complete       {"enrollment_jwt", "acme"?}: the enrollment token checked (header
                                 typ/alg/jwk, ES256 by its own jwk, aud, exp - iat = 300, nbf = iat,
                                 an issued unused nonce, claim_parameters without state and
                                 device_id, a UUID device_id); answers a CredentialDto, with the
                                 ACME tier, time and a sync token when "acme" was sent, merged
                                 with the "credential_dto" setting; the new credential's jwk is
                                 registered, so the session routes accept it afterwards
  POST api/enroll/acme/complete  {"device_id", "public_key_der", "certificate_pem",
                                 "acme_challenge_token"?, "acme_sync_token"}: the sync token must
                                 be one this stand-in issued; answers the device credential's id,
                                 tier and time

Provider and API routes (resource routes):
  POST openai/v1/chat/completions, anthropic/v1/messages
                                 {"route", "query", "credential_id", "body"}; with "stream": true
                                 in the body an event stream of three chunks ('data: {"n":1}',
                                 'data: {"n":2}', 'data: [DONE]'); a "gate" knob holds the second
  POST api/mcp and every path below it   {"route", "query", "body"}
  GET  api/mcp-servers/cfg       {"servers": [], "query"}
  POST api/policies/evaluate-session     {"decision": "allow", "outputs": {}, "received": body}
  GET  api/agent/flags/<key>     {"enabled": true, "raw_path": the path as it arrived}
  POST api/agent/capture         204
  GET  api/projects/check        {"allowed": true, "raw_query": the query as it arrived}
  GET  api/packs/current         the current pack set {"etag", "packs"} (/__control/packs; without one
                                 {"etag": "no-packs", "packs": []}); 304 without a body when
                                 if-none-match is that set's etag; with "rotate" each 200 moves on to
                                 the next set
  GET  api/agent/scan/config     the setting "scan_config" as it is (default enabled, 60 minutes)
  POST api/agent/scan            the scan upload: JSON, its members in order (the required ones
                                 present, "mcp_servers" and "detected_agents" only when not empty);
                                 recorded; 200 {"received": true}
  POST api/signals/ingest/batch  {"bundles": [unpadded base64url CBOR]} with x-signal-trigger
                                 "enrollment" or "periodic"; each bundle decoded by
                                 packages/qnl-wire/tests/cbor_check.py; recorded with its headers
  POST api/signals/ingest        one bundle in CBOR (application/cbor, no x-signal-trigger); recorded
                                 Their body checks fail with 400 (verdict "failed"). Recorded bundles
                                 are in their JSON form: byte strings as text, 16 bytes as a UUID,
                                 others as unpadded base64url.

Every resource route checks: a known, unexpired bearer token; a DPoP proof signed by its jwk,
whose thumbprint is the token's; htm and htu equal to the request; ath = base64url SHA-256 of the
token; iat within the allowed skew; a jti never seen before. A failed check answers 401
{"error": "invalid_dpop_proof" | "invalid_token" | ..., "error_description": reason} and is
logged with the verdict "failed"; tests read the log and expect no such entry.

Tenant UI stand-in (the same server, below the base path):
  GET  enroll/device             the enrollment page: 302 to its redirect_uri carrying code, state,
                                 identity_provider_id and redirect_uri; the "tenant_ui" setting
                                 "error:<text>" sends error=<text> instead of code, "wrong-state"
                                 sends another state

Control interface (never called by the service), under /__control/:
  POST /__control/credentials    {"id": uuid, "jwk": {...}}: registers a credential's public key
  POST /__control/settings       {"expires_in": s, "audience": text, "require_dpop_nonce": bool,
                                  "unauthorized_once": bool, "iat_skew": s, "channel_checks": bool,
                                  "credential_dto": {member: value} (null values answered as null),
                                  "tenant_ui": "ok" | "error:<text>" | "wrong-state",
                                  "scan_config": any JSON value, "nonce_answer": "uuids" | "not-uuid",
                                  "nonces_per_request": null | n}
  POST /__control/packs          {"sets": [{"etag": text, "packs": [...]}, ...], "rotate": bool}: the
                                 answers of api/packs/current, from the first
  GET  /__control/received       {"scans": [{"headers", "body"}], "signal_batches": [{"headers",
                                 "body", "bundles"}], "signal_ingests": [{"headers", "cbor", "bundle"}],
                                 "nonces_issued": [UUID text, in the order handed out]}
  POST /__control/knobs          {"route": "api/auth2/token", "status": n, "body": text,
                                  "content_type": text, "delay": s, "hang": bool, "gate": name,
                                  "truncate": bool, "chunks": [text], "headers": [[name, value]],
                                  "encoding": "utf-16" (the body's bytes; with a byte-order mark),
                                  "times": n}: changes a
                                 route's answer (checks still run); "truncate" sends a head
                                 announcing 100 bytes, 3 bytes of body, then closes; "chunks"
                                 streams the texts chunked (text/event-stream unless
                                 "content_type"), holding all but the first until "gate" opens;
                                 {"route": ..., "clear": true} removes it
  POST /__control/gates          {"name": name}: opens a gate that held answers wait on
  GET  /__control/log            the request log: every header, body and check verdict
  GET  /__control/enrollments    the completed enrollments: credential_id, device_id, claims,
                                 header, acme (as sent), and the ACME syncs received
  POST /__control/revoke-tokens  every access token issued so far is refused from now on (401
                                 invalid_token, verdict "refused"); new ones are not
  POST /__control/reset          empties the log and what was received, and removes knobs
  POST /__control/channel/push   {"message": {...}} one event whose data is the message's JSON;
                                 {"raw": text} bytes as they are; {"end": true} ends the stream
                                 cleanly; {"reset": true} resets its TCP connection. Queued until a
                                 stream is open. The answer says how many streams were opened.
  GET  /__control/channel        {"streams_opened": n, "stream_open": bool}
  POST /__control/channel/reply  {"via": "post" | "stream" | "none", "response": {"result": ...} or
                                 {"error": {...}}}: the reply to the agent's next request, carrying
                                 that request's id, in the POST's answer or on the event stream

Other issues add their routes with @route (checked resource routes with @resource_route).
"""

import argparse
import base64
import hashlib
import json
import os
import re
import secrets
import socket
import ssl
import struct
import sys
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, parse_qsl, urlencode, urlsplit

# ------------------------------------------------------------------------------------------------
# P-256 and ES256, in integer arithmetic

P = 0xFFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF
A = P - 3
B = 0x5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B
N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
GX = 0x6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296
GY = 0x4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5
INFINITY = (0, 1, 0)  # Jacobian coordinates; Z = 0 is the point at infinity


def on_curve(x, y):
    return 0 <= x < P and 0 <= y < P and (y * y - (x * x * x + A * x + B)) % P == 0


def jacobian_double(pt):
    x, y, z = pt
    if z == 0 or y == 0:
        return INFINITY
    delta = z * z % P
    gamma = y * y % P
    beta = x * gamma % P
    alpha = 3 * (x - delta) * (x + delta) % P
    x3 = (alpha * alpha - 8 * beta) % P
    z3 = ((y + z) * (y + z) - gamma - delta) % P
    y3 = (alpha * (4 * beta - x3) - 8 * gamma * gamma) % P
    return (x3, y3, z3)


def jacobian_add(p1, p2):
    if p1[2] == 0:
        return p2
    if p2[2] == 0:
        return p1
    x1, y1, z1 = p1
    x2, y2, z2 = p2
    z1z1 = z1 * z1 % P
    z2z2 = z2 * z2 % P
    u1 = x1 * z2z2 % P
    u2 = x2 * z1z1 % P
    s1 = y1 * z2 * z2z2 % P
    s2 = y2 * z1 * z1z1 % P
    if u1 == u2:
        return jacobian_double(p1) if s1 == s2 else INFINITY
    h = (u2 - u1) % P
    r = (s2 - s1) % P
    hh = h * h % P
    hhh = h * hh % P
    v = u1 * hh % P
    x3 = (r * r - hhh - 2 * v) % P
    y3 = (r * (v - x3) - s1 * hhh) % P
    z3 = h * z1 * z2 % P
    return (x3, y3, z3)


def scalar_mult(k, pt):
    result = INFINITY
    for bit in bin(k)[2:]:
        result = jacobian_double(result)
        if bit == "1":
            result = jacobian_add(result, pt)
    return result


def es256_verify(x, y, message, signature):
    """True when `signature` (r || s, 64 bytes) is an ES256 signature of `message` by (x, y)."""
    if len(signature) != 64 or not on_curve(x, y):
        return False
    r = int.from_bytes(signature[:32], "big")
    s = int.from_bytes(signature[32:], "big")
    if not (1 <= r < N and 1 <= s < N):
        return False
    e = int.from_bytes(hashlib.sha256(message).digest(), "big")
    w = pow(s, -1, N)
    point = jacobian_add(scalar_mult(e * w % N, (GX, GY, 1)), scalar_mult(r * w % N, (x, y, 1)))
    if point[2] == 0:
        return False
    zinv = pow(point[2], -1, P)
    return point[0] * zinv * zinv % P % N == r


# ------------------------------------------------------------------------------------------------
# JOSE pieces

class CheckFailed(Exception):
    def __init__(self, error, reason, status=401):
        super().__init__(reason)
        self.error = error
        self.reason = reason
        self.status = status


def b64url_decode(text):
    if not isinstance(text, str) or not re.fullmatch(r"[A-Za-z0-9_-]*", text) or len(text) % 4 == 1:
        raise ValueError("not base64url without padding")
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def jwk_thumbprint(jwk):
    """RFC 7638 thumbprint of an EC or RSA JWK."""
    if jwk.get("kty") == "EC":
        members = {k: jwk[k] for k in ("crv", "kty", "x", "y")}
    elif jwk.get("kty") == "RSA":
        members = {k: jwk[k] for k in ("e", "kty", "n")}
    else:
        raise ValueError("unsupported kty")
    canonical = json.dumps(members, separators=(",", ":"), sort_keys=True)
    return b64url(hashlib.sha256(canonical.encode()).digest())


def ec_p256_point(jwk):
    if not isinstance(jwk, dict) or jwk.get("kty") != "EC" or jwk.get("crv") != "P-256":
        raise ValueError("not an EC P-256 JWK")
    x = b64url_decode(jwk.get("x"))
    y = b64url_decode(jwk.get("y"))
    if len(x) != 32 or len(y) != 32:
        raise ValueError("coordinates are not 32 bytes")
    return int.from_bytes(x, "big"), int.from_bytes(y, "big")


def split_jws(token, what):
    """(header bytes, header, claims, signing input, signature) of a compact ES256 JWS."""
    parts = token.split(".") if isinstance(token, str) else []
    if len(parts) != 3:
        raise CheckFailed("invalid_request", what + " is not a compact JWS")
    try:
        header_bytes = b64url_decode(parts[0])
        header = json.loads(header_bytes)
        claims = json.loads(b64url_decode(parts[1]))
        signature = b64url_decode(parts[2])
    except ValueError as e:
        raise CheckFailed("invalid_request", what + " does not decode: " + str(e))
    if not isinstance(header, dict) or not isinstance(claims, dict):
        raise CheckFailed("invalid_request", what + " header or claims are not objects")
    return header_bytes, header, claims, (parts[0] + "." + parts[1]).encode(), signature


def verify_jws(jwk, signing_input, signature, what):
    try:
        x, y = ec_p256_point(jwk)
    except (ValueError, KeyError, TypeError) as e:
        raise CheckFailed("invalid_request", what + " key: " + str(e))
    if not es256_verify(x, y, signing_input, signature):
        raise CheckFailed("invalid_request", what + " signature does not verify")


def verify_compact(token, jwk):
    """True when `token` is an ES256 compact JWS that verifies with `jwk`."""
    try:
        _, header, _, signing_input, signature = split_jws(token, "token")
        if header.get("alg") != "ES256":
            return False
        verify_jws(jwk, signing_input, signature, "token")
        return True
    except CheckFailed:
        return False


# ------------------------------------------------------------------------------------------------
# State

UUID_TEXT = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")
JWT_BEARER = "urn:ietf:params:oauth:grant-type:jwt-bearer"


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.credentials = {}    # credential id text -> public JWK
        self.challenges = {}     # challenge -> expiry (Unix seconds); removed when presented
        self.tokens = {}         # access token -> {"credential_id", "jkt", "expires_at"}
        self.seen_jti = set()
        self.refused_once = set()
        self.log = []
        self.knobs = {}          # route -> knob
        self.gates = {}          # name -> threading.Event
        self.settings = {"expires_in": 3600, "audience": None, "require_dpop_nonce": False,
                         "unauthorized_once": False, "iat_skew": 60, "channel_checks": False,
                         "credential_dto": {}, "tenant_ui": "ok",
                         "scan_config": {"enabled": True, "scan_interval_minutes": 60},
                         "nonce_answer": "uuids", "nonces_per_request": None}
        self.enroll_nonces = {}  # enrollment nonce -> expiry (Unix seconds); removed when presented
        self.enrollments = []    # completed enrollments, in order
        self.acme_syncs = []     # bodies of accepted api/enroll/acme/complete calls
        self.pack_sets = []      # the answers of api/packs/current: {"etag", "packs"}, served in turn
        self.pack_rotate = False
        self.pack_index = 0
        self.nonces_issued = []  # every signals nonce handed out, in order
        self.scans = []          # accepted api/agent/scan uploads: {"headers", "body"}
        self.signal_batches = [] # accepted api/signals/ingest/batch requests: {"headers", "body", "bundles"}
        self.signal_ingests = [] # accepted api/signals/ingest requests: {"headers", "cbor", "bundle"}
        self.stopping = threading.Event()
        # The channel's event stream: pushes wait here for the newest open stream.
        self.channel_cond = threading.Condition(self.lock)
        self.channel_pushes = []
        self.channel_generation = 0   # streams opened so far; the newest one takes the pushes
        self.channel_open = False
        self.channel_replies = []     # scripted replies to the agent's requests, in order

    def gate(self, name):
        with self.lock:
            return self.gates.setdefault(name, threading.Event())


STATE = State()
ROUTES = {}  # (method, path below the base) -> handler(request) -> (status, body, headers)


def route(method, path):
    def register(fn):
        ROUTES[(method, path)] = fn
        return fn
    return register


def resource_route(method, path):
    """A cloud route that answers only a valid bearer token with its DPoP proof."""
    def register(fn):
        def checked(req):
            req.bearer = check_resource_request(req)
            return fn(req)
        ROUTES[(method, path)] = checked
        return fn
    return register


class Request:
    """What a handler sees of one request; `checks` collects the named checks it passed."""

    def __init__(self, handler, scheme, path, query, body):
        self.handler = handler
        self.method = handler.command
        self.scheme = scheme
        self.path = path              # below the base path, without "/" in front
        self.full_path = urlsplit(handler.path).path
        self.query = query
        self.headers = handler.headers
        self.body = body
        self.checks = []
        self.bearer = None

    def check(self, ok, name, error, reason, status=401):
        if not ok:
            raise CheckFailed(error, name + ": " + reason, status)
        self.checks.append(name)

    def url_without_query(self):
        return self.scheme + "://" + self.headers.get("Host", "") + self.full_path

    def base_url(self):
        return self.scheme + "://" + self.headers.get("Host", "") + BASE_PATH


def json_answer(status, value, headers=None):
    return status, json.dumps(value), "application/json", headers or {}


def now():
    return int(time.time())


# ------------------------------------------------------------------------------------------------
# Checks

def check_iat(req, claims, what):
    iat = claims.get("iat")
    skew = STATE.settings["iat_skew"]
    req.check(isinstance(iat, int) and not isinstance(iat, bool) and abs(iat - now()) <= skew,
              what + " iat", "invalid_dpop_proof", "iat %r is not within %d s of now" % (iat, skew))


def check_dpop_proof(req, proof, ath=None):
    """Checks the DPoP proof of a request; returns (claims, jwk)."""
    header_bytes, header, claims, signing_input, signature = split_jws(proof, "DPoP proof")
    req.check(header.get("typ") == "dpop+jwt", "dpop typ", "invalid_dpop_proof", "typ is %r" % header.get("typ"))
    req.check(header.get("alg") == "ES256", "dpop alg", "invalid_dpop_proof", "alg is %r" % header.get("alg"))
    req.check("kid" not in header, "dpop no kid", "invalid_dpop_proof", "the header carries kid")
    jwk = header.get("jwk")
    req.check(isinstance(jwk, dict) and "d" not in jwk, "dpop jwk", "invalid_dpop_proof", "no public jwk")
    verify_jws(jwk, signing_input, signature, "DPoP proof")
    req.checks.append("dpop signature")
    req.check(claims.get("htm") == req.method, "dpop htm", "invalid_dpop_proof",
              "htm %r for a %s request" % (claims.get("htm"), req.method))
    req.check(claims.get("htu") == req.url_without_query(), "dpop htu", "invalid_dpop_proof",
              "htu %r, request at %r" % (claims.get("htu"), req.url_without_query()))
    check_iat(req, claims, "dpop")
    jti = claims.get("jti")
    req.check(isinstance(jti, str) and jti != "", "dpop jti", "invalid_dpop_proof", "no jti")
    if ath is None:
        req.check("ath" not in claims, "dpop no ath", "invalid_dpop_proof", "ath without an access token")
    else:
        req.check(claims.get("ath") == ath, "dpop ath", "invalid_dpop_proof",
                  "ath %r, expected %r" % (claims.get("ath"), ath))
    return claims, jwk


def single_header(req, name):
    values = req.headers.get_all(name) or []
    req.check(len(values) == 1, name + " header", "invalid_request", "%d %s headers" % (len(values), name))
    return values[0]


def check_resource_request(req):
    """Checks the bearer token and DPoP proof of a resource request; returns the token's grant."""
    auth = single_header(req, "Authorization")
    req.check(auth.startswith("Bearer "), "bearer scheme", "invalid_token", "authorization is not Bearer")
    token = auth[len("Bearer "):]
    with STATE.lock:
        grant = STATE.tokens.get(token)
    req.check(grant is not None, "token known", "invalid_token", "unknown access token")
    req.check(grant["expires_at"] >= time.time(), "token live", "invalid_token", "the access token has expired")
    proof = single_header(req, "DPoP")
    ath = b64url(hashlib.sha256(token.encode()).digest())
    claims, jwk = check_dpop_proof(req, proof, ath)
    req.check(jwk_thumbprint(jwk) == grant["jkt"], "dpop key bound", "invalid_dpop_proof",
              "the proof key is not the token's")
    with STATE.lock:
        fresh = claims["jti"] not in STATE.seen_jti
        STATE.seen_jti.add(claims["jti"])
    req.check(fresh, "dpop jti fresh", "invalid_dpop_proof", "jti %r seen before" % claims["jti"])
    if STATE.settings["require_dpop_nonce"] and "nonce" not in claims:
        raise Refused(401, {"error": "use_dpop_nonce", "error_description": "a DPoP nonce is required"},
                      {"DPoP-Nonce": secrets.token_urlsafe(16), "WWW-Authenticate": 'DPoP error="use_dpop_nonce"'})
    if grant.get("revoked"):
        raise Refused(401, {"error": "invalid_token", "error_description": "token revoked (test control)"})
    if STATE.settings["unauthorized_once"]:
        with STATE.lock:
            first = token not in STATE.refused_once
            STATE.refused_once.add(token)
        if first:
            raise Refused(401, {"error": "invalid_token", "error_description": "token refused once (test knob)"})
    return dict(grant, token=token)


class Refused(Exception):
    """An answer the test asked for (a knob), not a failed check."""

    def __init__(self, status, body, headers=None):
        super().__init__(body)
        self.status = status
        self.body = body
        self.headers = headers or {}


# ------------------------------------------------------------------------------------------------
# Cloud routes

@route("GET", "api/check-version")
def check_version(req):
    return json_answer(200, {"status": "ok"})


@route("POST", "api/auth2/challenge")
def challenge(req):
    value = secrets.token_urlsafe(32)
    expires_at = now() + 300
    with STATE.lock:
        STATE.challenges[value] = expires_at
    return json_answer(200, {"challenge": value, "expires_at": expires_at})


@route("POST", "api/auth2/token")
def token(req):
    ctype = req.headers.get("Content-Type", "")
    req.check(ctype.split(";")[0].strip() == "application/x-www-form-urlencoded", "form body",
              "invalid_request", "content type %r" % ctype)
    form = parse_qsl(req.body.decode("utf-8", "replace"), keep_blank_values=True, strict_parsing=False)
    names = [k for k, _ in form]
    req.check(names == ["grant_type", "assertion"], "form fields", "invalid_request", "fields %r" % names)
    fields = dict(form)
    req.check(fields["grant_type"] == JWT_BEARER, "grant type", "unsupported_grant_type",
              "grant_type %r" % fields["grant_type"])
    proof = single_header(req, "DPoP")

    # The assertion.
    header_bytes, header, claims, signing_input, signature = split_jws(fields["assertion"], "assertion")
    req.check(header_bytes == b'{"typ":"JWT","alg":"ES256"}', "assertion header", "invalid_grant",
              "header %r" % header_bytes.decode("utf-8", "replace"))
    iss = claims.get("iss")
    req.check(isinstance(iss, str) and UUID_TEXT.fullmatch(iss) is not None, "assertion iss", "invalid_grant",
              "iss %r is not a lower-case hyphenated UUID" % iss)
    req.check(claims.get("sub") == iss, "assertion sub", "invalid_grant", "sub differs from iss")
    with STATE.lock:
        jwk = STATE.credentials.get(iss)
    req.check(jwk is not None, "credential registered", "invalid_grant", "credential %s is not registered" % iss)
    audience = STATE.settings["audience"] or req.base_url()
    req.check(claims.get("aud") == audience, "assertion aud", "invalid_grant",
              "aud %r, expected %r" % (claims.get("aud"), audience))
    exp, iat = claims.get("exp"), claims.get("iat")
    req.check(isinstance(exp, int) and isinstance(iat, int) and exp - iat == 300, "assertion lifetime",
              "invalid_grant", "exp - iat is not 300")
    check_iat(req, claims, "assertion")
    challenge_text = claims.get("challenge")
    with STATE.lock:
        expiry = STATE.challenges.pop(challenge_text, None) if isinstance(challenge_text, str) else None
    req.check(expiry is not None, "challenge issued and unused", "invalid_grant",
              "challenge %r was not issued or was used" % challenge_text)
    req.check(expiry >= now(), "challenge live", "invalid_grant", "the challenge has expired")
    verify_jws(jwk, signing_input, signature, "assertion")
    req.checks.append("assertion signature")

    # The proof of the new session key.
    proof_claims, proof_jwk = check_dpop_proof(req, proof)
    req.check(proof_claims["jti"] == challenge_text, "dpop jti is the challenge", "invalid_dpop_proof",
              "jti differs from the assertion's challenge")
    jkt = jwk_thumbprint(proof_jwk)
    cnf = claims.get("cnf")
    req.check(isinstance(cnf, dict) and cnf.get("jkt") == jkt, "cnf.jkt", "invalid_grant",
              "cnf %r, proof key thumbprint %r" % (cnf, jkt))
    with STATE.lock:
        STATE.seen_jti.add(proof_claims["jti"])

    access_token = secrets.token_urlsafe(32)
    expires_in = STATE.settings["expires_in"]
    with STATE.lock:
        STATE.tokens[access_token] = {"credential_id": iss, "jkt": jkt, "expires_at": time.time() + expires_in}
    return json_answer(200, {"access_token": access_token, "token_type": "DPoP", "expires_in": expires_in})


def signals_nonce(req):
    query = parse_qs(req.query)
    try:
        count = int(query.get("count", ["1"])[0])
    except ValueError:
        return json_answer(400, {"error": "invalid_request", "error_description": "count is not a number"})
    count = max(0, min(count, 1000))
    limit = STATE.settings["nonces_per_request"]
    if limit is not None:
        count = min(count, int(limit))
    nonces = [str(uuid.uuid4()) for _ in range(count)]
    with STATE.lock:
        STATE.nonces_issued.extend(nonces)
    if STATE.settings["nonce_answer"] == "not-uuid" and nonces:
        nonces[len(nonces) // 2] = "not-a-uuid"
    return json_answer(200, {"nonces": nonces})


def echo(req):
    return json_answer(200, {"method": req.method, "path": req.full_path, "query": req.query,
                             "credential_id": req.bearer["credential_id"], "jkt": req.bearer["jkt"],
                             "body": req.body.decode("utf-8", "replace")})


for _method in ("GET", "POST"):
    resource_route(_method, "api/signals/nonce")(signals_nonce)
    resource_route(_method, "api/echo")(echo)


# ------------------------------------------------------------------------------------------------
# Enrollment routes

def rfc3339_now():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


def json_body(req, what):
    try:
        value = json.loads(req.body)
    except ValueError:
        value = None
    req.check(isinstance(value, dict), what + " body", "invalid_request", "the body is not a JSON object")
    return value


@route("POST", "api/enroll/init")
def enroll_init(req):
    req.check(req.body == b"{}", "init body", "invalid_request", "body %r" % req.body[:64])
    nonce = secrets.token_urlsafe(24)
    expires_at = now() + 300
    with STATE.lock:
        STATE.enroll_nonces[nonce] = expires_at
    return json_answer(200, {"nonce": nonce, "nonce_expires_at": expires_at})


@route("POST", "api/enroll/complete")
def enroll_complete(req):
    body = json_body(req, "complete")
    names = list(body)
    req.check(names in (["enrollment_jwt"], ["enrollment_jwt", "acme"]), "complete members", "invalid_request",
              "members %r" % names)
    acme = body.get("acme")
    if acme is not None:
        acme_names = list(acme) if isinstance(acme, dict) else None
        req.check(acme_names in (["public_key_der", "certificate_pem"],
                                 ["public_key_der", "certificate_pem", "acme_challenge_token"]),
                  "acme members", "invalid_request", "acme members %r" % acme_names)
        try:
            b64url_decode(acme["public_key_der"])
        except ValueError as e:
            req.check(False, "acme public key", "invalid_request", str(e))
    header_bytes, header, claims, signing_input, signature = split_jws(body["enrollment_jwt"], "enrollment token")
    req.check(list(header) == ["typ", "alg", "jwk"] and header["typ"] == "JWT" and header["alg"] == "ES256",
              "enrollment token header", "invalid_request", "header %r" % header_bytes.decode("utf-8", "replace"))
    verify_jws(header["jwk"], signing_input, signature, "enrollment token")
    req.checks.append("enrollment token signature")
    audience = STATE.settings["audience"] or req.base_url()
    req.check(claims.get("aud") == audience, "enrollment token aud", "invalid_request",
              "aud %r, expected %r" % (claims.get("aud"), audience))
    req.check(list(claims)[:6] == ["aud", "exp", "nbf", "iat", "nonce", "claim_parameters"], "claim order",
              "invalid_request", "claims %r" % list(claims))
    exp, nbf, iat = claims.get("exp"), claims.get("nbf"), claims.get("iat")
    req.check(isinstance(exp, int) and isinstance(iat, int) and exp - iat == 300 and nbf == iat,
              "enrollment token lifetime", "invalid_request", "exp %r nbf %r iat %r" % (exp, nbf, iat))
    check_iat(req, claims, "enrollment token")
    nonce = claims.get("nonce")
    with STATE.lock:
        expiry = STATE.enroll_nonces.pop(nonce, None) if isinstance(nonce, str) else None
    req.check(expiry is not None and expiry >= now(), "enrollment nonce issued and unused", "invalid_request",
              "nonce %r was not issued, was used or expired" % nonce)
    params = claims.get("claim_parameters")
    req.check(isinstance(params, dict) and "state" not in params and "device_id" not in params,
              "claim parameters", "invalid_request", "claim_parameters %r" % params)
    device_id = claims.get("device_id")
    req.check(isinstance(device_id, str) and UUID_TEXT.fullmatch(device_id) is not None, "device id",
              "invalid_request", "device_id %r" % device_id)
    credential_id = str(uuid.uuid4())
    dto = {"credential_id": credential_id, "user_id": str(uuid.uuid4()), "tenant_id": str(uuid.uuid4()),
           "tenant_display_name": "Stand-in Tenant", "status": "active", "enrolled_via": "oauth",
           "enrolled_at": now(), "email": "dev@example.test", "display_name": "Dev User",
           "acme_rats_trust_tier": None, "acme_enrolled_at": None, "acme_sync_token": None}
    if acme is not None:
        dto.update({"acme_rats_trust_tier": "hardware-attested", "acme_enrolled_at": rfc3339_now(),
                    "acme_sync_token": secrets.token_urlsafe(32)})
    dto.update(STATE.settings["credential_dto"])
    with STATE.lock:
        STATE.credentials[credential_id] = header["jwk"]
        STATE.enrollments.append({"credential_id": credential_id, "device_id": device_id, "claims": claims,
                                  "header": header, "acme": acme, "acme_sync_token": dto.get("acme_sync_token")})
    return json_answer(200, dto)


@route("POST", "api/enroll/acme/complete")
def enroll_acme_complete(req):
    body = json_body(req, "acme complete")
    names = list(body)
    req.check(names in (["device_id", "public_key_der", "certificate_pem", "acme_sync_token"],
                        ["device_id", "public_key_der", "certificate_pem", "acme_challenge_token", "acme_sync_token"]),
              "acme complete members", "invalid_request", "members %r" % names)
    req.check(UUID_TEXT.fullmatch(str(body["device_id"])) is not None, "device id", "invalid_request",
              "device_id %r" % body["device_id"])
    with STATE.lock:
        issued = [e["acme_sync_token"] for e in STATE.enrollments if e["acme_sync_token"]]
    req.check(body["acme_sync_token"] in issued, "sync token issued", "invalid_request", "unknown sync token")
    with STATE.lock:
        STATE.acme_syncs.append(body)
    return json_answer(200, {"device_credential_id": str(uuid.uuid4()), "rats_trust_tier": "hardware-attested",
                             "enrolled_at": rfc3339_now()})


@route("GET", "enroll/device")
def tenant_enroll_page(req):
    query = dict(parse_qsl(req.query, keep_blank_values=True))
    redirect = query.get("redirect_uri")
    req.check(redirect is not None and query.get("state") is not None, "page query", "invalid_request",
              "query %r" % req.query)
    mode = STATE.settings["tenant_ui"]
    state = query["state"] if mode != "wrong-state" else query["state"][:-1] + ("A" if query["state"][-1:] != "A" else "B")
    if mode.startswith("error:"):
        pairs = [("error", mode[len("error:"):]), ("state", state)]
    else:
        pairs = [("code", "c-" + secrets.token_urlsafe(8)), ("state", state), ("identity_provider_id", "idp-1"),
                 ("redirect_uri", redirect)]
    location = redirect + ("&" if "?" in redirect else "?") + urlencode(pairs)
    return 302, "", "text/plain", {"Location": location}


PREFIX_ROUTES = {}  # (method, path prefix ending in "/") -> handler; the longest prefix wins


def resource_prefix_route(method, prefix):
    def register(fn):
        def checked(req):
            req.bearer = check_resource_request(req)
            return fn(req)
        PREFIX_ROUTES[(method, prefix)] = checked
        return fn
    return register


def find_route(method, below):
    fn = ROUTES.get((method, below))
    if fn is not None:
        return fn
    best = None
    for (m, prefix), handler in PREFIX_ROUTES.items():
        if m == method and (below + "/").startswith(prefix) and (best is None or len(prefix) > len(best[0])):
            best = (prefix, handler)
    return best[1] if best else None


class StreamAnswer:
    """A chunked answer (text/event-stream) written piece by piece."""

    def __init__(self, chunks, status=200, headers=None):
        self.chunks = chunks
        self.status = status
        self.headers = headers or []


def provider_answer(req):
    """A model provider: a chat answer naming what it received, or an event stream of three
    chunks when the body asks for a stream."""
    try:
        body = json.loads(req.body or b"null")
    except ValueError:
        body = None
    streaming = isinstance(body, dict) and body.get("stream") is True
    if streaming:
        return StreamAnswer(['data: {"n":1}\n\n', 'data: {"n":2}\n\n', "data: [DONE]\n\n"])
    return json_answer(200, {"route": req.path, "query": req.query, "credential_id": req.bearer["credential_id"],
                             "body": body})


for _route in ("openai/v1/chat/completions", "anthropic/v1/messages"):
    resource_route("POST", _route)(provider_answer)


@resource_route("POST", "api/mcp")
@resource_prefix_route("POST", "api/mcp/")
def mcp_echo(req):
    try:
        body = json.loads(req.body or b"null")
    except ValueError:
        body = None
    return json_answer(200, {"route": req.path, "query": req.query, "body": body})


@resource_route("GET", "api/mcp-servers/cfg")
def mcp_server_configs(req):
    return json_answer(200, {"servers": [], "query": req.query})


@resource_route("POST", "api/policies/evaluate-session")
def evaluate_session(req):
    return json_answer(200, {"decision": "allow", "outputs": {}, "received": json.loads(req.body or b"null")})


@resource_prefix_route("GET", "api/agent/flags/")
def agent_flag(req):
    # The path as it arrived, undecoded: tests check the key is one segment.
    return json_answer(200, {"enabled": True, "raw_path": req.full_path})


@resource_route("POST", "api/agent/capture")
def agent_capture(req):
    return 204, "", "application/json", {}


@resource_route("GET", "api/projects/check")
def project_check(req):
    return json_answer(200, {"allowed": True, "raw_query": req.query})


# ------------------------------------------------------------------------------------------------
# Rule packs, agent scan and signals evidence (their body checks answer 400)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packages", "qnl-wire",
                                "tests"))
import cbor_check  # noqa: E402  the project's own independent CBOR decoder (standard library only)

SCAN_MEMBERS = ["scanned_at", "os_family", "scanned_products", "agents", "sessions", "mcp_servers",
                "detected_agents", "scan_duration"]
SCAN_OPTIONAL = ("mcp_servers", "detected_agents")


def bad_body(req, ok, name, reason):
    req.check(ok, name, "invalid_request", reason, 400)


def check_content_type(req, expected):
    ctype = req.headers.get("Content-Type", "")
    bad_body(req, ctype.split(";")[0].strip().lower() == expected, "content type", "content type %r" % ctype)


def json_object_body(req, what):
    try:
        value = json.loads(req.body)
    except ValueError:
        value = None
    bad_body(req, isinstance(value, dict), what + " body", "the body is not a JSON object")
    return value


def request_headers(req):
    return [[k, v] for k, v in req.headers.items()]


def cbor_as_json(value):
    """A decoded CBOR value in its JSON form: byte strings as text (16 bytes as a UUID, others as
    unpadded base64url), the way the evidence bundle's JSON form writes them."""
    if isinstance(value, bytes):
        return cbor_check.as_text(value)
    if isinstance(value, list):
        return [cbor_as_json(v) for v in value]
    if isinstance(value, dict):
        return {k: cbor_as_json(v) for k, v in value.items()}
    return value


def decode_bundle(req, data, what):
    """One evidence bundle in CBOR, decoded by the independent decoder, in JSON form."""
    try:
        value, end = cbor_check.decode(data)
        if end != len(data):
            raise cbor_check.Bad("trailing bytes after the item")
        error = None
    except (cbor_check.Bad, IndexError, UnicodeDecodeError, struct.error) as e:
        error = str(e) or type(e).__name__
    bad_body(req, error is None, what + " cbor", "does not decode: %s" % error)
    bad_body(req, isinstance(value, dict) and "submods" in value and "eat_nonce" in value, what + " bundle",
             "not an evidence bundle")
    return cbor_as_json(value)


@resource_route("GET", "api/packs/current")
def packs_current(req):
    # The conditional GET of the current rule packs: 304 when if-none-match carries the tag of the
    # set that would be served; with "rotate" every 200 moves on to the next set.
    tags = req.headers.get_all("If-None-Match") or []
    req.check(len(tags) <= 1, "if-none-match header", "invalid_request", "%d if-none-match headers" % len(tags), 400)
    with STATE.lock:
        if STATE.pack_sets:
            current = STATE.pack_sets[STATE.pack_index % len(STATE.pack_sets)]
        else:
            current = {"etag": "no-packs", "packs": []}
        if tags and tags[0] == current.get("etag"):
            return 304, "", "application/json", {}
        if STATE.pack_rotate:
            STATE.pack_index += 1
        return json_answer(200, current)


@resource_route("GET", "api/agent/scan/config")
def scan_config(req):
    with STATE.lock:
        return json_answer(200, STATE.settings["scan_config"])


@resource_route("POST", "api/agent/scan")
def agent_scan(req):
    check_content_type(req, "application/json")
    body = json_object_body(req, "scan")
    names = list(body)
    bad_body(req, names == [n for n in SCAN_MEMBERS if n in body] and
             all(n in body for n in SCAN_MEMBERS if n not in SCAN_OPTIONAL), "scan members",
             "members %r" % names)
    bad_body(req, all(body[n] for n in SCAN_OPTIONAL if n in body), "scan lists", "an empty optional list is sent")
    with STATE.lock:
        STATE.scans.append({"headers": request_headers(req), "body": body})
    return json_answer(200, {"received": True})


@resource_route("POST", "api/signals/ingest/batch")
def signals_ingest_batch(req):
    check_content_type(req, "application/json")
    triggers = req.headers.get_all("X-Signal-Trigger") or []
    bad_body(req, triggers in (["enrollment"], ["periodic"]), "signal trigger", "x-signal-trigger %r" % triggers)
    body = json_object_body(req, "batch")
    texts = body.get("bundles")
    bad_body(req, list(body) == ["bundles"] and isinstance(texts, list) and len(texts) > 0 and
             all(isinstance(t, str) for t in texts), "batch members", "body %r" % req.body[:120])
    bundles = []
    for i, text in enumerate(texts):
        try:
            data = b64url_decode(text)
        except ValueError:
            data = None
        bad_body(req, data is not None, "bundle %d base64url" % i, "not unpadded base64url")
        bundles.append(decode_bundle(req, data, "bundle %d" % i))
    with STATE.lock:
        STATE.signal_batches.append({"headers": request_headers(req), "body": body, "bundles": bundles})
    return json_answer(200, {"accepted": len(bundles)})


@resource_route("POST", "api/signals/ingest")
def signals_ingest(req):
    check_content_type(req, "application/cbor")
    bad_body(req, not req.headers.get_all("X-Signal-Trigger"), "no signal trigger", "x-signal-trigger sent")
    bundle = decode_bundle(req, req.body, "body")
    with STATE.lock:
        STATE.signal_ingests.append({"headers": request_headers(req), "cbor": b64url(req.body), "bundle": bundle})
    return json_answer(200, {"accepted": 1})


STREAM_ROUTES = set()


def channel_route(method, path):
    """A channel route: checked as a resource route whenever the request carries a bearer token
    (the local service always sends one), or always with the setting "channel_checks"."""
    def register(fn):
        def checked(req):
            if STATE.settings["channel_checks"] or req.headers.get("Authorization") is not None:
                req.bearer = check_resource_request(req)
            return fn(req)
        ROUTES[(method, path)] = checked
        return fn
    return register


@channel_route("GET", "channel/events")
def channel_events(req):
    # Answered as a stream by the handler (below) unless a knob gives another answer.
    return json_answer(200, {})


STREAM_ROUTES.add("channel/events")


@channel_route("POST", "channel/messages")
def channel_messages(req):
    # A request of the agent takes the next scripted reply, if any: its response (with the
    # request's own id) in this answer, or pushed on the event stream.
    try:
        message = json.loads(req.body or b"null")
    except ValueError:
        message = None
    if isinstance(message, dict) and "method" in message and "id" in message:
        with STATE.channel_cond:
            reply = STATE.channel_replies.pop(0) if STATE.channel_replies else None
        if reply is not None:
            response = {"jsonrpc": "2.0"}
            response.update(reply.get("response", {"result": None}))
            response["id"] = message["id"]
            if reply.get("via") == "stream":
                channel_push({"message": response})
            elif reply.get("via") != "none":
                return json_answer(200, response)
    return 204, "", "application/json", {}


def channel_push(value):
    with STATE.channel_cond:
        STATE.channel_pushes.append(value)
        STATE.channel_cond.notify_all()
        return json_answer(200, {"streams_opened": STATE.channel_generation})


# ------------------------------------------------------------------------------------------------
# Control interface

CONTROL = "/__control/"


def control(req_method, path, body):
    if req_method == "GET" and path == "log":
        with STATE.lock:
            return json_answer(200, list(STATE.log))
    if req_method == "GET" and path == "enrollments":
        with STATE.lock:
            return json_answer(200, {"enrollments": list(STATE.enrollments), "acme_syncs": list(STATE.acme_syncs)})
    if req_method == "GET" and path == "received":
        with STATE.lock:
            return json_answer(200, {"scans": list(STATE.scans), "signal_batches": list(STATE.signal_batches),
                                     "signal_ingests": list(STATE.signal_ingests),
                                     "nonces_issued": list(STATE.nonces_issued)})
    if req_method == "GET" and path == "channel":
        with STATE.lock:
            return json_answer(200, {"streams_opened": STATE.channel_generation, "stream_open": STATE.channel_open})
    if req_method != "POST":
        return json_answer(404, {"error": "not found"})
    try:
        value = json.loads(body or b"{}")
    except ValueError:
        return json_answer(400, {"error": "body is not JSON"})
    if path == "channel/push":
        return channel_push(value)
    if path == "revoke-tokens":
        with STATE.lock:
            for grant in STATE.tokens.values():
                grant["revoked"] = True
            return json_answer(200, {"revoked": len(STATE.tokens)})
    if path == "channel/reply":
        with STATE.channel_cond:
            STATE.channel_replies.append(value)
        return json_answer(200, {"ok": True})
    with STATE.lock:
        if path == "credentials":
            STATE.credentials[value["id"]] = value["jwk"]
        elif path == "settings":
            unknown = set(value) - set(STATE.settings)
            if unknown:
                return json_answer(400, {"error": "unknown settings %s" % sorted(unknown)})
            STATE.settings.update(value)
        elif path == "knobs":
            if value.get("clear"):
                STATE.knobs.pop(value["route"], None)
            else:
                STATE.knobs[value["route"]] = dict(value)
        elif path == "packs":
            sets = value.get("sets")
            if not isinstance(sets, list) or not all(isinstance(v, dict) for v in sets):
                return json_answer(400, {"error": "sets is not a list of objects"})
            STATE.pack_sets = sets
            STATE.pack_rotate = bool(value.get("rotate", False))
            STATE.pack_index = 0
        elif path == "gates":
            STATE.gates.setdefault(value["name"], threading.Event()).set()
        elif path == "reset":
            STATE.log.clear()
            STATE.knobs.clear()
            STATE.channel_pushes.clear()
            STATE.channel_replies.clear()
            STATE.enrollments.clear()
            STATE.acme_syncs.clear()
            STATE.nonces_issued.clear()
            STATE.scans.clear()
            STATE.signal_batches.clear()
            STATE.signal_ingests.clear()
        else:
            return json_answer(404, {"error": "not found"})
    return json_answer(200, {"ok": True})


# ------------------------------------------------------------------------------------------------
# Serving

BASE_PATH = "/"
MAX_BODY = 16 * 1024 * 1024


def take_knob(path):
    with STATE.lock:
        knob = STATE.knobs.get(path)
        if knob is None:
            return None
        if "times" in knob:
            knob["times"] -= 1
            if knob["times"] <= 0:
                del STATE.knobs[path]
        return dict(knob)


def build_handler(scheme):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def setup(self):
            if isinstance(self.request, ssl.SSLSocket):
                self.request.settimeout(30)
                try:
                    self.request.do_handshake()
                except (ssl.SSLError, OSError):
                    self.request.close()
                    raise
            super().setup()

        def send(self, status, body, content_type, headers):
            data = body.encode("utf-8") if isinstance(body, str) else body
            try:
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                for name, value in (headers.items() if isinstance(headers, dict) else headers):
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(data)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                pass

        def stream(self, entry, knob, answer):
            """A chunked answer: the first chunk, then (with a gate) a wait for it, then the rest."""
            entry["status"] = int(knob.get("status", answer[0]))
            with STATE.lock:
                STATE.log.append(entry)
            chunks = [c.encode("utf-8") for c in knob["chunks"]]
            try:
                self.send_response(entry["status"])
                self.send_header("Content-Type", knob.get("content_type", "text/event-stream"))
                self.send_header("Transfer-Encoding", "chunked")
                for name, value in knob.get("headers", []):
                    self.send_header(name, value)
                self.end_headers()
                for i, data in enumerate(chunks):
                    if i == 1 and knob.get("gate"):
                        STATE.gate(knob["gate"]).wait(120)
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                    self.wfile.flush()
                self.wfile.write(b"0\r\n\r\n")
                self.wfile.flush()
            except OSError:
                self.close_connection = True

        def event_stream(self, entry):
            """The channel's event stream: pushes are written as they come, until ended or reset."""
            entry["status"] = 200
            with STATE.channel_cond:
                STATE.log.append(entry)
                STATE.channel_generation += 1
                generation = STATE.channel_generation
                STATE.channel_open = True
            try:
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream")
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                self.wfile.flush()
                while not STATE.stopping.is_set():
                    with STATE.channel_cond:
                        if generation != STATE.channel_generation:
                            self.close_connection = True
                            return
                        if not STATE.channel_pushes:
                            STATE.channel_cond.wait(0.2)
                            continue
                        push = STATE.channel_pushes.pop(0)
                    if push.get("reset"):
                        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                        self.connection.close()
                        self.close_connection = True
                        return
                    if push.get("end"):
                        self.wfile.write(b"0\r\n\r\n")
                        self.wfile.flush()
                        self.close_connection = True
                        return
                    if "message" in push:
                        data = b"data: " + json.dumps(push["message"], separators=(",", ":")).encode() + b"\n\n"
                    else:
                        data = push["raw"].encode("utf-8")
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                    self.wfile.flush()
            except OSError:
                self.close_connection = True
            finally:
                with STATE.channel_cond:
                    if generation == STATE.channel_generation:
                        STATE.channel_open = False

        def handle_any(self):
            length = int(self.headers.get("Content-Length") or "0")
            if length > MAX_BODY:
                self.send(413, "body too large", "text/plain", {})
                return
            body = self.rfile.read(length) if length else b""
            split = urlsplit(self.path)
            if split.path.startswith(CONTROL):
                self.send(*control(self.command, split.path[len(CONTROL):], body))
                return
            below = split.path[len(BASE_PATH):] if split.path.startswith(BASE_PATH) else None
            req = Request(self, scheme, below, split.query, body)
            entry = {"method": self.command, "path": split.path, "query": split.query,
                     "headers": [[k, v] for k, v in self.headers.items()],
                     "body": body.decode("utf-8", "replace"), "route": below, "checks": [],
                     "verdict": "ok", "reason": None, "status": None}
            fn = find_route(self.command, below) if below is not None else None
            if fn is None:
                answer = json_answer(404, {"error": "not_found"})
                entry["verdict"] = "unrouted"
            else:
                try:
                    answer = fn(req)
                except CheckFailed as e:
                    entry["verdict"] = "failed"
                    entry["reason"] = e.reason
                    answer = json_answer(e.status, {"error": e.error, "error_description": e.reason})
                except Refused as e:
                    entry["verdict"] = "refused"
                    answer = json_answer(e.status, e.body, e.headers)
            entry["checks"] = req.checks
            knob = take_knob(below) if below is not None else None
            if isinstance(answer, StreamAnswer) and not (knob and ("status" in knob or "body" in knob)):
                stream_knob = {"chunks": answer.chunks, "status": answer.status, "headers": answer.headers}
                if knob:
                    entry["knob"] = knob
                    stream_knob.update(knob)
                self.stream(entry, stream_knob, (answer.status, "", "text/event-stream", {}))
                return
            if isinstance(answer, StreamAnswer):
                answer = (answer.status, "", "text/event-stream", {})
            if knob:
                entry["knob"] = knob
                if knob.get("chunks") is not None:
                    self.stream(entry, knob, answer)
                    return
                if knob.get("gate"):
                    STATE.gate(knob["gate"]).wait(120)
                if knob.get("hang"):
                    entry["status"] = "hung"
                    with STATE.lock:
                        STATE.log.append(entry)
                    STATE.stopping.wait(120)
                    return
                if knob.get("delay"):
                    time.sleep(float(knob["delay"]))
                if knob.get("truncate"):
                    # The head announces more body than is sent before the connection closes.
                    entry["status"] = int(knob.get("status", answer[0]))
                    with STATE.lock:
                        STATE.log.append(entry)
                    try:
                        self.send_response(entry["status"])
                        self.send_header("Content-Length", "100")
                        self.end_headers()
                        self.wfile.write(b"cut")
                        self.wfile.flush()
                    except OSError:
                        pass
                    self.close_connection = True
                    return
                status = int(knob.get("status", answer[0]))
                body_text = knob.get("body", answer[1])
                if knob.get("encoding") and isinstance(body_text, str):
                    body_text = body_text.encode(knob["encoding"])  # "utf-16" writes a byte-order mark
                ctype = knob.get("content_type", answer[2] if "body" not in knob else "text/plain")
                answer = (status, body_text, ctype, knob.get("headers", answer[3] if "status" not in knob else {}))
            if not knob and below in STREAM_ROUTES and entry["verdict"] == "ok":
                self.event_stream(entry)
                return
            entry["status"] = answer[0]
            with STATE.lock:
                STATE.log.append(entry)
            self.send(*answer)

        do_GET = handle_any
        do_POST = handle_any
        do_PUT = handle_any
        do_DELETE = handle_any
        do_PATCH = handle_any

    return Handler


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


# ------------------------------------------------------------------------------------------------
# Self-test

RFC7515_A3_JWK = {"kty": "EC", "crv": "P-256", "x": "f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU",
                  "y": "x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0"}
RFC7515_A3_JWS = ("eyJhbGciOiJFUzI1NiJ9"
                  ".eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ"
                  ".DtEhU3ljbEg8L38VWAfUAqOyKAM6-Xx-F4GawxaepmXFCgfTjDxw5djxLa8ISlSApmWQxfKTUJqPP3-Kg6NU1Q")
RFC7638_JWK = {"kty": "RSA", "e": "AQAB",
               "n": "0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tSoc_BJECPebWKRX"
                    "jBZCiFV4n3oknjhMstn64tZ_2W-5JsGY4Hc5n9yBXArwl93lqt7_RN5w6Cf0h4QyQ5v-65YGjQR0_FDW2QvzqY368QQMicAtaSq"
                    "zs8KJZgnYb9c7d0zgdAZHzu6qMQvRL5hajrn1n91CbOpbISD08qNLyrdkt-bFTWhAI4vMQFh6WeZu0fM4lFd2NcRwr3XPksINHaQ"
                    "-G_xBniIqbw0Ls1jF44-csFCur-kEgU8awapJzKnqDKgw"}
RFC7638_THUMBPRINT = "NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs"


def with_changed_byte(token, segment):
    """The token with one byte of a segment's decoded bytes changed."""
    parts = token.split(".")
    raw = bytearray(b64url_decode(parts[segment]))
    raw[len(raw) // 2] ^= 0x01
    parts[segment] = b64url(bytes(raw))
    return ".".join(parts)


def self_test(cases):
    failures = []
    for name, token, jwk in cases:
        if not verify_compact(token, jwk):
            failures.append(name + ": not accepted")
        for segment, part in ((1, "payload"), (2, "signature")):
            if verify_compact(with_changed_byte(token, segment), jwk):
                failures.append(name + ": accepted with one changed byte in the " + part)
    if jwk_thumbprint(RFC7638_JWK) != RFC7638_THUMBPRINT:
        failures.append("RFC 7638 thumbprint: " + jwk_thumbprint(RFC7638_JWK))
    print(json.dumps({"checked": len(cases), "thumbprint": jwk_thumbprint(RFC7638_JWK), "failures": failures}))
    return 1 if failures else 0


def main():
    global BASE_PATH
    try:  # end with the test that started us, however it ends
        import ctypes
        ctypes.CDLL("libc.so.6").prctl(1, 15)  # PR_SET_PDEATHSIG, SIGTERM
    except (OSError, AttributeError):
        pass
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--base-path", default="/")
    parser.add_argument("--self-test", action="store_true")
    parser.add_argument("--jws", action="append", default=[])
    parser.add_argument("--jwk", action="append", default=[])
    opts = parser.parse_args()

    if opts.self_test:
        cases = [("RFC 7515 A.3", RFC7515_A3_JWS, RFC7515_A3_JWK)]
        for i, (token, jwk) in enumerate(zip(opts.jws, opts.jwk)):
            cases.append(("given JWS %d" % (i + 1), token, json.loads(jwk)))
        return self_test(cases)

    BASE_PATH = opts.base_path if opts.base_path.endswith("/") else opts.base_path + "/"
    scheme = "https" if opts.cert else "http"
    server = Server(("127.0.0.1", 0), build_handler(scheme))
    if opts.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(opts.cert, opts.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print(json.dumps({"port": server.server_address[1]}), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        STATE.stopping.set()
    return 0


if __name__ == "__main__":
    sys.exit(main())
