"""OAuth2 authorization server of the tests, on 127.0.0.1 only.

Prints "port=N", then "READY". Endpoints (form-encoded POST bodies, JSON answers):

  GET  /authorize    the browser sign-in (RFC 6749 4.1 with PKCE S256, RFC 7636):
                     approves at once and redirects (302) to redirect_uri, which must
                     be http://127.0.0.1:PORT/ or http://[::1]:PORT/, with code and
                     state; "--deny" redirects with error=access_denied instead.
  POST /token        grant_type authorization_code (checks client_id, redirect_uri and
                     that SHA-256 of code_verifier is the code_challenge), refresh_token
                     (rotates: every refresh issues a new refresh token and the one used
                     is refused from then on with invalid_grant), and
                     urn:ietf:params:oauth:grant-type:device_code (RFC 8628: answers
                     authorization_pending until the code is approved, slow_down when
                     polled sooner than the interval, expired_token after expires_in).
  POST /device       device authorization (RFC 8628 3.1): device_code, user_code,
                     verification_uri (this server's /verify), interval, expires_in.
  GET  /verify       the page a user opens for the device flow; ?user_code=X approves it.
  POST /introspect   RFC 7662 for Dovecot's oauth2 passdb: token=... answers
                     {"active": true, "username": USER} for an access token this server
                     issued that has not expired (or one given with --access-token),
                     else {"active": false}.

Options:
  --client-id ID          the only client accepted (default "test-client")
  --user ADDRESS          the signed-in mailbox: introspection's username and the
                          "email" claim of the id_token (default reports@example.com)
  --access-expires-in S   lifetime of access tokens (default 3600)
  --refresh-expires-in S  adds Google's refresh_token_expires_in to token answers
  --interval S            the device flow's polling interval (default 1)
  --device-expires-in S   the device code's lifetime (default 60)
  --approve-after-polls N approves a device code by itself at its Nth poll (default:
                          only /verify approves); --deny-device refuses it instead
  --access-token TOKEN    an access token introspection always takes (repeatable)
  --issue-access-token T  every access token issued is T (for a mail server of the
                          tests that knows its token beforehand)
  --mode-file FILE        read before each /token request: "" or "normal"; "refuse"
                          (invalid_grant with an AADSTS code), "hang" (never answers),
                          "garbage" (200 with bytes that are no JSON), "html" (200 with
                          an HTML page), "server-error" (500 with an HTML page)
  --log FILE              appends one JSON object a line per request: endpoint,
                          grant_type, result (ok or the error), time (seconds),
                          refresh_index (which refresh token was used, 0 for the first
                          issued), pkce ("ok" when a verifier was checked)
"""
import argparse
import base64
import hashlib
import json
import secrets
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()
args = None
codes = {}            # authorization code -> (challenge, redirect_uri, scope)
refresh_tokens = {}   # refresh token -> index; a used one is removed
access_tokens = {}    # access token -> expiry time
devices = {}          # device_code -> dict(user_code, approved, denied, expires, last_poll, polls)
issued_refresh = [0]


def log(entry):
    if args.log:
        entry["time"] = time.time()
        with lock, open(args.log, "a") as out:
            out.write(json.dumps(entry) + "\n")


def mode():
    if not args.mode_file:
        return "normal"
    try:
        with open(args.mode_file) as f:
            return f.read().strip() or "normal"
    except OSError:
        return "normal"


def id_token():
    def part(obj):
        raw = json.dumps(obj).encode()
        return base64.urlsafe_b64encode(raw).rstrip(b"=").decode()
    return part({"alg": "none"}) + "." + part({"email": args.user, "sub": "1"}) + "."


