#!/usr/bin/python3
"""End-to-end run of the real stovrin program in a real X window, driven as a user drives it.

The driver starts a private Xvfb display, a private D-Bus session with an unlocked gnome-keyring and the
accessibility bus switched on (as a screen reader switches it on), and a chat server on 127.0.0.1 that speaks
the Anthropic, OpenAI and Ollama APIs, chats and model lists, as the services answer today (December 2026), and
records every request. It then runs the program with its home folder in a temporary directory and works it with
pointer presses, typed text, the model entry's completion list, the clipboard, the file dialogs and the error
dialog. It reads the results back from the window (through the accessibility interface and from pixels of
screenshots) and from the outside (the requests the server received, the settings file, the keyring).

The flows run in one program session after another. GROUP runs only the flows from the one of that name up to the
next that starts on a fresh home (see Run.groups), so that the groups can run side by side, each in a display,
session and keyring of its own; --groups prints their names, one a line.

Usage: e2e_driver.py STOVRIN_BINARY SCREENSHOT_DIR [GROUP]
       e2e_driver.py --groups
"""

import calendar
import json
import os
import random
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse
import tty
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

INNER = "STOVRIN_E2E_INNER"
SCREEN = (1280, 1024)
# The groups that run on a screen of their own: its size, and the scale factor the program runs at there.
GROUP_SCREENS = {"small_screen": ((1366, 768), "1.25")}
WAIT = 15.0  # seconds; every wait for a condition ends after this long at most

# The designed colours that the checks look for on screen.
COLORS = {
    "BG": "#0f0f14",
    "BG_CARD": "#16161e",
    "FG_DIM": "#6b6e82",
    "ACCENT": "#a78bfa",
    "ACCENT_DIM": "#7c5cbf",
    "SUCCESS": "#6ee7b7",
    "ERROR": "#f87171",
    "WARNING": "#fbbf24",
    "BORDER": "#2a2a3a",
}

STYLES = [
    "Literary Fiction", "Minimalist", "Poetic / Lyrical", "Dark & Gothic", "Punchy & Modern", "Fantasy / Epic",
    "Sci-Fi / Speculative", "Romance", "Custom",
]

# Status texts; each glyph is followed by two spaces.
READY = "Ready"
NO_TEXT = "\u26a0  Paste some text first"
NO_MODEL = "\u26a0  Enter a model name in Settings"
NO_KEY = "\u26a0  Enter your API key in Settings"
REFINING = "\u23f3  Refining your prose\u2026"
# While a text goes in parts: how many of them are done, of how many, and a wait for the service's rate limit.
PARTS_DONE = re.compile(re.escape(REFINING) +
                        r" (\d+) of (\d+) parts done(?:, waiting \d+ s for the service's rate limit)?")
STOPPED = "\u23f9  Stopped"
DONE = "\u2705  Done \u2014 prose refined!"
FAILED = "\u274c  Error \u2014 see details"
COPIED = "\U0001f4cb  Copied to clipboard"
CUT = "\u26a0  Cut off at the model's length limit"

# What the user types. Every character outside ASCII here is bound to a key before the program starts.
PROSE = [
    "  The caf\u00e9 on the \u00eele was quiet \u2014 \u201calmost\u201d empty.",
    "Na\u00efve Zo\u00eb w\u00e4ited, \u00e5nd \u0161ighed \u2026 \u043f\u0440\u0438\u0432\u0435\u0442 \U0001f43e  ",
]
INSTRUCTION = ["  Rewrite it as a haiku \u2014 keep \u201cZo\u00eb\u201d.", "No rhyme, please.  "]
# Put into the input pane through the accessibility interface, with no key pressed; BMP only, since the length
# that goes with it counts UTF-16 code units.
PASTED = "Pasted \u2014 not typed.\n\nA second paragraph\u00a0here, \u6f22\u5b57 too."
LOADED = "Line one \u2014 \u00e9t\u00e9.\r\nLine two: na\u00efve.\r\n"
DROPPED = "Dropped \u2014 first line.\r\nSecond line, \u201cquoted\u201d.\r\n"

# A text that a refinement changes here and there, and the refinement, for the review of its changes.
REVIEW_PROSE = ["The old man walked slowly along the quiet road, thinking of the sea.",
                "He had not eaten since morning, and the light was going."]
REVIEW_REPLY = ("The old man strolled down the quiet road, dreaming of the sea.\n"
                "He had eaten nothing since dawn, and the light was fading.")
REVIEW_OPENED = re.compile(r"Change 1 of (\d+): .+")
REVIEW_FINISHED = "\u2705  Review finished \u2014 {left} left, {taken} taken"

REPLIES = {
    "anthropic": "  Anthropic refined: the caf\u00e9 hummed \u2014 \u201cquiet\u201d.\nSecond line \U0001f43e\n",
    "openai": "OpenAI refined: Zo\u00eb waited.",
    "compat": "Compatible refined: \u00eele at dusk.",
    "ollama": "Ollama refined: \u043f\u0440\u0438\u0432\u0435\u0442.\n",
}


def refining(status):
    """Whether a status line says that a refinement is under way, as a whole or in parts."""
    return status == REFINING or bool(status and PARTS_DONE.fullmatch(status))


def literary(prompt):
    """Whether a system prompt is the Literary Fiction style's."""
    return prompt.startswith("You are a masterful prose editor specializing in literary fiction.") and prompt.endswith(
        " Return ONLY the improved text, no commentary.")


def json_text(value):
    """The one-line JSON text form that the program writes."""
    return json.dumps(value, ensure_ascii=True, separators=(", ", ": "))


class Chapter:
    """A chapter of a novel as a writer loads it: 100 paragraphs of about 6,000 words, with curly quotes, dashes
    and an accented letter, far longer than one reply holds. Paragraphs stand between blank lines, one line ending
    in spaces and two blank lines in one place; it holds a scene break, a letter whose lines break inside its
    paragraph, and one paragraph of some 5,000 characters, too long for a part of its own. `text` has no white space
    at its ends; `paragraphs` are the (begin, end) of each paragraph in it, and LONG the index of the long one."""

    LONG = 41

    def __init__(self):
        rng = random.Random(1207)
        names = ["Mara", "Tobias", "Ilse", "the ferryman", "old Wendt", "the girl from the mill"]
        places = ["the quay", "the salt sheds", "the chapel on the rise", "the long kitchen", "the ferry landing",
                  "the orchard wall", "the caf\u00e9 by the bridge"]
        things = ["the lantern", "a letter folded twice", "her mother\u2019s shawl", "the brass key",
                  "a loaf gone hard", "the tide tables", "a crate of pears", "the broken oar"]
        verbs = ["watched", "carried", "remembered", "set down", "turned over", "searched for", "put away",
                 "listened to"]
        weather = ["The fog came in low over the water", "Rain ticked against the shutters",
                   "A thin wind worried the reeds", "The light went copper, then grey",
                   "Gulls argued somewhere past the breakwater", "Frost had silvered the ropes by morning"]
        moods = ["as if it owed her something", "without quite knowing why", "the way one counts stairs in the dark",
                 "slowly \u2014 almost tenderly", "and said nothing of it", "until the bells had finished"]
        lines = ["\u201cYou came back,\u201d {a} said. \u201cI didn\u2019t think you would.\u201d",
                 "\u201cWhere is {t}?\u201d {a} asked. Nobody answered.",
                 "\u201cNot tonight,\u201d said {a}. \u201cThe water\u2019s too high \u2014 wait until the ebb.\u201d",
                 "\u201cAre you certain?\u201d {a} asked, and then, more quietly: \u201cAre you?\u201d",
                 "{A} laughed, once. \u201cIt was always {p}. It was never anywhere else\u2026\u201d"]

        def sentence():
            kind = rng.randrange(4)
            a, t, p = rng.choice(names), rng.choice(things), rng.choice(places)
            if kind == 0:
                return f"{rng.choice(weather)}, and {a} {rng.choice(verbs)} {t} {rng.choice(moods)}."
            if kind == 1:
                return f"At {p}, {a} {rng.choice(verbs)} {t}; {rng.choice(weather).lower()}."
            if kind == 2:
                return rng.choice(lines).format(a=a, A=a[0].upper() + a[1:], t=t, p=p)
            return f"Had anyone asked, {a} would have said it was {t} that mattered, not {p} \u2014 but nobody asked!"

        paragraphs = ["Chapter Seven"]
        for i in range(1, 100):
            if i == 60:
                paragraphs.append("* * *")
            elif i == 75:
                paragraphs.append("Dear Mara,\nThe pears are in and the ferry runs again. Come before the frost.\n"
                                  "\u2014 T.")
            else:
                paragraphs.append(" ".join(sentence() for _ in range(60 if i == self.LONG else
                                                                      rng.choice((2, 3, 3, 3)))))
        separators = ["\n\n"] * (len(paragraphs) - 1) + [""]
        separators[20] = "  \n\n"
        separators[50] = "\n\n\n"
        self.text, self.paragraphs = "", []
        for paragraph, separator in zip(paragraphs, separators):
            self.paragraphs.append((len(self.text), len(self.text) + len(paragraph)))
            self.text += paragraph + separator

    def paragraph_at(self, offset):
        """The index of the paragraph that holds the character at `offset`, or None between paragraphs."""
        return next((i for i, (begin, end) in enumerate(self.paragraphs) if begin <= offset < end), None)


CHAPTER = Chapter()


def estimated_thirds(text):
    """The program's estimate of the tokens that a text takes, in thirds of a token: three ASCII characters a token,
    a two-byte character a token of its own, a three-byte one five thirds of one and a four-byte one two."""
    return sum({1: 1, 2: 3, 3: 5, 4: 6}[len(ch.encode("utf-8"))] for ch in text)


def spans_in(text, parts):
    """Where the parts stand in `text`, as (begin, end) pairs: each part with no white space at its ends, the first
    at the text's start, each next one after white space that follows the one before, the last at the text's end.
    Returns the spans and None, or None and where the parts part from the text."""
    spans, at = [], 0
    for i, part in enumerate(parts, 1):
        begin = at
        while begin < len(text) and text[begin].isspace():
            begin += 1
        if i > 1 and begin == at:
            return None, f"part {i} follows part {i - 1} with no white space between them, at {at}"
        if not part or part != part.strip():
            return None, f"part {i} is empty or has white space at its ends: {part[:40]!r}\u2026{part[-40:]!r}"
        if not text.startswith(part, begin):
            return None, f"part {i} ({part[:60]!r}\u2026) is not what follows at {begin}: {text[begin:begin + 60]!r}"
        spans.append((begin, begin + len(part)))
        at = begin + len(part)
    if at != len(text):
        return None, f"the parts end at {at} of the text's {len(text)} characters"
    return spans, None


def sentence_ends_at(text, end):
    """Whether the text just before `end` ends a sentence: a full stop of some kind, then any closing quotes."""
    return text[:end].rstrip("\"')]\u2019\u201d").endswith((".", "!", "?", "\u2026"))


# ----------------------------------------------------------------------------------------------------------------
# Checks


class Abort(Exception):
    """A step that the rest of a flow depends on did not come true: the flow stops there, and the run goes on with
    the next flow."""


class ProgramEnded(Abort):
    """The program ended while the driver waited on it."""


class Stopped(Abort):
    """A flow stops after a failed check that its next steps need; that check is recorded already."""


class Checks:
    def __init__(self):
        self.flow = None  # the flow that the checks being recorded belong to
        self.passed = 0
        self.failures = []  # (flow, what, detail)

    def ok(self, condition, what, detail=""):
        print(("PASS: " if condition else "FAIL: ") + what + ("" if condition or not detail else f"  ({detail})"),
              flush=True)
        if condition:
            self.passed += 1
        else:
            self.failures.append((self.flow, what, detail))
        return condition

    def equal(self, actual, expected, what):
        return self.ok(actual == expected, what, f"got {actual!r}, expected {expected!r}")

    def waited(self, condition, what, until=None, seen=None, timeout=WAIT, needed=False):
        """Checks that `condition` comes true within `timeout`: the check passes once it does, and fails after
        that with what was waited for (`until`, else `what`) and what was seen last (see `poll`). Returns the
        condition's value, or None. With `needed`, a failure also stops the flow, whose next steps need it."""
        value, reason = poll(condition, until or what, timeout, seen)
        self.ok(reason is None, what, reason)
        if reason is not None and needed:
            raise Stopped(f"its next steps need {what!r}")
        return value


watched = None  # the program's process while a run of it is on: a wait ends at once when it has ended


def watch(process):
    global watched
    watched = process


def poll(condition, what, timeout=WAIT, seen=None):
    """Polls `condition` until it returns a true value; returns that value and None. After `timeout` seconds it
    returns None and the reason: what it waited for and what it saw last, that is what `seen` returns then, else
    the condition's last value or error. Raises ProgramEnded once the watched program has ended."""
    deadline = time.monotonic() + timeout
    last, last_error = None, None
    while True:
        if watched is not None and watched.poll() is not None:
            raise ProgramEnded(f"the program ended with status {watched.returncode} while waiting for {what}")
        try:
            value = condition()
            if value:
                return value, None
            last, last_error = value, None
        except Abort:
            raise
        except Exception as error:  # the accessible tree changes under the walk while the window updates
            last_error = error
        if time.monotonic() > deadline:
            break
        time.sleep(0.05)
    if seen is not None:
        try:
            last, last_error = seen(), None
        except Exception as error:
            last_error = error
    reason = f"waited {timeout:g} s for {what}; last seen: " + (f"error {last_error}" if last_error else repr(last))
    return None, reason


def wait_for(condition, what, timeout=WAIT, seen=None):
    """Polls `condition` until it returns a true value, which it returns; raises Abort after `timeout` seconds,
    with what it waited for and what it saw last."""
    value, reason = poll(condition, what, timeout, seen)
    if reason is not None:
        raise Abort(reason)
    return value


# ----------------------------------------------------------------------------------------------------------------
# The chat server


class Model:
    """One model that a local service serves: whether it thinks before it writes (Anthropic shows its thinking as
    blocks of their own ahead of the text), whether it takes only "max_completion_tokens" (today's OpenAI reasoning
    models, which refuse "max_tokens"), whether it answers only on the Responses API (OpenAI's "pro" models, which
    refuse a chat with a 404 that says so), and whether it was retired (a chat answers 404 and the list leaves it
    out).
    `created` is seconds since the epoch; `shutdown` the date OpenAI's list gives for a model being retired."""

    def __init__(self, id, created, name="", thinks=False, completion_tokens_only=False, retired=False,
                 shutdown=None, responses_only=False):
        self.id, self.created, self.name, self.responses_only = id, created, name, responses_only
        self.thinks, self.completion_tokens_only, self.retired, self.shutdown = (thinks, completion_tokens_only,
                                                                                 retired, shutdown)


def epoch(date):
    """Midnight UTC of a "YYYY-MM-DD" date, in seconds since the epoch."""
    return calendar.timegm(time.strptime(date, "%Y-%m-%d"))


# The services' catalogues as they stand today (December 2026). Anthropic lists its models newest first; OpenAI in
# an order of its own, not by date. claude-e2e and gpt-4o answer as the services answered in 2025.
ANTHROPIC_MODELS = [
    Model("claude-sonnet-5-5", epoch("2026-11-04"), "Claude Sonnet 5.5", thinks=True),
    Model("claude-haiku-5-5", epoch("2026-10-21"), "Claude Haiku 5.5", thinks=True),
    Model("claude-opus-5-1", epoch("2026-08-12"), "Claude Opus 5.1", thinks=True),
    Model("claude-opus-5", epoch("2026-05-05"), "Claude Opus 5", thinks=True),
    Model("claude-sonnet-5", epoch("2026-03-10"), "Claude Sonnet 5", thinks=True),
    Model("claude-haiku-5", epoch("2026-02-17"), "Claude Haiku 5", thinks=True),
    Model("claude-e2e", epoch("2025-03-01"), "Claude E2E"),
    Model("claude-sonnet-4-20250514", epoch("2025-05-14"), "Claude Sonnet 4", retired=True),
]
OPENAI_MODELS = [
    Model("gpt-4o", epoch("2024-05-13"), shutdown="2027-01-14"),
    Model("gpt-6-luna", epoch("2026-09-30"), thinks=True, completion_tokens_only=True),
    Model("text-embedding-3-small", epoch("2024-01-25")),
    Model("gpt-6.1-sol", epoch("2026-12-02"), thinks=True, completion_tokens_only=True),
    Model("gpt-4o-mini", epoch("2024-07-18"), shutdown="2027-01-14"),
    Model("gpt-6-pro", epoch("2026-12-09"), thinks=True, completion_tokens_only=True, responses_only=True),
    Model("gpt-5", epoch("2025-08-07"), thinks=True, completion_tokens_only=True, retired=True),
]
OLLAMA_MODELS = [Model("llama3:latest", epoch("2026-04-02")), Model("qwen3:8b", epoch("2026-05-29"))]

# Thinking that the program must never show, and the signature and data that go with it.
THOUGHT = "The writer wants the caf\u00e9 kept quiet; keep the dash."
SIGNATURE = "EqQBCkYIBxgCKkDzdG92cmluLWUyZS1zaWduYXR1cmU="
REDACTED = "EmwKAhgBEgy3ZTJlLXRoaW5raW5nLWhpZGRlbg=="
# The local reasoning models, by the start of their ids, and the reasoning they write ahead of their reply.
THINKING_INLINE = ("deepseek-r1", "qwq")
INLINE_THOUGHT = "<think>\nThe writer wants it plainer. Keep the greeting.\n</think>\n\n"
RESPONSES_ONLY = "This model is only supported in v1/responses and not in v1/chat/completions."
UNSUPPORTED_MAX_TOKENS = ("Unsupported parameter: 'max_tokens' is not supported with this model. Use "
                          "'max_completion_tokens' instead.")


