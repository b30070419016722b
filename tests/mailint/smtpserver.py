#!/usr/bin/python3
"""A real SMTP server for the integration tests: aiosmtpd on 127.0.0.1.

It listens on a port the system picks, writes that port to --port-file once it
accepts connections, and stores every accepted message in --spool as NNNN.eml
(the bytes that arrived after DATA, dot-unstuffed, without the final ".") with
NNNN.json beside it (envelope sender, recipients, the login used). Both files
appear atomically, the .json last, so a reader that sees it sees the message too.

AUTH PLAIN and LOGIN are offered without TLS because the peer is on loopback.
Recipients whose address starts with "refused" are refused with 550. With
--size-limit the server offers SIZE and refuses larger mails at MAIL FROM. Every
QUIT adds a line to --spool/quits.
The server ends when its standard input closes, so a test that crashes does not
leave it behind.
"""

import argparse
import asyncio
import json
import os
import signal
import logging
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class SpoolHandler:
    def __init__(self, spool):
        self.spool = spool
        self.count = 0

    def _write(self, name, data):
        tmp = os.path.join(self.spool, name + ".part")
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, os.path.join(self.spool, name))

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        # Lets the tests meet a refused recipient.
        if address.startswith("refused"):
            return "550 5.1.1 <%s>: no such user" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_QUIT(self, server, session, envelope):
        with open(os.path.join(self.spool, "quits"), "a") as f:
            f.write("QUIT\n")
        return "221 Bye"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        stem = "%04d" % self.count
        login = session.auth_data if session.authenticated else None
        if isinstance(login, (bytes, bytearray)):
            login = login.decode("utf-8", "replace")
        meta = {
            "mail_from": envelope.mail_from,
            "mail_options": list(envelope.mail_options),
            "rcpt_tos": list(envelope.rcpt_tos),
            "login": login,
            "helo": session.host_name,
        }
        self._write(stem + ".eml", envelope.original_content)
        self._write(stem + ".json", json.dumps(meta).encode("utf-8"))
        return "250 OK stored as " + stem


def make_authenticator(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (mechanism in ("PLAIN", "LOGIN")
              and isinstance(auth_data, LoginPassword)
              and auth_data.login == user.encode()
              and auth_data.password == password.encode())
        if not ok:
            # Not handled here: the server answers 535 itself.
            return AuthResult(success=False, handled=False)
        return AuthResult(success=True, auth_data=auth_data.login)
    return authenticate


async def serve(args):
    loop = asyncio.get_running_loop()
    handler = SpoolHandler(args.spool)
    auth = make_authenticator(args.user, args.password)

    def factory():
        return SMTP(handler,
                    hostname="mailint.test",
                    data_size_limit=args.size_limit,
                    auth_require_tls=False,
                    auth_exclude_mechanism=["CRAM-MD5"],
                    authenticator=auth,
                    loop=loop)

    server = await loop.create_server(factory, host="127.0.0.1", port=0)
    port = server.sockets[0].getsockname()[1]
    tmp = args.port_file + ".part"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.replace(tmp, args.port_file)

    stop = loop.create_future()

    def finish():
        if not stop.done():
            stop.set_result(None)

    loop.add_signal_handler(signal.SIGTERM, finish)
    loop.add_signal_handler(signal.SIGINT, finish)

    def stdin_readable():
        if not os.read(sys.stdin.fileno(), 4096):
            loop.remove_reader(sys.stdin.fileno())
            finish()

    if not args.ignore_stdin:
        loop.add_reader(sys.stdin.fileno(), stdin_readable)

    await stop
    server.close()
    await server.wait_closed()


def main():
    # aiosmtpd logs a warning about its own use of a deprecated field on every login.
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--spool", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--size-limit", type=int, default=None,
                        help="offer SIZE with this limit in bytes")
    parser.add_argument("--ignore-stdin", action="store_true",
                        help="run until SIGTERM even when standard input closes")
    args = parser.parse_args()
    os.makedirs(args.spool, exist_ok=True)
    asyncio.run(serve(args))


if __name__ == "__main__":
    main()
