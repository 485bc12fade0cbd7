// Where frame files land: every kind of target, written through the frame callback sink and
// through the current-buffer snapshot, with unnamed temporary files and without them. Each write
// runs in a child process, so that it can be made as another user or on a kernel without unnamed
// files, and so that a write that blocks is caught instead of hanging the suite.

#include "output/FrameFilesSummary.h"
#include "output/GrabberCallback.h"
#include "platform/directshow/FrameFileRecord.h"
#include "platform/directshow/base/RunRecord.h"
#include "tests/capture/CaptureTestSupport.h"
#include "tests/capture/ScriptedGraph.h"
#include "tests/support/ForkedSteps.h"
#include "tests/support/TempDir.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Puts one frame of known bytes through either of two writers, aimed at a target name, and
// compares the outcome with a table. A row holds a function that builds the surroundings, the name
// to write to, the expected result and the complete list of entries left behind. The parent builds
// the surroundings, lets the child write, then reads the result from a report file, from captured
// standard output and from the folder itself. The fixture makes the test's folder the current one,
// and the relative names in the table and in the checks depend on that.
enum class Writer { Sink, Snapshot };
enum class Temporaries { Unnamed, Named };

// Differs from a frame in length and in its first bytes, so a file left alone cannot pass for one
// written over.
const std::string kOld = "the earlier picture";
// The checks expect exactly this many bytes after the headers, whatever width and height the sink
// is told.
constexpr size_t kFrameBytes = 30000;
// Stands for the mode a new file gets: 0666 less the umask.
constexpr mode_t kNewFileMode = 01000000;

// Frame and Old are both regular files and differ in content: the new picture or the earlier text.
enum class Kind { Frame, Old, Link, Folder, Fifo, Device, Socket };

// What one entry of the test's folder must be afterwards.
struct Entry {
    // Chooses the check made on the entry, and with it which of the fields below are looked at:
    // mode and owner count for Frame and Old, linkTo for Link.
    Kind kind;
    // The mode bits of a file (kNewFileMode for a new one; 0 to leave unchecked), or where a link
    // points.
    mode_t mode = 0;
    // Compared with the text stored in the link, not with the path it resolves to, so a link that
    // was rewritten to an equivalent path fails.
    std::string linkTo = {};
    // The file belongs to nobody when the test runs as root (the case gave it so).
    bool ownedByNobody = false;
};

// The table fills this by position, so a field added or moved in the middle shifts the values of
// the rows. The fields with defaults stand last and may be left out.
struct TargetCase {
    const char* name;
    // Makes the target's surroundings in the current folder (the test's own).
    void (*prepare)();
    // Relative to the test's folder. The run's summary must repeat it exactly as given here.
    std::string target;
    bool written;
    // In the run's summary of a failed frame.
    std::string reason;
    // Everything the folder must hold, at any depth, by path relative to it. An entry missing here
    // fails the test just as an entry missing on disk does, which is how a leftover temporary file
    // shows.
    std::map<std::string, Entry> after;
    // Permissions mean nothing to root: the write runs as nobody then.
    bool asOtherUser = false;
    // The case makes files of other users or a device. It is skipped when the tests do not run as
    // root.
    bool needsRoot = false;
    // The sink never gets an empty name: its empty pattern means "bitmap%ld.bmp".
    bool sinkToo = true;
};

// Without these printers googletest would describe a parameter by its raw bytes in failure
// messages.
void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(Writer writer, std::ostream* os)
{
    *os << (writer == Writer::Sink ? "sink" : "snapshot");
}
void PrintTo(Temporaries temporaries, std::ostream* os)
{
    *os << (temporaries == Temporaries::Unnamed ? "unnamed" : "named");
}

void PutOld(const std::string& name, mode_t mode)
{
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the mode changes. Setting the mode afterwards also gets round the umask and allows modes
    // without write permission, such as 0444.
    std::ofstream(name, std::ios::binary) << kOld;
    ::chmod(name.c_str(), mode);
}

void GiveToNobodyWhenRoot(const std::string& name)
{
    // An ordinary user may not give files away. The file then stays the user's own, and
    // ExpectEntries leaves out the owner check under the same condition.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(name.c_str(), kNobodyUser, kNobodyGroup), 0);
    }
}

