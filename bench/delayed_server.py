#!/usr/bin/env python3
"""HTTP/1.1 server on 127.0.0.1 for the download benchmarks (one asyncio loop, keep-alive).

GET /f/<n>  answers after a delay (default 50 ms) with a body of --size bytes.
GET /big    answers at once with --big bytes, streamed in 1 MiB pieces.
Anything else is a 404. Prints the port on the first line of standard output once it listens.
"""
import argparse
import asyncio
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--delay-ms", type=float, default=50)
    ap.add_argument("--size", type=int, default=200 * 1024)
    ap.add_argument("--big", type=int, default=300 * 1024 * 1024)
    args = ap.parse_args()
    body = (bytes(range(256)) * (args.size // 256 + 1))[: args.size]
    piece = b"\0" * (1024 * 1024)

    def head(status, length):
        return f"HTTP/1.1 {status}\r\nContent-Length: {length}\r\n\r\n".encode()

    async def serve(reader, writer):
        try:
            while True:
                request = await reader.readuntil(b"\r\n\r\n")
                path = request.split(b" ", 2)[1]
                if path.startswith(b"/f/"):
                    await asyncio.sleep(args.delay_ms / 1000)
                    writer.write(head("200 OK", len(body)) + body)
                elif path == b"/big":
                    writer.write(head("200 OK", args.big))
                    left = args.big
                    while left > 0:
                        n = min(left, len(piece))
                        writer.write(piece if n == len(piece) else piece[:n])
                        left -= n
                        await writer.drain()
                else:
                    writer.write(head("404 Not Found", 0))
                await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        finally:
            writer.close()

    async def run():
        server = await asyncio.start_server(serve, "127.0.0.1", 0, backlog=1024)
        print(server.sockets[0].getsockname()[1], flush=True)
        sys.stdout.close()
        async with server:
            await server.serve_forever()

    asyncio.run(run())


if __name__ == "__main__":
    main()
