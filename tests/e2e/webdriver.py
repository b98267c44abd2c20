"""A small W3C WebDriver client over urllib, enough to drive the app through WebKitWebDriver."""

import base64
import json
import urllib.error
import urllib.request


class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__(f"{status} {error}: {message}")
        self.error = error
        self.message = message


class Session:
    # A new session starts the app: many seconds on a busy machine.
    def __init__(self, base_url, capabilities, timeout_s=180):
        self.base = base_url.rstrip("/")
        self.timeout_s = timeout_s
        value = self._request("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}})
        self.id = value["sessionId"]
        self.capabilities = value.get("capabilities", {})

    def _request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(
            self.base + path,
            data=data,
            method=method,
            headers={"Content-Type": "application/json; charset=utf-8"},
        )
        try:
            with urllib.request.urlopen(request, timeout=self.timeout_s) as response:
                payload = json.loads(response.read() or b"{}")
        except urllib.error.HTTPError as failure:
            payload = json.loads(failure.read() or b"{}")
            value = payload.get("value", {})
            raise WebDriverError(failure.code, value.get("error"), value.get("message")) from None
        return payload.get("value")

    def command(self, method, path, body=None):
        return self._request(method, f"/session/{self.id}{path}", body)

    def execute(self, script, *args):
        return self.command("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """`script` ends by calling arguments[arguments.length - 1](result)."""
        return self.command("POST", "/execute/async", {"script": script, "args": list(args)})

    def set_script_timeout(self, ms):
        self.command("POST", "/timeouts", {"script": ms})

    def url(self):
        return self.command("GET", "/url")

    def navigate(self, url):
        return self.command("POST", "/url", {"url": url})

    def title(self):
        return self.command("GET", "/title")

    def window_rect(self):
        return self.command("GET", "/window/rect")

    def set_window_rect(self, **rect):
        return self.command("POST", "/window/rect", rect)

    def screenshot(self, path):
        with open(path, "wb") as out:
            out.write(base64.b64decode(self.command("GET", "/screenshot")))

    def close_window(self):
        return self.command("DELETE", "/window")

    def quit(self):
        try:
            self._request("DELETE", f"/session/{self.id}")
        except (WebDriverError, OSError):
            pass
