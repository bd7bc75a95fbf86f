// Where tavrik's output goes and what it leaves behind: regular files
// through a temporary file renamed (or, for hard-linked files, copied) into
// place with their permissions and owner kept, symbolic links followed,
// devices, FIFOs and descriptors written directly, and nothing left over
// when a run is stopped by SIGINT, SIGTERM or SIGHUP, which it then dies of.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "cli_test_support.h"

namespace {

using namespace tavrik_cli_test;
using tavrik::ChromaLayout;

class Output : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        old_umask_ = umask(022);
        const tavrik::FrameFormat format = make_format(9, 5, ChromaLayout::k420, 8);
        write_clip(path("clip.y4m"), format, {random_frame(format, 1), random_frame(format, 2)});
        clip_ = read_file(path("clip.y4m"));
    }
    void TearDown() override {
        umask(old_umask_);
        ScratchDir::TearDown();
    }

    // Names of temporary files left anywhere in the scratch folder.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(dir_))
            if (entry.path().filename().string().find(".tavrik-") != std::string::npos)
                found.push_back(entry.path().string());
        return found;
    }

    struct stat stat_of(const std::string& p) const {
        struct stat st {};
        EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
        return st;
    }

    std::string clip_;
    mode_t old_umask_ = 0;
};

// Mode 0 gives back every byte, so the output must equal the clip.
TEST_F(Output, RegularFilesAndLinks) {
    struct Case {
        std::string name;
        std::function<void()> prepare;      // what stands at the path before
        std::string output;                 // the path given to tavrik
        std::function<void()> check;        // what must hold after
    };
    const bool root = geteuid() == 0;
    const Case cases[] = {
        {"new file: the usual mode", [] {}, "new.y4m",
         [&] {
             EXPECT_EQ(read_file(path("new.y4m")), clip_);
             EXPECT_EQ(stat_of(path("new.y4m")).st_mode & 07777, 0644u);
         }},
        {"existing file: replaced, permissions kept",
         [&] {
             write_file(path("old.y4m"), "an earlier, longer result than the clip" + std::string(500, '.'));
             chmod(path("old.y4m").c_str(), 0640);
         },
         "old.y4m",
         [&] {
             EXPECT_EQ(read_file(path("old.y4m")), clip_);
             EXPECT_EQ(stat_of(path("old.y4m")).st_mode & 07777, 0640u);
         }},
        {"existing file of another owner: owner kept",
         [&] {
             write_file(path("theirs.y4m"), "theirs");
             chmod(path("theirs.y4m").c_str(), 0604);
             if (root) {
                 EXPECT_EQ(chown(path("theirs.y4m").c_str(), 1234, 2345), 0);
             }
         },
         "theirs.y4m",
         [&] {
             EXPECT_EQ(read_file(path("theirs.y4m")), clip_);
             const struct stat st = stat_of(path("theirs.y4m"));
             EXPECT_EQ(st.st_mode & 07777, 0604u);
             if (root) {
                 EXPECT_EQ(st.st_uid, 1234u);
                 EXPECT_EQ(st.st_gid, 2345u);
             }
         }},
        {"hard links: every name sees the output, the inode stays",
         [&] {
             write_file(path("first.y4m"), std::string(5000, 'o'));
             ASSERT_EQ(link(path("first.y4m").c_str(), path("second.y4m").c_str()), 0);
         },
         "first.y4m",
         [&] {
             EXPECT_EQ(read_file(path("first.y4m")), clip_);
             EXPECT_EQ(read_file(path("second.y4m")), clip_);
             const struct stat a = stat_of(path("first.y4m")), b = stat_of(path("second.y4m"));
             EXPECT_EQ(a.st_ino, b.st_ino);
             EXPECT_EQ(a.st_nlink, 2u);
         }},
        {"symbolic link: the target gets the output, the link stays",
         [&] {
             fs::create_directory(path("real"));
             write_file(path("real/target.y4m"), "old");
             fs::create_symlink("real/target.y4m", path("link.y4m"));
         },
         "link.y4m",
         [&] {
             EXPECT_TRUE(S_ISLNK(stat_of(path("link.y4m")).st_mode));
             EXPECT_EQ(fs::read_symlink(path("link.y4m")), "real/target.y4m");
             EXPECT_EQ(read_file(path("real/target.y4m")), clip_);
         }},
        {"chain of links, relative to each link's folder",
         [&] {
             fs::create_directories(path("a/b"));
             write_file(path("a/b/end.y4m"), "old");
             fs::create_symlink("b/end.y4m", path("a/middle.y4m"));
             fs::create_symlink("a/middle.y4m", path("start.y4m"));
         },
         "start.y4m",
         [&] {
             EXPECT_TRUE(S_ISLNK(stat_of(path("start.y4m")).st_mode));
             EXPECT_TRUE(S_ISLNK(stat_of(path("a/middle.y4m")).st_mode));
             EXPECT_EQ(read_file(path("a/b/end.y4m")), clip_);
         }},
        {"dangling link: its target is made",
         [&] { fs::create_symlink("made.y4m", path("dangling.y4m")); },
         "dangling.y4m",
         [&] {
             EXPECT_TRUE(S_ISLNK(stat_of(path("dangling.y4m")).st_mode));
             EXPECT_EQ(read_file(path("made.y4m")), clip_);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        const RunResult r = run_tool({"apply", "-y", path("clip.y4m"), path(c.output)});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        c.check();
        EXPECT_TRUE(leftovers().empty()) << leftovers()[0];
    }
}

// A device path given to a faulty build as root would be replaced by a
// file: as root the tests make devices of their own in the scratch folder;
// otherwise they use the system's, which they could not replace.
std::string own_device(const std::string& scratch_path, const char* system_path, unsigned minor) {
    if (geteuid() != 0) return system_path;
    EXPECT_EQ(mknod(scratch_path.c_str(), S_IFCHR | 0666, makedev(1, minor)), 0) << std::strerror(errno);
    return scratch_path;
}

// A file the user may write in a folder they may not: written in place
// (through a temporary file elsewhere), keeping its inode; a new file there
// is refused with a message that names the folder.
TEST_F(Output, AWritableFileInAReadOnlyFolderIsWrittenInPlace) {
    // Root writes anywhere: the program then runs as nobody.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_TRUE(have_program("setpriv")) << "setpriv (util-linux) is needed to run as another user";
    }
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    const std::string as_user = root ? as_nobody() : "";
    const std::string tool = root ? tool_copy_for_others(path("bin")) : tool_path();
    ASSERT_EQ(chmod(path("clip.y4m").c_str(), 0644), 0);
    fs::create_directory(path("ro"));
    write_file(path("ro/out.y4m"), "an earlier result");
    if (root) {
        ASSERT_EQ(chown(path("ro").c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(path("ro/out.y4m").c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(path("ro/out.y4m").c_str(), 0644), 0);
    ASSERT_EQ(chmod(path("ro").c_str(), 0555), 0);
    const ino_t inode = stat_of(path("ro/out.y4m")).st_ino;
    const auto run = [&](const std::string& out) {
        return run_shell(as_user + "'" + tool + "' apply -q -y '" + path("clip.y4m") + "' '" + out + "' 2>'" +
                         path("ro-err.txt") + "'");
    };
    EXPECT_EQ(run(path("ro/out.y4m")), 0) << read_file(path("ro-err.txt"));
    EXPECT_TRUE(read_file(path("ro/out.y4m")) == clip_);
    EXPECT_EQ(stat_of(path("ro/out.y4m")).st_ino, inode);
    EXPECT_NE(run(path("ro/new.y4m")), 0);
    EXPECT_NE(read_file(path("ro-err.txt")).find("the folder " + path("ro") + " is read-only to this user"),
              std::string::npos)
        << read_file(path("ro-err.txt"));
    chmod(path("ro").c_str(), 0755);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Output, LinksThatLeadNowhereAreRefusedAndKept) {
    fs::create_symlink("loop-b", path("loop-a"));
    fs::create_symlink("loop-a", path("loop-b"));
    fs::create_directory(path("folder"));
    fs::create_symlink("folder", path("to-folder"));
    const std::pair<std::string, std::string> cases[] = {
        {"loop-a", "too many levels of symbolic links"},
        {"to-folder", "it is a directory"},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        const RunResult r = run_tool({"apply", path("clip.y4m"), path(name)});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("cannot write " + path(name) + ": " + message), std::string::npos) << r.err;
        EXPECT_TRUE(S_ISLNK(stat_of(path(name)).st_mode));
    }
    EXPECT_TRUE(fs::is_empty(path("folder")));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Output, CharacterDevicesAreWrittenNotReplaced) {
    const std::string null = own_device(path("null"), "/dev/null", 3);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"apply", "--mode", "5", "--luma", "30", path("clip.y4m"), null},
          std::vector<std::string>{"preview", "-o", null}}) {
        SCOPED_TRACE(args[0]);
        const RunResult r = run_tool(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const struct stat st = stat_of(null);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << null << " is no longer a character device";
        EXPECT_EQ(st.st_rdev, makedev(1, 3));
        EXPECT_TRUE(leftovers().empty());
    }
    // A device that refuses the data (/dev/full): the error says why.
    const std::string full = own_device(path("full"), "/dev/full", 7);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"apply", path("clip.y4m"), full}, std::vector<std::string>{"preview", "-o", full}}) {
        SCOPED_TRACE(args[0]);
        const RunResult r = run_tool(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("cannot write " + full + ": No space left on device"), std::string::npos) << r.err;
        EXPECT_TRUE(S_ISCHR(stat_of(full).st_mode));
    }
}