// A user other than root and nobody, for files that belong to neither.
constexpr uid_t kThirdUser = 4242;
// Must stay above kCases: the rows copy this string during start-up, and objects of one source
// file are initialised in the order they are written.
const std::string kNotFollowed = "a symbolic link of another user in a shared folder, not followed";

// A folder like /tmp: sticky, and writable by every user.
void MakeSharedFolder(const std::string& name)
{
    fs::create_directory(name);
    // The mode that create_directory gives is cut by the umask, so the sticky bit and the write
    // permission for others are set explicitly.
    ASSERT_EQ(::chmod(name.c_str(), 01777), 0);
}

// A link as the user owner would have made it.
void PlantLink(const std::string& to, const std::string& name, uid_t owner)
{
    fs::create_symlink(to, name);
    // Changes the owner of the link itself. A plain chown would follow the link, and would fail on
    // a dangling one. The user number serves as the group number too.
    ASSERT_EQ(::lchown(name.c_str(), owner, owner), 0);
}

// The lambdas capture nothing, so they convert to the plain function pointer in TargetCase. An
// assertion inside one leaves just that lambda, and the test body turns it into a stop.
const TargetCase kCases[] = {
    {"NewName", [] {}, "new.bmp", true, "", {{"new.bmp", {Kind::Frame, kNewFileMode}}}},
    {"ExistingPrivateFileKeepsModeAndOwner",
     [] {
         // Mode 0600 differs from what a new file would get under a common umask, and under root
         // the owner differs from the writer, so a replacement that forgets to carry either over
         // is noticed.
         PutOld("f.bmp", 0600);
         GiveToNobodyWhenRoot("f.bmp");
     },
     "f.bmp",
     true,
     "",
     {{"f.bmp", {Kind::Frame, 0600, "", true}}}},
    {"LinkToAFile",
     [] {
         // The frame must end up in the linked file with that file's mode 0640, while link.bmp
         // stays a link.
         fs::create_directory("pictures");
         PutOld("pictures/real.bmp", 0640);
         fs::create_symlink("pictures/real.bmp", "link.bmp");
     },
     "link.bmp",
     true,
     "",
     {{"link.bmp", {Kind::Link, 0, "pictures/real.bmp"}},
      {"pictures", {Kind::Folder}},
      {"pictures/real.bmp", {Kind::Frame, 0640}}}},
    // The second link is relative to its own folder, not to the first one's.
    {"ChainOfLinksAcrossFolders",
     [] {
         fs::create_directory("a");
         fs::create_directory("b");
         PutOld("b/real.bmp", 0644);
         // From folder a this leads to b/real.bmp. Read from the folder of top.bmp, the same text
         // would lead out of the test's folder.
         fs::create_symlink("../b/real.bmp", "a/hop.bmp");
         fs::create_symlink("a/hop.bmp", "top.bmp");
     },
     "top.bmp",
     true,
     "",
     {{"top.bmp", {Kind::Link, 0, "a/hop.bmp"}},
      {"a", {Kind::Folder}},
      {"a/hop.bmp", {Kind::Link, 0, "../b/real.bmp"}},
      {"b", {Kind::Folder}},
      {"b/real.bmp", {Kind::Frame, 0644}}}},
    {"DanglingLink",
     [] {
         // The folder exists but the file does not, so the write has to create it behind the link,
         // with the mode of a new file.
         fs::create_directory("pictures");
         fs::create_symlink("pictures/absent.bmp", "dangling.bmp");
     },
     "dangling.bmp",
     true,
     "",
     {{"dangling.bmp", {Kind::Link, 0, "pictures/absent.bmp"}},
      {"pictures", {Kind::Folder}},
      {"pictures/absent.bmp", {Kind::Frame, kNewFileMode}}}},
    {"ReadOnlyFileOfAnotherUser",
     [] { PutOld("locked.bmp", 0444); },
     "locked.bmp",
     false,
     "permission denied",
     {{"locked.bmp", {Kind::Old, 0444}}},
     true},
    {"Directory",
     [] { fs::create_directory("shots"); },
     "shots",
     false,
     "not a file that can be replaced (a directory)",
     {{"shots", {Kind::Folder}}}},
    {"Fifo",
     [] { ASSERT_EQ(::mkfifo("pipe.bmp", 0666), 0); },
     "pipe.bmp",
     false,
     "not a file that can be replaced (a FIFO)",
     {{"pipe.bmp", {Kind::Fifo}}}},
    {"Socket",
     [] {
         int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
         // Zeroed first, so the name copied below is terminated and the unused rest of the path is
         // empty. The short relative name also keeps clear of the small limit on socket paths.
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strcpy(address.sun_path, "socket.bmp");
         // Binding creates the socket's entry in the folder. Closing the descriptor afterwards
         // does not remove it, so it is still there for the write.
         ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(listener);
     },
     "socket.bmp",
     false,
     "not a file that can be replaced (a socket)",
     {{"socket.bmp", {Kind::Socket}}}},
    // The same device as /dev/null, made for the test.
    {"CharacterDevice",
     [] { ASSERT_EQ(::mknod("null.bmp", S_IFCHR | 0666, makedev(1, 3)), 0); },
     "null.bmp",
     false,
     "not a file that can be replaced (a device)",
     {{"null.bmp", {Kind::Device}}},
     false,
     true},
    {"WritableFileInReadOnlyFolderIsWrittenInPlace",
     [] {
         fs::create_directory("ro");
         // The file has to be made before the folder loses its write permission, or an ordinary
         // user could not create it. With the folder at 0555 no second file can be put beside it
         // and renamed over it, so writing into the existing file is what remains.
         PutOld("ro/f.bmp", 0666);
         ::chmod("ro", 0555);
     },
     "ro/f.bmp",
     true,
     "",
     {{"ro", {Kind::Folder}}, {"ro/f.bmp", {Kind::Frame, 0666}}},
     true},
    {"NewNameInReadOnlyFolder",
     [] {
         // Unlike the case before, there is no file to write into, and the folder admits no new
         // one.
         fs::create_directory("ro");
         ::chmod("ro", 0555);
     },
     "ro/new.bmp",
     false,
     "permission denied",
     {{"ro", {Kind::Folder}}},
     true},
    {"MissingFolder",
     [] { PutOld("f.bmp", 0644); },
     "missing/f.bmp",
     false,
     "the output folder does not exist",
     {{"f.bmp", {Kind::Old, 0644}}}},
    {"MissingFolderGivenAsAFolder",
     [] {},
     "missing/",
     false,
     "the output folder does not exist",
     {}},
    {"ExistingFolderGivenAsAFolder",
     [] { fs::create_directory("shots"); },
     "shots/",
     false,
     "not a file that can be replaced (a directory)",
     {{"shots", {Kind::Folder}}}},
    {"NameTooLong", [] {}, std::string(300, 'n') + ".bmp", false, "the name is too long", {}},
    // Every name of a file with several sees the new picture.
    {"HardLinkedFile",
     [] {
         PutOld("f.bmp", 0640);
         // Both names share one file. Renaming a new file over f.bmp would leave the old picture
         // under g.bmp, which the expected entries rule out.
         fs::create_hard_link("f.bmp", "g.bmp");
     },
     "f.bmp",
     true,
     "",
     {{"f.bmp", {Kind::Frame, 0640}}, {"g.bmp", {Kind::Frame, 0640}}}},
    // In a shared folder a link is followed only where the kernel's protected-symlinks rule would
    // follow it: the link is the process's own or the folder owner's.
    {"SharedFolderPlantedLinkToAFileOfRoot",
     [] {
         MakeSharedFolder("shared");
         PutOld("mine.bmp", 0644);
         // The writer is root and the folder is root's, while the link is nobody's, so neither
         // half of the rule allows it. Root could write mine.bmp without trouble, so a refusal can
         // come from the link alone.
         PlantLink("../mine.bmp", "shared/f.bmp", kNobodyUser);
     },
     "shared/f.bmp",
     false,
     kNotFollowed,
     {{"shared", {Kind::Folder}},
      {"shared/f.bmp", {Kind::Link, 0, "../mine.bmp"}},
      {"mine.bmp", {Kind::Old, 0644}}},
     false,
     true},
    {"SharedFolderPlantedLinkToAnotherUsersPrivateFile",
     [] {
         MakeSharedFolder("shared");
         PutOld("private.bmp", 0600);
         // The file belongs to a third user, neither the link's owner nor the writer, and must
         // keep its old content.
         ASSERT_EQ(::chown("private.bmp", kThirdUser, kThirdUser), 0);
         PlantLink("../private.bmp", "shared/f.bmp", kNobodyUser);
     },
     "shared/f.bmp",
     false,
     kNotFollowed,
     {{"shared", {Kind::Folder}},
      {"shared/f.bmp", {Kind::Link, 0, "../private.bmp"}},
      {"private.bmp", {Kind::Old, 0600}}},
     false,
     true},
    // Creating the file at the end of a dangling link would follow it.
    {"SharedFolderPlantedDanglingLink",
     [] {
         MakeSharedFolder("shared");
         // No made.bmp is listed among the expected entries, so creating it fails the case even if
         // the write is reported as failed.
         PlantLink("../made.bmp", "shared/f.bmp", kNobodyUser);
     },
     "shared/f.bmp",
     false,
     kNotFollowed,
     {{"shared", {Kind::Folder}}, {"shared/f.bmp", {Kind::Link, 0, "../made.bmp"}}},
     false,
     true},
    {"SharedFolderPlantedLinkOnTheWay",
     [] {
         MakeSharedFolder("shared");
         fs::create_directory("real");
         // The planted link is a folder in the middle of the path rather than the last name. The
         // folder real must stay empty.
         PlantLink("../real", "shared/sub", kNobodyUser);
     },
     "shared/sub/f.bmp",
     false,
     kNotFollowed,
     {{"shared", {Kind::Folder}},
      {"shared/sub", {Kind::Link, 0, "../real"}},
      {"real", {Kind::Folder}}},
     false,
     true},
    {"SharedFolderOwnLink",
     [] {
         MakeSharedFolder("shared");
         PutOld("mine.bmp", 0644);
         // Root is the writer, the owner of the link and the owner of the folder here, so both
         // halves of the rule allow it.
         PlantLink("../mine.bmp", "shared/f.bmp", 0);
     },
     "shared/f.bmp",
     true,
     "",
     {{"shared", {Kind::Folder}},
      {"shared/f.bmp", {Kind::Link, 0, "../mine.bmp"}},
      {"mine.bmp", {Kind::Frame, 0644}}},
     false,
     true},
    {"SharedFolderLinkOfTheFolderOwner",
     [] {
         MakeSharedFolder("shared");
         // Now the folder is nobody's too. The link is still not the writer's own, so this case
         // rests on the folder owner's half of the rule.
         ASSERT_EQ(::chown("shared", kNobodyUser, kNobodyGroup), 0);
         PutOld("mine.bmp", 0644);
         PlantLink("../mine.bmp", "shared/f.bmp", kNobodyUser);
     },
     "shared/f.bmp",
     true,
     "",
     {{"shared", {Kind::Folder}},
      {"shared/f.bmp", {Kind::Link, 0, "../mine.bmp"}},
      {"mine.bmp", {Kind::Frame, 0644}}},
     false,
     true},
    // The same rule for a process that is not root.
    {"SharedFolderAsNobodyLinkOfAnotherUser",
     [] {
         MakeSharedFolder("shared");
         // The writer is nobody, the link a third user's and the folder root's. The link points to
         // a name inside the shared folder, where nobody may create files, so the refusal is not a
         // matter of permissions.
         PlantLink("made.bmp", "shared/f.bmp", kThirdUser);
     },
     "shared/f.bmp",
     false,
     kNotFollowed,
     {{"shared", {Kind::Folder}}, {"shared/f.bmp", {Kind::Link, 0, "made.bmp"}}},
     true,
     true},
    {"SharedFolderAsNobodyOwnLink",
     [] {
         MakeSharedFolder("shared");
         // The same link made by the writer itself is followed, and the file created behind it
         // belongs to nobody.
         PlantLink("made.bmp", "shared/f.bmp", kNobodyUser);
     },
     "shared/f.bmp",
     true,
     "",
     {{"shared", {Kind::Folder}},
      {"shared/f.bmp", {Kind::Link, 0, "made.bmp"}},
      {"shared/made.bmp", {Kind::Frame, kNewFileMode, "", true}}},
     true,
     true},
    // A second name planted there is not written through either: the file is replaced.
    {"SharedFolderHardLinkOfAnotherUserIsReplaced",
     [] {
         MakeSharedFolder("shared");
         PutOld("shared/f.bmp", 0644);
         ASSERT_EQ(::chown("shared/f.bmp", kNobodyUser, kNobodyGroup), 0);
         // The reverse of HardLinkedFile: f.bmp gets a new file with the old mode and owner, and
         // g.bmp keeps the earlier picture.
         fs::create_hard_link("shared/f.bmp", "shared/g.bmp");
     },
     "shared/f.bmp",
     true,
     "",
     {{"shared", {Kind::Folder}},
      {"shared/f.bmp", {Kind::Frame, 0644, "", true}},
      {"shared/g.bmp", {Kind::Old, 0644}}},
     false,
     true},
    {"EmptyName", [] {}, "", false, "the name is empty", {}, false, false, false},
};

