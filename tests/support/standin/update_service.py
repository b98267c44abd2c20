"""The update server of the stand-in: one manifest and one package, signed with Debian's
minisign and the test keys in tests/support/keys (never a release key).

Routes the program calls:

    GET /update/latest.json   the manifest: {"version", "notes", "pub_date",
                              "platforms": {"linux-x86_64": {"url", "signature"}}}, where
                              "signature" is the Base64 of the package's .minisig text
    GET /update/package       the package

Control route (POST /__standin/update/configure): the whole scenario as a JSON object; every
switch left out takes its default, and /__standin/reset restores all defaults.

    version           the manifest's version ("0.2.0"); equal, lower or higher than the
                      program's as the test wants
    signed_version    the version the signed trusted comment names ("nivora <v> linux-x86_64");
                      the manifest's by default
    notes, pub_date   the manifest's texts
    package_base64    the package bytes; or package_path, a file to serve; by default 256 KiB
                      of fixed pseudo-random bytes
    legacy            sign in minisign's legacy (not prehashed) form
    missing_platform  leave "linux-x86_64" out of "platforms"
    drop_field        leave this top-level field out of the manifest
    bad_json          answer a manifest cut short, which is not JSON
    manifest_status   answer this status for the manifest (204 with no body; others with a
                      JSON error body)
    package_status    the same for the package
    package_url       the address the manifest gives for the package; by default this server's
    stall_manifest    send nothing for the manifest, not even a status line, until a reset
    stall_package     send the package's head and half of its body, then nothing more (with a
                      Content-Length the manifest then names a path of its own for the package)
    transfer          "length" (a Content-Length) or "chunked"
    chunk_bytes       the size of each chunk of a chunked package (16384)
    tamper            "flip_byte" (one byte of the package changed after signing), "other_key"
                      (signed with the second test key), "edit_comment" (signed naming
                      signed_version, 0.0.1 by default, then the trusted comment rewritten to
                      name the manifest's version)

Started with --no-update, the manifest's status is 204 (no update) unless a scenario sets it.
It answers {"package_bytes", "signature_base64"} (the signature the manifest carries). What was
served is counted in /__standin/state under "update".
"""

import base64
import json
import os
import random
import subprocess
import tempfile

from core import BadRequest, Reply, Service, error_reply, json_reply, register

MANIFEST_PATH = "/update/latest.json"
PACKAGE_PATH = "/update/package"
PLATFORM_KEY = "linux-x86_64"
KEYS_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "keys"))
STALL_LIMIT_S = 120  # a stalled reply gives up after this, should nobody reset
OLD_VERSION = "0.0.1"

DEFAULTS = {
    "version": "0.2.0",
    "signed_version": None,
    "notes": "Correções e melhorias.",
    "pub_date": "2025-06-01T12:00:00Z",
    "package_base64": None,
    "package_path": None,
    "legacy": False,
    "missing_platform": False,
    "drop_field": None,
    "bad_json": False,
    "manifest_status": 200,
    "package_status": 200,
    "package_url": None,
    "stall_manifest": False,
    "stall_package": False,
    "transfer": "length",
    "chunk_bytes": 16384,
    "tamper": None,
}
TAMPERING = (None, "flip_byte", "other_key", "edit_comment")


def default_package():
    return random.Random(20250601).randbytes(256 * 1024)


def release_comment(version):
    return "nivora %s %s" % (version, PLATFORM_KEY)


def minisign_sign(package, key_name, comment, legacy):
    """The .minisig text for `package`, made by the real tool with a test key."""
    with tempfile.TemporaryDirectory(prefix="nivora-update-") as folder:
        path = os.path.join(folder, "package")
        with open(path, "wb") as f:
            f.write(package)
        command = [
            "minisign",
            "-S",
            "-s",
            os.path.join(KEYS_DIR, key_name + ".key"),
            "-m",
            path,
            "-x",
            path + ".minisig",
            "-t",
            comment,
        ]
        if legacy:
            command.append("-l")
        subprocess.run(
            command,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            check=True,
        )
        with open(path + ".minisig", "rb") as f:
            return f.read()


