"""Raw HTTP/1.1 clients for bench/load_probe_shapes.sh: exact request counts
and streams that hang up, which wrk cannot do.
  probe_client.py chats PORT KEY COUNT CONCURRENCY
  probe_client.py abandon PORT KEY STREAMS AFTER_SECONDS
  probe_client.py hold PORT KEY STREAMS      (reads until the service ends them)
  probe_client.py abandon_watched PORT KEY STREAMS AFTER_SECONDS
                 (as abandon, timing the key list, a chat and /health throughout)
  probe_client.py endless PORT KEY USER UPSTREAM SERVICE_PID CHATS
                 (CHATS chats at once to a custom endpoint that never stops sending)
  probe_client.py hanging_custom PORT KEY CHATS   (a new account's custom endpoint that never answers)
  probe_client.py never_answer PORT               (a provider that reads every request and never answers;
                                                   after SIGUSR1 it answers new ones with a Gemini reply)
  probe_client.py waiting PORT KEY CHATS          (chats held open until the service ends them)
  probe_client.py big_prompts PORT KEY MODEL CALLERS SECONDS MEGABYTES
                 (CALLERS callers posting chats of a prompt of MEGABYTES of words, timing /health throughout)
  probe_client.py long_answers PORT KEY CALLS     (CALLS Messages chats at once, plain then streamed,
                                                   timing /health throughout)
  probe_client.py storm PORT KEY CHATS SECONDS    (CHATS chats at once; replies counted by status and error
                                                   text for SECONDS, /health timed meanwhile)
  probe_client.py unread PORT KEY CALLERS SERVICE_PID SECONDS
                 (CALLERS chats whose callers never read their answer, held SECONDS
                  while the service's resident memory is sampled and /health timed)
"""
import asyncio
import http.client
import json
import os
import resource
import signal
import socket
import sys
import threading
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


async def abandoned_stream(port, key, after):
    """A stream read for AFTER seconds, then dropped with a reset."""
    reader, writer = await open_stream(port, key)
    end = time.monotonic() + after
    while time.monotonic() < end:
        try:
            await asyncio.wait_for(reader.read(65536), max(0.01, end - time.monotonic()))
        except asyncio.TimeoutError:
            break
    writer.transport.abort()


async def abandon(port, key, streams, after):
    stop = asyncio.Event()
    reads = asyncio.create_task(keyed_reads(port, key, stop))
    await asyncio.gather(*(abandoned_stream(port, key, after) for _ in range(streams)))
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


async def timed(port, key, method, path, body=None):
    """(status, milliseconds) of one request on a connection of its own; status 0: no answer in 30 s."""
    started = time.monotonic()
    try:
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        writer.write(request(method, path, key, body))
        status, _ = await asyncio.wait_for(read_reply(reader), 30)
        writer.close()
    except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError):
        status = 0
    return status, (time.monotonic() - started) * 1000


async def watched_reads(port, key, stop):
    """The key list, a chat and /health in turn every 0.2 s until `stop` is set:
    per kind [answered 200, other or none, slowest ms, slower than 1 s]."""
    kinds = {"key list": ("GET", "/api/keys", None), "chat": ("POST", "/v1/chat/completions", CHAT),
             "health": ("GET", "/health", None)}
    seen = {name: [0, 0, 0.0, 0] for name in kinds}
    while not stop.is_set():
        for name, (method, path, body) in kinds.items():
            status, ms = await timed(port, key, method, path, body)
            figures = seen[name]
            figures[0 if status == 200 else 1] += 1
            figures[2] = max(figures[2], ms)
            figures[3] += ms > 1000
        await asyncio.sleep(0.2)
    return seen


async def abandon_watched(port, key, streams, after):
    stop = asyncio.Event()
    reads = asyncio.create_task(watched_reads(port, key, stop))
    results = await asyncio.gather(*(abandoned_stream(port, key, after) for _ in range(streams)),
                                   return_exceptions=True)
    failed = sum(isinstance(r, Exception) for r in results)
    await asyncio.sleep(20)
    stop.set()
    seen = await reads
    print(f"{streams} streams abandoned after {after} s ({failed} did not start); during and 20 s after: " + "; ".join(
        f"{name} {ok} answered, {bad} not, slowest {slowest:.0f} ms, {slow} over 1 s"
        for name, (ok, bad, slowest, slow) in seen.items()))


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


