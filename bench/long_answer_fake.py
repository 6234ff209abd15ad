"""A Google generateContent fake whose every answer is WORDS words long, for
streams that last minutes when the service replays them.
  long_answer_fake.py PORT WORDS
"""
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

port, words = int(sys.argv[1]), int(sys.argv[2])
answer = json.dumps({"candidates": [{"content": {"parts": [{"text": " ".join(["word"] * words)}], "role": "model"},
                                     "finishReason": "STOP"}]}).encode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *_):
        pass


ThreadingHTTPServer.daemon_threads = True
ThreadingHTTPServer.request_queue_size = 1024  # the service calls with hundreds at once
ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
