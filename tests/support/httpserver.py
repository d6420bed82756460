"""Local HTTP(S) server for the tests, on 127.0.0.1 only.

Prints the port it listens on as its first line of output. Serves the files of --root, plus:
  /status/<code>          that status with a short body
  /redirect?to=<path>     302 to <path>
  /stall?first=<n>        announces 1 MiB, sends <n> bytes, then nothing until the client leaves
  /big?bytes=<n>[&chunked=1]   <n> bytes, with a length or chunked (no length known in advance)
  /headers                the request's header lines as the body
  /setcookie?<name>=<value>  a cookie, and "ok"
  /cookies                the request's Cookie header as the body
  /log                    the paths requested so far, one a line
  /slow?bytes=<n>&seconds=<s>   <n> bytes (byte i is i % 251) spread evenly over <s> seconds
  /slow/<name>?seconds=<s>   the file <name> of --root, spread likewise
  /lying/<name>?length=<n>   the file <name> of --root announced as <n> bytes: its first <n>
                          bytes, or all of it and then the connection closes when <n> is more
  /trickle?every=<s>      announces 1 MiB, then sends one byte every <s> seconds
  /short/api-create.php?url=<address>   a shortening service: keeps the address (decoded as a
                          form value) and answers with the short address /s/<n>
  /s/<n>                  301 to the address kept under <n>
The routes above but /slow/, /lying/, /short/ and /s/ answer with ".png" after their name too.
As an image host, for any method (the request is recorded, its body byte for byte):
  /upload/<name>?_status=<code>&_type=<type>&_header=<Name:Value>   the file <name> of --root
                          as the reply, with that status (200), Content-Type (application/json)
                          and extra headers (any number)
  /upload-slow/<name>     the same, reading the request's body at about 256 KiB a second
  /moved?to=<path>        reads the body, then 302 to <path>
  /delete/<anything>      "deleted"
  /recorded               the requests recorded so far, as JSON: method, path, headers (name
                          and value pairs) and body (Base64)
"""
import argparse
import base64
import http.server
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse

