#!/usr/bin/env python3
"""Writes the ML-DSA verification vectors mldsa44.txt, mldsa65.txt and mldsa87.txt beside itself.

Keys and signatures come from the Python `cryptography` package (48 or later, whose ML-DSA is
OpenSSL's), an implementation independent of ours. Every case is checked with it before it is
written: "accept" cases verify, "reject" cases are refused. Signing is randomised (hedged), so a
new run writes different signatures; the committed files are one such run.

Reject cases here are the subtle ones, where a signature is altered without breaking the
challenge: a second encoding of the same hint (non-zero padding, indices out of order), hint
counts out of bounds, a response coefficient at its bound, the wrong context or message. The C++
tests add bit flips, truncation and the wrong parameter set on top of the accept cases.

File format: cases separated by blank lines, one "key = value" per line, byte strings in hex.
    name, seed (key-generation seed), pk (encoded public key), spki (its DER
    SubjectPublicKeyInfo), msg, ctx (context string), sig, expect (accept or reject)

Run: python3 make_vectors.py
"""

import hashlib
import os
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import mldsa

HERE = os.path.dirname(os.path.abspath(__file__))

# name, key class, k, l, gamma1 bits, omega, c_tilde bytes, beta
SETS = [
    ("mldsa44", mldsa.MLDSA44PrivateKey, 4, 4, 18, 80, 32, 78),
    ("mldsa65", mldsa.MLDSA65PrivateKey, 6, 5, 20, 55, 48, 196),
    ("mldsa87", mldsa.MLDSA87PrivateKey, 8, 7, 20, 75, 64, 120),
]


def det_bytes(label, n):
    """Reproducible filler bytes (messages, contexts, seeds), so the inputs stay the same."""
    out = b""
    counter = 0
    while len(out) < n:
        out += hashlib.sha256(f"{label}/{counter}".encode()).digest()
        counter += 1
    return out[:n]


def verifies(pk, sig, msg, ctx):
    try:
        pk.verify(sig, msg, ctx if ctx else None)
        return True
    except InvalidSignature:
        return False


def hint_layout(sig, k, omega):
    """The hint part of a signature: its start offset and the k running totals."""
    start = len(sig) - (omega + k)
    totals = list(sig[start + omega:])
    return start, totals


def negative_cases(set_name, sig, k, l, gamma1_bits, omega, ctilde, beta):
    """Altered copies of a valid signature, each with a name."""
    out = []
    start, totals = hint_layout(sig, k, omega)
    used = totals[-1]

    # Non-zero byte in an unused index slot: decodes to the same hint unless refused.
    if used < omega:
        s = bytearray(sig)
        s[start + omega - 1] = 1
        out.append(("hint padding not zero", bytes(s)))

    # Two indices of one polynomial swapped: the same set of positions, out of order.
    prev = 0
    for i, total in enumerate(totals):
        if total - prev >= 2:
            s = bytearray(sig)
            a, b = start + prev, start + prev + 1
            s[a], s[b] = s[b], s[a]
            out.append((f"hint indices out of order in polynomial {i}", bytes(s)))
            break
        prev = total

    # Repeated index (a duplicate instead of the next one).
    prev = 0
    for i, total in enumerate(totals):
        if total - prev >= 2:
            s = bytearray(sig)
            s[start + prev + 1] = s[start + prev]
            out.append((f"hint index repeated in polynomial {i}", bytes(s)))
            break
        prev = total

    # A running total above omega.
    s = bytearray(sig)
    s[start + omega + k - 1] = omega + 1
    out.append(("hint total above omega", bytes(s)))

    # Running totals that decrease.
    if totals[0] > 0:
        s = bytearray(sig)
        s[start + omega] = totals[0]
        s[start + omega + 1] = totals[0] - 1
        out.append(("hint totals decrease", bytes(s)))

    # First response coefficient packed as 0, i.e. z = gamma1: at the bound, must be refused.
    s = bytearray(sig)
    s[ctilde] = 0
    s[ctilde + 1] = 0
    s[ctilde + 2] &= 0xFF << (gamma1_bits - 16) & 0xFF
    out.append(("response coefficient at gamma1", bytes(s)))

    # Last response coefficient packed as all ones, i.e. z = gamma1 - (2^bits - 1) < -gamma1.
    s = bytearray(sig)
    z_end = ctilde + l * 32 * gamma1_bits
    s[z_end - 1] |= 0xFF
    s[z_end - 2] |= 0xFF
    out.append(("response coefficient below -gamma1", bytes(s)))

    # Response coefficients exactly at the bound gamma1 - beta and -(gamma1 - beta); packed as
    # gamma1 - z in the first coefficient's bits.
    for label, packed in [("response coefficient at gamma1 - beta", beta),
                          ("response coefficient at -(gamma1 - beta)", 2 * (1 << (gamma1_bits - 1)) - beta)]:
        s = bytearray(sig)
        mask = (1 << gamma1_bits) - 1
        word = int.from_bytes(s[ctilde:ctilde + 3], "little")
        word = (word & ~mask) | packed
        s[ctilde:ctilde + 3] = word.to_bytes(3, "little")
        out.append((label, bytes(s)))

    # Challenge hash altered.
    s = bytearray(sig)
    s[0] ^= 0x01
    out.append(("challenge bit flipped", bytes(s)))
    return out


