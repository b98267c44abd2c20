#!/usr/bin/env python3
"""Local stand-in for the servers Nivora talks to: the account server, the update server and
the speech-model repository.

Run it by hand and point the program at it:

    tests/support/standin/standin.py --port 8787
    NIVORA_SERVER=http://127.0.0.1:8787 build/nivora-headless

Sign-up and password-reset codes are printed on standard output.

It listens on 127.0.0.1 only. Each service is a class with a route table; new services (the
tutor stream, the speech-model repository, the update server) add a class to SERVICES. Tests
drive it through control routes under CONTROL_PREFIX, which the program never calls:

    GET  /__standin/health            {"ok": true}
    POST /__standin/reset             forget accounts, tokens, codes, scripts and the log;
                                      releases every hanging reply
    POST /__standin/script            add a rule (see Rule), answers {"id": n}
    POST /__standin/script/clear      drop every rule
    GET  /__standin/requests          {"requests": [{method, path, headers, body, body_base64}]}
    POST /__standin/requests/clear    empty the log only
    GET  /__standin/codes             {"codes": {email: code}}, the last code sent to each address
    GET  /__standin/state             every service's state (accounts, devices, tokens)
    POST /__standin/<service>/<name>  a service's own control route: account/seed
                                      {email, password, name?, device?} makes a verified
                                      account (and a token when device is given);
                                      account/token {email, device} signs it in elsewhere
"""

import argparse
import base64
import json
import os
import secrets
import select
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from model_repository import ModelRepository
from update_service import UpdateService

CONTROL_PREFIX = "/__standin"


def now_ms():
    return int(time.time() * 1000)


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


class Reply:
    """A whole body, or `chunks`: an iterable of bytes sent chunked, each flushed at once (for
    streamed replies such as server-sent events)."""

    def __init__(self, status=200, body=b"", content_type="application/json", headers=None,
                 chunks=None, declared_length=None, close_delimited=False):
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
        return value[len("Bearer "):] if value.startswith("Bearer ") else None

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
    """One outside server. Routes map (method, path) to a function of a Request."""

    name = ""

    def __init__(self, standin):
        self.standin = standin

    def routes(self):
        return {}

    def control_routes(self):
        return {}

    def reset(self):
        pass

    def state(self):
        return {}


MODELS = ["claude-haiku-5-5", "claude-sonnet-5-5"]
MIN_PASSWORD_LENGTH = 8


