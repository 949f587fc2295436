#include "apply_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "archive_format.h"
#include "delta_member_builder.h"
#include "kept_bytes.h"
#include "front.h"
#include "released_payload.h"
#include "test_digest.h"

#define RECORD_KEY "Software\\Quelm\\PikopekoLand"
#define CAPTION "ぴこぺこらんど アップデート Ver 1.01"

const char* const kGameFiles[3] = {"pkadv.exe", "Archive.dat", "Instdata.pak"};
static const char* const kSaveFiles[] = {"syssave.dat", "qsave.gra", "save000.sav", "thumb999.gra"};
static const char kOldInstallIni[] = "save=C:\\old place";

static std::string hostPathOf(const std::string& windowsPath, const std::string& base)
{
    std::string path = windowsPath;
    std::replace(path.begin(), path.end(), '\\', '/');
    return path.empty() || path[0] == '/' ? path : base + "/" + path;
}

// The files are read straight from the host file system, past the layer: a handle that a
// failed close left open must not hide what the file holds.
static std::string hostContents(const std::string& hostPath)
{
    std::ifstream in(hostPath, std::ios::binary);
    if (!in)
        return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

static bool hostExists(const std::string& hostPath)
{
    std::error_code ignored;
    return std::filesystem::exists(hostPath, ignored);
}

static std::string asText(const std::string& windowsPath)
{
    return windowsPath + std::string(1, '\0');
}

ApplyScene::ApplyScene(const std::string& installFolder, bool released, size_t firstPayloadSize)
    : delivery(root / "Delivery"),
      programFiles(root / "Program Files"),
      localAppData(root / "AppData"),
      temp(root / "Temp"),
      game(installFolder.empty() ? programFiles + "\\Quelm\\Game" : installFolder),
      released(released),
      firstPayloadSize(firstPayloadSize)
{
    hostReset();
    if (released) {
        // Hashed before the run requires its DLLs to be bound: the hashing is the test's own.
        for (int i = 0; i < 3; ++i) {
            std::string digest = sha256Of(payloadOf(i));
            std::copy(digest.begin(), digest.end(), digests[i].bytes);
        }
        releasedPayload = digests;
    }
    hostRequireBoundDlls();
    for (const std::string& folder :
         {delivery, programFiles, programFiles + "\\Quelm", localAppData, temp})
        makeFolder(folder);
    CurrentDirectory inDelivery(delivery);
    // Every level of the install folder, deepest last.
    for (size_t end = game.find('\\', 1); end != std::string::npos; end = game.find('\\', end + 1))
        CreateDirectoryA(game.substr(0, end).c_str(), NULL);
    makeFolder(game);
    makeFolder(game + "\\save");

    writeFile(delivery + "\\pkadv.exe", payloadOf(0));
    std::string archive, error;
    EXPECT_TRUE(packArchive({{"Archive.dat", payloadOf(1)}, {"Instdata.pak", payloadOf(2)}},
                            kWideSlotWidth, &archive, &error))
        << error;
    writeFile(delivery + "\\UpdateData.dat", archive);
    for (int i = 0; i < 3; ++i)
        writeFile(game + "\\" + kGameFiles[i], oldContentsOf(i));
    for (const char* name : kSaveFiles)
        writeFile(game + "\\save\\" + name, "old save");
    writeFile(game + "\\Install.ini", kOldInstallIni);

    laySystem(std::string("\xE8\x03\x00\x00", 4));
}

void ApplyScene::laySystem(const std::string& version)
{
    hostRegistrySetValue(HKEY_CURRENT_USER, RECORD_KEY, "InstallFolder", REG_SZ, asText(game));
    hostRegistrySetValue(HKEY_CURRENT_USER, RECORD_KEY, "Version", REG_BINARY, version);
    hostRegistrySetValue(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion",
                         "ProgramFilesDir", REG_SZ, asText(programFiles));
    hostSetWindowsVersion(VER_PLATFORM_WIN32_NT, 6);
    hostSetLocalAppData(localAppData);
    hostSetTempFolder(temp);
    handlesBefore = hostOpenHandles();
}

void ApplyScene::startAgain()
{
    DWORD type = 0;
    std::string version;
    hostRegistryGetValue(HKEY_CURRENT_USER, RECORD_KEY, "Version", &type, &version);
    hostReset();
    hostRequireBoundDlls();
    laySystem(version);
}

ApplyScene::~ApplyScene()
{
    refuseNewFilesInGame(false);
    releasedPayload = nullptr;
}

void ApplyScene::refuseNewFilesInGame(bool refuse)
{
    std::error_code ignored;
    std::filesystem::permissions(
        hostPathOf(game, hostPathOf(delivery, "")),
        refuse ? std::filesystem::perms(0555) : std::filesystem::perms(0755), ignored);
}

std::vector<HostTrace> ApplyScene::runApply()
{
    hostScriptDialogCommands({IDOK});
    CurrentDirectory inDelivery(delivery);
    size_t before = hostTrace().size();
    char commandLine[] = "";
    EXPECT_EQ(WinMain(reinterpret_cast<HINSTANCE>(0x400000), nullptr, commandLine, 1), 0)
        << "exit code";
    return std::vector<HostTrace>(hostTrace().begin() + before, hostTrace().end());
}

void movesNotImplemented()
{
    hostInjectFault(HostCall::MoveFileExA, 0, FaultRepeat::FromThenOn, ERROR_CALL_NOT_IMPLEMENTED);
}

void keepAs(ApplyScene& scene, Keeping keeping)
{
    if (keeping == Keeping::TemporaryFiles) {
        scene.refuseNewFilesInGame(true);
        setKeptInMemoryLimit(16);
    } else if (keeping == Keeping::NoSecondNames) {
        hostInjectFault(HostCall::CreateHardLinkA, 0, FaultRepeat::FromThenOn,
                        ERROR_INVALID_FUNCTION);
    }
}

void ApplyScene::deliverDeltas()
{
    std::string archive, error;
    EXPECT_TRUE(
        packArchive({{"Archive.dat.vcdiff", deltaMemberOf(oldContentsOf(1), payloadOf(1))},
                     {"Instdata.pak.vcdiff", deltaMemberOf(oldContentsOf(2), payloadOf(2))}},
                    kWideSlotWidth, &archive, &error))
        << error;
    writeFile(delivery + "\\UpdateData.dat", archive);
}

void ApplyScene::leaveCutByAKill(int file)
{
    writeFile(game + "\\" + kGameFiles[file], payloadOf(file).substr(0, 500));
    writeFile(temp + "\\QXUPDATE-kept-" + kGameFiles[file], oldContentsOf(file));
}

std::map<HostCall, std::vector<std::string>> cleanRunCalls(bool inPlace, bool released,
                                                           Keeping keeping, bool deltas,
                                                           bool leftCut)
{
    ApplyScene scene("", released);
    if (deltas)
        scene.deliverDeltas();
    if (leftCut)
        scene.leaveCutByAKill(1);
    if (inPlace)
        movesNotImplemented();
    keepAs(scene, keeping);
    std::map<HostCall, std::vector<std::string>> calls;
    for (const HostTrace& entry : scene.runApply())
        calls[entry.call].push_back(entry.argument);
    setKeptInMemoryLimit(kKeptInMemory);
    return calls;
}

bool swept(unsigned k, size_t occurrences)
{
    return occurrences <= 64 || k < 16 || k + 16 >= occurrences || k % 50 == 0;
}

std::string ApplyScene::payloadOf(int file) const
{
    size_t size = file == 0 && firstPayloadSize ? firstPayloadSize : 700 + 300 * file;
    return "new " + std::string(kGameFiles[file]) + " " + patternBytes(size, file);
}

std::string ApplyScene::oldContentsOf(int file) const
{
    // Longer than the payload, so that a write that does not replace the file shows; the
    // program's longer than the files whose old bytes are kept in memory (64 KiB), so that it
    // keeps them under a second name or by a rename.
    return "old " + std::string(kGameFiles[file]) + " " +
           patternBytes(file == 0 ? 70000 : 2000, 10 + file);
}

std::string ApplyScene::perUserSaveFolder() const
{
    return localAppData + "\\Quelm\\ぴこぺこらんど！\\save";
}

// --- The checks ---------------------------------------------------------------------------

static std::string messageLine(const HostMessageBox& box)
{
    const char* owner = box.owner == nullptr ? "none" : "dialog";
    return std::string(owner) + " | " + box.caption + " | " + std::to_string(box.type) + " | " +
           box.text;
}

static std::string line(const char* owner, const char* caption, const std::string& text)
{
    return std::string(owner) + " | " + caption + " | 0 | " + text;
}

static const std::string kCompletion = line("dialog", CAPTION, "更新は完了しました。");
static const std::string kApplyFailure =
    line("dialog", CAPTION,
         "更新ファイル書き込みに失敗しました。ゲームが起動されている場合は、終了してから再度実行"
         "して下さい。");
static const std::string kRegistryError = line("none", CAPTION, "レジストリエラー");
static const std::string kNotInstalled =
    line("none", CAPTION,
         "『ぴこぺこらんど』がインストールされていません。インストールが終了してから再度アップデー"
         "トを行って下さいませ。");

static std::string writeError(const char* name)
{
    return line("dialog", "エラー", std::string("ファイルが書き込めません。[") + name + "]");
}

static std::string notReleased(const char* name)
{
    return line("dialog", CAPTION,
                std::string("更新データが壊れているか、改変されています。[") + name +
                    "]\x0A更新データをもう一度入手してから、再度実行して下さい。");
}

const char* const kNotPutBackText =
    "更新の途中でゲームのファイルが使用されたため、更新を完了できませんでした。\x0A"
    "ゲームを終了してから、もう一度アップデートを実行して下さい。";
static const std::string kNotPutBack = line("dialog", CAPTION, kNotPutBackText);

static const std::string kCannotCheck =
    line("dialog", CAPTION,
         "このパソコンでは更新データを確認できないため、更新を中止しました。Windowsを更新してから、"
         "再度実行して下さい。");

// Whether `shown` is `expected`, or (when a message box itself was made to fail, so that it
// never showed) `expected` without one of its messages.
static bool sameMessages(const std::vector<std::string>& shown,
                         const std::vector<std::string>& expected, bool oneMayBeMissing)
{
    if (shown == expected)
        return true;
    if (!oneMayBeMissing || shown.size() + 1 != expected.size())
        return false;
    for (size_t skip = 0; skip < expected.size(); ++skip) {
        std::vector<std::string> rest = expected;
        rest.erase(rest.begin() + skip);
        if (rest == shown)
            return true;
    }
    return false;
}

// The space message: which drive, and how many more megabytes.
static bool isNoRoom(const std::vector<std::string>& shown)
{
    const std::string start =
        line("dialog", CAPTION,
             "ディスクの空き容量が足りないため、更新を中止しました。何も変更していません。\x0A");
    return shown.size() == 1 && shown[0].compare(0, start.size(), start) == 0 &&
           shown[0].find(" MB 以上増やしてから、再度実行して下さい。") != std::string::npos;
}

static std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& l : lines)
        text += "\n    [" + l + "]";
    return lines.empty() ? " (none)" : text;
}

