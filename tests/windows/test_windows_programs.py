#!/usr/bin/python3
"""The Windows programs run under Wine, checked from Linux.

  test_windows_programs.py CLI_EXE ZIP_EXE CONSOLE_EXE

quillo-backup-cli.exe backs a sample database folder up to a loopback FTP
server (pyftpdlib, native); quillo-zip.exe -6 archives files whose entries
must equal, byte for byte, those the Linux quillo-zip -6 writes (its path in
QUILLO_LINUX_ZIP), and every archive is checked by programs nobody here
wrote: Python's zipfile, unzip -t, 7z t and bsdtar. What the programs print is
read twice: from a pipe (UTF-8 bytes) and from the screen of a console on the
code pages of Brazilian machines, 850 and 1252 (CONSOLE_EXE runs a program in
a console of its own and saves the screen, see console_screen.cpp).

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

CLI_EXE = ZIP_EXE = CONSOLE_EXE = None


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
    @staticmethod
    def make_folders(temp, database_name):
        """The database folder, the backup folder and the FTP server's home
        (with its "backups" folder) under `temp`."""
        database = os.path.join(temp, database_name)
        base = os.path.join(temp, "Backup")
        home = os.path.join(temp, "ftp")
        for folder in (database, base, os.path.join(home, "backups")):
            os.makedirs(folder)
        return database, base, home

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
            database, base, home = self.make_folders(temp, "Dados")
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
            database, base, home = self.make_folders(temp, "Данные")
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


def piped_text(output):
    """What a program wrote to a pipe: UTF-8 (strictly), CRLF line ends."""
    return output.replace(b"\r\n", b"\n").decode("utf-8")


def in_console(code_page, program, arguments, temp, cwd=None):
    """Runs the program in a console on `code_page`; gives its exit status,
    the screen's characters and the screen's bytes in that code page."""
    save_as = os.path.join(temp, "screen-%d" % code_page)
    result = wine([CONSOLE_EXE, str(code_page), windows_path(save_as), windows_path(program)]
                  + arguments, cwd=cwd)
    if result.returncode >= 200:
        raise AssertionError("console_screen.exe failed with %d: %s" % (
            result.returncode, result.stderr.decode("utf-8", "replace")))
    with open(save_as + ".txt", "rb") as f:
        characters = f.read().decode("utf-8")
    with open(save_as + ".bytes", "rb") as f:
        screen_bytes = f.read()
    return result.returncode, characters, screen_bytes


class console_text_test(unittest.TestCase):
    """quillo-backup-cli.exe speaks Portuguese with its accents wherever it is
    read: UTF-8 in a pipe, the right letters in a console whatever its code
    page. Wine's console, like Windows', holds characters; a program that
    wrote UTF-8 bytes to it would show "não" as "nÃ£o" (1252) or "n├úo" (850)."""

    CODE_PAGES = (850, 1252)

    def assert_read_alike(self, arguments, status, stream, cwd=None):
        """Runs the CLI piped and in a console on each code page: the same
        exit status, and the screen shows exactly the text the pipe got
        (from `stream`, "stdout" or "stderr"), as characters and as the code
        page's bytes. Gives the text."""
        piped = wine([CLI_EXE] + arguments, cwd=cwd)
        self.assertEqual(piped.returncode, status, piped.stderr.decode("utf-8", "replace"))
        text = piped_text(getattr(piped, stream))
        other = piped_text(piped.stderr if stream == "stdout" else piped.stdout)
        self.assertEqual(other, "")
        for code_page in self.CODE_PAGES:
            with self.subTest(code_page=code_page), tempfile.TemporaryDirectory() as temp:
                code, characters, screen_bytes = in_console(code_page, CLI_EXE, arguments, temp,
                                                            cwd)
                self.assertEqual(code, status)
                self.assertEqual(characters, text)
                self.assertEqual(screen_bytes, text.encode("cp%d" % code_page))
        return text

    def test_help_is_portuguese(self):
        text = self.assert_read_alike(["--help"], 0, "stdout")
        self.assertTrue(text.startswith("uso: quillo-backup-cli [--base-dir PASTA]"), text)
        for words in ("indicada em PASTA\\ConfigBackup.ini", "PASTA\\BackupQuillo.log",
                      "envia o arquivo ao suporte técnico", "obrigatório com --support",
                      "Código de saída: 0 quando o backup foi feito e enviado",
                      "3 quando outro backup está em andamento"):
            self.assertIn(words, text)

    def test_errors_are_portuguese(self):
        with tempfile.TemporaryDirectory() as temp:
            # A backup folder whose name has accents too, with no settings.
            base = os.path.join(temp, "Cópias de segurança")
            os.makedirs(base)
            usage = piped_text(wine([CLI_EXE, "--help"]).stdout)
            cases = [
                (["--base-dir", windows_path(base)], 1,
                 "Não existe nenhum diretório do banco de dados configurado! Escreva a pasta "
                 "do banco de dados na linha diretorio da seção [BancoDados] do arquivo "
                 "%s\\ConfigBackup.ini.\n" % windows_path(base)),
                (["--comment", "sem suporte"], 2,
                 "quillo-backup-cli: --comment só vale com --support\n" + usage),
                (["--base-dir"], 2, "quillo-backup-cli: falta o valor de --base-dir\n" + usage),
            ]
            for arguments, status, expected in cases:
                with self.subTest(arguments=arguments):
                    self.assertEqual(self.assert_read_alike(arguments, status, "stderr"),
                                     expected)

    def test_progress_bar_is_drawn_in_a_console_only(self):
        with tempfile.TemporaryDirectory() as temp:
            database = os.path.join(temp, "Dados")
            os.makedirs(database)
            sample_files(database)

            def fresh_base(name):
                # Each run makes its archive anew: an archive already up to
                # date would be left as it is, with no progress to draw.
                base = os.path.join(temp, name)
                os.makedirs(base)
                with open(os.path.join(base, "ConfigBackup.ini"), "w", newline="\r\n") as ini:
                    ini.write("[BancoDados]\ndiretorio=%s\n" % windows_path(database))
                return ["--base-dir", windows_path(base)], base

            arguments, _ = fresh_base("Cópias no pipe")
            piped = wine([CLI_EXE] + arguments)
            self.assertEqual(piped.returncode, 0, piped.stderr.decode("utf-8", "replace"))
            self.assertEqual(piped.stderr, b"", "no progress drawn into a pipe")
            self.assertTrue(piped_text(piped.stdout).startswith("Backup realizado com sucesso!\n"))

            arguments, base = fresh_base("Cópias no console")
            code, characters, _ = in_console(850, CLI_EXE, arguments, temp)
            self.assertEqual(code, 0)
            lines = characters.split("\n")
            # Each redraw returns to the start of the line: the screen keeps
            # the last one, the bar full.
            self.assertEqual(lines[0], "Aguarde, realizando o processamento... [%s] 100%%"
                             % ("#" * 30), characters)
            self.assertEqual(lines[1], "Backup realizado com sucesso!")
            self.assertRegex(lines[2], r"^Resumo: BACKUP_Quillo_\d{8}\.zip, 5 entradas, \d+ bytes, "
                             r"destino %s \(não enviado\), \d+[.,]\d s$"
                             % re.escape(windows_path(base) + "\\"))
            self.assertEqual(lines[3:], [""])

    def test_quillo_zip_shows_names_in_any_script(self):
        # Names in the console's code page and outside it: the console shows
        # the letters of both, as a pipe gets them in UTF-8.
        names = ["Relatório.ADT", "Отчёт.ADT"]
        outputs = {}
        for way in ("piped", "console"):
            with tempfile.TemporaryDirectory() as temp:
                for name in names:
                    with open(os.path.join(temp, name), "wb") as f:
                        f.write(b"conte\xfado " * 200)
                if way == "piped":
                    result = wine([ZIP_EXE, "dia.zip"] + names, cwd=temp)
                    self.assertEqual(result.returncode, 0,
                                     result.stderr.decode("utf-8", "replace"))
                    outputs[way] = piped_text(result.stdout)
                else:
                    code, outputs[way], _ = in_console(850, ZIP_EXE, ["dia.zip"] + names, temp,
                                                       cwd=temp)
                    self.assertEqual(code, 0)
        self.assertEqual(outputs["console"], outputs["piped"])
        for name in names:
            self.assertIn("adding: %s (" % name, outputs["console"])


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    CLI_EXE, ZIP_EXE, CONSOLE_EXE = (os.path.abspath(p) for p in sys.argv[1:4])
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
