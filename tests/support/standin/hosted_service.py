"""The maker's hosted tutor service in the stand-in: the messages protocol with server-sent
events, on the same base address as the account service, whose tokens it accepts.

Routes the program calls:

    POST /v1/messages        x-api-key must be a token of the account service (401 with a JSON
                             error.message otherwise); answers the next scripted stream, or
                             when none is scripted the demonstration tutor's reply to the
                             request (_demo_tutor.py), or with --fixed-reply the same short
                             sentence to every call
    GET  /v1/models          {"data": [{"id", "type"}]} with the ids of MODELS; the same check

Requests are logged by the stand-in like every other. Plain replies (a non-2xx status with a
JSON, HTML or empty body, a hang, a drop) are scripted with the stand-in's rules; streams with

    POST /__standin/hosted/stream   one scripted stream, used by the next POST /v1/messages
                                    (queued in order), as a JSON object:
        body | body_base64  the event-stream bytes (text, or raw bytes for invalid UTF-8)
        events              or a list of JSON events, each sent as "data: <json>\\n\\n"
        chunk_bytes         cut the bytes into chunks of this size (single bytes: 1)
        split_at            or cut them at these byte offsets
        delay_ms            wait this long before each chunk after the first (a slow stream)
        hold_before_event   with events: stop before this event's bytes until a go (below),
                            so a test sees the whole text arrive before the reply ends
        end                 "complete" (default), "hang" (send nothing more until the client
                            leaves or a reset), "drop" (close without ending the chunked body)
        status              the status (200); content_type ("text/event-stream")
    POST /__standin/hosted/go       lets a held stream go on ({"held": whether one was held})
    GET  /__standin/hosted/streams  {"streams": [{"id", "outcome", "started_ms", "ended_ms"}]}
                                    where outcome is "running", "complete", "client_closed",
                                    "dropped" or "released" (by a reset)
"""

import base64
import json
import threading
import time

import _demo_tutor
from account_service import MODELS
from core import BadRequest, Reply, Service, error_reply, json_reply, register

MESSAGES_PATH = "/v1/messages"
MODELS_PATH = "/v1/models"
POLL_S = 0.02
HANG_LIMIT_S = 300  # a hanging stream gives up after this, should nobody reset

DEFAULT_REPLY = [
    "Olá! Eu sou o tutor de teste do Nivora. ",
    "Esta resposta vem do servidor local, ",
    "então cada tela pode ser experimentada sem a internet.",
]


def now_ms():
    return int(time.time() * 1000)


def event_bytes(events):
    def one(event):
        kind = event.get("type", "message") if isinstance(event, dict) else "message"
        return b"event: %s\ndata: %s\n\n" % (
            kind.encode("utf-8"),
            json.dumps(event, ensure_ascii=False, separators=(",", ":")).encode("utf-8"),
        )

    # Joined once: adding each event to one bytes object copied it every time, and a long
    # reply's tens of thousands of events then took minutes before the first byte went out.
    return b"".join(one(event) for event in events)


