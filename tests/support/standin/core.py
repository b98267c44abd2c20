"""The core of the local stand-in for the servers Nivora talks to: an HTTP server on 127.0.0.1,
the scripted rules, the request log and the control routes. The servers themselves are
services, one file each beside this one; tests/support/standin/standin.py starts it all.

Run it by hand and point the program at it:

    tests/support/standin/standin.py --port 8787
    NIVORA_SERVER=http://127.0.0.1:8787 build/nivora-headless

Sign-up and password-reset codes are printed on standard output.

A service is one file in this folder (any name; files starting with "_" are helpers and are not
loaded) that registers one class:

    from core import Service, json_reply, register

    @register
    class TutorService(Service):
        name = "tutor"                      # its control routes live under /__standin/tutor/

        def routes(self):                   # what the program calls: (method, path) -> handler
            return {("POST", "/v1/messages"): self.messages}

        def control_routes(self):           # what tests call: (method, name) -> handler
            return {("POST", "configure"): self.configure}

        def reset(self): ...                # back to the state of a fresh start
        def state(self): ...                # a JSON value for GET /__standin/state
        def codes(self): ...                # {email: code}, for GET /__standin/codes

        def messages(self, request):        # a core.Request; answers a core.Reply
            return json_reply({"ok": True})

Every file is loaded at start, in the order of their names; two services that claim the same
route or name stop the start with an error. A handler raises BadRequest for a body it cannot
read (answered 400). `self.standin` is the running StandIn: its `add_rule` scripts a reply,
`released` is the event a reset sets, `say` prints a line for the person running it.

Tests drive it through control routes under CONTROL_PREFIX, which the program never calls:

    GET  /__standin/health            {"ok": true}
    POST /__standin/reset             every service back to its start, no rules, an empty log;
                                      releases every hanging reply
    POST /__standin/script            add a rule (see Rule), answers {"id": n}
    POST /__standin/script/clear      drop every rule
    GET  /__standin/requests          {"requests": [{method, path, headers, body, body_base64}]}
    POST /__standin/requests/clear    empty the log only
    GET  /__standin/codes             {"codes": {email: code}}, the last code sent to each address
    GET  /__standin/state             {service name: its state}
    POST /__standin/<service>/<name>  a service's own control route (see each service's file)
"""

import argparse
import base64
import importlib
import json
import os
import select
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CONTROL_PREFIX = "/__standin"


def now_ms():
    return int(time.time() * 1000)


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


class Reply:
    """A whole body, or `chunks`: an iterable of bytes sent chunked, each flushed at once (for
    streamed replies such as server-sent events)."""

    def __init__(
        self,
        status=200,
        body=b"",
        content_type="application/json",
        headers=None,
        chunks=None,
        declared_length=None,
        close_delimited=False,
    ):
        self.status = status
        self.body = body
        self.content_type = content_type
        self.headers = headers or []
        self.chunks = chunks
        self.declared_length = declared_length  # a Content-Length other than the body's
        self.close_delimited = close_delimited  # no length: the body ends with the connection


def json_reply(value, status=200):
    return Reply(status, compact(value))


def error_reply(status, message):
    return json_reply({"error": {"message": message}}, status)


class BadRequest(Exception):
    """Raised by a route for a body it cannot read; answered 400 with the message."""