async def endless(port, key, user, upstream, pid, chats):
    """Adds a custom endpoint at UPSTREAM and sends CHATS chats to it at once,
    sampling the service's resident memory; past 2 GB the service is killed so
    that the machine is not."""
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    writer.write(request("POST", f"/api/users/{user}/custom-models", key,
                         {"provider_type": "openai", "base_url": upstream, "model_name": "m", "api_key": ""}))
    status, body = await read_reply(reader)
    writer.close()
    if status != 200:
        print(f"adding the custom endpoint answered {status}: {body[:200]!r}")
        return
    model = "custom/" + json.loads(body)["model"]["model_id"]
    peak = [resident_mb(pid), False]

    async def sample():
        while True:
            peak[0] = max(peak[0], resident_mb(pid))
            if peak[0] > 2048:
                peak[1] = True
                os.kill(pid, signal.SIGKILL)
                return
            await asyncio.sleep(0.05)

    sampler = asyncio.create_task(sample())
    started = time.monotonic()
    results = await asyncio.gather(*(timed(port, key, "POST", "/v1/chat/completions",
                                           dict(CHAT, model=model)) for _ in range(chats)))
    took = time.monotonic() - started
    sampler.cancel()
    try:
        peak[0] = max(peak[0], resident_mb(pid))
    except OSError:
        pass
    statuses = sorted(status for status, _ in results)
    killed = "; killed at 2 GB" if peak[1] else ""
    print(f"{chats} chats to an endless custom endpoint: statuses {statuses} in {took:.1f} s; "
          f"peak resident memory {peak[0]:.0f} MB{killed}")


async def call(port, method, path, key, body=None, limit=30):
    """(status, parsed body or None, seconds) of one request on its own connection; status 0 when it failed."""
    started = time.monotonic()
    try:
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        writer.write(request(method, path, key, body))
        status, data = await asyncio.wait_for(read_reply(reader), limit)
        writer.close()
    except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError):
        return 0, None, time.monotonic() - started
    try:
        parsed = json.loads(data)
    except ValueError:
        parsed = None
    return status, parsed, time.monotonic() - started


def raise_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


GEMINI_REPLY = json.dumps({"candidates": [{"content": {"parts": [{"text": "Hello from the fake"}], "role": "model"},
                                            "finishReason": "STOP"}]}).encode()
answering = [False]  # set by SIGUSR1


async def never_answer(reader, writer):
    try:
        while True:
            head = await reader.readuntil(b"\r\n\r\n")
            length = 0
            for line in head.decode("latin-1").split("\r\n")[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "content-length":
                    length = int(value)
            await reader.readexactly(length)
            if answering[0]:
                writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                             + str(len(GEMINI_REPLY)).encode() + b"\r\n\r\n" + GEMINI_REPLY)
                await writer.drain()
    except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError):
        pass
    finally:
        writer.close()


async def until_closed(reader):
    while await reader.read(65536):
        pass


async def never_answer_server(port):
    raise_descriptor_limit()
    asyncio.get_running_loop().add_signal_handler(signal.SIGUSR1, lambda: answering.__setitem__(0, True))
    server = await asyncio.start_server(never_answer, "127.0.0.1", port, backlog=4096)
    await server.serve_forever()


async def waiting(port, key, chats):
    """CHATS chats that wait on their provider; "holding" once all are sent."""
    raise_descriptor_limit()
    held = []  # a writer that is let go closes its connection
    for _ in range(chats):
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        writer.write(request("POST", "/v1/chat/completions", key, CHAT))
        held.append((reader, writer))
    await asyncio.sleep(2)
    print("holding", flush=True)
    await asyncio.wait_for(asyncio.gather(*(until_closed(r) for r, _ in held), return_exceptions=True), 120)


async def storm(port, key, chats, seconds):
    """CHATS chats sent at once; for SECONDS the replies are counted by status
    and error text while /health is timed; the chats still waiting are then
    dropped."""
    raise_descriptor_limit()
    counts = {}
    writers = []

    def count(outcome):
        counts[outcome] = counts.get(outcome, 0) + 1

    async def one():
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
        except OSError:
            count("could not connect")
            return
        writers.append(writer)
        writer.write(request("POST", "/v1/chat/completions", key, CHAT))
        try:
            status, data = await read_reply(reader)
        except (OSError, asyncio.IncompleteReadError):
            count("closed without a reply")
            return
        try:
            doc = json.loads(data)
        except ValueError:
            doc = {}
        text = doc.get("error", "") if isinstance(doc, dict) else ""
        if isinstance(doc, dict) and "Couldn't connect" in str(doc.get("detail", "")):
            text += ": Couldn't connect"
        count(f"{status} {text}".strip())

    async def health():
        while True:
            status, _, took = await call(port, "GET", "/health", "", limit=30)
            print(f"/health {status} in {took:.3f} s", flush=True)
            await asyncio.sleep(1)

    started = time.monotonic()
    tasks = [asyncio.create_task(one()) for _ in range(chats)]
    watcher = asyncio.create_task(health())
    await asyncio.wait(tasks, timeout=seconds)
    watcher.cancel()
    waiting = sum(1 for t in tasks if not t.done())
    for t in tasks:
        t.cancel()
    for w in writers:
        w.close()
    for outcome, n in sorted(counts.items(), key=lambda kv: -kv[1]):
        print(f"{n:6d} {outcome}")
    print(f"{waiting:6d} still waiting on the provider after {time.monotonic() - started:.0f} s", flush=True)


