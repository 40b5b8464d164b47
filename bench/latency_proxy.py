#!/usr/bin/env python3
"""latency_proxy.py PORT TARGET_PORT RTT_MS: relays every TCP connection made
to 127.0.0.1:PORT to 127.0.0.1:TARGET_PORT, each way delayed by half a round
trip, and a connection's first bytes towards the target by one round trip
more, as the TCP handshake would cost them. Delays overlap: a piece leaves
half a round trip after it came (never before the piece ahead of it), so the
link adds latency and takes nothing from its bandwidth.
"""

import asyncio
import sys

port, target, rtt = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]) / 1000.0
PIECE = 64 * 1024


async def pump(reader, writer, first_delay):
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    sender = asyncio.create_task(deliver())
    extra, last = first_delay, 0.0
    try:
        while True:
            data = await reader.read(PIECE)
            last = max(last, loop.time() + rtt / 2 + extra)
            extra = 0.0
            await queue.put((last, data or None))
            if not data:
                break
        await sender
    except (ConnectionError, OSError):
        sender.cancel()


async def relay(client_reader, client_writer):
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target)
    except OSError:
        client_writer.close()
        return
    try:
        await asyncio.gather(pump(client_reader, server_writer, rtt),
                             pump(server_reader, client_writer, 0.0))
    finally:
        for writer in (client_writer, server_writer):
            writer.close()


async def main():
    server = await asyncio.start_server(relay, "127.0.0.1", port)
    async with server:
        await server.serve_forever()


asyncio.run(main())
