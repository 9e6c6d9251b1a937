// The note of a sheet left in the paper path: it outlives the object that
// wrote it, is kept per scanner, and is not believed when another account
// could have written it.
#include "engine_test_root.h"
#include "paper_path_record.h"

#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class PaperPathRecordTest : public EngineRootedTest {
protected:
    void SetUp() override {
        EngineRootedTest::SetUp();
        // The machine's account is the one that made the machine's drive.
        std::filesystem::create_directories(drive_c());
    }
    // The serial is the third '#'-separated field of the path. The struct starts zeroed, so zeros
    // follow the copied text, and dwPathLength counts the text without a terminator.
    static DEVICE_IDENTITY Identity(const char* serial) {
        DEVICE_IDENTITY id{};
        const std::string path = std::string("\\\\?\\usb#vid_1234&pid_5678#") + serial +
                                 "#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
        memcpy(id.szDevicePath, path.c_str(), path.size());
        id.dwPathLength = DWORD(path.size());
        return id;
    }
    std::string NoteFile(const char* serial) const {
        return drive_c() + "/ProgramData/Lumeran/PX4820/PaperPath/" + serial + ".txt";
    }
    // A new record is bound for every call, so the answer has to come from what is stored and not
    // from the memory of the object that wrote it.
    static PaperPathRecord::State ReadFresh(const char* serial) {
        PaperPathRecord r;
        const DEVICE_IDENTITY id = Identity(serial);
        r.Bind(&id);
        return r.Read();
    }
};

TEST_F(PaperPathRecordTest, NoteOutlivesItsWriterPerScanner) {
    {
        PaperPathRecord r;
        const DEVICE_IDENTITY id = Identity("SN0001");
        r.Bind(&id);
        EXPECT_EQ(r.Read(), PaperPathRecord::kNone);
        r.Write(PaperPathRecord::kMoved);
    }
    EXPECT_EQ(ReadFresh("SN0001"), PaperPathRecord::kMoved);
    EXPECT_EQ(ReadFresh("SN0002"), PaperPathRecord::kNone);
    struct stat st{};
    ASSERT_EQ(stat(NoteFile("SN0001").c_str(), &st), 0);
    // 022 covers the write bits of group and others: 0644 & 022 is 0, while 0666 & 022 is 022.
    EXPECT_EQ(st.st_mode & 022, 0u) << "the note is writable by other accounts";

    PaperPathRecord r;
    const DEVICE_IDENTITY id = Identity("SN0001");
    r.Bind(&id);
    r.Write(PaperPathRecord::kSeenAtSensor);
    EXPECT_EQ(ReadFresh("SN0001"), PaperPathRecord::kSeenAtSensor);
    // Writing kNone removes the file, so no note and a cleared note look the same to a reader.
    r.Write(PaperPathRecord::kNone);
    EXPECT_EQ(ReadFresh("SN0001"), PaperPathRecord::kNone);
    EXPECT_FALSE(std::filesystem::exists(NoteFile("SN0001")));
}

TEST_F(PaperPathRecordTest, NoteOthersCouldWriteIsNotBelieved) {
    PaperPathRecord r;
    const DEVICE_IDENTITY id = Identity("SN0003");
    r.Bind(&id);
    r.Write(PaperPathRecord::kMoved);
    ASSERT_EQ(ReadFresh("SN0003"), PaperPathRecord::kMoved);
    ASSERT_EQ(chmod(NoteFile("SN0003").c_str(), 0666), 0);
    EXPECT_EQ(ReadFresh("SN0003"), PaperPathRecord::kNone);
    // Restoring the mode brings kMoved back, so the refused read neither deleted nor rewrote the
    // note.
    ASSERT_EQ(chmod(NoteFile("SN0003").c_str(), 0644), 0);
    EXPECT_EQ(ReadFresh("SN0003"), PaperPathRecord::kMoved);

    // A folder others may write in holds nothing trustworthy either.
    const std::string folder = std::filesystem::path(NoteFile("SN0003")).parent_path();
    // The note itself is 0644 again here, which leaves the folder's mode as the only reason for a
    // refusal.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    EXPECT_EQ(ReadFresh("SN0003"), PaperPathRecord::kNone);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);

    // The skip comes last so that the permission checks above run for every account. Below it,
    // both modes are back to normal and only the owner differs.
    if (geteuid() != 0) GTEST_SKIP() << "only root can give the note to another account";
    ASSERT_EQ(chown(NoteFile("SN0003").c_str(), 65534, 65534), 0);
    EXPECT_EQ(ReadFresh("SN0003"), PaperPathRecord::kNone);
}

}  // namespace