class AccountService(Service):
    """The maker's account server: accounts, e-mail codes and device tokens, in memory."""

    name = "account"

    def __init__(self, standin):
        super().__init__(standin)
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with self.lock:
            self.accounts = {}  # email -> {"password", "name", "verified"}
            self.codes = {}  # email -> the last code sent
            self.tokens = {}  # token -> {"id", "email", "device", "used_at"}

    def email_for_token(self, token):
        """The account a token belongs to, or None; for services that share the sign-in."""
        with self.lock:
            entry = self.tokens.get(token)
            return entry["email"] if entry else None

    def routes(self):
        return {
            ("POST", "/auth/signup"): self.signup,
            ("POST", "/auth/verify"): self.verify,
            ("POST", "/auth/login"): self.login,
            ("POST", "/auth/forgot"): self.forgot,
            ("POST", "/auth/logout"): self.logout,
            ("GET", "/me"): self.me,
            ("POST", "/auth/profile"): self.profile,
            ("POST", "/auth/password"): self.password,
            ("GET", "/auth/devices"): self.devices,
            ("POST", "/auth/devices/revoke"): self.revoke,
            ("POST", "/auth/delete"): self.delete,
        }

    def control_routes(self):
        return {("POST", "seed"): self.seed, ("POST", "token"): self.token}

    def state(self):
        with self.lock:
            return {
                "accounts": {
                    email: {"name": a["name"], "verified": a["verified"], "password": a["password"]}
                    for email, a in self.accounts.items()
                },
                "tokens": [dict(t, token=token) for token, t in self.tokens.items()],
            }

    # -- helpers; the caller holds self.lock --

    def record(self, email):
        account = self.accounts[email]
        out = {"email": email, "models": list(MODELS)}
        if account["name"] is not None:
            out["name"] = account["name"]
        return out

    def issue_token(self, email, device):
        token = "tok_" + secrets.token_urlsafe(24)
        self.tokens[token] = {
            "id": "dev_" + secrets.token_hex(6),
            "email": email,
            "device": device,
            "used_at": now_ms(),
        }
        return token

    def send_code(self, email):
        code = self.standin.fixed_code or "%06d" % secrets.randbelow(1_000_000)
        self.codes[email] = code
        self.standin.say("e-mail code for %s: %s" % (email, code))

    def session(self, request):
        token = request.bearer()
        entry = self.tokens.get(token) if token is not None else None
        if entry is None:
            return None, None
        entry["used_at"] = now_ms()
        return token, entry

    # -- routes --

    def signup(self, request):
        body = request.json_object({"email": str, "password": str, "terms": str})
        email = body["email"]
        if "@" not in email:
            return error_reply(400, "Esse e-mail não parece certo.")
        if len(body["password"]) < MIN_PASSWORD_LENGTH:
            return error_reply(400, "A senha precisa ter pelo menos 8 caracteres.")
        with self.lock:
            existing = self.accounts.get(email)
            if existing and existing["verified"]:
                return error_reply(409, "Já existe uma conta com esse e-mail.")
            self.accounts[email] = {
                "password": body["password"],
                "name": None,
                "verified": False,
                "terms": body["terms"],
            }
            self.send_code(email)
        return json_reply({"sent": True})

    def verify(self, request):
        body = request.json_object({"code": str, "device": str, "email": str,
                                    "password": (str, type(None))})
        email = body["email"]
        with self.lock:
            account = self.accounts.get(email)
            if account is None or self.codes.get(email) != body["code"]:
                return error_reply(400, "Código inválido ou vencido.")
            del self.codes[email]
            if body["password"] is not None:
                # A reset signs every other device out.
                account["password"] = body["password"]
                self.tokens = {t: e for t, e in self.tokens.items() if e["email"] != email}
            account["verified"] = True
            token = self.issue_token(email, body["device"])
            return json_reply({"token": token, "account": self.record(email)})

    def login(self, request):
        body = request.json_object({"device": str, "email": str, "password": str})
        email = body["email"]
        with self.lock:
            account = self.accounts.get(email)
            if account is None or account["password"] != body["password"]:
                return error_reply(401, "E-mail ou senha incorretos.")
            if not account["verified"]:
                return error_reply(403, "Confirme o seu e-mail com o código antes de entrar.")
            token = self.issue_token(email, body["device"])
            return json_reply({"token": token, "account": self.record(email)})

    def forgot(self, request):
        body = request.json_object({"email": str})
        with self.lock:
            # The same answer either way, so nobody learns which addresses have accounts.
            if body["email"] in self.accounts:
                self.send_code(body["email"])
        return json_reply({"sent": True})

    def logout(self, request):
        with self.lock:
            token, entry = self.session(request)
            if entry is not None:
                del self.tokens[token]
        return json_reply({"ok": True})

    def me(self, request):
        with self.lock:
            _, entry = self.session(request)
            if entry is None:
                return error_reply(401, "Sua sessão terminou. Entre de novo.")
            return json_reply(self.record(entry["email"]))

    def profile(self, request):
        body = request.json_object({"name": str})
        with self.lock:
            _, entry = self.session(request)
            if entry is None:
                return error_reply(401, "Sua sessão terminou. Entre de novo.")
            self.accounts[entry["email"]]["name"] = body["name"]
            return json_reply(self.record(entry["email"]))

    def password(self, request):
        body = request.json_object({"current": str, "password": str})
        with self.lock:
            token, entry = self.session(request)
            if entry is None:
                return error_reply(401, "Sua sessão terminou. Entre de novo.")
            account = self.accounts[entry["email"]]
            if account["password"] != body["current"]:
                return error_reply(400, "A senha atual não confere.")
            if len(body["password"]) < MIN_PASSWORD_LENGTH:
                return error_reply(400, "A senha precisa ter pelo menos 8 caracteres.")
            account["password"] = body["password"]
            self.tokens = {t: e for t, e in self.tokens.items()
                           if e["email"] != entry["email"] or t == token}
        return json_reply({"ok": True})

    def devices(self, request):
        with self.lock:
            token, entry = self.session(request)
            if entry is None:
                return error_reply(401, "Sua sessão terminou. Entre de novo.")
            devices = [
                {"id": e["id"], "device": e["device"], "current": t == token,
                 "used_at": e["used_at"]}
                for t, e in self.tokens.items() if e["email"] == entry["email"]
            ]
        return json_reply({"devices": devices})

    def revoke(self, request):
        body = request.json_object({"id": str})
        with self.lock:
            _, entry = self.session(request)
            if entry is None:
                return error_reply(401, "Sua sessão terminou. Entre de novo.")
            found = [t for t, e in self.tokens.items()
                     if e["id"] == body["id"] and e["email"] == entry["email"]]
            if not found:
                return error_reply(404, "Esse computador não está mais na conta.")
            del self.tokens[found[0]]
        return json_reply({"ok": True})

    def delete(self, request):
        body = request.json_object({"password": str})
        with self.lock:
            _, entry = self.session(request)
            if entry is None:
                return error_reply(401, "Sua sessão terminou. Entre de novo.")
            email = entry["email"]
            if self.accounts[email]["password"] != body["password"]:
                return error_reply(400, "Senha incorreta.")
            del self.accounts[email]
            self.codes.pop(email, None)
            self.tokens = {t: e for t, e in self.tokens.items() if e["email"] != email}
        return json_reply({"ok": True})

    # -- control --

    def seed(self, request):
        """A verified account, and a token for it when "device" is given."""
        body = request.json_object({"email": str, "password": str})
        with self.lock:
            self.accounts[body["email"]] = {
                "password": body["password"],
                "name": body.get("name"),
                "verified": True,
            }
            out = {"account": self.record(body["email"])}
            if isinstance(body.get("device"), str):
                out["token"] = self.issue_token(body["email"], body["device"])
        return json_reply(out)


    def token(self, request):
        """A token for an existing account, as if it had signed in on `device`."""
        body = request.json_object({"email": str, "device": str})
        with self.lock:
            if body["email"] not in self.accounts:
                raise BadRequest("no account " + body["email"])
            token = self.issue_token(body["email"], body["device"])
            return json_reply({"token": token, "id": self.tokens[token]["id"]})


