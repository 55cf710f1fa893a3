"""Starts the loopback test servers and runs native commands for test
programs running under Wine.

Debian's pyftpdlib and aiosmtpd run only under Debian's own Python, natively
on Linux, and Wine cannot hand a pipe to a native program it starts. So the
Windows tests ask this broker instead: it listens on 127.0.0.1 and prints its
port on the first line of stdout; a test connects and sends one line,

    SCRIPT LOGFILE ARGUMENT...      (tab-separated)

and the broker runs `python3 SCRIPT ARGUMENT...` from this folder with the
connection itself as the server's stdin and stdout, and its stderr in LOGFILE.
The server prints its port into the connection, and it exits when the test
closes the connection, exactly as it does when a pipe closes on Linux.

The test programs check archives with programs nobody here wrote (Python's
zipfile, unzip, 7z), which run only natively too. For them a test sends

    sh<TAB>-<TAB>COMMAND

and the broker runs COMMAND with /bin/sh, stdout and stderr together, and
answers with the exit code on one line followed by the output (exit code -1
when the command did not exit normally).

Windows paths (a drive letter, a colon, a slash) in LOGFILE, the arguments and
the commands are turned into the Unix paths behind them through the Wine
prefix's dosdevices links. The broker serves until its stdin closes.
"""

import os
import re
import socket
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
WINDOWS_PATH = re.compile(r"^([A-Za-z]):[\\/](.*)$", re.S)
# A Windows path inside a shell command ends at a quote or a blank.
PATH_IN_COMMAND = re.compile(r"(?<![\w])[A-Za-z]:[\\/][^'\"\s]*")


def unix_path(text, prefix):
    match = WINDOWS_PATH.match(text)
    if not match:
        return text
    drive = os.path.join(prefix, "dosdevices", match.group(1).lower() + ":")
    return os.path.join(drive, match.group(2).replace("\\", "/"))


def read_request(connection):
    # Byte by byte: nothing past the request line may be taken from the
    # connection, since the server reads the rest of it as its stdin.
    line = b""
    while not line.endswith(b"\n"):
        byte = connection.recv(1)
        if not byte:
            return None
        line += byte
    return line.decode("utf-8").rstrip("\r\n").split("\t")


def run_command(connection, command, prefix):
    command = PATH_IN_COMMAND.sub(lambda match: unix_path(match.group(0), prefix), command)
    result = subprocess.run(["/bin/sh", "-c", command], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    code = result.returncode if result.returncode >= 0 else -1
    connection.sendall(b"%d\n" % code + result.stdout)


def serve(connection, prefix):
    with connection:
        request = read_request(connection)
        if request and len(request) == 3 and request[:2] == ["sh", "-"]:
            run_command(connection, request[2], prefix)
            return
        if not request or len(request) < 2 or "/" in request[0] or "\\" in request[0]:
            return
        script, log_file = request[0], unix_path(request[1], prefix)
        arguments = [unix_path(word, prefix) for word in request[2:]]
        with open(log_file, "wb") as log:
            server = subprocess.Popen(
                [sys.executable, os.path.join(HERE, script)] + arguments,
                stdin=connection.fileno(),
                stdout=connection.fileno(),
                stderr=log,
            )
        connection.close()  # the server holds its own copy
        server.wait()


def main():
    prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print(listener.getsockname()[1], flush=True)

    def accept_forever():
        while True:
            connection, _ = listener.accept()
            threading.Thread(target=serve, args=(connection, prefix), daemon=True).start()

    threading.Thread(target=accept_forever, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    main()