// The file names in a host folder that end as a staging file or a kept name does; every name
// when `all`.
static std::vector<std::string> leftoversIn(const std::string& hostFolder, bool all)
{
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(hostFolder, ignored)) {
        std::string name = entry.path().filename().string();
        char last = name.empty() ? 0 : name.back();
        if (all || last == '~' || last == '#' || last == '!' || last == '$')
            found.push_back(name);
    }
    return found;
}

static bool fits(const std::string& folder, const std::string& name)
{
    return folder.size() + 1 + name.size() < MAX_PATH;
}

// A failure of these ends the run before it has a DLL to show a message with.
static bool endsStartUp(HostCall call)
{
    return call == HostCall::GetSystemDirectoryA || call == HostCall::LoadLibraryExA ||
           call == HostCall::bindSystemDll;
}

// The names an unfinished update keeps a replaced file's old bytes under: beside it (the kept
// name, or the staging name where the kept one could not be had) or in the temporary folder.
static std::vector<std::string> keptCopiesOf(const std::string& gameHost,
                                             const std::string& tempHost, const char* file)
{
    std::string name = file;
    std::string kept = name.substr(0, name.size() - 1) + "!";
    std::string staging = name.substr(0, name.size() - 1) + "~";
    return {gameHost + "/" + kept, gameHost + "/" + staging, tempHost + "/QXUPDATE-kept-" + name};
}