def listed(models):
    return [m for m in models if not m.retired]


def cut(text):
    """What a model wrote of `text` when it stopped at its length limit: the first half of it."""
    return text[:len(text) // 2]


# How the local services count: a token for every four bytes of UTF-8 begun. A current Claude model spends
# THINKING_TOKENS of a request's "max_tokens" thinking before it writes; an Ollama server holds the prompt and the
# reply together in a context of OLLAMA_CONTEXT tokens, its default.
TOKEN_BYTES = 4
THINKING_TOKENS = 1500
OLLAMA_CONTEXT = 4096


def tokens(text):
    return -(-len(text.encode("utf-8")) // TOKEN_BYTES)


def first_tokens(text, count):
    """The beginning of `text` that `count` tokens hold, never cut inside a character."""
    return text.encode("utf-8")[:max(0, count) * TOKEN_BYTES].decode("utf-8", "ignore")


def last_tokens(text, count):
    """The end of `text` that `count` tokens hold, never cut inside a character."""
    data = text.encode("utf-8")
    return data[max(0, len(data) - max(0, count) * TOKEN_BYTES):].decode("utf-8", "ignore")


def fitted(text, room, cut_short=False):
    """The reply that a model writes of `text` with `room` tokens left for it, and whether it stopped at the length
    limit; with `cut_short`, it stops at the limit halfway."""
    if cut_short:
        return cut(text), True
    if tokens(text) > room:
        return first_tokens(text, room), True
    return text, False


def user_text(sent):
    """The user's text in a chat request's body, or "" without one."""
    messages = sent.get("messages")
    users = [m.get("content") for m in messages if isinstance(m, dict) and m.get("role") == "user"] if isinstance(
        messages, list) else []
    return users[-1] if users and isinstance(users[-1], str) else ""


def reply_text(value):
    """The text of a chat reply as each service gives it, or None for an answer that holds none."""
    if "content" in value:
        return "".join(b["text"] for b in value["content"] if b.get("type") == "text")
    if "choices" in value:
        return value["choices"][0]["message"]["content"]
    if "output" in value:
        return "".join(part["text"] for item in value["output"] if item.get("type") == "message"
                       for part in item["content"] if part.get("type") == "output_text")
    if "message" in value:
        return value["message"]["content"]
    return None


def stopped_at_limit(value):
    """Whether a chat reply says that the model stopped at its length limit, as each service says it."""
    choices = value.get("choices") or [{}]
    return (value.get("stop_reason") == "max_tokens" or choices[0].get("finish_reason") == "length"
            or value.get("done_reason") == "length"
            or (value.get("incomplete_details") or {}).get("reason") == "max_output_tokens")


class ChatServer:
    """A local server for the three chat APIs as they answer today. It records each request (its method, path with
    query, headers and body) and answers the model lists (GET) at once. A chat (POST) is answered by the model it
    names, as the service does (see Model), in the current mode: "reply" with the provider's reply, "echo" with the
    user's text written back, "cut" with the first half of the provider's reply and the service's stop reason for a
    reply that ran into the length limit, "error" with an authentication error, or "hold", which keeps the request
    waiting until released and then replies. A reply is held to the room that the request leaves it, as the
    service holds it (see chat_for). The one chat request named by hold_chat is held too; a held request records
    when its client gave up on it ("abandoned"), and each chat records whether its reply was cut at the limit
    ("cut").

    Under /compat is a server that speaks the OpenAI API as servers did in 2025: it serves any model and takes
    "max_tokens". A local reasoning model (an id that starts with one of THINKING_INLINE) writes its reasoning
    into the reply's text as a leading <think> block, as Ollama and the OpenAI-compatible servers pass it on."""

    def __init__(self):
        self.requests = []
        self.mode = "reply"
        self.released = threading.Event()
        self.chats = 0  # the chat requests so far
        self.hold_at = None  # the number of the chat request to hold, counted as `chats` counts
        self.in_flight = 0  # chat requests read and not yet answered, now and at the most since watch_in_flight
        self.most_in_flight = 0
        self._lock = threading.Lock()
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _record(self, body):
                """Records the request; returns the mode it is answered in and its record."""
                with server._lock:
                    record = {"method": self.command, "path": self.path, "body": body,
                              "headers": {k.lower(): v for k, v in self.headers.items()}}
                    server.requests.append(record)
                    if self.command == "POST":
                        server.chats += 1
                        record["held"] = server.mode == "hold" or server.chats == server.hold_at
                    return server.mode, record

            def _hold(self, record):
                """Keeps the request waiting until released (two minutes at most), noting when the client closes
                its connection meanwhile."""
                deadline = time.monotonic() + 120
                while not server.released.wait(0.02) and time.monotonic() < deadline:
                    if "abandoned" not in record and self._client_gone():
                        record["abandoned"] = time.monotonic()

            def _client_gone(self):
                try:
                    readable, _, _ = select.select([self.connection], [], [], 0)
                    return bool(readable) and self.connection.recv(1, socket.MSG_PEEK) == b""
                except OSError:
                    return True

            def do_GET(self):
                self._record(b"")
                status, value = server.list_for(self.path, {k.lower(): v for k, v in self.headers.items()})
                self._send(status, value)

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                mode, record = self._record(body)
                with server._lock:
                    server.in_flight += 1
                    server.most_in_flight = max(server.most_in_flight, server.in_flight)
                try:
                    self._answer_chat(body, mode, record)
                finally:
                    self._out_of_flight(record)

            def _out_of_flight(self, record):
                """Counts the chat request out of flight, once: before its reply goes, since the client may send its
                next request as soon as the reply is in, before this thread has gone on."""
                with server._lock:
                    if not record.get("answered"):
                        record["answered"] = True
                        server.in_flight -= 1

            def _answer_chat(self, body, mode, record):
                if record["held"]:
                    self._hold(record)
                if mode == "error":
                    self._send(401, {"type": "error", "error": {"type": "authentication_error",
                                                                "message": "Incorrect API key \u2014 check it"}},
                               record)
                    return
                try:
                    sent = json.loads(body)
                except ValueError:
                    sent = None
                if not isinstance(sent, dict):
                    self._send(400, {"error": {"message": "the body is no JSON object"}}, record)
                    return
                status, value = server.chat_for(self.path, sent, mode)
                record["cut"] = stopped_at_limit(value)
                self._send(status, value, record)

            def _send(self, status, value, record=None):
                if record is not None:
                    self._out_of_flight(record)
                data = json.dumps(value, ensure_ascii=False).encode("utf-8")
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        class Server(ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                # A client that went away mid-request (the program was closed) is part of the run, not a fault.
                if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
                    super().handle_error(request, client_address)

        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.httpd.server_address[1]}"

    @staticmethod
    def chat_for(path, sent, mode="reply"):
        """The status and body that answer the chat request `sent` to `path` in `mode`. The model writes its reply in
        the room that the request leaves it: a Claude model within the request's "max_tokens", less its thinking
        when it thinks; an OpenAI model within the request's limit, less its reasoning; an Ollama model within its
        context, with the prompt. A prompt longer than Ollama's context loses its beginning, with no word said, and
        keeps half the context; an echo then writes back what is left of the user's text."""
        name = sent.get("model")
        said = sent.get("input") if path == "/v1/responses" else user_text(sent)
        said = said if isinstance(said, str) else ""

        def canned(key):
            reply = REVIEW_REPLY if mode == "review" else REPLIES[key]
            thinks = key != "anthropic" and isinstance(name, str) and name.startswith(THINKING_INLINE)
            return INLINE_THOUGHT + reply if thinks else reply

        if path == "/v1/messages":
            model = next((m for m in ANTHROPIC_MODELS if m.id == name and not m.retired), None)
            if model is None:
                return 404, {"type": "error", "error": {"type": "not_found_error", "message": f"model: {name}"}}
            limit = sent.get("max_tokens")
            if not isinstance(limit, int):
                return 400, {"type": "error", "error": {"type": "invalid_request_error",
                                                        "message": "max_tokens: Field required"}}
            thinking = THINKING_TOKENS if model.thinks else 0
            text, cut_short = fitted(said if mode == "echo" else canned("anthropic"), limit - thinking,
                                     mode == "cut")
            if model.thinks:
                # Today's models think first and write their reply in more than one text block.
                middle = text.index("\n") + 1 if "\n" in text[:-1] else len(text) // 2
                content = [{"type": "thinking", "thinking": THOUGHT, "signature": SIGNATURE},
                           {"type": "redacted_thinking", "data": REDACTED},
                           {"type": "text", "text": text[:middle]}, {"type": "text", "text": text[middle:]}]
            else:
                content = [{"type": "text", "text": text}]
            return 200, {"id": "msg_e2e", "type": "message", "role": "assistant", "model": name, "content": content,
                         "stop_reason": "max_tokens" if cut_short else "end_turn", "stop_sequence": None,
                         "usage": {"input_tokens": tokens(str(sent.get("system", "")) + said),
                                   "output_tokens": limit if cut_short else thinking + tokens(text)}}
        if path in ("/v1/chat/completions", "/compat/v1/chat/completions"):
            fields = [f for f in ("max_tokens", "max_completion_tokens") if f in sent]
            if len(fields) != 1:
                return 400, {"error": {"message": "Give exactly one of 'max_tokens' and 'max_completion_tokens'.",
                                       "type": "invalid_request_error", "param": None,
                                       "code": "invalid_parameter_combination"}}
            key, reasoning = "openai", 0
            if path == "/compat/v1/chat/completions":
                key = "compat"
            else:
                model = next((m for m in OPENAI_MODELS if m.id == name and not m.retired), None)
                if model is None:
                    return 404, {"error": {"message": f"The model `{name}` does not exist or you do not have access "
                                                      "to it.", "type": "invalid_request_error", "param": None,
                                           "code": "model_not_found"}}
                if model.responses_only:
                    return 404, {"error": {"message": RESPONSES_ONLY, "type": "invalid_request_error",
                                           "param": "model", "code": None}}
                if model.completion_tokens_only and fields == ["max_tokens"]:
                    return 400, {"error": {"message": UNSUPPORTED_MAX_TOKENS, "type": "invalid_request_error",
                                           "param": "max_tokens", "code": "unsupported_parameter"}}
                # A reasoning model's reasoning is not sent, only counted.
                reasoning = 640 if model.thinks else 0
            limit = sent[fields[0]]
            text, cut_short = fitted(said if mode == "echo" else canned(key), limit - reasoning, mode == "cut")
            output = limit if cut_short else reasoning + tokens(text)
            prompt = tokens("".join(str(m.get("content", "")) for m in sent.get("messages", [])))
            return 200, {"id": "chatcmpl-e2e", "object": "chat.completion", "created": epoch("2026-12-17"),
                         "model": name, "choices": [{"index": 0, "message": {"role": "assistant", "content": text,
                                                                             "refusal": None},
                                                     "finish_reason": "length" if cut_short else "stop"}],
                         "usage": {"prompt_tokens": prompt, "completion_tokens": output,
                                   "total_tokens": prompt + output,
                                   "completion_tokens_details": {"reasoning_tokens": min(reasoning, output)}}}
        if path == "/v1/responses":
            model = next((m for m in OPENAI_MODELS if m.id == name and not m.retired), None)
            if model is None:
                return 404, {"error": {"message": f"The model `{name}` does not exist or you do not have access "
                                                  "to it.", "type": "invalid_request_error", "param": None,
                                       "code": "model_not_found"}}
            limit = sent.get("max_output_tokens")
            if not isinstance(limit, int) or "messages" in sent:
                return 400, {"error": {"message": "Give 'input' and 'max_output_tokens'.",
                                       "type": "invalid_request_error", "param": None, "code": None}}
            reasoning = 640 if model.thinks else 0
            text, cut_short = fitted(said if mode == "echo" else canned("openai"), limit - reasoning, mode == "cut")
            return 200, {"id": "resp_e2e", "object": "response", "created_at": epoch("2026-12-17"),
                         "status": "incomplete" if cut_short else "completed", "error": None,
                         "incomplete_details": {"reason": "max_output_tokens"} if cut_short else None,
                         "model": name,
                         "output": [{"id": "rs_e2e", "type": "reasoning", "summary": []},
                                    {"id": "msg_e2e", "type": "message", "role": "assistant",
                                     "status": "incomplete" if cut_short else "completed",
                                     "content": [{"type": "output_text", "annotations": [], "text": text}]}],
                         "usage": {"input_tokens": tokens(str(sent.get("instructions", "")) + said),
                                   "output_tokens": limit if cut_short else reasoning + tokens(text)}}
        if path == "/api/chat":
            prompt = "".join(str(m.get("content", "")) for m in sent.get("messages", []))
            if tokens(prompt) > OLLAMA_CONTEXT:
                prompt = last_tokens(prompt, OLLAMA_CONTEXT // 2)
                said = said if len(said) <= len(prompt) else prompt
            text, cut_short = fitted(said if mode == "echo" else canned("ollama"), OLLAMA_CONTEXT - tokens(prompt),
                                     mode == "cut")
            return 200, {"model": name, "created_at": "2026-12-17T09:00:00Z",
                         "message": {"role": "assistant", "content": text}, "done": True,
                         "done_reason": "length" if cut_short else "stop", "prompt_eval_count": tokens(prompt),
                         "eval_count": tokens(text)}
        return 404, {"error": {"message": "no such path " + path}}

    @staticmethod
    def list_for(path, headers):
        """The status and body that answer a GET of a model list: Anthropic's when the request carries its headers,
        else OpenAI's; Ollama's installed models."""
        bare = path.partition("?")[0]
        if bare == "/v1/models" and ("x-api-key" in headers or "anthropic-version" in headers):
            data = [{"type": "model", "id": m.id, "display_name": m.name,
                     "created_at": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(m.created))}
                    for m in listed(ANTHROPIC_MODELS)]
            return 200, {"data": data, "has_more": False, "first_id": data[0]["id"], "last_id": data[-1]["id"]}
        if bare == "/v1/models":
            return 200, {"object": "list", "data": [{"id": m.id, "object": "model", "created": m.created,
                                                     "owned_by": "system", "shutdown_date": m.shutdown}
                                                    for m in listed(OPENAI_MODELS)]}
        if bare == "/compat/v1/models":
            return 200, {"object": "list", "data": [{"id": "compat-e2e", "object": "model", "created": 0,
                                                     "owned_by": "e2e"}]}
        if bare == "/api/tags":
            return 200, {"models": [{"name": m.id, "model": m.id, "size": 4661224676,
                                     "modified_at": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(m.created))}
                                    for m in listed(OLLAMA_MODELS)]}
        return 404, {"error": {"message": "no such path " + path}}

    def count(self):
        with self._lock:
            return len(self.requests)

    def watch_in_flight(self):
        """Counts the most chat requests in flight at once from now on."""
        with self._lock:
            self.most_in_flight = self.in_flight

    def hold_chat(self, later):
        """Holds the `later`th chat request from now on until released; the others are answered as they come."""
        with self._lock:
            self.released.clear()
            self.hold_at = self.chats + later

    def since(self, start, method=None):
        """The requests from the `start`th on; with `method`, those of that method only."""
        with self._lock:
            return [r for r in self.requests[start:] if method is None or r["method"] == method]

    def stop(self):
        self.released.set()
        self.httpd.shutdown()
        self.httpd.server_close()


# ----------------------------------------------------------------------------------------------------------------
# The X display: keys, pointer, screenshots, closing a window


class Display:
    def __init__(self):
        from Xlib import X, display
        self.X = X
        self.d = display.Display(os.environ["DISPLAY"])
        self.root = self.d.screen().root

    def bind_keys(self, text):
        """Binds every character of `text` that the keyboard map lacks to a spare key code, so that typing it is
        one plain key press and no character is dropped while the map changes under the program."""
        first = self.d.display.info.min_keycode
        count = self.d.display.info.max_keycode - first + 1
        mapping = self.d.get_keyboard_mapping(first, count)
        spare = [first + i for i, syms in enumerate(mapping) if not any(syms)]
        for ch in sorted(set(text)):
            code = ord(ch)
            keysym = code if 0x20 <= code <= 0x7E or 0xA0 <= code <= 0xFF else 0x01000000 | code
            if code < 0x20 or self.d.keysym_to_keycode(keysym):
                continue
            if not spare:
                raise Abort("no spare key codes left to bind " + repr(ch))
            self.d.change_keyboard_mapping(spare.pop(), [(keysym, keysym)])
        self.d.sync()

    def window_of(self, pid, title):
        """The viewable top-level window of process `pid` with the given title, or None."""
        pid_atom = self.d.intern_atom("_NET_WM_PID")
        for window in self.root.query_tree().children:
            try:
                if window.get_attributes().map_state != self.X.IsViewable:
                    continue
                prop = window.get_full_property(pid_atom, self.X.AnyPropertyType)
                if prop is None or prop.value[0] != pid:
                    continue
                name = window.get_full_property(self.d.intern_atom("_NET_WM_NAME"), self.X.AnyPropertyType)
                if name is not None and name.value.decode("utf-8") == title:
                    return window
            except Exception:
                continue
        return None

    def close(self, window):
        """Asks the window to close, as a window manager does when the user clicks its close button."""
        from Xlib.protocol import event
        protocols = self.d.intern_atom("WM_PROTOCOLS")
        delete = self.d.intern_atom("WM_DELETE_WINDOW")
        message = event.ClientMessage(window=window, client_type=protocols,
                                      data=(32, [delete, self.X.CurrentTime, 0, 0, 0]))
        window.send_event(message, event_mask=self.X.NoEventMask)
        self.d.flush()

    def drop_uris(self, target, x, y, uris):
        """Drags a text/uri-list from a window of the driver's own to the point (x, y) of the screen over the
        top-level `target` and drops it there, as a file manager does over XDND; answers the selection requests
        of the target meanwhile. Returns the target's last status (whether it takes the drag, and the action's
        atom name) and its finish (whether it took the drop, and the action), each None when it never came."""
        from Xlib import X, Xatom
        from Xlib.protocol import event
        d, atom = self.d, self.d.intern_atom
        uri_list = atom("text/uri-list")
        payload = "".join(uri + "\r\n" for uri in uris).encode("utf-8")
        source = self.root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        source.set_selection_owner(atom("XdndSelection"), X.CurrentTime)
        aware = target.get_full_property(atom("XdndAware"), X.AnyPropertyType)
        if aware is None:
            raise Abort("the window does not take XDND drops")
        version = min(5, aware.value[0])

        def send(kind, *data):
            message = event.ClientMessage(window=target, client_type=atom(kind),
                                          data=(32, [source.id, *data] + [0] * (4 - len(data))))
            target.send_event(message, event_mask=X.NoEventMask)
            d.flush()

        def answer(request):
            prop = request.property or request.target
            if request.target == uri_list:
                request.requestor.change_property(prop, uri_list, 8, payload)
            elif request.target == atom("TARGETS"):
                request.requestor.change_property(prop, Xatom.ATOM, 32, [uri_list])
            else:
                prop = X.NONE
            request.requestor.send_event(event.SelectionNotify(time=request.time, requestor=request.requestor,
                                                               selection=request.selection, target=request.target,
                                                               property=prop))
            d.flush()

        status = finished = None
        send("XdndEnter", version << 24, uri_list)
        send("XdndPosition", 0, (x << 16) | y, X.CurrentTime, atom("XdndActionCopy"))
        deadline = time.monotonic() + WAIT
        try:
            while finished is None and time.monotonic() < deadline:
                if not d.pending_events():
                    time.sleep(0.01)
                    continue
                e = d.next_event()
                if e.type == X.SelectionRequest:
                    answer(e)
                elif e.type == X.ClientMessage and e.client_type == atom("XdndStatus"):
                    first = status is None
                    status = (bool(e.data[1][1] & 1), d.get_atom_name(e.data[1][4]) if e.data[1][4] else None)
                    if first:
                        if status[0]:
                            send("XdndDrop", 0, X.CurrentTime)
                        else:
                            send("XdndLeave")
                            break
                elif e.type == X.ClientMessage and e.client_type == atom("XdndFinished"):
                    finished = (bool(e.data[1][1] & 1), d.get_atom_name(e.data[1][2]) if e.data[1][2] else None)
        finally:
            source.destroy()
            d.flush()
        return status, finished

    def focus(self, window):
        """Gives the window the keyboard focus, as a window manager does when the user switches to it; Xvfb runs
        none."""
        window.set_input_focus(self.X.RevertToParent, self.X.CurrentTime)
        self.d.sync()

    def grab(self, x, y, w, h):
        return Shot(w, h, self.root.get_image(x, y, w, h, self.X.ZPixmap, 0xFFFFFFFF).data)


class Shot:
    """A screenshot: RGB pixels, readable one by one and savable as PNG."""

    def __init__(self, width, height, bgrx):
        self.width, self.height = width, height
        rgb = bytearray(width * height * 3)
        rgb[0::3] = bgrx[2::4]
        rgb[1::3] = bgrx[1::4]
        rgb[2::3] = bgrx[0::4]
        self.rgb = bytes(rgb)

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def save(self, path):
        def chunk(tag, data):
            return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

        stride = self.width * 3
        raw = b"".join(b"\x00" + self.rgb[r * stride:(r + 1) * stride] for r in range(self.height))
        with open(path, "wb") as f:
            header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)  # 8-bit RGB
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 6))
                    + chunk(b"IEND", b""))


