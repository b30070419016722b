#!/usr/bin/python3
"""Reads messages the way a strict modern mail reader would and reports them as JSON.

  readmessages.py FILE...      one JSON object per message, in a list
  readmessages.py --gb2312     the BMP code points that GB2312 and GB18030 encode alike

Each message is parsed with Python's email package under the default policy, which
decodes RFC 2047 words and RFC 2231 parameters and records a defect for anything it had
to guess at. Every encoded word is also decoded on its own, strictly, so a word that
splits a character shows up even where the parser would paper over it.
"""

import base64
import email
import email.header
import email.policy
import json
import re
import sys

ENCODED_WORD = re.compile(rb"=\?([^?\s]+)\?([BbQq])\?([^?\s]*)\?=")


def defect_names(defects):
    return [type(d).__name__ + ": " + str(d) for d in defects]


def broken_encoded_words(raw_header_block):
    broken = []
    for m in ENCODED_WORD.finditer(raw_header_block):
        charset, kind, text = (g.decode("ascii") for g in m.groups())
        try:
            data = base64.b64decode(text, validate=True) if kind in "Bb" else None
            if data is not None:
                data.decode(charset, "strict")
        except Exception as e:  # noqa: BLE001 - any failure is the finding
            broken.append(m.group(0).decode("ascii") + ": " + str(e))
    return broken


def legacy_phrase(value):
    """The display name as an RFC 2047 decoder reads it (whitespace between adjacent
    encoded words dropped), for names long enough to need several words."""
    raw = str(value)
    if "<" in raw:
        raw = raw[: raw.rindex("<")]
    return str(email.header.make_header(email.header.decode_header(raw))).strip()


def describe_part(part):
    payload = part.get_payload(decode=True)
    out = {
        "content_type": part.get_content_type(),
        "charset": part.get_param("charset"),
        "cte": part.get("Content-Transfer-Encoding"),
        "filename": part.get_filename(),
        "name": part.get_param("name"),
        "defects": defect_names(part.defects),
        "header_defects": {k: defect_names(v.defects) for k, v in part.items() if v.defects},
        "payload_b64": base64.b64encode(payload or b"").decode("ascii"),
        "text": None,
    }
    if part.get_content_maintype() == "text":
        out["text"] = part.get_content()
    return out


def describe(path):
    with open(path, "rb") as f:
        data = f.read()
    header_block = data.split(b"\r\n\r\n", 1)[0]
    raw_msg = email.message_from_bytes(data, policy=email.policy.compat32)
    msg = email.message_from_bytes(data, policy=email.policy.default)
    out = {
        "defects": defect_names(msg.defects),
        "header_defects": {k: defect_names(v.defects) for k, v in msg.items() if v.defects},
        "headers": {k: str(v) for k, v in msg.items()},
        "broken_encoded_words": broken_encoded_words(data),
        "header_lines": [line.decode("latin-1") for line in header_block.split(b"\r\n")],
        "mailboxes": {},
        "date_utc": None,
        "parts": [],
    }
    for name in ("From", "To", "Sender"):
        if msg.get(name) is None:
            continue
        out["mailboxes"][name] = [
            {"display_name": a.display_name, "addr_spec": a.addr_spec,
             "rfc2047_display_name": legacy_phrase(raw_msg[name])}
            for a in msg[name].addresses
        ]
    if msg.get("Date") is not None and msg["Date"].datetime is not None:
        when = msg["Date"].datetime
        out["date_utc"] = when.timestamp()
        out["date_offset_minutes"] = when.utcoffset().total_seconds() / 60
    if msg.get("Message-ID") is not None:
        out["message_id"] = str(msg["Message-ID"])
    parts = list(msg.iter_parts()) if msg.is_multipart() else [msg]
    out["parts"] = [describe_part(p) for p in parts]
    return out


def gb2312_code_points():
    alike = []
    for cp in range(0x80, 0x10000):
        if 0xD800 <= cp < 0xE000:
            continue
        c = chr(cp)
        try:
            if c.encode("gb2312") == c.encode("gb18030"):
                alike.append(cp)
        except UnicodeEncodeError:
            pass
    return alike


def main():
    if sys.argv[1:] == ["--gb2312"]:
        json.dump(gb2312_code_points(), sys.stdout)
    else:
        json.dump([describe(p) for p in sys.argv[1:]], sys.stdout)


if __name__ == "__main__":
    main()