TEST_F(Output, FifoIsWrittenAndStaysAFifo) {
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0644), 0);
    std::string received;
    std::thread reader([&] { received = read_file(path("pipe")); });
    const RunResult r = run_tool({"apply", path("clip.y4m"), path("pipe")});
    // Should the run never have opened the FIFO, the reader still waits for
    // a writer: be one for a moment, so that it sees an end and the test
    // fails instead of hanging.
    const int unblock = open(path("pipe").c_str(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0) close(unblock);
    reader.join();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(received, clip_);
    EXPECT_TRUE(S_ISFIFO(stat_of(path("pipe")).st_mode));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Output, DescriptorsNamedByPathAreWrittenAsTheyAre) {
    // Process substitution gives /dev/fd/N, a pipe; a descriptor appended to
    // a file keeps what was there (the descriptor is used, not reopened).
    // /dev/stdout and /dev/fd/3 are reached through links of the scratch
    // folder, so that a faulty build could only replace those links.
    ASSERT_TRUE(have_program("bash")) << "bash is needed for process substitution";
    fs::create_symlink("/proc/self/fd/1", path("stdout"));
    fs::create_symlink("/dev/fd/3", path("fd3"));
    const std::string tool = "\"" + tool_path() + "\"", clip = "\"" + path("clip.y4m") + "\"";
    const std::string substitution =
        "bash -c '" + tool + " apply " + clip + " >(cat > \"" + path("substituted.y4m") + "\"); wait'";
    ASSERT_EQ(run_shell(substitution), 0) << substitution;
    // The reader of the substitution may finish a moment after bash.
    for (int i = 0; i < 2000 && read_file(path("substituted.y4m")).size() < clip_.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_file(path("substituted.y4m")), clip_);

    write_file(path("appended.y4m"), "before|");
    const std::string append = tool + " apply " + clip + " \"" + path("stdout") + "\" >> \"" + path("appended.y4m") + "\"";
    ASSERT_EQ(run_shell(append), 0) << append;
    EXPECT_EQ(read_file(path("appended.y4m")), "before|" + clip_);
    EXPECT_TRUE(S_ISLNK(stat_of(path("stdout")).st_mode));

    const std::string fd3 = tool + " apply " + clip + " \"" + path("fd3") + "\" 3> \"" + path("fd3.y4m") + "\"";
    ASSERT_EQ(run_shell(fd3), 0) << fd3;
    EXPECT_EQ(read_file(path("fd3.y4m")), clip_);
    EXPECT_TRUE(S_ISLNK(stat_of(path("fd3")).st_mode));
    EXPECT_TRUE(leftovers().empty());
}