def rgb(name):
    value = COLORS[name]
    return tuple(int(value[i:i + 2], 16) for i in (1, 3, 5))


def distance(a, b):
    return max(abs(x - y) for x, y in zip(a, b))


def near(actual, name, tolerance=6):
    return distance(actual, rgb(name)) <= tolerance


def ink(shot, box, background):
    """The pixel of `box` that stands farthest from `background`: the full colour of text drawn there, since
    smoothing only blends a glyph's edges with the background."""
    x0, y0, x1, y1 = box
    strongest = None
    for y in range(max(0, y0), min(shot.height, y1)):
        for x in range(max(0, x0), min(shot.width, x1)):
            p = shot.pixel(x, y)
            if strongest is None or distance(p, background) > distance(strongest, background):
                strongest = p
    return strongest


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def type_text(lines):
    """Types the lines as a user does, pressing Return between them (a typed line feed is not a key)."""
    for i, line in enumerate(lines):
        if i:
            xdotool("key", "Return")
        if line:
            xdotool("type", "--delay", "15", "--", line)


# ----------------------------------------------------------------------------------------------------------------
# The program and its window, seen through the accessibility interface


class Events:
    """The state changes announced on the accessibility bus, as a screen reader hears them. Toolkits leave popup
    windows out of an application's accessible children, so that a popup is found only by what it announces: the
    last of each name that announced itself showing is kept (see `popup`)."""

    def __init__(self):
        from gi.repository import Atspi, GLib
        self.seen = []
        self.popups = {}
        self._context = GLib.MainContext.default()
        self._listener = Atspi.EventListener.new(self._record)
        self._listener.register("object:state-changed")

    def _record(self, event):
        try:
            name = event.source.get_name()
        except Exception:
            name = None
        self.seen.append((event.type, name, event.detail1))
        if event.type == "object:state-changed:showing" and event.detail1 == 1 and name:
            self.popups[name] = event.source

    def popup(self, name):
        """The last object named `name` that announced itself showing, or None."""
        self._take_in()
        return self.popups.get(name)

    def _take_in(self):
        while self._context.iteration(False):
            pass

    def heard(self, state, name, value):
        """Whether `name` announced that `state` became `value` (1 or 0); takes in what has arrived so far."""
        self._take_in()
        return (f"object:state-changed:{state}", name, value) in self.seen

    def by(self, name):
        """What `name` has announced so far, as (state, value) pairs."""
        self._take_in()
        return [(kind.rpartition(":")[2], value) for kind, source, value in self.seen if source == name]

    def forget(self):
        """Forgets what was heard so far, so that a flow hears only its own announcements."""
        self._take_in()
        self.seen.clear()


