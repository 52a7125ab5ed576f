// The accountdb program as a process: passwords piped through standard input in the documented
// order, files it must refuse before any key derivation or whole-file read, and messages that
// never show a secret.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "store/db_format.h"

namespace ob {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteText(const fs::path& p, std::string_view s) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(s.data(), static_cast<std::streamsize>(s.size()));
}

struct Outcome {
    int status = -1;  // the exit code, or 128 + the signal that ended the process
    std::string out, err;
};

// Limits for the child: address space and processor time (0: none), and its locale (LC_ALL):
// English unless a test asks for another.
struct Limits {
    std::uint64_t address_space = 0;
    std::uint64_t cpu_seconds = 0;
    const char* locale = "C";
};

class AccountDbProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("ob-accountdb-proc-" + std::to_string(rd()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Runs accountdb in the test folder with input as its standard input (a file, not a
    // terminal).
    Outcome Run(const std::vector<std::string>& args, std::string_view input, Limits limits = {}) {
        const fs::path in = dir_ / "stdin", out = dir_ / "stdout", err = dir_ / "stderr";
        WriteText(in, input);
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir_.c_str()) != 0) {
                _exit(120);
            }
            const int i = open(in.c_str(), O_RDONLY);
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (i < 0 || o < 0 || e < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) {
                _exit(121);
            }
            setenv("LC_ALL", limits.locale, 1);
            if (limits.address_space > 0) {
                const rlimit r{limits.address_space, limits.address_space};
                setrlimit(RLIMIT_AS, &r);
            }
            if (limits.cpu_seconds > 0) {
                const rlimit r{limits.cpu_seconds, limits.cpu_seconds};
                setrlimit(RLIMIT_CPU, &r);
            }
            std::vector<char*> argv;
            std::string program = OB_ACCOUNTDB;
            argv.push_back(program.data());
            std::vector<std::string> copy = args;
            for (std::string& a : copy) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(122);
        }
        Outcome r;
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) {
            ADD_FAILURE() << "cannot run " << OB_ACCOUNTDB;
            return r;
        }
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = ReadText(out);
        r.err = ReadText(err);
        return r;
    }

    fs::path dir_;
};

