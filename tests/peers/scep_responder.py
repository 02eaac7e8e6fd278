#!/usr/bin/python3
"""SCEP responder: the project's own SCEP CA for tests (RFC 8894 over plain HTTP on loopback).

It issues certificates for EC keys (which Debian's scepserver cannot), checks every PKCSReq it
receives with code of its own (a small DER module below, since python3-cryptography has no CMS
builder with chosen signed attributes and no EnvelopedData), and can be turned into a faulty CA
by knobs, set at start (--knob name=value) or at any time by POST /control with a JSON object.

  scep_responder.py --ca-dir DIR [--record FILE] [--knob mode=pending ...]

The CA (RSA 2048, ca-key.pem and ca-cert.pem) is made in DIR at start, or reused when DIR holds
one. Prints one JSON line {"port": N, "ca_cert": PATH, "ca_key": PATH} and serves until killed.
Each request is recorded as one JSON line in the record file.

Paths: GET/POST <any path>?operation=GetCACaps | GetCACert | PKIOperation; POST /control.

Knobs (defaults first):
  caps         "POSTPKIOperation\\nSHA-256\\nAES\\nSCEPStandard\\n" (text, \\n escapes allowed)
  caps_hex     hex of the GetCACaps body (wins over caps: for bodies that are not UTF-8)
  cacert       der | pkcs7 (a certificates-only PKCS #7 around the CA certificate)
  challenge    the challenge password required ("" accepts any)
  mode         success | pending | failure
  fail_info    "2" (the failInfo text of a failure)
  nonce        echo | wrong | missing | short (the recipientNonce)
  status       normal | missing | unknown ("1") | repeated (pkiStatus "0" and the mode's value)
               | utf8 (a UTF8String "0" only) | utf8_beside (a UTF8String "0" beside the normal one)
  cipher       aes256 | aes128 | des3 (content encryption of the reply)
  signer       ca | stranger (a key and certificate the client never saw)
  issue_for    device | other (the issued certificate's key)
  http_status  0 | 404 | 500 ... (answer PKIOperation with this status and a text body)
  delay        0 (seconds to wait before answering PKIOperation)
  body         cms | garbage (a reply body that is not DER)

  --self-test  builds a CertRep for a made-up request and checks it with openssl cms; exits 0/1.
"""

import argparse
import datetime
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

from cryptography import x509
from cryptography.hazmat.primitives import hashes, padding, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.hazmat.primitives.asymmetric import padding as asym_padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.serialization import pkcs7
from cryptography.x509.oid import NameOID

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:  # older python3-cryptography
    TripleDES = algorithms.TripleDES

# ---------------------------------------------------------------------------------------------
# DER


