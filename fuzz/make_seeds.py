#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets, one folder per target.

    make_seeds.py OUTPUT_FOLDER [WRITER_SEEDS_FOLDER]

Archives come from Python's zipfile (stored and deflated, with comments,
folders, data descriptors, and damaged copies whose directory must be rebuilt)
and, when given, from the folder our own writer's seeds were written to. The
other targets get INI files, wildcard patterns and compressor inputs. The
byte layout of the non-archive seeds follows libFuzzer's FuzzedDataProvider:
strings are taken from the front (a backslash and another character end one),
numbers and flags from the back.
"""

import io
import os
import shutil
import sys
import zipfile

RECORDS = "".join(f"{i};Cliente {i * 7};Sao Paulo;SP\r\n" for i in range(200)).encode()
NOISE = bytes((i * 2654435761 >> 13) & 0xFF for i in range(3000))


def archive(entries, compression, comment=b"", entry_comment=b"", unseekable=False):
    buffer = io.BytesIO()
    target = buffer
    if unseekable:
        # zipfile writes data descriptors when it cannot seek back.
        class Unseekable(io.RawIOBase):
            def writable(self):
                return True

            def write(self, data):
                return buffer.write(data)

        target = Unseekable()
    with zipfile.ZipFile(target, "w", compression) as zf:
        for index, (name, data) in enumerate(entries):
            info = zipfile.ZipInfo(name, date_time=(2024, 12, 9, 10, 0, index * 2))
            info.compress_type = compression
            if index == 0 and entry_comment:
                info.comment = entry_comment
            zf.writestr(info, data)
        zf.comment = comment
    return buffer.getvalue()


def archives():
    files = [("Clientes.ADT", RECORDS), ("Clientes.ADI", NOISE), ("vazio.txt", b"")]
    yield "py-stored.zip", archive(files, zipfile.ZIP_STORED)
    deflated = archive(files, zipfile.ZIP_DEFLATED, b"Backup Quillo", b"tabela")
    yield "py-deflated-comments.zip", deflated
    yield "py-folders.zip", archive(
        [("dados/", b""), ("dados/Notas.DBF", RECORDS[:500]), ("nota.txt", b"ok")],
        zipfile.ZIP_DEFLATED,
    )
    yield "py-descriptors.zip", archive(files[:2], zipfile.ZIP_DEFLATED, unseekable=True)
    yield "py-empty.zip", archive([], zipfile.ZIP_STORED)
    # Damaged copies: no end record, a cut in the middle, a lying count.
    end = deflated.rfind(b"PK\x05\x06")
    yield "py-no-end.zip", deflated[:end]
    yield "py-cut.zip", deflated[: len(deflated) // 2]
    lying = bytearray(deflated)
    lying[end + 10] = 7
    yield "py-lying-count.zip", bytes(lying)


def strings(*texts):
    """The FuzzedDataProvider form of consecutive strings."""
    return b"".join(text.replace(b"\\", b"\\\\") + b"\\;" for text in texts)


INI_FILES = [
    b"[Config]\r\nServidor=ftp.exemplo.com\r\nUsuario='backup'\r\nSenha= \"s e g\" \r\n",
    b"; comentario\n[a]\nk=1\n[A]\nk=2\n[b]\nK = tres\n",
    "[Configuração]\nPasta=C:\\Quillo\\Backup\nResultado=S\n".encode("utf-8"),
    "[Configuração]\nPasta=C:\\Quillo\\Backup\n".encode("cp1252"),
    b"\xef\xbb\xbf[Config]\nUltimo=09122024\n[Config]\nUltimo=duplicado",
    b"sem secao=1\n[\n]\n[x\n=vazio\n[z] resto\nchave=" + b"v" * 2100 + b"\n",
]

PATTERNS = [
    (b"*.zip", b"BACKUP_Quillo_09122024.zip"),
    (b"*.", b"README"),
    (b"clientes.*", b"Clientes"),
    (b"*<a-c>.txt", b"abc.txt"),
    (b"*<!0-9>", b"arquivo"),
    (b"<^x>?*|>", b"y1|>"),
    (b"a*a*a*a*a*a*a*a*a*a*a*a*b", b"a" * 60),
    (b"**", b"x"),
    (b"?*?*?*<a-z>*", "ação".encode("utf-8")),
    (b"c:\\dados\\*.adt", b"C:\\DADOS\\CLIENTES.ADT"),
]

DEFLATE_INPUTS = [
    b"",
    b"a",
    RECORDS,
    NOISE,
    b"\x00" * 5000,
    bytes(range(256)) * 4,
]


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    out = sys.argv[1]
    for name, data in archives():
        write(os.path.join(out, "reader"), name, data)
        write(os.path.join(out, "update"), name, data)
    if len(sys.argv) == 3:
        for name in sorted(os.listdir(sys.argv[2])):
            if name.endswith(".zip"):
                for target in ("reader", "update"):
                    os.makedirs(os.path.join(out, target), exist_ok=True)
                    shutil.copy(os.path.join(sys.argv[2], name), os.path.join(out, target, name))
    for index, text in enumerate(INI_FILES):
        # Value first, then the file; the trailing bytes choose the names.
        write(os.path.join(out, "profile"), f"ini-{index}", strings(b"novo valor") + text + bytes([index, 3, 1, 4, 1, 5, 9, 2]))
    for index, (pattern, name) in enumerate(PATTERNS):
        write(os.path.join(out, "wildmatch"), f"pattern-{index}", strings(pattern, name) + b"\x55\xaa")
    for index, data in enumerate(DEFLATE_INPUTS):
        for level in (1, 6, 9):
            # From the back: level, whole reads or not, one copy or several.
            write(os.path.join(out, "deflate"), f"input-{index}-{level}", data + bytes([1, 1, level - 1]))
        # From the back: level, threads, segment size (three bytes), copies
        # (two bytes).
        write(os.path.join(out, "deflate_threads"), f"input-{index}", data + bytes([0, 90, 0, 12, 1, 1, 2]))


if __name__ == "__main__":
    main()
