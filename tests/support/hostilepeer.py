#!/usr/bin/env python3
"""The tests' hostile HTTP peer, on 127.0.0.1 only, in a process of its own so that what
it buffers never counts against the test's memory.

  hostilepeer.py serve MODE --port-file FILE
      An HTTP server whose answer to every request is MODE:
        chunked   a 200 with a chunked body that never ends
        trickle   a 200 whose 400 blanks and JSON come one byte a second
        headers   a 200 whose header line never ends
      It writes its port to FILE and runs until it is killed or FILE is removed (a test
      under Wine cannot kill a host process).

  hostilepeer.py flood PORT MODE
      Floods a listener on 127.0.0.1:PORT, then prints one line "cut BYTES" (what it sent
      before the listener closed every connection) or "held BYTES" (its own limit came
      first) and exits:
        stream    one connection: "GET /?x=" and then an endless query
        many      64 connections each holding half a request line
"""
import os
import socket
import sys
import threading
import time

SEND_LIMIT = 256 * 1024 * 1024  # a listener that takes this much takes anything
TIME_LIMIT = 60


def serve(mode, port_file):
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.getsockname()[1]))
    os.replace(port_file + ".tmp", port_file)

    def answer(conn):
        try:
            request = b""
            while b"\r\n\r\n" not in request:
                more = conn.recv(65536)
                if not more:
                    return
                request += more
            started = time.monotonic()
            if mode == "chunked":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                             b"Transfer-Encoding: chunked\r\n\r\n")
                chunk = b"10000\r\n" + b" " * 0x10000 + b"\r\n"
                while time.monotonic() - started < TIME_LIMIT:
                    conn.sendall(chunk)
            elif mode == "trickle":
                body = b" " * 400 + b'{"access_token":"slow","token_type":"Bearer"}'
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                             b"Content-Length: %d\r\n\r\n" % len(body))
                for byte in body:
                    conn.sendall(bytes([byte]))
                    time.sleep(1)
            elif mode == "headers":
                conn.sendall(b"HTTP/1.1 200 OK\r\nX-Padding: ")
                while time.monotonic() - started < TIME_LIMIT:
                    conn.sendall(b"a" * 65536)
        except OSError:
            pass
        finally:
            conn.close()

    def end_with_port_file():
        while os.path.exists(port_file):
            time.sleep(0.2)
        os._exit(0)

    threading.Thread(target=end_with_port_file, daemon=True).start()
    while True:
        conn, _ = server.accept()
        threading.Thread(target=answer, args=(conn,), daemon=True).start()


def flood(port, mode):
    started = time.monotonic()
    sent = 0
    if mode == "stream":
        conn = socket.create_connection(("127.0.0.1", port))
        conn.settimeout(TIME_LIMIT)
        try:
            conn.sendall(b"GET /?x=")
            block = b"a" * 65536
            while sent < SEND_LIMIT and time.monotonic() - started < TIME_LIMIT:
                conn.sendall(block)
                sent += len(block)
        except socket.timeout:
            pass
        except OSError:
            print("cut", sent, flush=True)
            return
        print("held", sent, flush=True)
        return
    conns = []
    for _ in range(64):
        try:
            conn = socket.create_connection(("127.0.0.1", port))
            conn.sendall(b"GET /?state=")
            sent += 12
            conns.append(conn)
        except OSError:
            pass
    # Each connection waits to be closed: recv() returns b"" or fails.
    for conn in conns:
        conn.settimeout(max(0.1, TIME_LIMIT - (time.monotonic() - started)))
        try:
            while conn.recv(4096):
                pass
        except socket.timeout:
            print("held", sent, flush=True)
            return
        except OSError:
            pass
    print("cut", sent, flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve(sys.argv[2], sys.argv[4])
    else:
        flood(int(sys.argv[2]), sys.argv[3])