// A run stopped by a signal removes its temporary file and dies of that
// signal; an earlier file at the output path stays as it was. Every signal
// whose default ends the program is handled so.
TEST_F(Output, InterruptedRunsLeaveNothingAndDieOfTheSignal) {
    struct Command {
        const char* name;
        std::vector<std::string> args;  // reads "fifo" when it reads at all
        std::string earlier;            // a file at the output path before
        std::string link;               // a second hard link to it, or ""
    };
    const Command commands[] = {
        {"apply", {"apply", "-y", "--mode", "5", "--luma", "20", path("fifo"), path("out.y4m")}, path("out.y4m"), ""},
        {"apply to a hard-linked file", {"apply", "-y", path("fifo"), path("linked.y4m")}, path("linked.y4m"),
         path("other-name.y4m")},
        {"preview", {"preview", "-y", "-i", path("fifo"), "--frame", "1", "-o", path("out.png")}, path("out.png"), ""},
        {"demo", {"demo", "--module", fake_module_path("slow"), "-o", path("demo")}, "", ""},
    };
    // SIGQUIT and SIGXCPU dump a core by default: none here.
    const struct rlimit no_core = {0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    for (const Command& c : commands) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGUSR1, SIGALRM}) {
            SCOPED_TRACE(std::string(c.name) + " stopped by " + strsignal(sig));
            if (!c.earlier.empty()) write_file(c.earlier, "earlier");
            if (!c.link.empty()) {
                ASSERT_EQ(link(c.earlier.c_str(), c.link.c_str()), 0);
            }
            ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
            const pid_t pid = spawn_tool(c.args);
            ASSERT_GT(pid, 0);
            int feed = -1;
            if (c.args[0] != "demo") {
                // Header and half a frame, then the writer holds the pipe
                // open. Opened without waiting, once the run has opened it.
                for (int i = 0; i < 2000 && feed < 0; ++i) {
                    feed = open(path("fifo").c_str(), O_WRONLY | O_NONBLOCK);
                    if (feed < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                if (feed < 0) kill(pid, SIGKILL);
                ASSERT_GE(feed, 0) << "the run never opened its input";
                const std::string part = clip_.substr(0, clip_.size() / 3);
                ASSERT_EQ(write(feed, part.data(), part.size()), static_cast<ssize_t>(part.size()));
            }
            // Wait until the run is writing its temporary file.
            bool writing = false;
            for (int i = 0; i < 1000 && !writing; ++i) {
                writing = !leftovers().empty();
                if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_TRUE(writing) << "no temporary file appeared";
            kill(pid, sig);
            const int status = wait_for(pid, 20);
            if (feed >= 0) close(feed);
            ASSERT_NE(status, -1) << "did not end";
            EXPECT_TRUE(WIFSIGNALED(status)) << "ended with status " << status;
            if (WIFSIGNALED(status)) {
                EXPECT_EQ(WTERMSIG(status), sig);
            }
            EXPECT_TRUE(leftovers().empty()) << leftovers()[0];
            if (!c.earlier.empty()) {
                EXPECT_EQ(read_file(c.earlier), "earlier");
            }
            if (!c.link.empty()) {
                EXPECT_EQ(read_file(c.link), "earlier");
                fs::remove(c.link);
            }
            // A folder the run made goes with it.
            if (c.args[0] == "demo") {
                EXPECT_FALSE(fs::exists(path("demo"))) << "the demo folder is left";
            }
            fs::remove(path("fifo"));
            // Each case on its own: nothing of this one is seen by the next.
            for (const std::string& left : leftovers()) fs::remove(left);
            fs::remove_all(path("demo"));
        }
    }
}

// The input is never written over, by any name, even with -y: the same
// path, a hard link, a symbolic link, a descriptor that leads to it.
TEST_F(Output, TheInputIsNeverTheOutput) {
    ASSERT_EQ(link(path("clip.y4m").c_str(), path("hard.y4m").c_str()), 0);
    fs::create_symlink("clip.y4m", path("soft.y4m"));
    fs::create_symlink("/proc/self/fd/1", path("stdout"));
    fs::create_symlink("clip.y4m", path("clip.png"));
    const std::string tool = "'" + tool_path() + "'", clip = "'" + path("clip.y4m") + "'";
    struct Case {
        std::string name;
        std::string command;  // run by the shell
    };
    const Case cases[] = {
        {"the same name", tool + " apply -y " + clip + " " + clip},
        {"a hard link", tool + " apply -y " + clip + " '" + path("hard.y4m") + "'"},
        {"a symbolic link", tool + " apply -y --mode 5 --luma 30 '" + path("soft.y4m") + "' " + clip},
        {"standard input as the input", tool + " apply -y - " + clip + " <" + clip},
        {"standard output appended to it", tool + " apply -y " + clip + " - >>" + clip},
        {"a descriptor leading to it", tool + " apply -y " + clip + " '" + path("stdout") + "' >>" + clip},
        {"preview", tool + " preview -y -i " + clip + " -o '" + path("clip.png") + "'"},
        {"demo", tool + " demo -y -i '" + path("demo/source.y4m") + "' -o '" + path("demo") + "'"},
    };
    fs::create_directory(path("demo"));
    write_file(path("demo/source.y4m"), clip_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int code = run_shell(c.command + " 2>'" + path("err.txt") + "'");
        const std::string err = read_file(path("err.txt"));
        EXPECT_EQ(code, 2) << err;
        EXPECT_NE(err.find("tavrik never writes over its input (give another output name)"), std::string::npos) << err;
        EXPECT_EQ(read_file(path("clip.y4m")), clip_);
        EXPECT_EQ(read_file(path("demo/source.y4m")), clip_);
        EXPECT_TRUE(leftovers().empty());
    }
}

// An existing regular file is replaced only with -y, or when the user says
// yes on the terminal; without a terminal it is refused, naming -y.
TEST_F(Output, ExistingFilesAreReplacedOnlyWhenAllowed) {
    struct Case {
        std::string name;
        std::vector<std::string> args;  // the output is "old.y4m"
        int exit_code;
        std::string message;
    };
    const std::string old = path("old.y4m");
    const Case cases[] = {
        {"no terminal", {"apply", path("clip.y4m"), old}, 2,
         "tavrik: " + old + " already exists: give -y (--overwrite) to replace it, or another name\n"},
        {"-n", {"apply", "-n", path("clip.y4m"), old}, 2, "tavrik: " + old + " already exists: not replaced (-n)\n"},
        {"-y", {"apply", "-y", path("clip.y4m"), old}, 0, ""},
        {"--overwrite", {"apply", "--overwrite", path("clip.y4m"), old}, 0, ""},
        {"preview", {"preview", "-o", path("old.png")}, 2, "already exists: give -y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(old, "earlier");
        write_file(path("old.png"), "earlier");
        const RunResult r = run_tool(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (c.exit_code == 0) {
            EXPECT_EQ(read_file(old), clip_);
        } else {
            EXPECT_EQ(read_file(old), "earlier");
            EXPECT_EQ(read_file(path("old.png")), "earlier");
        }
        EXPECT_TRUE(leftovers().empty());
    }
    // Devices, FIFOs and new files are written without a question.
    EXPECT_EQ(run_tool({"apply", path("clip.y4m"), "/dev/null"}).exit_code, 0);
    EXPECT_EQ(run_tool({"apply", path("clip.y4m"), path("new.y4m")}).exit_code, 0);
    // demo asks once for the earlier demo's files in its folder.
    const RunResult first = run_tool({"demo", "-o", path("demo")});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    write_file(path("demo/mine.txt"), "mine");
    const RunResult again = run_tool({"demo", "-o", path("demo")});
    EXPECT_EQ(again.exit_code, 2);
    EXPECT_NE(again.err.find("already exists: give -y"), std::string::npos) << again.err;
    EXPECT_EQ(run_tool({"demo", "-y", "-o", path("demo")}).exit_code, 0);
    EXPECT_EQ(read_file(path("demo/mine.txt")), "mine");
}

// On a terminal, the question ffmpeg asks; y replaces, anything else keeps.
TEST_F(Output, OnATerminalTheUserIsAsked) {
    for (const std::string answer : {"y\n", "Yes\n", "n\n", "\n"}) {
        SCOPED_TRACE(answer);
        write_file(path("old.y4m"), "earlier");
        int terminal = -1, device = -1;
        ASSERT_EQ(openpty(&terminal, &device, nullptr, nullptr, nullptr), 0);
        const pid_t pid = spawn_tool({"apply", path("clip.y4m"), path("old.y4m")}, ttyname(device), "", "", device);
        close(device);
        std::string screen;
        char buffer[4096];
        bool answered = false;
        for (;;) {
            const ssize_t n = read(terminal, buffer, sizeof buffer);
            if (n <= 0) break;  // EIO once the program has ended
            screen.append(buffer, static_cast<size_t>(n));
            if (!answered && screen.find("[y/N] ") != std::string::npos) {
                ASSERT_EQ(write(terminal, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
                answered = true;
            }
        }
        close(terminal);
        const int status = wait_for(pid, 20);
        EXPECT_NE(screen.find("File '" + path("old.y4m") + "' already exists. Overwrite? [y/N] "), std::string::npos)
            << screen;
        const bool yes = answer[0] == 'y' || answer[0] == 'Y';
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (yes ? 0 : 2)) << "status " << status << screen;
        EXPECT_EQ(read_file(path("old.y4m")), yes ? clip_ : "earlier");
        EXPECT_TRUE(leftovers().empty());
    }
}

// A missing folder in the output path is named as such.
TEST_F(Output, AMissingFolderIsNamed) {
    const RunResult r = run_tool({"apply", path("clip.y4m"), path("none/out.y4m")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "tavrik: cannot write " + path("none/out.y4m") + ": the folder " + path("none") +
                         " does not exist\n");
}

// Past the file size limit (prlimit --fsize, ulimit -f) a write fails with
// EFBIG: the run reports it and cleans up as after a full disk, instead of
// dying of SIGXFSZ with its temporary file left. demo leaves no folder.
TEST_F(Output, TheFileSizeLimitFailsLikeAFullDisk) {
    ASSERT_TRUE(have_program("prlimit")) << "prlimit (util-linux) is needed to limit the file size";
    const tavrik::FrameFormat format = make_format(64, 48, ChromaLayout::k420, 8);
    std::vector<tavrik::Frame> frames;
    for (uint32_t i = 0; i < 12; ++i) frames.push_back(random_frame(format, i));
    write_clip(path("big.y4m"), format, frames);
    write_file(path("out.y4m"), "earlier");
    const std::string limit = "prlimit --fsize=20000 '" + tool_path() + "' ";
    struct Case {
        std::string name, command, message;
    };
    const Case cases[] = {
        {"a file", "apply -y '" + path("big.y4m") + "' '" + path("out.y4m") + "'",
         "cannot write " + path("out.y4m") + ": File too large"},
        {"standard output", "apply '" + path("big.y4m") + "' - >'" + path("stdout.y4m") + "'",
         "cannot write standard output: File too large"},
        {"demo", "demo -o '" + path("demo") + "'", ": File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int code = run_shell(limit + c.command + " 2>'" + path("err.txt") + "'");
        const std::string err = read_file(path("err.txt"));
        EXPECT_EQ(code, 1) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(read_file(path("out.y4m")), "earlier");
        EXPECT_FALSE(fs::exists(path("demo"))) << "the demo folder is left";
        EXPECT_TRUE(leftovers().empty()) << leftovers()[0];
    }
    // A demo that fails after its first file takes that file and its folder.
    const RunResult r = run_tool({"demo", "--module", fake_module_path("failing"), "-o", path("demo")});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_FALSE(fs::exists(path("demo"))) << "the demo folder is left";
}

}  // namespace
