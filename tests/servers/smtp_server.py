"""SMTP test server on 127.0.0.1 (aiosmtpd), recording what it receives.

Usage: smtp_server.py RECORD_DIR MODE [--user NAME] [--password SECRET]
                      [--tls starttls|implicit --cert PEM --key PEM]

Modes:
  login             announces AUTH LOGIN PLAIN without TLS, requires AUTH and
                    checks the user name and password
  login-equals      as login, but announces the old form "AUTH=LOGIN" only
  noauth            announces no AUTH at all
  other-mechanisms  announces only "AUTH PLAIN CRAM-MD5 XLOGIN" and a look-alike
                    "AUTHX LOGIN" line
  ehlo-error        answers EHLO with 502; HELO works (AUTH LOGIN would work)
  rcpt-251          as noauth, but accepts every recipient with
                    "251 2.1.5 User not local; will forward"
  plain-only        announces only AUTH PLAIN, requires AUTH
  starttls-refused  announces STARTTLS but answers it with 454
  starttls-inject   sends a second reply line right after "220 Ready to start
                    TLS", in the clear
  tls-drop          as login, but answers MAIL FROM in the clear beside the
                    TLS session and closes the connection
  oauth             announces only AUTH OAUTHBEARER XOAUTH2 (over plain TCP
                    too), requires AUTH, takes --user with a --token; any other
                    gets the error challenge Google sends (334 and Base64 of
                    {"status":"401","schemes":"bearer","scope":...}), then
                    535 once the client answered it

--tls starttls      offers STARTTLS and requires it before AUTH and MAIL
--tls implicit      speaks TLS from the first byte
--token TOKEN       a bearer token the oauth mode takes (repeatable)
--no-xoauth2        the oauth mode announces OAUTHBEARER only
--no-8bitmime       does not offer 8BITMIME and refuses a BODY= parameter on
                    MAIL FROM (555), as a strict 7-bit server would

In every mode a recipient whose local part is "refused" gets
"550 5.1.1 <address>: Recipient address rejected".

Records in RECORD_DIR:
  commands.log      one line per line the client sent outside DATA, prefixed
                    with the connection number ("1 EHLO host"); "N CONNECT"
                    when a connection opens
  message-K.envelope  "MAIL FROM:<a>" then one "RCPT TO:<b>" line per recipient
  message-K.eml     the message content as received (dot-stuffing removed)
  message-K.text    its body decoded by Python's email package (whatever the
                    Content-Transfer-Encoding)
Prints "port=N" then "READY".
"""

import argparse
import asyncio
import base64
import binascii
import json
import email
import email.policy
import logging
import os
import ssl
import sys
import warnings

from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword

warnings.simplefilter("ignore")
# aiosmtpd warns about AUTH without TLS; that is the point of these servers.
logging.getLogger("mail.log").setLevel(logging.ERROR)


class Recorder:
    def __init__(self, folder):
        self.folder = folder
        self.connections = 0
        self.messages = 0

    def append(self, name, data):
        with open(os.path.join(self.folder, name), "ab") as f:
            f.write(data)

    def command(self, connection, line):
        self.append("commands.log", str(connection).encode() + b" " + line.rstrip(b"\r\n") + b"\n")


class LoggingReader:
    """Wraps the server's stream reader: lines read as commands or AUTH answers
    are logged; DATA lines (read with the explicit CR LF separator) are not."""

    def __init__(self, reader, log):
        self._reader = reader
        self._log = log

    async def readuntil(self, separator=b"\n"):
        line = await self._reader.readuntil(separator)
        if separator == b"\n":
            self._log(line)
        return line

    async def readline(self):
        line = await self._reader.readline()
        self._log(line)
        return line

    def __getattr__(self, name):
        return getattr(self._reader, name)

    def __setattr__(self, name, value):
        # STARTTLS moves the reader onto the TLS transport by assignment.
        if name in ("_reader", "_log"):
            object.__setattr__(self, name, value)
        else:
            setattr(self._reader, name, value)


