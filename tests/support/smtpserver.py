#!/usr/bin/python3
"""A real SMTP server for the integration tests: aiosmtpd on 127.0.0.1.

It listens on a port the system picks, writes that port to --port-file once it
accepts connections, and stores every accepted message in --spool as NNNN.eml
(the bytes that arrived after DATA, dot-unstuffed, without the final ".") with
NNNN.json beside it (envelope sender, recipients, the login used, whether the
message came over TLS). Both files appear atomically, the .json last, so a
reader that sees it sees the message too.

--tls chooses how the connection is protected:
  none              plain SMTP; AUTH PLAIN and LOGIN are offered without TLS
                    because the peer is on loopback
  starttls          STARTTLS is offered and required before anything but EHLO,
                    NOOP and QUIT; AUTH is offered only after it
  starttls-refused  STARTTLS is offered but answered with 454
  implicit          TLS from the first byte (the port-465 way)
The TLS modes present --cert with --key.

With --record every connection goes through a relay in this process, which
keeps what the client sent (without it the server listens itself, so that a
benchmark does not pay for the relay). When a connection has ended on both
sides, the JSON file conn-NNNN.record appears in the spool (atomically): "raw"
is every byte the client put on the wire (base64), "clear" the same stream as
the SMTP server read it after decryption, as segments {"tls": bool, "data":
base64} in order. Together they show whether anything was said before TLS, and
what.

With --oauth-tokens FILE the server also offers XOAUTH2 and OAUTHBEARER (RFC 7628), or
those named by --oauth-mechanisms, and takes a token only while it is a line of FILE
(read at every login, so a test revokes a token by rewriting the file). A refused token
gets the error challenge (334 and Base64 JSON); the client's answer to it is checked as
the RFC asks (AQ== for OAUTHBEARER, an empty line for XOAUTH2) and then 535 follows.
Every OAuth login adds a JSON line to --spool/oauth-logins: the mechanism, the user, the
token, whether it was taken and the client's answer to the error challenge.

Recipients whose address starts with "refused" are refused with 550, those starting
with "later" for now with 451. With
--size-limit the server offers SIZE and refuses larger mails at MAIL FROM. Every
QUIT adds a line to --spool/quits.
The server ends when its standard input closes, so a test that crashes does not
leave it behind.
"""

import argparse
import asyncio
import base64
import json
import logging
import os
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def write_atomically(folder, name, data):
    tmp = os.path.join(folder, name + ".part")
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, os.path.join(folder, name))


def is_encrypted(transport):
    return transport is not None and transport.get_extra_info("ssl_object") is not None


