"""The speech-model repository of the stand-in: serves model files by name under
MODELS_PREFIX + "whisper.cpp/resolve/main/", so the program's NIVORA_MODEL_BASE is
http://127.0.0.1:PORT/models/.

By default each file is a model of its table size whose layout is sound and whose weights are
noise (whisper_model.sized), sent with a Content-Length. Control route
(POST /__standin/models/configure) {"file": name, ...switches}; /__standin/reset restores all:

    size          the number of bytes sent (the table's by default); fewer are a prefix of the
                  model, more are the model and then zeros
    magic         false: the first four bytes are not the ggml magic
    noise         true: after the magic, the body is random bytes, not a model's layout
    transfer      "length" (default), "chunked", "close" (no length: the end of the body is the
                  connection's close) or "cut" (a Content-Length of the table size, then the
                  body ends at `size` and the connection closes)
    chunk_bytes   the size of each chunk of a chunked body (65536)
    pace_ms       a pause before each chunk of a chunked body

It answers {"bytes": the body's length, "sha256": its hex digest}. /__standin/state shows under
"models" what each request got: {"file", "sent", "complete"}; "complete" stays false when the
client closed before the body ended.
"""

import hashlib
import json
import threading
import time

import whisper_model
from core import BadRequest, Reply, Service, json_reply, register

MODELS_PREFIX = "/models/"
ROUTE = MODELS_PREFIX + "whisper.cpp/resolve/main/"
FILES = {
    "ggml-base-q5_1.bin": 59707625,
    "ggml-small-q5_1.bin": 190085487,
    "ggml-large-v3-turbo-q5_0.bin": 574041195,
}
DEFAULTS = {
    "size": None,
    "magic": True,
    "noise": False,
    "transfer": "length",
    "chunk_bytes": 65536,
    "pace_ms": 0,
}
TRANSFERS = ("length", "chunked", "close", "cut")

_models = {}  # table size -> bytes; made once per stand-in, they never change
_models_lock = threading.Lock()


def model_of_size(size):
    with _models_lock:
        if size not in _models:
            _models[size] = whisper_model.sized(size)
        return _models[size]


@register
class ModelRepository(Service):
    name = "models"

    def reset(self):
        with self.lock:
            self.settings = {}  # file -> switches
            self.served = []

    def routes(self):
        return {("GET", ROUTE + name): self.serve for name in FILES}

    def control_routes(self):
        return {("POST", "configure"): self.configure}

    def state(self):
        with self.lock:
            return {"served": [dict(s) for s in self.served]}

    def body_for(self, name, s):
        table_size = FILES[name]
        body = model_of_size(table_size)
        size = table_size if s["size"] is None else int(s["size"])
        if s["noise"]:
            body = body[:4] + bytes(len(body) - 4)
        if not s["magic"]:
            body = b"GGUF" + body[4:]
        if size <= len(body):
            return body[:size]
        return body + bytes(size - len(body))

    def serve(self, request):
        name = request.path[len(ROUTE) :]
        with self.lock:
            s = dict(DEFAULTS, **self.settings.get(name, {}))
            record = {"file": name, "sent": 0, "complete": False}
            self.served.append(record)
        body = self.body_for(name, s)
        kind = "application/octet-stream"
        if s["transfer"] == "length":
            record.update(sent=len(body), complete=True)
            return Reply(200, body, kind)
        if s["transfer"] == "cut":
            record.update(sent=len(body), complete=True)
            return Reply(200, body, kind, declared_length=FILES[name])
        if s["transfer"] == "close":
            record.update(sent=len(body), complete=True)
            return Reply(200, body, kind, close_delimited=True)

        step = max(1, int(s["chunk_bytes"]))
        pause = s["pace_ms"] / 1000.0

        def chunks():
            # Left unfinished when the client goes: the write fails and the generator is closed.
            for start in range(0, len(body), step):
                if pause:
                    time.sleep(pause)
                yield body[start : start + step]
                with self.lock:
                    record["sent"] = min(len(body), start + step)
            with self.lock:
                record["complete"] = True

        return Reply(200, content_type=kind, chunks=chunks())

    def configure(self, request):
        try:
            spec = json.loads(request.body.decode("utf-8") or "{}")
        except (UnicodeDecodeError, ValueError):
            raise BadRequest("the model scenario is a JSON object")
        if not isinstance(spec, dict) or spec.get("file") not in FILES:
            raise BadRequest('"file" names one of ' + ", ".join(FILES))
        name = spec.pop("file")
        unknown = sorted(set(spec) - set(DEFAULTS))
        if unknown:
            raise BadRequest("unknown model switches: " + ", ".join(unknown))
        if spec.get("transfer", "length") not in TRANSFERS:
            raise BadRequest("transfer is one of " + ", ".join(TRANSFERS))
        with self.lock:
            self.settings[name] = spec
            s = dict(DEFAULTS, **spec)
        body = self.body_for(name, s)
        return json_reply({"bytes": len(body), "sha256": hashlib.sha256(body).hexdigest()})