requested = []
shortened = []
recorded = []


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def reply(self, code, body=b"", headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def read_body(self, slow):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    self.rfile.readline()
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        left = int(self.headers.get("Content-Length") or 0)
        body = b""
        while left > 0:
            piece = self.rfile.read(min(left, 16384 if slow else left))
            if not piece:
                break
            body += piece
            left -= len(piece)
            if slow:
                time.sleep(16384 / (256 * 1024))
        return body

    def host(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        body = self.read_body(url.path.startswith("/upload-slow/"))
        recorded.append({"method": self.command, "path": self.path,
                         "headers": [[k, v] for k, v in self.headers.items()],
                         "body": base64.b64encode(body).decode("ascii")})
        if url.path == "/moved":
            self.reply(302, b"moved", [("Location", query.get("to", ["/"])[0])])
        elif url.path.startswith("/delete/"):
            self.reply(200, b"deleted", [("Content-Type", "text/plain")])
        else:
            name = url.path.split("/", 2)[2]
            with open(os.path.join(self.directory, name), "rb") as f:
                reply = f.read()
            headers = [("Content-Type", query.get("_type", ["application/json"])[0])]
            headers += [tuple(h.split(":", 1)) for h in query.get("_header", [])]
            self.reply(int(query.get("_status", ["200"])[0]), reply, headers)

    def is_host(self):
        path = urllib.parse.urlsplit(self.path).path
        return path.startswith(("/upload/", "/upload-slow/", "/delete/")) or path == "/moved"

    def do_POST(self):
        if self.is_host():
            self.host()
        else:
            self.reply(405, b"no such route")

    do_PUT = do_POST
    do_PATCH = do_POST
    do_DELETE = do_POST

    def do_GET(self):
        if self.is_host():
            return self.host()
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        path = url.path
        # A route may carry a picture's extension ("/big.png"), as a client that takes only
        # picture addresses asks for it.
        bare = path[:-4] if path.endswith(".png") else path
        if bare in ("/redirect", "/stall", "/big", "/trickle", "/slow") or bare.startswith("/status/"):
            path = bare
        if path != "/log":
            requested.append(self.path)
        if path.startswith("/status/"):
            code = int(path[len("/status/"):])
            self.reply(code, b"status %d" % code)
        elif path == "/redirect":
            self.reply(302, b"moved", [("Location", query.get("to", ["/"])[0])])
        elif path == "/stall":
            first = int(query.get("first", ["10"])[0])
            self.send_response(200)
            self.send_header("Content-Length", str(1 << 20))
            self.end_headers()
            self.wfile.write(b"x" * first)
            self.wfile.flush()
            time.sleep(300)
            self.close_connection = True
        elif path == "/big":
            size = int(query.get("bytes", ["0"])[0])
            chunked = query.get("chunked", ["0"])[0] == "1"
            self.send_response(200)
            if chunked:
                self.send_header("Transfer-Encoding", "chunked")
            else:
                self.send_header("Content-Length", str(size))
            self.end_headers()
            block = b"\0" * 65536
            left = size
            try:
                while left > 0:
                    part = block[: min(left, len(block))]
                    if chunked:
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                    else:
                        self.wfile.write(part)
                    left -= len(part)
                if chunked:
                    self.wfile.write(b"0\r\n\r\n")
            except OSError:
                pass
        elif path == "/headers":
            self.reply(200, str(self.headers).encode("latin-1"))
        elif path == "/setcookie":
            cookies = [("Set-Cookie", "%s=%s; Path=/" % (k, v[0])) for k, v in query.items()]
            self.reply(200, b"ok", cookies)
        elif path == "/cookies":
            self.reply(200, (self.headers.get("Cookie") or "").encode("latin-1"))
        elif path == "/slow" or path.startswith("/slow/"):
            seconds = float(query.get("seconds", ["1"])[0])
            if path.startswith("/slow/"):
                with open(os.path.join(self.directory, path[len("/slow/"):]), "rb") as f:
                    body = f.read()
            else:
                body = bytes(i % 251 for i in range(int(query.get("bytes", ["0"])[0])))
            size = len(body)
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            steps = 20
            try:
                for k in range(steps):
                    self.wfile.write(body[k * size // steps:(k + 1) * size // steps])
                    self.wfile.flush()
                    time.sleep(seconds / steps)
            except OSError:
                pass
        elif path.startswith("/lying/"):
            with open(os.path.join(self.directory, path[len("/lying/"):]), "rb") as f:
                body = f.read()
            length = int(query.get("length", ["0"])[0])
            self.send_response(200)
            self.send_header("Content-Length", str(length))
            self.end_headers()
            self.wfile.write(body[:length])
            self.wfile.flush()
            self.close_connection = True
        elif path == "/trickle":
            every = float(query.get("every", ["30"])[0])
            self.send_response(200)
            self.send_header("Content-Length", str(1 << 20))
            self.end_headers()
            try:
                for _ in range(1 << 20):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(every)
            except OSError:
                pass
        elif path == "/short/api-create.php":
            # As a PHP service reads its parameter: the query split at "&", "+" a space, escapes decoded.
            shortened.append(query.get("url", [""])[0])
            short = "http://127.0.0.1:%d/s/%d" % (self.server.server_address[1], len(shortened) - 1)
            self.reply(200, short.encode("ascii"), [("Content-Type", "text/plain; charset=utf-8")])
        elif path.startswith("/s/"):
            # The address as kept, with what a header may not hold escaped, as services do.
            target = urllib.parse.quote(shortened[int(path[3:])], safe="!#$%&'()*+,/:;=?@[]~")
            self.reply(301, b"moved", [("Location", target)])
        elif path == "/log":
            self.reply(200, "\n".join(requested).encode("utf-8"))
        elif path == "/recorded":
            self.reply(200, json.dumps(recorded).encode("utf-8"))
        else:
            super().do_GET()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    def handler(*a, **kw):
        return Handler(*a, directory=args.root, **kw)

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            pass  # clients that leave early are part of the tests

    server = Server(("127.0.0.1", 0), handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    # The launcher holds our standard input open: when it ends, however it ends, so do we.
    threading.Thread(target=lambda: (sys.stdin.buffer.read(), os._exit(0)), daemon=True).start()
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
