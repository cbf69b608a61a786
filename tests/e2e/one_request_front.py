#!/usr/bin/env python3
"""A TLS front on 127.0.0.1 for a plain HTTP server, one request per connection: each answer goes
out with "Connection: close" and the connection is closed after it, so that a client connects
again for its next request. Each connection's handshake is a line of the log: "resumed" when the
client resumed an earlier TLS session, "full" otherwise.

  one_request_front.py --target PORT --cert FILE --key FILE --log FILE

Prints "listening on 127.0.0.1:<port>" once it accepts connections; runs until killed.
"""
import argparse
import socket
import ssl
import threading

LIMIT = 64 << 20  # no request or answer of the tests comes near this


def read_head(conn, data):
    """Reads until the end of a header block; returns (head, rest) or (None, data) at its end."""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(65536)
        if not piece or len(data) > LIMIT:
            return None, data
        data += piece
    head, _, rest = data.partition(b"\r\n\r\n")
    return head, rest


def closing(head):
    """The header block with its Connection header replaced by "Connection: close"."""
    lines = [l for l in head.split(b"\r\n") if not l.lower().startswith(b"connection:")]
    return b"\r\n".join(lines + [b"Connection: close"]) + b"\r\n\r\n"


def serve(conn, target, log, lock):
    try:
        conn.do_handshake()
        with lock:
            log.write("resumed\n" if conn.session_reused else "full\n")
            log.flush()
        head, rest = read_head(conn, b"")
        if head is None:
            return
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        while len(rest) < length:
            piece = conn.recv(65536)
            if not piece:
                return
            rest += piece
        with socket.create_connection(("127.0.0.1", target)) as backend:
            backend.sendall(closing(head) + rest)
            answer = b""
            while True:
                piece = backend.recv(65536)
                if not piece:
                    break
                answer += piece
        answer_head, end, body = answer.partition(b"\r\n\r\n")
        if end:
            conn.sendall(closing(answer_head) + body)
    except (OSError, ValueError, ssl.SSLError):
        pass
    finally:
        conn.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--target", type=int, required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--log", required=True)
    args = p.parse_args()
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(args.cert, args.key)
    listener = socket.create_server(("127.0.0.1", 0))
    log = open(args.log, "a", encoding="ascii")
    lock = threading.Lock()
    print(f"listening on 127.0.0.1:{listener.getsockname()[1]}", flush=True)
    while True:
        raw, _ = listener.accept()
        conn = tls.wrap_socket(raw, server_side=True, do_handshake_on_connect=False)
        threading.Thread(target=serve, args=(conn, args.target, log, lock), daemon=True).start()


if __name__ == "__main__":
    main()
