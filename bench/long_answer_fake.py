"""A Google generateContent fake whose every answer is WORDS words long, for
streams that last minutes when the service replays them; with "endless", an
OpenAI-compatible endpoint whose chat replies never end (its model list answers).
  long_answer_fake.py PORT WORDS [endless]
"""
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

port, words = int(sys.argv[1]), int(sys.argv[2])
endless = sys.argv[3:] == ["endless"]
answer = json.dumps({"candidates": [{"content": {"parts": [{"text": " ".join(["word"] * words)}], "role": "model"},
                                     "finishReason": "STOP"}]}).encode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        models = b'{"object":"list","data":[{"id":"m","object":"model"}]}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(models)))
        self.end_headers()
        self.wfile.write(models)

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if endless:
            self.send_endless()
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def send_endless(self):
        """A reply with no length that goes on until the caller hangs up."""
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Connection", "close")
        self.end_headers()
        filler = b"word " * 13107  # 64 KiB
        try:
            self.wfile.write(b'{"choices":[{"message":{"role":"assistant","content":"')
            while True:
                self.wfile.write(filler)
        except OSError:
            pass

    def log_message(self, *_):
        pass


ThreadingHTTPServer.daemon_threads = True
ThreadingHTTPServer.request_queue_size = 1024  # the service calls with hundreds at once
ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