@register
class UpdateService(Service):
    """Serves one release; every request is also logged by the stand-in."""

    name = "update"

    def reset(self):
        with self.lock:
            self.settings = dict(DEFAULTS)
            if self.standin.no_update:
                self.settings["manifest_status"] = 204
            self.release = None  # (package as served, signature text), made on first use
            self.served = {"manifest": 0, "package": 0}
            self.stalled_path = None  # where a package that stalls is served, rule-driven
            self.stalls = 0

    def routes(self):
        return {("GET", MANIFEST_PATH): self.manifest, ("GET", PACKAGE_PATH): self.package}

    def control_routes(self):
        return {("POST", "configure"): self.configure}

    def state(self):
        with self.lock:
            return {
                "settings": dict(self.settings, package_base64=None),
                "served": dict(self.served),
            }

    # -- helpers; the caller holds self.lock --

    def make_release(self):
        if self.release is not None:
            return self.release
        s = self.settings
        if s["package_path"]:
            with open(s["package_path"], "rb") as f:
                package = f.read()
        elif s["package_base64"] is not None:
            package = base64.b64decode(s["package_base64"])
        else:
            package = default_package()
        signed_version = s["signed_version"] or s["version"]
        if s["tamper"] == "edit_comment" and not s["signed_version"]:
            signed_version = OLD_VERSION
        key = "other" if s["tamper"] == "other_key" else "test"
        signature = minisign_sign(package, key, release_comment(signed_version), s["legacy"])
        if s["tamper"] == "edit_comment":
            lines = signature.split(b"\n")
            lines[2] = ("trusted comment: " + release_comment(s["version"])).encode("utf-8")
            signature = b"\n".join(lines)
        if s["tamper"] == "flip_byte" and package:
            middle = len(package) // 2
            package = package[:middle] + bytes([package[middle] ^ 0x01]) + package[middle + 1 :]
        self.release = (package, signature)
        return self.release

    # -- routes --

    def manifest(self, request):
        with self.lock:
            self.served["manifest"] += 1
            s = dict(self.settings)
            _, signature = self.make_release()
            released = self.standin.released
            stalled_path = self.stalled_path
        if s["stall_manifest"]:
            # Nothing at all, not even a status line, until a reset releases the wait.
            released.wait(STALL_LIMIT_S)
            return Reply(503, b"")
        status = s["manifest_status"]
        if status == 204:
            return Reply(204, b"")
        if status != 200:
            return error_reply(status, "manifest unavailable")
        if s["bad_json"]:
            return Reply(200, b'{"version":"%s","platforms":{' % s["version"].encode("utf-8"))
        url = s["package_url"] or "http://%s%s" % (
            request.header("Host") or "127.0.0.1",
            stalled_path or PACKAGE_PATH,
        )
        platforms = (
            {}
            if s["missing_platform"]
            else {
                PLATFORM_KEY: {"url": url, "signature": base64.b64encode(signature).decode("ascii")}
            }
        )
        manifest = {
            "version": s["version"],
            "notes": s["notes"],
            "pub_date": s["pub_date"],
            "platforms": platforms,
        }
        if s["drop_field"]:
            manifest.pop(s["drop_field"], None)
        return json_reply(manifest)

    def package(self, request):
        with self.lock:
            self.served["package"] += 1
            s = dict(self.settings)
            package, _ = self.make_release()
            released = self.standin.released
        if s["package_status"] != 200:
            return error_reply(s["package_status"], "package unavailable")
        step = max(1, int(s["chunk_bytes"]))
        if s["transfer"] != "chunked":
            return Reply(200, package, "application/octet-stream")

        def chunks():
            end = len(package) // 2 if s["stall_package"] else len(package)
            for start in range(0, end, step):
                yield package[start : min(start + step, end)]
            if s["stall_package"]:
                released.wait(STALL_LIMIT_S)

        return Reply(200, content_type="application/octet-stream", chunks=chunks())

    # -- control --

    def configure(self, request):
        try:
            spec = json.loads(request.body.decode("utf-8") or "{}")
        except (UnicodeDecodeError, ValueError):
            raise BadRequest("the update scenario is a JSON object")
        if not isinstance(spec, dict):
            raise BadRequest("the update scenario is a JSON object")
        unknown = sorted(set(spec) - set(DEFAULTS))
        if unknown:
            raise BadRequest("unknown update switches: " + ", ".join(unknown))
        if spec.get("tamper") not in TAMPERING:
            raise BadRequest("tamper is one of flip_byte, other_key, edit_comment")
        if spec.get("transfer", "length") not in ("length", "chunked"):
            raise BadRequest('transfer is "length" or "chunked"')
        with self.lock:
            self.settings = dict(DEFAULTS, **spec)
            if self.standin.no_update and "manifest_status" not in spec:
                self.settings["manifest_status"] = 204
            self.release = None
            package, signature = self.make_release()
            s = dict(self.settings)
            self.stalled_path = None
            if s["stall_package"] and s["transfer"] != "chunked":
                # The stand-in's own rule sends a head with a Content-Length and half the body;
                # a path of its own keeps it from outliving this scenario.
                self.stalls += 1
                self.stalled_path = "%s/stall-%d" % (PACKAGE_PATH, self.stalls)
        if self.stalled_path:
            self.standin.add_rule(
                {
                    "path": self.stalled_path,
                    "hang_after_head": True,
                    "content_type": "application/octet-stream",
                    "body_base64": base64.b64encode(package).decode("ascii"),
                }
            )
        return json_reply(
            {
                "package_bytes": len(package),
                "signature_base64": base64.b64encode(signature).decode("ascii"),
            }
        )
