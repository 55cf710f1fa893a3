#!/usr/bin/python3
"""The Windows programs run under Wine, checked from Linux.

  test_windows_programs.py CLI_EXE ZIP_EXE

quillo-backup-cli.exe backs a sample database folder up to a loopback FTP
server (pyftpdlib, native); quillo-zip.exe -6 archives files whose entries
must equal, byte for byte, those the Linux quillo-zip -6 writes (its path in
QUILLO_LINUX_ZIP), and every archive is checked by programs nobody here
wrote: Python's zipfile, unzip -t, 7z t and bsdtar.

Run by scripts/test-windows, which sets up the Wine prefix (WINEPREFIX,
LC_ALL=pt_BR.UTF-8, so the archive's date is ddmmyyyy). WINE names the Wine
launcher (default: wine).
"""

import datetime
import os
import re
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
FTP_SERVER = os.path.join(HERE, "..", "net", "ftp_server.py")
LOCAL_HEADER = struct.Struct("<IHHHHHIIIHH")

CLI_EXE = ZIP_EXE = None


def windows_path(path):
    # Wine's Z: drive is the Unix root.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine(arguments, cwd=None):
    return subprocess.run([os.environ.get("WINE", "wine")] + arguments, cwd=cwd,
                          stdin=subprocess.DEVNULL, capture_output=True)


def stored_name(name):
    # Names without the UTF-8 flag are code page 850 bytes, which zipfile
    # decodes as code page 437.
    return name.encode("cp437").decode("cp850")


def raw_entries(path):
    """Name, method, CRC-32, sizes and the stored (compressed) bytes of each entry."""
    with open(path, "rb") as f:
        data = f.read()
    entries = []
    with zipfile.ZipFile(path) as archive:
        for info in archive.infolist():
            fields = LOCAL_HEADER.unpack_from(data, info.header_offset)
            start = info.header_offset + LOCAL_HEADER.size + fields[9] + fields[10]
            entries.append((info.filename, info.compress_type, info.CRC, info.file_size,
                            info.compress_size, data[start:start + info.compress_size]))
    return entries


class PeerChecks:
    def assert_peers_accept(self, archive):
        with zipfile.ZipFile(archive) as z:
            self.assertIsNone(z.testzip())
        for command in (["unzip", "-tqq", archive], ["7z", "t", "-bd", archive],
                        ["bsdtar", "-tf", archive]):
            result = subprocess.run(command, capture_output=True)
            self.assertEqual(result.returncode, 0,
                             "%s: %s" % (command[0], (result.stdout + result.stderr).decode(
                                 "utf-8", "replace")))