def der_len(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def tlv(tag, content):
    return bytes([tag]) + der_len(len(content)) + content


def seq(*items):
    return tlv(0x30, b"".join(items))


def set_of(items):
    return tlv(0x31, b"".join(sorted(items)))


def integer(v):
    b = v.to_bytes(max(1, (v.bit_length() + 8) // 8), "big", signed=True)
    return tlv(0x02, b)


def octets(b):
    return tlv(0x04, b)


def null():
    return b"\x05\x00"


def printable(s):
    return tlv(0x13, s.encode())


def utf8(s):
    return tlv(0x0C, s.encode())


def explicit(n, inner):
    return tlv(0xA0 | n, inner)


def oid(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    out = bytearray()
    for i, v in enumerate([arcs[0] * 40 + arcs[1]] + arcs[2:]):
        chunk = [v & 0x7F]
        v >>= 7
        while v:
            chunk.append(0x80 | (v & 0x7F))
            v >>= 7
        out += bytes(reversed(chunk))
    return tlv(0x06, bytes(out))


def oid_text(content):
    arcs, v = [], 0
    for b in content:
        v = (v << 7) | (b & 0x7F)
        if not b & 0x80:
            arcs.append(v)
            v = 0
    first = min(arcs[0] // 40, 2)
    return ".".join(str(a) for a in [first, arcs[0] - 40 * first] + arcs[1:])


def read(data, pos=0):
    """One element at pos: (tag, content, whole, next position)."""
    tag = data[pos]
    n = data[pos + 1]
    p = pos + 2
    if n & 0x80:
        k = n & 0x7F
        if k == 0 or k > 4:
            raise ValueError("bad length")
        n = int.from_bytes(data[p : p + k], "big")
        p += k
    if p + n > len(data):
        raise ValueError("truncated")
    return tag, data[p : p + n], data[pos : p + n], p + n


def one(data, want=None):
    tag, content, whole, end = read(data)
    if end != len(data):
        raise ValueError("trailing data")
    if want is not None and tag != want:
        raise ValueError("tag %02x, expected %02x" % (tag, want))
    return content


def children(content):
    out, pos = [], 0
    while pos < len(content):
        tag, c, whole, pos = read(content, pos)
        out.append((tag, c, whole))
    return out


ID_DATA = "1.2.840.113549.1.7.1"
ID_SIGNED = "1.2.840.113549.1.7.2"
ID_ENVELOPED = "1.2.840.113549.1.7.3"
CONTENT_TYPE = "1.2.840.113549.1.9.3"
MESSAGE_DIGEST = "1.2.840.113549.1.9.4"
RSA_ENCRYPTION = "1.2.840.113549.1.1.1"
SHA256 = "2.16.840.1.101.3.4.2.1"
AES128_CBC = "2.16.840.1.101.3.4.1.2"
AES256_CBC = "2.16.840.1.101.3.4.1.42"
DES3_CBC = "1.2.840.113549.3.7"
SCEP = "2.16.840.1.113733.1.9."
MESSAGE_TYPE, PKI_STATUS, FAIL_INFO = SCEP + "2", SCEP + "3", SCEP + "4"
SENDER_NONCE, RECIPIENT_NONCE, TRANSACTION_ID = SCEP + "5", SCEP + "6", SCEP + "7"


def attribute(type_oid, value):
    return seq(oid(type_oid), set_of([value]))


def content_info(type_oid, inner):
    return seq(oid(type_oid), explicit(0, inner))


def issuer_and_serial(cert):
    return seq(cert.issuer.public_bytes(), integer(cert.serial_number))


# ---------------------------------------------------------------------------------------------
# CMS


def parse_signed(body):
    ci = children(one(body, 0x30))
    if oid_text(ci[0][1]) != ID_SIGNED:
        raise ValueError("not SignedData")
    sd = children(one(ci[1][1], 0x30))
    pos = 2
    encap = children(sd[pos][1])
    econtent = one(encap[1][1], 0x04) if len(encap) > 1 else None
    pos += 1
    certs = []
    if sd[pos][0] == 0xA0:
        certs = [x509.load_der_x509_certificate(w) for _, _, w in children(sd[pos][1])]
        pos += 1
    if sd[pos][0] == 0xA1:
        pos += 1
    signers = children(sd[pos][1])
    si = children(signers[0][1])
    attrs_content = si[3][1]
    attrs = {}
    for _, a, _ in children(attrs_content):
        parts = children(a)
        attrs[oid_text(parts[0][1])] = children(parts[1][1])[0]
    return {"econtent": econtent, "certs": certs, "attrs": attrs, "attrs_content": attrs_content,
            "signature": si[5][1], "sid": si[1][2]}


def open_envelope(der, key):
    ci = children(one(der, 0x30))
    ed = children(one(ci[1][1], 0x30))
    recipients = children(ed[1][1])
    ktri = children(recipients[0][1])
    cek = key.decrypt(ktri[3][1], asym_padding.PKCS1v15())
    eci = children(ed[2][1])
    alg = children(eci[1][1])
    alg_oid = oid_text(alg[0][1])
    iv = one(alg[1][2], 0x04)
    cipher = {AES128_CBC: algorithms.AES, AES256_CBC: algorithms.AES, DES3_CBC: TripleDES}[alg_oid]
    dec = Cipher(cipher(cek), modes.CBC(iv)).decryptor()
    padded = dec.update(eci[2][1]) + dec.finalize()
    unpadder = padding.PKCS7(cipher.block_size).unpadder()
    return unpadder.update(padded) + unpadder.finalize(), alg_oid


def envelope(plain, recipient_cert, cipher_name):
    alg_oid, cipher, key_len = {
        "aes256": (AES256_CBC, algorithms.AES, 32),
        "aes128": (AES128_CBC, algorithms.AES, 16),
        "des3": (DES3_CBC, TripleDES, 24),
    }[cipher_name]
    cek = os.urandom(key_len)
    iv = os.urandom(cipher.block_size // 8)
    padder = padding.PKCS7(cipher.block_size).padder()
    enc = Cipher(cipher(cek), modes.CBC(iv)).encryptor()
    ct = enc.update(padder.update(plain) + padder.finalize()) + enc.finalize()
    encrypted_key = recipient_cert.public_key().encrypt(cek, asym_padding.PKCS1v15())
    ktri = seq(integer(0), issuer_and_serial(recipient_cert), seq(oid(RSA_ENCRYPTION), null()), octets(encrypted_key))
    eci = seq(oid(ID_DATA), seq(oid(alg_oid), octets(iv)), tlv(0x80, ct))
    return content_info(ID_ENVELOPED, seq(integer(0), set_of([ktri]), eci))


def signed_data(attrs, econtent, signer_cert, signer_key):
    attrs_set = set_of(attrs)
    signature = signer_key.sign(attrs_set, asym_padding.PKCS1v15(), hashes.SHA256())
    signer_info = seq(integer(1), issuer_and_serial(signer_cert), seq(oid(SHA256)), tlv(0xA0, one(attrs_set, 0x31)),
                      seq(oid(RSA_ENCRYPTION), null()), octets(signature))
    encap = seq(oid(ID_DATA), explicit(0, octets(econtent))) if econtent is not None else seq(oid(ID_DATA))
    cert_der = signer_cert.public_bytes(serialization.Encoding.DER)
    body = seq(integer(1), set_of([seq(oid(SHA256))]), encap, tlv(0xA0, cert_der), set_of([signer_info]))
    return content_info(ID_SIGNED, body)


# ---------------------------------------------------------------------------------------------
# The CA


def new_ca(common_name):
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
            .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=365))
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .add_extension(x509.KeyUsage(True, False, True, False, False, True, True, False, False), critical=True)
            .sign(key, hashes.SHA256()))
    return key, cert


def load_or_make_ca(folder):
    os.makedirs(folder, exist_ok=True)
    key_path, cert_path = os.path.join(folder, "ca-key.pem"), os.path.join(folder, "ca-cert.pem")
    if os.path.exists(key_path) and os.path.exists(cert_path):
        with open(key_path, "rb") as f:
            key = serialization.load_pem_private_key(f.read(), None)
        with open(cert_path, "rb") as f:
            cert = x509.load_pem_x509_certificate(f.read())
        return key, cert, key_path, cert_path
    key, cert = new_ca("tarnu test SCEP CA")
    fd = os.open(key_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    with open(cert_path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    return key, cert, key_path, cert_path


DEFAULT_KNOBS = {
    "caps": "POSTPKIOperation\nSHA-256\nAES\nSCEPStandard\n", "caps_hex": "", "cacert": "der", "challenge": "",
    "mode": "success", "fail_info": "2", "nonce": "echo", "status": "normal", "cipher": "aes256", "signer": "ca",
    "issue_for": "device", "http_status": 0, "delay": 0, "body": "cms",
}


class Responder:
    def __init__(self, ca_key, ca_cert, record_path, knobs):
        self.ca_key, self.ca_cert = ca_key, ca_cert
        self.stranger_key, self.stranger_cert = new_ca("stranger")
        self.record_path = record_path
        self.knobs = dict(DEFAULT_KNOBS)
        self.knobs.update(knobs)
        self.lock = threading.Lock()

    def record(self, entry):
        if not self.record_path:
            return
        with self.lock, open(self.record_path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def caps_body(self):
        k = self.knobs
        if k["caps_hex"]:
            return bytes.fromhex(k["caps_hex"])
        return k["caps"].replace("\\n", "\n").replace("\\r", "\r").encode()

    def ca_cert_body(self):
        if self.knobs["cacert"] == "pkcs7":
            return pkcs7.serialize_certificates([self.ca_cert], serialization.Encoding.DER)
        return self.ca_cert.public_bytes(serialization.Encoding.DER)

    def pki_operation(self, body):
        """Checks a PKCSReq; answers (entry for the record, CertRep DER)."""
        k = self.knobs
        msg = parse_signed(body)
        temp_cert = msg["certs"][0]
        attrs = msg["attrs"]
        signed_over = tlv(0x31, msg["attrs_content"])
        temp_cert.public_key().verify(msg["signature"], signed_over, asym_padding.PKCS1v15(), hashes.SHA256())
        digest = one(attrs[MESSAGE_DIGEST][2], 0x04)
        if digest != hashlib.sha256(msg["econtent"]).digest():
            raise ValueError("messageDigest does not match the content")
        csr_der, content_cipher = open_envelope(msg["econtent"], self.ca_key)
        csr = x509.load_der_x509_csr(csr_der)
        if not csr.is_signature_valid:
            raise ValueError("the CSR's signature does not verify")
        try:
            challenge = csr.attributes.get_attribute_for_oid(x509.oid.AttributeOID.CHALLENGE_PASSWORD).value.decode()
        except x509.AttributeNotFound:
            challenge = None
        sender_nonce = one(attrs[SENDER_NONCE][2], 0x04)
        transaction_id = one(attrs[TRANSACTION_ID][2], 0x13).decode()
        entry = {
            "operation": "PKIOperation", "message_type": one(attrs[MESSAGE_TYPE][2], 0x13).decode(),
            "transaction_id": transaction_id, "subject": csr.subject.rfc4514_string(), "challenge": challenge,
            "signed_attributes": len(children(msg["attrs_content"])), "content_cipher": content_cipher,
            "csr_key": csr.public_key().public_bytes(serialization.Encoding.DER,
                                                     serialization.PublicFormat.SubjectPublicKeyInfo).hex(),
        }
        mode = k["mode"]
        if k["challenge"] and challenge != k["challenge"]:
            mode = "failure"
        status = {"success": "0", "pending": "3", "failure": "2"}[mode]
        econtent = None
        if mode == "success":
            key = csr.public_key()
            if k["issue_for"] == "other":
                key = ec.generate_private_key(ec.SECP256R1()).public_key()
            now = datetime.datetime.now(datetime.timezone.utc)
            issued = (x509.CertificateBuilder().subject_name(csr.subject).issuer_name(self.ca_cert.subject)
                      .public_key(key).serial_number(x509.random_serial_number())
                      .not_valid_before(now - datetime.timedelta(minutes=5))
                      .not_valid_after(now + datetime.timedelta(days=30)).sign(self.ca_key, hashes.SHA256()))
            degenerate = pkcs7.serialize_certificates([issued], serialization.Encoding.DER)
            econtent = envelope(degenerate, temp_cert, k["cipher"])
            entry["issued"] = issued.public_bytes(serialization.Encoding.DER).hex()
        reply_attrs = [
            attribute(CONTENT_TYPE, oid(ID_DATA)),
            attribute(MESSAGE_DIGEST, octets(hashlib.sha256(econtent or b"").digest())),
            attribute(MESSAGE_TYPE, printable("3")),
            attribute(SENDER_NONCE, octets(os.urandom(16))),
            attribute(TRANSACTION_ID, printable(transaction_id)),
        ]
        form = k["status"]
        if form == "normal":
            reply_attrs.append(attribute(PKI_STATUS, printable(status)))
        elif form == "unknown":
            reply_attrs.append(attribute(PKI_STATUS, printable("1")))
        elif form == "repeated":
            reply_attrs.append(attribute(PKI_STATUS, printable("0")))
            reply_attrs.append(attribute(PKI_STATUS, printable(status)))
        elif form == "utf8":
            reply_attrs.append(attribute(PKI_STATUS, utf8("0")))
        elif form == "utf8_beside":
            reply_attrs.append(attribute(PKI_STATUS, utf8("0")))
            reply_attrs.append(attribute(PKI_STATUS, printable(status)))
        if mode == "failure":
            reply_attrs.append(attribute(FAIL_INFO, printable(str(k["fail_info"]))))
        nonce = {"echo": sender_nonce, "wrong": bytes(b ^ 0xFF for b in sender_nonce), "short": sender_nonce[:15],
                 "missing": None}[k["nonce"]]
        if nonce is not None:
            reply_attrs.append(attribute(RECIPIENT_NONCE, octets(nonce)))
        if k["signer"] == "stranger":
            signer_cert, signer_key = self.stranger_cert, self.stranger_key
        else:
            signer_cert, signer_key = self.ca_cert, self.ca_key
        # Attributes repeated with the same value would make a SET OF with two equal members.
        reply_attrs = list(dict.fromkeys(reply_attrs))
        entry["status"] = status
        return entry, signed_data(reply_attrs, econtent, signer_cert, signer_key)


def make_handler(responder):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self, status, body, content_type):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def operation(self):
            return parse_qs(urlsplit(self.path).query).get("operation", [""])[-1]

        def do_GET(self):
            op = self.operation()
            responder.record({"operation": op, "method": "GET", "path": self.path})
            if op == "GetCACaps":
                self.answer(200, responder.caps_body(), "text/plain")
            elif op == "GetCACert":
                ctype = "application/x-x509-ca-ra-cert" if responder.knobs["cacert"] == "pkcs7" else \
                    "application/x-x509-ca-cert"
                self.answer(200, responder.ca_cert_body(), ctype)
            else:
                self.answer(404, b"unknown operation", "text/plain")

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            if urlsplit(self.path).path == "/control":
                responder.knobs.update(json.loads(body or b"{}"))
                self.answer(200, b"{}", "application/json")
                return
            op = self.operation()
            k = responder.knobs
            if op != "PKIOperation":
                responder.record({"operation": op, "method": "POST", "path": self.path})
                self.answer(404, b"unknown operation", "text/plain")
                return
            if float(k["delay"]) > 0:
                # Said at once, so that a client's test can act while the answer is held back.
                responder.record({"operation": op, "method": "POST", "held": float(k["delay"])})
                time.sleep(float(k["delay"]))
            try:
                entry, reply = responder.pki_operation(body)
            except Exception as e:  # a request the responder cannot accept
                responder.record({"operation": op, "method": "POST", "error": str(e)})
                self.answer(400, ("bad request: %s" % e).encode(), "text/plain")
                return
            entry["content_type"] = self.headers.get("Content-Type")
            entry["path"] = self.path
            responder.record(entry)
            if int(k["http_status"]):
                self.answer(int(k["http_status"]), b"status knob", "text/plain")
            elif k["body"] == "garbage":
                self.answer(200, b"this is not DER", "application/x-pki-message")
            else:
                self.answer(200, reply, "application/x-pki-message")

    return Handler


class QuietServer(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that went away (an abandoned enrollment) is no fault of the responder.
        if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            super().handle_error(request, client_address)


def self_test():
    """A CertRep for a made-up PKCSReq, read back by openssl cms."""
    ca_key, ca_cert = new_ca("self-test CA")
    responder = Responder(ca_key, ca_cert, None, {})
    temp_key, temp_cert = new_ca("temporary signer")
    device = ec.generate_private_key(ec.SECP256R1())
    csr = (x509.CertificateSigningRequestBuilder().subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "d")]))
           .add_attribute(x509.oid.AttributeOID.CHALLENGE_PASSWORD, b"pw").sign(device, hashes.SHA256()))
    enveloped = envelope(csr.public_bytes(serialization.Encoding.DER), ca_cert, "aes256")
    nonce = os.urandom(16)
    attrs = [attribute(CONTENT_TYPE, oid(ID_DATA)),
             attribute(MESSAGE_DIGEST, octets(hashlib.sha256(enveloped).digest())),
             attribute(MESSAGE_TYPE, printable("19")), attribute(SENDER_NONCE, octets(nonce)),
             attribute(TRANSACTION_ID, printable("ab" * 32))]
    request = signed_data(attrs, enveloped, temp_cert, temp_key)
    entry, reply = responder.pki_operation(request)
    assert entry["challenge"] == "pw" and entry["signed_attributes"] == 5, entry
    with tempfile.TemporaryDirectory() as d:
        paths = {n: os.path.join(d, n) for n in ("reply.der", "env.der", "certs.der", "temp.pem")}
        with open(paths["reply.der"], "wb") as f:
            f.write(reply)
        with open(paths["temp.pem"], "wb") as f:
            f.write(temp_key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                           serialization.NoEncryption()))
        subprocess.run(["openssl", "cms", "-verify", "-noverify", "-binary", "-inform", "DER", "-in",
                        paths["reply.der"], "-out", paths["env.der"]], check=True, capture_output=True)
        subprocess.run(["openssl", "cms", "-decrypt", "-binary", "-inform", "DER", "-in", paths["env.der"],
                        "-inkey", paths["temp.pem"], "-out", paths["certs.der"]], check=True, capture_output=True)
        with open(paths["certs.der"], "rb") as f:
            certs = pkcs7.load_der_pkcs7_certificates(f.read())
    assert certs[0].public_key().public_numbers() == device.public_key().public_numbers()
    print("self-test passed")
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ca-dir")
    ap.add_argument("--record")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--knob", action="append", default=[])
    ap.add_argument("--self-test", action="store_true")
    args = ap.parse_args()
    if args.self_test:
        return self_test()
    if not args.ca_dir:
        ap.error("--ca-dir is required")
    knobs = {}
    for kv in args.knob:
        name, _, value = kv.partition("=")
        knobs[name] = value
    ca_key, ca_cert, key_path, cert_path = load_or_make_ca(args.ca_dir)
    responder = Responder(ca_key, ca_cert, args.record, knobs)
    server = QuietServer(("127.0.0.1", args.port), make_handler(responder))
    server.daemon_threads = True
    print(json.dumps({"port": server.server_address[1], "ca_cert": cert_path, "ca_key": key_path}), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
