// The progress writePayloadFiles puts into the record, read while it writes: from 0 to the sum
// of the payloads' sizes, never back, each payload counted once, whichever way its bytes went
// (native only: some rungs are reached through the host layer's faults).
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "apply_payload.h"
#include "piece_copy.h"
#include "replace.h"
#include "host_control.h"
#include "payload_fixture.h"
#include "test_digest.h"

namespace {

typedef std::vector<std::pair<ULONGLONG, ULONGLONG>> Reports;

// Reads the record, as the dialog's timer would, whenever a file is about to be written, and
// once more at the end.
struct RecordReader {
    ApplyRecord* record;
    Reports reports;
    void readAtEveryWrite()
    {
        hostOnCall(HostCall::WriteFile, 0, [this] {
            ApplyProgress now = readApplyRecord(record);
            reports.push_back({now.done, now.total});
            readAtEveryWrite();
        });
    }
};

}  // namespace

TEST(ApplyProgress, GrowsFromNothingToEveryPayloadCountedOnce)
{
    using S = UpdateScene;
    const std::string big = patternBytes(2 * REPLACE_PIECE_SIZE + 12345, 77);
    struct Case {
        const char* label;
        std::function<void(UpdateScene&)> arrange;
    } cases[] = {
        {"from the archive", [](S&) {}},
        {"from loose files",
         [](S& s) {
             for (int i = 0; i < 3; ++i)
                 writeFile(s.delivery + "\\" + S::kNames[i], s.payload[i]);
         }},
        {"a payload of several pieces",
         [&big](S& s) {
             s.payload[1] = big;
             writeFile(s.delivery + "\\Archive.dat", big);
         }},
        {"every target written in place (no move on the system)",
         [](S&) {
             hostInjectFault(HostCall::MoveFileExA, 0, FaultRepeat::FromThenOn,
                             ERROR_CALL_NOT_IMPLEMENTED);
         }},
        {"a staging copy cut by a full disk after its first piece, then in place",
         [&big](S& s) {
             s.payload[1] = big;
             writeFile(s.delivery + "\\Archive.dat", big);
             // pkadv.exe's one write and the big one's first piece, then its second fails.
             hostInjectFault(HostCall::WriteFile, 2, FaultRepeat::Once, ERROR_DISK_FULL);
         }},
    };
    for (bool pinned : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (pinned ? ", with digests" : ""));
            UpdateScene scene;
            hostReset();
            c.arrange(scene);
            PayloadDigest digests[3];
            for (int i = 0; i < 3; ++i) {
                std::string digest = sha256Of(scene.payload[i]);
                std::copy(digest.begin(), digest.end(), digests[i].bytes);
            }
            ApplyRecord record;
            openApplyRecord(&record);
            RecordReader reader = {&record, {}};
            reader.readAtEveryWrite();
            PayloadFault outcome;
            EXPECT_EQ(
                writePayloadFiles(scene.game.c_str(), pinned ? digests : NULL, &record, &outcome),
                1);
            hostClearFaults();
            ApplyProgress end = readApplyRecord(&record);
            EXPECT_FALSE(end.finished) << "the front finishes the record, after the save data";
            closeApplyRecord(&record);
            Reports& reports = reader.reports;
            reports.push_back({end.done, end.total});
            scene.expectTargets(scene.game, "nnn");

            ULONGLONG total = 0;
            for (const std::string& payload : scene.payload)
                total += payload.size();
            ASSERT_FALSE(reports.empty());
            EXPECT_EQ(reports.front(), std::make_pair((ULONGLONG)0, total));
            EXPECT_EQ(reports.back(), std::make_pair(total, total));
            for (size_t i = 1; i < reports.size(); ++i) {
                EXPECT_LE(reports[i - 1].first, reports[i].first) << "went back at report " << i;
                EXPECT_EQ(reports[i].second, total);
            }
        }
    }
}
