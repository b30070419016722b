#!/usr/bin/python3
"""Describes a stored message as JSON, the way a mail reader would see it.

The message is parsed with Python's email package. Texts that may hold 8-bit
bytes (header values, the text part) are given as base64 of their exact bytes,
so the test can compare them with what it meant to send; attachments are given
by their decoded length and SHA-256. The same message read under the default
policy gives the headers as a reader shows them (RFC 2047 and RFC 2231 decoded)
and every defect that policy finds in them.
"""

import base64
import email
import email.policy
import email.utils
import hashlib
import json
import sys
from datetime import datetime, timezone


def raw(text):
    """The bytes behind a str that the parser decoded with surrogateescape."""
    if text is None:
        return None
    if isinstance(text, bytes):
        return text
    return str(text).encode("ascii", "surrogateescape")


def b64(data):
    return None if data is None else base64.b64encode(data).decode("ascii")


def header_defects(part):
    return {k: [type(d).__name__ for d in v.defects] for k, v in part.items() if v.defects}


def describe_part(part, modern):
    payload = part.get_payload(decode=True)
    return {
        "header_defects": header_defects(modern),
        "decoded_filename": modern.get_filename(),
        "decoded_name": modern.get_param("name"),
        "content_type": part.get_content_type(),
        "charset": part.get_param("charset"),
        "cte": part.get("Content-Transfer-Encoding"),
        "disposition": part.get_content_disposition(),
        "name": part.get_param("name"),
        "filename": part.get_filename(),
        "size": len(payload),
        "sha256": hashlib.sha256(payload).hexdigest(),
        "payload_b64": b64(payload) if len(payload) <= 65536 else None,
        "defects": [type(d).__name__ for d in part.defects],
    }


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    msg = email.message_from_bytes(data, policy=email.policy.compat32)
    modern = email.message_from_bytes(data, policy=email.policy.default)

    out = {
        "headers": [[k, b64(raw(v))] for k, v in msg.raw_items()],
        "content_type": msg.get_content_type(),
        "charset": msg.get_param("charset"),
        "is_multipart": msg.is_multipart(),
        "defects": [type(d).__name__ for d in msg.defects],
        "decoded_headers": {k: str(v) for k, v in modern.items()},
        "header_defects": header_defects(modern),
        "from_display_name": modern["From"].addresses[0].display_name if modern["From"] else None,
        "date_skew_seconds": None,
        "preamble": msg.preamble,
        "epilogue": msg.epilogue,
        "parts": [],
    }
    date = msg.get("Date")
    if date is not None:
        when = email.utils.parsedate_to_datetime(str(date))
        if when.tzinfo is None:
            when = when.replace(tzinfo=timezone.utc)
        out["date_skew_seconds"] = (datetime.now(timezone.utc) - when).total_seconds()

    if msg.is_multipart():
        out["parts"] = [describe_part(p, m)
                        for p, m in zip(msg.get_payload(), modern.get_payload())]
    else:
        out["parts"] = [describe_part(msg, modern)]
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
