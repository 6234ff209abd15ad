"""Raw HTTP/1.1 clients for bench/load_probe_shapes.sh: exact request counts
and streams that hang up, which wrk cannot do.
  probe_client.py chats PORT KEY COUNT CONCURRENCY
  probe_client.py abandon PORT KEY STREAMS AFTER_SECONDS
  probe_client.py hold PORT KEY STREAMS      (reads until the service ends them)
"""
import asyncio
import json
import sys
import time

CHAT = {"model": "google/gemini-2.5-flash", "messages": [{"role": "user", "content": "Say hello in four words"}]}


def request(method, path, key, body=None):
    data = json.dumps(body).encode() if body is not None else b""
    head = (f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {key}\r\n"
            f"Content-Type: application/json\r\nContent-Length: {len(data)}\r\n\r\n")
    return head.encode() + data


async def read_reply(reader):
    """(status, body) of one reply with a Content-Length."""
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value)
    return status, await reader.readexactly(length)


async def chats(port, key, count, concurrency):
    left = [count]
    statuses = {}

    async def worker():
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        payload = request("POST", "/v1/chat/completions", key, CHAT)
        while left[0] > 0:
            left[0] -= 1
            writer.write(payload)
            status, _ = await read_reply(reader)
            statuses[status] = statuses.get(status, 0) + 1
        writer.close()

    started = time.monotonic()
    await asyncio.gather(*(worker() for _ in range(concurrency)))
    took = time.monotonic() - started
    print(f"chats sent {count} at c={concurrency} in {took:.1f} s; answers by status {dict(sorted(statuses.items()))}")


async def open_stream(port, key):
    reader, writer = await asyncio.open_connection("127.0.0.1", port, limit=1 << 20)
    writer.write(request("POST", "/v1/chat/completions", key, dict(CHAT, stream=True)))
    await reader.readuntil(b"\r\n\r\n")
    return reader, writer


async def keyed_reads(port, key, stop):
    """A keyed user listing their keys every 0.2 s until `stop` is set: (answers,
    refusals, slowest ms, monotonic time of the last refusal or None)."""
    ok = busy = 0
    slowest = 0.0
    last_refusal = None
    while not stop.is_set():
        started = time.monotonic()
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
            writer.write(request("GET", "/api/keys", key))
            status, _ = await asyncio.wait_for(read_reply(reader), 30)
            writer.close()
        except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError):
            status = 0
        if status == 200:
            ok += 1
        else:
            busy += 1
            last_refusal = time.monotonic()
        slowest = max(slowest, (time.monotonic() - started) * 1000)
        await asyncio.sleep(0.2)
    return ok, busy, slowest, last_refusal


async def abandon(port, key, streams, after):
    async def one():
        reader, writer = await open_stream(port, key)
        end = time.monotonic() + after
        while time.monotonic() < end:
            try:
                await asyncio.wait_for(reader.read(65536), max(0.01, end - time.monotonic()))
            except asyncio.TimeoutError:
                break
        writer.transport.abort()

    stop = asyncio.Event()
    reads = asyncio.create_task(keyed_reads(port, key, stop))
    await asyncio.gather(*(one() for _ in range(streams)))
    gone = time.monotonic()
    await asyncio.sleep(20)
    stop.set()
    ok, busy, slowest, last_refusal = await reads
    back = "never refused" if last_refusal is None else f"last refused {last_refusal - gone:+.1f} s from the hang-ups"
    print(f"{streams} streams abandoned after {after} s; key list during and 20 s after: "
          f"{ok} answered, {busy} refused or timed out, slowest {slowest:.0f} ms, {back}")


async def hold(port, key, streams):
    """Reads until the service ends the streams; says "streaming" once every one has sent words."""
    started = asyncio.Barrier(streams + 1)

    async def one():
        reader, writer = await open_stream(port, key)
        await reader.read(65536)
        await started.wait()
        while await reader.read(65536):
            pass

    async def announce():
        await started.wait()
        print("streaming", flush=True)

    await asyncio.gather(announce(), *(one() for _ in range(streams)), return_exceptions=True)


def main():
    mode, port, key = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    args = [float(a) if "." in a else int(a) for a in sys.argv[4:]]
    asyncio.run({"chats": chats, "abandon": abandon, "hold": hold}[mode](port, key, *args))


if __name__ == "__main__":
    main()