def issue_tokens(scope):
    with lock:
        index = issued_refresh[0]
        issued_refresh[0] += 1
        refresh = "rt%d-%s" % (index, secrets.token_urlsafe(24))
        refresh_tokens[refresh] = index
        access = args.issue_access_token or "at-" + secrets.token_urlsafe(48)
        access_tokens[access] = time.time() + args.access_expires_in
    answer = {"access_token": access, "token_type": "Bearer",
              "expires_in": args.access_expires_in, "refresh_token": refresh,
              "scope": scope, "id_token": id_token()}
    if args.refresh_expires_in:
        answer["refresh_token_expires_in"] = args.refresh_expires_in
    return answer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *unused):
        pass

    def send(self, status, body, content_type="application/json", extra=()):
        data = body if isinstance(body, bytes) else body.encode()
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(data)

    def send_json(self, status, obj):
        self.send(status, json.dumps(obj))

    def error(self, code, description, entry, status=400):
        entry["result"] = code
        log(entry)
        self.send_json(status, {"error": code, "error_description": description})

    def form(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode()
        return {k: v[0] for k, v in urllib.parse.parse_qs(body, keep_blank_values=True).items()}

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = {k: v[0] for k, v in urllib.parse.parse_qs(url.query).items()}
        if url.path == "/authorize":
            self.authorize(query)
        elif url.path == "/verify":
            code = query.get("user_code", "")
            with lock:
                found = [d for d in devices.values() if d["user_code"] == code]
                for d in found:
                    d["approved"] = True
            log({"endpoint": "verify", "result": "ok" if found else "unknown"})
            self.send(200 if found else 404, "<html><body>%s</body></html>" %
                      ("Signed in." if found else "Unknown code."), "text/html")
        else:
            self.send(404, "not found", "text/plain")

    def authorize(self, query):
        entry = {"endpoint": "authorize"}
        redirect = query.get("redirect_uri", "")
        parsed = urllib.parse.urlsplit(redirect)
        if (parsed.scheme != "http" or parsed.hostname not in ("127.0.0.1", "::1")
                or parsed.port is None or query.get("client_id") != args.client_id
                or query.get("response_type") != "code"
                or query.get("code_challenge_method") != "S256"
                or len(query.get("code_challenge", "")) != 43):
            entry["result"] = "invalid_request"
            log(entry)
            self.send(400, "<html><body>Bad authorization request.</body></html>", "text/html")
            return
        state = query.get("state", "")
        if args.deny:
            params = {"error": "access_denied", "error_description": "The user declined.",
                      "state": state}
        else:
            code = secrets.token_urlsafe(16)
            with lock:
                codes[code] = (query["code_challenge"], redirect, query.get("scope", ""))
            params = {"code": code, "state": state}
        entry["result"] = "ok"
        log(entry)
        self.send(302, "", "text/plain",
                  [("Location", redirect + "?" + urllib.parse.urlencode(params))])

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        form = self.form()
        if path == "/token":
            self.token(form)
        elif path == "/device":
            self.device(form)
        elif path == "/introspect":
            token = form.get("token", "")
            with lock:
                expiry = access_tokens.get(token)
            active = token in args.access_token or (expiry is not None and expiry > time.time())
            log({"endpoint": "introspect", "result": "active" if active else "inactive"})
            self.send_json(200, {"active": True, "username": args.user} if active
                           else {"active": False})
        else:
            self.send(404, "not found", "text/plain")

    def device(self, form):
        entry = {"endpoint": "device"}
        if form.get("client_id") != args.client_id:
            return self.error("invalid_client", "Unknown client.", entry, 401)
        device_code = secrets.token_urlsafe(24)
        user_code = "%04d-%04d" % (secrets.randbelow(10000), secrets.randbelow(10000))
        with lock:
            devices[device_code] = {"user_code": user_code, "approved": False,
                                    "expires": time.time() + args.device_expires_in,
                                    "last_poll": 0.0, "polls": 0,
                                    "scope": form.get("scope", "")}
        entry["result"] = "ok"
        log(entry)
        host = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.send_json(200, {"device_code": device_code, "user_code": user_code,
                             "verification_uri": host + "/verify",
                             "expires_in": args.device_expires_in, "interval": args.interval})

    def token(self, form):
        grant = form.get("grant_type", "")
        entry = {"endpoint": "token", "grant_type": grant}
        current = mode()
        if current == "hang":
            entry["result"] = "hang"
            log(entry)
            time.sleep(3600)
            return
        if current == "garbage":
            entry["result"] = "garbage"
            log(entry)
            return self.send(200, b"\x00\x17{access_token: nope", "application/json")
        if current in ("html", "server-error"):
            entry["result"] = current
            log(entry)
            return self.send(200 if current == "html" else 500,
                             "<!DOCTYPE html><html><body><h1>Sign-in service unavailable"
                             "</h1></body></html>", "text/html")
        if form.get("client_id") != args.client_id:
            return self.error("invalid_client", "AADSTS700016: Application not found.",
                              entry, 401)
        if current == "refuse":
            return self.error("invalid_grant", "AADSTS700082: The refresh token has expired "
                              "due to inactivity.", entry)
        if grant == "authorization_code":
            with lock:
                found = codes.pop(form.get("code", ""), None)
            if found is None:
                return self.error("invalid_grant", "Unknown or used code.", entry)
            challenge, redirect, scope = found
            if form.get("redirect_uri") != redirect:
                return self.error("invalid_grant", "redirect_uri differs.", entry)
            verifier = form.get("code_verifier", "")
            digest = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest())
            if not 43 <= len(verifier) <= 128 or digest.rstrip(b"=").decode() != challenge:
                return self.error("invalid_grant", "PKCE verification failed.", entry)
            entry["pkce"] = "ok"
            answer = issue_tokens(scope)
        elif grant == "refresh_token":
            with lock:
                index = refresh_tokens.pop(form.get("refresh_token", ""), None)
            if index is None:
                return self.error("invalid_grant", "AADSTS70000: The refresh token was "
                                  "already used or is unknown.", entry)
            entry["refresh_index"] = index
            answer = issue_tokens(form.get("scope", ""))
        elif grant == "urn:ietf:params:oauth:grant-type:device_code":
            now = time.time()
            with lock:
                device = devices.get(form.get("device_code", ""))
                if device is not None:
                    early = now - device["last_poll"] < args.interval - 0.05
                    device["last_poll"] = now
                    device["polls"] += 1
                    if (args.approve_after_polls is not None
                            and device["polls"] > args.approve_after_polls):
                        device["approved"] = True
            if device is None:
                return self.error("invalid_grant", "Unknown device code.", entry)
            if now > device["expires"]:
                return self.error("expired_token", "The device code has expired.", entry)
            if early:
                return self.error("slow_down", "Polled too soon.", entry)
            if device["approved"] and args.deny_device:
                return self.error("access_denied", "The user declined.", entry)
            if not device["approved"]:
                return self.error("authorization_pending", "Waiting for the user.", entry)
            with lock:
                devices.pop(form.get("device_code", ""), None)
            answer = issue_tokens(device["scope"])
        else:
            return self.error("unsupported_grant_type", "Unknown grant type.", entry)
        entry["result"] = "ok"
        log(entry)
        self.send_json(200, answer)


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("--client-id", default="test-client")
    parser.add_argument("--user", default="reports@example.com")
    parser.add_argument("--access-expires-in", type=int, default=3600)
    parser.add_argument("--refresh-expires-in", type=int, default=0)
    parser.add_argument("--interval", type=int, default=1)
    parser.add_argument("--device-expires-in", type=int, default=60)
    parser.add_argument("--approve-after-polls", type=int, default=None)
    parser.add_argument("--deny-device", action="store_true")
    parser.add_argument("--deny", action="store_true")
    parser.add_argument("--access-token", action="append", default=[])
    parser.add_argument("--issue-access-token")
    parser.add_argument("--mode-file")
    parser.add_argument("--log")
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("port=%d" % server.server_address[1])
    print("READY")
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