class Handler:
    def __init__(self, recorder, mode):
        self.recorder = recorder
        self.mode = mode

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if self.mode == "login-equals":
            responses = [("250-AUTH=LOGIN" if r.startswith("250-AUTH ") else r) for r in responses]
        elif self.mode == "other-mechanisms":
            responses = [("250-AUTH PLAIN CRAM-MD5 XLOGIN" if r.startswith("250-AUTH ") else r)
                         for r in responses]
            responses.insert(1, "250-AUTHX LOGIN")
        return responses

    async def handle_RCPT(self, server, session, envelope, address, options):
        if address.split("@")[0] == "refused":
            return f"550 5.1.1 <{address}>: Recipient address rejected"
        envelope.rcpt_tos.append(address)
        if self.mode == "rcpt-251":
            return "251 2.1.5 User not local; will forward"
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        r = self.recorder
        r.messages += 1
        lines = [f"MAIL FROM:<{envelope.mail_from}>"]
        lines += [f"RCPT TO:<{a}>" for a in envelope.rcpt_tos]
        r.append(f"message-{r.messages}.envelope", ("\n".join(lines) + "\n").encode())
        r.append(f"message-{r.messages}.eml", envelope.original_content)
        parsed = email.message_from_bytes(envelope.original_content, policy=email.policy.compat32)
        r.append(f"message-{r.messages}.text", parsed.get_payload(decode=True) or b"")
        return "250 2.0.0 Message accepted"


class OtherMechanismsHandler(Handler):
    # Announced as CRAM-MD5; never succeeds.
    async def auth_CRAM__MD5(self, server, args):
        return AuthResult(success=False, handled=False)


class OAuthHandler(Handler):
    """XOAUTH2 and OAUTHBEARER (RFC 7628) with the initial response on the AUTH
    line or after an empty 334; the client's lines are logged as commands."""

    user = b""
    tokens = set()

    async def auth_XOAUTH2(self, server, args):
        return await self.bearer(server, args, False)

    async def auth_OAUTHBEARER(self, server, args):
        return await self.bearer(server, args, True)

    async def bearer(self, server, args, gs2):
        if len(args) == 2:
            try:
                blob = base64.b64decode(args[1], validate=True)
            except binascii.Error:
                return AuthResult(success=False, handled=False,
                                  message="501 5.5.2 Can't decode base64")
        else:
            blob = await server.challenge_auth(b"", encode_to_b64=False)
            if blob is MISSING:
                return AuthResult(success=False, handled=True)
        fields = blob.split(b"\x01")
        if gs2:
            header = fields[0].split(b",")
            user = header[1][2:] if len(header) > 2 and header[1].startswith(b"a=") else b""
            user = user.replace(b"=2C", b",").replace(b"=3D", b"=")
        else:
            user = fields[0][len(b"user="):] if fields[0].startswith(b"user=") else b""
        token = next((f[len(b"auth=Bearer "):] for f in fields if f.startswith(b"auth=Bearer ")),
                     None)
        if fields[-2:] == [b"", b""] and user == self.user and token in self.tokens:
            return AuthResult(success=True, auth_data=user)
        error = json.dumps({"status": "401", "schemes": "bearer",
                            "scope": "https://mail.google.com/"}).encode()
        if await server.challenge_auth(error) is MISSING:
            return AuthResult(success=False, handled=True)
        return AuthResult(success=False, handled=False)


class Authenticator:
    def __init__(self, user, password):
        self.user = user.encode()
        self.password = password.encode()

    def __call__(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == self.user
              and auth_data.password == self.password)
        # handled=False: the server answers 535 itself on a failure.
        return AuthResult(success=ok, handled=False)


