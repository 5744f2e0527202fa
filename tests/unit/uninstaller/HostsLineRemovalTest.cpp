// Taking the loopback line out of the hosts file: every form the adding side counts as
// present, and nothing else.
#include <gtest/gtest.h>

#include "UninstallTestSupport.h"
#include "extension/browser/HostsRecord.h"

namespace lumvane::testing {
namespace {

TEST(HostsLineRemovalTest, EveryLineTheAddingSideCountsIsRemoved) {
    // Each form the adding helper takes as "already present" (so it adds nothing), and
    // what removal leaves of it: the line goes, or only the name when other names follow.
    struct Case {
        const char* name;
        std::string line;
        std::string left;
    };
    const std::string own = hostsRecordLine();
    for (const Case& c : std::vector<Case>{
             {"the line as added", own, ""},
             {"leading blanks", " \t " + own, ""},
             {"trailing blanks", own + " \t", ""},
             {"carriage return", own + "\r", ""},
             {"comment right after the name", own + "#note", ""},
             {"comment after a blank", own + " # added by hand", ""},
             {"leading blanks and a comment", "\t" + own + "\t# mine", ""},
             {"another name follows", own + " other.alias", "127.0.0.1 other.alias"},
             {"other names and a comment", "  " + own + "\tnas  # x", "  127.0.0.1\tnas  # x"},
             {"the name twice", own + " local.lumvane.io", ""},
             {"the name twice then another", own + " local.lumvane.io nas", "127.0.0.1 nas"},
         }) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(isHostsRecordLine(c.line));
        const std::string text = "127.0.0.1 localhost\n" + c.line + "\n::1 localhost\n";
        ASSERT_TRUE(hostsTextHasRecord(text));
        const std::string kept = hostsTextWithoutRecord(text);
        EXPECT_EQ(kept, "127.0.0.1 localhost\n" + (c.left.empty() ? "" : c.left + "\n") +
                            "::1 localhost\n");
        EXPECT_FALSE(hostsTextHasRecord(kept));
        // The same line last in a file without a final line feed.
        EXPECT_EQ(hostsTextWithoutRecord("a\n" + c.line), "a\n" + c.left);
    }
}

TEST(HostsLineRemovalTest, LinesTheAddingSideDoesNotCountStayByteForByte) {
    const std::string own = hostsRecordLine();
    for (const std::string& line : std::vector<std::string>{
             "#" + own, "# " + own, "127.0.0.1\tlocal.lumvane.io", "127.0.0.1  local.lumvane.io",
             own + ".example", "10.0.0.2 local.lumvane.io", "127.0.0.10 local.lumvane.io",
             "10.0.0.1 local.lumvane.io " + own, std::string("")}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(isHostsRecordLine(line));
        const std::string text = "x\r\n" + line + "\ny";
        EXPECT_EQ(hostsTextWithoutRecord(text), text);
        EXPECT_FALSE(hostsTextHasRecord(text));
    }
    // Added twice, CRLF endings: both go and the other lines keep their endings.
    EXPECT_EQ(hostsTextWithoutRecord(own + "\r\nx\r\n" + own + "\n"), "x\r\n");
    EXPECT_EQ(hostsTextWithoutRecord(""), "");
}

TEST(HostsLineRemovalTest, HelperRemovesACommentedLineTheAddingHelperAccepted) {
    FakeInstall install;
    const std::string hosts = (install.home / "hosts").string();
    const std::string user = std::string(FakeInstall::kUserHosts);
    writeText(hosts, user + "  " + hostsRecordLine() + " # typed by hand\n");
    // The adding helper takes that line as present and leaves the file alone...
    ASSERT_EQ(runChildProcess({LUMVANE_HOSTS_HELPER, "--hosts-file", hosts}).exitStatus, 0);
    ASSERT_EQ(readText(hosts), user + "  " + hostsRecordLine() + " # typed by hand\n");
    // ...so removal must take it out, or the name would stay mapped after uninstalling.
    ChildResult removed = runChildProcess({LUMVANE_UNINSTALL_HOSTS_HELPER, "--hosts-file", hosts});
    EXPECT_EQ(removed.exitStatus, 0) << removed.errors;
    EXPECT_EQ(readText(hosts), user);
}

TEST(HostsLineRemovalTest, FileIsReplacedWithItsModeAndLinksAreFollowed) {
    FakeInstall install;
    const fs::path real = install.home / "etc/hosts.real";
    const fs::path link = install.home / "etc/hosts";
    writeText(real, "127.0.0.1 localhost\n" + hostsRecordLine() + "\n", 0640);
    fs::create_symlink(real, link);

    std::string error;
    EXPECT_EQ(removeHostsRecord(link.string(), &error), HostsRemoval::Removed) << error;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readText(real), "127.0.0.1 localhost\n");
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(real.parent_path()), fs::directory_iterator()),
              2);

    EXPECT_EQ(removeHostsRecord(link.string(), &error), HostsRemoval::NotPresent);
    EXPECT_EQ(removeHostsRecord((install.home / "missing").string(), &error),
              HostsRemoval::NotPresent);
}

TEST(HostsLineRemovalTest, HelperUndoesWhatTheAddingHelperDid) {
    FakeInstall install;
    const std::string hosts = (install.home / "hosts").string();
    writeText(hosts, FakeInstall::kUserHosts);
    ASSERT_EQ(runChildProcess({LUMVANE_HOSTS_HELPER, "--hosts-file", hosts}).exitStatus, 0);
    ASSERT_TRUE(hostsTextHasRecord(readText(hosts)));

    ChildResult removed = runChildProcess({LUMVANE_UNINSTALL_HOSTS_HELPER, "--hosts-file", hosts});
    EXPECT_EQ(removed.exitStatus, 0) << removed.errors;
    EXPECT_EQ(readText(hosts), FakeInstall::kUserHosts);

    // Elevated, only the system hosts file may be named; wrong use is refused.
    ChildOptions elevated;
    elevated.environment = std::vector<std::string>{"PKEXEC_UID=1000"};
    EXPECT_EQ(runChildProcess({LUMVANE_UNINSTALL_HOSTS_HELPER, "--hosts-file", hosts}, elevated)
                  .exitStatus,
              2);
    EXPECT_EQ(runChildProcess({LUMVANE_UNINSTALL_HOSTS_HELPER, "--other"}).exitStatus, 2);
}

}  // namespace
}  // namespace lumvane::testing