async def hanging_custom(port, key, chats):
    """A new account sends CHATS chats to its own custom endpoint, which reads
    them and never answers; then one more account is opened (the cached key
    owners go stale) and the prepared user chats. Each must answer 200 or 503.
    Prints "holding" once done, and keeps the chats open until the service
    closes them."""
    raise_descriptor_limit()  # both ends of every chat live here

    endpoint = await asyncio.start_server(never_answer, "127.0.0.1", 0, backlog=4096)
    endpoint_port = endpoint.sockets[0].getsockname()[1]
    status, made, _ = await call(port, "POST", "/api/users", "",
                                 {"username": "hanging-owner", "email": "hanging@example.test", "password": "hanging-pass-123"})
    if status != 201:
        print(f"could not open the account: {status} {made}")
        return
    owner_key = made["api_key"]
    status, added, _ = await call(port, "POST", "/api/users/hanging-owner/custom-models", owner_key,
                                  {"provider_type": "openai", "base_url": f"http://127.0.0.1:{endpoint_port}",
                                   "model_name": "never", "api_key": "ep-key"})
    if status != 200:
        print(f"could not add the custom model: {status} {added}")
        return
    model = "custom/" + added["model"]["model_id"]

    readers, writers = [], []  # a writer that is let go closes its connection
    for _ in range(chats):
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        writer.write(request("POST", "/v1/chat/completions", owner_key,
                             {"model": model, "messages": [{"role": "user", "content": "hello"}]}))
        readers.append(reader)
        writers.append(writer)
    await asyncio.sleep(3)  # the chats reach the endpoint and fill the pool

    account = await call(port, "POST", "/api/users", "",
                         {"username": "late-comer", "email": "late@example.test", "password": "late-pass-1234"})
    chat = await call(port, "POST", "/v1/chat/completions", key, CHAT)
    health = await call(port, "GET", "/health", "")
    for name, (status, _, took) in (("new account", account), ("other user's chat", chat), ("/health", health)):
        print(f"{name}: {status} in {took:.2f} s", flush=True)
    # The hanging chats stay open until the service ends them (its shut-down).
    print("holding", flush=True)
    await asyncio.wait_for(asyncio.gather(*(until_closed(r) for r in readers), return_exceptions=True), 120)
    endpoint.close()


class HealthWatch:
    """/health asked every 0.05 s on a thread of its own, so that the load's
    client work never delays a poll: the slowest answer, in ms."""

    def __init__(self, port):
        self.port, self.answered, self.failed, self.slowest = port, 0, 0, 0.0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            started = time.monotonic()
            try:
                conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
                conn.request("GET", "/health")
                ok = conn.getresponse().status == 200
                conn.close()
            except OSError:
                ok = False
            self.slowest = max(self.slowest, (time.monotonic() - started) * 1000)
            self.answered += ok
            self.failed += not ok
            self.stop.wait(0.05)

    def report(self):
        self.stop.set()
        self.thread.join()
        return f"/health {self.answered} answered, {self.failed} not, slowest {self.slowest:.0f} ms"


async def big_prompts(port, key, model, callers, seconds, megabytes):
    words = ("lorem ipsum dolor sit amet " * (megabytes * 40000 + 1))[: int(megabytes * 1000000)]
    payload = request("POST", "/v1/chat/completions", key,
                      {"model": model, "messages": [{"role": "user", "content": words}]})
    statuses = {}
    deadline = time.monotonic() + seconds

    async def caller():
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        while time.monotonic() < deadline:
            writer.write(payload)
            status, _ = await read_reply(reader)
            statuses[status] = statuses.get(status, 0) + 1
        writer.close()

    watch = HealthWatch(port)
    await asyncio.gather(*(caller() for _ in range(callers)))
    print(f"{callers} callers, {megabytes} MB prompts, model {model}, {seconds} s: answers by status {statuses}; "
          + watch.report())