class Request:
    """What a service route sees of one request."""

    def __init__(self, method, target, headers, body):
        self.method = method
        self.target = target  # the raw request target, exactly as sent
        parts = urllib.parse.urlsplit(target)
        self.path = parts.path
        self.query = urllib.parse.parse_qs(parts.query)
        self.headers = headers  # [(name, value)] in the order received
        self.body = body

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    def bearer(self):
        value = self.header("Authorization") or ""
        return value[len("Bearer ") :] if value.startswith("Bearer ") else None

    def json_object(self, fields):
        """The body as an object whose `fields` have the given types (a tuple allows several)."""
        try:
            value = json.loads(self.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            raise BadRequest("Pedido inválido.")
        if not isinstance(value, dict):
            raise BadRequest("Pedido inválido.")
        for name, kind in fields.items():
            if name not in value or not isinstance(value[name], kind):
                raise BadRequest("Pedido inválido.")
        return value


class Service:
    """One outside server; see the module's docstring for how a service file registers it."""

    name = ""

    def __init__(self, standin):
        self.standin = standin
        self.lock = threading.Lock()  # a service's state is shared by the server's threads
        self.reset()

    def routes(self):
        return {}

    def control_routes(self):
        return {}

    def reset(self):
        """Back to the state of a fresh start; takes self.lock."""

    def state(self):
        return {}

    def codes(self):
        return {}


SERVICES = []  # the registered classes, in the order their files were loaded


def register(cls):
    """Class decorator of a service file: the stand-in serves this class."""
    SERVICES.append(cls)
    return cls


def load_services(folder=os.path.dirname(os.path.abspath(__file__))):
    """Imports every service file of `folder` once; the registered classes."""
    if folder not in sys.path:
        sys.path.insert(0, folder)
    for entry in sorted(os.listdir(folder)):
        module, extension = os.path.splitext(entry)
        if extension == ".py" and not module.startswith("_") and module not in ("core", "standin"):
            importlib.import_module(module)
    return list(SERVICES)


class Rule:
    """A scripted answer for one route, set by POST /__standin/script with a JSON object:

    path            the request path to match, exactly (no query); required
    method          the method to match; any when absent
    times           how many requests it applies to; unlimited when absent
    delay_ms        wait this long first (a client that gives up ends the wait)
    hang            never answer, until the client goes or the stand-in is reset
    drop            close the connection without a reply
    hang_after_head send the status line, the headers and part of the body, then hang
    status          answer this status instead of the service's answer
    json | body | body_base64
                    the reply body: a JSON value, a text, or raw bytes; empty when none
    repeat          send the body this many times
    pad_bytes       put this many spaces before the body (a large reply that is still JSON)
    content_type    the reply's Content-Type; "application/json" when absent
    headers         further reply headers, {name: value}

    A rule with only a delay lets the service answer afterwards.
    """

    def __init__(self, spec, rule_id):
        if not isinstance(spec, dict) or not isinstance(spec.get("path"), str):
            raise BadRequest('a rule needs a "path"')
        self.id = rule_id
        self.path = spec["path"]
        self.method = spec.get("method")
        self.times = spec.get("times")
        self.delay_ms = spec.get("delay_ms", 0)
        self.hang = bool(spec.get("hang"))
        self.drop = bool(spec.get("drop"))
        self.hang_after_head = bool(spec.get("hang_after_head"))
        self.status = spec.get("status")
        if "json" in spec:
            body = compact(spec["json"])
        elif "body_base64" in spec:
            body = base64.b64decode(spec["body_base64"])
        else:
            body = spec.get("body", "").encode("utf-8")
        self.body = b" " * int(spec.get("pad_bytes", 0)) + body * int(spec.get("repeat", 1))
        self.content_type = spec.get("content_type", "application/json")
        self.headers = list(spec.get("headers", {}).items())
        if self.hang_after_head and self.status is None:
            self.status = 200

    def matches(self, method, path):
        return path == self.path and (self.method is None or self.method == method)

    def reply(self):
        if self.status is None:
            return None
        return Reply(self.status, self.body, self.content_type, self.headers)


class StandIn:
    def __init__(
        self,
        services,
        fixed_code=None,
        out=sys.stdout,
        fixed_reply=False,
        state_file=None,
        no_update=False,
    ):
        self.fixed_code = fixed_code
        self.fixed_reply = fixed_reply  # the hosted service's one sentence instead of its tutor
        self.state_file = state_file  # where the account service keeps what must survive a restart
        self.no_update = no_update  # the update server's manifest says "no update" (204)
        self.out = out
        self.lock = threading.Lock()
        self.services = [cls(self) for cls in services]
        self.routes = {}
        names = set()
        for service in self.services:
            if not service.name or service.name in names:
                raise ValueError("a service needs a name of its own: %r" % service.name)
            names.add(service.name)
            for route, handler in service.routes().items():
                if route in self.routes:
                    raise ValueError("%s %s is served twice" % route)
                self.routes[route] = handler
        self.log = []
        self.rules = []
        self.next_rule = 1
        self.released = threading.Event()

    def service(self, name):
        return next(s for s in self.services if s.name == name)

    def say(self, text):
        print("[stand-in] " + text, file=self.out, flush=True)

    def reset(self):
        with self.lock:
            self.log = []
            self.rules = []
            self.released.set()
            self.released = threading.Event()
        for service in self.services:
            service.reset()

    def record(self, request):
        entry = {
            "method": request.method,
            "path": request.target,
            "headers": [[k, v] for k, v in request.headers],
            "body": request.body.decode("utf-8", errors="replace"),
            "body_base64": base64.b64encode(request.body).decode("ascii"),
        }
        with self.lock:
            self.log.append(entry)

    def add_rule(self, spec):
        """Adds a rule (a Rule's JSON object); its id."""
        with self.lock:
            rule = Rule(spec, self.next_rule)
            self.next_rule += 1
            self.rules.append(rule)
            return rule.id

    def take_rule(self, method, path):
        """The first rule that matches, used up by one; and the event that releases a hang."""
        with self.lock:
            for rule in self.rules:
                if rule.matches(method, path):
                    if rule.times is not None:
                        rule.times -= 1
                        if rule.times <= 0:
                            self.rules.remove(rule)
                    return rule, self.released
            return None, self.released

    def control(self, request):
        name = request.path[len(CONTROL_PREFIX) :].strip("/")
        method = request.method
        if (method, name) == ("GET", "health"):
            return json_reply({"ok": True})
        if (method, name) == ("POST", "reset"):
            self.reset()
            return json_reply({"ok": True})
        if (method, name) == ("POST", "script"):
            try:
                spec = json.loads(request.body.decode("utf-8"))
            except (UnicodeDecodeError, ValueError):
                raise BadRequest("a rule is a JSON object")
            return json_reply({"id": self.add_rule(spec)})
        if (method, name) == ("POST", "script/clear"):
            with self.lock:
                self.rules = []
            return json_reply({"ok": True})
        if (method, name) == ("GET", "requests"):
            with self.lock:
                return json_reply({"requests": list(self.log)})
        if (method, name) == ("POST", "requests/clear"):
            with self.lock:
                self.log = []
            return json_reply({"ok": True})
        if (method, name) == ("GET", "codes"):
            codes = {}
            for service in self.services:
                codes.update(service.codes())
            return json_reply({"codes": codes})
        if (method, name) == ("GET", "state"):
            return json_reply({s.name: s.state() for s in self.services})
        service_name, _, route = name.partition("/")
        for service in self.services:
            if service.name == service_name:
                handler = service.control_routes().get((method, route))
                if handler:
                    return handler(request)
        return error_reply(404, "no control route " + method + " " + request.path)

    def serve(self, request):
        handler = self.routes.get((request.method, request.path))
        if handler is None:
            if any(path == request.path for _, path in self.routes):
                return error_reply(405, "Método não aceito.")
            return error_reply(404, "Endereço desconhecido.")
        return handler(request)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive, as the program's client reuses connections
    server_version = "nivora-standin"

    def log_message(self, format, *args):
        if self.server.verbose:
            sys.stderr.write("[stand-in] %s %s\n" % (self.address_string(), format % args))

    def read_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def client_gone(self):
        try:
            readable, _, _ = select.select([self.connection], [], [], 0)
            return bool(readable) and self.connection.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            return True

    def wait(self, released, seconds):
        """Waits up to `seconds` (None: for ever); False when the client left or a reset came."""
        deadline = None if seconds is None else time.monotonic() + seconds
        while not released.is_set():
            if self.client_gone():
                return False
            left = 0.05 if deadline is None else min(0.05, deadline - time.monotonic())
            if left <= 0:
                return True
            released.wait(left)
        return False

    def send(self, reply, declared_length=None):
        self.send_response(reply.status)
        self.send_header("Content-Type", reply.content_type)
        for name, value in reply.headers:
            self.send_header(name, value)
        if reply.chunks is not None:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for chunk in reply.chunks:
                if chunk:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                    self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
            return
        if reply.close_delimited:
            self.end_headers()
            self.wfile.write(reply.body)
            self.wfile.flush()
            self.close_connection = True
            return
        if declared_length is None:
            declared_length = reply.declared_length
        length = len(reply.body) if declared_length is None else declared_length
        self.send_header("Content-Length", str(length))
        self.end_headers()
        if length != len(reply.body):
            self.close_connection = True
        if self.command != "HEAD":
            self.wfile.write(reply.body)
        self.wfile.flush()

    def dispatch(self):
        standin = self.server.standin
        # The request line as sent: the parsed path folds a leading "//", which tests look for.
        parts = self.requestline.split(" ")
        target = parts[1] if len(parts) >= 2 else self.path
        request = Request(self.command, target, list(self.headers.items()), self.read_body())
        request.client_gone = self.client_gone  # for streams that outlast the request

        if request.path == CONTROL_PREFIX or request.path.startswith(CONTROL_PREFIX + "/"):
            try:
                reply = standin.control(request)
            except (BadRequest, ValueError, TypeError) as error:
                reply = error_reply(400, str(error))
            self.send(reply)
            return

        standin.record(request)
        rule, released = standin.take_rule(request.method, request.path)
        if rule is not None:
            if rule.delay_ms and not self.wait(released, rule.delay_ms / 1000):
                self.close_connection = True
                return
            if rule.drop:
                self.close_connection = True
                return
            if rule.hang:
                self.wait(released, None)
                self.close_connection = True
                return
            if rule.hang_after_head:
                reply = rule.reply()
                half = reply.body[: len(reply.body) // 2]
                self.send(
                    Reply(reply.status, half, reply.content_type, reply.headers),
                    declared_length=len(reply.body) + 1024,
                )
                self.wait(released, None)
                self.close_connection = True
                return
            scripted = rule.reply()
            if scripted is not None:
                self.send(scripted)
                return
        try:
            reply = standin.serve(request)
        except BadRequest as error:
            reply = error_reply(400, str(error))
        except Exception as error:  # a fault of the stand-in still answers, so no client hangs
            reply = error_reply(500, "stand-in fault: %r" % error)
        self.send(reply)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = dispatch


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that gives up mid-reply (a time limit, a size cap) is routine here.
        if isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            return
        super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1; 0 picks a free one")
    parser.add_argument("--port-file", help="write the chosen port here once listening")
    parser.add_argument(
        "--code", help="the account service sends this code instead of a random one"
    )
    parser.add_argument(
        "--fixed-reply",
        action="store_true",
        help="unscripted model calls get one fixed sentence instead of the demonstration tutor",
    )
    parser.add_argument(
        "--state-file",
        help="keep accounts, devices and sign-ins in this file (owner-only) across restarts",
    )
    parser.add_argument(
        "--no-update",
        action="store_true",
        help="the update server answers every check with no update",
    )
    parser.add_argument("--verbose", action="store_true", help="log every request on stderr")
    parser.add_argument(
        "--exit-with-stdin",
        action="store_true",
        help="exit when standard input ends (a test harness that dies takes it along)",
    )
    args = parser.parse_args()
    if args.exit_with_stdin:

        def watch_stdin():
            while sys.stdin.buffer.read(4096):
                pass
            os._exit(0)

        threading.Thread(target=watch_stdin, daemon=True).start()

    server = Server(("127.0.0.1", args.port), Handler)
    server.standin = StandIn(
        load_services(),
        fixed_code=args.code,
        fixed_reply=args.fixed_reply,
        state_file=args.state_file,
        no_update=args.no_update,
    )
    server.verbose = args.verbose
    port = server.server_address[1]
    if args.port_file:
        partial = args.port_file + ".part"
        with open(partial, "w") as f:
            f.write("%d\n" % port)
        os.replace(partial, args.port_file)  # readers never see half a number
    server.standin.say("listening on http://127.0.0.1:%d" % port)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
