// tests/support/http_peer.py (Python's http.server) as a child process of
// the test: the port it listens on and each request it recorded. Test
// thread only.
#pragma once
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

// tools' HTTP peer as a child process; its standard input is ours, so it
// ends with us at the latest.
class HttpPeer {
public:
    // Starts the script and waits up to 20 seconds for its first output line, the port number.
    // port() stays 0 if the pipes or the start fail, so a test checks it before connecting.
    explicit HttpPeer(std::vector<std::string> args)
    {
        int out[2], in[2];
        // Close-on-exec keeps the original pipe ends out of the new program; the dup2 copies lose
        // the flag and stay open as its standard streams.
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return;
        args.insert(args.begin(), {"python3", std::string(BOX_SOURCE_DIR) + "/tests/support/http_peer.py"});
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(in[0], STDIN_FILENO);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execvp("python3", argv.data());
            // Not exit(), which would run the test program's exit handlers and flush its copied
            // buffers in the child.
            _exit(127);
        }
        // Without this our own copy of the write end would hide the end of file when the child
        // dies.
        close(out[1]);
        close(in[0]);
        m_out = out[0];
        m_in = in[1];
        std::string line;
        if (readLine(&line, 20000)) m_port = atoi(line.c_str());
    }
    ~HttpPeer()
    {
        if (m_in >= 0) close(m_in);
        // The check matters: kill() with -1 would signal every process it may reach.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) close(m_out);
    }
    int port() const { return m_port; }
    // The next request the peer recorded, parsed.
    bool request(std::string* pMethod, std::string* pPath, std::string* pBodyHex, int timeoutMs = 5000)
    {
        std::string line;
        if (!readLine(&line, timeoutMs)) return false;
        cJSON* j = cJSON_Parse(line.c_str());
        if (j == nullptr) return false;
        *pMethod = cJSON_GetStringValue(cJSON_GetObjectItem(j, "command"));
        *pPath = cJSON_GetStringValue(cJSON_GetObjectItem(j, "path"));
        *pBodyHex = cJSON_GetStringValue(cJSON_GetObjectItem(j, "body"));
        // The strings were copied out above; they belong to the tree freed here.
        cJSON_Delete(j);
        return true;
    }

private:
    bool readLine(std::string* pLine, int timeoutMs)
    {
        pLine->clear();
        const auto t0 = std::chrono::steady_clock::now();
        for (;;) {
            // The buffer is searched before polling, since one read may bring two lines and the
            // second would otherwise wait for new data.
            const size_t nl = m_buf.find('\n');
            if (nl != std::string::npos) {
                *pLine = m_buf.substr(0, nl);
                m_buf.erase(0, nl + 1);
                return true;
            }
            // The time left is worked out anew each round, so the limit covers the whole line, not
            // each read.
            const int left = timeoutMs - static_cast<int>(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1000);
            pollfd p{m_out, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0) return false;
            char b[4096];
            const ssize_t n = read(m_out, b, sizeof b);
            if (n <= 0) return false;
            m_buf.append(b, static_cast<size_t>(n));
        }
    }
    pid_t m_pid = -1;
    int m_out = -1;
    int m_in = -1;
    int m_port = 0;
    std::string m_buf;
};