mode_t NewFileMode()
{
    // The umask can be read only by setting it, so it is put back at once. With a umask of 022 the
    // result is 0666 & ~022 = 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

using Param = std::tuple<Writer, Temporaries, TargetCase>;

class FrameTarget : public testing::TestWithParam<Param> {
protected:
    void SetUp() override
    {
        m_previous = fs::current_path();
        // From here on relative names lead into the test's folder. The child inherits this current
        // folder.
        fs::current_path(m_dir.Path());
        RegisterScriptedGraph();
        m_pixels.resize(kFrameBytes);
        // The second term breaks the repetition after 256 bytes: byte 0 is 0, but byte 256 is
        // (1792 + 1) mod 256 = 1. Blocks that were swapped or written twice therefore show up in
        // the comparison.
        for (size_t i = 0; i < m_pixels.size(); ++i)
            m_pixels[i] = static_cast<BYTE>(i * 7 + i / 251);
        // The snapshot is to deliver the same bytes that the sink is handed directly, so one check
        // of the content serves both.
        Script().currentBuffer = m_pixels;
        m_grabber = CreateScriptedSampleGrabber();
    }
    void TearDown() override
    {
        m_grabber->Release();
        // Runs before the members are destroyed, so the process has left the folder by the time
        // m_dir goes away.
        fs::current_path(m_previous);
        // Read-only folders of the cases must not keep their files from being removed.
        for (const auto& entry : fs::recursive_directory_iterator(m_dir.Path()))
            if (entry.is_directory() && !entry.is_symlink())
                ::chmod(entry.path().c_str(), 0755);
    }

    // In the child: one frame through the writer; what came of it goes to the report.
    std::string WriteOneFrame(Writer writer, const std::string& target, const std::string& report)
    {
        auto run = std::make_shared<CRunRecord>();
        CFrameFileRunScope current(run);
        bool written = false;
        if (writer == Writer::Sink) {
            CGrabberCallback sink;
            sink.m_width = 320;
            sink.m_height = 240;
            sink.m_frameCounter = 1;
            sink.m_fileNamePattern = target.c_str();
            if (sink.BufferCB(0.0, m_pixels.data(), static_cast<LONG>(m_pixels.size())) != S_OK)
                return "BufferCB did not answer S_OK";
            if (sink.m_frameCounter != 2 || run->FilesWritten() + run->FilesFailed() != 1)
                return "the counts are " + std::to_string(sink.m_frameCounter) + ", " +
                       std::to_string(run->FilesWritten()) + " written, " +
                       std::to_string(run->FilesFailed()) + " failed";
            written = run->FilesWritten() == 1;
        } else {
            m_dlg.m_pGrabber = m_grabber;
            m_dlg.m_strSaveTo = target.c_str();
            written = m_dlg.SaveCurrentBuffer() != FALSE;
        }
        std::ofstream(report) << (written ? "written" : "failed") << "\n"
                              << FrameFilesSummary(run->Files());
        return "";
    }

    void ExpectEntries(const std::map<std::string, Entry>& expected)
    {
        std::map<std::string, fs::file_status> found;
        // The walk does not descend through links, and symlink_status describes the link rather
        // than its target, so a linked folder is not listed twice.
        for (auto it = fs::recursive_directory_iterator(m_dir.Path());
             it != fs::recursive_directory_iterator(); ++it)
            found[it->path().lexically_relative(m_dir.Path()).string()] = it->symlink_status();
        // Both maps are sorted by name, so the two lists can be compared directly and a failure
        // prints the complete contents.
        std::vector<std::string> foundNames, expectedNames;
        for (const auto& [name, status] : found)
            foundNames.push_back(name);
        for (const auto& [name, entry] : expected)
            expectedNames.push_back(name);
        EXPECT_EQ(foundNames, expectedNames) << "nothing else, no temporary file";

        for (const auto& [name, entry] : expected) {
            // Its absence has already been reported by the comparison of names.
            if (!found.count(name))
                continue;
            struct stat st {};
            // lstat looks at the link itself. The name is relative, so the current folder must
            // still be the test's.
            ASSERT_EQ(::lstat(name.c_str(), &st), 0) << name;
            switch (entry.kind) {
            case Kind::Frame: {
                ASSERT_TRUE(S_ISREG(st.st_mode)) << name;
                std::string bytes = ReadWholeFile(name);
                // A bitmap file starts with a 14-byte file header and a 40-byte info header, 54
                // bytes together, so the file must have 30054 bytes. The size is asserted first
                // because the comparison below reads that far.
                ASSERT_EQ(bytes.size(), 54 + kFrameBytes) << name;
                EXPECT_EQ(bytes.substr(0, 2), "BM");
                // The pixels must follow in the order they were handed over. The cast matters
                // where char is signed: a byte of 200 would otherwise be compared with -56.
                EXPECT_TRUE(std::equal(m_pixels.begin(), m_pixels.end(), bytes.begin() + 54,
                                       [](BYTE a, char b) { return a == static_cast<BYTE>(b); }))
                    << name;
                break;
            }
            case Kind::Old:
                ASSERT_TRUE(S_ISREG(st.st_mode)) << name;
                EXPECT_EQ(ReadWholeFile(name), kOld) << name;
                break;
            case Kind::Link: {
                ASSERT_TRUE(S_ISLNK(st.st_mode)) << name;
                EXPECT_EQ(fs::read_symlink(name).string(), entry.linkTo);
                break;
            }
            case Kind::Folder:
                EXPECT_TRUE(S_ISDIR(st.st_mode)) << name;
                break;
            case Kind::Fifo:
                EXPECT_TRUE(S_ISFIFO(st.st_mode)) << name;
                break;
            case Kind::Socket:
                EXPECT_TRUE(S_ISSOCK(st.st_mode)) << name;
                break;
            case Kind::Device:
                EXPECT_TRUE(S_ISCHR(st.st_mode)) << name;
                // A device of the right type is not enough: its number must still be the one the
                // case made.
                EXPECT_EQ(st.st_rdev, makedev(1, 3)) << name;
                break;
            }
            if (entry.kind == Kind::Frame || entry.kind == Kind::Old) {
                if (entry.mode == kNewFileMode) {
                    // The mask keeps the permission bits together with the set-id and sticky bits,
                    // so one of those appearing on the file fails too.
                    EXPECT_EQ(st.st_mode & 07777, NewFileMode()) << name;
                } else if (entry.mode != 0) {
                    EXPECT_EQ(st.st_mode & 07777, entry.mode) << name;
                }
                // Matches GiveToNobodyWhenRoot: without root the file was not given away.
                if (entry.ownedByNobody && ::geteuid() == 0) {
                    EXPECT_EQ(st.st_uid, kNobodyUser) << name;
                    EXPECT_EQ(st.st_gid, kNobodyGroup) << name;
                }
            }
        }
    }

    TempDir m_dir;
    // Holds the captured output and the report. In m_dir they would be counted as unexpected
    // entries.
    TempDir m_side;
    fs::path m_previous;
    std::vector<BYTE> m_pixels;
    // A plain pointer with one reference, given back in TearDown.
    ISampleGrabber* m_grabber = nullptr;
    CTarnwickDlg m_dlg;
};

TEST_P(FrameTarget, LandsWhereTheNamePointsOrFailsAtOnce)
{
    const auto& [writer, temporaries, c] = GetParam();
    if (c.needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "making a device, or files of other users, needs root";
    // The surroundings are made in the parent, with its rights, before the child may become
    // nobody. The macro ends the test if an assertion inside the lambda failed.
    ASSERT_NO_FATAL_FAILURE(c.prepare());

    std::string output = m_side.File("stdout");
    std::string report = m_side.File("report");
    // Opened by the parent and handed on as a descriptor, so the child needs no permission on this
    // file.
    int outputFd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(outputFd, 0);
    ForkOptions options;
    // Without root the child stays the present user, whom the read-only modes of these cases stop
    // just as well.
    options.asNobody = c.asOtherUser && ::geteuid() == 0;
    options.withoutUnnamedFiles = temporaries == Temporaries::Named;
    options.standardOutput = outputFd;
    // The report is written by the child, which may be nobody.
    ::chmod(m_side.Path().c_str(), 0777);
    // Plain copies, because a lambda in C++17 cannot capture the names of a structured binding.
    std::string target = c.target;
    Writer w = writer;
    const StepsOutcome steps =
        RunForkedSteps([&] { return WriteOneFrame(w, target, report); }, options);
    ::close(outputFd);
    if (steps.cannotRunHere)
        GTEST_SKIP() << (options.asNobody ? "cannot become the user nobody"
                                          : "the kernel takes no filter against unnamed files");
    // Checked before the report is read, since a child that broke off may have left none.
    ASSERT_EQ(steps.failed, "");

    std::string outcome = ReadWholeFile(report);
    std::string firstLine = outcome.substr(0, outcome.find('\n'));
    // Without a newline find gives npos, and npos + 1 is 0, so the summary would be the whole text
    // and the comparison below would show it.
    std::string summary = outcome.substr(outcome.find('\n') + 1);
    EXPECT_EQ(firstLine, c.written ? "written" : "failed");
    if (c.written) {
        EXPECT_EQ(summary, "1 frame file was written: " + c.target + ".");
    } else {
        // An empty name appears in the summary as a pair of quotes.
        std::string shown = c.target.empty() ? "\"\"" : c.target;
        EXPECT_EQ(summary, "1 of 1 frame file could not be written, the first being " + shown +
                               " (" + c.reason + ").");
    }
    // The sink prints a line for a frame it could not write. The snapshot must print nothing in
    // either case.
    bool notCreatedLine = writer == Writer::Sink && !c.written;
    EXPECT_EQ(ReadWholeFile(output), notCreatedLine ? "INVALID_HANDLE_VALUE\r\n" : "");
    ExpectEntries(c.after);
}

std::string ParamName(const testing::TestParamInfo<Param>& info)
{
    const auto& [writer, temporaries, c] = info.param;
    // Gives names such as SinkUnnamed_NewName. Googletest requires them to be unique and made of
    // letters, digits and underscores, so a row's name must be too.
    return std::string(writer == Writer::Sink ? "Sink" : "Snapshot") +
           (temporaries == Temporaries::Unnamed ? "Unnamed" : "Named") + "_" + c.name;
}

std::vector<Param> Params()
{
    std::vector<Param> params;
    // Both writers with both kinds of temporary files make four runs of a row. The row with the
    // empty name is left out for the sink and gets two.
    for (Writer writer : {Writer::Sink, Writer::Snapshot})
        for (Temporaries temporaries : {Temporaries::Unnamed, Temporaries::Named})
            for (const TargetCase& c : kCases)
                if (writer == Writer::Snapshot || c.sinkToo)
                    params.emplace_back(writer, temporaries, c);
    return params;
}

INSTANTIATE_TEST_SUITE_P(Targets, FrameTarget, testing::ValuesIn(Params()), ParamName);

} // namespace
