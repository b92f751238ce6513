#include "window_programs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "proc.h"

namespace {

// A file's first size bytes; "" when it cannot be read. Read a page at a
// time: /proc's files say no size.
std::string read_file(const std::string &path, size_t size) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    std::string text;
    char page[4096];
    for (ssize_t n; text.size() < size && (n = read(fd, page, sizeof page)) > 0;)
        text.append(page, size_t(n));
    close(fd);
    return text;
}

}  // namespace

pid_t server_of(const char *session) { return pid_t(std::atoi(session)); }

bool process_runs(pid_t pid) {
    ProcStat st;
    return pid > 0 && read_proc_stat(pid, st);
}

// The children from the server's one thread's list; each one's
// environment as NUL-ended entries.
std::vector<WindowProgram> window_programs(pid_t server, const std::string &number) {
    std::vector<WindowProgram> found;
    if (server <= 0)
        return found;
    std::string s = std::to_string(server);
    std::string children = read_file("/proc/" + s + "/task/" + s + "/children", 65536);
    std::string wanted = std::string(1, '\0') + "WINDOW=" + number + '\0';
    size_t at = 0;
    while (at < children.size()) {
        size_t end = children.find(' ', at);
        pid_t child = pid_t(std::atoi(children.c_str() + at));
        at = end == std::string::npos ? children.size() : end + 1;
        std::string env = '\0' + read_file("/proc/" + std::to_string(child) + "/environ", 1 << 20);
        ProcStat st;
        if (child > 0 && env.find(wanted) != std::string::npos && read_proc_stat(child, st) &&
            st.PPID == server && st.STATE != 'Z')
            found.push_back({child, st.STARTED});
    }
    return found;
}
