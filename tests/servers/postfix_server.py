"""A real Postfix on 127.0.0.1 for tests, run in the foreground with a
configuration of its own (postfix -c DIR start-fg). Needs root and Debian's
postfix package. Every message to any address at example.com is delivered
into the Maildir RECORD_DIR/maildir/ (new/ holds each message as delivered,
with the Received and Return-Path headers Postfix adds).

Usage: postfix_server.py RECORD_DIR [--no-8bitmime]
                         [--cert PEM --key PEM [--oauth-introspection URL]]

--no-8bitmime   leaves 8BITMIME out of the EHLO reply
                (smtpd_discard_ehlo_keywords), as a 7-bit relay would.
--cert, --key   offer STARTTLS with this certificate and key.
--oauth-introspection URL
                requires AUTH: Dovecot's SASL (dovecot-core, run in the
                foreground with a configuration of its own) announces
                XOAUTH2 and OAUTHBEARER inside TLS only and asks the RFC 7662
                endpoint URL (POST token=...) whether a bearer token is active
                and whose it is; mail is taken from signed-in clients only.
                Dovecot's log goes to RECORD_DIR/dovecot.log.
Prints "port=N" then "READY"; SIGTERM stops Postfix (and Dovecot) and removes
their folders.
"""

import argparse
import os
import pwd
import grp
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_dovecot_config(folder, introspection_url, log_file):
    with open(os.path.join(folder, "oauth2.conf"), "w") as f:
        f.write(f"""introspection_url = {introspection_url}
introspection_mode = post
force_introspection = yes
username_attribute = username
active_attribute = active
active_value = true
""")
    with open(os.path.join(folder, "dovecot.conf"), "w") as f:
        f.write(f"""base_dir = {folder}/run
state_dir = {folder}/state
log_path = {log_file}
protocols = none
ssl = no
auth_mechanisms = xoauth2 oauthbearer
# A refused token is answered at once: no delay that grows with each failure
# (the anvil penalty is off without its listener).
auth_failure_delay = 0
service anvil {{
  unix_listener anvil-auth-penalty {{
    mode = 0
  }}
}}
passdb {{
  driver = oauth2
  mechanisms = xoauth2 oauthbearer
  args = {folder}/oauth2.conf
}}
userdb {{
  driver = static
  args = uid=nobody gid=nogroup home=/nonexistent
}}
service auth {{
  unix_listener {folder}/auth {{
    mode = 0666
  }}
}}
""")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--no-8bitmime", action="store_true")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--oauth-introspection")
    args = parser.parse_args()

    record = os.path.abspath(args.folder)
    nobody = pwd.getpwnam("nobody")
    os.makedirs(os.path.join(record, "maildir"), exist_ok=True)
    for root, dirs, files in os.walk(record):
        os.chown(root, nobody.pw_uid, nobody.pw_gid)
    os.chown(record, nobody.pw_uid, nobody.pw_gid)

    # Postfix wants its folders owned by root and writable by nobody else:
    # not under a world-writable /tmp folder of the test.
    base = tempfile.mkdtemp(prefix="bq-postfix-")
    os.chmod(base, 0o755)
    config = os.path.join(base, "etc")
    os.makedirs(config)
    os.makedirs(os.path.join(base, "queue"), mode=0o755)
    os.makedirs(os.path.join(base, "data"), mode=0o700)
    postfix_user = pwd.getpwnam("postfix")
    os.chown(os.path.join(base, "data"), postfix_user.pw_uid, postfix_user.pw_gid)
    port = free_port()
    main_cf = f"""compatibility_level = 3.6
queue_directory = {base}/queue
data_directory = {base}/data
meta_directory = /etc/postfix
mail_owner = postfix
setgid_group = postdrop
myhostname = mail.test
mydomain = test
myorigin = mail.test
mydestination =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
smtpd_relay_restrictions = permit_mynetworks, reject
smtpd_recipient_restrictions = permit_mynetworks, reject
alias_maps =
alias_database =
local_recipient_maps =
relay_domains =
virtual_mailbox_domains = example.com
virtual_mailbox_base = {record}
virtual_mailbox_maps = static:maildir/
virtual_minimum_uid = {nobody.pw_uid}
virtual_uid_maps = static:{nobody.pw_uid}
virtual_gid_maps = static:{nobody.pw_gid}
maillog_file = {base}/maillog
maillog_file_prefixes = {base}
smtputf8_enable = no
"""
    if args.no_8bitmime:
        main_cf += "smtpd_discard_ehlo_keywords = 8bitmime\n"
    if args.cert:
        main_cf += f"""smtpd_tls_cert_file = {args.cert}
smtpd_tls_key_file = {args.key}
smtpd_tls_security_level = may
"""
    dovecot_dir = None
    if args.oauth_introspection:
        # Dovecot's own folder: its configuration, state and the auth socket
        # Postfix's smtpd talks to (smtpd runs unchrooted here).
        dovecot_dir = tempfile.mkdtemp(prefix="bq-dovecot-")
        os.chmod(dovecot_dir, 0o755)
        main_cf = main_cf.replace("smtpd_relay_restrictions = permit_mynetworks, reject",
                                  "smtpd_relay_restrictions = permit_sasl_authenticated, reject")
        main_cf = main_cf.replace("smtpd_recipient_restrictions = permit_mynetworks, reject",
                                  "smtpd_recipient_restrictions = permit_sasl_authenticated, "
                                  "reject")
        main_cf += f"""smtpd_sasl_auth_enable = yes
smtpd_sasl_type = dovecot
smtpd_sasl_path = {dovecot_dir}/auth
smtpd_tls_auth_only = yes
smtpd_sasl_authenticated_header = yes
"""
        write_dovecot_config(dovecot_dir, args.oauth_introspection,
                             os.path.join(record, "dovecot.log"))
    with open(os.path.join(config, "main.cf"), "w") as f:
        f.write(main_cf)
    master = []
    with open("/etc/postfix/master.cf") as f:
        for line in f:
            fields = line.split()
            # Our own listener replaces the system's port 25 and its extras.
            if fields and not line[0].isspace() and fields[0] in ("smtp", "submission", "smtps") \
                    and fields[1] == "inet":
                continue
            master.append(line)
    master.append(f"127.0.0.1:{port} inet n - n - - smtpd\n")
    if not any(l.startswith("postlog") for l in master):
        master.append("postlog unix-dgram n - n - 1 postlogd\n")
    with open(os.path.join(config, "master.cf"), "w") as f:
        f.writelines(master)

    env = dict(os.environ)
    subprocess.run(["postfix", "-c", config, "set-permissions"], check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["postfix", "-c", config, "check"], check=True, env=env)
    dovecot = None
    if dovecot_dir:
        dovecot = subprocess.Popen(["dovecot", "-F", "-c", os.path.join(dovecot_dir,
                                                                        "dovecot.conf")],
                                   stdout=subprocess.DEVNULL, stderr=sys.stderr)
    server = subprocess.Popen(["postfix", "-c", config, "start-fg"], env=env,
                              stdout=subprocess.DEVNULL, stderr=sys.stderr)

    def cleanup():
        if dovecot:
            dovecot.terminate()
            try:
                dovecot.wait(10)
            except subprocess.TimeoutExpired:
                dovecot.kill()
                dovecot.wait()
            shutil.rmtree(dovecot_dir, ignore_errors=True)
        shutil.rmtree(base, ignore_errors=True)

    def stop(*_):
        # The master ends its children and itself; server.wait() below returns.
        subprocess.run(["postfix", "-c", config, "stop"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    deadline = time.monotonic() + 30
    while True:
        try:
            if dovecot_dir and not os.path.exists(os.path.join(dovecot_dir, "auth")):
                raise OSError("Dovecot's auth socket is not there yet")
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                break
        except OSError:
            if server.poll() is not None or (dovecot and dovecot.poll() is not None) or \
                    time.monotonic() > deadline:
                print("postfix did not start", file=sys.stderr)
                stop()
                server.wait()
                cleanup()
                sys.exit(1)
            time.sleep(0.1)
    print(f"port={port}")
    print("READY")
    sys.stdout.flush()
    server.wait()
    cleanup()


if __name__ == "__main__":
    main()
