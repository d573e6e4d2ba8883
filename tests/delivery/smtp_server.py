#!/usr/bin/python3
"""An SMTP server for the delivery tests, on 127.0.0.1.

Prints "port N" once it listens. Each mail it takes becomes mail-<n>.eml (the message as received)
and mail-<n>.json (envelope sender and recipients, whether the session had STARTTLS, the login it
authenticated) in --folder. With --cert and --key it offers STARTTLS and requires it; with --user
it also requires AUTH after STARTTLS, with the password of the environment variable
QM_TEST_SMTP_PASSWORD. With --reply-delay S it keeps each mail, then waits S seconds before it
answers the end of DATA (a server slower than its client's time limit). It stops when its standard input closes or at SIGTERM.
"""
import argparse
import asyncio
import json
import logging
import os
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

parser = argparse.ArgumentParser()
parser.add_argument("--folder", required=True)
parser.add_argument("--port", type=int, default=0)
parser.add_argument("--cert")
parser.add_argument("--key")
parser.add_argument("--user")
parser.add_argument("--reply-delay", type=float, default=0)
args = parser.parse_args()
password = os.environ.get("QM_TEST_SMTP_PASSWORD", "")
# Refused handshakes are what some tests expect; aiosmtpd's tracebacks of them are noise.
logging.getLogger("mail.log").setLevel(logging.CRITICAL)
warnings.simplefilter("ignore")


class Handler:
    def __init__(self):
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(args.folder, "mail-%d" % self.count)
        info = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "tls": session.ssl is not None,
            "login": session.auth_data if isinstance(session.auth_data, str) else None,
        }
        with open(base + ".json.part", "w") as f:
            json.dump(info, f)
        os.rename(base + ".json.part", base + ".json")
        with open(base + ".eml.part", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".eml.part", base + ".eml")
        if args.reply_delay > 0:
            await asyncio.sleep(args.reply_delay)
        return "250 Message accepted for delivery"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword)
          and auth_data.login.decode() == args.user
          and auth_data.password.decode() == password)
    return AuthResult(success=ok, handled=False,
                      auth_data=auth_data.login.decode() if ok else None)


async def main():
    loop = asyncio.get_running_loop()
    handler = Handler()
    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    def factory():
        if context is None:
            return SMTP(handler, hostname="qm-test")
        return SMTP(handler, hostname="qm-test", tls_context=context, require_starttls=True,
                    auth_required=bool(args.user), auth_require_tls=True,
                    authenticator=authenticator if args.user else None)

    server = await loop.create_server(factory, "127.0.0.1", args.port, reuse_address=True)
    print("port", server.sockets[0].getsockname()[1], flush=True)
    await loop.run_in_executor(None, sys.stdin.buffer.read)
    server.close()


asyncio.run(main())
