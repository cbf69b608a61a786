#!/usr/bin/env python3
"""A TCP proxy on 127.0.0.1 that delays every byte, in each direction, by a set time: a network
with that much latency between the client and the server behind it.

  delay_proxy.py --target PORT [--delay-ms 25] [--tls-cert FILE --tls-key FILE]

Prints "listening on 127.0.0.1:<port>" once it accepts connections, and counts the connections
it accepted on standard error when it stops (SIGTERM). A connection is accepted at once, so its
first bytes from the client wait a round trip more, as they would behind a TCP handshake. With a certificate and its key, TLS ends
inside the proxy, behind the delay (the handshake pays the latency like the rest), and the
server behind it is spoken to in plain HTTP.
"""
import argparse
import asyncio
import os
import signal
import ssl
import sys
import time

CHUNK = 256 * 1024


async def pipe(reader, writer, delay, first=0.0):
    """Copies reader to writer, each piece leaving `delay` seconds after it arrived (the first one
    `first` seconds later still)."""
    queue = asyncio.Queue()

    async def send():
        while True:
            due, data = await queue.get()
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                try:
                    writer.write_eof()
                except (OSError, RuntimeError, NotImplementedError):
                    pass
                return
            writer.write(data)
            await writer.drain()

    sender = asyncio.ensure_future(send())
    try:
        while True:
            data = await reader.read(CHUNK)
            queue.put_nowait((time.monotonic() + delay + first, data or None))
            first = 0.0
            if not data:
                break
        await sender
    except (OSError, asyncio.IncompleteReadError, ConnectionError, asyncio.CancelledError):
        sender.cancel()


async def relay(client_reader, client_writer, open_server, delay):
    try:
        server_reader, server_writer = await open_server()
    except OSError:
        client_writer.close()
        return
    try:
        await asyncio.gather(
            # The proxy takes the connection at once; on a real network the client would have
            # waited a round trip for it before sending its first byte.
            pipe(client_reader, server_writer, delay, 2 * delay),
            pipe(server_reader, client_writer, delay),
            return_exceptions=True,
        )
    finally:
        for w in (client_writer, server_writer):
            w.close()


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--target", type=int, required=True)
    p.add_argument("--delay-ms", type=float, default=25.0)
    p.add_argument("--tls-cert")
    p.add_argument("--tls-key")
    args = p.parse_args()
    delay = args.delay_ms / 1000.0
    accepted = 0

    def connect_to(port):
        return lambda: asyncio.open_connection("127.0.0.1", port)

    target = connect_to(args.target)
    if args.tls_cert:
        # TLS ends here, without delay of its own, in front of the plain server.
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.tls_cert, args.tls_key)
        plain = target
        terminator = await asyncio.start_server(
            lambda r, w: relay(r, w, plain, 0.0), "127.0.0.1", 0, ssl=tls)
        target = connect_to(terminator.sockets[0].getsockname()[1])

    def on_client(r, w):
        nonlocal accepted
        accepted += 1
        return relay(r, w, target, delay)

    server = await asyncio.start_server(on_client, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    print(f"listening on 127.0.0.1:{port}", flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)
    await stop.wait()
    print(f"accepted {accepted} connections", file=sys.stderr, flush=True)
    os._exit(0)  # the relays still open end with the process


if __name__ == "__main__":
    asyncio.run(main())