class RecordingSMTP(SMTP):
    def __init__(self, *args, recorder, mode, ehlo_error=False, **kwargs):
        if mode == "oauth":
            # A SASL response after a 334 is no command line: long bearer
            # tokens are read whole (commands keep their 512 octets).
            self.line_length_limit = 16384
        super().__init__(*args, **kwargs)
        self.recorder = recorder
        self.mode = mode
        self.ehlo_error = ehlo_error
        self.number = 0

    def connection_made(self, transport):
        if self._original_transport is not None:
            # The same connection, now inside STARTTLS.
            self.recorder.append("commands.log", f"{self.number} TLS\n".encode())
            super().connection_made(transport)
            return
        self.recorder.connections += 1
        self.number = self.recorder.connections
        self.recorder.append("commands.log", f"{self.number} CONNECT\n".encode())
        super().connection_made(transport)

    def _client_connected_cb(self, reader, writer):
        super()._client_connected_cb(
            LoggingReader(reader, lambda line: self.recorder.command(self.number, line)), writer)

    async def smtp_STARTTLS(self, arg):
        if self.mode == "starttls-refused":
            await self.push("454 4.7.0 TLS not available due to temporary reason")
            return
        if self.mode == "starttls-inject":
            plain_push = self.push

            async def push_with_extra_line(status):
                self.push = plain_push
                await plain_push(status + "\r\n250 2.0.0 injected before TLS")

            self.push = push_with_extra_line
        await super().smtp_STARTTLS(arg)

    async def smtp_MAIL(self, arg):
        if self.mode == "tls-drop":
            raw = self._original_transport or self.transport
            sock = raw.get_extra_info("socket")
            os.write(sock.fileno(), b"250 2.1.0 OK outside TLS\r\n")
            self.transport.abort()
            return
        await super().smtp_MAIL(arg)

    async def smtp_EHLO(self, hostname):
        if self.ehlo_error:
            await self.push("502 5.5.1 EHLO not implemented")
            return
        await super().smtp_EHLO(hostname)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("mode", choices=["login", "login-equals", "noauth", "other-mechanisms",
                                         "ehlo-error", "rcpt-251", "plain-only",
                                         "starttls-refused", "starttls-inject", "tls-drop",
                                         "oauth"])
    parser.add_argument("--user", default="reporter")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--tls", choices=["starttls", "implicit"])
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--no-8bitmime", action="store_true")
    parser.add_argument("--token", action="append", default=[])
    parser.add_argument("--no-xoauth2", action="store_true")
    args = parser.parse_args()

    context = None
    if args.tls:
        # Handshakes the client refuses are the point of some tests, not news.
        logging.getLogger("mail.log").setLevel(logging.CRITICAL)
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    recorder = Recorder(args.folder)
    handler = {"other-mechanisms": OtherMechanismsHandler, "oauth": OAuthHandler}.get(
        args.mode, Handler)(recorder, args.mode)
    handler.user = args.user.encode()
    handler.tokens = {t.encode() for t in args.token}
    options = dict(hostname="mail.test", recorder=recorder, mode=args.mode)
    if args.no_8bitmime:
        # aiosmtpd offers 8BITMIME only for undecoded data; decoding turns it off.
        options.update(decode_data=True)
    if args.mode in ("login", "login-equals", "tls-drop", "starttls-refused", "starttls-inject"):
        options.update(authenticator=Authenticator(args.user, args.password),
                       auth_require_tls=False, auth_required=True)
    elif args.mode == "other-mechanisms":
        options.update(authenticator=Authenticator(args.user, args.password),
                       auth_require_tls=False, auth_exclude_mechanism=["LOGIN"])
    elif args.mode == "plain-only":
        options.update(authenticator=Authenticator(args.user, args.password),
                       auth_require_tls=False, auth_required=True,
                       auth_exclude_mechanism=["LOGIN"])
    elif args.mode == "oauth":
        options.update(auth_require_tls=False, auth_required=True,
                       auth_exclude_mechanism=["LOGIN", "PLAIN"] +
                       (["XOAUTH2"] if args.no_xoauth2 else []))
    elif args.mode == "ehlo-error":
        options.update(authenticator=Authenticator(args.user, args.password),
                       auth_require_tls=False, ehlo_error=True)

    if args.tls == "starttls":
        # AUTH and MAIL only inside TLS.
        options.update(tls_context=context, require_starttls=True, auth_require_tls=True)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(
        lambda: RecordingSMTP(handler, loop=loop, **options), "127.0.0.1", 0,
        ssl=context if args.tls == "implicit" else None))
    port = server.sockets[0].getsockname()[1]
    print(f"port={port}")
    print("READY")
    sys.stdout.flush()
    loop.run_forever()


if __name__ == "__main__":
    main()