class SpoolHandler:
    def __init__(self, spool, user, oauth_tokens=None):
        self.spool = spool
        self.count = 0
        self.user = user
        self.oauth_tokens = oauth_tokens

    def valid_tokens(self):
        try:
            with open(self.oauth_tokens, encoding="ascii") as f:
                return {line.strip() for line in f if line.strip()}
        except OSError:
            return set()

    def note_oauth_login(self, entry):
        with open(os.path.join(self.spool, "oauth-logins"), "a") as f:
            f.write(json.dumps(entry) + "\n")

    async def bearer_login(self, server, args, mechanism):
        if len(args) < 2:
            return AuthResult(success=False, handled=False)
        try:
            response = base64.b64decode(args[1], validate=True)
        except ValueError:
            await server.push("501 5.5.2 Can't decode base64")
            return AuthResult(success=False, handled=True)
        if mechanism == "XOAUTH2":
            # user=U ^A auth=Bearer T ^A ^A
            fields = response.split(b"\x01")
            pairs = dict(f.split(b"=", 1) for f in fields if b"=" in f)
            user = pairs.get(b"user", b"")
        else:
            # n,a=U, ^A key=value ^A ... ^A ^A
            header, _, rest = response.partition(b"\x01")
            parts = header.split(b",")
            user = parts[1][2:] if len(parts) > 2 and parts[1].startswith(b"a=") else b""
            user = user.replace(b"=2C", b",").replace(b"=3D", b"=")
            pairs = dict(f.split(b"=", 1) for f in rest.split(b"\x01") if b"=" in f)
        auth = pairs.get(b"auth", b"")
        token = auth[len(b"Bearer "):].decode("ascii", "replace") if auth.startswith(b"Bearer ") else ""
        entry = {"mechanism": mechanism, "user": user.decode("utf-8", "replace"),
                 "token": token,
                 "host": pairs.get(b"host", b"").decode("ascii", "replace"),
                 "port": pairs.get(b"port", b"").decode("ascii", "replace")}
        if user == self.user.encode() and token and token in self.valid_tokens():
            entry["taken"] = True
            self.note_oauth_login(entry)
            return AuthResult(success=True, auth_data="%s (%s)" % (user.decode(), mechanism))
        entry["taken"] = False
        error = json.dumps({"status": "invalid_token", "schemes": "bearer",
                            "scope": "https://mail.example.test/"})
        answer = await server.challenge_auth(error)
        expected = b"\x01" if mechanism == "OAUTHBEARER" else b""
        entry["acknowledgement"] = (base64.b64encode(answer).decode("ascii")
                                    if isinstance(answer, bytes) else None)
        self.note_oauth_login(entry)
        if answer != expected:
            return AuthResult(success=False, handled=False,
                              message="501 5.5.2 The error challenge was answered wrongly")
        return AuthResult(success=False, handled=False,
                          message="535 5.7.8 Username and token not accepted")

    async def auth_XOAUTH2(self, server, args):
        return await self.bearer_login(server, args, "XOAUTH2")

    async def auth_OAUTHBEARER(self, server, args):
        return await self.bearer_login(server, args, "OAUTHBEARER")

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        # Lets the tests meet a refused recipient.
        if address.startswith("refused"):
            return "550 5.1.1 <%s>: no such user" % address
        if address.startswith("later"):
            return "451 4.2.0 <%s>: try again later" % address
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
            "tls": is_encrypted(server.transport),
        }
        write_atomically(self.spool, stem + ".eml", envelope.original_content)
        write_atomically(self.spool, stem + ".json", json.dumps(meta).encode("utf-8"))
        return "250 OK stored as " + stem

    async def handle_exception(self, error):
        # A client that rejects the certificate ends the handshake: expected here, and
        # the connection record shows what it sent. Anything else is worth a line.
        if not isinstance(error.__cause__, (ssl.SSLError, ConnectionError)):
            print("smtpserver: %s: %s" % (type(error).__name__, error), file=sys.stderr)
        return "500 Error: (%s) %s" % (type(error).__name__, error)


class Connection:
    """What one client sent, raw and as the server read it."""

    def __init__(self, number):
        self.number = number
        self.raw = bytearray()
        self.clear = []  # [tls, bytearray]

    def add_clear(self, tls, data):
        if self.clear and self.clear[-1][0] == tls:
            self.clear[-1][1] += data
        else:
            self.clear.append([tls, bytearray(data)])

    def to_json(self):
        return json.dumps({
            "raw": base64.b64encode(self.raw).decode("ascii"),
            "clear": [{"tls": tls, "data": base64.b64encode(data).decode("ascii")}
                      for tls, data in self.clear],
        }).encode("utf-8")


class Connections:
    def __init__(self, spool):
        self.spool = spool
        self.count = 0
        # The relay's local port towards the server names the connection it carries.
        self.by_relay_port = {}

    def new(self):
        self.count += 1
        return Connection(self.count)

    def finish(self, conn, relay_port):
        self.by_relay_port.pop(relay_port, None)
        write_atomically(self.spool, "conn-%04d.record" % conn.number, conn.to_json())


class RecordingSMTP(SMTP):
    def __init__(self, handler, connections, refuse_starttls, **kwargs):
        super().__init__(handler, **kwargs)
        self._connections = connections
        self._refuse_starttls = refuse_starttls

    def data_received(self, data):
        # Before STARTTLS this is what came over the wire; after it, what the TLS layer
        # decrypted.
        peer = self.transport.get_extra_info("peername") if self.transport else None
        conn = self._connections.by_relay_port.get(peer[1]) if peer else None
        if conn is not None:
            conn.add_clear(is_encrypted(self.transport), data)
        super().data_received(data)

    async def smtp_STARTTLS(self, arg):
        if self._refuse_starttls:
            await self.push("454 4.7.0 TLS not available due to temporary reason")
            return
        await super().smtp_STARTTLS(arg)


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


def server_tls_context(args):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    return context


