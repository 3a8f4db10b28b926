"""What only the Windows build does: default folders from the registry and
their fallback, Unicode command lines, names Windows refuses, and the other
path separator. Runs against zentiply.exe under Wine."""

import pytest

from conftest import WINDOWS, Run, default_folder, http, set_desktop

pytestmark = pytest.mark.skipif(not WINDOWS, reason="Windows build only")


def banner_folders(out):
    lines = out.splitlines()
    shared = next(l for l in lines if l.startswith("\t2. sharingDirectory = "))
    saved = next(l for l in lines if l.startswith("\t3. staticDirectory = "))
    return shared.split(" = ", 1)[1], saved.split(" = ", 1)[1]


def test_default_folders_come_from_the_registry_desktop(tmp_path):
    desk = tmp_path / "Desk top"
    desk.mkdir()
    set_desktop(desk)
    run = Run(["-h"], tmp_path)
    run.finish()
    run = Run(["-p", "70000"], tmp_path)
    assert run.finish() == 0
    expected = f"Z:{desk}/SaveToHere"
    assert banner_folders(run.out) == (expected, expected)
    assert (desk / "SaveToHere").is_dir()
    assert not (tmp_path / "SaveToHere").exists()


def test_without_registry_value_the_working_folder_stands_in(tmp_path):
    set_desktop(None)
    try:
        run = Run(["-h"], tmp_path)
        assert run.finish() == 0
        # The fallback creates the folder even for a run that only shows help.
        assert (tmp_path / "SaveToHere").is_dir()
        run = Run(["-p", "70000"], tmp_path)
        run.finish()
        assert banner_folders(run.out) == (default_folder(tmp_path), default_folder(tmp_path))
    finally:
        set_desktop(tmp_path)


def test_chinese_folder_names_on_the_command_line(server, tmp_path):
    (tmp_path / "共享").mkdir()
    (tmp_path / "共享" / "文件.txt").write_text("内容", encoding="utf-8")
    run = server(["-s", "共享", "-dir", "保存"])
    assert "sharingDirectory = 共享" in run.out
    page = http(run.base + "/")[2].decode()
    assert "<li><a href=/files/%E6%96%87%E4%BB%B6.txt>/文件.txt</a></li>" in page
    assert http(run.base + "/files/%E6%96%87%E4%BB%B6.txt")[2].decode() == "内容"
    assert (tmp_path / "保存" / "message.txt").exists()


@pytest.mark.parametrize("name", ["CON", "nul.txt", "Com1.log", "LPT9", "a:b.txt", "what?.txt",
                                  "pipe|.txt", "trailing.", "trailing ", "COM¹", "com².txt",
                                  "LPT³", "Lpt¹.log"])
def test_names_windows_refuses_get_no_selected_file(server, tmp_path, name):
    run = server()
    src = tmp_path / "src.bin"
    src.write_bytes(b"x")
    answer = http(run.base + "/", "-F", f'file=@{src};filename="{name}"')[2].decode()
    assert answer == '<h2>{"No selected file": "没有选择文件..."}</h2>'
    assert sorted(p.name for p in (tmp_path / "SaveToHere").iterdir()) == ["message.txt"]


def test_backslash_and_drive_in_download_paths_are_refused(server, tmp_path):
    (tmp_path / "share" / "sub").mkdir(parents=True)
    (tmp_path / "share" / "sub" / "a.txt").write_text("a")
    (tmp_path / "secret.txt").write_text("canary")
    run = server(["-s", "share", "-dir", "save"])
    assert http(run.base + "/files/sub/a.txt")[0] == 200
    for path in ["/files/sub%5Ca.txt", "/files/sub%5C..%5C..%5Csecret.txt", "/files/Z:%5Ctmp",
                 "/files/C:/windows/win.ini", "/files/sub/CON", "/uploads/..%5C..%5Csecret.txt"]:
        status, _, body = http(run.base + path)
        assert status == 404, path
        assert b"canary" not in body