def write_case(f, fields):
    for key, value in fields:
        if isinstance(value, bytes):
            value = value.hex()
        f.write(f"{key} = {value}\n")
    f.write("\n")


def main():
    for set_name, cls, k, l, gamma1_bits, omega, ctilde, beta in SETS:
        path = os.path.join(HERE, f"{set_name}.txt")
        count = 0
        with open(path, "w") as f:
            f.write(f"# ML-DSA {set_name[5:]} verification vectors, made by make_vectors.py with\n")
            f.write("# the Python cryptography package (OpenSSL's ML-DSA). Pure ML-DSA.\n\n")
            messages = [
                ("empty message", b"", b""),
                ("short message", b"abc", b""),
                ("long message", det_bytes(f"{set_name}/long", 3000), b""),
                ("message with context", b"tarnu proof of possession", b"tarnu"),
                ("255-byte context", det_bytes(f"{set_name}/msg", 77), det_bytes(f"{set_name}/ctx", 255)),
            ]
            for key_no in range(3):
                seed = det_bytes(f"{set_name}/seed/{key_no}", 32)
                sk = cls.from_seed_bytes(seed)
                pk = sk.public_key()
                pk_raw = pk.public_bytes_raw()
                spki = pk.public_bytes(serialization.Encoding.DER,
                                       serialization.PublicFormat.SubjectPublicKeyInfo)
                # All messages on the first key; one per further key.
                chosen = messages if key_no == 0 else messages[key_no:key_no + 1]
                for label, msg, ctx in chosen:
                    sig = sk.sign(msg, ctx if ctx else None)
                    assert verifies(pk, sig, msg, ctx), label
                    base = [("seed", seed), ("pk", pk_raw), ("spki", spki), ("msg", msg),
                            ("ctx", ctx), ("sig", sig)]
                    write_case(f, [("name", f"key {key_no}, {label}")] + base + [("expect", "accept")])
                    count += 1
                    if key_no != 0 or label != "short message":
                        continue
                    for neg_label, bad in negative_cases(set_name, sig, k, l, gamma1_bits, omega, ctilde, beta):
                        assert len(bad) == len(sig)
                        assert not verifies(pk, bad, msg, ctx), neg_label
                        fields = [("name", f"key {key_no}, {neg_label}"), ("seed", seed), ("pk", pk_raw),
                                  ("spki", spki), ("msg", msg), ("ctx", ctx), ("sig", bad),
                                  ("expect", "reject")]
                        write_case(f, fields)
                        count += 1
                    # The right signature over another message, and under another context.
                    for neg_label, m2, c2 in [("other message", b"abd", b""),
                                              ("unexpected context", msg, b"tarnu")]:
                        assert not verifies(pk, sig, m2, c2), neg_label
                        write_case(f, [("name", f"key {key_no}, {neg_label}"), ("seed", seed),
                                       ("pk", pk_raw), ("spki", spki), ("msg", m2), ("ctx", c2),
                                       ("sig", sig), ("expect", "reject")])
                        count += 1
            # A signature in which some polynomial after the first has no hint. Lowering its running
            # total below the previous one decodes to the very same hint unless decreasing totals
            # are refused, so only that check stands between it and a second valid signature.
            # ML-DSA-44 spreads its hints so that this practically never happens (none in 200000
            # signatures), so the search is bounded and the case left out when nothing turns up.
            sk = cls.from_seed_bytes(det_bytes(f"{set_name}/seed/0", 32))
            pk = sk.public_key()
            empty = []
            for n in range(20000):
                msg = f"empty hint polynomial search {n}".encode()
                sig = sk.sign(msg)
                start, totals = hint_layout(sig, k, omega)
                empty = [i for i in range(1, k) if totals[i] == totals[i - 1] and totals[i - 1] > 0]
                if empty:
                    break
            if not empty:
                print(f"{set_name}: no signature with an empty hint polynomial found", file=sys.stderr)
                print(f"{path}: {count} cases", file=sys.stderr)
                continue
            i = empty[0]
            bad = bytearray(sig)
            bad[start + omega + i] = totals[i - 1] - 1
            bad = bytes(bad)
            assert not verifies(pk, bad, msg, b"")
            pk_raw = pk.public_bytes_raw()
            spki = pk.public_bytes(serialization.Encoding.DER,
                                   serialization.PublicFormat.SubjectPublicKeyInfo)
            base = [("seed", det_bytes(f"{set_name}/seed/0", 32)), ("pk", pk_raw), ("spki", spki),
                    ("msg", msg), ("ctx", b"")]
            write_case(f, [("name", f"key 0, polynomial {i} without hints")] + base +
                       [("sig", sig), ("expect", "accept")])
            write_case(f, [("name", f"key 0, hint total of polynomial {i} below the previous")] + base +
                       [("sig", bad), ("expect", "reject")])
            count += 2
        print(f"{path}: {count} cases", file=sys.stderr)


if __name__ == "__main__":
    main()