def sample_files(folder):
    """Files of kinds that take different paths through the compressor."""
    rng = random.Random(20261212)
    words = ["cliente", "pedido", "São Paulo", "Conceição", "valor", "0001234"]
    files = {
        "CLIENTES.ADT": " ".join(rng.choice(words) for _ in range(40000)).encode("cp1252"),
        "CLIENTES.ADI": bytes(rng.randrange(256) for _ in range(70000)),
        "CLIENTES.ADM": b"memo " * 30000 + bytes(range(256)) * 8,
        "VAZIO.ADT": b"",
        "Cep_SP.ADT": b"postal codes the backup leaves out" * 50,
        "Relatório.ADT": b"a name in code page 850" * 100,
        "leia-me.txt": b"not a table",
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return files


class quillo_zip_exe_test(unittest.TestCase, PeerChecks):
    def test_level_6_entries_equal_the_linux_program_and_peers_accept_them(self):
        self.compare_with_linux_zip(folder_name="arquivos")

    def test_names_outside_windows_1252_are_found(self):
        # Cyrillic letters exist in neither code page 1252 nor 850: the
        # program must take its arguments and open its files through the
        # wide API.
        self.compare_with_linux_zip(folder_name="Данные")

    def compare_with_linux_zip(self, folder_name):
        linux_zip = os.environ.get("QUILLO_LINUX_ZIP", "")
        self.assertTrue(os.access(linux_zip, os.X_OK),
                        "QUILLO_LINUX_ZIP must name the Linux quillo-zip: %r" % linux_zip)
        with tempfile.TemporaryDirectory() as top:
            temp = os.path.join(top, folder_name)
            os.makedirs(temp)
            names = sorted(sample_files(temp))
            result = wine([ZIP_EXE, "-6", windows_path(os.path.join(temp, "windows.zip"))]
                          + names, cwd=temp)
            self.assertEqual(result.returncode, 0, result.stderr.decode("utf-8", "replace"))
            result = subprocess.run([linux_zip, "-6", "linux.zip"] + names, cwd=temp,
                                    capture_output=True)
            self.assertEqual(result.returncode, 0, result.stderr.decode("utf-8", "replace"))

            windows = raw_entries(os.path.join(temp, "windows.zip"))
            linux = raw_entries(os.path.join(temp, "linux.zip"))
            self.assertEqual([stored_name(e[0]) for e in windows], names)
            self.assertEqual(windows, linux)
            self.assertIn(zipfile.ZIP_DEFLATED, [e[1] for e in windows])
            self.assert_peers_accept(os.path.join(temp, "windows.zip"))


class FtpServer:
    def __init__(self, home, user, password, log):
        self.process = subprocess.Popen(
            ["/usr/bin/python3", FTP_SERVER, "--home", home, "--user", user, "--password",
             password], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log)
        self.port = int(self.process.stdout.readline())

    def stop(self):
        self.process.stdin.close()  # the server's cue to exit
        self.process.wait()
        self.process.stdout.close()


class quillo_backup_cli_exe_test(unittest.TestCase, PeerChecks):
    def back_up_to_loopback_ftp(self, temp, database, base, home, more_host=""):
        """Runs quillo-backup-cli.exe against a loopback FTP server named in
        [Host], its port in "porta", and gives the finished process."""
        with open(os.path.join(temp, "ftp.log"), "wb") as log:
            server = FtpServer(home, "cliente", "segredo", log)
            try:
                with open(os.path.join(base, "ConfigBackup.ini"), "w", newline="\r\n") as ini:
                    ini.write("[BancoDados]\ndiretorio=%s\n[Host]\nusuario=cliente\n"
                              "senha=segredo\nhost=127.0.0.1\nporta=%d\ndiretorio=backups\n%s"
                              % (windows_path(database), server.port, more_host))
                return subprocess.run(
                    [os.environ.get("WINE", "wine"), CLI_EXE, "--base-dir", windows_path(base)],
                    stdin=subprocess.DEVNULL, capture_output=True)
            finally:
                server.stop()

    def test_seals_the_upload_to_the_customers_key(self):
        with tempfile.TemporaryDirectory() as temp:
            database = os.path.join(temp, "Dados")
            base = os.path.join(temp, "Backup")
            home = os.path.join(temp, "ftp")
            for folder in (database, base, os.path.join(home, "backups")):
                os.makedirs(folder)
            sample_files(database)
            key = os.path.join(temp, "chave.txt")
            subprocess.run(["age-keygen", "-o", key], check=True, capture_output=True)
            with open(key) as f:
                recipient = re.search(r"# public key: (age1[0-9a-z]+)", f.read()).group(1)

            result = self.back_up_to_loopback_ftp(temp, database, base, home,
                                                  "chave=%s\n" % recipient)

            self.assertEqual(result.returncode, 0, result.stderr.decode("utf-8", "replace"))
            expected = "BACKUP_Quillo_%s.zip" % datetime.date.today().strftime("%d%m%Y")
            self.assertEqual(os.listdir(os.path.join(home, "backups")), [expected + ".age"])
            # Linux's age opens what the .exe sealed, and says so by its status.
            opened = subprocess.run(["age", "-d", "-i", key,
                                     os.path.join(home, "backups", expected + ".age")],
                                    capture_output=True)
            self.assertEqual(opened.returncode, 0, opened.stderr.decode("utf-8", "replace"))
            with open(os.path.join(base, expected), "rb") as f:
                self.assertEqual(opened.stdout, f.read())
            # The sealed copy was temporary: only the plain archive stays.
            self.assertEqual(sorted(n for n in os.listdir(base) if not n.endswith(".log")),
                             sorted(["ConfigBackup.ini", expected]))

    def test_backs_a_database_folder_up_to_a_loopback_ftp_server(self):
        with tempfile.TemporaryDirectory() as temp:
            # A folder named outside code pages 1252 and 850 must still be
            # found and read.
            database = os.path.join(temp, "Данные")
            base = os.path.join(temp, "Backup")
            home = os.path.join(temp, "ftp")
            for folder in (database, base, os.path.join(home, "backups")):
                os.makedirs(folder)
            files = sample_files(database)
            result = self.back_up_to_loopback_ftp(temp, database, base, home)

            self.assertEqual(result.returncode, 0, result.stderr.decode("utf-8", "replace"))
            # LC_ALL=pt_BR.UTF-8 makes Wine's short date dd/mm/yyyy.
            expected = "BACKUP_Quillo_%s.zip" % datetime.date.today().strftime("%d%m%Y")
            archives = [n for n in os.listdir(base) if n.startswith("BACKUP_Quillo_")]
            self.assertEqual(archives, [expected])
            archive = os.path.join(base, expected)
            # The success message, then the summary: archive, entries, size,
            # destination and time taken (a decimal comma in pt_BR).
            lines = result.stdout.replace(b"\r\n", b"\n").decode("utf-8").split("\n")
            self.assertEqual(lines[0], "Backup realizado com sucesso!")
            self.assertRegex(lines[1], r"^Resumo: %s, \d+ entradas, %d bytes, destino "
                             r"ftp://127\.0\.0\.1/backups/%s, \d+,\d s$"
                             % (re.escape(expected), os.path.getsize(archive),
                                re.escape(expected)))
            self.assertEqual(lines[2:], [""])

            with open(archive, "rb") as f:
                made = f.read()
            with open(os.path.join(home, "backups", expected), "rb") as f:
                self.assertEqual(f.read(), made, "the upload equals the archive byte for byte")

            tables = {n: d for n, d in files.items()
                      if n.endswith((".ADT", ".ADI", ".ADM")) and not n.startswith("Cep_")}
            with zipfile.ZipFile(archive) as z:
                stored = {stored_name(n).replace("\\", "/").split("/")[-1]: z.read(n)
                          for n in z.namelist()}
            self.assertEqual(stored, tables)
            self.assert_peers_accept(archive)
            # The staged copies are gone once the archive holds them.
            self.assertEqual([n for n in os.listdir(base) if n in files], [])


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    CLI_EXE, ZIP_EXE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
