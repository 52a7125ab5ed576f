#!/usr/bin/env python3
"""Checks the Windows zip as a user receives it and unpacks it into a folder.

Usage: check_zip.py ZIP DEST

Prints one "ok"/"FAIL" line per check and a closing "N passed, M failed" line; exits non-zero on
any failure. DEST is emptied and receives the unpacked files.
"""
import os
import shutil
import subprocess
import sys
import zipfile

# DLLs every Windows installation has; the programs may import nothing else.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "gdi32.dll",
    "imm32.dll", "kernel32.dll", "msvcrt.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll",
    "shell32.dll", "shlwapi.dll", "user32.dll", "uxtheme.dll", "version.dll", "ws2_32.dll",
}

# Libraries that may be linked statically into the programs: a text each one leaves in the
# binary when it is linked in, and the notice that must then be in the zip. The compiler's
# runtime is always there.
OPTIONAL_NOTICES = [
    (b"Libgcrypt", "licenses/libgcrypt.txt"),
    (b"gpg-error", "licenses/libgpg-error.txt"),
]
REQUIRED = {
    "Obrellin.exe", "accountdb.exe", "数据库.edb", "使用说明.txt", "LICENSE.txt",
    "licenses/mingw-w64-runtime.txt", "licenses/gcc-runtime.txt",
}

results = []


def check(ok, what):
    results.append(bool(ok))
    print(("ok   " if ok else "FAIL ") + what)
    return ok


def imports(exe):
    out = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], capture_output=True,
                         text=True, check=True).stdout
    return sorted({line.split("DLL Name:")[1].strip().lower()
                   for line in out.splitlines() if "DLL Name:" in line})


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    zip_path, dest = sys.argv[1], sys.argv[2]
    if not check(os.path.isfile(zip_path), f"the zip {zip_path} exists"):
        return 1
    print(f"     size {os.path.getsize(zip_path)} bytes")
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(dest)
    with zipfile.ZipFile(zip_path) as z:
        infos = z.infolist()
        names = {i.filename for i in infos if not i.is_dir()}
        for i in infos:
            print(f"     {i.file_size:>10}  {i.filename}")
        check(REQUIRED <= names, "the zip holds " + ", ".join(sorted(REQUIRED)) +
              (" (missing: " + ", ".join(sorted(REQUIRED - names)) + ")" if REQUIRED - names
               else ""))
        extra = names - REQUIRED - {notice for _, notice in OPTIONAL_NOTICES}
        check(not extra, "the zip holds nothing else" +
              (" (also: " + ", ".join(sorted(extra)) + ")" if extra else ""))
        # Backups belong to the user's copy: a folder of them (made by a run of the programs
        # in the staging folder) must never be shipped.
        backups = sorted(i.filename for i in infos if i.filename.split("/")[0] == "备份")
        check(not backups, "the zip holds no 备份 folder" +
              (" (found: " + ", ".join(backups) + ")" if backups else ""))
        # Windows' own unzip reads names as UTF-8 only when bit 11 says so; otherwise as the
        # OEM code page, which turns the Chinese names into mojibake.
        for i in infos:
            if not i.filename.isascii():
                check(i.flag_bits & 0x800, f"{i.filename}: UTF-8 flag (bit 11) set")
        z.extractall(dest)

    guide = open(os.path.join(dest, "使用说明.txt"), "rb").read()
    check(guide.startswith(b"\xef\xbb\xbf"), "使用说明.txt starts with the UTF-8 BOM")
    try:
        text = guide[3:].decode("utf-8")
        check(True, "使用说明.txt is UTF-8")
    except UnicodeDecodeError as e:
        check(False, f"使用说明.txt is UTF-8 ({e})")
        text = ""
    check("\n" not in text.replace("\r\n", ""), "使用说明.txt has Windows line ends")
    for topic in ["Obrellin.exe", "第一次使用", "复制密码", "修改选中", "快捷键", "按字母查找",
                  "拖入导入", "accountdb", "备份", "无法找回"]:
        check(topic in text, f"使用说明.txt speaks of {topic}")

    for exe in ["Obrellin.exe", "accountdb.exe"]:
        path = os.path.join(dest, exe)
        dlls = imports(path)
        foreign = [d for d in dlls if d not in SYSTEM_DLLS and not d.startswith("api-ms-win-")]
        check(dlls and not foreign,
              f"{exe} imports only system DLLs ({', '.join(dlls)})" +
              (f"; not system: {', '.join(foreign)}" if foreign else ""))
    binaries = b"".join(open(os.path.join(dest, e), "rb").read()
                        for e in ["Obrellin.exe", "accountdb.exe"])
    for marker, notice in OPTIONAL_NOTICES:
        if marker in binaries:
            check(notice in names, f"{notice} present: the library is linked")

    passed = sum(results)
    failed = len(results) - passed
    print(f"package: {passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
