"""A relay that puts a distance between a client and a server on loopback.

Usage: delay_relay.py --ports PORTS --delay MILLISECONDS
                      [--listen 127.0.0.2] [--target 127.0.0.1] [--bytes-log PATH]
                      [--command-log PATH]

Listens on LISTEN at each port of PORTS ("2121,30000-30015": the control
port and the passive data ports of an FTP server, or the one port of an SSH
server) and forwards every connection to the same port of TARGET. Every
chunk is held DELAY ms in each direction, order kept: latency, not
bandwidth (a chunk that arrives while others wait is not held longer). A
close is passed on after the data before it. Nothing is parsed, so FTP,
FTPS and SFTP pass alike; an FTP client must take the data port from EPSV,
or ignore the address PASV gives (as libcurl does), for its data to come
through here too. With --bytes-log, PATH holds "down=N up=M" (bytes from
the server, bytes to it, over every connection so far), rewritten as each
connection ends. With --command-log, the first word of each line a client
sends to the first port (the FTP commands, never their arguments) is added
to PATH, one a line. Prints "port=<first port>" and "READY" once it listens.
"""

import argparse
import asyncio
import os
import sys
import time


def ports_of(text):
    ports = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        ports.extend(range(int(first), int(last or first) + 1))
    return ports


COUNTS = {"down": 0, "up": 0}


def note_counts(path):
    if path:
        with open(path + ".new", "w") as out:
            out.write("down=%d up=%d\n" % (COUNTS["down"], COUNTS["up"]))
        os.replace(path + ".new", path)


class CommandTap:
    """Notes the first word of each line that passes."""

    def __init__(self, path):
        self.path = path
        self.pending = b""

    def take(self, data):
        self.pending += data
        lines = self.pending.split(b"\n")
        self.pending = lines.pop()
        if lines:
            with open(self.path, "a") as log:
                for line in lines:
                    word = line.strip().split(b" ", 1)[0]
                    log.write(word.decode("ascii", "replace") + "\n")


async def pump(reader, writer, delay, direction, tap=None):
    """Copies reader to writer, each chunk delay seconds after it came."""
    queue = asyncio.Queue()

    async def receive():
        try:
            while True:
                data = await reader.read(65536)
                if tap:
                    tap.take(data)
                COUNTS[direction] += len(data)
                await queue.put((time.monotonic() + delay, data))
                if not data:
                    return
        except (ConnectionError, OSError):
            await queue.put((time.monotonic() + delay, b""))

    async def send():
        try:
            while True:
                due, data = await queue.get()
                wait = due - time.monotonic()
                if wait > 0:
                    await asyncio.sleep(wait)
                if not data:
                    if writer.can_write_eof():
                        writer.write_eof()
                    return
                writer.write(data)
                await writer.drain()
        except (ConnectionError, OSError):
            pass

    await asyncio.gather(receive(), send())


async def relay(client_reader, client_writer, target, port, delay, bytes_log, command_log=None):
    try:
        server_reader, server_writer = await asyncio.open_connection(target, port)
    except OSError:
        client_writer.close()
        return
    try:
        tap = CommandTap(command_log) if command_log else None
        await asyncio.gather(pump(client_reader, server_writer, delay, "up", tap),
                             pump(server_reader, client_writer, delay, "down"))
    finally:
        note_counts(bytes_log)
        for writer in (client_writer, server_writer):
            writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ports", required=True)
    parser.add_argument("--delay", type=float, required=True)
    parser.add_argument("--listen", default="127.0.0.2")
    parser.add_argument("--target", default="127.0.0.1")
    parser.add_argument("--bytes-log")
    parser.add_argument("--command-log")
    args = parser.parse_args()

    delay = args.delay / 1000.0
    ports = ports_of(args.ports)
    servers = []
    for port in ports:
        def handler(r, w, port=port):
            commands = args.command_log if port == ports[0] else None
            return relay(r, w, args.target, port, delay, args.bytes_log, commands)
        servers.append(await asyncio.start_server(handler, args.listen, port))
    sys.stdout.write("port=%d\nREADY\n" % ports[0])
    sys.stdout.flush()
    await asyncio.gather(*(server.serve_forever() for server in servers))


if __name__ == "__main__":
    asyncio.run(main())