class ScreenReader:
    """Orca, the screen reader, with speech off and every utterance in its debug log: what a user would hear is
    read from the log's "SPEECH OUTPUT" lines (and what a braille display would show from its "BRAILLE LINE"
    lines). Orca writes its log through a block buffer, which would hold an utterance back until kilobytes more
    follow; the log goes to a terminal instead, which Python flushes at each line, and the driver reads the other
    end. Orca's settings go to the run's own configuration folder."""

    SPEECH = re.compile(r"^\d\d:\d\d:\d\d\.\d+ - SPEECH OUTPUT: '(.*?)'(?:\s*\{| voice=|\s*$)", re.S | re.M)
    BRAILLE = re.compile(r"^\d\d:\d\d:\d\d\.\d+ - BRAILLE LINE:  '(.*)'$", re.M)

    def __init__(self, work, log):
        self.copy = open(os.path.join(work, "orca-debug.log"), "wb")
        self._log = bytearray()
        self._lock = threading.Lock()
        self._master, self._slave = os.openpty()
        tty.setraw(self._slave)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.process = subprocess.Popen(["orca", "--replace", "--disable", "speech", "--debug-file",
                                         os.ttyname(self._slave)], stdout=log, stderr=log)
        self.mark = 0
        wait_for(lambda: "BRAILLE LINE:  'Screen reader on.'" in self._text(), "Orca to start",
                 seen=lambda: self._text()[-300:])

    def _read(self):
        while True:
            try:
                data = os.read(self._master, 65536)
            except OSError:
                return
            if not data:
                return
            with self._lock:
                self._log += data
            self.copy.write(data)

    def _text(self):
        with self._lock:
            return self._log.decode("utf-8", "replace")

    def hear(self):
        """Starts listening afresh: what was said before is not heard by the next checks."""
        self.mark = len(self._text())

    def said(self):
        """The utterances since the last hear(), each with its white space made single spaces."""
        return [" ".join(u.split()) for u in self.SPEECH.findall(self._text()[self.mark:])]

    def shown(self):
        """The braille lines since the last hear()."""
        return self.BRAILLE.findall(self._text()[self.mark:])

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(WAIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for fd in (self._slave, self._master):
            try:
                os.close(fd)
            except OSError:
                pass
        self._reader.join(WAIT)
        self.copy.close()


class Program:
    """One run of the real program on the shared home folder."""

    def __init__(self, binary, home, display, log):
        import pyatspi
        self.pyatspi = pyatspi
        self.display = display
        env = dict(os.environ, HOME=home, no_proxy="127.0.0.1,localhost", NO_PROXY="127.0.0.1,localhost")
        for name in ("QT_QPA_PLATFORM", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QT_ACCESSIBILITY"):
            env.pop(name, None)
        self.process = subprocess.Popen([binary], env=env, cwd=home, stdout=log, stderr=log)
        self.closed = False  # whether the driver closed the window, after which the program is meant to end
        # Qt 6.4 gives assistive technology its controls' boxes in its own pixels, which a scale factor makes
        # larger on the display: the window's width on the display against the width it reports tells how much.
        self.scale = 1.0
        watch(self.process)
        try:
            self.window = wait_for(lambda: self._alive() and display.window_of(self.process.pid, "Stovrin"),
                                   "the Stovrin window")
            self.app = wait_for(self._find_app, "the program on the accessibility bus")
            self.frame = wait_for(self._frame, "the window's accessible frame")
            reported = self.frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).width
            self.scale = self.window.get_geometry().width / reported if reported > 0 else 1.0
            wait_for(lambda: self.find("push button", "Improve Prose"), "the window's controls")
        except BaseException:
            # A start that did not come up leaves no process behind for the next flow to find.
            if self.running():
                self.process.kill()
            self.process.wait()
            raise

    def _alive(self):
        if self.process.poll() is not None:
            raise Abort(f"the program ended with status {self.process.returncode}")
        return True

    def _find_app(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.get_process_id() == self.process.pid:
                return app
        return None

    def _frame(self):
        for i in range(self.app.childCount):
            child = self.app.getChildAtIndex(i)
            if child is not None and child.name == "Stovrin":
                return child
        return None

    # The accessible tree

    def all(self, role=None, root=None):
        found = []

        def walk(node):
            for i in range(node.childCount):
                child = node.getChildAtIndex(i)
                if child is None:
                    continue
                if role is None or child.getRoleName() == role:
                    found.append(child)
                walk(child)

        walk(root if root is not None else self.app)
        return found

    def find(self, role, name, root=None):
        for node in self.all(role, root):
            if node.name == name:
                return node
        return None

    def get(self, role, name):
        return wait_for(lambda: self.find(role, name), f"{role} {name!r}")

    def states(self, node):
        return {self.pyatspi.stateToString(s) for s in node.getState().getStates()}

    def showing(self, node):
        return "showing" in self.states(node)

    @staticmethod
    def text(node):
        t = node.queryText()
        return t.getText(0, t.characterCount)

    def status_label(self):
        # The status line is a notification, so that screen readers announce each new status; its description is
        # its text, glyphs and all.
        return next((n for n in self.all("notification", self.frame) if n.description), None)

    def status(self):
        label = self.status_label()
        return label.description if label is not None else None

    def word_count(self):
        return next((n.name for n in self.all("label") if n.name.endswith(" words")), None)

    def checked_chips(self):
        return [n.name for n in self.all("push button") if n.name in STYLES and "checked" in self.states(n)]

    def box(self, node):
        """A control's box on the screen, in the display's pixels."""
        e = node.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        s = self.scale
        return round(e.x * s), round(e.y * s), round((e.x + e.width) * s), round((e.y + e.height) * s)

    # Acting as the user

    def click(self, node):
        """A press and release of the first pointer button in the middle of the control."""
        x0, y0, x1, y1 = self.box(node)
        xdotool("mousemove", str((x0 + x1) // 2), str((y0 + y1) // 2), "click", "1")

    def press(self, node):
        """Presses a control through its accessibility action, as a screen reader user does."""
        action = node.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        if "Press" not in names:
            raise Abort(f"{node.name!r} has no press action: {names}")
        action.doAction(names.index("Press"))

    def shot(self):
        x0, y0, x1, y1 = self.box(self.frame)
        return self.display.grab(x0, y0, x1 - x0, y1 - y0), (x0, y0)

    def close(self):
        self.closed = True
        self.display.close(self.window)

    def running(self):
        return self.process.poll() is None

    def wait_exit(self, timeout=WAIT):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None


# ----------------------------------------------------------------------------------------------------------------
# The run


class Run:
    """One run of the flows in order, each going on from the window, settings and keyring that the one before it
    left, as one user's session would. A failure inside a flow is recorded as that flow's and ends it; the next
    flow starts from a known state (see `flows`), and the run reports every failed check at its end."""

    def __init__(self, binary, shots_dir, work, group=None):
        self.binary = binary
        self.group = group
        self.shots_dir = shots_dir
        self.work = work
        self.home = os.path.join(work, "home")
        os.makedirs(self.home)
        self.checks = Checks()
        self.server = ChatServer()
        self.display = Display()
        self.display.bind_keys("".join(PROSE + INSTRUCTION) + LOADED)
        self.log = open(os.path.join(work, "stovrin.log"), "ab")
        self.program = None
        self.typed_key = {}
        self.events = Events()
        self.orca = None

    def start(self):
        self.program = Program(self.binary, self.home, self.display, self.log)
        return self.program

    def status_is(self, text, color=None):
        p = self.program
        if not self.checks.waited(lambda: p.status() == text, f"status line reads {text!r}",
                                  f"the status line to read {text!r}", p.status):
            return  # the colour is that of the text looked for
        if color is not None:
            shot, (ox, oy) = p.shot()
            x0, y0, x1, y1 = p.box(p.status_label())
            # The words only, not the colour glyph in front of them.
            box = (x0 - ox + (24 if not text[:1].isascii() else 0), y0 - oy, x1 - ox, y1 - oy)
            found = ink(shot, box, rgb("BG"))
            self.checks.ok(found is not None and near(found, color, 16), f"status line text in {color}",
                           f"ink {found}")

    def screenshot(self, name):
        shot, _ = self.program.shot()
        path = os.path.join(self.shots_dir, name)
        shot.save(path)
        print(f"screenshot: {path} ({shot.width}x{shot.height})", flush=True)
        return shot

    def entry(self, name):
        """An entry or text pane by name; a masked entry is a password text while it holds a value."""
        p = self.program
        return wait_for(lambda: p.find("text", name) or p.find("password text", name), f"the text control {name!r}")

    def set_entry(self, name, lines):
        """Clicks into an entry or pane, empties it and types the lines."""
        node = self.entry(name)
        self.program.click(node)
        wait_for(lambda: "focused" in self.program.states(node), f"{name} to take the keyboard focus",
                 seen=lambda: sorted(self.program.states(node)))
        xdotool("key", "ctrl+a", "BackSpace")
        type_text(lines)
        return node

    def pick_provider(self, name):
        """Opens the provider selector with the pointer and clicks the provider in its drop-down list."""
        p = self.program
        combo = self._combo()
        p.click(combo)
        # The items read as showing even while the list is closed; the list itself shows only once it is open.
        drop_down = wait_for(lambda: next((n for n in p.all("list", combo) if p.showing(n)), None),
                             "the open drop-down list")
        item = wait_for(lambda: next((n for n in p.all("list item", drop_down) if n.name == name), None),
                        f"the list item {name!r}", seen=lambda: [n.name for n in p.all("list item", drop_down)])
        x0, y0, x1, y1 = p.box(drop_down)
        wait_for(lambda: x0 <= p.box(item)[0] and p.box(item)[3] <= y1 + 1, f"{name!r} inside the open list")
        p.click(item)
        wait_for(lambda: self._combo().name == name, f"the provider selector to show {name!r}",
                 seen=lambda: self._combo().name)

    def _combo(self):
        return self.program.all("combo box")[0]

    def improve(self, by_pointer=True):
        p = self.program
        button = p.get("push button", "Improve Prose")
        if self.completion_list() is not None:
            print(f"(the model list shows as Improve Prose is pressed: {self.offered()})", flush=True)
        if by_pointer:
            p.click(button)
        else:
            p.press(button)

    def refine(self, path, reply_key, by_pointer=True, sends=1, cut_short=False):
        """Presses Improve Prose and waits for the refined text; returns the last request that it sent."""
        start = self.server.count()
        self.improve(by_pointer)
        return self.refined(start, path, reply_key, sends, cut_short)

    def refined(self, start, path, reply_key, sends=1, cut_short=False):
        """Checks the outcome of a press: `sends` chat requests to `path`, and the reply in the output pane with
        the status that goes with it (a reply cut at the length limit is kept, with a warning). Returns the last
        request."""
        # Pressed, the button shows the running state until the outcome: once the requests are in, the status line
        # tells this press's outcome, not an earlier one's.
        if not self.checks.waited(lambda: len(self.server.since(start, "POST")) >= sends,
                                  "the press reaches the service", f"{sends} chat request(s)",
                                  lambda: [(r["method"], r["path"]) for r in self.server.since(start)]):
            return None
        if cut_short:
            self.status_is(CUT, "WARNING")
        else:
            self.status_is(DONE)
        requests = self.server.since(start, "POST")
        self.checks.equal(len(requests), sends, "one press sends one request" if sends == 1 else
                          f"one press sends {sends} requests")
        self.checks.equal([r["path"] for r in requests], [path] * len(requests), "request path")
        expected = cut(REPLIES[reply_key]) if cut_short else REPLIES[reply_key]
        self.checks.equal(self.program.text(self.entry("REFINED TEXT")), expected,
                          "the output pane shows the cut reply as received" if cut_short else
                          "the output pane shows the reply exactly as received")
        return requests[-1] if requests else None

    def check_body(self, request, kind, model, system, user_text, limit=("max_tokens", 4096)):
        """Checks a chat request's body byte for byte, in the form the program writes for `kind`; `limit` is the
        length field that an OpenAI request carries, and its value."""
        body = request["body"]
        try:
            sent = json.loads(body.decode("ascii"))
        except (UnicodeDecodeError, json.JSONDecodeError) as error:
            self.checks.ok(False, f"{kind} body is ASCII JSON", str(error))
            return
        if kind == "anthropic":
            expected = {"model": model, "max_tokens": 4096, "system": sent.get("system"),
                        "messages": [{"role": "user", "content": user_text}]}
        else:
            messages = sent.get("messages") or [{}]
            prompt = messages[0].get("content") if isinstance(messages[0], dict) else None
            expected = {"model": model, "stream": False} if kind == "ollama" else {"model": model, limit[0]: limit[1]}
            expected["messages"] = [{"role": "system", "content": prompt}, {"role": "user", "content": user_text}]
        second = "" if kind in ("anthropic", "ollama") or limit[0] == "max_tokens" else f" with {limit[0]}"
        self.checks.equal(body, json_text(expected).encode("ascii"), f"{kind} request body{second}, byte for byte")
        actual_system = sent.get("system") if kind == "anthropic" else (sent.get("messages") or [{}])[0].get("content")
        if callable(system):
            self.checks.ok(system(actual_system), f"{kind} system prompt", repr(actual_system))
        else:
            self.checks.equal(actual_system, system, f"{kind} system prompt")
        self.checks.equal(request["headers"].get("content-type"), "application/json", f"{kind} content type")

    # flows

    def first_start(self):
        print("== first start", flush=True)
        start = self.server.count()
        p = self.start()
        c = self.checks
        x0, y0, x1, y1 = p.box(p.frame)
        c.equal((x1 - x0, y1 - y0), (1020, 820), "the window opens at 1020 x 820")
        c.equal(p.status(), READY, "status line reads Ready")
        c.equal(self._combo().name, "Anthropic (Claude)", "provider selector")
        c.equal(p.text(self.entry("Model")), "claude-sonnet-5-5", "model entry shows the catalogue model")
        # The placeholder shows on screen but is no value: assistive technology reads the entry empty, with the
        # placeholder as its description.
        c.equal(p.text(self.entry("Base URL")), "", "base URL entry reads empty under its placeholder")
        c.equal(self.entry("Base URL").description, "Leave blank to use default", "base URL placeholder described")
        c.ok(p.showing(self.entry("API Key")), "the settings panel is shown")
        c.equal(self.entry("API Key").getRoleName(), "text", "the key entry shows its placeholder unmasked")
        c.equal(p.checked_chips(), ["Literary Fiction"], "the Literary Fiction chip is checked")
        c.ok(not p.showing(self.entry("Custom instruction")), "the custom prompt box is hidden")
        c.ok(p.find("label", "0 words") is not None, "word count reads 0 words")
        improve = p.get("push button", "Improve Prose")
        c.ok("enabled" in p.states(improve), "Improve Prose is enabled")
        buttons = [n.name for n in p.all("push button")]
        c.equal(buttons, ["Settings"] + STYLES + ["Improve Prose", "Load", "Save", "Copy"],
                "every flat button and chip is a push button named by its text")
        c.ok(not any("focusable" in p.states(n) for n in p.all("push button")), "buttons and chips take no focus")
        c.ok(not os.path.exists(self.config_path()), "no settings file before the first save")
        c.equal(self.server.since(start), [], "starting asks no service for anything, its list of models included")

        shot = self.screenshot("start-state.png")
        ox, oy = p.box(p.frame)[:2]
        c.ok(near(shot.pixel(500, 5), "BG_CARD"), "header background", str(shot.pixel(500, 5)))
        c.ok(near(shot.pixel(500, 56), "BORDER"), "separator under the header", str(shot.pixel(500, 56)))
        bx0, by0, bx1, by1 = p.box(improve)
        c.ok(near(shot.pixel(bx0 - ox + 20, by0 - oy + 20), "ACCENT"), "Improve Prose is an accent button")
        for name, color in (("Literary Fiction", "ACCENT_DIM"), ("Minimalist", "BG_CARD")):
            cx0, cy0, _, _ = p.box(p.get("push button", name))
            c.ok(near(shot.pixel(cx0 - ox + 4, cy0 - oy + 4), color), f"{name} chip background is {color}",
                 str(shot.pixel(cx0 - ox + 4, cy0 - oy + 4)))

    def validation(self):
        print("== validation warnings", flush=True)
        p, c = self.program, self.checks
        start = self.server.count()
        self.improve()
        self.status_is(NO_TEXT, "WARNING")

        self.set_entry("YOUR TEXT", PROSE)
        typed = "\n".join(PROSE)
        c.waited(lambda: p.text(self.entry("YOUR TEXT")) == typed,
                 "non-ASCII prose typed into the input pane arrives whole", "the typed prose in the input pane",
                 lambda: p.text(self.entry("YOUR TEXT")))
        words = len(typed.split())
        c.waited(lambda: p.find("label", f"{words} words"), "the word count follows the typing",
                 f"the word count {words}", p.word_count)

        self.set_entry("Model", [])
        self.improve()
        self.status_is(NO_MODEL, "WARNING")
        self.set_entry("Model", ["claude-e2e"])

        # Hidden panel: the missing key brings it back.
        p.click(p.get("push button", "Settings"))
        wait_for(lambda: not p.showing(self.entry("API Key")), "the settings panel to hide")
        self.improve()
        self.status_is(NO_KEY, "WARNING")
        c.waited(lambda: p.showing(self.entry("API Key")), "a missing key shows the hidden settings panel",
                 "the settings panel to come back", lambda: sorted(p.states(self.entry("API Key"))))
        c.equal(self.server.count() - start, 0, "no request is sent while validation fails")
        with open(self.config_path()) as f:
            c.ok("keys" not in json.load(f), "hiding the panel saved the settings, with no keys in the file")

    def show_settings(self):
        p = self.program
        if not p.showing(self.entry("API Key")):
            print("(set up: the settings panel shown)", flush=True)
            p.click(p.get("push button", "Settings"))
            wait_for(lambda: p.showing(self.entry("API Key")), "the settings panel to show")

    def typed_in(self, name, lines):
        """Where the entry or pane does not hold the lines, types them there."""
        p = self.program
        if p.text(self.entry(name)) != "\n".join(lines):
            print(f"(set up: {name} typed)", flush=True)
            self.set_entry(name, lines)
            wait_for(lambda: p.text(self.entry(name)) == "\n".join(lines), f"the typed {name}",
                     seen=lambda: p.text(self.entry(name)))

    def as_validation_left(self):
        """Sets up what validation leaves for providers, where it stopped short of it or the program was started
        again since: the Anthropic provider with the model claude-e2e and its settings shown, the Literary Fiction
        style, and the prose in the input pane."""
        p = self.program
        if self._combo().name != "Anthropic (Claude)":
            print("(set up: the Anthropic provider)", flush=True)
            self.pick_provider("Anthropic (Claude)")
        self.show_settings()
        if p.checked_chips() != ["Literary Fiction"]:
            print("(set up: the Literary Fiction style)", flush=True)
            p.click(p.get("push button", "Literary Fiction"))
            wait_for(lambda: p.checked_chips() == ["Literary Fiction"], "the Literary Fiction chip to be checked",
                     seen=p.checked_chips)
        for name, lines in (("Model", ["claude-e2e"]), ("YOUR TEXT", PROSE)):
            self.typed_in(name, lines)

    def providers(self):
        print("== refining with each provider", flush=True)
        p, c = self.program, self.checks
        self.as_validation_left()
        typed = "\n".join(PROSE).strip()
        url = self.server.url

        # Anthropic, through the pointer; the request is held a moment to see the running state.
        self.typed_key["anthropic"] = "sk-ant-e2e-0001"
        self.set_entry("API Key", [self.typed_key["anthropic"]])
        self.set_entry("Base URL", [url + "/"])
        self.server.mode = "hold"
        self.server.released.clear()
        start = self.server.count()
        self.improve()
        self.status_is(REFINING, "ACCENT")
        improve = p.get("push button", "Improve Prose")
        c.ok("enabled" not in p.states(improve), "Improve Prose reads disabled while the request runs")
        c.waited(lambda: self.events.heard("enabled", "Improve Prose", 0),
                 "Improve Prose announces that it is disabled", "Improve Prose to announce it is disabled",
                 lambda: self.events.by("Improve Prose"))
        shot, (ox, oy) = p.shot()
        bx0, by0, _, _ = p.box(improve)
        c.ok(near(shot.pixel(bx0 - ox + 20, by0 - oy + 20), "BORDER"), "Improve Prose shows its disabled look")
        p.press(improve)
        wait_for(lambda: self.server.since(start, "POST"), "the held request")
        self.server.mode = "reply"
        self.server.released.set()
        request = self.refined(start, "/v1/messages", "anthropic")
        c.waited(lambda: self.events.heard("enabled", "Improve Prose", 1),
                 "Improve Prose announces that it is enabled again", "Improve Prose to announce it is enabled",
                 lambda: self.events.by("Improve Prose"))
        if request:
            h = request["headers"]
            c.equal(h.get("x-api-key"), self.typed_key["anthropic"], "Anthropic key header")
            c.equal(h.get("anthropic-version"), "2023-06-01", "Anthropic version header")
            c.ok("authorization" not in h, "no Authorization header for Anthropic")
            self.check_body(request, "anthropic", "claude-e2e", literary, typed)
        self.status_is(DONE, "SUCCESS")
        self.screenshot("refined.png")

        # OpenAI, with the style changed by a pointer press on a chip.
        p.click(p.get("push button", "Dark & Gothic"))
        wait_for(lambda: p.checked_chips() == ["Dark & Gothic"], "the Dark & Gothic chip to be checked",
                 seen=p.checked_chips)
        self.pick_provider("OpenAI (GPT)")
        c.equal(p.text(self.entry("Model")), "gpt-6-luna", "switching fills in the OpenAI catalogue model")
        c.equal(p.text(self.entry("Base URL")), "", "OpenAI has no base URL yet")
        self.typed_key["openai"] = "sk-openai-e2e-0002"
        self.set_entry("API Key", [self.typed_key["openai"]])
        self.set_entry("Base URL", [url])
        # A model of 2025 that the service still serves, typed in; it takes the request as it always did.
        self.set_entry("Model", ["gpt-4o"])
        wait_for(lambda: p.text(self.entry("Model")) == "gpt-4o", "the typed model",
                 seen=lambda: p.text(self.entry("Model")))
        request = self.refine("/v1/chat/completions", "openai")
        if request:
            c.equal(request["headers"].get("authorization"), "Bearer " + self.typed_key["openai"], "OpenAI bearer key")
            self.check_body(request, "openai", "gpt-4o",
                            lambda s: s.startswith("You are a prose editor specializing in dark, gothic fiction."),
                            typed)

        # Ollama needs no key.
        self.pick_provider("Ollama (Local)")
        c.equal(p.text(self.entry("Model")), "llama3", "switching fills in the Ollama catalogue model")
        self.set_entry("Base URL", [url])
        request = self.refine("/api/chat", "ollama")
        if request:
            c.ok("authorization" not in request["headers"] and "x-api-key" not in request["headers"],
                 "Ollama request carries no key")
            self.check_body(request, "ollama", "llama3", lambda s: s.startswith("You are a prose editor"), typed)

        # An OpenAI-compatible server under a path, the base URL with trailing slashes; pressed through the
        # accessibility action.
        self.pick_provider("OpenAI-Compatible")
        c.equal(p.text(self.entry("Model")), "your-model-id", "switching fills in the sample model id")
        self.set_entry("Model", ["compat-e2e"])
        self.typed_key["custom"] = "compat-key-0003"
        self.set_entry("API Key", [self.typed_key["custom"]])
        self.set_entry("Base URL", [url + "/compat///"])
        request = self.refine("/compat/v1/chat/completions", "compat", by_pointer=False)
        if request:
            c.equal(request["headers"].get("authorization"), "Bearer " + self.typed_key["custom"],
                    "OpenAI-compatible bearer key")
            self.check_body(request, "openai-compatible", "compat-e2e", lambda s: "gothic" in s, typed)

        # And back: each provider's own values return.
        self.pick_provider("Anthropic (Claude)")
        c.equal(p.text(self.entry("Model")), "claude-e2e", "Anthropic's model returns")
        c.equal(p.text(self.entry("Base URL")), url + "/", "Anthropic's base URL returns")
        # A masked entry shows its value to nobody, assistive technology included; holding one makes it a
        # password text, while the placeholder shows as plain text.
        c.equal(self.entry("API Key").getRoleName(), "password text", "Anthropic's key returns, masked")
        self.pick_provider("OpenAI-Compatible")
        c.equal(p.text(self.entry("Model")), "compat-e2e", "the compatible provider's model returns")
        c.equal(p.text(self.entry("Base URL")), url + "/compat///", "the compatible provider's base URL returns")

    def error_dialog(self):
        p = self.program
        return wait_for(lambda: next((n for n in p.all() if n.getRoleName() in ("dialog", "alert")
                                      and n.name == "Request Failed"), None), "the Request Failed dialog")

    def dismiss(self, dialog):
        p = self.program
        ok = wait_for(lambda: p.find("push button", "OK", dialog), "the dialog's OK button")
        p.click(ok)
        wait_for(lambda: not any(n.name == "Request Failed" for n in p.all()), "the dialog to close")

    def http_error(self):
        print("== error dialog", flush=True)
        p, c = self.program, self.checks
        before = p.text(self.entry("REFINED TEXT"))
        self.server.mode = "error"
        self.improve()
        dialog = self.error_dialog()
        texts = [n.name for n in p.all("label", dialog)]
        c.ok("HTTP 401: Incorrect API key \u2014 check it" in texts, "the dialog carries the service's message",
             repr(texts))
        self.status_is(FAILED, "ERROR")
        c.ok("enabled" in p.states(p.get("push button", "Improve Prose")), "Improve Prose is enabled again")
        self.screenshot("error-dialog.png")
        self.server.mode = "reply"
        self.dismiss(dialog)
        c.equal(p.text(self.entry("REFINED TEXT")), before, "a failed request leaves the output pane alone")

    def keyboard(self):
        print("== the window's keys", flush=True)
        p, c = self.program, self.checks
        keys = {"Settings": "Ctrl+,", "Improve Prose": "Ctrl+Return", "Load": "Ctrl+O", "Save": "Ctrl+S",
                "Copy": "Ctrl+Shift+C"}
        keys.update({name: f"Alt+{digit}" for digit, name in enumerate(STYLES, 1)})
        for name, key in keys.items():
            node = p.get("push button", name)
            c.equal(node.queryAction().getKeyBinding(0), key, f"{name} gives its key to assistive technology")
            # Improve Prose names the key that stops a refinement too, and offers the stop as a second action.
            stop = "; Esc stops it" if name == "Improve Prose" else ""
            c.equal(node.description, f"{name} ({key}){stop}", f"{name} names its key in its tooltip")
            if stop:
                action = node.queryAction()
                c.equal((action.nActions, action.getName(1), action.getKeyBinding(1)), (2, "Stop", "Esc"),
                        "Improve Prose offers a Stop action with its key")
            c.ok("focusable" not in p.states(node), f"{name} still takes no keyboard focus")

        # Ctrl+Return from the input pane refines its text and types nothing there.
        pane, output = self.entry("YOUR TEXT"), self.entry("REFINED TEXT")
        self.set_entry("REFINED TEXT", [])
        wait_for(lambda: p.text(output) == "", "the emptied output pane", seen=lambda: p.text(output))
        p.click(pane)
        wait_for(lambda: "focused" in p.states(pane), "the input pane to take the keyboard focus")
        typed = p.text(pane)
        start = self.server.count()
        xdotool("key", "ctrl+Return")
        c.waited(lambda: p.text(output) == REPLIES["compat"], "Ctrl+Return in the input pane refines the text",
                 "the reply in the output pane", lambda: p.text(output))
        self.refined(start, "/compat/v1/chat/completions", "compat")
        c.equal(p.text(pane), typed, "Ctrl+Return adds no line break to the input pane")

        # Alt+9 chooses the ninth style, Custom, and its instruction box shows; the style's own key brings back
        # the style found here, for the flows after this one.
        found = p.checked_chips()
        xdotool("key", "alt+9")
        c.waited(lambda: p.showing(self.entry("Custom instruction")), "Alt+9 shows the custom instruction box",
                 "the custom instruction box", lambda: sorted(p.states(self.entry("Custom instruction"))))
        c.equal(p.checked_chips(), ["Custom"], "Alt+9 makes Custom the current style")
        c.equal(p.text(pane), typed, "Alt+9 types nothing into the input pane")
        if len(found) == 1 and found[0] in STYLES and found[0] != "Custom":
            xdotool("key", f"alt+{STYLES.index(found[0]) + 1}")
            wait_for(lambda: p.checked_chips() == found, f"{found[0]} to be the current style again",
                     seen=p.checked_chips)
            c.ok(not p.showing(self.entry("Custom instruction")), "another style's key hides the instruction box")

        # Ctrl+Comma hides the settings panel and shows it again, as the Settings button does.
        shown = p.showing(self.entry("API Key"))
        for step in ("first", "second"):
            xdotool("key", "ctrl+comma")
            shown = not shown
            c.waited(lambda: p.showing(self.entry("API Key")) == shown,
                     f"the {step} Ctrl+Comma {'shows' if shown else 'hides'} the settings panel",
                     "the settings panel to change", lambda: sorted(p.states(self.entry("API Key"))))

    def custom_style(self):
        print("== Custom style with an instruction", flush=True)
        p, c = self.program, self.checks
        custom = p.get("push button", "Custom")
        # At the starting width the whole chip row shows, Custom included, inside the main area's 20-px margin.
        c.ok(p.box(custom)[2] <= p.box(p.frame)[2] - 20, "the Custom chip shows whole at the starting width",
             str(p.box(custom)))
        p.press(custom)
        wait_for(lambda: p.checked_chips() == ["Custom"], "the Custom chip to be checked", seen=p.checked_chips)
        c.waited(lambda: self.events.heard("checked", "Custom", 1) and self.events.heard("checked", "Dark & Gothic", 0),
                 "the chips announce the change of style", "the Custom and Dark & Gothic chips to announce the change",
                 lambda: {name: self.events.by(name) for name in ("Custom", "Dark & Gothic")})
        box = c.waited(lambda: p.showing(self.entry("Custom instruction")) and self.entry("Custom instruction"),
                       "pressing Custom through its action shows the custom prompt box", "the custom prompt box",
                       lambda: sorted(p.states(self.entry("Custom instruction"))), needed=True)
        self.set_entry("Custom instruction", INSTRUCTION)
        wait_for(lambda: p.text(box) == "\n".join(INSTRUCTION), "the typed instruction", seen=lambda: p.text(box))
        # The user widens the window until the whole row shows; the chips keep their widths.
        chips = [p.get("push button", name) for name in STYLES]
        widths = [p.box(chip)[2] - p.box(chip)[0] for chip in chips]
        xdotool("windowsize", str(p.window.id), str(SCREEN[0]), "820")
        wait_for(lambda: p.box(p.frame)[2] - p.box(p.frame)[0] == SCREEN[0], "the wider window")
        c.ok(p.box(custom)[2] <= p.box(p.frame)[2] - 20, "widened, the window shows the whole chip row")
        c.equal([p.box(chip)[2] - p.box(chip)[0] for chip in chips], widths, "the chips keep their widths")
        shot = self.screenshot("custom-selected.png")
        ox, oy = p.box(p.frame)[:2]
        cx0, cy0, _, _ = p.box(custom)
        c.ok(near(shot.pixel(cx0 - ox + 4, cy0 - oy + 4), "ACCENT_DIM"), "the Custom chip shows the selected look",
             str(shot.pixel(cx0 - ox + 4, cy0 - oy + 4)))
        request = self.refine("/compat/v1/chat/completions", "compat")
        if request:
            self.check_body(request, "openai-compatible", "compat-e2e", "\n".join(INSTRUCTION).strip(),
                            "\n".join(PROSE).strip())

    def load_copy_save(self):
        print("== load, copy, save", flush=True)
        p, c = self.program, self.checks
        source = os.path.join(self.home, "drafts", "draft.txt")
        os.makedirs(os.path.dirname(source))
        with open(source, "wb") as f:
            f.write(LOADED.encode("utf-8"))
        p.click(p.get("push button", "Load"))
        self.file_dialog(source)
        self.status_is("\U0001f4c2  Loaded draft.txt", "SUCCESS")
        c.equal(p.text(self.entry("YOUR TEXT")), LOADED.replace("\r\n", "\n"),
                "the loaded file fills the input pane, CR LF read as line breaks")
        words = len(LOADED.split())
        c.ok(p.find("label", f"{words} words") is not None, "the word count follows the load")

        # Copy, then paste into the input pane as a user would.
        p.click(p.get("push button", "Copy"))
        self.status_is(COPIED, "SUCCESS")
        expected = REPLIES["compat"].strip()
        clip = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=WAIT)
        c.equal(clip.stdout.decode("utf-8"), expected, "the clipboard holds the refined text, stripped")
        p.click(self.entry("YOUR TEXT"))
        xdotool("key", "ctrl+a", "ctrl+v")
        c.waited(lambda: p.text(self.entry("YOUR TEXT")) == expected,
                 "pasting the clipboard into the input pane gives the refined text",
                 "the pasted text in the input pane", lambda: p.text(self.entry("YOUR TEXT")))

        # Save starts in the loaded file's folder with a name after it: Return alone saves there.
        p.click(p.get("push button", "Save"))
        self.file_dialog(None, "draft-refined.txt")
        self.status_is("\U0001f4be  Saved to draft-refined.txt", "SUCCESS")
        suggested = os.path.join(os.path.dirname(source), "draft-refined.txt")
        c.ok(os.path.exists(suggested), "Save proposes draft-refined.txt in the loaded file's folder",
             str(sorted(os.listdir(os.path.dirname(source)))))

        target = os.path.join(self.home, "out", "refined")
        os.makedirs(os.path.dirname(target))
        p.click(p.get("push button", "Save"))
        self.file_dialog(target)
        self.status_is("\U0001f4be  Saved to refined.txt", "SUCCESS")
        with open(target + ".txt", "rb") as f:
            c.equal(f.read(), expected.encode("utf-8"), "the saved file holds the stripped refined text as UTF-8")

    def drop_file(self):
        print("== a file dropped on the input pane", flush=True)
        p, c = self.program, self.checks
        source = os.path.join(self.home, "dropped notes.txt")
        with open(source, "wb") as f:
            f.write(DROPPED.encode("utf-8"))
        x0, y0, x1, y1 = p.box(self.entry("YOUR TEXT"))
        status, finished = self.display.drop_uris(p.window, (x0 + x1) // 2, (y0 + y1) // 2,
                                                  ["file://" + urllib.parse.quote(source)])
        c.equal(status, (True, "XdndActionCopy"), "the input pane takes a dragged file, as a copy")
        c.equal(finished, (True, "XdndActionCopy"), "the input pane takes the dropped file, as a copy")
        self.status_is("\U0001f4c2  Loaded dropped notes.txt", "SUCCESS")
        c.equal(p.text(self.entry("YOUR TEXT")), DROPPED.replace("\r\n", "\n"),
                "the dropped file fills the input pane as Load fills it")
        words = len(DROPPED.split())
        c.waited(lambda: p.find("label", f"{words} words"), "the word count follows the drop",
                 f"the word count {words}", p.word_count)

    def accessible_paste(self):
        print("== a paste through the accessibility interface", flush=True)
        p, c = self.program, self.checks
        pane = self.entry("YOUR TEXT")
        editable = pane.queryEditableText()
        editable.deleteText(0, pane.queryText().characterCount)
        c.waited(lambda: p.text(pane) == "", "the accessibility interface empties the input pane",
                 "an empty input pane", lambda: p.text(pane), needed=True)
        c.waited(lambda: p.find("label", "0 words"), "the word count follows a deletion made with no key pressed",
                 "the word count 0", p.word_count)
        editable.insertText(0, PASTED, len(PASTED))
        c.waited(lambda: p.text(pane) == PASTED, "the accessibility interface puts the passage into the input pane",
                 "the passage in the input pane", lambda: p.text(pane), needed=True)
        words = len(PASTED.split())
        c.waited(lambda: p.find("label", f"{words} words"),
                 "the word count follows a paste made with no key pressed", f"the word count {words}", p.word_count)

    def file_dialog(self, path, suggested=None):
        """Types a path into the open or save dialog's file name field and confirms it with Return; with no path,
        waits for the field to hold the suggested name and confirms that."""
        p = self.program
        dialog = wait_for(lambda: next((n for n in p.all("dialog") if p.showing(n)), None), "the file dialog")
        name = wait_for(lambda: next((n for n in p.all("text", dialog) if "focused" in p.states(n)), None),
                        "the file name field to have the focus")
        if path is None:
            wait_for(lambda: p.text(name) == suggested, "the suggested name", seen=lambda: p.text(name))
        else:
            xdotool("key", "ctrl+a", "BackSpace")
            xdotool("type", "--delay", "15", "--", path)
            wait_for(lambda: p.text(name) == path, "the typed path", seen=lambda: p.text(name))
        xdotool("key", "Return")
        wait_for(lambda: not any(p.showing(n) for n in p.all("dialog")), "the file dialog to close")

    def hide_settings(self):
        print("== settings panel hidden", flush=True)
        p, c = self.program, self.checks
        p.click(p.get("push button", "Settings"))
        c.waited(lambda: not p.showing(self.entry("API Key")), "the Settings button hides the panel",
                 "the settings panel to hide", lambda: sorted(p.states(self.entry("API Key"))))
        self.screenshot("settings-hidden.png")
        with open(self.config_path(), "rb") as f:
            raw = f.read()
        # One line of UTF-8: letters beyond ASCII as they are, control characters and line separators escaped.
        try:
            text = raw.decode("utf-8")
        except UnicodeDecodeError:
            text = None
        c.ok(text is not None and "\n" not in text and "\u2028" not in text and "\u2029" not in text
             and not any(ord(ch) < 0x20 for ch in text), "the settings file is one line of UTF-8")
        saved = json.loads(raw)
        c.equal(saved.get("provider"), "OpenAI-Compatible", "saved provider")
        c.equal(saved.get("style"), "Custom", "saved style")
        c.equal(saved.get("custom_prompt"), "\n".join(INSTRUCTION).strip(), "saved custom instruction, stripped")
        c.equal(saved.get("models"), {"anthropic": "claude-e2e", "openai": "gpt-4o", "ollama": "llama3",
                                      "custom": "compat-e2e"}, "saved models per provider")
        url = self.server.url
        c.equal(saved.get("base_urls"), {"anthropic": url + "/", "openai": url, "ollama": url,
                                         "custom": url + "/compat///"}, "saved base URLs per provider")
        c.ok("keys" not in saved and "api_key" not in saved, "no key in the settings file")
        for key_id, key in self.typed_key.items():
            c.equal(self.keyring(key_id), key, f"the {key_id} key is in the keyring")
        c.equal(self.keyring("ollama"), None, "no key is stored for Ollama")

    def restart(self):
        print("== quit and start again", flush=True)
        c = self.checks
        self.program.close()
        c.equal(self.program.wait_exit(), 0, "closing the window ends the program with status 0")
        p = self.start()
        wait_for(lambda: p.status() == READY, "the restarted window", seen=p.status)
        c.ok(not p.showing(self.entry("API Key")), "with keys stored the settings panel starts hidden")
        c.equal(self._combo().name, "OpenAI-Compatible", "the provider is restored")
        c.equal(p.checked_chips(), ["Custom"], "the Custom style is restored")
        c.ok(p.showing(self.entry("Custom instruction")), "the custom prompt box is shown at start")
        c.equal(p.text(self.entry("Custom instruction")), "\n".join(INSTRUCTION).strip(),
                "the custom instruction is restored")
        c.equal(p.text(self.entry("Model")), "compat-e2e", "the model is restored")
        c.equal(p.text(self.entry("Base URL")), self.server.url + "/compat///", "the base URL is restored")
        c.equal(self.entry("API Key").getRoleName(), "password text", "the key is restored, masked")
        # The restored key is the one sent, with nothing typed into the settings.
        self.set_entry("YOUR TEXT", ["After the restart."])
        request = self.refine("/compat/v1/chat/completions", "compat")
        if request:
            c.equal(request["headers"].get("authorization"), "Bearer " + self.typed_key["custom"],
                    "the key from the keyring is sent after the restart")

    def close_mid_request(self):
        print("== closing the window mid-request", flush=True)
        c = self.checks
        self.server.mode = "hold"
        self.server.released.clear()
        start = self.server.count()
        self.improve()
        wait_for(lambda: self.server.since(start, "POST"), "the request to reach the server",
                 seen=self.program.status)
        self.status_is(REFINING)
        self.program.close()
        # The server holds the request for two minutes: an exit well within that did not wait for it.
        c.equal(self.program.wait_exit(10.0), 0, "closing mid-request ends the program at once with status 0")
        self.server.released.set()
        self.server.mode = "reply"

    def screen_reader(self):
        """The whole job by keyboard with Orca listening: each step checks what Orca says."""
        print("== with the Orca screen reader", flush=True)
        c = self.checks
        orca = self.orca = ScreenReader(self.work, self.log)
        p = self.start()
        url = self.server.url

        def heard(what, expected, forbidden=()):
            """Waits until Orca has said every text in `expected` (each as part of one utterance) since the last
            step, and checks that no utterance holds a text in `forbidden`. Runs of white space count as one
            space, as in speech."""
            expected = [" ".join(e.split()) for e in expected]
            forbidden = [" ".join(f.split()) for f in forbidden]
            c.waited(lambda: all(any(e in u for u in orca.said()) for e in expected), what,
                     f"Orca to say {expected}", orca.said)
            for text in forbidden:
                c.ok(not any(text in u for u in orca.said()), f"{what}: Orca never says {text!r}",
                     repr(orca.said()))
            orca.hear()

        def key(*keys):
            for k in keys:
                xdotool("key", k)

        def focused(name):
            return wait_for(lambda: next((n for n in p.all() if n.name == name and "focused" in p.states(n)), None),
                            f"{name} to take the focus", seen=lambda: [n.name for n in p.all()
                                                                       if "focused" in p.states(n)])

        orca.hear()
        self.display.focus(p.window)
        focused("YOUR TEXT")
        heard("the window opens on the input pane, where the writer types", ["YOUR TEXT text"])
        key("ctrl+Tab", "ctrl+Tab")
        heard("Ctrl+Tab out of the refined-text pane comes round to the provider selector, with its label, role "
              "and choice", ["Provider combo box", "Anthropic (Claude)"])
        key("Tab")
        heard("Tab reaches the model entry, with its label and role", ["Model text", "claude-sonnet-5-5"])
        key("Tab")
        focused("API Key")
        heard("Tab reaches the key entry: its label, a password text, and no placeholder for a value",
              ["API Key password text"], ["API Key password text sk-", "API Key sk-"])
        c.equal(p.text(self.entry("API Key")), "", "the key entry reads empty")
        self.typed_key["anthropic"] = "sk-ant-orca-0004"
        xdotool("type", "--delay", "15", "--", self.typed_key["anthropic"])
        key("Tab")
        heard("Tab reaches the base URL entry, with its label", ["Base URL (optional \u2014 for custom endpoints) text"])
        c.ok(not any("API Key sk-" in line for line in orca.shown()),
             "leaving the key entry, braille never shows the placeholder as its value", repr(orca.shown()))
        xdotool("type", "--delay", "15", "--", url)
        key("Tab")
        focused("YOUR TEXT")
        heard("Tab reaches the input pane", ["YOUR TEXT text"])
        type_text(["Orca reads this."])
        key("Tab")
        c.waited(lambda: p.text(self.entry("YOUR TEXT")) == "Orca reads this.\t", "Tab types a tab in the input pane",
                 "the tab in the input pane", lambda: p.text(self.entry("YOUR TEXT")))
        orca.hear()
        key("ctrl+Tab")
        focused("REFINED TEXT")
        heard("Ctrl+Tab leaves the input pane for the refined-text pane", ["REFINED TEXT text"])
        key("ctrl+shift+Tab")
        focused("YOUR TEXT")
        heard("Ctrl+Shift+Tab goes back to the input pane", ["YOUR TEXT text"])
        key("ctrl+Tab", "ctrl+Tab")
        heard("Ctrl+Tab out of the refined-text pane comes round to the provider selector", ["Provider combo box"])

        # Refining, pressed through the accessibility action; the request is held to hear the running state.
        self.server.mode = "hold"
        self.server.released.clear()
        start = self.server.count()
        self.improve(by_pointer=False)
        wait_for(lambda: self.server.since(start, "POST"), "the held request")
        heard("the running refinement is announced", [REFINING])
        self.server.mode = "reply"
        self.server.released.set()
        heard("the refined prose is announced", [DONE])
        c.equal(p.text(self.entry("REFINED TEXT")), REPLIES["anthropic"], "the reply in the refined-text pane")

        # The review of the result: reaching a change, and leaving it, is said wherever the focus is.
        key("ctrl+r")
        opened = c.waited(lambda: REVIEW_OPENED.fullmatch(p.status() or ""), "Ctrl+R opens the review",
                          "the first change in the status line", p.status)
        if opened:
            heard("the first change is announced with its words", [opened.group(0)])
            key("F8")
            second = f"Change {min(2, int(opened.group(1)))} of {opened.group(1)}: "
            reached = c.waited(lambda: (p.status() or "").startswith(second) and p.status(), "F8 goes on",
                               "the next change in the status line", p.status)
            if reached:
                heard("reaching the next change is announced with its words", [reached])
            key("alt+l")
            heard("leaving a change is announced with what stays", ["Left: "])
            key("Escape")
            heard("finishing the review is announced", ["Review finished"])

        # A failed request: its error box is announced as an alert with the service's message.
        self.server.mode = "error"
        self.improve(by_pointer=False)
        heard("the failed refinement is announced, and its box as an alert with its message",
              [FAILED, "alert Request Failed", "HTTP 401: Incorrect API key \u2014 check it"])
        self.server.mode = "reply"
        self.dismiss(self.error_dialog())
        orca.stop()

    def review_changes(self):
        """A result reviewed by keyboard: the control that comes with the result, the keys that step through the
        changes and leave one, what the status line tells of each, the pane read-only meanwhile, and the text that
        finishing the review puts in, which Ctrl+Z takes back."""
        print("== reviewing the changes", flush=True)
        p, c = self.program, self.checks
        self.set_entry("YOUR TEXT", REVIEW_PROSE)
        output = self.entry("REFINED TEXT")
        self.server.mode = "review"
        start = self.server.count()
        self.improve()
        c.waited(lambda: p.text(output) == REVIEW_REPLY, "the refinement to review is in the output pane",
                 "the reply in the output pane", lambda: p.text(output), needed=True)
        self.server.mode = "reply"
        c.equal(len(self.server.since(start, "POST")), 1, "the text to review is refined by one request")
        button = p.get("push button", "Review changes")
        c.ok(p.showing(button), "the refined text's header shows Review changes")
        c.equal(button.queryAction().getKeyBinding(0), "Ctrl+R", "Review changes gives its key to assistive technology")
        c.equal(button.description, "Review changes (Ctrl+R)", "Review changes names its key in its tooltip")

        p.click(output)
        wait_for(lambda: "focused" in p.states(output), "the refined-text pane to take the keyboard focus")
        xdotool("key", "ctrl+r")
        opened = c.waited(lambda: REVIEW_OPENED.fullmatch(p.status() or ""), "Ctrl+R opens the review, and the "
                          "status line tells the first change", "the first change in the status line", p.status,
                          needed=True)
        changes = int(opened.group(1))
        c.ok(changes >= 2, "the refinement's changes are reviewed one by one", str(changes))
        c.waited(lambda: p.find("label", f"Change 1 of {changes}"), "the header counts the changes",
                 "the count in the header", lambda: [n.name for n in p.all("label")])
        c.ok("editable" not in p.states(output), "the refined text is read-only while it is reviewed",
             repr(sorted(p.states(output))))
        c.ok(p.find("push button", "Finish review") is not None, "the control now finishes the review")
        xdotool("key", "F8")
        c.waited(lambda: (p.status() or "").startswith(f"Change 2 of {changes}: "), "F8 goes to the next change",
                 "the second change in the status line", p.status)
        xdotool("key", "alt+l")
        c.waited(lambda: (p.status() or "").startswith("Left: '"), "Alt+L leaves the change, and says so",
                 "the decision in the status line", p.status)
        c.waited(lambda: p.find("label", f"Change 2 of {changes} \u2014 1 left, {changes - 1} taken"),
                 "the header counts the decision", "the count in the header", lambda: [n.name for n in p.all("label")])
        self.screenshot("review.png")

        xdotool("key", "ctrl+r")
        self.status_is(REVIEW_FINISHED.format(left=1, taken=changes - 1), "SUCCESS")
        composed = p.text(output)
        c.ok(composed not in (REVIEW_REPLY, "\n".join(REVIEW_PROSE)), "finishing puts the text as chosen in the pane",
             repr(composed))
        c.ok("editable" in p.states(output), "the refined text is editable again")
        p.click(output)
        wait_for(lambda: "focused" in p.states(output), "the refined-text pane to take the keyboard focus")
        xdotool("key", "ctrl+z")
        c.waited(lambda: p.text(output) == REVIEW_REPLY, "Ctrl+Z takes the finished review back as one edit",
                 "the refinement in the output pane", lambda: p.text(output))

    def small_screen(self):
        """A first start on a 1366 x 768 screen at scale 1.25: the window and every control within the screen, and
        every button pressed there does what it does, the refinement against the local server included."""
        print("== a 1366 x 768 screen at scale 1.25", flush=True)
        p, c = self.start(), self.checks
        geometry = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, timeout=WAIT)
        width, height = (int(v) for v in geometry.stdout.split())
        c.equal((width, height), GROUP_SCREENS["small_screen"][0] if self.group == "small_screen" else SCREEN,
                "the display's size")

        def on_screen(node):
            x0, y0, x1, y1 = p.box(node)
            return p.showing(node) and 0 <= x0 < x1 <= width and 0 <= y0 < y1 <= height

        def all_on_screen(what):
            names = ["Settings"] + STYLES + ["Improve Prose", "Load", "Save", "Copy"]
            missing = [n for n in names if not on_screen(p.get("push button", n))]
            missing += [n for n in ("YOUR TEXT", "REFINED TEXT") if not on_screen(self.entry(n))]
            c.ok(not missing, f"every button and both panes lie within the screen {what}", ", ".join(missing))

        fx0, fy0, fx1, fy1 = p.box(p.frame)
        c.ok(0 <= fx0 and 0 <= fy0 and fx1 <= width and fy1 <= height, "the window lies within the screen",
             f"{(fx0, fy0, fx1, fy1)} on {width} x {height}")
        c.ok(p.showing(self.entry("API Key")), "the settings panel is shown at the first start")
        all_on_screen("at the first start")
        self.screenshot("small-screen.png")

        # Each chip, Custom (which opens the instruction box below them) among them.
        for name in STYLES:
            p.click(p.get("push button", name))
            c.waited(lambda: p.checked_chips() == [name], f"the {name} chip is checked when pressed",
                     f"the {name} chip checked", p.checked_chips)
            if name == "Custom":
                c.waited(lambda: p.showing(self.entry("Custom instruction")), "Custom opens the instruction box",
                         "the custom instruction box", lambda: sorted(p.states(self.entry("Custom instruction"))))
                all_on_screen("with the instruction box open")
        p.click(p.get("push button", "Minimalist"))
        wait_for(lambda: p.checked_chips() == ["Minimalist"], "the Minimalist chip to be checked",
                 seen=p.checked_chips)

        # Settings hides the panel and shows it again.
        p.click(p.get("push button", "Settings"))
        c.waited(lambda: not p.showing(self.entry("API Key")), "Settings hides the panel", "the panel hidden",
                 lambda: sorted(p.states(self.entry("API Key"))))
        all_on_screen("with the panel hidden")
        p.click(p.get("push button", "Settings"))
        c.waited(lambda: p.showing(self.entry("API Key")), "Settings shows the panel again", "the panel shown",
                 lambda: sorted(p.states(self.entry("API Key"))))

        # Improve against the local server, then Copy, Save and Load.
        self.pick_provider("OpenAI-Compatible")
        self.set_entry("Model", ["compat-e2e"])
        self.set_entry("API Key", ["compat-key-small"])
        self.set_entry("Base URL", [self.server.url + "/compat"])
        self.set_entry("YOUR TEXT", PROSE)
        self.refine("/compat/v1/chat/completions", "compat")
        all_on_screen("once refined")
        review = p.find("push button", "Review changes")
        c.ok(review is not None and on_screen(review), "Review changes lies within the screen")
        if review is not None:
            p.click(review)
            c.waited(lambda: p.find("push button", "Finish review"), "Review changes opens the review",
                     "the Finish review button", lambda: [n.name for n in p.all("push button")])
            finish = p.find("push button", "Finish review")
            if finish is not None:
                p.click(finish)
                c.waited(lambda: p.find("push button", "Review changes"), "Finish review ends the review",
                         "the Review changes button", lambda: [n.name for n in p.all("push button")])
        p.click(p.get("push button", "Copy"))
        self.status_is(COPIED, "SUCCESS")
        clip = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=WAIT)
        c.equal(clip.stdout.decode("utf-8"), REPLIES["compat"].strip(), "Copy puts the refined text on the clipboard")
        target = os.path.join(self.home, "small-screen")
        p.click(p.get("push button", "Save"))
        self.file_dialog(target)
        self.status_is("\U0001f4be  Saved to small-screen.txt", "SUCCESS")
        c.ok(os.path.exists(target + ".txt"), "Save writes the file")
        source = os.path.join(self.home, "small-draft.txt")
        with open(source, "wb") as f:
            f.write(LOADED.encode("utf-8"))
        p.click(p.get("push button", "Load"))
        self.file_dialog(source)
        self.status_is("\U0001f4c2  Loaded small-draft.txt", "SUCCESS")
        c.equal(p.text(self.entry("YOUR TEXT")), LOADED.replace("\r\n", "\n"), "Load fills the input pane")

    def large_text(self):
        """A book of some 3 MB loaded by mistake: Improve asks before it sends hundreds of requests, in an alert that
        the keyboard and assistive technology reach, naming the requests and the tokens; Cancel has the focus,
        Escape answers no and nothing is sent; asked again at the next press, the send button reached with Tab
        sends, and Escape then stops the refinement as ever."""
        print("== a 3 MB text", flush=True)
        p, c = self.program, self.checks
        source = os.path.join(self.home, "book.txt")
        with open(source, "wb") as f:
            book = ((CHAPTER.text + "\n\n") * (3 * 1024 * 1024 // len(CHAPTER.text.encode("utf-8")) + 1)).strip()
            f.write(book.encode("utf-8"))
        p.click(p.get("push button", "Load"))
        self.file_dialog(source)
        self.status_is("\U0001f4c2  Loaded book.txt", "SUCCESS")
        loaded = p.status()

        def question():
            return next((n for n in p.all() if n.getRoleName() in ("dialog", "alert") and p.showing(n)
                         and n.name.startswith("Send ")), None)

        start = self.server.count()
        self.improve()
        alert = c.waited(question, "Improve asks before it sends the book", "the question", needed=True)
        asked = re.fullmatch(r"Send ([\d,]+) requests\?", alert.name or "")
        requests = int(asked.group(1).replace(",", "")) if asked else 0
        c.ok(requests > 100, "the question's title names hundreds of requests", alert.name)
        said = " ".join(n.name for n in p.all("label", alert))
        c.ok(f"as {asked.group(1) if asked else '?'} requests" in said and " tokens " in said,
             "the question's text names the requests and the tokens", said)
        buttons = {n.name: n for n in p.all("push button", alert)}
        send = f"Send {asked.group(1) if asked else '?'} requests"
        c.equal(sorted(buttons), sorted([send, "Cancel"]), "the question offers to send or to cancel")
        if "Cancel" in buttons:
            c.waited(lambda: "focused" in p.states(buttons["Cancel"]), "Cancel has the keyboard focus",
                     "the focus on Cancel", lambda: sorted(p.states(buttons["Cancel"])))
        c.equal(self.server.since(start), [], "nothing is sent while the question is open")
        xdotool("key", "Escape")
        c.waited(lambda: question() is None, "Escape closes the question", "the question closed")
        time.sleep(0.5)
        c.equal(self.server.since(start, "POST"), [], "Escape answers no: nothing is sent")
        c.equal(p.status(), loaded, "the status line stays as it was")

        # Every part is held, so that the refinement is under way when it is stopped whatever goes side by side.
        self.server.released.clear()
        self.server.mode = "hold"
        self.improve()
        alert = c.waited(question, "the next press asks again", "the question", needed=True)
        send_button = next((n for n in p.all("push button", alert) if n.name == send), None)
        xdotool("key", "Tab")
        c.waited(lambda: send_button is not None and "focused" in p.states(send_button),
                 "Tab reaches the send button", "the focus on the send button")
        xdotool("key", "space")
        c.waited(lambda: len(self.server.since(start, "POST")) >= 2, "the send button sends the book's parts",
                 "the second part at the server", lambda: len(self.server.since(start, "POST")))
        c.ok(question() is None, "the question is closed once answered")
        # Xvfb has no window manager to give the window back the keyboard focus that the closed box had.
        pane = self.entry("YOUR TEXT")
        p.click(pane)
        wait_for(lambda: "focused" in p.states(pane), "the input pane to take the keyboard focus")
        xdotool("key", "Escape")
        c.waited(lambda: (p.status() or "").startswith(STOPPED), "Escape stops the book's refinement",
                 "the stopped status", p.status)
        at_stop = len(self.server.since(start, "POST"))
        self.server.mode = "echo"
        self.server.released.set()
        # A refinement that went on would send its next part at once.
        time.sleep(1.0)
        sent = len(self.server.since(start, "POST"))
        c.ok(sent == at_stop <= 4, "nothing more is sent after the stop, and no more than four parts went at once",
             f"{at_stop} at the stop, {sent} a second later")

    def completion_list(self):
        """The model entry's list of the service's models while it shows, else None."""
        popup = self.events.popup("Models")
        try:
            shown = popup is not None and popup.getRoleName() == "list" and self.program.showing(popup)
        except Exception:  # the list of a program that has ended
            return None
        return popup if shown else None

    def offered(self):
        """The models that the showing completion list offers, as its rows read."""
        popup = self.completion_list()
        return None if popup is None else [n.name for n in self.program.all("list item", popup)]

    def todays_anthropic(self):
        """A new user on today's Anthropic service: the current default model, which thinks before it writes and
        writes its reply in more than one block; the model entry's list of the service's models; a reply cut at
        the length limit; and a retired model."""
        print("== today's Anthropic service", flush=True)
        start = self.server.count()
        p = self.start()
        c = self.checks
        url = self.server.url
        c.equal(p.text(self.entry("Model")), "claude-sonnet-5-5", "a new user starts on the current Anthropic model")
        self.typed_key["anthropic"] = "sk-ant-today-0005"
        self.set_entry("API Key", [self.typed_key["anthropic"]])
        self.set_entry("Base URL", [url])
        self.typed_in("YOUR TEXT", PROSE)
        typed = "\n".join(PROSE).strip()

        # Its reply: a thinking block and a redacted one, then the text in two blocks. The output pane holds the
        # text blocks joined in order, and nothing of the thinking.
        request = self.refine("/v1/messages", "anthropic")
        if request:
            self.check_body(request, "anthropic", "claude-sonnet-5-5", literary, typed)
        self.status_is(DONE, "SUCCESS")
        c.equal(self.server.since(start, "GET"), [], "no list of models is fetched before the writer types a model")

        # Typing in the model entry fetches the service's list once, and offers the models that match.
        start = self.server.count()
        self.set_entry("Model", ["claude-s"])
        lists = c.waited(lambda: self.server.since(start, "GET"), "typing a model fetches the service's list",
                         "a GET of the list", needed=True)
        c.equal(lists[0]["path"], "/v1/models?limit=1000", "the Anthropic list is asked for in one page")
        c.equal(lists[0]["headers"].get("x-api-key"), self.typed_key["anthropic"], "the list is asked with the key")
        c.equal(lists[0]["headers"].get("anthropic-version"), "2023-06-01", "the list is asked with the version")
        matching = [m.id for m in listed(ANTHROPIC_MODELS) if "claude-s" in m.id]
        c.waited(lambda: self.offered() == matching, "the model entry offers the listed models with claude-s in "
                 "them, newest first", f"the completion list {matching}", self.offered, needed=True)
        self.screenshot("model-list.png")
        c.equal(p.text(self.entry("Model")), "claude-s", "the list leaves the typed text as it is")
        start = self.server.count()
        xdotool("key", "Down", "Return")
        c.waited(lambda: p.text(self.entry("Model")) == "claude-sonnet-5-5",
                 "Down and Return put the first model offered in the entry", "claude-sonnet-5-5 in the model entry",
                 lambda: p.text(self.entry("Model")))
        c.waited(lambda: self.completion_list() is None, "choosing a model closes the list", "the list to close")
        c.equal(self.server.since(start, "GET"), [], "typing on and choosing fetch the list no more")

        # The chosen model runs into its length limit: the reply so far is kept, with a warning. The press is
        # counted from the choice on, so that a request sent by the Return that chose the model counts too.
        self.server.mode = "cut"
        self.improve()
        request = self.refined(start, "/v1/messages", "anthropic", cut_short=True)
        if request:
            self.check_body(request, "anthropic", "claude-sonnet-5-5", literary, typed)
        self.server.mode = "reply"
        self.screenshot("cut-reply.png")
        c.equal(self.server.since(start, "GET"), [], "a refinement that works fetches no list")

        # A model that the service has retired: the box names the models it offers now, from its list asked anew.
        self.set_entry("Model", ["claude-sonnet-4-20250514"])
        wait_for(lambda: p.text(self.entry("Model")) == "claude-sonnet-4-20250514", "the typed model",
                 seen=lambda: p.text(self.entry("Model")))
        c.waited(lambda: self.completion_list() is None, "a model that the list lacks is offered nothing",
                 "no completion list", self.offered)
        start = self.server.count()
        self.improve()
        dialog = self.error_dialog()
        offered = ", ".join(m.id for m in listed(ANTHROPIC_MODELS)[:6])
        message = ("HTTP 404: model: claude-sonnet-4-20250514\n\nModels the service offers now, newest first: "
                   f"{offered}.")
        texts = [n.name for n in p.all("label", dialog)]
        c.ok(message in texts, "the box names the missing model and up to six that the service offers, newest first",
             repr(texts))
        self.status_is(FAILED, "ERROR")
        sent = self.server.since(start)
        c.equal([(r["method"], r["path"]) for r in sent], [("POST", "/v1/messages"), ("GET", "/v1/models?limit=1000")],
                "the refinement, then the service's list asked anew")
        if sent:
            self.check_body(sent[0], "anthropic", "claude-sonnet-4-20250514", literary, typed)
        self.screenshot("missing-model.png")
        self.dismiss(dialog)

    def todays_openai(self):
        """Today's OpenAI models refuse "max_tokens": the first request for one goes in the form it always had, and
        once refused, the same request goes again with "max_completion_tokens"; the endpoint and model are
        remembered, so that the next request for them goes in that form at once, through either OpenAI provider."""
        print("== today's OpenAI service", flush=True)
        p, c = self.program, self.checks
        url = self.server.url
        self.show_settings()
        self.typed_in("YOUR TEXT", PROSE)
        typed = "\n".join(PROSE).strip()
        if p.checked_chips() != ["Literary Fiction"]:
            print("(set up: the Literary Fiction style)", flush=True)
            p.click(p.get("push button", "Literary Fiction"))
            wait_for(lambda: p.checked_chips() == ["Literary Fiction"], "the Literary Fiction chip to be checked",
                     seen=p.checked_chips)
        self.pick_provider("OpenAI (GPT)")
        wait_for(lambda: p.text(self.entry("Model")) == "gpt-6-luna", "the OpenAI catalogue model",
                 seen=lambda: p.text(self.entry("Model")))
        self.typed_key["openai"] = "sk-openai-today-0006"
        self.set_entry("API Key", [self.typed_key["openai"]])
        self.set_entry("Base URL", [url])
        start = self.server.count()
        self.refine("/v1/chat/completions", "openai", sends=2)
        sent = self.server.since(start, "POST")
        if len(sent) == 2:
            self.check_body(sent[0], "openai", "gpt-6-luna", literary, typed)
            self.check_body(sent[1], "openai", "gpt-6-luna", literary, typed, limit=("max_completion_tokens", 25000))
            c.equal(sent[1]["headers"].get("authorization"), "Bearer " + self.typed_key["openai"],
                    "the second form goes with the same key")
        self.status_is(DONE, "SUCCESS")

        # The compatible provider, on the same endpoint with the same model, sends the second form at once. The
        # writer types the model, then hides the settings and refines, all by keyboard.
        self.pick_provider("OpenAI-Compatible")
        self.typed_key["custom"] = "compat-key-today-0007"
        self.set_entry("API Key", [self.typed_key["custom"]])
        self.set_entry("Base URL", [url])
        start = self.server.count()
        self.set_entry("Model", ["gpt-6-luna"])
        wait_for(lambda: p.text(self.entry("Model")) == "gpt-6-luna", "the typed model",
                 seen=lambda: p.text(self.entry("Model")))
        lists = c.waited(lambda: self.server.since(start, "GET"), "typing a model fetches the compatible server's list",
                         "a GET of the list")
        if lists:
            c.equal(lists[0]["path"], "/v1/models", "the list is asked for under the base URL")
            c.equal(lists[0]["headers"].get("authorization"), "Bearer " + self.typed_key["custom"],
                    "the list is asked with the compatible provider's key")
        c.waited(lambda: self.offered() == ["gpt-6-luna"], "the list offers the model typed", "the list of models",
                 self.offered)
        xdotool("key", "ctrl+comma")
        c.waited(lambda: not p.showing(self.entry("API Key")), "Ctrl+Comma hides the settings panel with the list open",
                 "the settings panel to hide", lambda: sorted(p.states(self.entry("API Key"))))
        c.waited(lambda: self.completion_list() is None, "the list goes with the hidden model entry",
                 "the list to close", self.offered)
        start = self.server.count()
        xdotool("key", "ctrl+Return")
        request = self.refined(start, "/v1/chat/completions", "openai")
        if request:
            self.check_body(request, "openai-compatible", "gpt-6-luna", literary, typed,
                            limit=("max_completion_tokens", 25000))
            c.equal(request["headers"].get("authorization"), "Bearer " + self.typed_key["custom"],
                    "the compatible provider sends its own key")

        # Its reply runs into the length limit: kept, with a warning.
        self.server.mode = "cut"
        start = self.server.count()
        xdotool("key", "ctrl+Return")
        request = self.refined(start, "/v1/chat/completions", "openai", cut_short=True)
        self.server.mode = "reply"
        if request:
            self.check_body(request, "openai-compatible", "gpt-6-luna", literary, typed,
                            limit=("max_completion_tokens", 25000))
        xdotool("key", "ctrl+comma")
        c.waited(lambda: p.showing(self.entry("API Key")), "Ctrl+Comma shows the settings panel again",
                 "the settings panel to show", lambda: sorted(p.states(self.entry("API Key"))))

    def servers_as_documented(self):
        """A new user refines with a local reasoning model on Ollama, which writes its reasoning ahead of its reply in
        a <think> block: the output pane holds the reply alone. Then the user pastes an OpenAI-compatible server's
        base URL as its docs give it, ending in /v1: the model list and the chat go to the server's own /v1 paths,
        not under a second /v1."""
        print("== servers as their docs give them", flush=True)
        p, c = self.program, self.checks
        url = self.server.url
        self.show_settings()
        self.typed_in("YOUR TEXT", PROSE)
        typed = "\n".join(PROSE).strip()

        self.pick_provider("Ollama (Local)")
        self.set_entry("Base URL", [url])
        self.set_entry("Model", ["deepseek-r1:8b"])
        wait_for(lambda: p.text(self.entry("Model")) == "deepseek-r1:8b", "the typed model",
                 seen=lambda: p.text(self.entry("Model")))
        if self.completion_list() is not None:
            xdotool("key", "Escape")
        request = self.refine("/api/chat", "ollama", by_pointer=False)
        if request:
            self.check_body(request, "ollama", "deepseek-r1:8b", literary, typed)

        self.pick_provider("OpenAI-Compatible")
        self.set_entry("API Key", ["compat-key-documented-0011"])
        self.set_entry("Base URL", [url + "/compat/v1"])
        start = self.server.count()
        self.set_entry("Model", ["compat-e2e"])
        wait_for(lambda: p.text(self.entry("Model")) == "compat-e2e", "the typed model",
                 seen=lambda: p.text(self.entry("Model")))
        lists = c.waited(lambda: self.server.since(start, "GET"), "typing a model fetches the server's list",
                         "a GET of the list")
        if lists:
            c.equal(lists[0]["path"], "/compat/v1/models", "the list is asked for without a second /v1")
        c.waited(lambda: self.offered() == ["compat-e2e"], "the list offers the server's model", "the list of models",
                 self.offered)
        if self.completion_list() is not None:
            xdotool("key", "Escape")
            c.waited(lambda: self.completion_list() is None, "Escape closes the list", "the list to close",
                     self.offered)
        request = self.refine("/compat/v1/chat/completions", "compat", by_pointer=False)
        if request:
            self.check_body(request, "openai-compatible", "compat-e2e", literary, typed)
        self.status_is(DONE, "SUCCESS")

        # A model that answers only on the Responses API: the chat request as always, then the same refinement once
        # to /v1/responses; the next one, through the other OpenAI provider on the same endpoint, goes there at once.
        self.pick_provider("OpenAI (GPT)")
        self.set_entry("API Key", ["sk-openai-pro-0012"])
        self.set_entry("Base URL", [url])
        self.set_entry("Model", ["gpt-6-pro"])
        wait_for(lambda: p.text(self.entry("Model")) == "gpt-6-pro", "the typed model",
                 seen=lambda: p.text(self.entry("Model")))
        if self.completion_list() is not None:
            xdotool("key", "Escape")
        start = self.server.count()
        self.improve(by_pointer=False)
        if c.waited(lambda: len(self.server.since(start, "POST")) >= 2, "the press reaches the Responses API",
                    "2 requests", lambda: [(r["method"], r["path"]) for r in self.server.since(start)]):
            self.status_is(DONE)
            sent = self.server.since(start, "POST")
            c.equal([r["path"] for r in sent], ["/v1/chat/completions", "/v1/responses"],
                    "the chat request, then the Responses API")
            self.check_body(sent[0], "openai", "gpt-6-pro", literary, typed)
            self.check_responses_body(sent[-1], "gpt-6-pro", typed)
            c.equal(sent[-1]["headers"].get("authorization"), "Bearer sk-openai-pro-0012",
                    "the Responses API request goes with the same key")
            c.equal(p.text(self.entry("REFINED TEXT")), REPLIES["openai"],
                    "the output pane shows the Responses API's text exactly as received")

        self.pick_provider("OpenAI-Compatible")
        self.set_entry("Base URL", [url + "/v1"])
        self.set_entry("Model", ["gpt-6-pro"])
        wait_for(lambda: p.text(self.entry("Model")) == "gpt-6-pro", "the typed model",
                 seen=lambda: p.text(self.entry("Model")))
        if self.completion_list() is not None:
            xdotool("key", "Escape")
        request = self.refine("/v1/responses", "openai", by_pointer=False)
        if request:
            self.check_responses_body(request, "gpt-6-pro", typed)
        self.status_is(DONE, "SUCCESS")

    def check_responses_body(self, request, model, user_text):
        """Checks a Responses API request's body byte for byte: the system prompt as "instructions", the text as
        "input", the second form's cap as "max_output_tokens", and "store" false."""
        try:
            sent = json.loads(request["body"].decode("ascii"))
        except (UnicodeDecodeError, json.JSONDecodeError) as error:
            self.checks.ok(False, "Responses API body is ASCII JSON", str(error))
            return
        expected = {"model": model, "instructions": sent.get("instructions"), "input": user_text,
                    "max_output_tokens": 25000, "store": False}
        self.checks.equal(request["body"], json_text(expected).encode("ascii"), "Responses API body, byte for byte")
        self.checks.ok(literary(sent.get("instructions") or ""), "Responses API instructions",
                       repr(sent.get("instructions")))

    # The providers as a new user sets them up for a chapter, in turn: the form of their requests, the model that
    # they start with or that is typed in, the key typed and where it is stored, and the base URL's path under the
    # server with the chat path that goes with it.
    CHAPTER_SETUPS = [
        {"provider": "Anthropic (Claude)", "kind": "anthropic", "model": "claude-sonnet-5-5", "typed": False,
         "key": "sk-ant-chapter-0008", "key_id": "anthropic", "base": "", "path": "/v1/messages"},
        {"provider": "OpenAI (GPT)", "kind": "openai", "model": "gpt-4o", "typed": True,
         "key": "sk-openai-chapter-0009", "key_id": "openai", "base": "", "path": "/v1/chat/completions"},
        {"provider": "Ollama (Local)", "kind": "ollama", "model": "llama3", "typed": False, "key": None,
         "key_id": None, "base": "", "path": "/api/chat"},
        {"provider": "OpenAI-Compatible", "kind": "openai-compatible", "model": "compat-e2e", "typed": True,
         "key": "compat-key-chapter-0010", "key_id": "custom", "base": "/compat",
         "path": "/compat/v1/chat/completions"},
    ]

    def whole_chapter(self):
        """A new user loads a whole chapter, far longer than one reply holds, and refines it with each provider in
        turn, against services that hold each reply to its limit and write back the text they are sent (see
        ChatServer.chat_for): it goes in parts, up to four side by side to a cloud service and one after another to
        Ollama, each in the provider's own form, and comes back whole and in order. Between two results the writer
        edits the first, and Ctrl+Z brings the edit back."""
        print("== a whole chapter, in parts", flush=True)
        p = self.start()
        c = self.checks
        url = self.server.url
        text = CHAPTER.text
        source = os.path.join(self.home, "chapter.txt")
        with open(source, "wb") as f:
            f.write((text + "\n").encode("utf-8"))
        pane, output = self.entry("YOUR TEXT"), self.entry("REFINED TEXT")
        p.click(pane)
        wait_for(lambda: "focused" in p.states(pane), "the input pane to take the keyboard focus")
        xdotool("key", "ctrl+o")
        self.file_dialog(source)
        self.status_is("\U0001f4c2  Loaded chapter.txt", "SUCCESS")
        c.waited(lambda: p.text(pane) == text + "\n", "Ctrl+O loads the whole chapter into the input pane",
                 "the chapter in the input pane", lambda: f"{len(p.text(pane))} characters", needed=True)
        self.server.mode = "echo"
        edited = None
        for setup in self.CHAPTER_SETUPS:
            name = setup["provider"]
            if self._combo().name != name:
                self.pick_provider(name)
            self.show_settings()
            if setup["key"]:
                self.typed_key[setup["key_id"]] = setup["key"]
                self.set_entry("API Key", [setup["key"]])
            self.set_entry("Base URL", [url + setup["base"]])
            if setup["typed"]:
                self.set_entry("Model", [setup["model"]])
                # The service's list of models opens under the entry; the writer closes it.
                if poll(self.completion_list, "the list of models")[1] is None:
                    xdotool("key", "Escape")
                    wait_for(lambda: self.completion_list() is None, "the list of models to close")
            wait_for(lambda: p.text(self.entry("Model")) == setup["model"], f"the model {setup['model']}",
                     seen=lambda: p.text(self.entry("Model")))
            self.chapter_refined(setup, color=setup is self.CHAPTER_SETUPS[0])

            if setup is self.CHAPTER_SETUPS[0]:
                # The writer adds a line to the first result by hand.
                p.click(output)
                wait_for(lambda: "focused" in p.states(output), "the output pane to take the keyboard focus")
                edited = p.text(output) + "\nRead it aloud on Sunday."
                xdotool("key", "ctrl+End")
                type_text(["", "Read it aloud on Sunday."])
                wait_for(lambda: p.text(output) == edited, "the line added to the result",
                         seen=lambda: p.text(output)[-60:])
            elif setup is self.CHAPTER_SETUPS[1]:
                p.click(output)
                wait_for(lambda: "focused" in p.states(output), "the output pane to take the keyboard focus")
                xdotool("key", "ctrl+z")
                c.waited(lambda: p.text(output) == edited,
                         "Ctrl+Z in the output pane brings back what the result replaced, the writer's edit included",
                         "the edited first result in the output pane", lambda: p.text(output)[-60:])

    def chapter_refined(self, setup, color=False):
        """Presses Improve Prose for the chapter in the input pane, with the provider set up; the server holds the
        second part a while, to read the status line meanwhile: a cloud service gets every other part in the
        meantime, Ollama none. Checks the parts in flight, the parts sent and the result."""
        p, c = self.program, self.checks
        name = setup["provider"]
        text = CHAPTER.text
        start = self.server.count()
        one_at_a_time = setup["kind"] == "ollama"

        def posts():
            return self.server.since(start, "POST")

        self.server.watch_in_flight()
        self.server.hold_chat(2)
        self.improve()
        c.waited(lambda: len(posts()) >= 2, f"{name}: the chapter's second part reaches the service",
                 "two chat requests", lambda: len(posts()), needed=True)

        def all_but_the_held():
            m = PARTS_DONE.fullmatch(p.status() or "")
            if not m:
                return None
            done, parts = int(m.group(1)), int(m.group(2))
            return m if done == (1 if one_at_a_time else parts - 1) else None

        under_way = c.waited(all_but_the_held,
                             f"{name}: the status line counts the parts done" +
                             (", the first" if one_at_a_time else ", every one but the held part"),
                             f"the status line to read {REFINING + ' n of m parts done'!r}", p.status)
        if under_way and color:
            self.status_is(under_way.group(0), "ACCENT")
        if one_at_a_time:
            c.equal(len(posts()), 2, f"{name}: no part goes while the one before it is under way")
        elif under_way:
            c.equal(len(posts()), int(under_way.group(2)),
                    f"{name}: the other parts go while the held one is under way")
        self.server.released.set()
        self.status_is(DONE, "SUCCESS" if color else None)
        c.equal(p.text(self.entry("REFINED TEXT")), text,
                f"{name}: the chapter comes back whole and in order in the output pane")
        most = self.server.most_in_flight
        if one_at_a_time:
            c.equal(most, 1, f"{name}: one part at a time is in flight")
        else:
            c.ok(1 < most <= 4, f"{name}: parts go side by side, never more than four in flight at once",
                 f"{most} in flight at the most")

        # The parts arrive in any order among those in flight; they are the chapter's in the order they stand in it.
        def sent_text(request):
            try:
                return user_text(json.loads(request["body"]))
            except ValueError:
                return ""

        requests = sorted(posts(), key=lambda r: text.find(sent_text(r)))
        c.ok(len(requests) > 1, f"{name}: the chapter goes in more than one request", f"{len(requests)} request(s)")
        if under_way:
            c.equal(int(under_way.group(2)), len(requests), f"{name}: the status line counted every part sent")
        c.equal([r["path"] for r in requests], [setup["path"]] * len(requests), f"{name}: every part's path")
        heads = [(h.get("x-api-key"), h.get("anthropic-version"), h.get("authorization"))
                 for h in (r["headers"] for r in requests)]
        key = setup["key"]
        expected = ((key, "2023-06-01", None) if setup["kind"] == "anthropic" else (None, None, None) if key is None
                    else (None, None, "Bearer " + key))
        c.equal(heads, [expected] * len(requests), f"{name}: every part goes with the provider's own headers")
        c.equal([i for i, r in enumerate(requests, 1) if r.get("cut")], [],
                f"{name}: no part's reply runs into the service's length limit")

        parts = [sent_text(r) for r in requests]
        spans, reason = spans_in(text, parts)
        c.ok(spans is not None, f"{name}: the parts sent are the chapter, in order, with only the white space between "
             "them left out", reason)
        c.equal([(i, estimated_thirds(part) // 3) for i, part in enumerate(parts, 1)
                 if estimated_thirds(part) > 4096],
                [], f"{name}: no part takes more than a third of the reply's 4,096 tokens")
        if spans:
            wrong = []
            for (_, end), (begin, _) in zip(spans, spans[1:]):
                if re.search(r"\n[^\S\n]*\n", text[end:begin]):
                    continue
                if CHAPTER.paragraph_at(end - 1) != CHAPTER.LONG or not sentence_ends_at(text, end):
                    wrong.append(text[max(0, end - 40):begin + 40])
            c.equal(wrong, [], f"{name}: the chapter is cut at paragraph breaks, and inside the one paragraph too "
                               "long for a part at sentence ends only")
        for request, part in zip(requests, parts):
            self.check_body(request, setup["kind"], setup["model"], literary, part)

        # The same chapter in one request would not have come back whole from this service.
        if requests:
            try:
                whole = json.loads(requests[0]["body"])
                for message in whole["messages"]:
                    if message.get("role") == "user":
                        message["content"] = text
                status, value = ChatServer.chat_for(setup["path"], whole, "echo")
                back = reply_text(value) if status == 200 else None
            except (ValueError, KeyError, TypeError, AttributeError) as error:
                status, value, back = None, {}, repr(error)
            c.ok(status == 200 and back != text, f"{name}: the chapter in one request would not have come back whole",
                 f"status {status}, {len(back or '')} of {len(text)} characters back, cut at the limit: "
                 f"{stopped_at_limit(value)}")

    def chapter_stopped(self):
        """Escape stops a chapter's refinement wherever the focus is: with the server holding the third request and
        every other part in, the whole chapter replaces the output pane within a second of the key, the held part as
        written and named in the status line, the part under way is abandoned, nothing more is sent, and Improve
        Prose works again; Ctrl+Z in the output pane takes the parts back. A stop before any part is in leaves the
        output pane alone."""
        print("== a chapter's refinement stopped with Escape", flush=True)
        p, c = self.program, self.checks
        text = CHAPTER.text
        output = self.entry("REFINED TEXT")
        improve = p.get("push button", "Improve Prose")
        self.server.mode = "reply"
        for place in ("YOUR TEXT", "Model", "REFINED TEXT"):
            before = p.text(output)
            start = self.server.count()

            def posts():
                return self.server.since(start, "POST")

            node = self.entry(place)
            p.click(node)
            wait_for(lambda: "focused" in p.states(node), f"{place} to take the keyboard focus")
            self.server.hold_chat(3)
            self.improve()
            c.waited(lambda: len(posts()) >= 3, "Improve Prose sends the chapter's parts" + (
                     " again after a stop" if place != "YOUR TEXT" else ""), "the third part at the server",
                     lambda: len(posts()), needed=True)
            all_but_one = wait_for(lambda: (lambda m: m if m and int(m.group(1)) == int(m.group(2)) - 1 else None)(
                                       PARTS_DONE.fullmatch(p.status() or "")),
                                   "the status line to count every part done but the held one", seen=p.status)
            parts = int(all_but_one.group(2))
            # The chapter as it stands after the stop: the parts sent, in the order they stand in it, each with the
            # service's reply but the held one, which stands as written.
            sent = sorted(((user_text(json.loads(r["body"])), r) for r in posts()), key=lambda s: text.find(s[0]))
            held = next(i for i, (_, r) in enumerate(sent, 1) if r.get("held"))
            spans, reason = spans_in(text, [part for part, _ in sent])
            c.ok(spans is not None, "the parts sent are the chapter", reason)
            if spans is None:
                raise Stopped()
            _, answered = next((part, r) for part, r in sent if not r.get("held"))
            reply = reply_text(ChatServer.chat_for(answered["path"], json.loads(answered["body"]), "reply")[1]).strip()
            whole = ""
            for i, (begin, end) in enumerate(spans, 1):
                whole += (text[begin:end] if i == held else reply) + text[end:spans[i][0] if i < len(spans) else end]
            stopped = f"{STOPPED} \u2014 {parts - 1} of {parts} parts refined" + (
                ", the rest stand as written" if held == parts else f"; part {held} stands as written")
            wait_for(lambda: "focused" in p.states(node), f"{place} to keep the keyboard focus")
            label = p.status_label()
            pressed = time.monotonic()
            xdotool("key", "Escape")
            seen, reason = poll(lambda: label.description == stopped and time.monotonic(), repr(stopped))
            c.ok(seen is not None and seen - pressed <= 1.0,
                 f"Escape with the focus in {place} stops the refinement within a second",
                 reason or f"{seen - pressed:.2f} s after the key")
            if seen is not None:
                print(f"(the stop showed {seen - pressed:.2f} s after the key)", flush=True)
            self.status_is(stopped, "WARNING")
            c.equal(p.text(output), whole, "the whole chapter replaces the output pane, the held part as written")
            c.ok("enabled" in p.states(improve), "Improve Prose is enabled again after the stop",
                 repr(sorted(p.states(improve))))
            c.waited(lambda: any("abandoned" in r for r in posts() if r.get("held")),
                     "the part under way is abandoned: its connection closes",
                     "the held request's connection to close")
            self.server.released.set()
            # A refinement that went on would send its next part at once.
            time.sleep(2.0)
            c.equal(len(posts()), parts, "nothing more is sent after the stop")
            c.equal((p.text(output), p.status()), (whole, stopped), "the abandoned part's late reply changes nothing")
            p.click(output)
            wait_for(lambda: "focused" in p.states(output), "the output pane to take the keyboard focus")
            xdotool("key", "ctrl+z")
            c.waited(lambda: p.text(output) == before,
                     "Ctrl+Z in the output pane brings back what the stopped refinement replaced",
                     "the earlier text in the output pane", lambda: p.text(output)[-60:])

        # Stopped before any part is in, every part in flight held: nothing replaces the output pane.
        before = p.text(output)
        start = self.server.count()
        self.server.released.clear()
        self.server.mode = "hold"
        self.improve()
        wait_for(lambda: self.server.since(start, "POST"), "the first part at the server")
        wait_for(lambda: refining(p.status()), "the running refinement", seen=p.status)
        xdotool("key", "Escape")
        self.status_is(STOPPED, "FG_DIM")
        c.equal(p.text(output), before, "a stop before any part is in leaves the output pane alone")
        self.server.mode = "echo"
        self.server.released.set()

        # And a refinement after the stops runs to its end.
        start = self.server.count()
        self.improve()
        c.waited(lambda: self.server.since(start, "POST"), "Improve Prose refines after the stops",
                 "a chat request", needed=True)
        self.status_is(DONE, "SUCCESS")
        c.equal(p.text(output), text, "after the stops, the chapter comes back whole")

    # outside views

    def config_path(self):
        return os.path.join(self.home, ".stovrin_config.json")

    def keyring(self, key_id):
        found = subprocess.run(["secret-tool", "lookup", "server", "stovrin", "user", key_id], capture_output=True,
                               timeout=WAIT)
        return found.stdout.decode("utf-8") if found.returncode == 0 and found.stdout else None

    def dump(self):
        """Prints the accessible tree, to show what the window held when a flow stopped."""
        if self.program is None or not self.program.running():
            return

        def walk(node, depth):
            for i in range(node.childCount):
                child = node.getChildAtIndex(i)
                if child is not None:
                    print("  " * depth + f"{child.getRoleName()} {child.name!r} {sorted(self.program.states(child))}")
                    walk(child, depth + 1)

        try:
            walk(self.program.app, 1)
        except Exception as error:
            print(f"(the tree could not be read: {error})")

    # the flows, each from a known state

    @classmethod
    def flows(cls):
        """The flows in order: each as (flow, the earlier flows whose outcome it goes on from, whether it needs a
        fresh home). A flow with no earlier flows named runs on whatever home the earlier ones left, in a running
        program at rest in its main window. Each flow is the function, to call on a run."""
        return [
            (cls.first_start, (), True),
            (cls.validation, (), False),
            # It types the prose and the model that validation types, where validation stopped short of them.
            (cls.providers, (), False),
            # A provider set up against the local server, and the text refined in the output pane.
            (cls.http_error, ("providers",), False),
            # The text and the provider that providers set up, refined again by the keyboard.
            (cls.keyboard, ("providers",), False),
            (cls.custom_style, ("providers",), False),
            # The text refined with the Custom style, to copy and save.
            (cls.load_copy_save, ("custom_style",), False),
            (cls.drop_file, (), False),
            (cls.accessible_paste, (), False),
            # The settings that providers and custom_style made, to find in the file and the keyring.
            (cls.hide_settings, ("providers", "custom_style"), False),
            # The settings and keys saved, to find again after the restart.
            (cls.restart, ("hide_settings",), False),
            (cls.close_mid_request, ("providers",), False),
            # A provider set up against the local server, to refine a text of its own and review its changes.
            (cls.review_changes, ("providers",), False),
            # A new user on today's services.
            (cls.todays_anthropic, (), True),
            (cls.todays_openai, (), False),
            (cls.servers_as_documented, (), False),
            # A new user with a whole chapter.
            (cls.whole_chapter, (), True),
            # The chapter loaded and a provider set up, to refine it again and stop it.
            (cls.chapter_stopped, ("whole_chapter",), False),
            (cls.screen_reader, (), True),
            # A new user on a laptop's screen at a scale factor (GROUP_SCREENS).
            (cls.small_screen, (), True),
            # The provider that small_screen set up against the local server, for a book loaded whole.
            (cls.large_text, ("small_screen",), False),
        ]

    @classmethod
    def groups(cls):
        """The flows cut before each flow that needs a fresh home, by the name of the first flow of each group. No
        flow goes on from a flow of another group, so a group runs as well alone, in a display, session and keyring
        of its own, as after the ones before it."""
        groups = {}
        for entry in cls.flows():
            if entry[2] or not groups:
                group = groups.setdefault(entry[0].__name__, [])
            group.append(entry)
        return groups

    def prepare(self, fresh):
        """Brings the run to a flow's known state: the chat server answering, and either a fresh home with no
        program running, or the program running on the home so far and at rest in its main window."""
        self.server.mode = "reply"
        self.server.hold_at = None
        self.server.released.set()  # a request held by an earlier flow is answered
        if fresh:
            self.stop_program()
            shutil.rmtree(self.home)
            os.makedirs(self.home)
            subprocess.run(["secret-tool", "clear", "server", "stovrin"], capture_output=True, timeout=WAIT)
            self.typed_key.clear()
        elif self.program is None or not self.program.running():
            print("(starting the program again on the same home)", flush=True)
            self.start()
        elif not self.at_rest():
            self.tidy()
        self.events.forget()

    def open_dialogs(self):
        p = self.program
        return [n for n in p.all() if n.getRoleName() in ("dialog", "alert", "file chooser") and p.showing(n)]

    def open_lists(self):
        p = self.program
        drop_downs = [n for combo in p.all("combo box") for n in p.all("list", combo) if p.showing(n)]
        completions = self.completion_list()
        return drop_downs + ([completions] if completions is not None else [])

    def at_rest(self):
        """Whether the program's main window is at rest: no request running, no dialog or drop-down list open."""
        return not refining(self.program.status()) and not self.open_dialogs() and not self.open_lists()

    def tidy(self):
        """Waits out a running request and closes what an earlier flow left open; starts the program again on the
        same home where that does not bring it to rest."""
        p = self.program
        try:
            wait_for(lambda: not refining(p.status()), "the running request to end", seen=p.status)
            for _ in range(3):
                for dialog in self.open_dialogs():
                    button = next((b for name in ("Cancel", "Close", "OK") for b in p.all("push button", dialog)
                                   if b.name == name), None)
                    print(f"(closing the dialog {dialog.name!r} that was left open)", flush=True)
                    if button is not None:
                        p.press(button)
                    else:
                        xdotool("key", "Escape")
                if self.open_lists():
                    print("(closing the drop-down list that was left open)", flush=True)
                    xdotool("key", "Escape")
                if poll(self.at_rest, "the main window at rest", 3.0)[1] is None:
                    return
            raise Abort("the main window did not come to rest")
        except ProgramEnded:
            pass
        except Exception as error:
            print(f"(starting the program again: {error})", flush=True)
        self.stop_program()
        self.start()

    def stop_program(self):
        if self.program is not None and self.program.running():
            self.program.process.kill()
            self.program.process.wait()
        watch(None)

    def run(self):
        outcome = {}  # flow name: "completed" (ran to its end), "stopped" or "not run"
        try:
            for flow, needs, fresh in self.groups()[self.group] if self.group else self.flows():
                name = flow.__name__
                self.checks.flow = name
                short = [n for n in needs if outcome.get(n) != "completed"]
                if short:
                    outcome[name] = "not run"
                    print(f"== {name}: not run", flush=True)
                    self.checks.ok(False, f"{name} not run", "it goes on from " + ", ".join(
                        f"{n}, which {'was not run' if outcome.get(n) == 'not run' else 'stopped'}" for n in short))
                    continue
                try:
                    self.prepare(fresh)
                except Exception as error:
                    outcome[name] = "not run"
                    traceback.print_exc()
                    self.checks.ok(False, f"{name} not run", f"the program could not be brought to its start: {error}")
                    continue
                outcome[name] = self.run_flow(flow)
        finally:
            self.checks.flow = None
            if self.orca is not None:
                self.orca.stop()
            self.stop_program()
            self.server.stop()
            self.log.close()
        return self.report()

    def run_flow(self, flow):
        """Runs one flow; a failure inside it is recorded as its own and ends it. Returns its outcome."""
        name = flow.__name__
        try:
            flow(self)
        except Stopped as error:
            print(f"-- {name} stopped: {error}", flush=True)
        except Abort as error:
            self.checks.ok(False, f"{name} stopped", str(error))
        except Exception as error:
            traceback.print_exc()
            p = self.program
            ended = "" if p is None or p.running() else f"; the program had ended with status {p.process.returncode}"
            self.checks.ok(False, f"{name} stopped by an unexpected error", repr(error) + ended)
        else:
            p = self.program
            if p is not None and not p.closed and not p.running():
                self.checks.ok(False, f"the program runs through {name}",
                               f"it ended with status {p.process.returncode}")
                return "stopped"
            return "completed"
        self.dump()
        return "stopped"

    def report(self):
        """Prints every failed check with its flow, and the summary; returns the exit status."""
        failed = len(self.checks.failures)
        if failed:
            with open(os.path.join(self.work, "stovrin.log"), "rb") as f:
                output = f.read().decode("utf-8", "replace")
            if output:
                print("program output:\n" + output)
            print(f"e2e: {failed} checks failed:")
            for flow, what, detail in self.checks.failures:
                print(f"  - {flow}: {what}" + (f"  ({detail})" if detail else ""))
        else:
            print("e2e: every check passed")
        print(f"{self.checks.passed} passed, {failed} failed", flush=True)
        return 1 if failed else 0


# ----------------------------------------------------------------------------------------------------------------
# Set-up: the display outside, the session and keyring inside


def start_xvfb(log, screen=SCREEN):
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{screen[0]}x{screen[1]}x24",
                             "-nolisten", "tcp"], pass_fds=(write_end,), stdout=log, stderr=log)
    os.close(write_end)
    # The number comes as a line once the server is ready; the pipe stays open until the whole line is in, as
    # the server ends itself when it cannot write it.
    text = b""
    deadline = time.monotonic() + WAIT
    while not text.endswith(b"\n") and time.monotonic() < deadline:
        ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
        chunk = os.read(read_end, 64) if ready else b""
        if not chunk:
            break
        text += chunk
    os.close(read_end)
    number = text.decode().strip() if text.endswith(b"\n") else ""
    if not number:
        xvfb.kill()
        raise SystemExit("Xvfb did not start")
    return xvfb, ":" + number


def outer(argv):
    binary = os.path.abspath(argv[1])
    shots = os.path.abspath(argv[2])
    group = argv[3:]
    if group and group[0] not in Run.groups():
        raise SystemExit(f"no group of flows named {group[0]!r}; there are {', '.join(Run.groups())}")
    os.makedirs(shots, exist_ok=True)
    work = tempfile.mkdtemp(prefix="stovrin-e2e-")
    try:
        screen, scale = GROUP_SCREENS.get(group[0] if group else None, (SCREEN, None))
        with open(os.path.join(work, "xvfb.log"), "wb") as log:
            xvfb, display = start_xvfb(log, screen)
        try:
            env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "GNOME_KEYRING", "AT_SPI"))}
            env.update({"DISPLAY": display, INNER: work})
            if scale is not None:
                env["QT_SCALE_FACTOR"] = scale
            inner_run = subprocess.run(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), binary,
                                        shots] + group, env=env, timeout=600)
            return inner_run.returncode
        finally:
            xvfb.terminate()
            xvfb.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def start_keyring(work):
    for name in ("run", "data", "config", "cache"):
        os.makedirs(os.path.join(work, name), mode=0o700, exist_ok=True)
    os.environ.update({"XDG_RUNTIME_DIR": os.path.join(work, "run"), "XDG_DATA_HOME": os.path.join(work, "data"),
                       "XDG_CONFIG_HOME": os.path.join(work, "config"), "XDG_CACHE_HOME": os.path.join(work, "cache")})
    started = subprocess.run(["gnome-keyring-daemon", "--replace", "--unlock", "--components=secrets"],
                             input=b"stovrin-e2e", capture_output=True, timeout=WAIT)
    pid = None
    for line in started.stdout.decode().splitlines():
        name, _, value = line.partition("=")
        if name == "GNOME_KEYRING_CONTROL":
            os.environ[name] = value
        elif name == "GNOME_KEYRING_PID":
            pid = int(value)
    return pid


def enable_accessibility():
    """Switches assistive technology on for the session, as starting a screen reader does."""
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled", GLib.Variant("b", True))), None,
                  Gio.DBusCallFlags.NONE, int(WAIT * 1000), None)


def inner(argv):
    work = os.environ[INNER]
    keyring_pid = start_keyring(work)
    try:
        enable_accessibility()
        return Run(argv[1], argv[2], work, argv[3] if len(argv) > 3 else None).run()
    finally:
        if keyring_pid:
            try:
                os.kill(keyring_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass


if __name__ == "__main__":
    if sys.argv[1:] == ["--groups"]:
        print("\n".join(Run.groups()))
        sys.exit(0)
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    sys.exit(inner(sys.argv) if os.environ.get(INNER) else outer(sys.argv))
