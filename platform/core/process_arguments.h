#pragma once

#include <string>
#include <vector>

// This process's arguments, taken out of the place where the kernel shows
// them to every local user (/proc/<pid>/cmdline, ps). A URL handed to
// Velmora as an argument can carry a credential (the GitHub token of a link,
// the refresh token of a sign-in callback).
class ProcessArguments
{
public:
    // Copies the arguments, then overwrites those after the program's name
    // with NUL bytes where argv points: the command line shows the program's
    // name alone. Made first thing in main.
    ProcessArguments(int argc, char **argv);
    ProcessArguments(const ProcessArguments &) = delete;
    ProcessArguments &operator=(const ProcessArguments &) = delete;

    // The copies, for QApplication, which may take out the options it reads;
    // they live as long as this object.
    int &argc() { return m_argc; }
    char **argv() { return m_pointers.data(); }

private:
    std::vector<std::string> m_arguments;
    std::vector<char *> m_pointers; // into m_arguments, then a null pointer
    int m_argc = 0;
};