TEST_F(AccountDbProcess, PasswordsArriveThroughAPipeInTheDocumentedOrder) {
    ASSERT_EQ(Run({"create", "a.edb"}, "").status, 0);
    ASSERT_EQ(Run({"create", "b.edb"}, "").status, 0);
    WriteText(dir_ / "list.csv",
              "url,username,password,totp,extra,name,grouping,fav\r\n"
              "https://a.example,\xE7\x94\xB2,pw-a,,,site,,0\r\n");
    // import into a file without password: the new password twice, then the import.
    Outcome r = Run({"import", "a.edb", "list.csv"}, "first-pw\nfirst-pw\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("LastPass (recognised by its header)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("imported 1, duplicates skipped 0, invalid 0"), std::string::npos);
    // passwd: the current one, then the new one twice (CR LF line ends as Windows pipes send).
    ASSERT_EQ(Run({"passwd", "b.edb"}, "b-pw-one\r\nb-pw-one\r\n").status, 0);
    // add: the access password, then URL, account, password and remark.
    ASSERT_EQ(Run({"add", "b.edb"}, "b-pw-one\nhttps://b.example\nu\np\n\n").status, 0);
    // merge: PATH's password, then OTHER's.
    r = Run({"merge", "a.edb", "b.edb"}, "first-pw\nb-pw-one\n");
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run({"list", "a.edb"}, "first-pw\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "1\thttps://a.example\t\xE7\x94\xB2\tpw-a\tsite\n2\thttps://b.example\tu\tp\t\n");
    // Nothing on standard output asks for anything: prompts are only shown on a terminal.
    EXPECT_EQ(r.err, "");
}

// delete and edit read their lines from a pipe as add does: the key line of a file without
// access password, then the four values (CR LF ends included), an empty one keeping its value.
TEST_F(AccountDbProcess, DeleteAndEditTakeTheirLinesFromAPipe) {
    ASSERT_EQ(Run({"create", "c.edb"}, "").status, 0);
    for (const char* input :
         {"k\nhttps://a.example\nua\npa\nra\n", "k\nhttps://b.example\nub\npb\nrb\n",
          "k\nhttps://c.example\nuc\npc\nrc\n"}) {
        ASSERT_EQ(Run({"add", "c.edb"}, input).status, 0);
    }
    Outcome r = Run({"edit", "c.edb", "3"}, "k\r\n\r\nuc-2\r\n\r\nrc-2\r\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "c.edb: record 3 changed\n");
    // A file without access password: delete asks for nothing.
    r = Run({"delete", "c.edb", "1"}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "c.edb: record 1 deleted, 2 records remain\n");
    const std::string listed =
        "1\thttps://b.example\tub\tpb\trb\n2\thttps://c.example\tuc-2\tpc\trc-2\n";
    r = Run({"list", "c.edb"}, "k\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, listed);
    // The input ends before the remark: nothing written.
    r = Run({"edit", "c.edb", "1"}, "k\nhttps://x.example\nux\npx\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Run({"list", "c.edb"}, "k\n").out, listed);
}

// A file whose header claims a slow derivation but whose size does not match, and a 4 GiB sparse
// file: both refused from their first bytes, without deriving a key or reading the whole file.
TEST_F(AccountDbProcess, FilesThatAreNotDatabasesAreRefusedBeforeAnyDerivationOrWholeRead) {
    db::Header h;
    h.protection = db::Protection::Password;
    h.kdf = db::KdfParams::Pbkdf2(db::kMaxKdfIterations);  // seconds of processor time to derive
    h.salt.fill(7);
    h.body_size = 100;
    const db::HeaderBytes hb = db::EncodeHeader(h);
    std::string slow(reinterpret_cast<const char*>(hb.data()), hb.size());
    slow.append(static_cast<std::size_t>(h.body_size) + db::kTagTrailerSize + 1,
                'x');  // 1 too many
    WriteText(dir_ / "slow.edb", slow);

    h.body_size = (std::uint64_t{4} << 30) - db::kHeaderSize - db::kTagTrailerSize;
    const db::HeaderBytes big = db::EncodeHeader(h);
    WriteText(dir_ / "big.edb", std::string(reinterpret_cast<const char*>(big.data()), big.size()));
    fs::resize_file(dir_ / "big.edb", std::uint64_t{4} << 30);  // sparse: no disk space taken

    // The sanitizers reserve terabytes of address space for their shadow memory: there the limit
    // on processor time alone has to tell.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::uint64_t address_space = 0;
#else
    const std::uint64_t address_space = std::uint64_t{512} << 20;
#endif
    const std::pair<const char*, const char*> files[] = {
        {"slow.edb", "not an account database"},
        {"big.edb", "larger than an account database can be"},
    };
    for (const auto& [file, said] : files) {
        for (const char* command : {"list", "export", "info"}) {
            const Outcome r = Run({command, file}, "any-password\n", Limits{address_space, 2});
            EXPECT_EQ(r.status, 1) << command << " " << file << ": " << r.err;
            // info reads the header itself and names no finer cause.
            const char* want = std::string_view(command) == "info" ? files[0].second : said;
            EXPECT_NE(r.err.find(want), std::string::npos)
                << command << " " << file << ": " << r.err;
        }
    }
}

TEST_F(AccountDbProcess, MessagesNeverShowTheSecretsTheyRefuse) {
    ASSERT_EQ(Run({"create", "a.edb"}, "").status, 0);
    struct Case {
        std::vector<std::string> args;
        std::string input;
    };
    const Case cases[] = {
        // A password value that looks like an option.
        {{"add", "a.edb", "https://x", "user", "--Secret9!", "r"}, "k\n"},
        // A password value with a character GBK cannot store (U+1F600).
        {{"add", "a.edb", "https://x", "user", "Secret9\xF0\x9F\x98\x80", "r"}, "k\n"},
        // The access password given the old way.
        {{"list", "a.edb", "--password", "Secret9"}, ""},
    };
    for (const Case& c : cases) {
        const Outcome r = Run(c.args, c.input);
        EXPECT_NE(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("Secret9"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Secret9"), std::string::npos) << r.out;
    }
}

TEST_F(AccountDbProcess, AChineseLocaleGivesChineseMessages) {
    const Limits chinese{0, 0, "zh_CN.UTF-8"};
    Outcome r = Run({"info", "missing.edb"}, "", chinese);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "accountdb: missing.edb \xE4\xB8\x8D\xE5\xAD\x98\xE5\x9C\xA8\n");  // 不存在
    r = Run({"--help"}, "", chinese);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("\xE7\x94\xA8\xE6\xB3\x95")) << r.out;  // 用法
    // The same in English under any other locale.
    r = Run({"info", "missing.edb"}, "", Limits{0, 0, "en_US.UTF-8"});
    EXPECT_EQ(r.err, "accountdb: missing.edb does not exist\n");
}

// A list too big for the memory the tool may take: a clean message and exit code, nothing
// written, no abort (whose core dump would hold the list).
TEST_F(AccountDbProcess, RunningOutOfMemoryEndsCleanlyWithNothingWritten) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory needs an unlimited address space";
#endif
    ASSERT_EQ(Run({"create", "a.edb"}, "").status, 0);
    WriteText(dir_ / "one.csv", "name,url,username,password,note\nn,https://n,u,p,\n");
    ASSERT_EQ(Run({"import", "a.edb", "one.csv"}, "first-pw\nfirst-pw\n").status, 0);
    const std::string before = ReadText(dir_ / "a.edb");
    {
        std::ofstream f(dir_ / "big.csv", std::ios::binary);
        f << "name,url,username,password,note\n";
        const std::string note(120, 'r');
        for (int i = 0; i < 600'000; ++i) {  // about 100 MB
            f << "n" << i << ",https://site" << i << ".example/,user" << i << ",pw" << i << ","
              << note << "\n";
        }
    }
    const Outcome r = Run({"import", "a.edb", "big.csv"}, "first-pw\n",
                          Limits{std::uint64_t{160} << 20, 20});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("memory"), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(dir_ / "a.edb"), before);
}

// accountdb run on a terminal of its own as a shell runs it: in its own process group in the
// foreground, its "shell" reporting over a pipe: "pid N", "stopped E" (E: echo was on while
// it was stopped), "end S" (S: exit code, or 128 + the signal).
class TerminalRun {
  public:
    TerminalRun(const fs::path& dir, const std::vector<std::string>& args) {
        int report[2];
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0 || pipe(report) != 0) {
            ADD_FAILURE() << "no terminal";
            return;
        }
        shell_ = fork();
        if (shell_ == 0) {
            close(master_);
            close(report[0]);
            RunShell(dir, args, report[1]);
        }
        close(report[1]);
        report_ = report[0];
    }
    ~TerminalRun() {
        if (shell_ > 0) {
            kill(shell_, SIGKILL);
            waitpid(shell_, nullptr, 0);
        }
        close(master_);
        close(slave_);
        close(report_);
    }

    // Reads the terminal until it has shown text; false after 10 s.
    bool WaitFor(std::string_view text) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (shown_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 100) == 1) {
                char buf[512];
                const ssize_t n = read(master_, buf, sizeof buf);
                if (n > 0) {
                    shown_.append(buf, static_cast<std::size_t>(n));
                }
            }
        }
        return true;
    }
    void Type(std::string_view keys) {
        EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // The next line of the shell's report ("" after 20 s).
    std::string Report() {
        std::string line;
        char c = 0;
        pollfd p{report_, POLLIN, 0};
        while (poll(&p, 1, 20'000) == 1 && read(report_, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }
    bool EchoOn() const {
        termios t{};
        return tcgetattr(slave_, &t) == 0 && (t.c_lflag & ECHO) != 0;
    }
    // Waits until the terminal's echo is on (or off); false after 10 s.
    bool WaitEcho(bool on) const {
        for (int i = 0; i < 1000; ++i) {
            if (EchoOn() == on) {
                return true;
            }
            usleep(10'000);
        }
        return false;
    }
    const std::string& shown() const { return shown_; }

  private:
    [[noreturn]] void RunShell(const fs::path& dir, const std::vector<std::string>& args, int out) {
        setsid();
        ioctl(slave_, TIOCSCTTY, 0);
        const pid_t tool = fork();
        if (tool == 0) {
            signal(SIGTTOU, SIG_IGN);
            setpgid(0, 0);
            tcsetpgrp(slave_, getpid());
            signal(SIGTTOU, SIG_DFL);
            dup2(slave_, 0);
            dup2(slave_, 1);
            dup2(slave_, 2);
            close(slave_);
            close(out);
            setenv("LC_ALL", "C", 1);
            if (chdir(dir.c_str()) != 0) {
                _exit(120);
            }
            std::vector<std::string> copy = args;
            std::string program = OB_ACCOUNTDB;
            std::vector<char*> argv = {program.data()};
            for (std::string& a : copy) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(122);
        }
        setpgid(tool, tool);
        dprintf(out, "pid %d\n", static_cast<int>(tool));
        for (;;) {
            int status = 0;
            if (waitpid(tool, &status, WUNTRACED) != tool) {
                _exit(1);
            }
            if (WIFSTOPPED(status)) {
                termios t{};
                tcgetattr(slave_, &t);
                dprintf(out, "stopped %d\n", (t.c_lflag & ECHO) != 0 ? 1 : 0);
                kill(-tool, SIGCONT);
                continue;
            }
            dprintf(out, "end %d\n",
                    WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
            _exit(0);
        }
    }

    int master_ = -1, slave_ = -1, report_ = -1;
    pid_t shell_ = -1;
    std::string shown_;
};

TEST_F(AccountDbProcess, SignalsAtAHiddenPromptGiveTheTerminalItsEchoBack) {
    ASSERT_EQ(Run({"create", "a.edb"}, "").status, 0);
    WriteText(dir_ / "one.csv", "name,url,username,password,note\nn,https://n,u,p,\n");
    ASSERT_EQ(Run({"import", "a.edb", "one.csv"}, "first-pw\nfirst-pw\n").status, 0);

    // Ctrl+C and a SIGTERM end the tool at the prompt: echo comes back.
    for (const bool interrupt : {true, false}) {
        TerminalRun t(dir_, {"list", "a.edb"});
        const std::string pid = t.Report();
        ASSERT_TRUE(pid.starts_with("pid ")) << pid;
        ASSERT_TRUE(t.WaitFor("access password of a.edb: ")) << t.shown();
        ASSERT_TRUE(t.WaitEcho(false));
        if (interrupt) {
            t.Type("\x03");
        } else {
            kill(std::stoi(pid.substr(4)), SIGTERM);
        }
        EXPECT_EQ(t.Report(), interrupt ? "end 130" : "end 143");
        EXPECT_TRUE(t.EchoOn()) << interrupt;
    }

    // Ctrl+Z stops it with echo on; continued, it asks on without echo and finishes.
    TerminalRun t(dir_, {"list", "a.edb"});
    ASSERT_TRUE(t.Report().starts_with("pid "));
    ASSERT_TRUE(t.WaitFor("access password of a.edb: ")) << t.shown();
    ASSERT_TRUE(t.WaitEcho(false));
    t.Type("\x1a");
    EXPECT_EQ(t.Report(), "stopped 1");
    ASSERT_TRUE(t.WaitEcho(false));
    t.Type("first-pw\n");
    EXPECT_TRUE(t.WaitFor("1\thttps://n\tu\tp\t")) << t.shown();
    EXPECT_EQ(t.Report(), "end 0");
    EXPECT_EQ(t.shown().find("first-pw"), std::string::npos) << t.shown();
    EXPECT_TRUE(t.EchoOn());
}

}  // namespace
}  // namespace ob