async def read_to_end(port, key, path, body):
    """(status, bytes of the reply) of one request on a connection the service closes after it."""
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    writer.write(request("POST", path, key, body).replace(b"\r\n\r\n", b"\r\nConnection: close\r\n\r\n", 1))
    reply = await reader.read()
    writer.close()
    return int(reply.split(b" ", 2)[1]), len(reply)


async def long_answers(port, key, calls):
    for stream in (False, True):
        body = {"model": "google/gemini-2.5-flash", "max_tokens": 1024, "stream": stream,
                "messages": [{"role": "user", "content": "Say a lot"}]}
        watch = HealthWatch(port)
        replies = await asyncio.gather(*(read_to_end(port, key, "/v1/messages", body) for _ in range(calls)))
        print(f"{calls} {'streamed' if stream else 'plain'} Messages answers "
              f"(status, MB) {[(s, round(n / 1e6, 1)) for s, n in replies]}; " + watch.report())
def unread_caller(port, key):
    """A connection that has sent its chat and reads nothing: a small receive
    window, so that the service holds what the caller does not take."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.connect(("127.0.0.1", port))
    sock.sendall(request("POST", "/v1/chat/completions", key, CHAT))
    return sock


def drained(sock):
    """(the reply's status line, whether the service had closed the connection),
    from what can be read at once."""
    sock.setblocking(False)
    head = b""
    try:
        while chunk := sock.recv(1 << 20):
            head = head or chunk
        closed = True
    except BlockingIOError:
        closed = False
    except OSError:
        closed = True
    return head.split(b"\r\n", 1)[0].decode("latin-1") or "nothing", closed


async def unread(port, key, callers, pid, seconds):
    """CALLERS chats that are sent and never read, kept open SECONDS, while the
    service's resident memory is sampled every 0.1 s and /health asked every 0.2 s."""
    socks = [unread_caller(port, key) for _ in range(callers)]
    started = time.monotonic()
    samples = []  # (seconds since the chats were sent, MB)
    health = []  # (status, ms)

    async def sample():
        while (now := time.monotonic() - started) < seconds:
            samples.append((now, resident_mb(pid)))
            await asyncio.sleep(0.1)

    async def poll_health():
        while (asked := time.monotonic() - started) < seconds:
            status, ms = await timed(port, key, "GET", "/health")
            health.append((status, ms))
            if ms > 300:
                print(f"/health asked at {asked:.1f} s took {ms:.0f} ms")
            await asyncio.sleep(0.2)

    await asyncio.gather(sample(), poll_health())
    peak_at, peak = max(samples, key=lambda s: s[1])
    under = next((at for at, mb in samples if at > peak_at and mb < 300), None)
    print(f"{callers} callers that never read: peak resident memory {peak:.0f} MB at {peak_at:.1f} s; "
          f"under 300 MB again {'never' if under is None else f'at {under:.1f} s'}")
    every_5_s = {}
    for at, mb in samples:
        every_5_s[int(at // 5) * 5] = mb  # the last sample of each five seconds
    print("resident memory (s: MB): " + ", ".join(f"{at}: {mb:.0f}" for at, mb in every_5_s.items()))
    slowest = max(ms for _, ms in health)
    print(f"/health {len(health)} asked: {sum(status == 200 for status, _ in health)} answered 200, "
          f"slowest {slowest:.0f} ms, {sum(ms > 300 for _, ms in health)} over 300 ms")
    outcomes = [drained(sock) for sock in socks]
    replies = {}
    for status, _ in outcomes:
        replies[status] = replies.get(status, 0) + 1
    print(f"after {seconds} s: {sum(closed for _, closed in outcomes)} of {callers} connections closed by the service; "
          f"replies begun {dict(sorted(replies.items()))}")
    for sock in socks:
        sock.close()


def number(text):
    """A count or a number of seconds; anything else (a user, an address) stays text."""
    for kind in (int, float):
        try:
            return kind(text)
        except ValueError:
            pass
    return text


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "never_answer":
        asyncio.run(never_answer_server(port))
        return
    key = sys.argv[3]
    args = [number(a) for a in sys.argv[4:]]
    modes = {"chats": chats, "abandon": abandon, "hold": hold, "abandon_watched": abandon_watched, "endless": endless,
             "hanging_custom": hanging_custom, "waiting": waiting, "big_prompts": big_prompts,
             "long_answers": long_answers, "storm": storm, "unread": unread}
    asyncio.run(modes[mode](port, key, *args))


if __name__ == "__main__":
    main()
