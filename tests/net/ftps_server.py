"""A loopback FTP server that requires explicit TLS (AUTH TLS), for the tests.

Debian's vsftpd, run in the foreground with a configuration of its own: it
takes anonymous logins ("anonymous", any password) only inside TLS, and
uploads only inside TLS, into the folder given, which becomes the root of
the session. Files land as the system user "daemon" (any user with an
existing home folder would do; vsftpd changes into it before the chroot).
vsftpd must be started as root to enter the chroot.

Prints the port on the first line of stdout once the server listens, then
serves until stdin is closed or the process is terminated.
"""

import argparse
import os
import pwd
import socket
import subprocess
import sys
import tempfile
import threading
import time

CONFIG = """listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port={port}
background=NO
anonymous_enable=YES
local_enable=NO
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
anon_umask=022
anon_root={root}
ftp_username={user}
no_anon_password=YES
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=YES
force_anon_data_ssl=YES
require_ssl_reuse=NO
rsa_cert_file={cert}
rsa_private_key_file={key}
seccomp_sandbox=NO
secure_chroot_dir={empty}
pasv_enable=YES
xferlog_enable=YES
vsftpd_log_file={log}
dual_log_enable=YES
"""

# A server that only receives, as a support server should: it takes uploads
# of new files and nothing else. No listing, no download, no delete, no
# rename (and so no overwrite), and every other command refused outright.
RECEIVE_ONLY = """download_enable=NO
dirlist_enable=NO
anon_other_write_enable=NO
anon_mkdir_write_enable=NO
cmds_allowed=AUTH,PBSZ,PROT,USER,PASS,SYST,FEAT,OPTS,PWD,TYPE,PASV,EPSV,STOR,SIZE,NOOP,QUIT
"""


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until_listening(port, server, bound=30):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        if server.poll() is not None:
            sys.exit("vsftpd exited with status %d" % server.returncode)
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    sys.exit("vsftpd did not listen in time")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True, help="the session's root; must exist")
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--user", default="daemon", help="the system user files land as")
    parser.add_argument("--receive-only", action="store_true",
                        help="take uploads of new files and nothing else")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="ftps-server-")
    empty = os.path.join(work, "empty")
    os.mkdir(empty)
    # vsftpd refuses a root the anonymous user may write to; its folders
    # below it are writable instead.
    account = pwd.getpwnam(args.user)
    root = os.path.abspath(args.root)
    for folder, _, _ in os.walk(root):
        if folder != root:
            os.chown(folder, account.pw_uid, account.pw_gid)
    os.chmod(root, 0o555)

    port = free_port()
    config = os.path.join(work, "vsftpd.conf")
    with open(config, "w") as out:
        out.write(CONFIG.format(port=port, root=root, user=args.user, cert=os.path.abspath(args.cert),
                                key=os.path.abspath(args.key), empty=empty,
                                log=os.path.abspath(args.log)))
        if args.receive_only:
            out.write(RECEIVE_ONLY)
    server = subprocess.Popen(["/usr/sbin/vsftpd", config], stdin=subprocess.DEVNULL)
    wait_until_listening(port, server)
    print(port, flush=True)

    def stop_when_stdin_closes():
        sys.stdin.read()
        server.terminate()

    threading.Thread(target=stop_when_stdin_closes, daemon=True).start()
    server.wait()


if __name__ == "__main__":
    main()