ApplyOutcome checkApplyOutcome(const ApplyScene& scene, HostCall faulted, bool anyFault,
                               bool filesHeld)
{
    ApplyOutcome outcome = {0, false, false, false};
    std::string deliveryHost = hostPathOf(scene.delivery, "");
    std::string gameHost = hostPathOf(scene.game, deliveryHost);
    std::string tempHost = hostPathOf(scene.temp, "");
    bool boxFaulted = anyFault && faulted == HostCall::MessageBoxW;
    std::vector<std::string> shown;
    for (const HostMessageBox& box : hostMessageBoxes())
        shown.push_back(messageLine(box));
    outcome.unfinished = sameMessages(shown, {kNotPutBack}, false);

    // Each game file holds its old bytes or its payload, whole, and the three are one update:
    // all old or all new; unless the update is unfinished, where each one replaced keeps its
    // old bytes.
    std::string state;
    std::vector<std::string> keptCopies;
    for (int i = 0; i < 3; ++i) {
        std::string contents = hostContents(gameHost + "/" + kGameFiles[i]);
        bool isNew = contents == scene.payloadOf(i);
        bool isOld = contents == scene.oldContentsOf(i);
        state += isNew ? 'n' : isOld ? 'o' : '?';
        for (const std::string& copy : keptCopiesOf(gameHost, tempHost, kGameFiles[i])) {
            if (!hostExists(copy))
                continue;
            if (filesHeld && hostContents(copy) == contents) {
                keptCopies.push_back(copy.substr(copy.rfind('/') + 1));
                continue;  // a second name of the held file
            }
            keptCopies.push_back(copy.substr(copy.rfind('/') + 1));
            if (outcome.unfinished) {
                EXPECT_TRUE(hostContents(copy) == scene.oldContentsOf(i))
                    << copy << " is kept but does not hold the old bytes";
            }
        }
    }
    for (int i = 0; i < 3; ++i) {
        bool kept = false;
        for (const std::string& copy : keptCopiesOf(gameHost, tempHost, kGameFiles[i]))
            kept = kept || hostContents(copy) == scene.oldContentsOf(i);
        bool mayBeCut = outcome.unfinished && scene.writtenInPlace && kept;
        EXPECT_TRUE(state[i] != '?' || mayBeCut)
            << kGameFiles[i]
            << " is neither old nor new: " << hostContents(gameHost + "/" + kGameFiles[i]).size()
            << " bytes";
        if (outcome.unfinished) {
            EXPECT_TRUE(state[i] == 'o' || kept)
                << kGameFiles[i] << " was replaced and its old bytes are kept nowhere";
        }
    }
    if (!outcome.unfinished) {
        EXPECT_TRUE(state == "ooo" || state == "nnn") << "a game of two versions: " << state;
    }
    outcome.newFiles = (int)std::count(state.begin(), state.end(), 'n');

    // A close made to fail keeps its handle open (the layer's rule; on Windows a valid handle
    // always closes): a file still held that way cannot be deleted. Nor can one whose deletion
    // itself failed. An unfinished update keeps the old bytes of what it replaced.
    auto allowed = [&](const std::string& name) {
        return (outcome.unfinished || filesHeld) &&
               std::find(keptCopies.begin(), keptCopies.end(), name) != keptCopies.end();
    };
    std::vector<std::string> left;
    for (const std::string& name : leftoversIn(gameHost, false))
        if (!allowed(name))
            left.push_back(name);
    for (const std::string& name : leftoversIn(tempHost, true))
        if (!allowed(name))
            left.push_back("temporary " + name);
    bool oneMayStay =
        anyFault && (faulted == HostCall::CloseHandle || faulted == HostCall::DeleteFileA);
    EXPECT_LE(left.size(), oneMayStay ? 1u : 0u) << "files left behind: " << joined(left);

    // Messages, in the order shown.
    outcome.completed = std::find(shown.begin(), shown.end(), kCompletion) != shown.end();
    bool registryErrorShown = std::find(shown.begin(), shown.end(), kRegistryError) != shown.end();
    if (outcome.newFiles == 3 && !outcome.unfinished) {
        EXPECT_TRUE(sameMessages(shown, {kCompletion}, boxFaulted) ||
                    sameMessages(shown, {kCompletion, kRegistryError}, boxFaulted))
            << "every file written; shown:" << joined(shown);
    } else {
        // Whichever entry failed, every game file is old; a payload that fails its check has
        // its own message, without the apply failure's.
        bool writeFailed = false;
        for (int entry = 0; entry < 3; ++entry) {
            writeFailed =
                writeFailed ||
                sameMessages(shown, {writeError(kGameFiles[entry]), kApplyFailure}, boxFaulted) ||
                (scene.released &&
                 (sameMessages(shown, {notReleased(kGameFiles[entry])}, boxFaulted) ||
                  sameMessages(shown, {kCannotCheck}, boxFaulted)));
        }
        writeFailed = writeFailed || outcome.unfinished || isNoRoom(shown);
        bool notInstalled = sameMessages(shown, {kNotInstalled}, boxFaulted);
        bool noDialog = shown.empty() && (faulted == HostCall::DialogBoxParamW || boxFaulted ||
                                          endsStartUp(faulted));
        // An install folder of MAX_PATH bytes or more cannot be recorded with its terminator
        // in the updater's buffer: not installed.
        bool recordFits = scene.game.size() < MAX_PATH;
        EXPECT_TRUE(recordFits ? writeFailed || (anyFault && (notInstalled || noDialog))
                               : notInstalled)
            << "game files " << state << "; shown:" << joined(shown);
    }
    if (registryErrorShown) {
        EXPECT_EQ(faulted, HostCall::RegOpenKeyExA) << "registry error without its cause";
    }

    // The record: 1010 only over a complete update, and always after one unless the record
    // could not be reopened (reported) or the write of the value failed (silent by design).
    DWORD type = 0;
    std::string version;
    outcome.versionRecorded =
        hostRegistryGetValue(HKEY_CURRENT_USER, RECORD_KEY, "Version", &type, &version) &&
        type == REG_BINARY && version == std::string("\xF2\x03\x00\x00", 4);
    if (outcome.versionRecorded) {
        EXPECT_EQ(outcome.newFiles, 3) << "1010 recorded over an incomplete update";
    }
    if (outcome.completed && !registryErrorShown &&
        !(anyFault && (faulted == HostCall::RegSetValueExA || faulted == HostCall::MessageBoxW))) {
        EXPECT_TRUE(outcome.versionRecorded) << "a completed update left unrecorded";
    }
    if (!outcome.versionRecorded) {
        EXPECT_EQ(version, std::string("\xE8\x03\x00\x00", 4)) << "Version changed";
    }

    // Save data: untouched unless the update completed; then every name whose path fits is
    // gone (one may stay when a deletion was made to fail).
    std::string saveFolder = scene.game + "\\save";
    int staying = 0, fitting = 0;
    for (const char* name : kSaveFiles) {
        bool exists = hostExists(gameHost + "/save/" + name);
        if (outcome.newFiles < 3) {
            EXPECT_TRUE(exists) << name << " deleted by an update that did not complete";
        } else if (fits(saveFolder, name)) {
            ++fitting;
            staying += exists;
        } else {
            EXPECT_TRUE(exists) << name << ": its path does not fit, yet it was deleted";
        }
    }
    if (outcome.newFiles == 3) {
        EXPECT_LE(staying, anyFault && faulted == HostCall::DeleteFileA ? 1 : 0)
            << "save files left of " << fitting;
    }

    // Install.ini: its old bytes or a whole new entry naming one of the two save folders.
    std::string ini = hostContents(gameHost + "/Install.ini");
    EXPECT_TRUE(ini == kOldInstallIni || ini == "save=" + scene.perUserSaveFolder() ||
                ini == "save=" + saveFolder)
        << "Install.ini holds: " << ini;
    if (outcome.newFiles < 3) {
        EXPECT_EQ(ini, kOldInstallIni) << "Install.ini written by an update that did not complete";
    }

    EXPECT_EQ(hostCallsBeforeBinding(), std::vector<std::string>{})
        << "calls into a DLL before it was loaded from the system folder and bound";

    // Nothing held; a handle whose closing was made to fail stays open, by the layer's rule.
    unsigned handlesAllowed = anyFault && faulted == HostCall::CloseHandle ? 1 : 0;
    EXPECT_LE(hostOpenHandles(), scene.handlesBefore + handlesAllowed) << "handles left open";
    EXPECT_EQ(hostOpenKeys(), 0u) << "registry keys left open";
    EXPECT_EQ(hostLiveGlobalBlocks(), 0u) << "global blocks left allocated";
    EXPECT_EQ(hostShellObjectsHeld(), 0u) << "shell objects left held";
    return outcome;
}
