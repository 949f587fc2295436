#include "player_texts.h"

const char kUpdaterCaption[] = UPDATER_CAPTION;

const char kNotInstalledMessage[] =
    "『ぴこぺこらんど』がインストールされていません。インストールが終了してから再度アップデート"
    "を行って下さいませ。";
// One line feed between the lines, no carriage return.
const char kReapplyQuestion[] = "既にこのパッチは適用済みです。\n更に上書きで適用しますか？";
const char kRegistryErrorMessage[] = "レジストリエラー";

const char kCompletionMessage[] = "更新は完了しました。";
const char kApplyFailureMessage[] =
    "更新ファイル書き込みに失敗しました。ゲームが起動されている場合は、終了してから再度実行して"
    "下さい。";
const char kRunAsTheGameMessage[] =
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
    "Wine: LANG=ja_JP.UTF-8 wine Update.exe";

const char kWriteErrorFormat[] = "ファイルが書き込めません。[%s]";
const char kWriteErrorCaption[] = "エラー";
const char kNotReleasedFormat[] =
    "更新データが壊れているか、改変されています。[%s]\n"
    "更新データをもう一度入手してから、再度実行して下さい。";
const char kCannotCheckMessage[] =
    "このパソコンでは更新データを確認できないため、更新を中止しました。"
    "Windowsを更新してから、再度実行して下さい。";
const char kNoRoomFormat[] =
    "ディスクの空き容量が足りないため、更新を中止しました。何も変更していません。\n"
    "%s ドライブの空き容量を、あと %lu MB 以上増やしてから、再度実行して下さい。";
const char kNotTheOldFileFormat[] =
    "インストールされているファイルがバージョン 1.00 のものと異なるため、更新を中止しました。"
    "何も変更していません。[%s]\n"
    "この更新データは 1.00 からの差分だけを収めています。ゲームを 1.00 でインストールし直して"
    "から再度実行するか、全ファイル版の更新データをお使い下さい。";
const char kNotPutBackMessage[] =
    "更新の途中でゲームのファイルが使用されたため、更新を完了できませんでした。\n"
    "ゲームを終了してから、もう一度アップデートを実行して下さい。";

// The game is being updated; wait until it has finished.
const char kSessionHoldReason[] = "ゲームを更新しています。終わるまでお待ち下さい。";
