// The console's "pause" in a child process with each kind of standard input:
// closed, /dev/null, a pipe that stays open without data, and a terminal.
// Only a terminal may make it wait, and then only until a line or the end of
// input arrives; a build script must never hang on it.
#include "Platform/ZtPlatformConsole.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
constexpr char kPrompt[] = "Press any key to continue . . .";

class CPauseChild
{
public:
    // Starts a child that runs the pause with input as its standard input
    // (-1: closed) and its standard output going into a pipe.
    explicit CPauseChild(int input)
    {
        int output[2];
        if (pipe(output) != 0)
        {
            ADD_FAILURE() << "pipe";
            return;
        }
        // Text the test runner still holds in its stdout buffer would
        // otherwise be copied into the child and written out with the prompt.
        fflush(stdout);
        m_Pid = fork();
        if (m_Pid == 0)
        {
            if (input >= 0)
                dup2(input, STDIN_FILENO);
            else
                close(STDIN_FILENO);
            dup2(output[1], STDOUT_FILENO);
            ztplatform::PauseConsole();
            fflush(stdout);
            _exit(0);
        }
        close(output[1]);
        m_Output = output[0];
    }

    ~CPauseChild()
    {
        if (m_Pid > 0 && !m_Finished)
        {
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, nullptr, 0);
        }
        if (m_Output >= 0)
            close(m_Output);
    }

    CPauseChild(const CPauseChild&) = delete;
    CPauseChild& operator=(const CPauseChild&) = delete;

    // Whether the child ended cleanly within the time.
    bool Finishes(std::chrono::milliseconds time)
    {
        const auto end = std::chrono::steady_clock::now() + time;
        while (m_Pid > 0 && !m_Finished)
        {
            int status = 0;
            const pid_t done = waitpid(m_Pid, &status, WNOHANG);
            if (done == m_Pid)
            {
                m_Finished = true;
                return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            }
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return m_Finished;
    }

    // Everything the child wrote to standard output (after it ended).
    std::string Output()
    {
        std::string text;
        char buffer[256];
        for (ssize_t got; (got = read(m_Output, buffer, sizeof(buffer))) != 0;)
        {
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                break;
            text.append(buffer, static_cast<size_t>(got));
        }
        return text;
    }

private:
    pid_t m_Pid = -1;
    int m_Output = -1;
    bool m_Finished = false;
};

TEST(PauseConsole, ReturnsAtOnceWhenStandardInputIsNoTerminal)
{
    int idle[2];
    ASSERT_EQ(pipe(idle), 0);
    const int devNull = open("/dev/null", O_RDONLY);
    ASSERT_GE(devNull, 0);

    struct Case
    {
        const char* name;
        int input;
    };
    // The pipe's write end stays open: a wait for a line would never end.
    for (const Case& c : {Case{"closed", -1}, Case{"/dev/null", devNull}, Case{"idle pipe", idle[0]}})
    {
        CPauseChild child(c.input);
        ASSERT_TRUE(child.Finishes(std::chrono::seconds(10))) << c.name;
        EXPECT_EQ(child.Output(), std::string(kPrompt) + "\n") << c.name;
    }
    close(devNull);
    close(idle[0]);
    close(idle[1]);
}

TEST(PauseConsole, OnATerminalWaitsForALineOrTheEndOfInput)
{
    for (const char* typed : {"any key\n", "\x04"}) // a line, or end of input (Ctrl-D)
    {
        int controller = -1;
        int terminal = -1;
        ASSERT_EQ(openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
        CPauseChild child(terminal);
        close(terminal);

        EXPECT_FALSE(child.Finishes(std::chrono::milliseconds(300))) << "returned before any input";
        ASSERT_EQ(write(controller, typed, strlen(typed)), static_cast<ssize_t>(strlen(typed)));
        EXPECT_TRUE(child.Finishes(std::chrono::seconds(10))) << testing::PrintToString(typed);
        EXPECT_EQ(child.Output(), kPrompt);
        close(controller);
    }
}
} // namespace
