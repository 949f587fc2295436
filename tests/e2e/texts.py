"""The updater's texts as a player reads them (UTF-8 here; the program holds them in code
page 932, and the UI driver converts what it reads)."""

CAPTION = "ぴこぺこらんど アップデート Ver 1.01"
ERROR_CAPTION = "エラー"
NOT_INSTALLED = ("『ぴこぺこらんど』がインストールされていません。"
                 "インストールが終了してから再度アップデートを行って下さいませ。")
REAPPLY_QUESTION = "既にこのパッチは適用済みです。\n更に上書きで適用しますか？"
COMPLETED = "更新は完了しました。"
APPLY_FAILED = ("更新ファイル書き込みに失敗しました。"
                "ゲームが起動されている場合は、終了してから再度実行して下さい。")
RUN_AS_THE_GAME = (
    "インストール先のフォルダー名に、このパソコンの言語設定では扱えない文字があるため、"
    "更新を中止しました。何も変更していません。\n"
    "このアップデートは、ゲームと同じく日本語のロケールで実行して下さい。\n"
    "Windows: 「非Unicodeプログラムの言語」(システム ロケール) を日本語にしてから、再度実行して"
    "下さい。\n"
    "Wine: LANG=ja_JP.UTF-8 wine Update.exe\n"
    "\n"
    "The name of the game's folder has characters that this computer's language setting "
    "cannot handle, so the update was stopped. Nothing was changed.\n"
    "Run it as you run the game, with the Japanese locale:\n"
    "Windows: set the language for non-Unicode programs (system locale) to Japanese, then run "
    "it again.\n"
    "Wine: LANG=ja_JP.UTF-8 wine Update.exe")


NOT_PUT_BACK = ("更新の途中でゲームのファイルが使用されたため、更新を完了できませんでした。\n"
                "ゲームを終了してから、もう一度アップデートを実行して下さい。")


def no_room(drive, megabytes):
    return ("ディスクの空き容量が足りないため、更新を中止しました。何も変更していません。\n"
            "%s ドライブの空き容量を、あと %d MB 以上増やしてから、再度実行して下さい。" %
            (drive, megabytes))


def not_the_old_file(name):
    """A delivery of deltas, and an installed file that is not 1.00's (nor the new one)."""
    return ("インストールされているファイルがバージョン 1.00 のものと異なるため、更新を中止しました。"
            "何も変更していません。[%s]\n"
            "この更新データは 1.00 からの差分だけを収めています。ゲームを 1.00 でインストールし直して"
            "から再度実行するか、全ファイル版の更新データをお使い下さい。" % name)


def write_error(name):
    return "ファイルが書き込めません。[%s]" % name


def escaped(text):
    """A text as the driver prints it on one line."""
    return (text.replace("\\", "\\\\").replace("\n", "\\n")
            .replace("\r", "\\r").replace("\t", "\\t"))


def dialog_lines(version, folder):
    """The driver's report of the update dialog: its caption, then its eleven controls in
    template order (id, class, text)."""
    controls = [
        (1, "Button", "適用"),
        (2, "Button", "終了"),
        (-1, "Static", "現在のバージョン"),
        (1000, "Static", version),
        (-1, "Static", "『ぴこぺこらんど』製品版を Ver 1.01 にアップデートします。"),
        (-1, "Static", "※この修正パッチを適用すると、プレイデータやセーブデータは削除されます。"
                       "予めご了承下さいませ。"),
        (-1, "Button", ""),
        (-1, "Button", ""),
        (-1, "Static", "インストール先"),
        (1001, "Static", folder),
        (-1, "Button", ""),
    ]
    return ["dialog\t" + escaped(CAPTION)] + [
        "control\t%d\t%s\t%s" % (cid, cls, escaped(text)) for cid, cls, text in controls]


def message_lines(caption, text, owner, buttons, answer):
    """The driver's report of one message box and its answer. Every message of the
    updater has no icon."""
    return ["msgbox\t%s\t%s" % (escaped(caption), escaped(text)),
            "owner\t" + owner, "buttons\t" + buttons, "icon\tno", "answered\t" + answer]