def default_events(texts, model="claude-haiku-5-5", input_tokens=12, output_tokens=None):
    events = [
        {
            "type": "message_start",
            "message": {
                "id": "msg_standin",
                "type": "message",
                "role": "assistant",
                "model": model,
                "content": [],
                "usage": {
                    "input_tokens": input_tokens,
                    "output_tokens": 1,
                    "cache_read_input_tokens": 0,
                    "cache_creation_input_tokens": 0,
                },
            },
        },
        {"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}},
        {"type": "ping"},
    ]
    for text in texts:
        events.append(
            {
                "type": "content_block_delta",
                "index": 0,
                "delta": {"type": "text_delta", "text": text},
            }
        )
    events += [
        {"type": "content_block_stop", "index": 0},
        {
            "type": "message_delta",
            "delta": {"stop_reason": "end_turn"},
            "usage": {"output_tokens": output_tokens or 7 * len(texts)},
        },
        {"type": "message_stop"},
    ]
    return events


def cut(data, spec):
    if isinstance(spec.get("split_at"), list):
        points = sorted({p for p in spec["split_at"] if 0 < p < len(data)})
        bounds = [0] + points + [len(data)]
        return [data[a:b] for a, b in zip(bounds, bounds[1:])]
    step = int(spec.get("chunk_bytes") or 0)
    if step <= 0:
        return [data]
    return [data[i : i + step] for i in range(0, len(data), step)]


@register
class HostedService(Service):
    name = "hosted"

    def reset(self):
        with self.lock:
            self.scripts = []
            self.streams = []
            self.holding = False
            self.go_on = threading.Event()

    def routes(self):
        return {("POST", MESSAGES_PATH): self.messages, ("GET", MODELS_PATH): self.models}

    def control_routes(self):
        return {
            ("POST", "stream"): self.add_stream,
            ("POST", "go"): self.go,
            ("GET", "streams"): self.list_streams,
        }

    def state(self):
        with self.lock:
            return {"scripts": len(self.scripts), "streams": [dict(s) for s in self.streams]}

    def signed_in(self, request):
        token = request.header("x-api-key")
        return token is not None and self.standin.service("account").email_for_token(token)

    def unscripted_events(self, body):
        try:
            call = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            call = None
        model = call.get("model") if isinstance(call, dict) else None
        model = model if isinstance(model, str) else "claude-haiku-5-5"
        if self.standin.fixed_reply:
            return default_events(DEFAULT_REPLY, model)
        text = _demo_tutor.reply_text(call)
        input_tokens, output_tokens = _demo_tutor.usage(body, text)
        return default_events(_demo_tutor.deltas(text), model, input_tokens, output_tokens)

    # -- routes --

    def models(self, request):
        if not self.signed_in(request):
            return error_reply(401, "invalid x-api-key")
        return json_reply({"data": [{"id": m, "type": "model"} for m in MODELS]})

    def messages(self, request):
        if not self.signed_in(request):
            return error_reply(401, "invalid x-api-key")
        with self.lock:
            spec = self.scripts.pop(0) if self.scripts else {}
            record = {
                "id": len(self.streams) + 1,
                "outcome": "running",
                "started_ms": now_ms(),
                "ended_ms": None,
            }
            self.streams.append(record)
            released = self.standin.released
        if "body_base64" in spec:
            data = base64.b64decode(spec["body_base64"])
        elif "body" in spec:
            data = spec["body"].encode("utf-8")
        elif "events" in spec:
            data = event_bytes(spec["events"])
        else:
            data = event_bytes(self.unscripted_events(request.body))
        chunks = cut(data, spec)
        held_at = -1
        if isinstance(spec.get("hold_before_event"), int) and "events" in spec:
            before = event_bytes(spec["events"][: spec["hold_before_event"]])
            held_at = len(cut(before, spec)) if before else 0
            chunks = cut(before, spec) + cut(data[len(before) :], spec)
        with self.lock:
            go_on = self.go_on
        delay_s = float(spec.get("delay_ms") or 0) / 1000
        end = spec.get("end", "complete")
        client_gone = request.client_gone

        def finish(outcome):
            with self.lock:
                if record["outcome"] == "running":
                    record["outcome"] = outcome
                    record["ended_ms"] = now_ms()

        def wait(seconds):
            """False when the client left or a reset came first."""
            deadline = time.monotonic() + seconds
            while True:
                if client_gone():
                    finish("client_closed")
                    return False
                if released.is_set():
                    finish("released")
                    return False
                left = deadline - time.monotonic()
                if left <= 0:
                    return True
                released.wait(min(POLL_S, left))

        def hold():
            """Waits for a go, as long as a hang at most; False when the client left, a reset
            came first or no go came."""
            with self.lock:
                self.holding = True
            deadline = time.monotonic() + HANG_LIMIT_S
            while not go_on.is_set():
                if time.monotonic() > deadline or not wait(POLL_S):
                    return False
            with self.lock:
                self.holding = False
                go_on.clear()
            return True

        def body():
            try:
                for index, chunk in enumerate(chunks):
                    if index and delay_s and not wait(delay_s):
                        return
                    if index == held_at and not hold():
                        return
                    if client_gone():
                        finish("client_closed")
                        return
                    yield chunk
                if end == "hang":
                    wait(HANG_LIMIT_S)
                    finish("released")
                    raise ConnectionAbortedError("hanging stream ended")
                if end == "drop":
                    finish("dropped")
                    raise ConnectionAbortedError("stream dropped")
                finish("complete")
            finally:
                # A write that failed leaves the generator unfinished: the client has gone.
                finish("client_closed")

        return Reply(
            int(spec.get("status", 200)),
            content_type=spec.get("content_type", "text/event-stream"),
            chunks=body(),
        )

    # -- control --

    def add_stream(self, request):
        try:
            spec = json.loads(request.body.decode("utf-8") or "{}")
        except (UnicodeDecodeError, ValueError):
            raise BadRequest("a stream is a JSON object")
        if not isinstance(spec, dict):
            raise BadRequest("a stream is a JSON object")
        if spec.get("end", "complete") not in ("complete", "hang", "drop"):
            raise BadRequest('end is "complete", "hang" or "drop"')
        with self.lock:
            self.scripts.append(spec)
            return json_reply({"queued": len(self.scripts)})

    def go(self, request):
        with self.lock:
            held = self.holding
            self.go_on.set()
        return json_reply({"held": held})

    def list_streams(self, request):
        with self.lock:
            return json_reply({"streams": [dict(s) for s in self.streams]})
