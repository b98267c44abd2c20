"""The maker's account server: accounts, e-mail codes and device tokens, in memory; started
with --state-file, the accounts and tokens are also kept in that file (owner-only, replaced
whole on each change), so a restart signs every device back in. E-mail codes are not kept.

Routes the program calls: POST /auth/signup, /auth/verify, /auth/login, /auth/forgot,
/auth/logout, /auth/profile, /auth/password, /auth/devices/revoke, /auth/delete; GET /me and
/auth/devices. Errors answer {"error": {"message"}} with the server's own texts.

Control routes:

    POST /__standin/account/seed   {email, password, name?, device?}: a verified account, and a
                                   token for it when device is given
    POST /__standin/account/token  {email, device}: signs the account in elsewhere; {token, id}
"""

import json
import os
import secrets

from core import BadRequest, Service, error_reply, json_reply, now_ms, register

MODELS = ["claude-haiku-5-5", "claude-sonnet-5-5"]
MIN_PASSWORD_LENGTH = 8


@register
class AccountService(Service):
    """Accounts, codes and tokens, kept under the service's lock."""

    name = "account"

    def reset(self):
        """A fresh start: nothing, or what the state file holds."""
        with self.lock:
            self.accounts = {}  # email -> {"password", "name", "verified"}
            self.sent_codes = {}  # email -> the last code sent
            self.tokens = {}  # token -> {"id", "email", "device", "used_at"}
            self.load()

    def load(self):
        path = self.standin.state_file
        if not path or not os.path.exists(path):
            return
        try:
            with open(path, encoding="utf-8") as f:
                stored = json.load(f)
            accounts, tokens = stored["accounts"], stored["tokens"]
            if not isinstance(accounts, dict) or not isinstance(tokens, dict):
                raise ValueError("accounts and tokens are objects")
        except (OSError, ValueError, KeyError, TypeError) as error:
            # Kept aside rather than overwritten by the next change: it may be worth a look.
            aside = path + ".unreadable"
            os.replace(path, aside)
            self.standin.say("could not read %s (%s); moved it to %s" % (path, error, aside))
            return
        self.accounts, self.tokens = accounts, tokens

    def save(self):
        """Writes accounts and tokens to the state file, when there is one; the caller holds
        self.lock. Written beside it and renamed over it, so a crash leaves the old file."""
        path = self.standin.state_file
        if not path:
            return
        folder = os.path.dirname(os.path.abspath(path))
        os.makedirs(folder, mode=0o700, exist_ok=True)
        partial = path + ".part"
        fd = os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            os.fchmod(f.fileno(), 0o600)  # also when an older file had wider rights
            json.dump({"accounts": self.accounts, "tokens": self.tokens}, f, ensure_ascii=False)
            f.flush()
            os.fsync(f.fileno())
        os.replace(partial, path)

    def codes(self):
        with self.lock:
            return dict(self.sent_codes)

    def email_for_token(self, token):
        """The account a token belongs to, or None; for services that share the sign-in."""
        with self.lock:
            entry = self.tokens.get(token)
            return entry["email"] if entry else None

    def routes(self):
        return self.saving(
            {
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
        )

    def control_routes(self):
        return self.saving({("POST", "seed"): self.seed, ("POST", "token"): self.token})

    def saving(self, table):
        """The handlers of `table`, each followed by a write of the state file."""

        def wrap(handler):
            def run(request):
                reply = handler(request)
                with self.lock:
                    self.save()
                return reply

            return run

        return {route: wrap(handler) for route, handler in table.items()}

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
        self.sent_codes[email] = code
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
        body = request.json_object(
            {"code": str, "device": str, "email": str, "password": (str, type(None))}
        )
        email = body["email"]
        with self.lock:
            account = self.accounts.get(email)
            if account is None or self.sent_codes.get(email) != body["code"]:
                return error_reply(400, "Código inválido ou vencido.")
            del self.sent_codes[email]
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
            self.tokens = {
                t: e for t, e in self.tokens.items() if e["email"] != entry["email"] or t == token
            }
        return json_reply({"ok": True})

    def devices(self, request):
        with self.lock:
            token, entry = self.session(request)
            if entry is None:
                return error_reply(401, "Sua sessão terminou. Entre de novo.")
            devices = [
                {
                    "id": e["id"],
                    "device": e["device"],
                    "current": t == token,
                    "used_at": e["used_at"],
                }
                for t, e in self.tokens.items()
                if e["email"] == entry["email"]
            ]
        return json_reply({"devices": devices})

    def revoke(self, request):
        body = request.json_object({"id": str})
        with self.lock:
            _, entry = self.session(request)
            if entry is None:
                return error_reply(401, "Sua sessão terminou. Entre de novo.")
            found = [
                t
                for t, e in self.tokens.items()
                if e["id"] == body["id"] and e["email"] == entry["email"]
            ]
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
            self.sent_codes.pop(email, None)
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