async def relay(connections, inner_port, client_reader, client_writer):
    conn = connections.new()
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", inner_port)
    except OSError:
        client_writer.close()
        return
    relay_port = server_writer.get_extra_info("sockname")[1]
    connections.by_relay_port[relay_port] = conn

    async def pump(reader, writer, record):
        try:
            while True:
                data = await reader.read(65536)
                if not data:
                    break
                if record is not None:
                    record += data
                writer.write(data)
                await writer.drain()
            if writer.can_write_eof():
                writer.write_eof()
        except (ConnectionError, OSError):
            writer.close()

    to_server = asyncio.ensure_future(pump(client_reader, server_writer, conn.raw))
    to_client = asyncio.ensure_future(pump(server_reader, client_writer, None))
    # The record is complete once the server has closed its side: by then it has read
    # everything the client sent. A client that never closes is given up after a while.
    await asyncio.wait([to_client], timeout=120)
    try:
        await asyncio.wait_for(to_server, timeout=5)
    except asyncio.TimeoutError:
        pass
    for writer in (server_writer, client_writer):
        writer.close()
    connections.finish(conn, relay_port)


def quiet_expected_errors(loop, context):
    # A client that rejects the certificate during an implicit-TLS handshake.
    error = context.get("exception")
    if isinstance(error, (ssl.SSLError, ConnectionError)):
        return
    loop.default_exception_handler(context)


async def serve(args):
    loop = asyncio.get_running_loop()
    loop.set_exception_handler(quiet_expected_errors)
    handler = SpoolHandler(args.spool, args.user, args.oauth_tokens)
    excluded = ["CRAM-MD5"]
    offered_oauth = args.oauth_mechanisms.split(",") if args.oauth_tokens else []
    excluded += [m for m in ("XOAUTH2", "OAUTHBEARER") if m not in offered_oauth]
    connections = Connections(args.spool)
    auth = make_authenticator(args.user, args.password)
    tls = None if args.tls == "none" else server_tls_context(args)

    def factory():
        options = dict(hostname="mailint.test",
                       data_size_limit=args.size_limit,
                       auth_require_tls=False,
                       auth_exclude_mechanism=excluded,
                       authenticator=auth,
                       loop=loop)
        if args.tls == "starttls":
            options.update(tls_context=tls, require_starttls=True, auth_require_tls=True)
        elif args.tls == "starttls-refused":
            options.update(tls_context=tls)
        return RecordingSMTP(handler, connections, args.tls == "starttls-refused", **options)

    inner = await loop.create_server(factory, host="127.0.0.1", port=0,
                                     ssl=tls if args.tls == "implicit" else None)
    inner_port = inner.sockets[0].getsockname()[1]
    servers = [inner]
    if args.record:
        outer = await asyncio.start_server(
            lambda r, w: relay(connections, inner_port, r, w), host="127.0.0.1", port=0)
        servers.insert(0, outer)
    port = servers[0].sockets[0].getsockname()[1]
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

    async def end_with_port_file():
        while os.path.exists(args.port_file):
            await asyncio.sleep(0.2)
        finish()

    if not args.ignore_stdin:
        try:
            loop.add_reader(sys.stdin.fileno(), stdin_readable)
        except (PermissionError, ValueError):
            # A Windows test under Wine hands over a standard input that cannot be watched;
            # the test then says it is done by removing the port file (or its folder).
            port_file_watch = asyncio.ensure_future(end_with_port_file())

    await stop
    for server in servers:
        server.close()
        await server.wait_closed()


def main():
    # aiosmtpd logs a warning about its own use of a deprecated field on every login,
    # and one about a server context that does not ask for client certificates.
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--spool", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--size-limit", type=int, default=None,
                        help="offer SIZE with this limit in bytes")
    parser.add_argument("--tls", default="none",
                        choices=["none", "starttls", "starttls-refused", "implicit"])
    parser.add_argument("--cert", help="server certificate (PEM), for the TLS modes")
    parser.add_argument("--key", help="its private key (PEM)")
    parser.add_argument("--record", action="store_true",
                        help="keep what each client sent in conn-NNNN.record")
    parser.add_argument("--oauth-tokens",
                        help="offer XOAUTH2 and OAUTHBEARER; the valid tokens, one a line")
    parser.add_argument("--oauth-mechanisms", default="XOAUTH2,OAUTHBEARER",
                        help="which of the two to offer, comma-separated")
    parser.add_argument("--ignore-stdin", action="store_true",
                        help="run until SIGTERM even when standard input closes")
    args = parser.parse_args()
    if args.tls != "none" and not (args.cert and args.key):
        parser.error("--tls %s needs --cert and --key" % args.tls)
    os.makedirs(args.spool, exist_ok=True)
    asyncio.run(serve(args))


if __name__ == "__main__":
    main()