SERVICES = [AccountService, UpdateService, ModelRepository]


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
    def __init__(self, fixed_code=None, out=sys.stdout):
        self.fixed_code = fixed_code
        self.out = out
        self.lock = threading.Lock()
        self.services = [cls(self) for cls in SERVICES]
        self.routes = {}
        for service in self.services:
            self.routes.update(service.routes())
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
        name = request.path[len(CONTROL_PREFIX):].strip("/")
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
            with self.lock:
                rule = Rule(spec, self.next_rule)
                self.next_rule += 1
                self.rules.append(rule)
            return json_reply({"id": rule.id})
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
                codes.update(getattr(service, "codes", {}))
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
                self.send(Reply(reply.status, half, reply.content_type, reply.headers),
                          declared_length=len(reply.body) + 1024)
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
    parser.add_argument("--code", help="send this code instead of a random one")
    parser.add_argument("--verbose", action="store_true", help="log every request on stderr")
    parser.add_argument("--exit-with-stdin", action="store_true",
                        help="exit when standard input ends (a test harness that dies takes it along)")
    args = parser.parse_args()
    if args.exit_with_stdin:
        def watch_stdin():
            while sys.stdin.buffer.read(4096):
                pass
            os._exit(0)
        threading.Thread(target=watch_stdin, daemon=True).start()

    server = Server(("127.0.0.1", args.port), Handler)
    server.standin = StandIn(fixed_code=args.code)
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
